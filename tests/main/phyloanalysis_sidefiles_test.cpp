// The side files written after the final tree: per-site log-likelihoods and category values,
// posterior category probabilities, site rates, pattern mixtures and branch lengths, each
// checked against a plain pruning of the same tree computed here; and the options that write
// nothing, warn or stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "tests/main/report_text_support.h"
#include "tests/tree/partitioned_fixture.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/alignedalloc.h"

using namespace phylotree_test;
using namespace report_test;

namespace {

// The rows of a table file: comment lines dropped, then the header, then tab-separated rows.
struct Table {
    // Parses the whole text at once. The first line that is neither empty nor a comment is taken
    // as the header without a check; later ones must be numbers throughout, since std::stod throws
    // on text. "-inf" is accepted and becomes negative infinity, which the invariable class test
    // relies on. Rows keep their own lengths, so a file whose rows differ in width still loads.
    explicit Table(const std::string &text) {
        for (const std::string &line : lines(text)) {
            if (line.empty() || line[0] == '#')
                continue;
            if (header.empty()) {
                header = line;
                continue;
            }
            std::vector<double> values;
            std::stringstream in(line);
            std::string field;
            while (std::getline(in, field, '\t'))
                values.push_back(std::stod(field));
            rows.push_back(values);
        }
    }
    std::string header;
    std::vector<std::vector<double>> rows;
};

// Log of a sum of exponentials. Taking the largest value out first keeps exp from underflowing:
// for {-800, -800} a direct exp gives 0, whereas here the sum is 2 and the result -800 + 0.693 =
// -799.307. The list must not be empty. One -inf among finite values adds nothing, but a list of
// only -inf gives NaN.
double logSumExp(const std::vector<double> &values) {
    double largest = *std::max_element(values.begin(), values.end());
    double sum = 0.0;
    for (double v : values)
        sum += std::exp(v - largest);
    return largest + std::log(sum);
}

// Gives each test a freshly built tree, its pattern log-likelihoods and an independent evaluator
// of the same tree. Tests write through sideFiles or a direct printer call, read the file back and
// compare it with sums built from categoryLogs.
class SideFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        // The test name goes into the prefix so that two tests never read each other's files.
        prefix = ::testing::TempDir() + "sidefiles_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Params::getInstance().out_prefix = &prefix[0];
        Params::getInstance().model_name = primates().model;
        // The settings above are made before the tree is built, and everything below is derived
        // from this tree: its score, the pattern array and the oracle. A test that replaces the
        // tree has to redo all of them in turn.
        bound.reset(new BoundTree(primates(), LK_SSE2, 1, new MorvaneTree()));
        tree().curScore = bound->logl();
        // The length goes through get_safe_upper_limit instead of being the bare pattern count, as
        // for the other pattern arrays in these tests.
        pattern_lh = aligned_alloc<double>(get_safe_upper_limit(tree().getAlnNPattern()));
        // Fills pattern_lh as well as returning the total; sideFiles later hands that array to
        // printMiscInfo.
        logl = tree().computeLikelihood(pattern_lh);
        oracle.reset(new PlainPruning(tree()));
    }
    void TearDown() override {
        // Releases whichever array is current, so a test that allocates a new one must free the
        // old one itself.
        free(pattern_lh);
        resetSettings();
    }

    // The tests depend on what this case contains: four states, twelve taxa and a model string
    // with "+G4", hence four rate categories. Another index would break the fixed headers and loop
    // bounds below.
    static const ReferenceCase &primates() { return referenceCases()[1]; }
    // The cast is unchecked. It holds because bound is given a MorvaneTree wherever it is created,
    // in SetUp and in the invariable class test.
    MorvaneTree &tree() { return static_cast<MorvaneTree &>(*bound->tree); }
    Alignment &aln() { return *tree().aln; }

    // printMiscInfo with the settings made by `set`; returns the console.
    std::string sideFiles(const std::function<void(Params &)> &set) {
        set(Params::getInstance());
        // Capture starts after the settings are made, so only output of printMiscInfo is returned.
        // The settings stay in the shared Params afterwards: a second call in the same test adds
        // to them, and an option no longer wanted must be switched off by hand.
        testing::internal::CaptureStdout();
        printMiscInfo(Params::getInstance(), tree(), pattern_lh);
        return testing::internal::GetCapturedStdout();
    }

    // log(weight_k L_k) of one pattern under each rate category, by the plain pruning.
    std::vector<double> categoryLogs(size_t ptn) {
        // Each value already includes the category weight, so logSumExp over the result is the
        // site log-likelihood with no further weighting. A weight of 0.25, for example, adds
        // log(0.25) = -1.386 to the category's own log-likelihood. An invariable class is not
        // included.
        RateHeterogeneity *rate = tree().getRate();
        std::vector<double> values;
        for (int k = 0; k < rate->getNRate(); k++)
            values.push_back(std::log(rate->getProp(k)) + oracle->patternLog(ptn, rate->getRate(k)));
        return values;
    }

    // Declared before the oracle, which is built from this tree, so that the oracle is destroyed
    // first.
    std::unique_ptr<BoundTree> bound;
    std::unique_ptr<PlainPruning> oracle;
    std::string prefix;
    // Owned by the fixture, one log-likelihood per alignment pattern rather than per site;
    // site_to_pattern leads from a site to its entry.
    double *pattern_lh = nullptr;
    double logl = 0.0;
};

TEST_F(SideFilesTest, SiteLogLikelihoodsFollowTheSitesAndSumToTheTree) {
    std::string console = sideFiles([](Params &p) { p.print_site_lh = WSL_SITE; });
    std::string name = prefix + ".sitelh";
    EXPECT_EQ(console, "Site log-likelihoods printed to " + name + "\n");
    std::vector<std::string> all = lines(readFile(name));
    ASSERT_EQ(all.size(), 2u);
    size_t nsite = aln().getNSite();
    // The first number counts the lines of values that follow, the second the sites in each.
    EXPECT_EQ(all[0], "1 " + std::to_string(nsite));
    ASSERT_EQ(all[1].substr(0, 10), "Site_Lh   ");
    // The values begin after the ten-character label field; stream extraction skips whatever
    // spaces separate them.
    std::istringstream values(all[1].substr(10));
    std::vector<double> site_logl;
    double value;
    while (values >> value)
        site_logl.push_back(value);
    ASSERT_EQ(site_logl.size(), nsite);
    // six significant digits per site: the sum carries their rounding
    double sum = std::accumulate(site_logl.begin(), site_logl.end(), 0.0);
    // A site value between 1 and 10 in size is off by at most 5e-6 after rounding, which is
    // allowed once per site; in the sum, roundings of opposite sign also cancel in part.
    EXPECT_NEAR(sum, primates().reference, nsite * 5e-6);
    for (size_t site : {size_t(0), nsite / 2, nsite - 1}) {
        double expected = logSumExp(categoryLogs(aln().site_to_pattern[site]));
        // The tolerance is relative because the digits are significant digits, not decimals: near
        // -10 the last printed digit is 1e-4, so the error can reach 5e-5, which is 5e-6 times 10.
        EXPECT_NEAR(site_logl[site], expected, 5e-6 * std::fabs(expected)) << "site " << site + 1;
    }
}

TEST_F(SideFilesTest, LineNamesFillTenCharactersAndAppendingWritesNoHeader) {
    // Each expected start is the name padded to ten characters plus the space before the first
    // value: "Tree1" gets six spaces in total, "TenLetters" one. A longer name is not cut but
    // pushes the values to the right. A null name gives the default label.
    struct Case {
        const char *line_name;
        bool append;
        const char *expected_start;
    } cases[] = {
        {nullptr, false, "Site_Lh    "},
        {"Tree1", false, "Tree1      "},
        {"TenLetters", true, "TenLetters "},
        {"MuchLongerName", true, "MuchLongerName "},
    };
    std::string name = prefix + ".names";
    for (const Case &c : cases) {
        // All cases share one file name, so what the last case wrote has to go first.
        std::remove(name.c_str());
        // For an append the test writes the header itself, with 2 as the line count, so the later
        // check can tell that it was left as it stood. The temporary stream closes at the end of
        // the statement, which puts the text on disk before printSiteLh opens the file.
        if (c.append)
            std::ofstream(name) << "2 " << aln().getNSite() << "\n";
        testing::internal::CaptureStdout();
        printSiteLh(name.c_str(), &tree(), pattern_lh, c.append, c.line_name);
        std::string console = testing::internal::GetCapturedStdout();
        std::vector<std::string> all = lines(readFile(name));
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0], (c.append ? "2 " : "1 ") + std::to_string(aln().getNSite()));
        EXPECT_EQ(all[1].substr(0, std::strlen(c.expected_start)), c.expected_start);
        // The "printed to" message belongs to a new file only; appending has to stay silent.
        EXPECT_EQ(console.empty(), c.append);
    }
}

TEST_F(SideFilesTest, CategoryLikelihoodsAddUpToTheSiteAndMatchThePruning) {
    std::string console = sideFiles([](Params &p) { p.print_site_lh = WSL_RATECAT; });
    std::string name = prefix + ".sitelh";
    EXPECT_EQ(console, "Site log-likelihoods per category printed to " + name + "\n");
    std::string text = readFile(name);
    EXPECT_EQ(lines(text)[0], "# Site likelihood per rate/mixture category");
    // The usage hint in the comment block names the real output file, so it changes with the
    // prefix.
    EXPECT_EQ(lines(text)[2], "#   tab=read.table('" + name + "',header=TRUE,fill=TRUE)");
    Table table(text);
    EXPECT_EQ(table.header, "Site\tLnL\tLnLW_1\tLnLW_2\tLnLW_3\tLnLW_4");
    ASSERT_EQ(table.rows.size(), aln().getNSite());
    // Checks every 97th site, which spreads over the alignment without evaluating the plain
    // pruning for all of them.
    for (size_t site = 0; site < table.rows.size(); site += 97) {
        const std::vector<double> &row = table.rows[site];
        ASSERT_EQ(row.size(), 6u);
        EXPECT_EQ(row[0], site + 1);
        std::vector<double> expected = categoryLogs(aln().site_to_pattern[site]);
        // The LnL column is compared with the sum over the categories, so this also shows that the
        // LnLW columns are weighted.
        EXPECT_NEAR(row[1], logSumExp(expected), 5e-5);
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(row[2 + k], expected[k], 5e-5) << "site " << site + 1 << " category " << k + 1;
    }
}

// With invariable sites the rows end with the invariable class's value: the proportion times
// the frequency of the one state of a constant site, and nothing at a variable site; with it
// the exponentials add up to the site likelihood again.
TEST_F(SideFilesTest, InvariableClassClosesTheSumOfTheCategories) {
    ReferenceCase with_invariant = primates();
    // The new term goes in front of the gamma term, turning "...+G4" into "...+I{0.2}+G4". If the
    // model had no "+G4", find would return npos and insert would throw.
    const std::string model = std::string(primates().model).insert(std::string(primates().model).find("+G4"), "+I{0.2}");
    // Only a pointer is stored, so the string must stay alive and unchanged while with_invariant
    // is used.
    with_invariant.model = model.c_str();
    Params::getInstance().model_name = model;
    // Replaces the tree made in SetUp; from here on tree() and aln() mean the new one. The pattern
    // array and the oracle still belong to the old tree until they are replaced below.
    bound.reset(new BoundTree(with_invariant, LK_SSE2, 1, new MorvaneTree()));
    free(pattern_lh);
    pattern_lh = aligned_alloc<double>(get_safe_upper_limit(tree().getAlnNPattern()));
    logl = tree().computeLikelihood(pattern_lh);
    tree().curScore = logl;
    // The old oracle was built from the tree just destroyed, so it must be replaced before
    // categoryLogs is called.
    oracle.reset(new PlainPruning(tree()));
    ASSERT_DOUBLE_EQ(tree().getRate()->getPInvar(), 0.2);
    std::vector<double> freq(4);
    tree().getModel()->getStateFrequency(freq.data());

    sideFiles([](Params &p) { p.print_site_lh = WSL_RATECAT; });
    std::string text = readFile(prefix + ".sitelh");
    Table table(text);
    EXPECT_EQ(table.header, "Site\tLnL\tLnLW_1\tLnLW_2\tLnLW_3\tLnLW_4\tLnLW_0");
    ASSERT_EQ(table.rows.size(), aln().getNSite());
    int constant = 0, variable = 0;
    for (size_t site = 0; site < table.rows.size(); site++) {
        const int ptn = aln().site_to_pattern[site];
        const Pattern &pattern = aln()[ptn];
        // A pattern counts as plain when every taxon has one of the four states, coded 0 to 3.
        // Sites with any other code are skipped, because there comparing codes does not settle
        // whether the site can be constant, and such a code would also index past the end of freq.
        bool all_same = true, plain = true;
        for (size_t i = 0; i < pattern.size(); i++) {
            plain = plain && pattern[i] < 4;
            all_same = all_same && pattern[i] == pattern[0];
        }
        if (!plain)
            continue;
        const std::vector<double> &row = table.rows[site];
        ASSERT_EQ(row.size(), 7u);
        std::vector<double> expected = categoryLogs(ptn);
        if (all_same) {
            constant++;
            // For a state frequency of 0.25 this is log(0.2 * 0.25) = log(0.05) = -2.996. It joins
            // the list as a fifth term so that the sum below includes the invariable class.
            expected.push_back(std::log(0.2 * freq[pattern[0]]));
            EXPECT_NEAR(row[6], expected.back(), 5e-5) << "site " << site + 1;
        } else {
            variable++;
            // The class has probability zero at a variable site and log(0) is -inf. It is tested
            // with isinf because a difference of two infinities is NaN, which no tolerance
            // accepts.
            EXPECT_TRUE(std::isinf(row[6]) && row[6] < 0) << "site " << site + 1;
        }
        EXPECT_NEAR(row[1], logSumExp(expected), 5e-5) << "site " << site + 1;
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(row[2 + k], expected[k], 5e-5) << "site " << site + 1 << " category " << k + 1;
    }
    // Without these two counts the test would also pass if one kind of site never occurred.
    EXPECT_GT(constant, 0);
    EXPECT_GT(variable, 0);
}

TEST_F(SideFilesTest, CategoryProbabilitiesAreThePosteriorsAndNamesTheirSwitch) {
    struct Case {
        int type;
        bool warns;
    } cases[] = {{WSL_RATECAT, false}, {WSL_MIXTURE, true}};
    // Both types must give the same table, since this model has no mixture. Asking for mixture
    // classes falls back to the rate categories and only adds the warning.
    for (const Case &c : cases) {
        std::string console = sideFiles([&](Params &p) { p.print_site_prob = c.type; });
        std::string name = prefix + ".siteprob";
        const std::string warning = "WARNING: Switch now to '-wspr' as it is the only option for non-mixture model\n";
        EXPECT_EQ(console, (c.warns ? warning : "") + "Site probabilities per category printed to " + name + "\n");
        Table table(readFile(name));
        EXPECT_EQ(table.header, "Site\tp1\tp2\tp3\tp4");
        ASSERT_EQ(table.rows.size(), aln().getNSite());
        for (size_t site = 0; site < table.rows.size(); site += 89) {
            std::vector<double> logs = categoryLogs(aln().site_to_pattern[site]);
            // The posterior of a category is its share of the site likelihood, exp(log_k - total).
            // Two categories at -10 and -11 give a total of -9.687 and posteriors of 0.731 and
            // 0.269.
            double total = logSumExp(logs);
            double sum = 0.0;
            for (int k = 0; k < 4; k++) {
                EXPECT_NEAR(table.rows[site][1 + k], std::exp(logs[k] - total), 5e-6);
                sum += table.rows[site][1 + k];
            }
            // Four printed values, each off by up to 5e-6, can together miss 1 by 2e-5.
            EXPECT_NEAR(sum, 1.0, 2e-5);
        }
    }
}

TEST_F(SideFilesTest, BayesianAndMaximumLikelihoodSiteRatesGoToTwoFiles) {
    // The value 3 requests both kinds of rates in one run, each with its own file and message.
    std::string console = sideFiles([](Params &p) { p.print_site_rate = 3; });
    EXPECT_NE(console.find("Site rates printed to " + prefix + ".rate\n"), std::string::npos);
    EXPECT_NE(console.find("Site rates printed to " + prefix + ".mlrate\n"), std::string::npos);

    std::string bayes_text = readFile(prefix + ".rate");
    EXPECT_EQ(lines(bayes_text)[0], "# Site-specific subtitution rates determined by empirical Bayesian method");
    Table bayes(bayes_text);
    EXPECT_EQ(bayes.header, "Site\tRate\tCat\tC_Rate");
    ASSERT_EQ(bayes.rows.size(), aln().getNSite());
    RateHeterogeneity *rate = tree().getRate();
    for (size_t site = 0; site < bayes.rows.size(); site += 101) {
        std::vector<double> logs = categoryLogs(aln().site_to_pattern[site]);
        double total = logSumExp(logs);
        double mean = 0.0;
        int best = 0;
        for (int k = 0; k < 4; k++) {
            // The Bayesian rate is the mean of the category rates weighted by their posteriors, so
            // it normally equals none of them; Cat and C_Rate describe the single most probable
            // category instead.
            mean += std::exp(logs[k] - total) * rate->getRate(k);
            // The strict comparison keeps the lower category on a tie.
            if (logs[k] > logs[best])
                best = k;
        }
        EXPECT_NEAR(bayes.rows[site][1], mean, 5e-6) << "site " << site + 1;
        // Categories are counted from 1 in the file and from 0 here.
        EXPECT_EQ(bayes.rows[site][2], best + 1);
        EXPECT_NEAR(bayes.rows[site][3], rate->getRate(best), 5e-6);
    }

    std::string ml_text = readFile(prefix + ".mlrate");
    EXPECT_EQ(lines(ml_text)[0], "# Site-specific subtitution rates determined by maximum likelihood");
    Table ml(ml_text);
    EXPECT_EQ(ml.header, "Site\tRate");
    ASSERT_EQ(ml.rows.size(), aln().getNSite());
    // Only the shape of the maximum likelihood table is checked; its rates are not compared with
    // computed values.
    for (const std::vector<double> &row : ml.rows)
        ASSERT_EQ(row.size(), 2u);
}

TEST_F(SideFilesTest, PatternMixturesListTheCategoriesCarryingTheirPosterior) {
    std::string console = sideFiles([](Params &p) { p.print_trees_site_posterior = 1; });
    std::string name = prefix + ".sitemix";
    EXPECT_NE(console.find("Pattern mixtures printed to " + name + "\n"), std::string::npos);
    Table mix(readFile(name));
    EXPECT_EQ(mix.header, "Ptn\tFreq\tNumMix");
    // Read as plain lines, not as a Table: the last column is a mask such as 0110, which would
    // lose its leading zero as a number.
    std::vector<std::string> all = lines(readFile(prefix + ".sitemixall"));
    ASSERT_EQ(all.size(), aln().getNPattern() + 1);
    EXPECT_EQ(all[0], "Ptn\tFreq\tNumMix\tCat");
    ASSERT_EQ(mix.rows.size(), aln().getNPattern());
    int most = 0;
    for (size_t ptn = 0; ptn < static_cast<size_t>(aln().getNPattern()); ptn++) {
        // the fewest categories, by decreasing posterior, whose posteriors pass 0.99
        std::vector<double> logs = categoryLogs(ptn);
        double total = logSumExp(logs);
        std::vector<std::pair<double, int>> posterior;
        for (int k = 0; k < 4; k++)
            posterior.push_back({std::exp(logs[k] - total), k});
        // Sorting through reverse iterators puts the largest posterior first; equal posteriors are
        // ordered by the higher category number.
        std::sort(posterior.rbegin(), posterior.rend());
        std::string expected_mask = "0000";
        double taken = 0.0;
        int count = 0;
        // Posteriors of 0.6, 0.3, 0.095 and 0.005 add up to 0.6, 0.9 and then 0.995, so three
        // categories are taken and the fourth stays 0 in the mask. At least one category is always
        // taken, as the sum starts at 0.
        while (count < 4 && !(taken > 0.99)) {
            expected_mask[posterior[count].second] = '1';
            taken += posterior[count].first;
            count++;
        }
        most = std::max(most, count);
        // Pattern numbers start at 0, unlike the site numbers of the other files.
        EXPECT_EQ(mix.rows[ptn][0], ptn);
        EXPECT_EQ(mix.rows[ptn][1], aln()[ptn].frequency);
        EXPECT_EQ(mix.rows[ptn][2], count) << "pattern " << ptn;
        std::string expected_row = std::to_string(ptn) + "\t" + std::to_string(aln()[ptn].frequency) + "\t" +
                                   std::to_string(count) + "\t" + expected_mask;
        EXPECT_EQ(all[ptn + 1], expected_row);
    }
    // The console reports the largest count over all patterns.
    EXPECT_NE(console.find(std::to_string(most) + " mixture components are necessary\n"), std::string::npos);
}

TEST_F(SideFilesTest, BranchLengthFilesKeepTheMaximumLikelihoodLengths) {
    // Taken before any file is written, so that it can show afterwards that the tree was not
    // altered.
    double length = tree().treeLength();
    for (bool approximate : {false, true}) {
        std::string console = sideFiles([&](Params &p) {
            p.print_branch_lengths = true;
            p.analytic_approx_branch = approximate;
        });
        std::string name = prefix + ".brlen";
        EXPECT_NE(console.find("Branch lengths written to " + name + "\n"), std::string::npos);
        std::vector<std::string> all = lines(readFile(name));
        // An unrooted binary tree of n taxa has 2n - 3 branches, 21 for these 12, with one line
        // each and no header.
        ASSERT_EQ(all.size(), 2u * 12 - 3);
        double sum = 0.0;
        for (const std::string &line : all)
            sum += std::stod(line.substr(line.rfind('\t') + 1));
        // Approximate lengths have no reason to add up to the length of the fitted tree, so the
        // sum is compared for the fitted lengths only.
        if (!approximate) {
            EXPECT_NEAR(sum, length, 1e-4);
        }
        // the approximation is only written: the tree and its score stay those of the ML fit
        EXPECT_DOUBLE_EQ(tree().treeLength(), length);
        // Computed anew rather than read from curScore, so a changed branch would show here.
        EXPECT_NEAR(tree().computeLikelihood(), primates().reference, 1e-6);
    }
}

TEST_F(SideFilesTest, OptionsThatWriteNothing) {
    // -wpl without partitions: a warning, no file, and the file list no longer names it
    std::string console = sideFiles([](Params &p) { p.print_partition_lh = true; });
    EXPECT_EQ(console, "WARNING: -wpl does not work with non-partition model\n");
    // printMiscInfo itself switches the option off. That is what keeps the file out of the list
    // below, because printOutfilesInfo is given the same Params.
    EXPECT_FALSE(Params::getInstance().print_partition_lh);
    EXPECT_FALSE(fileExists(prefix + ".partlh"));
    testing::internal::CaptureStdout();
    printOutfilesInfo(Params::getInstance(), tree());
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Partition log-likelihoods"), std::string::npos);

    // -wsf with user site frequencies
    console = sideFiles([](Params &p) {
        p.print_partition_lh = false;
        p.print_site_state_freq = 1;
        p.site_freq_file = const_cast<char *>("user.sitefreq");
    });
    EXPECT_EQ(console, "");
    EXPECT_FALSE(fileExists(prefix + ".sitesf"));

    // an alignment without per-site frequency vectors
    testing::internal::CaptureStdout();
    // This overload takes its frequencies from the alignment, unlike the one given a tree and an
    // array.
    printSiteStateFreq((prefix + ".bootsitefreq").c_str(), &aln());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fileExists(prefix + ".bootsitefreq"));
}

TEST_F(SideFilesTest, TreeListsAndTreeLengthScaling) {
    std::vector<std::string> trees = {"(a,b,(c,d));", "(a,c,(b,d));"};
    testing::internal::CaptureStdout();
    // The last argument is a suffix put after the output prefix; each tree string becomes a line
    // of its own.
    printTrees(trees, Params::getInstance(), ".imd_trees");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile(prefix + ".imd_trees"), "(a,b,(c,d));\n(a,c,(b,d));\n");

    std::string console = sideFiles([](Params &p) { p.fixed_branch_length = 2; });
    EXPECT_EQ(console, "Scaled tree length and model parameters printed to " + prefix + ".blscale\n");
    std::string scaling = readFile(prefix + ".blscale");
    size_t at = scaling.find("treelength: ");
    ASSERT_NE(at, std::string::npos) << scaling;
    // The label is 12 characters long with its colon and space, so the number starts at offset 12;
    // std::stod stops at the first character that is not part of it.
    EXPECT_NEAR(std::stod(scaling.substr(at + 12)), tree().treeLength(), 1e-6);
}

// ".state": a header, then one row per inner node and site whose probabilities sum to 1; the
// values themselves are checked against a brute-force sum in the kernel tests.
TEST_F(SideFilesTest, AncestralStatesListEveryInnerNodeAndSite) {
    Params::getInstance().print_ancestral_sequence = 1;
    testing::internal::CaptureStdout();
    printMiscInfo(Params::getInstance(), tree(), pattern_lh);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Ancestral state probabilities printed to "),
              std::string::npos);
    std::istringstream in(readFile(prefix + ".state"));
    std::string line;
    int rows = 0;
    bool header = false;
    // The rows are parsed here rather than with Table, because the node and state columns hold
    // text that std::stod would reject.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (!header) {
            // A search with rfind from position 0 can only match at the start, so this tests the
            // prefix and leaves the names of the state columns open.
            EXPECT_EQ(line.rfind("Node\tSite\tState\tp_", 0), 0u) << line;
            header = true;
            continue;
        }
        std::istringstream row(line);
        std::string node, state;
        int site;
        row >> node >> site >> state;
        std::vector<double> p;
        double value;
        while (row >> value)
            p.push_back(value);
        // One probability per state must follow the three leading columns; a failed read ends the
        // loop above and would leave too few.
        ASSERT_EQ(static_cast<int>(p.size()), static_cast<int>(aln().num_states)) << line;
        double sum = 0.0;
        for (double v : p)
            sum += v;
        // the file rounds each probability to its printed digits
        EXPECT_NEAR(sum, 1.0, 1e-4) << line;
        rows++;
    }
    // Leaves get no rows. An unrooted binary tree of 12 taxa has 10 inner nodes, which makes ten
    // rows for each site.
    const int inner = static_cast<int>(tree().nodeNum - tree().leafNum);
    EXPECT_EQ(rows, inner * static_cast<int>(aln().getNSite()));
}

TEST_F(SideFilesTest, UnwritableSiteRateFileIsFatal) {
    std::string name = ::testing::TempDir() + "no_such_folder/x.rate";
    // The call runs in a child process, so its exit does not end the test run. The folder in the
    // path is never created, which makes opening the file fail. The message is matched as a
    // regular expression against the error stream.
    EXPECT_EXIT(printSiteRates(tree(), name.c_str(), true), ::testing::ExitedWithCode(2),
                "Cannot write to file " + name);
}

TEST_F(SideFilesTest, SiteStateFrequencyLinesHaveFixedFields) {
    size_t nstates = aln().num_states;
    // Made-up frequencies that change with both pattern and state, so that a mixed-up row or
    // column shows: state 1 of pattern 3 gets 0.2 + 0.0003 = 0.2003.
    std::vector<double> freqs(aln().getNPattern() * nstates);
    for (size_t ptn = 0; ptn < static_cast<size_t>(aln().getNPattern()); ptn++)
        for (size_t x = 0; x < nstates; x++)
            freqs[ptn * nstates + x] = (x + 1) / 10.0 + ptn * 1e-4;
    std::string name = prefix + ".sitesf";
    testing::internal::CaptureStdout();
    printSiteStateFreq(name.c_str(), &tree(), freqs.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Site state frequency vectors printed to " + name + "\n");
    std::vector<std::string> all = lines(readFile(name));
    ASSERT_EQ(all.size(), aln().getNSite());
    // Site index 9 is printed as 10, which checks that the number field keeps its width with two
    // digits.
    for (size_t site : {size_t(0), size_t(9), size_t(aln().getNSite() - 1)}) {
        size_t ptn = aln().site_to_pattern[site];
        std::string expected = std::to_string(site + 1);
        // The site number is padded to 7 characters and each frequency to 16, with no separator
        // besides the padding; site 1 starts with "1" and six spaces.
        expected.resize(7, ' ');
        for (size_t x = 0; x < nstates; x++) {
            // A default stream prints six significant digits, the form expected in the file.
            std::ostringstream value;
            value << (x + 1) / 10.0 + ptn * 1e-4;
            std::string field = value.str();
            field.resize(16, ' ');
            expected += field;
        }
        EXPECT_EQ(all[site], expected) << "site " << site + 1;
    }
}

} // namespace

namespace {

// The partition forms: a partitioned tree of two loci (the second without three taxa, with
// another rate model) against each locus evaluated alone on the full tree, the absent taxa as
// unknown rows.
class PartitionedSideFilesTest : public partitioned_test::PartitionedTest {
protected:
    void SetUp() override {
        PartitionedTest::SetUp();
        auto all = partitioned_test::allTaxa(rows);
        // The loci cover sites 0 to 399 and 400 to 897, hence the total of 898 below. The first
        // has four rate categories and the second one, so row widths and category counts have to
        // be taken per locus.
        specs = {{"GTR+F+G4", all, 0, 400},
                 {"HKY+F", partitioned_test::without(all, {"Homo_sapiens", "Lemur_catta", "M_mulatta"}), 400, 898}};
        build(specs);
        tree->computeLikelihood();
        for (size_t p = 0; p < specs.size(); p++) {
            // An empty slot is added first and handed to alone together with the locus, which
            // keeps tree p and alignment p at the same index. The vector may move its pointers as
            // it grows, but not the alignments they own.
            alone_alns.emplace_back();
            alone_trees.push_back(alone(specs[p], alone_alns.back()));
            alone_trees.back()->computeLikelihood();
        }
    }
    void TearDown() override {
        // The trees refer to the alignments through aln, so they are destroyed first.
        alone_trees.clear();
        alone_alns.clear();
        PartitionedTest::TearDown();
    }
    // The site log-likelihoods of locus p evaluated alone, in site order.
    std::vector<double> siteLogs(size_t p) {
        // Expands pattern values to sites: sites with the same pattern get the same value, so the
        // result has one entry for each site of the locus.
        PhyloTree &plain = *alone_trees[p];
        std::vector<double> ptn(get_safe_upper_limit(plain.getAlnNPattern()));
        plain.computePatternLikelihood(ptn.data());
        std::vector<double> sites;
        for (int ptn_id : plain.aln->site_to_pattern)
            sites.push_back(ptn[ptn_id]);
        return sites;
    }
    std::string capture(const std::function<void()> &write) {
        // Only one capture of the standard output can be active at a time, so `write` must not
        // start another.
        testing::internal::CaptureStdout();
        write();
        return testing::internal::GetCapturedStdout();
    }

    // This and the two vectors below share one index, the locus number counted from 0.
    std::vector<partitioned_test::Part> specs;
    std::vector<std::unique_ptr<Alignment>> alone_alns;
    std::vector<std::unique_ptr<PhyloTree>> alone_trees;
};

TEST_F(PartitionedSideFilesTest, SiteAndPartitionLogLikelihoodsFollowTheLoci) {
    std::string site_file = path("x.sitelh"), part_file = path("x.partlh");
    EXPECT_EQ(capture([&] { printSiteLh(site_file.c_str(), tree.get()); }),
              "Site log-likelihoods printed to " + site_file + "\n");
    std::vector<std::string> all = lines(readFile(site_file));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "1 898");
    std::istringstream values(all[1].substr(10));
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    std::vector<double> written((std::istream_iterator<double>(values)), std::istream_iterator<double>());
    ASSERT_EQ(written.size(), 898u);
    // Runs on across the loci, since the file numbers them as one sequence: the first site of the
    // second locus is at index 400.
    size_t site = 0;
    for (size_t p = 0; p < specs.size(); p++)
        for (double expected : siteLogs(p)) {
            // The small constant leaves some room when the expected value is close to 0, where the
            // relative part vanishes.
            EXPECT_NEAR(written[site], expected, 5e-6 * std::fabs(expected) + 1e-12) << "site " << site + 1;
            site++;
        }

    EXPECT_EQ(capture([&] { printPartitionLh(part_file.c_str(), tree.get()); }),
              "Partition log-likelihoods printed to " + part_file + "\n");
    all = lines(readFile(part_file));
    ASSERT_EQ(all.size(), 2u);
    // One line of values for two partitions.
    EXPECT_EQ(all[0], "1 2");
    ASSERT_EQ(all[1].substr(0, 10), "Part_Lh   ");
    std::istringstream parts(all[1].substr(10));
    double locus[2];
    parts >> locus[0] >> locus[1];
    for (size_t p = 0; p < 2; p++) {
        double expected = alone_trees[p]->computeLikelihood();
        EXPECT_NEAR(locus[p], expected, 5e-6 * std::fabs(expected)) << "locus " << p + 1;
    }
    // appending adds a named line and no header
    capture([&] { printPartitionLh(part_file.c_str(), tree.get(), nullptr, true, "Tree2"); });
    all = lines(readFile(part_file));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].substr(0, 11), "Tree2      ");
    // The first line is still there and both carry the same numbers; they are compared from
    // character 10 on, so the names do not matter.
    EXPECT_EQ(all[2].substr(10), all[1].substr(10));
}

// Pattern mixtures of a partitioned tree: each locus's rows, led by its number, are those of the
// locus evaluated alone, with its own pattern numbers and its own number of categories.
TEST_F(PartitionedSideFilesTest, PatternMixturesFollowTheLoci) {
    Params &params = Params::getInstance();
    std::string prefix = path("x");
    params.out_prefix = &prefix[0];
    params.print_trees_site_posterior = 1;
    std::string console = capture([&] { printMiscInfo(params, *tree, nullptr); });
    // Params is shared, so the option is switched off again as soon as the files are written.
    params.print_trees_site_posterior = 0;
    std::vector<std::string> mix = lines(readFile(prefix + ".sitemix"));
    std::vector<std::string> all = lines(readFile(prefix + ".sitemixall"));
    EXPECT_EQ(mix[0], "Part\tPtn\tFreq\tNumMix");
    EXPECT_EQ(all[0], "Part\tPtn\tFreq\tNumMix\tCat");
    size_t row = 1;
    int most = 0;
    for (size_t p = 0; p < specs.size(); p++) {
        PhyloTree &plain = *alone_trees[p];
        IntVector ncat;
        // The return value is the largest category count in the locus, and ncat receives the count
        // of each pattern. The overall maximum is what the console must report.
        most = std::max(most, plain.computePatternCategories(&ncat));
        std::vector<uint64_t> masks;
        plain.copyPatternCategoryMasks(masks);
        const int ncategory = plain.getRate()->getNRate();
        Alignment *part_aln = tree->at(p)->aln;
        ASSERT_EQ(part_aln->getNSite(), plain.aln->getNSite());
        // Indexed by the pattern number within the partitioned tree's locus, which need not match
        // the numbering of the locus evaluated alone. The site is the link between the two
        // numberings; sites that share a pattern just write the same text again.
        std::vector<std::string> expected_mix(part_aln->getNPattern()), expected_all(part_aln->getNPattern());
        for (size_t site = 0; site < static_cast<size_t>(part_aln->getNSite()); site++) {
            const int alone_ptn = plain.aln->site_to_pattern[site], ptn = part_aln->site_to_pattern[site];
            std::string mask;
            // Bit k of the mask becomes character k, lowest bit first: with four categories a mask
            // of 5 gives "1010".
            for (int k = 0; k < ncategory; k++)
                mask += ((masks[alone_ptn] >> k) & 1) ? "1" : "0";
            const std::string lead = std::to_string(p + 1) + "\t" + std::to_string(ptn) + "\t" +
                                     std::to_string(plain.aln->at(alone_ptn).frequency) + "\t";
            expected_mix[ptn] = lead + std::to_string(ncat[alone_ptn]);
            expected_all[ptn] = lead + std::to_string(std::count(mask.begin(), mask.end(), '1')) + "\t" + mask;
        }
        // row starts at 1, past the header, and carries on from one locus to the next, while the
        // pattern number starts again at 0.
        for (size_t ptn = 0; ptn < expected_mix.size(); ptn++, row++) {
            ASSERT_LT(row, all.size());
            ASSERT_LT(row, mix.size());
            EXPECT_EQ(mix[row], expected_mix[ptn]) << "locus " << p + 1;
            EXPECT_EQ(all[row], expected_all[ptn]) << "locus " << p + 1;
        }
    }
    // Equality here rules out surplus rows after the last locus.
    EXPECT_EQ(row, all.size());
    EXPECT_EQ(row, mix.size());
    EXPECT_NE(console.find(std::to_string(most) + " mixture components are necessary\n"), std::string::npos);
}

TEST_F(PartitionedSideFilesTest, CategoryFilesNumberSitesWithinEachLocus) {
    std::string name = path("x.sitelh");
    EXPECT_EQ(capture([&] { printSiteLhCategory(name.c_str(), tree.get(), WSL_RATECAT); }),
              "Site log-likelihoods per category printed to " + name + "\n");
    std::string text = readFile(name);
    EXPECT_NE(text.find("#   Part:   Partition ID (1=p0, etc)\n"
                        "#   Site:   Site ID within partition (starting from 1 for each partition)\n"),
              std::string::npos);
    Table table(text);
    // The header has columns for the larger number of categories, four; rows of the second locus
    // simply end earlier.
    EXPECT_EQ(table.header, "Part\tSite\tLnL\tLnLW_1\tLnLW_2\tLnLW_3\tLnLW_4");
    ASSERT_EQ(table.rows.size(), 898u);
    size_t row = 0;
    for (size_t p = 0; p < specs.size(); p++) {
        std::vector<double> expected = siteLogs(p);
        // Rows of the first locus have 3 + 4 = 7 fields, those of the second 3 + 1 = 4.
        const size_t ncat = p == 0 ? 4 : 1;
        for (size_t site = 0; site < expected.size(); site++, row++) {
            const std::vector<double> &values = table.rows[row];
            ASSERT_EQ(values.size(), 3 + ncat) << "row " << row;
            EXPECT_EQ(values[0], p + 1);
            EXPECT_EQ(values[1], site + 1);
            EXPECT_NEAR(values[2], expected[site], 5e-5);
            // Both sides are rounded printed values, so the tolerance is wider than in the line
            // above.
            EXPECT_NEAR(logSumExp(std::vector<double>(values.begin() + 3, values.end())), values[2], 5e-4);
        }
    }

    // posterior probabilities: a mixture type falls back to the rate categories with one
    // warning for both loci; each locus's rows are its own posteriors
    name = path("x.siteprob");
    EXPECT_EQ(capture([&] { printSiteProbCategory(name.c_str(), tree.get(), WSL_MIXTURE); }),
              "WARNING: Switch now to '-wspr' as it is the only option for non-mixture model\n"
              "Site probabilities per category printed to " +
                  name + "\n");
    Table probs(readFile(name));
    EXPECT_EQ(probs.header, "Set\tSite\tp1\tp2\tp3\tp4");
    ASSERT_EQ(probs.rows.size(), 898u);
    row = 0;
    for (size_t p = 0; p < specs.size(); p++) {
        PhyloTree &plain = *alone_trees[p];
        const size_t ncat = plain.getNumLhCat(WSL_RATECAT);
        // The array holds the categories of a pattern next to each other: with four categories,
        // category 2 of pattern 3 is at 3 * 4 + 2 = 14.
        std::vector<double> expected(get_safe_upper_limit(plain.getAlnNPattern()) * ncat);
        plain.computePatternProbabilityCategory(expected.data(), WSL_RATECAT);
        for (size_t site = 0; site < static_cast<size_t>(plain.aln->getNSite()); site++, row++) {
            const std::vector<double> &values = probs.rows[row];
            // A locus with one category has a single probability, which must be 1 since nothing
            // competes with it.
            ASSERT_EQ(values.size(), 2 + ncat);
            EXPECT_EQ(values[0], p + 1);
            EXPECT_EQ(values[1], site + 1);
            size_t ptn = plain.aln->site_to_pattern[site];
            for (size_t k = 0; k < ncat; k++)
                EXPECT_NEAR(values[2 + k], expected[ptn * ncat + k], 5e-6);
        }
    }
}

} // namespace
