// The NNI climbs of the initial pool's best start trees run side by side on worker trees and
// are taken in order until one of them would have re-fitted the model: the pool, the stop
// rule's iteration count, the model and the search tree after the stage are those of the
// serial loop, with a fixed model, a free one (re-fitted after the first climb) and when a
// later climb beats the pool; the runs that must keep the serial loop keep it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/poolworkers.h"

using namespace morvanetree_test;

namespace {

const simulated::SimulatedData &simulatedData() {
    static const simulated::SimulatedData data = [] {
        simulated::SimulationSpec spec;
        spec.ntaxa = 16;
        spec.nsites = 300;
        spec.seed = 43;
        spec.mean_branch_length = 0.1;
        return simulated::simulateAlignment(spec);
    }();
    return data;
}

Alignment *alignment() {
    static Alignment *aln = alignmentFromText(simulatedData().phylip(), "climbs_dna");
    return aln;
}

const char *const FIXED_MODEL = "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}";
const char *const FREE_MODEL = "GTR+G4";

// What the stage leaves behind.
struct StageResult {
    std::vector<std::string> trees;
    std::vector<double> scores;
    int iterations;
    double best;
    std::string model;
    std::string search_tree;
    double search_score;
    std::string console; // without its times
    ClimbReplay replay;
};

// The initial pool of `start_trees` random start trees at `threads` threads: the best
// `climbed` of them climbed. `setup` changes the run before the stage.
StageResult runStage(const char *model, int threads, int seed, int start_trees, int climbed,
                     void (*setup)(MorvaneTree &, Params &) = nullptr) {
    // read first: reading an alignment leaves the console's precision at its summary's
    Alignment *aln = alignment();
    Params &params = searchSettings(seed);
    phylotree_test::useKernelLevel(LK_SSE2);
    params.min_branch_length = 1e-6;
    params.num_threads = threads;
    SearchFixture search(aln, simulatedData().tree_newick, model, params);
    MorvaneTree &tree = *search.tree;
    tree.setNumThreads(threads);
    params.start_tree = 3;
    params.numInitTrees = start_trees;
    params.num_top_init_trees = climbed;
    params.num_sup_trees = 5;
    if (setup)
        setup(tree, params);
    testing::internal::CaptureStdout();
    tree.initCandidateTreeSet(start_trees, climbed);
    const std::string console = testing::internal::GetCapturedStdout();
    StageResult result{tree.candidateTrees.getBestTreeStrings(0),
                       tree.candidateTrees.getBestScores(0),
                       tree.stop_rule.curIteration,
                       tree.candidateTrees.getBestScore(),
                       tree.getModelNameParams(true),
                       tree.getTreeString(),
                       tree.curScore,
                       consoleWithoutTimes(console),
                       lastClimbReplay()};
    // the search tree's own likelihood of the tree it holds is the score it keeps
    tree.clearAllPartialLH();
    EXPECT_NEAR(tree.computeLikelihood(), tree.curScore, 1e-6 * std::fabs(tree.curScore));
    return result;
}

void expectSameStage(const StageResult &serial, const StageResult &got, const std::string &what) {
    ASSERT_FALSE(serial.trees.empty()) << what;
    EXPECT_EQ(serial.trees, got.trees) << what;
    EXPECT_EQ(serial.scores, got.scores) << what;
    EXPECT_EQ(serial.iterations, got.iterations) << what;
    EXPECT_EQ(serial.best, got.best) << what;
    EXPECT_EQ(serial.model, got.model) << what;
    EXPECT_EQ(serial.search_tree, got.search_tree) << what;
    EXPECT_EQ(serial.search_score, got.search_score) << what;
    EXPECT_EQ(serial.console, got.console) << what;
}

TEST(PoolClimbs, SideBySideClimbsGiveTheSerialStage) {
    struct Case {
        const char *what;
        const char *model;
        int seed, start_trees, climbed;
    };
    const Case cases[] = {
        {"a fixed model", FIXED_MODEL, 7, 10, 6},
        {"a free model", FREE_MODEL, 7, 10, 6},
    };
    for (const Case &c : cases) {
        const StageResult serial = runStage(c.model, 1, c.seed, c.start_trees, c.climbed);
        // one thread: every climb on the search tree
        EXPECT_EQ(serial.replay.on_search_tree, c.climbed) << c.what;
        EXPECT_EQ(serial.replay.replayed, 0) << c.what;
        const StageResult side_by_side = runStage(c.model, 4, c.seed, c.start_trees, c.climbed);
        expectSameStage(serial, side_by_side, c.what);
        // the first climb re-fits (the pool was emptied); the others came from the workers
        EXPECT_GT(side_by_side.replay.replayed, 0) << c.what;
        EXPECT_EQ(side_by_side.replay.replayed + side_by_side.replay.on_search_tree, c.climbed) << c.what;
        EXPECT_EQ(serial.iterations, c.climbed) << c.what;
    }
    // a free model was fitted: its rates left the start values
    const StageResult free = runStage(FREE_MODEL, 1, 7, 10, 6);
    EXPECT_EQ(std::string::npos, free.model.find("{1,1,1,1,1}")) << free.model;
}

// A climb beats the pool by more than the model's epsilon: the serial loop re-fits the model
// there, so the workers' climbs after it are dropped and climbed again with the new model.
// The pool keeps its unclimbed start trees (it holds fewer than the kept trees), so the first
// climb is taken side by side and beats them all.
TEST(PoolClimbs, AClimbThatBeatsThePoolDropsTheClimbsAfterIt) {
    auto keep_start_trees = [](MorvaneTree &, Params &p) { p.num_sup_trees = 20; };
    for (const char *model : {FIXED_MODEL, FREE_MODEL}) {
        const StageResult serial = runStage(model, 1, 5, 16, 8, keep_start_trees);
        const StageResult side_by_side = runStage(model, 4, 5, 16, 8, keep_start_trees);
        expectSameStage(serial, side_by_side, std::string("a climb beating the pool, ") + model);
        EXPECT_GT(side_by_side.replay.invalidations, 0) << model;
        EXPECT_GT(side_by_side.replay.replayed, 0) << model;
        // the start trees are still in the pool beside the climbed ones
        EXPECT_GT(serial.trees.size(), 8u) << model;
    }
}

// Workers left without a climb give their threads to the climbs still running, whose kernels
// then share their patterns out on the thread team: every climb ends with the tree, score,
// steps and console of the climb on one worker alone, whatever the worker count and however
// the last climbs share the idle threads.
TEST(PoolClimbs, TheLastClimbsOnTheIdleWorkersThreadsGiveTheSameClimbs) {
    Params &params = searchSettings(9);
    phylotree_test::useKernelLevel(LK_SSE2);
    params.min_branch_length = 1e-6;
    params.num_threads = 8;
    SearchFixture search(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
    MorvaneTree &tree = *search.tree;
    tree.setNumThreads(8);
    // the true tree perturbed by random NNIs: each start climbs for a few rounds
    const std::string true_tree = tree.getTreeString();
    std::vector<std::string> starts;
    for (int k = 0; k < 6; k++) {
        tree.readTreeString(true_tree);
        tree.doRandomNNIs(false);
        starts.push_back(tree.getTreeString());
    }
    const std::vector<ClimbedTree> alone = climbStartTrees(tree, starts, 1);
    ASSERT_EQ(alone.size(), starts.size());
    for (const ClimbedTree &climb : alone) {
        EXPECT_GT(climb.steps, 1) << climb.tree;
        EXPECT_TRUE(climb.output.empty()) << climb.output;
    }
    for (int workers : {2, 4, 5, 8}) {
        const std::vector<ClimbedTree> shared = climbStartTrees(tree, starts, workers);
        ASSERT_EQ(shared.size(), alone.size()) << workers;
        for (size_t k = 0; k < alone.size(); k++) {
            EXPECT_EQ(shared[k].tree, alone[k].tree) << workers << " workers, climb " << k;
            EXPECT_EQ(shared[k].score, alone[k].score) << workers << " workers, climb " << k;
            EXPECT_EQ(shared[k].steps, alone[k].steps) << workers << " workers, climb " << k;
            EXPECT_EQ(shared[k].output, alone[k].output) << workers << " workers, climb " << k;
        }
    }
}

TEST(PoolClimbs, RunsThatMustClimbOnTheSearchTreeKeepTheSerialLoop) {
    struct Case {
        const char *what;
        void (*setup)(MorvaneTree &, Params &);
    };
    const Case cases[] = {
        {"stable splits", [](MorvaneTree &, Params &p) { p.fss_switch = true; }},
        {"least-squares NNI", [](MorvaneTree &, Params &p) { p.least_square_nni = true; }},
        {"kept intermediate trees", [](MorvaneTree &, Params &p) { p.write_uniq_trees = true; }},
        {"a rooted tree", [](MorvaneTree &t, Params &) { t.rooted = true; }},
        {"the memory-saving mode", [](MorvaneTree &, Params &p) { p.lh_mem_save = 1; }},
    };
    for (const Case &c : cases) {
        Params &params = searchSettings(3);
        params.num_threads = 4;
        SearchFixture search(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
        MorvaneTree &tree = *search.tree;
        ASSERT_TRUE(canClimbSideBySide(tree, params)) << c.what;
        EXPECT_EQ(climbWorkerCount(tree, params, 4, 6), 4) << c.what;
        c.setup(tree, params);
        EXPECT_FALSE(canClimbSideBySide(tree, params)) << c.what;
        EXPECT_EQ(climbWorkerCount(tree, params, 4, 6), 1) << c.what;
    }
    // a whole stage keeping its intermediate trees climbs every tree on the search tree
    const StageResult stage =
        runStage(FIXED_MODEL, 4, 7, 10, 6, [](MorvaneTree &, Params &p) { p.write_uniq_trees = true; });
    EXPECT_EQ(stage.replay.replayed, 0);
    EXPECT_EQ(stage.replay.on_search_tree, 6);
}

} // namespace
