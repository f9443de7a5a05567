// Site-specific rates: the site-rate file reader and the start values from pairwise
// differences, on the five primates of paml_brown.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <utility>

#include "alignment/alignment.h"
#include "model/ratemeyerdiscrete.h"
#include "tests/model/rate_test_support.h"
#include "tree/phylotree.h"

namespace {

// Checks site-specific rate models in two parts. The fixture joins a real alignment to a tree
// object that has no topology read in; its tests load rates from a generated file, compare start
// values with a count over sequence pairs, and query a clustered model before it has classes.
// Files and models speak in sites and patterns respectively, so site_to_pattern links the two in
// expectations. The last part needs neither tree nor alignment: a subclass replaces the objective
// with a plain curve to follow the search for one rate.
class RateMeyerHaeselerTest : public rate_test::RateModelTest {
protected:
    void SetUp() override {
        rate_test::RateModelTest::SetUp();
        const std::string data = MORVANE_TEST_DATA;
        InputType intype;
        testing::internal::CaptureStdout();
        alignment.reset(new Alignment((data + "/paml_brown.phy").c_str(), nullptr, intype, ""));
        testing::internal::GetCapturedStdout();
        primates.aln = alignment.get();
        // Set by hand because no Newick text is read that would give the tree its leaves.
        primates.leafNum = alignment->getNSeq();
    }
    void TearDown() override {
        // The tree only borrows the alignment, which the unique_ptr owns, so the pointer is
        // dropped here.
        primates.aln = nullptr;
        rate_test::RateModelTest::TearDown();
    }
    // A rate file: a header line, then one "site rate" line per site from the function.
    std::string writeRateFile(const std::function<std::string(int)> &line) {
        // The name is fixed, so each call overwrites the previous file; a model must read its
        // rates before the next call.
        std::string name = testing::TempDir() + "rates.txt";
        std::ofstream out(name);
        out << "Site Rate\n";
        // Site numbers in the file start at 1, while site_to_pattern starts at 0.
        for (int site = 1; site <= alignment->getNSite(); site++)
            out << line(site) << "\n";
        // The stream closes on return, so the caller finds the whole file on disk.
        return name;
    }
    std::unique_ptr<Alignment> alignment;
    PhyloTree primates;
};

TEST_F(RateMeyerHaeselerTest, RateFileValuesAndCaps) {
    // Every site of a pattern gets the same rate here: 0.5 + pattern index / 100, except site 5
    // (rate 0) and its pattern-mates, and the pattern of site 7 (rate 250).
    const int p5 = alignment->site_to_pattern[4], p7 = alignment->site_to_pattern[6];
    // Pattern 12, for example, is written as 0.62. The third field checks that trailing text on a
    // line does not disturb the rate.
    std::string name = writeRateFile([&](int site) {
        int ptn = alignment->site_to_pattern[site - 1];
        double rate = ptn == p5 ? 0.0 : ptn == p7 ? 250.0 : 0.5 + ptn / 100.0;
        std::ostringstream text;
        text << site << "\t" << rate << "\textra field";
        return text.str();
    });
    RateMeyerHaeseler model(&name[0], &primates, true);
    EXPECT_EQ(model.name, "+M");
    EXPECT_TRUE(model.isSiteSpecificRate());
    testing::internal::CaptureStdout();
    model.readRateFile(&name[0]);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Reading site-specific rate file " + name + " ..."), std::string::npos);
    // The warning counts sites, not patterns, so the expected number is the frequency of the one
    // capped pattern.
    const int sites7 = alignment->at(p7).frequency;
    EXPECT_NE(out.find("WARNING: " + std::to_string(sites7) + " sites (1 patterns) show too high rates (>=100)"),
              std::string::npos)
        << out;
    ASSERT_EQ(model.size(), alignment->size());
    for (size_t ptn = 0; ptn < model.size(); ptn++) {
        // The file's 0 is raised to 1e-6 and its 250 cut to 100; the others come back unchanged.
        double expected = (int)ptn == p5 ? 1e-6 : (int)ptn == p7 ? 100.0 : 0.5 + ptn / 100.0;
        EXPECT_DOUBLE_EQ(model.getPtnRate(ptn), expected);
    }
    // An index one past the last pattern yields the neutral rate 1.
    EXPECT_DOUBLE_EQ(model.getPtnRate(alignment->size()), 1.0);
    std::vector<double> rates;
    // The vector starts non-empty to show that computePatternRates leaves it untouched.
    std::vector<int> cats = {3};
    EXPECT_EQ(model.computePatternRates(rates, cats), (int)alignment->size());
    EXPECT_EQ(rates.size(), alignment->size());
    EXPECT_EQ(cats, std::vector<int>{3});
}

TEST_F(RateMeyerHaeselerTest, RateFileErrors) {
    // A site whose pattern no other site shares: listing another site instead leaves it out.
    int unique_site = 1;
    while (alignment->at(alignment->site_to_pattern[unique_site - 1]).frequency != 1)
        unique_site++;
    struct Case {
        std::function<std::string(int)> line;
        const char *message;
    };
    // Each case spoils a single line: a site number below the range, one above it, a negative
    // rate, and site 1 listed again in place of unique_site, whose pattern then gets no rate.
    for (const Case &c : {Case{[](int site) { return site == 3 ? "0 1.0" : std::to_string(site) + " 1.0"; },
                               "Wrong site number \\(must be between 1 and #sites\\)"},
                          Case{[](int site) { return site == 3 ? "896 1.0" : std::to_string(site) + " 1.0"; },
                               "Wrong site number \\(must be between 1 and #sites\\)"},
                          Case{[](int site) { return std::to_string(site) + (site == 9 ? " -2" : " 1"); },
                               "Negative rate not allowed"},
                          Case{[&](int site) { return std::to_string(site == unique_site ? 1 : site) + " 1"; },
                               "Some site has no rate information"}}) {
        std::string name = writeRateFile(c.line);
        RateMeyerHaeseler model(&name[0], &primates, true);
        // The read runs in a child process, so its exit does not end the test. The message is a
        // regular expression matched against stderr, hence the escaped brackets.
        EXPECT_EXIT(model.readRateFile(&name[0]), testing::ExitedWithCode(2), c.message);
    }
    std::string missing = testing::TempDir() + "no_such_rates.txt";
    RateMeyerHaeseler model(&missing[0], &primates, true);
    EXPECT_EXIT(model.readRateFile(&missing[0]), testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again\\. .*no_such_rates\\.txt");
}

TEST_F(RateMeyerHaeselerTest, StartValuesFromPairwiseDifferences) {
    // With no file name, the rates must come from the alignment.
    RateMeyerHaeseler model(nullptr, &primates, true);
    testing::internal::CaptureStdout();
    model.initializeRates();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Meyer & von Haeseler model is not recommended for < 25 sequences"), std::string::npos);
    for (size_t ptn = 0; ptn < alignment->size(); ptn++) {
        const Pattern &pattern = alignment->at(ptn);
        int pairs = 0, differing = 0;
        for (int i = 0; i < 5; i++)
            for (int j = i + 1; j < 5; j++)
                if (pattern[i] < 4 && pattern[j] < 4) {
                    pairs++;
                    differing += pattern[i] != pattern[j];
                }
        // The two floors keep q above zero and avoid division by zero. A constant pattern of five
        // plain states has 10 pairs and counts as 1 differing, so q = 0.1 and the rate is about
        // 0.107.
        double q = (double)std::max(differing, 1) / std::max(pairs, 1);
        // Jukes-Cantor distance, defined only for q below 0.75. One odd state among five gives 4
        // of 10 pairs, x = 0.467 and a rate near 0.572; 9 of 10 gives x = -0.2, so q itself is
        // used.
        double x = 1 - 4 * q / 3;
        double expected = x > 0 ? -0.75 * std::log(x) : q;
        EXPECT_NEAR(model.getPtnRate(ptn), expected, 1e-15);
    }
}

TEST_F(RateMeyerHaeselerTest, ClusteredModelBeforeClassification) {
    RateMeyerDiscrete model(4, 5, nullptr, &primates, false);
    EXPECT_EQ(model.name, "+CAT4");
    EXPECT_EQ(model.full_name, "site-specific rates (pattern trees) experimental with 4 categories");
    EXPECT_TRUE(model.isSiteSpecificRate());
    // Four categories are requested, but until classification there is a single rate of 1 and
    // every pattern asked for has category -1. getNDim already reports the requested 4.
    EXPECT_EQ(model.getNDiscreteRate(), 1);
    EXPECT_EQ(model.getRate(2), 1.0);
    EXPECT_EQ(model.getPtnCat(0), -1);
    EXPECT_EQ(model.getNDim(), 4);
    // A category count of 0 asks for automatic detection, and the last argument switches the name
    // from +CAT to +M.
    RateMeyerDiscrete automatic(0, 5, nullptr, &primates, true);
    EXPECT_EQ(automatic.name, "+M0");
    EXPECT_EQ(automatic.full_name, "site-specific rates (pairwise)auto-detect #categories");
}

// A rate model whose objective is a given curve, so that the one-rate search can be followed
// where a bound's value ties with the interior minimum.
class CurveRates : public RateMeyerHaeseler {
public:
    // Null file and tree suffice because the objective is overridden. Inside the initialiser,
    // curve means the parameter, not the member.
    explicit CurveRates(std::function<double(double)> curve)
        : RateMeyerHaeseler(nullptr, nullptr, true), curve(std::move(curve)) {}
    double computeFunction(double rate) override { return curve(rate); }
    using RateMeyerHaeseler::minimizeRate;
    std::function<double(double)> curve;
};

// Rates lie in [1e-6, 100]; a bound whose value is within 1e-6 of the minimum found replaces
// it when the bounds are preferred, and only then.
TEST(RateMeyerHaeselerSearch, ABoundThatTiesWithTheMinimumIsPreferredOnRequest) {
    struct Case {
        const char *name;
        double centre, scale, preferred;
    };
    // At rate 100 the first curve is 1e-7 * 1 = 1e-7, and at 1e-6 the second is about 2.5e-8, both
    // within 1e-6 of their minimum of 0. The third is about 9 at its nearer bound.
    const Case cases[] = {
        {"upper bound ties", 99.0, 1e-7, 100.0},
        {"lower bound ties", 0.5, 1e-7, 1e-6},
        {"no tie", 3.0, 1.0, 3.0},
    };
    for (const Case &c : cases) {
        CurveRates model([&c](double r) { return c.scale * (r - c.centre) * (r - c.centre); });
        double fv = 0.0;
        const double free = model.minimizeRate(1.0, fv, false);
        // The tolerance is 0.1% of the centre, 0.099 for the first case, so stopping at the bound
        // 100 would fail.
        EXPECT_NEAR(free, c.centre, 1e-3 * c.centre) << c.name;
        EXPECT_EQ(fv, model.curve(free)) << c.name;
        const double preferred = model.minimizeRate(1.0, fv, true);
        // Without a tie both searches must return the identical double, which may differ slightly
        // from the centre.
        if (c.preferred == c.centre)
            EXPECT_EQ(preferred, free) << c.name;
        else
            EXPECT_EQ(preferred, c.preferred) << c.name;
        // When a bound replaces the minimum, fv must be the value at that bound, not the one found
        // inside.
        EXPECT_EQ(fv, model.curve(preferred)) << c.name;
    }
}

}  // namespace
