// NNI moves: evaluation leaves the tree exactly as it was found, each evaluated move scores
// what the swapped tree with the move's lengths scores when recomputed from nothing (and what a
// plain pruning gives for it), in one- and five-branch mode, with several passes and in the
// memory-saving mode; moves applied and undone; random moves on directed trees.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "tests/tree/constraint_split_check.h"
#include "tests/tree/phylotree_fixtures.h"
#include "utils/random.h"

using namespace phylotree_test;

namespace {

// The tests write their mode (nni5, nni5_num_eval, lh_mem_save, max_mem_size) into the one shared
// Params instance, so the settings are reset both before and after each test. Without that, the
// mode of one test would carry over into the next.
class PhyloTreeNNITest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        // This has to come after the reset, so that the reset cannot replace the value again.
        Params::getInstance().min_branch_length = 1e-6;
    }
    void TearDown() override { resetSettings(); }
};

// One way of evaluating moves: evaluations is copied to nni5_num_eval, the number of passes over
// the fitted branches, and mem_save switches lh_mem_save between 0 and 1.
struct Mode {
    const char *name;
    bool nni5;
    int evaluations;
    bool mem_save;
};

// Every length of the tree, by branch id (both directions checked equal).
std::vector<double> lengths_by_id(PhyloTree &tree) {
    // An id that no listed branch carries keeps -1, so a gap in the numbering stays visible when
    // two snapshots are compared. The ids are used as indexes below, so they must lie in 0 to
    // branchNum - 1.
    std::vector<double> lengths(tree.branchNum, -1.0);
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    for (size_t i = 0; i < nodes1.size(); i++) {
        Neighbor *a = nodes1[i]->findNeighbor(nodes2[i]), *b = nodes2[i]->findNeighbor(nodes1[i]);
        EXPECT_EQ(a->length, b->length);
        // Storing by id instead of by position in the list keeps snapshots comparable even if
        // getBranches walks the tree in another order after a swap.
        lengths[a->id] = a->length;
    }
    return lengths;
}

TEST_F(PhyloTreeNNITest, EvaluationLeavesTheTreeAndEachMoveScoresItsRecomputedTree) {
    const Mode modes[] = {
        {"five branches", true, 1, false},
        {"one branch", false, 1, false},
        {"five branches, three passes", true, 3, false},
        {"five branches, -mem", true, 1, true},
        {"one branch, -mem", false, 1, true},
    };
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        Params &params = Params::getInstance();
        params.nni5 = mode.nni5;
        params.nni5_num_eval = mode.evaluations;
        // The parameters go in before BoundTree is constructed, because the slot count checked
        // just below is already fixed once the tree is bound.
        params.lh_mem_save = mode.mem_save ? 1 : 0;
        BoundTree t(referenceCases()[1], LK_SSE2); // HKY+G4, 12 taxa
        PhyloTree &tree = *t.tree;
        if (mode.mem_save) {
            // Fewer slots than inner nodes means that vectors must be given up and recomputed
            // during the evaluation. With a slot for each inner node this mode would not put the
            // saving to the test.
            ASSERT_LT(tree.lh_slot_count, static_cast<size_t>(tree.nodeNum - tree.leafNum));
        }
        double start = tree.computeLikelihood();
        std::string topology = tree.getTopologyString(false);
        NodeVector nodes1, nodes2;
        tree.generateNNIBraches(nodes1, nodes2);
        // An unrooted binary tree of n leaves has n - 3 branches between inner nodes. With 12 taxa
        // that is 9 branches, and with two moves on each, 18 moves are checked per mode.
        ASSERT_EQ(nodes1.size(), static_cast<size_t>(tree.leafNum - 3));
        for (size_t b = 0; b < nodes1.size(); b++) {
            PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[b]), *node2 = static_cast<PhyloNode *>(nodes2[b]);
            std::vector<double> before = lengths_by_id(tree);
            double score_before = tree.curScore;
            NNIMove candidates[2];
            NNIMove best = tree.getBestNNIForBran(node1, node2, candidates);

            // the tree as it was found
            EXPECT_EQ(lengths_by_id(tree), before);
            EXPECT_EQ(tree.curScore, score_before);
            EXPECT_EQ(tree.getTopologyString(false), topology);
            // The partial likelihoods are deliberately not cleared first: this call uses whatever
            // the evaluation left behind, so a vector that still belongs to a swapped tree but
            // counts as current would show up as a different score.
            double again = tree.computeLikelihood();
            EXPECT_NEAR(again, start, 1e-10 * std::fabs(start));

            // the better of the two, the second on a tie
            EXPECT_EQ(best.newloglh, std::max(candidates[0].newloglh, candidates[1].newloglh));
            // The two moves of a branch differ in the neighbour taken on node2's side, so this
            // iterator tells which candidate was returned even when the scores are equal.
            EXPECT_EQ(best.node2Nei_it,
                      candidates[0].newloglh > candidates[1].newloglh ? candidates[0].node2Nei_it
                                                                      : candidates[1].node2Nei_it);

            for (NNIMove &move : candidates) {
                // -DBL_MAX is the score of a move that was not evaluated, as under a forbidding
                // constraint. Both moves need a real score here, or the comparisons below would
                // say nothing.
                ASSERT_GT(move.newloglh, -DBL_MAX);
                // Entry 0 holds the length of the central branch and entries 1 to 4 those of the
                // four branches around it. The outer entries stay empty in one-branch mode.
                EXPECT_EQ(move.newLengths[0].size(), 1u);
                for (int e = 1; e < 5; e++)
                    EXPECT_EQ(move.newLengths[e].size(), mode.nni5 ? 1u : 0u);
                // the swapped tree with the move's lengths, computed from nothing
                std::vector<double> saved = lengths_by_id(tree);
                // Two copies are kept for different purposes: lenvec is the form that
                // restoreBranchLengths takes back, while saved is indexed by branch id and is
                // compared at the end.
                DoubleVector lenvec;
                tree.saveBranchLengths(lenvec);
                tree.doNNI(move);
                // The lengths follow the swap because the outer entries of newLengths belong to
                // the neighbours as they are arranged after doNNI. Setting them first would put
                // them on the wrong branches.
                tree.changeNNIBrans(move);
                EXPECT_NE(tree.getTopologyString(false), topology);
                // Partial likelihoods around the branch may still describe the old arrangement, so
                // all are dropped and the score rests on the swapped tree alone.
                tree.clearAllPartialLH();
                double recomputed = tree.computeLikelihood();
                EXPECT_NEAR(move.newloglh, recomputed, 1e-9 * std::fabs(recomputed));
                EXPECT_NEAR(PlainPruning(tree).logl(), recomputed, 1e-9 * std::fabs(recomputed));
                // the same move again undoes the swap
                tree.doNNI(move);
                // lenvec was taken on the original topology, so it is written back only after the
                // second doNNI has brought that topology back.
                tree.restoreBranchLengths(lenvec);
                tree.clearAllPartialLH();
                EXPECT_EQ(tree.getTopologyString(false), topology);
                EXPECT_NEAR(tree.computeLikelihood(), start, 1e-10 * std::fabs(start));
                EXPECT_EQ(lengths_by_id(tree), saved);
            }
        }
    }
}

TEST_F(PhyloTreeNNITest, MemorySavingModeWithEveryRecordHoldingAVector) {
    Params &params = Params::getInstance();
    params.lh_mem_save = 1;
    params.max_mem_size = 1.0; // a slot for every inner node
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    double start = tree.computeLikelihood();
    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    // A step of 4 takes a sample: of the 9 inner branches of the 12-taxon tree, numbers 0, 4 and 8
    // are tried.
    for (size_t b = 0; b < nodes1.size(); b += 4) {
        PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[b]), *node2 = static_cast<PhyloNode *>(nodes2[b]);
        NNIMove plain[2];
        tree.getBestNNIForBran(node1, node2, plain);
        // the six records around the branch, each with a vector of its own
        std::vector<PhyloNeighbor *> records = {node1->findNeighbor(node2), node2->findNeighbor(node1)};
        // Each end has two neighbours besides the other end, and the record wanted is the one held
        // by that neighbour and pointing back to the end. Together with both directions of the
        // central branch this gives 2 + 2 * 2 = 6 records.
        for (PhyloNode *end : {node1, node2})
            for (Neighbor *nei : end->neighbors)
                if (nei->node != node1 && nei->node != node2)
                    records.push_back(static_cast<PhyloNode *>(nei->node)->findNeighbor(end));
        int holders = 0;
        for (PhyloNeighbor *rec : records) {
            if (!rec->partial_lh) {
                // Only records without a vector ask the pool for a slot, so one that already holds
                // a vector does not take a second.
                ASSERT_GE(tree.lh_slot_pool.allocate(rec), 0);
            }
            holders += rec->partial_lh != nullptr;
        }
        ASSERT_EQ(holders, 6);
        std::vector<double> before = lengths_by_id(tree);
        NNIMove forced[2];
        // The same branch is evaluated again, now with no free record among the six. The scores
        // must agree with the first run, whichever records held vectors then.
        tree.getBestNNIForBran(node1, node2, forced);
        for (int k = 0; k < 2; k++)
            EXPECT_NEAR(forced[k].newloglh, plain[k].newloglh, 1e-9 * std::fabs(start));
        EXPECT_EQ(lengths_by_id(tree), before);
        tree.clearAllPartialLH();
        EXPECT_NEAR(tree.computeLikelihood(), start, 1e-10 * std::fabs(start));
    }
}

// The evaluation holds the kernels' team for both moves of a branch: on 2, 3 and 4 threads
// (every loop on the team) each move's score and lengths are bitwise those of one thread, in
// one- and five-branch mode, and the tree is left as it was found.
TEST_F(PhyloTreeNNITest, MovesOnAHeldTeamScoreBitwiseAsOnOneThread) {
    for (bool nni5 : {true, false}) {
        SCOPED_TRACE(nni5 ? "five branches" : "one branch");
        Params::getInstance().nni5 = nni5;
        // This is emptied for each mode. The run on one thread comes first and fills it, and the
        // runs on 2, 3 and 4 threads are compared with it, so 1 must stay at the head of the list
        // of thread counts.
        std::vector<double> reference;
        for (int threads : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            BoundTree t(referenceCases()[1], availableLevels().back(), threads);
            PhyloTree &tree = *t.tree;
            tree.thread_work_threshold = 1.0;
            if (threads > 1) {
                // If the team were smaller than requested, the runs could agree merely because
                // they did the same serial work, so the team size is required before anything is
                // compared.
                ASSERT_EQ(tree.branchSolveTeam(), threads);
            }
            tree.computeLikelihood();
            NodeVector nodes1, nodes2;
            tree.generateNNIBraches(nodes1, nodes2);
            // Each move adds its score and then its fitted lengths, in a fixed order, so equal
            // positions in two runs mean the same quantity. The sizes are checked before the
            // element loop, which would otherwise read past the shorter vector.
            std::vector<double> values;
            for (size_t b = 0; b < nodes1.size(); b++) {
                const std::vector<double> before = lengths_by_id(tree);
                NNIMove moves[2];
                tree.getBestNNIForBran(static_cast<PhyloNode *>(nodes1[b]), static_cast<PhyloNode *>(nodes2[b]), moves);
                EXPECT_EQ(lengths_by_id(tree), before);
                for (NNIMove &move : moves) {
                    values.push_back(move.newloglh);
                    for (int e = 0; e < 5; e++)
                        for (double length : move.newLengths[e])
                            values.push_back(length);
                }
            }
            if (reference.empty()) {
                reference = values;
                continue;
            }
            ASSERT_EQ(values.size(), reference.size());
            // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal, and it also
            // accepts two identical NaN patterns, which == would reject.
            for (size_t i = 0; i < values.size(); i++)
                EXPECT_EQ(std::memcmp(&values[i], &reference[i], sizeof(double)), 0)
                    << "value " << i << ": " << values[i] << " against " << reference[i];
        }
    }
}

// A tree that counts the branch fits and the trees handed to the search.
class CountingTree : public PhyloTree {
public:
    // The call is counted and then passed on to the base class, so the branches are really fitted
    // and the scores stay meaningful.
    void optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clearLH, int maxNRStep) override {
        fits++;
        PhyloTree::optimizeOneBranch(node1, node2, clearLH, maxNRStep);
    }
    // Only the score is recorded and handed back; the base class version is not called, so the
    // tree is not stored anywhere by this test.
    double saveCurrentTree(double logl) override {
        saved.push_back(logl);
        return logl;
    }
    int fits = 0;
    std::vector<double> saved;
};

TEST_F(PhyloTreeNNITest, PassesFitsAndTreesHandedToTheSearch) {
    const struct {
        bool nni5;
        int evaluations, fits_per_pass;
    } cases[] = {{true, 1, 5}, {true, 3, 5}, {false, 1, 1}, {false, 2, 1}};
    for (auto &c : cases) {
        Params::getInstance().nni5 = c.nni5;
        Params::getInstance().nni5_num_eval = c.evaluations;
        // The CountingTree is handed to BoundTree, which binds it in place of a plain PhyloTree.
        // That is what makes the downcast on the next line valid.
        BoundTree t(referenceCases()[0], LK_SSE2, 1, new CountingTree());
        CountingTree &tree = static_cast<CountingTree &>(*t.tree);
        tree.computeLikelihood();
        NodeVector nodes1, nodes2;
        tree.generateNNIBraches(nodes1, nodes2);
        // With this mode on, the evaluation passes each scored move to saveCurrentTree, which is
        // why exactly two scores in candidate order are expected below.
        tree.tree_save_mode = 2;
        NNIMove moves[2];
        tree.getBestNNIForBran(static_cast<PhyloNode *>(nodes1[0]), static_cast<PhyloNode *>(nodes2[0]), moves);
        // The count is moves times passes times branches per pass: with five branches and three
        // passes 2 * 3 * 5 = 30 fits, with one branch and two passes 2 * 2 * 1 = 4.
        EXPECT_EQ(tree.fits, 2 * c.evaluations * c.fits_per_pass);
        ASSERT_EQ(tree.saved.size(), 2u);
        EXPECT_EQ(tree.saved[0], moves[0].newloglh);
        EXPECT_EQ(tree.saved[1], moves[1].newloglh);
    }
}

TEST_F(PhyloTreeNNITest, BetterAlternativeIsReportedBeyondATolerance) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    tree.computeLikelihood();
    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[1]), *node2 = static_cast<PhyloNode *>(nodes2[1]);
    size_t nptn = t.aln->getNPattern();
    std::vector<double> lh1(nptn), lh2(nptn);
    double alt1, alt2;
    // The first argument is the score the alternatives are measured against. Log-likelihoods of
    // discrete data do not exceed 0, so 0.0 cannot be beaten, and this call only serves to obtain
    // the two alternatives.
    tree.computeNNIPatternLh(0.0, alt1, lh1.data(), alt2, lh2.data(), node1, node2);
    double best = std::max(alt1, alt2);
    // the per-pattern values add up to each alternative's log-likelihood
    double sum1 = 0.0, sum2 = 0.0;
    for (size_t p = 0; p < nptn; p++) {
        // A pattern stands for all sites with the same column, so its value counts as often as the
        // pattern occurs.
        sum1 += t.aln->at(p).frequency * lh1[p];
        sum2 += t.aln->at(p).frequency * lh2[p];
    }
    EXPECT_NEAR(sum1, alt1, 1e-9 * std::fabs(alt1));
    EXPECT_NEAR(sum2, alt2, 1e-9 * std::fabs(alt2));
    // The two gaps lie on either side of the 0.001 tolerance. Passing best - gap makes the better
    // alternative win by just that gap: 0.0005 must stay silent and 0.002 must be reported.
    for (double gap : {0.0005, 0.002}) {
        testing::internal::CaptureStdout();
        double a, b;
        tree.computeNNIPatternLh(best - gap, a, lh1.data(), b, lh2.data(), node1, node2);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::max(a, b), best);
        if (gap < 0.001)
            EXPECT_EQ(out, "");
        else
            EXPECT_EQ(out.rfind("Alternative NNI shows better log-likelihood ", 0), 0u) << out;
    }
}

TEST_F(PhyloTreeNNITest, ConstraintForbiddingBothMovesLeavesThemUnevaluated) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    setConstraint(tree, "((Pan,Homo_sapiens),Gorilla,Pongo);");
    double start = tree.computeLikelihood();
    // A swap across this branch exchanges one leaf of the cherry for a subtree on the other side.
    // That parts Pan from Homo_sapiens, which the constraint keeps together, so neither move is
    // allowed.
    auto [cherry, above] = branchAboveCherry(tree, "Pan");
    ASSERT_NE(above, nullptr);
    std::vector<double> before = lengths_by_id(tree);
    NNIMove moves[2];
    NNIMove best = tree.getBestNNIForBran(cherry, above, moves);
    EXPECT_EQ(moves[0].newloglh, -DBL_MAX);
    EXPECT_EQ(moves[1].newloglh, -DBL_MAX);
    // Both scores are -DBL_MAX, so this is a tie and the second candidate is returned. Callers can
    // recognise it as no usable move by its score and its empty length list.
    EXPECT_EQ(best.node2Nei_it, moves[1].node2Nei_it);
    EXPECT_TRUE(best.newLengths[0].empty());
    EXPECT_EQ(lengths_by_id(tree), before);
    EXPECT_NEAR(tree.computeLikelihood(), start, 1e-10 * std::fabs(start));
    // a branch elsewhere keeps its moves
    Node *lemur = tree.findNodeName("Lemur_catta");
    PhyloNode *inner = static_cast<PhyloNode *>(lemur->neighbors[0]->node);
    // The first inner branch at this node that does not touch the constrained pair is enough to
    // show that moves elsewhere are still scored, hence the break.
    for (Neighbor *nei : inner->neighbors)
        if (!nei->node->isLeaf() && nei->node != cherry && nei->node != above) {
            NNIMove other = tree.getBestNNIForBran(inner, static_cast<PhyloNode *>(nei->node));
            EXPECT_GT(other.newloglh, -DBL_MAX);
            break;
        }
}

TEST_F(PhyloTreeNNITest, ChangeNNIBransSetsOnlyTheBranchesOfTheMode) {
    for (bool five : {true, false}) {
        Params::getInstance().nni5 = five;
        BoundTree t(referenceCases()[0], LK_SSE2);
        PhyloTree &tree = *t.tree;
        tree.computeLikelihood();
        NodeVector nodes1, nodes2;
        tree.generateNNIBraches(nodes1, nodes2);
        PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[0]), *node2 = static_cast<PhyloNode *>(nodes2[0]);
        NNIMove move = tree.getBestNNIForBran(node1, node2);
        std::vector<double> before = lengths_by_id(tree);
        tree.doNNI(move);
        tree.changeNNIBrans(move);
        std::vector<double> after = lengths_by_id(tree);
        int changed = 0;
        for (size_t id = 0; id < before.size(); id++)
            changed += before[id] != after[id];
        // the central branch always, its four neighbours only in five-branch mode
        EXPECT_EQ(node1->findNeighbor(node2)->length, move.newLengths[0][0]);
        // These are bounds and not an exact count, because a fitted length may happen to equal the
        // old one. In five-branch mode anything from 1 to 5 changed ids is therefore accepted.
        EXPECT_LE(changed, five ? 5 : 1);
        EXPECT_GE(changed, 1);
        // Entry 0 is the central branch, so counting starts at 1 and advances once for each
        // remaining neighbour of node1, in the order they have after the swap.
        int entry = 1;
        for (Neighbor *nei : move.node1->neighbors)
            if (nei->node != move.node2) {
                if (five) {
                    EXPECT_EQ(nei->length, move.newLengths[entry][0]);
                }
                entry++;
            }
    }
}

TEST_F(PhyloTreeNNITest, DoNNIRebuildsTheCentralSplits) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    // The splits have to exist before the move, since doNNI is expected to rebuild the two central
    // ones from those around them.
    tree.buildNodeSplit(nullptr);
    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    PhyloNode *node1 = static_cast<PhyloNode *>(nodes1[2]), *node2 = static_cast<PhyloNode *>(nodes2[2]);
    NNIMove move = tree.getBestNNIForBran(node1, node2);
    tree.doNNI(move);
    // the rebuilt splits are those a fresh walk of the new tree gives
    Split central12 = *move.node1->findNeighbor(move.node2)->split;
    // Both directions are copied by value, because the walk that follows renews the splits held by
    // the neighbours and would overwrite what doNNI produced.
    Split central21 = *move.node2->findNeighbor(move.node1)->split;
    tree.buildNodeSplit(nullptr);
    EXPECT_TRUE(central12 == *move.node1->findNeighbor(move.node2)->split);
    EXPECT_TRUE(central21 == *move.node2->findNeighbor(move.node1)->split);
}

TEST_F(PhyloTreeNNITest, RandomMoveStartsNearerTheRootAndDrawsAPartner) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    // A fixed seed makes the 40 draws repeatable. finish_random at the end releases the generator
    // set up here.
    init_random(5);
    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    PhyloNode *a = static_cast<PhyloNode *>(nodes1[0]), *b = static_cast<PhyloNode *>(nodes2[0]);
    // The step from a to b leads toward the root, so b is the end nearer to it. The branch is
    // passed as (a, b), and getRandomNNI has to turn it round to (b, a).
    a->findNeighbor(b)->direction = TOWARD_ROOT;
    b->findNeighbor(a)->direction = AWAYFROM_ROOT;
    std::set<Node *> partners;
    for (int draw = 0; draw < 40; draw++) {
        // The branch is built anew for each draw because getRandomNNI changes it in place; a
        // reused one would already be in the right order.
        Branch branch(a, b);
        NNIMove move = tree.getRandomNNI(branch);
        EXPECT_EQ(branch.first, b);
        EXPECT_EQ(branch.second, a);
        EXPECT_EQ(move.node1, b);
        EXPECT_EQ(move.node2, a);
        EXPECT_EQ(move.newloglh, 0.0);
        EXPECT_NE((*move.node1Nei_it)->node, a);
        EXPECT_NE((*move.node2Nei_it)->node, b);
        partners.insert((*move.node2Nei_it)->node);
    }
    // The far end has two neighbours besides the near one, and both must turn up. If each were
    // drawn with chance one half, 40 draws would miss one of them with probability 2 / 2^40.
    EXPECT_EQ(partners.size(), 2u);
    finish_random();
}

TEST_F(PhyloTreeNNITest, PresetMovesOfAnotherBranchAreRefused) {
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    NodeVector nodes1, nodes2;
    tree.generateNNIBraches(nodes1, nodes2);
    PhyloNode *a = static_cast<PhyloNode *>(nodes1[0]), *b = static_cast<PhyloNode *>(nodes2[0]);
    // moves evaluated on a branch none of whose partners touches a or b
    NNIMove other[2];
    bool found = false;
    for (size_t j = 1; j < nodes1.size() && !found; j++) {
        // Default moves leave the choice of partners to the evaluation. The moves of the previous
        // round would count as presets and be refused on the next branch.
        other[0] = other[1] = NNIMove();
        tree.getBestNNIForBran(static_cast<PhyloNode *>(nodes1[j]), static_cast<PhyloNode *>(nodes2[j]), other);
        // The branch is accepted unless one of the four partners is a neighbour of a or b. Only
        // moves with no link to the branch a-b are certain to be presets that do not fit it.
        found = true;
        for (NNIMove &move : other)
            for (Node *partner : {(*move.node1Nei_it)->node, (*move.node2Nei_it)->node})
                if (a->isNeighbor(partner) || b->isNeighbor(partner))
                    found = false;
    }
    ASSERT_TRUE(found);
    // The call runs in a child process, so its exit with code 2 does not end the test program. The
    // last argument is matched against what the child writes to the error stream.
    EXPECT_EXIT(tree.getBestNNIForBran(a, b, other), testing::ExitedWithCode(2), "getBestNNIForBran");
}

// The inner splits of a Newick tree, each named by its side without taxon a, comma-joined.
std::set<std::string> innerSplits(const std::string &newick) {
    MTree tree;
    std::istringstream text(newick);
    bool rooted = false;
    tree.readTree(text, rooted);
    std::set<std::string> splits;
    for (auto &[near, far] : constraint_check::bipartitions(tree)) {
        // A split can be named by either of its sides. Taking the one without a gives the same
        // name however the tree is rooted or written.
        const constraint_check::NameSet &side = near.count("a") ? far : near;
        // Splits with fewer than two taxa on a side are dropped, as every tree on these taxa has
        // them. With 5 taxa a side of 4 goes (4 + 2 > 5), while a side of 3 stays (3 + 2 = 5).
        if (side.size() < 2 || side.size() + 2 > near.size() + far.size())
            continue;
        std::string name;
        for (const std::string &taxon : side)
            name += (name.empty() ? "" : ",") + taxon;
        splits.insert(name);
    }
    return splits;
}

// Every tree one NNI away, by the splits it has: across a branch with a multifurcating end an
// NNI has no meaning, so only the branches between two nodes of degree 3 give neighbours (two
// each, found by hand below), the others are counted in a warning, and nothing aborts.
TEST_F(PhyloTreeNNITest, AllNeighboursOfAMultifurcatingTreeAreThoseAcrossBifurcatingBranches) {
    // A tree is the set of its inner splits, and the neighbours are a set of trees, so neither
    // printing order nor the way a tree is written matters.
    typedef std::set<std::set<std::string>> Trees;
    // In the first case, swapping e with f turns (e,(f,g)) into (f,(e,g)): the split f,g gives way
    // to e,g while c,d and e,f,g remain. The other two inner branches end at the degree-4 top and
    // give no neighbour.
    struct Case {
        const char *newick;
        Trees neighbours;
        // A null pointer means that the output must not contain a warning at all.
        const char *warning;
    } cases[] = {
        // the (f,g) branch only: e swaps with f or with g
        {"(a:1,b:1,(c:1,d:1):1,(e:1,(f:1,g:1):1):1);",
         {{"c,d", "e,f,g", "e,f"}, {"c,d", "e,f,g", "e,g"}},
         "2 of 3 inner branches have a multifurcating end"},
        // around the degree-3 top: the branches to (a,b) and to (c,d), not the one to (e,f,g)
        {"((a:1,b:1):1,(c:1,d:1):1,(e:1,f:1,g:1):1);",
         {{"b,e,f,g", "c,d", "e,f,g"},
          {"b,c,d", "c,d", "e,f,g"},
          {"d,e,f,g", "c,d,e,f,g", "e,f,g"},
          {"c,e,f,g", "c,d,e,f,g", "e,f,g"}},
         "1 of 3 inner branches have a multifurcating end"},
        // every inner branch touches the degree-4 top
        {"((a:1,b:1):1,(c:1,d:1):1,(e:1,f:1):1,(g:1,h:1):1);", {},
         "4 of 4 inner branches have a multifurcating end"},
        // a binary tree: all 2 (n - 3) neighbours and no warning
        {"((a:1,b:1):1,c:1,(d:1,e:1):1);", {{"b,d,e", "d,e"}, {"b,c", "d,e"}, {"c,d,e", "c,e"}, {"c,d,e", "c,d"}},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.newick);
        PhyloTree tree;
        readNewick(tree, c.newick);
        testing::internal::CaptureStdout();
        tree.gen_all_nni_trees();
        std::string out = testing::internal::GetCapturedStdout();
        Trees seen;
        std::istringstream lines(out);
        std::string line;
        size_t printed = 0;
        while (std::getline(lines, line))
            if (!line.empty() && line[0] == '(') {
                // Trees are counted as well as collected, because a set hides repeats: a neighbour
                // printed twice would pass the comparison of sets but not that of the counts.
                printed++;
                seen.insert(innerSplits(line));
            }
        EXPECT_EQ(printed, c.neighbours.size());
        EXPECT_EQ(seen, c.neighbours);
        if (c.warning)
            EXPECT_NE(out.find(std::string("WARNING: ") + c.warning), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        // the tree is left as read
        std::ostringstream after;
        // The tree is printed and read back so that its splits can be compared with those of the
        // input. This checks the topology, not the branch lengths.
        tree.printTree(after, WT_BR_LEN);
        EXPECT_EQ(innerSplits(after.str()), innerSplits(c.newick));
    }
}

} // namespace
