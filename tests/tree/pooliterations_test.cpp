// The search's iterations climbed side by side on worker trees and taken in order: the pool,
// the iteration count, the random stream, the checkpoint, the model and the console of the
// search are those of the serial loop, with a fixed and a free model, with the default stop
// rule and a fixed iteration count. A worker tree perturbed by the recorded NNIs of the search
// tree's perturbation is the perturbed tree, node by node; runs whose iterations must stay
// on the search tree keep the serial loop.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/morvanetree_run.h"
#include "tree/search/poolworkers.h"
#include "utils/mpihelper.h"

using namespace morvanetree_test;

namespace {

const simulated::SimulatedData &simulatedData() {
    static const simulated::SimulatedData data = [] {
        simulated::SimulationSpec spec;
        spec.ntaxa = 32;
        spec.nsites = 200;
        spec.seed = 71;
        spec.mean_branch_length = 0.03;
        return simulated::simulateAlignment(spec);
    }();
    return data;
}

Alignment *alignment() {
    static Alignment *aln = alignmentFromText(simulatedData().phylip(), "iterations_dna");
    return aln;
}

const char *const FIXED_MODEL = "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}";
const char *const FREE_MODEL = "GTR+G4";

// What a whole search leaves behind.
struct SearchResult {
    std::vector<std::string> trees;
    std::vector<double> scores;
    int iterations = 0;
    std::string model;
    std::string search_tree;
    double search_score = 0.0;
    std::string random_stream; // the global stream's state after the search
    std::string checkpoint;    // the saved state of the search
    std::string console;       // without its times
    int nni_searches = 0;      // the climbs the search counted
    IterationReplay replay;
};

// A whole search from 10 parsimony start trees at `threads` threads; `setup` changes the
// settings first.
SearchResult runSearch(const char *model, int threads, int seed, void (*setup)(Params &)) {
    Alignment *aln = alignment();
    Params &params = searchSettings(seed);
    phylotree_test::useKernelLevel(LK_SSE2);
    params.min_branch_length = 1e-6;
    params.num_threads = threads;
    params.start_tree = 1;
    params.numInitTrees = 10;
    params.num_top_init_trees = 5;
    params.num_sup_trees = 8;
    params.checkpoint_dump_interval = 0;
    setup(params);
    Checkpoint checkpoint;
    morvanetree_run::openCheckpoint(checkpoint, "");
    std::unique_ptr<MorvaneTree> tree(new MorvaneTree(aln));
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(3);
    const int nni_searches_before = MPIHelper::getInstance().getNumNNISearch();
    testing::internal::CaptureStdout();
    morvanetree_run::searchWithTree(*tree, aln, model, modelsBlock(), checkpoint);
    const std::string console = testing::internal::GetCapturedStdout();
    SearchResult result;
    result.nni_searches = MPIHelper::getInstance().getNumNNISearch() - nni_searches_before;
    result.trees = tree->candidateTrees.getBestTreeStrings(0);
    result.scores = tree->candidateTrees.getBestScores(0);
    result.iterations = tree->stop_rule.curIteration;
    result.model = tree->getModelNameParams(true);
    result.search_tree = tree->getTreeString();
    result.search_score = tree->curScore;
    result.random_stream = std::to_string(randstream->state);
    // the store as the last iteration saved it (the file is written at most once a second),
    // without the run's start time
    std::ostringstream saved;
    checkpoint.dump(saved);
    static const std::regex start_time("start_real_time: [^\n]*\n");
    result.checkpoint = std::regex_replace(saved.str(), start_time, "");
    result.console = consoleWithoutTimes(console);
    result.replay = lastIterationReplay();
    return result;
}

void expectSameSearch(const SearchResult &serial, const SearchResult &got, const std::string &what) {
    ASSERT_FALSE(serial.trees.empty()) << what;
    EXPECT_EQ(serial.trees, got.trees) << what;
    EXPECT_EQ(serial.scores, got.scores) << what;
    EXPECT_EQ(serial.iterations, got.iterations) << what;
    EXPECT_EQ(serial.model, got.model) << what;
    EXPECT_EQ(serial.search_tree, got.search_tree) << what;
    EXPECT_EQ(serial.search_score, got.search_score) << what;
    EXPECT_TRUE(serial.random_stream == got.random_stream) << what;
    EXPECT_FALSE(serial.checkpoint.empty()) << what;
    EXPECT_TRUE(serial.checkpoint == got.checkpoint) << what;
    EXPECT_EQ(serial.console, got.console) << what;
    EXPECT_EQ(serial.nni_searches, got.nni_searches) << what;
}

// A whole search at 1 and 4 threads: the same in every respect. Without re-fits, iterations
// came from the workers and some were perturbed again after a change of the pool's best trees
// (the iterations after them kept: the count of draws is the same); with them, the search
// tree made iterations itself. At 2 and 8 threads too, where the last climbs share the
// threads of the workers already done in other ways.
void expectSideBySideGivesTheSerialSearch(const char *what, const char *model, int seed, void (*setup)(Params &),
                                          bool refits) {
    const SearchResult serial = runSearch(model, 1, seed, setup);
    EXPECT_EQ(serial.replay.replayed, 0) << what;
    for (int threads : {2, 8})
        expectSameSearch(serial, runSearch(model, threads, seed, setup), std::string(what) + ", " +
                                                                            std::to_string(threads) + " threads");
    const SearchResult side_by_side = runSearch(model, 4, seed, setup);
    expectSameSearch(serial, side_by_side, what);
    EXPECT_EQ(side_by_side.replay.invalidations, 0) << what;
    EXPECT_GT(serial.iterations, 4) << what;
    EXPECT_EQ(refits, side_by_side.replay.to_search_tree > 0) << what;
    if (refits)
        return;
    EXPECT_GT(side_by_side.replay.replayed, 0) << what;
    EXPECT_GT(side_by_side.replay.redrawn, 0) << what;
}

// Sixteen iterations from a pool of few climbed trees, which the iterations change often.
void sixteenIterationsOnFewTrees(Params &p) {
    p.stop_condition = STOP_FIXED_ITERATIONS;
    p.min_iterations = 16;
    p.numInitTrees = 2;
    p.num_top_init_trees = 1;
}

TEST(PoolIterations, SideBySideIterationsGiveTheSerialSearchWithAFixedModel) {
    expectSideBySideGivesTheSerialSearch("a fixed model, 16 iterations", FIXED_MODEL, 5, sixteenIterationsOnFewTrees,
                                         false);
}

// Under a small memory limit the eight workers of eight threads hold a few vector slots each
// and recompute what they cannot keep: still the serial search.
TEST(PoolIterations, SideBySideIterationsWithFewSlotsGiveTheSerialSearch) {
    const double limit = 3e6;
    {
        Params &params = searchSettings(5);
        params.max_mem_size = limit;
        SearchFixture search(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
        EXPECT_GT(sideBySideWorkerSlots(*search.tree, params, 8), 0u);
        EXPECT_EQ(startTreeWorkerCount(*search.tree, params, 8, 100), 8);
    }
    static double small_limit;
    small_limit = limit;
    expectSideBySideGivesTheSerialSearch("a fixed model, workers with few slots", FIXED_MODEL, 5,
                                         [](Params &p) {
                                             sixteenIterationsOnFewTrees(p);
                                             p.max_mem_size = small_limit;
                                         },
                                         false);
}

TEST(PoolIterations, SideBySideIterationsGiveTheSerialSearchWithTheDefaultStopRule) {
    expectSideBySideGivesTheSerialSearch("a free model, the default stop rule", FREE_MODEL, 9,
                                         [](Params &p) {
                                             p.stop_condition = STOP_UNSUCCESSFUL_ITERATIONS;
                                             p.unsuccess_iteration = 12;
                                             p.numInitTrees = 2;
                                             p.num_top_init_trees = 1;
                                         },
                                         false);
}

// A climb less than a unit below the best counts as one that re-fits the model: the search
// tree makes those iterations from the random stream as the workers found it.
TEST(PoolIterations, SideBySideIterationsLeaveTheClimbsThatReFitTheModelToTheSearchTree) {
    expectSideBySideGivesTheSerialSearch("climbs that re-fit the model", FIXED_MODEL, 5,
                                         [](Params &p) {
                                             p.stop_condition = STOP_FIXED_ITERATIONS;
                                             p.min_iterations = 5;
                                             p.model_epsilon = -1.0;
                                             p.numInitTrees = 2;
                                             p.num_top_init_trees = 1;
                                         },
                                         true);
}

// The node ids and neighbour order of every node, with the branch lengths: what the climb
// of a tree depends on beyond its Newick string.
std::string structureOf(MorvaneTree &tree) {
    NodeVector nodes;
    tree.getAllNodesInSubtree(tree.root, nullptr, nodes);
    std::vector<std::string> by_id(static_cast<size_t>(tree.nodeNum));
    for (Node *node : nodes) {
        std::string text = std::to_string(node->id) + ":";
        for (Neighbor *nei : node->neighbors)
            text += " " + std::to_string(nei->node->id) + "/" + exact_number_text(nei->length);
        by_id[static_cast<size_t>(node->id)] = text;
    }
    std::string all = "root " + std::to_string(tree.root->id) + "\n";
    for (const std::string &line : by_id)
        all += line + "\n";
    return all;
}

TEST(PoolIterations, RecordedPerturbationNNIsRebuildThePerturbedTree) {
    Params &params = searchSettings(13);
    SearchFixture search(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
    SearchFixture other(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
    MorvaneTree &tree = *search.tree;
    const std::string start = tree.getTreeString();
    for (int round = 0; round < 3; ++round) {
        tree.readTreeString(start);
        std::vector<PerturbationMove> moves;
        tree.perturbation_record = &moves;
        const std::string perturbed = tree.doRandomNNIs(false);
        tree.perturbation_record = nullptr;
        // half of the 29 inner branches, one NNI each
        EXPECT_EQ(moves.size(), 14u);
        other.tree->readTreeString(start);
        EXPECT_EQ(other.tree->replayRandomNNIs(moves), perturbed);
        EXPECT_EQ(structureOf(*other.tree), structureOf(tree));
        EXPECT_NE(perturbed, start);
        // and both score the perturbed tree alike
        EXPECT_EQ(other.tree->computeLogL(), tree.computeLogL());
    }
}

TEST(PoolIterations, RunsWhoseIterationsMustStayOnTheSearchTreeKeepTheSerialLoop) {
    struct Case {
        const char *what;
        void (*setup)(MorvaneTree &, Params &);
    };
    const Case cases[] = {
        {"the important-quartet perturbation", [](MorvaneTree &, Params &p) { p.snni = false; }},
        {"the earlier search", [](MorvaneTree &, Params &p) { p.orl_mode = true; }},
        {"adaptive perturbation", [](MorvaneTree &, Params &p) { p.adaptive_perturbation = true; }},
        {"tabu splits", [](MorvaneTree &, Params &p) { p.tabu_search = true; }},
        {"parent trees in turn", [](MorvaneTree &, Params &p) { p.ff_switch = true; }},
        {"bootstrap alignments", [](MorvaneTree &t, Params &) { t.perturbation_mode = 2; }},
        {"counted topologies", [](MorvaneTree &, Params &p) { p.count_trees = true; }},
        {"the bootstrap-correlation stop rule",
         [](MorvaneTree &, Params &p) { p.stop_condition = STOP_BOOTSTRAP_CORRELATION; }},
        {"stable splits", [](MorvaneTree &, Params &p) { p.fss_switch = true; }},
        {"a rooted tree", [](MorvaneTree &t, Params &) { t.rooted = true; }},
    };
    for (const Case &c : cases) {
        Params &params = searchSettings(3);
        params.num_threads = 4;
        SearchFixture search(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
        MorvaneTree &tree = *search.tree;
        ASSERT_TRUE(canIterateSideBySide(tree, params)) << c.what;
        EXPECT_EQ(iterationWorkerCount(tree, params, 4), 4) << c.what;
        EXPECT_EQ(iterationWorkerCount(tree, params, 1), 1) << c.what;
        c.setup(tree, params);
        EXPECT_FALSE(canIterateSideBySide(tree, params)) << c.what;
        EXPECT_EQ(iterationWorkerCount(tree, params, 4), 1) << c.what;
    }
    // a whole search that counts its perturbed topologies makes every iteration on the
    // search tree, and counts each
    MorvaneTree::ellTreeCounter.clear();
    const SearchResult counted = runSearch(FIXED_MODEL, 4, 5, [](Params &p) {
        p.stop_condition = STOP_FIXED_ITERATIONS;
        p.min_iterations = 15;
        p.count_trees = true;
    });
    EXPECT_EQ(counted.iterations, 15);
    EXPECT_EQ(counted.replay.replayed, 0);
    int perturbed = 0;
    for (const auto &entry : MorvaneTree::ellTreeCounter)
        perturbed += entry.second;
    EXPECT_EQ(perturbed, 15 - 5);
    MorvaneTree::ellTreeCounter.clear();
}

} // namespace
