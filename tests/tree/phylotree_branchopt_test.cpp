// Stepwise addition of taxa by maximum likelihood: the tree grown, its storage handed out
// again after every addition, and the trial insertions that leave the tree as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

class PhyloTreeStepwiseTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Params::getInstance().min_branch_length = 1e-6;
    }
    void TearDown() override { resetSettings(); }
};

std::string withLengths(PhyloTree &tree) {
    std::stringstream out;
    tree.printTree(out, WT_BR_LEN | WT_SORT_TAXA);
    return out.str();
}

TEST_F(PhyloTreeStepwiseTest, GrownTreeHoldsEveryTaxonAndItsScoreIsTheTreeLogLikelihood) {
    for (int c : {1, 2}) {
        SCOPED_TRACE(referenceCases()[c].name);
        BoundTree t(referenceCases()[c], LK_SSE2);
        PhyloTree &tree = *t.tree;
        testing::internal::CaptureStdout();
        double logl = tree.growTreeML(t.aln);
        std::string printed = testing::internal::GetCapturedStdout();
        const int n = t.aln->getNSeq();
        EXPECT_EQ(printed.find("Stepwise addition using ML..."), 0u);
        EXPECT_NE(printed.find("Add " + t.aln->getSeqName(n - 1) + " to the tree"), std::string::npos);
        EXPECT_EQ(tree.leafNum, n);
        EXPECT_EQ(tree.nodeNum, 2 * n - 2);
        EXPECT_TRUE(tree.isBifurcating());
        for (int i = 0; i < n; i++) {
            Node *leaf = tree.findNodeName(t.aln->getSeqName(i));
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(leaf->id, i);
        }
        // the returned score is the log-likelihood of the grown tree, recomputed from scratch
        // by the kernels and by a plain pruning
        double again = t.logl();
        EXPECT_NEAR(logl, again, 1e-9 * std::fabs(again));
        EXPECT_NEAR(PlainPruning(tree).logl(), again, 1e-8 * std::fabs(again));
        // the usual tree search starts far below an ML-grown tree: lengths 0.1 on the same shape
        tree.setNegativeBranch(true, 0.1);
        EXPECT_GT(logl, t.logl());
    }
}

TEST_F(PhyloTreeStepwiseTest, TrialInsertionsLeaveTheTreeAsItWas) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    // take the last taxon off with its inner node: its two other neighbours joined
    const int n = t.aln->getNSeq();
    PhyloNode *leaf = static_cast<PhyloNode *>(tree.findNodeName(t.aln->getSeqName(n - 1)));
    PhyloNode *added = static_cast<PhyloNode *>(leaf->neighbors[0]->node);
    ASSERT_NE(leaf, tree.root);
    std::vector<PhyloNode *> others;
    double joined = 0.0;
    for (Neighbor *nei : added->neighbors)
        if (nei->node != leaf) {
            others.push_back(static_cast<PhyloNode *>(nei->node));
            joined += nei->length;
        }
    ASSERT_EQ(others.size(), 2u);
    others[0]->updateNeighbor(added, others[1], joined);
    others[1]->updateNeighbor(added, others[0], joined);
    for (auto it = added->neighbors.begin(); it != added->neighbors.end();)
        if ((*it)->node != leaf) {
            delete *it;
            it = added->neighbors.erase(it);
        } else {
            ++it;
        }
    const std::string before = withLengths(tree);
    tree.deleteAllPartialLh();

    PhyloNode *target_node = nullptr, *target_dad = nullptr;
    PhyloNode *root = static_cast<PhyloNode *>(tree.root);
    PhyloNode *top = static_cast<PhyloNode *>(root->neighbors[0]->node);
    double best = tree.addTaxonML(added, target_node, target_dad, top, root);
    ASSERT_NE(target_node, nullptr);
    EXPECT_EQ(target_dad->findNeighbor(target_node)->node, target_node);
    EXPECT_EQ(added->neighbors.size(), 1u);
    EXPECT_EQ(withLengths(tree), before);
    EXPECT_TRUE(std::isfinite(best));

    // the root branch was one of the trials: the best is not below it
    double half = root->neighbors[0]->length / 2;
    root->updateNeighbor(top, added, half);
    top->updateNeighbor(root, added, half);
    added->addNeighbor(root, half);
    added->addNeighbor(top, half);
    tree.initializeTree();
    tree.initializeAllPartialLh();
    tree.clearAllPartialLH();
    double at_root = tree.optimizeChildBranches(added, nullptr);
    EXPECT_GE(best, at_root - 1e-9 * std::fabs(at_root));
    // the kernels and a plain pruning agree on the tree with the taxon on the root branch
    tree.clearAllPartialLH();
    EXPECT_NEAR(t.logl(), PlainPruning(tree).logl(), 1e-8 * std::fabs(at_root));
}

TEST_F(PhyloTreeStepwiseTest, FewerThanThreeTaxaAreRefused) {
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1}});
    PhyloTree tree;
    testing::internal::CaptureStdout();
    EXPECT_EXIT(tree.growTreeML(aln.get()), ::testing::ExitedWithCode(2), "Number of taxa must be greater than 2.");
    testing::internal::GetCapturedStdout();
}

} // namespace
