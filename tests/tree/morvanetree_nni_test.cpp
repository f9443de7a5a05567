// NNI hill-climbing of the search tree: compatible moves, branch collection and its filter,
// the climb to a local optimum (checked against every NNI neighbour, optimised afresh), and
// the step that falls short of its best move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "tests/tree/morvanetree_fixtures.h"
#include "utils/tools.h"

using namespace morvanetree_test;

namespace {

const char *GLOBIN_START = "(HBB_HUMAN,LGB2_LUPLU,((HBA_HORSE,MYG_PHYCA),(HBA_HUMAN,(HBB_HORSE,GLB5_PETMA))));";

// The log-likelihood of a named topology with all branch lengths optimised from scratch.
double optimisedLogL(Alignment *aln, const std::string &newick, const std::string &model) {
    Params &params = Params::getInstance();
    SearchFixture f(aln, newick, model, params);
    f.tree->wrapperFixNegativeBranch(true);
    f.tree->initializeAllPartialLh();
    double score = f.tree->optimizeAllBranches(100, 1e-6, 100);
    return score;
}

TEST(MorvaneTreeNNI, CompatibleMovesShareNoNodeAndTheBestAlwaysEnters) {
    std::vector<PhyloNode> nodes(8);
    auto move = [&](int a, int b, double logl) {
        NNIMove m;
        m.node1 = &nodes[a];
        m.node2 = &nodes[b];
        m.newloglh = logl;
        return m;
    };
    struct Case {
        std::vector<std::pair<int, int>> branches; // sorted best first
        std::vector<int> chosen;                   // indices into branches
    } cases[] = {
        {{{0, 1}, {1, 2}, {3, 4}}, {0, 2}},
        {{{1, 2}, {0, 1}, {2, 3}, {4, 5}}, {0, 3}},
        {{{0, 1}, {2, 3}, {4, 5}, {6, 7}}, {0, 1, 2, 3}},
        {{{0, 1}, {1, 0}, {0, 2}}, {0}},
        {{}, {}},
    };
    MorvaneTree tree;
    for (const Case &c : cases) {
        std::vector<NNIMove> sorted, compatible = {move(5, 6, 1.0)};
        for (size_t i = 0; i < c.branches.size(); ++i)
            sorted.push_back(move(c.branches[i].first, c.branches[i].second, -double(i)));
        tree.getCompatibleNNIs(sorted, compatible);
        ASSERT_EQ(compatible.size(), c.chosen.size());
        for (size_t k = 0; k < c.chosen.size(); ++k)
            EXPECT_EQ(compatible[k].newloglh, -double(c.chosen[k]));
    }
}

TEST(MorvaneTreeNNI, StableSplitsAreEvaluatedWithTheRemainingProbability) {
    searchSettings();
    MorvaneTree tree;
    SplitIntMap tabu, cand, empty;
    Split a(6, 0.0, {0, 1}), b(6, 0.0, {2, 3}), c(6, 0.0, {4, 5}), d(6, 0.0, {1, 2});
    Split stable(6, 1.0, {2, 3}), weak(6, 0.9, {4, 5});
    tabu.insertSplit(&a, 1);
    cand.insertSplit(&stable, 1);
    cand.insertSplit(&weak, 1);
    EXPECT_FALSE(tree.shouldEvaluate(&a, tabu, cand));
    EXPECT_FALSE(tree.shouldEvaluate(&a, tabu, empty));
    EXPECT_TRUE(tree.shouldEvaluate(&b, empty, empty));
    EXPECT_TRUE(tree.shouldEvaluate(&d, tabu, cand));
    EXPECT_TRUE(tree.shouldEvaluate(&c, tabu, cand)); // weight at the threshold is not stable
    int evaluated = 0;
    const int draws = 20000;
    for (int i = 0; i < draws; ++i)
        evaluated += tree.shouldEvaluate(&b, tabu, cand);
    // binomial(20000, 0.1): mean 2000, standard deviation about 42
    EXPECT_GT(evaluated, 1800);
    EXPECT_LT(evaluated, 2200);
}

TEST(MorvaneTreeNNI, BranchCollectionFindsEveryInnerBranchAndSetsTabuOnesAside) {
    Params &params = searchSettings();
    SearchFixture f(phylotree_test::readAlignment("mb_primates.phy"), fileText(dataFile("primates.tre")), "JC",
                    params);
    params.fss_switch = true; // the splits on the neighbour records are built for the filter
    f.tree->readTreeString(f.tree->getTreeString());
    params.fss_switch = false;
    Branches inner;
    f.tree->getInnerBranches(inner);
    ASSERT_EQ(inner.size(), 9u);
    SplitIntMap tabu, cand;
    Branches nni, non_nni;
    f.tree->getNNIBranches(tabu, cand, non_nni, nni);
    EXPECT_TRUE(non_nni.empty());
    std::set<int> expected_keys, keys;
    for (auto &b : inner)
        expected_keys.insert(b.first);
    for (auto &b : nni) {
        keys.insert(b.first);
        EXPECT_EQ(b.first, pairInteger(b.second.first->id, b.second.second->id));
    }
    EXPECT_EQ(keys, expected_keys);

    // With the filter on, the branch whose normalised split is tabu is set aside.
    params.fss_switch = true;
    auto chosen = inner.begin();
    std::advance(chosen, 4);
    Split tabu_split(*chosen->second.first->findNeighbor(chosen->second.second)->split);
    if (tabu_split.countTaxa() * 2 > tabu_split.getNTaxa())
        tabu_split.invert();
    tabu.insertSplit(&tabu_split, 1);
    nni.clear();
    f.tree->getNNIBranches(tabu, cand, non_nni, nni);
    ASSERT_EQ(non_nni.size(), 1u);
    EXPECT_EQ(non_nni.begin()->first, chosen->first);
    EXPECT_EQ(nni.size(), 8u);
    EXPECT_EQ(nni.count(chosen->first), 0u);
}

// A split of exactly half the taxa is set aside whichever direction of its branch the tabu
// split was read from.
TEST(MorvaneTreeNNI, TabuSplitsOfHalfTheTaxaAreFoundFromEitherSide) {
    Params &params = searchSettings();
    params.fss_switch = true;
    SearchFixture f(phylotree_test::readAlignment("mb_primates.phy"),
                    "(Lemur_catta,Tarsius_syrichta,((Saimiri_sciureus,(M_sylvanus,(M_fascicularis,M_mulatta))),"
                    "((Macaca_fuscata,Hylobates),(Pongo,(Gorilla,(Pan,Homo_sapiens))))));",
                    "JC", params);
    f.tree->readTreeString(f.tree->getTreeString());
    Branches inner;
    f.tree->getInnerBranches(inner);
    int halves = 0;
    for (auto &branch : inner)
        for (bool forward : {true, false}) {
            Node *from = forward ? branch.second.first : branch.second.second;
            Node *to = forward ? branch.second.second : branch.second.first;
            Split tabu_split(*from->findNeighbor(to)->split);
            halves += forward && tabu_split.countTaxa() * 2 == tabu_split.getNTaxa();
            if (tabu_split.shouldInvert())
                tabu_split.invert();
            SplitIntMap tabu, cand;
            tabu.insertSplit(&tabu_split, 1);
            Branches nni, non_nni;
            f.tree->getNNIBranches(tabu, cand, non_nni, nni);
            ASSERT_EQ(non_nni.size(), 1u);
            EXPECT_EQ(non_nni.begin()->first, branch.first);
        }
    EXPECT_EQ(halves, 1);
    params.fss_switch = false;
}

struct ClimbResult {
    std::string tree;
    double score;
    std::pair<int, int> steps_moves;
    std::string output;
};

ClimbResult climb(SearchFixture &f) {
    testing::internal::CaptureStdout();
    ClimbResult r;
    r.steps_moves = f.tree->doNNISearch(false);
    r.output = testing::internal::GetCapturedStdout();
    r.score = f.tree->curScore;
    r.tree = f.tree->getTreeString();
    return r;
}

TEST(MorvaneTreeNNI, ClimbImprovesUntilNoEvaluatedMoveDoes) {
    Params &params = searchSettings();
    Alignment *aln = phylotree_test::readAlignment("puzzle_globin.phy");
    SearchFixture f(aln, GLOBIN_START, GLOBIN_MODEL, params);
    const double start = f.logl();
    ClimbResult r = climb(f);
    EXPECT_GT(r.score, start + 1.0);
    EXPECT_GT(r.steps_moves.second, 0);
    EXPECT_LT(r.steps_moves.first, static_cast<int>(aln->getNSeq()));
    EXPECT_NEAR(f.logl(), r.score, 1e-6); // the score is the tree's own
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos);
    // The climb ended because no move of any inner branch promises a gain.
    f.tree->curScore = f.logl();
    Branches inner;
    f.tree->getInnerBranches(inner);
    for (auto &branch : inner) {
        NNIMove move = f.tree->getBestNNIForBran(static_cast<PhyloNode *>(branch.second.first),
                                                 static_cast<PhyloNode *>(branch.second.second), nullptr);
        EXPECT_LE(move.newloglh, r.score + params.loglh_epsilon) << branch.first;
    }
    // Its lengths are close to the optimum of its topology, computed afresh.
    std::ostringstream named;
    f.tree->printTree(named, WT_SORT_TAXA);
    EXPECT_NEAR(optimisedLogL(aln, named.str(), GLOBIN_MODEL), r.score, 0.05);
}

TEST(MorvaneTreeNNI, ClimbFromAnOptimumMakesNoMove) {
    Params &params = searchSettings();
    SearchFixture f(phylotree_test::readAlignment("puzzle_globin.phy"), GLOBIN_START, GLOBIN_MODEL, params);
    ClimbResult first = climb(f);
    verbose_mode = VB_MED;
    ClimbResult again = climb(f);
    verbose_mode = VB_QUIET;
    EXPECT_EQ(again.steps_moves, std::make_pair(1, 0));
    EXPECT_NE(again.output.find("NOTE: Input tree is already NNI-optimal"), std::string::npos);
    EXPECT_GE(again.score, first.score - 1e-6);
    EXPECT_NEAR(again.score, first.score, 0.01);
}

// Every evaluated move promises far more than it gives: each step is cut back to its best
// move, and the shortfall is reported while the climb goes on from the better tree.
class OverPromisingTree : public MorvaneTree {
public:
    using MorvaneTree::MorvaneTree;
    NNIMove getBestNNIForBran(PhyloNode *node1, PhyloNode *node2, NNIMove *moves) override {
        NNIMove move = MorvaneTree::getBestNNIForBran(node1, node2, moves);
        move.newloglh += 50.0;
        return move;
    }
};

TEST(MorvaneTreeNNI, AStepShortOfItsBestMoveKeepsTheBetterTree) {
    Params &params = searchSettings();
    Alignment *aln = phylotree_test::readAlignment("puzzle_globin.phy");
    SearchFixture f(aln, GLOBIN_START, GLOBIN_MODEL, params);
    // the same set-up on the over-promising class
    std::unique_ptr<MorvaneTree> tree(new OverPromisingTree(aln));
    tree->setParams(&params);
    tree->setCheckpoint(f.checkpoint.get());
    tree->readTreeString(f.tree->getTreeString());
    testing::internal::CaptureStdout();
    tree->initSettings(params);
    tree->initializeModel(params, GLOBIN_MODEL, modelsBlock());
    tree->initializeAllPartialLh();
    tree->clearAllPartialLH();
    const double start = tree->computeLikelihood();
    tree->curScore = start;
    std::pair<int, int> result = tree->optimizeNNI(true);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("more than 0.1 below its evaluation"), std::string::npos);
    EXPECT_GE(tree->curScore, start - params.loglh_epsilon);
    EXPECT_LE(result.second, result.first); // one move per step at most
    tree->clearAllPartialLH();
    EXPECT_NEAR(tree->computeLikelihood(), tree->curScore, 1e-6);
}

} // namespace
