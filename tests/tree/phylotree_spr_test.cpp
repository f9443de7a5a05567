// SPR moves: the store of the best tries, the pruning walk that leaves the tree as it was when
// nothing beats the score, stored moves applied or undone, and the search from a damaged tree,
// whose result is checked against a plain pruning.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/tree/phylotree_fixtures.h"
#include "utils/random.h"

using namespace phylotree_test;

namespace {

// Checks moves that cut a subtree off with its junction and join it to another branch, from the
// sorted store of candidates up to the full search. Apart from the store test, each test binds a
// tree to the same reference case, records a score, topology text or lengths as a baseline, lets
// the tree code change the tree, and compares. After a topology change the partial likelihoods are
// cleared before the score is recomputed, because cached vectors describe the old shape. Settings
// live in the Params singleton, so they are reset around each test.
class PhyloTreeSPRTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Params::getInstance().min_branch_length = 1e-6;
    }
    void TearDown() override { resetSettings(); }
};

// Callers compare these vectors with exact equality, so an undone move has to give back the very
// same doubles in the same order.
std::vector<double> all_lengths(PhyloTree &tree) {
    DoubleVector lengths;
    tree.saveBranchLengths(lengths);
    return lengths;
}

TEST_F(PhyloTreeSPRTest, StoreKeepsTheTwentyBestDistinctScores) {
    SPRMoves moves;
    // Unlinked nodes are enough here, since the test compares only their addresses.
    PhyloNode a, b, c, d;
    for (int i = 0; i < 20; i++)
        moves.add(&a, &b, &c, &d, -100.0 - i);
    ASSERT_EQ(moves.size(), 20u);
    EXPECT_EQ(moves.begin()->score, -100.0);
    EXPECT_EQ(std::prev(moves.end())->score, -119.0);
    // not above the worst: dropped; equal to a stored one: dropped
    moves.add(&a, &b, &c, &d, -119.0);
    moves.add(&a, &b, &c, &d, -150.0);
    EXPECT_EQ(moves.size(), 20u);
    EXPECT_EQ(std::prev(moves.end())->score, -119.0);
    // better than the worst: the worst goes
    moves.add(&a, &b, &c, &d, -99.5);
    EXPECT_EQ(moves.size(), 20u);
    // -99.5 goes to the front and -119 drops out, which leaves -118 as the score a newcomer has to
    // beat.
    EXPECT_EQ(moves.begin()->score, -99.5);
    EXPECT_EQ(std::prev(moves.end())->score, -118.0);
    // an equal score below capacity is not inserted either
    SPRMoves few;
    few.add(&a, &b, &c, &d, -5.0);
    few.add(&d, &c, &b, &a, -5.0);
    // The second call reverses the nodes but repeats the score, so the checks on the stored nodes
    // show that the first move was kept.
    ASSERT_EQ(few.size(), 1u);
    EXPECT_EQ(few.begin()->subtreeRoot, &a);
    // the far end comes before the near end in the call
    EXPECT_EQ(few.begin()->targetFar, &c);
    EXPECT_EQ(few.begin()->targetNear, &d);
}

TEST_F(PhyloTreeSPRTest, RegraftSplitsTheTargetInHalvesOrSquareRoots) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    std::string topology = tree.getTopologyString(false);
    std::vector<double> lengths = all_lengths(tree);
    // the cherry of Pan with its junction, regrafted onto Lemur's branch set to 0.04
    PhyloNode *pan = static_cast<PhyloNode *>(tree.findNodeName("Pan"));
    PhyloNode *junction = static_cast<PhyloNode *>(pan->neighbors[0]->node);
    PhyloNode *lemur = static_cast<PhyloNode *>(tree.findNodeName("Lemur_catta"));
    PhyloNode *lemur_dad = static_cast<PhyloNode *>(lemur->neighbors[0]->node);
    double lemur_len = lemur->neighbors[0]->length;
    // A branch is held as two records, one at each end, and both must carry the same length. 0.04
    // makes the two splits easy to tell apart: half is 0.02, the square root is 0.2.
    lemur->neighbors[0]->length = lemur_dad->findNeighbor(lemur)->length = 0.04;
    for (bool square_root : {false, true}) {
        PhyloTree::SPRPrune prune = tree.pruneJunction(junction, pan);
        // The junction may still hold its own record of the sibling, so only a link in both
        // directions counts as a failure.
        EXPECT_FALSE(junction->isNeighbor(prune.sibling1) && prune.sibling1->isNeighbor(junction));
        EXPECT_TRUE(prune.sibling1->isNeighbor(prune.sibling2));
        // The siblings are now joined directly, and their branch takes the sum of the two lengths
        // that met at the junction.
        EXPECT_DOUBLE_EQ(prune.sibling1->findNeighbor(prune.sibling2)->length, prune.len1 + prune.len2);
        PhyloTree::SPRRegraft graft = tree.regraftJunction(prune, lemur_dad, lemur, square_root);
        double half = square_root ? 0.2 : 0.02;
        EXPECT_NEAR(junction->findNeighbor(lemur_dad)->length, half, 1e-15);
        EXPECT_NEAR(junction->findNeighbor(lemur)->length, half, 1e-15);
        EXPECT_NEAR(lemur->findNeighbor(junction)->length, half, 1e-15);
        EXPECT_NEAR(lemur_dad->findNeighbor(junction)->length, half, 1e-15);
        // the regrafted tree is whole again and scores as a plain pruning says
        tree.clearAllPartialLH();
        double regrafted = tree.computeLikelihood();
        EXPECT_NEAR(PlainPruning(tree).logl(), regrafted, 1e-9 * std::fabs(regrafted));
        // Undo runs in reverse order: the target branch is closed first, then the junction goes
        // back between its old siblings. The second round of the loop needs the starting tree.
        tree.unregraftJunction(prune, graft);
        tree.unpruneJunction(prune);
        EXPECT_EQ(tree.getTopologyString(false), topology);
    }
    // The length forced to 0.04 is put back in both records, otherwise the exact comparison below
    // would fail on this branch.
    lemur->neighbors[0]->length = lemur_dad->findNeighbor(lemur)->length = lemur_len;
    EXPECT_EQ(all_lengths(tree), lengths);
}

TEST_F(PhyloTreeSPRTest, WalkThatFindsNothingLeavesTheTreeAndStoresItsBestTries) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    double start = tree.computeLikelihood();
    std::string topology = tree.getTopologyString(false);
    std::vector<double> lengths = all_lengths(tree);
    tree.spr_max_radius = 10;
    tree.spr_candidates.clear();
    PhyloNode *top = static_cast<PhyloNode *>(tree.root->neighbors[0]->node);
    // DBL_MAX is the score to beat, so no try can win and each walk has to return it unchanged.
    // Starting at every neighbour of top covers the whole tree.
    for (size_t k = 0; k < top->neighbors.size(); k++)
        EXPECT_EQ(tree.optimizeSPR_old(DBL_MAX, static_cast<PhyloNode *>(top->neighbors[k]->node), top), DBL_MAX);
    EXPECT_EQ(tree.getTopologyString(false), topology);
    EXPECT_EQ(all_lengths(tree), lengths);
    tree.clearAllPartialLH();
    EXPECT_NEAR(tree.computeLikelihood(), start, 1e-10 * std::fabs(start));
    ASSERT_EQ(tree.spr_candidates.size(), 20u);
    double previous = DBL_MAX;
    // The order is strictly descending, as equal scores are not stored twice.
    for (const SPRMove &move : tree.spr_candidates) {
        EXPECT_LT(move.score, previous);
        previous = move.score;
    }

    // the best stored move, applied with all lengths re-optimised: kept when it beats the score
    SPRMove best = *tree.spr_candidates.begin();
    // With DBL_MAX as the limit the move is tried and taken back; with -DBL_MAX below, any finite
    // score wins and the move stays.
    double refused = tree.assessSPRMove(DBL_MAX, best);
    EXPECT_EQ(refused, DBL_MAX);
    EXPECT_EQ(tree.getTopologyString(false), topology);
    double kept = tree.assessSPRMove(-DBL_MAX, best);
    EXPECT_NE(tree.getTopologyString(false), topology);
    EXPECT_TRUE(best.junction->isNeighbor(best.targetNear) && best.junction->isNeighbor(best.targetFar));
    tree.clearAllPartialLH();
    double recomputed = tree.computeLikelihood();
    EXPECT_NEAR(kept, recomputed, 1e-8 * std::fabs(recomputed));
    EXPECT_NEAR(PlainPruning(tree).logl(), recomputed, 1e-9 * std::fabs(recomputed));
}

TEST_F(PhyloTreeSPRTest, SearchRepairsADamagedTree) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    // three random NNIs away from the published tree
    init_random(11);
    Params::getInstance().nni5 = false;
    for (int i = 0; i < 3; i++) {
        // The branch lists are built anew each round, because the previous NNI changed the tree.
        // The rounds read entries 0, 3 and 6, so at least seven are needed.
        NodeVector nodes1, nodes2;
        tree.generateNNIBraches(nodes1, nodes2);
        Branch branch(static_cast<PhyloNode *>(nodes1[i * 3]), static_cast<PhyloNode *>(nodes2[i * 3]));
        NNIMove move = tree.getRandomNNI(branch);
        tree.doNNI(move);
    }
    finish_random();
    tree.clearAllPartialLH();
    // Lengths are optimised before the search, so a higher score afterwards cannot come merely
    // from lengths left unfitted by the NNIs.
    double damaged = tree.optimizeAllBranches(100, 0.001, 100);

    testing::internal::CaptureStdout();
    double score = tree.optimizeSPR();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("i = 0\n"), std::string::npos);
    EXPECT_NE(out.find("SPR 1 : "), std::string::npos) << out;
    EXPECT_GT(score, damaged);
    tree.clearAllPartialLH();
    double final_lh = tree.computeLikelihood();
    EXPECT_GE(final_lh, score - 1e-6);
    EXPECT_NEAR(PlainPruning(tree).logl(), final_lh, 1e-9 * std::fabs(final_lh));
}

TEST_F(PhyloTreeSPRTest, SearchOnTheBestTreeEndsAfterOnePass) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    double start = tree.optimizeAllBranches(100, 0.0001, 100);
    std::string topology = tree.getTopologyString(false);
    testing::internal::CaptureStdout();
    double score = tree.optimizeSPR();
    std::string out = testing::internal::GetCapturedStdout();
    // The exact text shows that no "SPR 1 : " line was printed and no second pass was begun.
    EXPECT_EQ(out, "i = 0\n");
    EXPECT_NEAR(score, start, 1e-9 * std::fabs(start));
    EXPECT_EQ(tree.getTopologyString(false), topology);
}

} // namespace
