// Branch tests: aBayes and the parametric aLRT from the three log-likelihoods of a branch,
// SH-aLRT and local-bootstrap counts recomputed here by RELL from the same resampled counts
// and from per-pattern values of the two alternatives computed on the swapped trees, the
// labels written into the tree, the site variances and the option messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <omp.h>

#include <cfloat>
#include <cmath>
#include <regex>
#include <sstream>

#include "starttree/starttree.h"
#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "utils/commandline.h"
#include "utils/morvaneerror.h"
#include "utils/random.h"

using namespace phylotree_test;

namespace {

// The settings are process-wide, so they are reset on both sides of every test. The tests below
// also count on the fixed seed and the single thread set here.
class PhyloTreeBranchTestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Params::getInstance().min_branch_length = 1e-6;
        // The replay of the resamples further down seeds its streams with the literal 12345 plus
        // the thread number, so the two values must change together.
        Params::getInstance().ran_seed = 12345;
        // The OpenMP thread count outlives a test, so each one starts from a known value whatever
        // ran before it.
        omp_set_num_threads(1);
    }
    void TearDown() override { resetSettings(); }
};

// Returns one log-likelihood per pattern, not multiplied by the pattern's frequency. The partial
// likelihoods are cleared first because callers swap subtrees and change lengths between calls,
// and stale ones would describe the previous tree.
std::vector<double> pattern_values(PhyloTree &tree) {
    tree.clearAllPartialLH();
    std::vector<double> values(tree.aln->getNPattern());
    tree.computeLikelihood(values.data());
    return values;
}

// Turns per-pattern values into a total over sites: a pattern seen 3 times with value -2 adds -6.
double weighted_sum(Alignment &aln, const std::vector<double> &values) {
    double sum = 0.0;
    for (size_t p = 0; p < static_cast<size_t>(aln.getNPattern()); p++)
        sum += aln[p].frequency * values[p];
    return sum;
}

TEST_F(PhyloTreeBranchTestsTest, ChiSquareTableAtItsEndsBoundariesAndInside) {
    auto cube = [](double p) {
        // The rule behind every expected value: a table probability p becomes (0.5 + 0.5p) cubed.
        // For the boundary 3.841 with p = 0.95 that is 0.975 cubed, 0.926859375.
        double q = 0.5 + 0.5 * p;
        return q * q * q;
    };
    // Inside the table p is interpolated linearly between the two neighbouring boundaries. The
    // statistic 1.0 lies between 0.708 (p = 0.6) and 1.074 (p = 0.7), which gives p of about 0.680
    // and a support of about 0.592. Below the first boundary and from 12.116 upwards the result is
    // a constant, so 12.116 itself yields the end value and not the cube of 0.9995.
    const struct {
        double statistic, expected;
    } cases[] = {
        {0.0, 0.12503750375012498},
        {3.9e-7, 0.12503750375012498},
        {12.116, 0.999850007499875},
        {1e9, 0.999850007499875},
        {3.841, 0.926859375},                                  // a boundary starts its interval
        {3.93e-7, cube(0.0005)},
        {1.0, cube((1.0 - 0.708) / 0.366 * 0.7 + (1.074 - 1.0) / 0.366 * 0.6)},
        {11.0, cube((11.0 - 10.828) / 1.288 * 0.9995 + (12.116 - 11.0) / 1.288 * 0.999)},
    };
    for (auto &c : cases)
        EXPECT_NEAR(Statistics_To_Probabilities(c.statistic), c.expected, 1e-15) << c.statistic;
    // the end values are the rule applied to the outermost probabilities
    EXPECT_NEAR(cube(0.9999), 0.999850007499875, 1e-15);
    EXPECT_NEAR(cube(0.0001), 0.12503750375012498, 1e-15);
}

TEST_F(PhyloTreeBranchTestsTest, SupportsFollowFromTheAlternativesAndTheSameResamples) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    Alignment &aln = *t.aln;
    std::vector<double> current = pattern_values(tree);
    double best = tree.computeLikelihood();
    EXPECT_NEAR(weighted_sum(aln, current), best, 1e-9 * std::fabs(best));

    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    const int reps = 1000;
    // Only every third inner branch is tried; each one costs two optimised swaps and several runs
    // of 1000 replicates.
    for (size_t b = 0; b < nodes1.size(); b += 3) {
        PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[b]), *node2 = static_cast<PhyloNode *>(nodes2[b]);
        // the two alternatives with their optimised lengths, and their per-pattern values
        // on the swapped trees
        NNIMove moves[2];
        Params::getInstance().nni5 = true;
        tree.getBestNNIForBran(node1, node2, moves);
        std::vector<double> alternative[2];
        DoubleVector lenvec;
        // Taken on the unswapped tree, so it may only be restored once the topology is back.
        tree.saveBranchLengths(lenvec);
        for (int k = 0; k < 2; k++) {
            tree.doNNI(moves[k]);
            tree.changeNNIBrans(moves[k]);
            alternative[k] = pattern_values(tree);
            // Ties the pattern values to the move's own score. If they came from other branch
            // lengths, the resampled sums below would not be comparable with lh1 and lh2.
            EXPECT_NEAR(weighted_sum(aln, alternative[k]), moves[k].newloglh, 1e-9 * std::fabs(best));
            // Applying the same move again undoes the swap; the lengths follow in a second step
            // because the move had changed them too.
            tree.doNNI(moves[k]);
            tree.restoreBranchLengths(lenvec);
        }
        // The partial likelihoods still belong to the last swapped tree and must be rebuilt before
        // the branch is tested on the original one.
        tree.clearAllPartialLH();
        tree.computeLikelihood();
        double lh1 = moves[0].newloglh, lh2 = moves[1].newloglh;

        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            double lbp, alrt, abayes;
            double sh = tree.testOneBranch(best, current.data(), reps, reps, node1, node2, lbp, alrt, abayes);
            // The posterior of the current arrangement among the three under equal priors, written
            // with differences so that large negative log-likelihoods do not underflow. With both
            // alternatives 2 units worse it is 1 / (1 + 2 * 0.135), about 0.79.
            EXPECT_NEAR(abayes, 1.0 / (1.0 + std::exp(lh1 - best) + std::exp(lh2 - best)), 1e-12);
            // Measured against the better alternative. It is negative when a swap beats the
            // current tree, and the parametric support is then 0 without a table lookup.
            double d = best - std::max(lh1, lh2);
            EXPECT_NEAR(alrt, d >= 0 ? Statistics_To_Probabilities(2 * d) : 0.0, 1e-12);

            // RELL by hand: thread t draws its consecutive block of replicates from a stream
            // seeded with the run's seed plus t
            std::vector<int> counts(aln.getNPattern());
            int sh_count = 0, lbp_count = 0;
            for (int thread = 0; thread < threads; thread++) {
                GeneratorStream *stream = nullptr;
                // The streams start afresh for every branch and thread count, so the expected
                // counts hold only if testOneBranch carries no generator state from one call to
                // the next.
                init_random(12345 + thread, false, &stream);
                // The remainder goes to the first threads: 1000 replicates on 3 threads are split
                // into 334, 333 and 333.
                int block = reps / threads + (thread < reps % threads ? 1 : 0);
                for (int r = 0; r < block; r++) {
                    aln.createBootstrapAlignment(counts.data(), nullptr, stream);
                    // Resampled log-likelihoods of the current tree and the two alternatives. Only
                    // the pattern counts vary between replicates; the per-pattern values stay
                    // fixed and nothing is optimised again.
                    double l[3] = {0, 0, 0};
                    for (size_t p = 0; p < counts.size(); p++) {
                        l[0] += counts[p] * current[p];
                        l[1] += counts[p] * alternative[0][p];
                        l[2] += counts[p] * alternative[1][p];
                    }
                    // Both comparisons are strict, so a replicate that ties with an alternative
                    // does not support the branch.
                    lbp_count += l[0] > l[1] && l[0] > l[2];
                    // Each score is centred on its own tree's log-likelihood, which leaves only
                    // the resampling noise. The replicate counts when the observed lead d exceeds
                    // the gap between the two largest centred scores by more than 0.05: for -1.2,
                    // 0.4 and 1.0 the gap is 0.6, so d = 0.7 counts and d = 0.62 does not.
                    std::vector<double> c = {l[0] - best, l[1] - lh1, l[2] - lh2};
                    std::sort(c.begin(), c.end());
                    sh_count += d > c[2] - c[1] + 0.05;
                }
                finish_random(stream);
            }
            // Exact equality is intended: both sides divide an integer count by the same number,
            // so a single differing replicate shows up.
            EXPECT_EQ(sh, sh_count / double(reps));
            EXPECT_EQ(lbp, lbp_count / double(reps));
        }
        omp_set_num_threads(1);

        // no replicates: only the parametric supports
        double lbp, alrt, abayes;
        double sh0 = tree.testOneBranch(best, current.data(), 0, 0, node1, node2, lbp, alrt, abayes);
        EXPECT_EQ(sh0, 0.0);
        EXPECT_EQ(lbp, 0.0);
    }
}

TEST_F(PhyloTreeBranchTestsTest, BranchWhoseMovesBothViolateTheConstraint) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    // A swap across the branch joining Pan and Homo_sapiens would separate the pair this
    // constraint keeps together, so neither alternative is allowed.
    setConstraint(tree, "((Pan,Homo_sapiens),Gorilla,Pongo);");
    std::vector<double> current = pattern_values(tree);
    double best = tree.computeLikelihood();
    auto [cherry, above] = branchAboveCherry(tree, "Pan");
    double lbp, alrt, abayes;
    testing::internal::CaptureStdout();
    double sh = tree.testOneBranch(best, current.data(), 1000, 1000, cherry, above, lbp, alrt, abayes);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "WARNING: Branch where both NNIs violate constraint tree will show 100% SH-aLRT support\n");
    // With no admissible alternative the supports are fixed values: full SH-aLRT and aBayes, the
    // upper end of the chi-square table for the parametric test, and 0 for the local bootstrap
    // although replicates were requested.
    EXPECT_EQ(sh, 1.0);
    EXPECT_EQ(lbp, 0.0);
    EXPECT_EQ(alrt, 0.999850007499875);
    EXPECT_EQ(abayes, 1.0);
}

TEST_F(PhyloTreeBranchTestsTest, LabelsCountsAndStoredPercentages) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    std::vector<double> current = pattern_values(tree);
    double best = tree.computeLikelihood();
    // every inner branch, recomputed one by one before the labels are written
    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    // Keyed by the end of the branch farther from the root, since that is the node whose name
    // receives the label.
    std::map<Node *, std::string> expected;
    int low = 0;
    for (size_t b = 0; b < nodes1.size(); b++) {
        // the far end from the root is the one whose record toward the other leads to the root leaf
        Node *far = nodes1[b], *near = nodes2[b];
        if (tree.root->calDist(far) < tree.root->calDist(near))
            std::swap(far, near);
        double lbp, alrt, abayes;
        double sh = tree.testOneBranch(best, current.data(), 1000, 0, static_cast<PhyloNode *>(far),
                                       static_cast<PhyloNode *>(near), lbp, alrt, abayes);
        std::ostringstream label;
        // Three significant digits, not three decimals: 97.25 is cut to three digits and 0.98765
        // becomes 0.988.
        label.precision(3);
        label << sh * 100 << "/" << abayes;
        expected[far] = label.str();
        low += sh * 100 < 90;
    }
    // The return value is the number of branches whose SH-aLRT percentage lies strictly below the
    // threshold of 90.
    EXPECT_EQ(tree.testAllBranches(90, best, current.data(), 1000, 0, false, true), low);
    for (auto &entry : expected) {
        EXPECT_EQ(entry.first->name, entry.second);
        EXPECT_TRUE(std::regex_match(entry.second, std::regex("[0-9.]+/[0-9.e-]+"))) << entry.second;
    }
    // stored percentages, both directions, and the support rule on them
    for (size_t b = 0; b < nodes1.size(); b++) {
        int stored = static_cast<PhyloNode *>(nodes1[b])->findNeighbor(nodes2[b])->alrt_support;
        EXPECT_EQ(stored, static_cast<PhyloNode *>(nodes2[b])->findNeighbor(nodes1[b])->alrt_support);
        EXPECT_GE(stored, 0);
        EXPECT_LE(stored, 100);
    }
    PhyloNode *some = static_cast<PhyloNode *>(nodes1[0]);
    // Starts above the highest possible percentage. The node ends an inner branch, so at least one
    // neighbour is not a leaf and replaces it.
    int weakest = 101;
    for (Neighbor *nei : some->neighbors)
        if (!nei->node->isLeaf())
            weakest = std::min(weakest, static_cast<PhyloNeighbor *>(nei)->alrt_support);
    // The threshold is inclusive: a node passes at exactly its weakest inner branch and fails one
    // point higher.
    EXPECT_TRUE(tree.isSupportedNode(some, weakest));
    EXPECT_FALSE(tree.isSupportedNode(some, weakest + 1));

    // a second run appends after "/"; only aBayes gives "/" and its value on an unnamed node
    tree.testAllBranches(90, best, current.data(), 0, 0, false, true);
    for (auto &entry : expected)
        EXPECT_TRUE(std::regex_match(entry.first->name, std::regex(entry.second + "//[0-9.e-]+")))
            << entry.first->name;
    for (auto &entry : expected)
        entry.first->name = "";
    tree.testAllBranches(90, best, current.data(), 0, 0, false, true);
    for (auto &entry : expected)
        EXPECT_TRUE(std::regex_match(entry.first->name, std::regex("/[0-9.e-]+"))) << entry.first->name;
    // the root's neighbour is never labelled
    EXPECT_EQ(tree.root->neighbors[0]->node->name, "");
}

TEST_F(PhyloTreeBranchTestsTest, SiteVariancesByHand) {
    BoundTree t(referenceCases()[0], LK_SSE2);
    PhyloTree &tree = *t.tree;
    Alignment &aln = *t.aln;
    std::vector<double> values = pattern_values(tree);
    size_t n = aln.getNSite();
    double mean = weighted_sum(aln, values) / n;
    double v = 0.0;
    for (size_t p = 0; p < static_cast<size_t>(aln.getNPattern()); p++)
        v += aln[p].frequency * (values[p] - mean) * (values[p] - mean);
    // This is the variance of the total over all sites, n times the sample variance per site. With
    // 4 sites and squared deviations summing to 6 it is 6 * 4 / 3 = 8, where the per-site variance
    // would be 2.
    v *= double(n) / (n - 1);
    EXPECT_NEAR(tree.computeLogLVariance(values.data(), 0.0), v, 1e-10 * v);
    EXPECT_NEAR(tree.computeLogLVariance(), v, 1e-10 * v);

    // The factor runs from 1.00 to 1.06 with the pattern index, so the differences vary between
    // patterns; a constant shift would cancel in the mean and give zero variance.
    std::vector<double> other(values.size());
    for (size_t p = 0; p < other.size(); p++)
        other[p] = values[p] * (1 + 0.01 * (p % 7));
    double dmean = 0.0, dv = 0.0;
    for (size_t p = 0; p < other.size(); p++)
        dmean += aln[p].frequency * (values[p] - other[p]);
    dmean /= n;
    for (size_t p = 0; p < other.size(); p++)
        dv += aln[p].frequency * (values[p] - other[p] - dmean) * (values[p] - other[p] - dmean);
    dv *= double(n) / (n - 1);
    EXPECT_NEAR(tree.computeLogLDiffVariance(other.data(), values.data()), dv, 1e-10 * dv);
    // Without the second array the tree's own pattern values serve as the reference, so the result
    // has to match the call above.
    EXPECT_NEAR(tree.computeLogLDiffVariance(other.data()), dv, 1e-10 * dv);
    // a tree against itself differs by nothing
    EXPECT_NEAR(tree.computeLogLDiffVariance(&tree, values.data()), 0.0, 1e-20);
}

// With n = 1 the factor n / (n - 1) would divide by zero; the expected result is exactly 0.
TEST_F(PhyloTreeBranchTestsTest, OneSiteHasNoVariance) {
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1, 2, 3}});
    PhyloTree tree;
    std::stringstream in("((seq0:0.1,seq1:0.2):0.05,seq2:0.1,seq3:0.3);");
    bool rooted = false;
    tree.readTree(in, rooted);
    tree.setAlignment(aln.get());
    double value = -7.5;
    EXPECT_EQ(tree.computeLogLVariance(&value, 0.0), 0.0);
}

// The options after "-s aln.phy" through the command-line parser.
void parse_options(const std::vector<std::string> &args, Params &params) {
    std::vector<std::string> storage = {"morvane", "-s", "aln.phy"};
    // All strings must be in place before their pointers are collected, because growing the vector
    // afterwards could move them.
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : storage)
        argv.push_back(arg.data());
    // The closing null pointer follows the argv convention and is not part of the count passed on.
    argv.push_back(nullptr);
    run_as_entry([&] { parseArg(static_cast<int>(storage.size()), argv.data(), params, StartTree::Factory::getInstance()); });
}

TEST_F(PhyloTreeBranchTestsTest, OptionMessages) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-alrt", "999"}, "aLRT replicates must be at least 1000"},
        {{"-alrt"}, "Use -alrt <#replicates | 0>"},
        {{"-aLRT", "80", "1000"}, "aLRT threshold must be between 85 and 100"},
        {{"-lbp", "10"}, "Local bootstrap (LBP) replicates must be at least 1000"},
    };
    // Each bad command line runs in a child process. Should the parser accept it, the explicit
    // exit with 0 makes the check for code 2 fail.
    for (auto &c : cases)
        EXPECT_EXIT(
            {
                Params params;
                parse_options(c.args, params);
                std::exit(0);
            },
            testing::ExitedWithCode(2), testing::HasSubstr(c.message));
    // Zero replicates are valid for -alrt and select the parametric test instead, while a positive
    // number leaves that test off.
    const struct {
        std::vector<std::string> args;
        int alrt_reps, lbp_reps;
        bool parametric, abayes;
    } settings[] = {
        {{"-alrt", "1000"}, 1000, 0, false, false},
        {{"-alrt", "0", "-abayes"}, 0, 0, true, true},
        {{"-lbp", "2000"}, 0, 2000, false, false},
    };
    for (auto &c : settings) {
        Params params;
        parse_options(c.args, params);
        EXPECT_EQ(params.aLRT_replicates, c.alrt_reps);
        EXPECT_EQ(params.localbp_replicates, c.lbp_reps);
        EXPECT_EQ(params.aLRT_test, c.parametric);
        EXPECT_EQ(params.aBayes_test, c.abayes);
    }
}

} // namespace
