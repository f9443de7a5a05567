// A mixture of trees on partitioned data: each partition fits its own mixture, the partitioned
// log-likelihood is the sum of theirs, each partition writes its own HMM result file, and the
// overall share of each tree adds the partitions' site counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "model/partitionmodel.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tests/tree/supertree_fixtures.h"
#include "tree/mixtures/morvanemix.h"
#include "tree/mixtures/phylosuperhmm.h"
#include "utils/checkpoint.h"

namespace {

using morvanetree_test::tempPath;

// The primates sites cut at the given positions into partitions p1, p2, ..., under "HKY+T" on
// the primates tree and a second tree with two taxa swapped, set up as the pipeline does.
struct PartitionedMixture {
    // Neighbouring cuts bound one partition, half open and counted from 0: {0, 300, 898} gives p1
    // the columns 0 to 299 and p2 the columns 300 to 897. The cuts must ascend and stay within the
    // row length, and n partitions need n + 1 cuts.
    explicit PartitionedMixture(const std::vector<int> &cuts) {
        Params &params = morvanetree_test::searchSettings();
        params.min_branch_length = 1e-6;
        params.treemix_optimize_method = "hmm";
        params.treemix_hmm = true;
        params.partition_type = PARTITION_EDGE_UNLINKED;
        std::ifstream in(phylotree_test::dataFile("primates.tre"));
        std::string newick;
        std::getline(in, newick);
        std::string swapped = newick;
        // The placeholder keeps the two names apart: writing Hylobates straight over Gorilla would
        // leave two Hylobates, and the next find could hit the wrong one. The counts 7, 9 and 7
        // are the lengths of the names being replaced. A name absent from the tree makes replace
        // throw, since find then returns npos.
        swapped.replace(swapped.find("Gorilla"), 7, "TMPX___");
        swapped.replace(swapped.find("Hylobates"), 9, "Gorilla");
        swapped.replace(swapped.find("TMPX___"), 7, "Hylobates");
        tree_file = tempPath("superhmm_trees.tre");
        // The unnamed stream closes at the end of this statement, so both trees are on disk before
        // anything reads the file.
        std::ofstream(tree_file) << newick << "\n" << swapped << "\n";
        // This points into the member string's own buffer, so tree_file must neither change nor go
        // away while the setting is in use.
        params.user_file = &tree_file[0];
        params.model_name = "HKY+T";
        const supertree_test::Rows rows = supertree_test::readRows(phylotree_test::dataFile("mb_primates.phy"));
        std::vector<Alignment *> parts;
        for (size_t i = 0; i + 1 < cuts.size(); i++) {
            std::ostringstream text;
            // A PHYLIP header: the number of sequences, then the number of sites in this slice.
            text << rows.size() << " " << cuts[i + 1] - cuts[i] << "\n";
            for (auto &row : rows)
                text << row.first << " " << row.second.substr(cuts[i], cuts[i + 1] - cuts[i]) << "\n";
            const std::string name = "p" + std::to_string(i + 1);
            const std::string path = tempPath("superhmm_" + name + ".phy");
            std::ofstream(path) << text.str();
            InputType intype;
            // Captures cannot nest in googletest, so this one ends within the loop body, before
            // the next partition or the setup below starts another.
            testing::internal::CaptureStdout();
            parts.push_back(new Alignment(path.c_str(), nullptr, intype, ""));
            testing::internal::GetCapturedStdout();
            parts.back()->name = name;
            parts.back()->model_name = params.model_name;
        }
        testing::internal::CaptureStdout();
        super.reset(new SuperAlignment(parts));
        tree.reset(new PhyloSuperHmm(super.get(), params));
        tree->setParams(&params);
        tree->setCheckpoint(&store);
        tree->computeInitialTree(LK_SSE2);
        tree->initSettings(params);
        tree->initializeModel(params, params.model_name, phylotree_test::modelsBlock());
        tree->setLikelihoodKernel(LK_SSE2);
        tree->setNumThreads(1);
        tree->initializeAllPartialLh();
        testing::internal::GetCapturedStdout();
    }
    ~PartitionedMixture() {
        // The tree was built on a raw pointer to the alignment, so it is destroyed while the
        // alignment still exists.
        tree.reset();
        super.reset();
    }
    std::string tree_file;
    Checkpoint store;
    std::unique_ptr<SuperAlignment> super;
    std::unique_ptr<PhyloSuperHmm> tree;
};

// The numbers of the line of a result file that starts with head.
std::vector<double> fileNumbers(const std::string &file, const std::string &head) {
    // A file that cannot be opened gives an empty result, so callers check the size before
    // indexing. Matching lines add up in one list, and reading a line stops at its first token
    // that is not a number.
    std::ifstream in(file);
    std::vector<double> numbers;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) == 0) {
            std::istringstream values(line.substr(head.size()));
            for (double x; values >> x;)
                numbers.push_back(x);
        }
    }
    return numbers;
}

std::vector<int> fileCounts(const std::string &file) {
    std::vector<int> counts;
    for (double x : fileNumbers(file, "Number of sites for each category:"))
        counts.push_back(static_cast<int>(x));
    return counts;
}

// Reads only the first line with this heading. Without the heading the result is empty; if no
// newline follows, the substring simply runs to the end of the text.
std::vector<double> consoleShares(const std::string &console) {
    const std::string head = "Overall percentage of sites over the trees:";
    const size_t at = console.find(head);
    std::vector<double> shares;
    if (at == std::string::npos)
        return shares;
    std::istringstream values(console.substr(at + head.size(), console.find('\n', at) - at - head.size()));
    for (double x; values >> x;)
        shares.push_back(x);
    return shares;
}

TEST(PhyloSuperHmm, PartitionsFitTheirOwnMixturesAndWriteTheirOwnResults) {
    PartitionedMixture fx({0, 300, 898});
    PhyloSuperHmm &tree = *fx.tree;
    ASSERT_EQ(2u, tree.size());
    EXPECT_TRUE(tree.isTreeMix());
    // Two trees in the user file, so two mixture classes in each partition.
    for (size_t i = 0; i < 2; i++)
        EXPECT_EQ(2u, tree.partitionMixture(i)->ntree);
    testing::internal::CaptureStdout();
    tree.optimizeModelParameters(false, 1.0);
    testing::internal::GetCapturedStdout();
    // the partitioned score is the sum of the partitions' tree-mixture scores
    const double p1 = tree.partitionMixture(0)->curScore, p2 = tree.partitionMixture(1)->curScore;
    EXPECT_NEAR(p1 + p2, tree.curScore, 1e-9 * std::fabs(tree.curScore));
    // Computing the likelihood afresh shows that the stored score belongs to the parameters the
    // optimizer left behind.
    EXPECT_NEAR(tree.partitionMixture(0)->computeLikelihood(), p1, 1e-6 * std::fabs(p1));
    // each partition has its own weights
    EXPECT_NE(tree.partitionMixture(0)->weights[0], tree.partitionMixture(1)->weights[0]);

    const std::string prefix = tempPath("superhmm_run");
    // The precision stays set on std::cout; the default of 6 significant digits would round more
    // coarsely.
    std::cout.precision(10);
    testing::internal::CaptureStdout();
    const std::vector<int> total = tree.printResults(prefix, ".hmm", 0);
    const std::string console = testing::internal::GetCapturedStdout();
    const std::vector<int> c1 = fileCounts(prefix + ".p1.hmm"), c2 = fileCounts(prefix + ".p2.hmm");
    ASSERT_EQ(2u, c1.size());
    ASSERT_EQ(2u, c2.size());
    // Each site is assigned to exactly one tree, so a partition's counts add up to its length:
    // 300, and 898 - 300 = 598.
    EXPECT_EQ(300, c1[0] + c1[1]);
    EXPECT_EQ(598, c2[0] + c2[1]);
    ASSERT_EQ(2u, total.size());
    EXPECT_EQ(c1[0] + c2[0], total[0]);
    EXPECT_EQ(c1[1] + c2[1], total[1]);
    const std::vector<double> shares = consoleShares(console);
    ASSERT_EQ(2u, shares.size());
    // Shares are weighted by sites, not averaged over partitions. With counts 100 and 200 in p1
    // and 300 and 298 in p2, the first share is 400 / 898 = 0.445, while the mean of the two
    // ratios would be 0.418.
    EXPECT_NEAR(double(c1[0] + c2[0]) / 898, shares[0], 1e-5);
    EXPECT_NEAR(double(c1[1] + c2[1]) / 898, shares[1], 1e-5);

    // The returned list names the files that could not be written, so empty means success. In the
    // missing folder below both paths come back in partition order: failing on p1 does not stop
    // the attempt on p2.
    EXPECT_TRUE(tree.printMarginalProbs(prefix, ".mprob").empty());
    EXPECT_EQ(0u, morvanetree_test::fileText(prefix + ".p2.mprob").find("# Marginal probabilities\n"));
    EXPECT_EQ((std::vector<std::string>{tempPath("no_such_folder/x.p1.mprob"), tempPath("no_such_folder/x.p2.mprob")}),
              tree.printMarginalProbs(tempPath("no_such_folder/x"), ".mprob"));

    // the tree text holds both partitions' trees and reads back into them
    const std::string text = tree.getTreeString();
    // The score is taken before the text is read back, and the partial likelihoods are set up
    // again before the second computation, so the two values compare the same trees before and
    // after the round trip.
    const double score = tree.computeLikelihood();
    tree.readTreeString(text);
    tree.initializeAllPartialLh();
    EXPECT_NEAR(score, tree.computeLikelihood(), 1e-8 * std::fabs(score));
}

// One partition: one file, and the overall shares are that file's ratio line.
TEST(PhyloSuperHmm, OnePartitionSummaryIsItsOwnRatio) {
    // With all 898 sites in p1, the overall shares and the file's ratios have the same counts and
    // the same divisor.
    PartitionedMixture fx({0, 898});
    testing::internal::CaptureStdout();
    fx.tree->optimizeModelParameters(false, 1.0);
    const std::string prefix = tempPath("superhmm_one");
    std::cout.precision(10);
    fx.tree->printResults(prefix, ".hmm", 0);
    // The capture also holds the optimizer's output, so the shares are looked up by their heading.
    const std::string console = testing::internal::GetCapturedStdout();
    const std::vector<double> ratio = fileNumbers(prefix + ".p1.hmm", "Ratio of sites for each category:");
    const std::vector<double> shares = consoleShares(console);
    ASSERT_EQ(2u, ratio.size());
    ASSERT_EQ(2u, shares.size());
    for (size_t k = 0; k < 2; k++)
        EXPECT_NEAR(ratio[k], shares[k], 1e-5);
    // This prefix differs from the one in the test above, which does write a p2 file.
    std::ifstream none(prefix + ".p2.hmm");
    EXPECT_FALSE(none.good());
}

} // namespace
