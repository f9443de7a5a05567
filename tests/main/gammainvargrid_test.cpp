// The +I+G diagnostics: the log-likelihood at a given Gamma shape and invariable proportion
// against a pruning written here with the Jukes-Cantor closed form and the Gamma slice means
// from the incomplete Gamma function; the pair file and its result file.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/morvaneerror.h"

using namespace phylotree_test;

namespace {

// One five-taxon tree and alignment feed two calculations: the program's own, through a model
// bound once in the fixture, and a direct sum over the bases at the inner nodes. The tests compare
// them at single pairs, then through a pair file and the result file written from it. The
// remaining tests cover which pair texts are accepted and which end in an error. The branch
// lengths given here are repeated as numbers in siteLikelihood, so the two must change together.
const char *const kNewick = "((A:0.1,B:0.2):0.05,C:0.3,(D:0.15,E:0.25):0.12);";
// A one-letter name, two blanks, then 30 bases: logl takes the name from position 0 and the
// sequence from position 3, and the header in writeAlignment states the 30.
const char *const kRows[] = {
    "A  ACGTACGTTAGCAAAACCGTTGACGTAGGA", "B  ACGTACGATAGCAAAACCGTTGACGTTGGA",
    "C  ACCTACGATAGCAAAACGGTAGACCTAGGA", "D  ACGTTCGATCGCAAAACGGTAGTCGTAGCA",
    "E  ACGTTCGATCGCAAAACGGTAGTCGAAGCA"};

// The stream closes when the function returns, so the caller opens a complete file.
std::string writeAlignment() {
    const std::string path = ::testing::TempDir() + "gammainvar_fixture.phy";
    std::ofstream out(path);
    out << "5 30\n";
    for (const char *row : kRows)
        out << row << "\n";
    return path;
}

// Independent likelihood of JC+I+G4 (slice means) on the fixture tree.
class JcInvarGammaOracle {
public:
    // Cuts the Gamma distribution of mean 1 into four slices of equal probability and takes each
    // slice's mean, using that gamma_p(alpha + 1, x) is the share of the mean below cut x. For
    // alpha 1 the means are about 0.137, 0.477, 1.000 and 2.386. Dividing by 1 - p_invar brings
    // the average over all sites, invariable ones included, back to 1: with p_invar 0.2 the first
    // becomes 0.171.
    explicit JcInvarGammaOracle(double alpha, double p_invar) : p_invar(p_invar) {
        using boost::math::gamma_p;
        using boost::math::gamma_p_inv;
        double lower = 0.0;
        for (int k = 1; k <= 4; k++) {
            // The last slice has no upper end, so its mass is set to 1 below instead of evaluating
            // gamma_p at infinity.
            double upper = k < 4 ? gamma_p_inv(alpha, k / 4.0) : INFINITY;
            double mass_upper = k < 4 ? gamma_p(alpha + 1.0, upper) : 1.0;
            double mass_lower = lower > 0.0 ? gamma_p(alpha + 1.0, lower) : 0.0;
            rates.push_back(4.0 * (mass_upper - mass_lower) / (1.0 - p_invar));
            lower = upper;
        }
    }

    double logl() const {
        std::map<char, std::string> rows;
        for (const char *row : kRows)
            rows[row[0]] = std::string(row + 3);
        double total = 0.0;
        for (size_t site = 0; site < rows['A'].size(); site++) {
            std::map<char, char> state;
            for (auto &row : rows)
                state[row.first] = row.second[site];
            double variable = 0.0;
            for (double r : rates)
                variable += 0.25 * siteLikelihood(state, r);
            double lh = (1.0 - p_invar) * variable;
            bool constant = true;
            for (auto &s : state)
                constant = constant && s.second == state['A'];
            // An invariable site can only show one base throughout, and that base has frequency
            // 0.25 under JC. With p_invar 0.1 a constant site gains 0.025; a varying site gains
            // nothing.
            if (constant)
                lh += p_invar * 0.25;
            total += std::log(lh);
        }
        return total;
    }

private:
    // Jukes-Cantor probability of going from x to y over length t. At t = 0.1 it is about 0.9064
    // for the same base and 0.0312 for each of the other three, which sum to 1.
    static double p(double t, char x, char y) {
        double e = std::exp(-4.0 * t / 3.0);
        return x == y ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
    }
    static double leaf(double t, char state, char x) { return p(t, x, state); }

    // The tree ((A,B)u,C,(D,E)w) rooted at the centre node c.
    double siteLikelihood(std::map<char, char> &s, double r) const {
        const char dna[] = "ACGT";
        double lh = 0.0;
        // Going through std::string drops the terminating zero, which a loop over the array itself
        // would visit as a fifth base.
        for (char c : std::string(dna)) {
            double u = 0.0, w = 0.0;
            for (char x : std::string(dna)) {
                // u and w are the likelihoods of the two cherries given base c at the centre,
                // summed over the base x at their inner node. The rate r multiplies each branch
                // length.
                u += p(0.05 * r, c, x) * leaf(0.1 * r, s['A'], x) * leaf(0.2 * r, s['B'], x);
                w += p(0.12 * r, c, x) * leaf(0.15 * r, s['D'], x) * leaf(0.25 * r, s['E'], x);
            }
            lh += 0.25 * u * w * leaf(0.3 * r, s['C'], c);
        }
        return lh;
    }
    double p_invar;
    std::vector<double> rates;
};

// Params is shared by the whole process, so it is reset before and after each test. out_prefix
// points into the member prefix, which therefore must not be reassigned while a test runs.
class GammaInvarGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Params &params = Params::getInstance();
        prefix = ::testing::TempDir() + "gammainvar";
        params.out_prefix = &prefix[0];
        params.fixed_branch_length = 1;
        params.min_branch_length = 1e-6;
        InputType intype;
        // Keeps what the alignment reader prints out of the test log; each capture has to be ended
        // by GetCapturedStdout.
        testing::internal::CaptureStdout();
        aln.reset(new Alignment(writeAlignment().c_str(), nullptr, intype, ""));
        testing::internal::GetCapturedStdout();
        readNewick(tree, kNewick);
        bindTree(tree, aln.get(), "JC+I+G4");
        tree.getRate()->setFixPInvar(true);
        tree.getRate()->setFixGammaShape(true);
    }
    void TearDown() override { resetSettings(); }

    // Declared before tree and so destroyed after it, since bindTree ties the tree to this
    // alignment.
    std::unique_ptr<Alignment> aln;
    MorvaneTree tree;
    std::string prefix;
};

// All pairs run on the same tree, so a value left over from the previous pair would show up as a
// mismatch. The tolerance is relative to the expected value.
TEST_F(GammaInvarGridTest, LikelihoodAtEachPairMatchesIndependentPruning) {
    const double pairs[][2] = {{0.5, 0.1}, {2.0, 0.3}, {0.05, 0.01}, {9.99, 0.9}};
    for (auto &pair : pairs) {
        double logl = evaluateAlphaInvarPair(Params::getInstance(), tree, pair[0], pair[1], 0.001);
        double expected = JcInvarGammaOracle(pair[0], pair[1]).logl();
        EXPECT_NEAR(logl, expected, 1e-8 * std::fabs(expected)) << pair[0] << " " << pair[1];
    }
}

TEST_F(GammaInvarGridTest, PairFileWritesCompletePairsThenEndsTheRun) {
    const std::string dir = ::testing::TempDir() + "pairs_dir";
    std::remove((dir + "/pairs.txt").c_str());
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string pair_file = dir + "/pairs.txt";
    // The temporary stream closes at the end of this statement, before the child reads the file.
    // The text mixes blanks, a tab and two pairs on one line, because pairs are formed by order
    // and not by line.
    std::ofstream(pair_file) << "0.5 0.1\n2.0\t0.3 0.5 0.1\n7.5\n";
    Params::getInstance().alpha_invar_file = const_cast<char *>(pair_file.c_str());
    // The function ends the process, so it runs in a child; the result file is what the parent can
    // inspect afterwards.
    EXPECT_EXIT(run_as_entry([&] { computeLoglFromUserInputGAMMAInvar(Params::getInstance(), tree); }),
                ::testing::ExitedWithCode(0),
                "");

    // The name given held a path: the result lies beside the run's outputs.
    std::ifstream in(prefix + "_pairs.txt.results");
    ASSERT_TRUE(in.good());
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "Alpha P_Invar Logl TreeLength");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u); // the lone 7.5 is no pair
    const double expected_pairs[][2] = {{0.5, 0.1}, {2.0, 0.3}, {0.5, 0.1}};
    for (size_t i = 0; i < lines.size(); i++) {
        std::istringstream fields(lines[i]);
        double alpha, p_invar, logl, length;
        fields >> alpha >> p_invar >> logl >> length;
        EXPECT_DOUBLE_EQ(alpha, expected_pairs[i][0]);
        EXPECT_DOUBLE_EQ(p_invar, expected_pairs[i][1]);
        // Values are printed with four decimals, so rounding alone can shift them by 5e-5; the
        // bound leaves a little room above that.
        EXPECT_NEAR(logl, JcInvarGammaOracle(alpha, p_invar).logl(), 5.1e-5);
        // 0.1 + 0.2 + 0.05 + 0.3 + 0.15 + 0.25 + 0.12 = 1.17, the lengths of kNewick unchanged.
        EXPECT_NEAR(length, 1.17, 5.1e-5);
    }
    // The same pair before and after a different one must give the same line, so nothing carries
    // over between pairs.
    EXPECT_EQ(lines[0], lines[2]);
    EXPECT_EQ(lines[0].substr(0, 14), "0.5000 0.1000 ");
}

// Pairs out of the model's range and texts without a pair are refused with a message; the
// pairs that can be used are read in order.
TEST(AlphaInvarPairs, RangeAndEmptyFilesAreRefused) {
    struct Case {
        const char *text;
        const char *message; // empty: accepted
        size_t pairs;
    };
    // The edges of the ranges: p_invar 0 and 0.999 pass while 1 fails, and alpha 0 fails. One bad
    // pair refuses the whole text even after a good one. A trailing single number is dropped, and
    // a heading line is not skipped, so no pair is found after it.
    const Case cases[] = {
        {"0.5 0.2\n2 0\n", "", 2},
        {"0.5 0.999 7", "", 1},
        {"0.5 1.5", "p_invar must be in [0,1): 1.5 in pair 1 of f", 0},
        {"0.5 0.2 1 1", "p_invar must be in [0,1): 1 in pair 2 of f", 0},
        {"0.5 -0.1", "p_invar must be in [0,1): -0.1 in pair 1 of f", 0},
        {"-1 0.2", "Gamma shape (alpha) -1 in pair 1 of f is not positive", 0},
        {"0 0.2", "Gamma shape (alpha) 0 in pair 1 of f is not positive", 0},
        {"", "f holds no pair of Gamma shape (alpha) and proportion of invariable sites", 0},
        {"alpha p_invar\n0.5 0.2\n", "f holds no pair of Gamma shape (alpha) and proportion of invariable sites", 0},
        {"0.5", "f holds no pair of Gamma shape (alpha) and proportion of invariable sites", 0},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.text);
        try {
            std::vector<std::pair<double, double>> pairs = parseAlphaInvarPairs(in, "f");
            // Reached only when nothing was thrown, so a text that should be refused but is
            // accepted fails here; the opposite error fails in the catch block.
            EXPECT_STREQ(c.message, "") << c.text;
            EXPECT_EQ(pairs.size(), c.pairs) << c.text;
        } catch (const std::string &message) {
            EXPECT_EQ(message, c.message) << c.text;
        }
    }
    const std::string empty = ::testing::TempDir() + "empty_pairs";
    std::ofstream(empty) << "\n";
    // The parser throws a string, whereas the file reader turns the same refusal into an error
    // message and exit code 2.
    EXPECT_EXIT(readAlphaInvarPairs(empty), ::testing::ExitedWithCode(2), "ERROR: .*empty_pairs holds no pair");
}

TEST_F(GammaInvarGridTest, MissingPairFileIsFatal) {
    EXPECT_EXIT(readAlphaInvarPairs(::testing::TempDir() + "no_such_pairs"), ::testing::ExitedWithCode(2),
                "Could not find file: .*no_such_pairs");
}

} // namespace
