// The NNI climbs of the initial pool's best start trees run side by side on worker trees and
// are taken in order until one of them would have re-fitted the model: the pool, the stop
// rule's iteration count, the model and the search tree after the stage are those of the
// serial loop, with a fixed model, a free one (re-fitted after the first climb) and when a
// later climb beats the pool; the runs that must keep the serial loop keep it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/poolworkers.h"
#include "utils/random.h"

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
    // the Coravel replicates' state, and the run's next random number (one per offer drawn)
    std::vector<std::string> boot_trees;
    std::vector<double> boot_logl, boot_orig_logl;
    std::vector<int> boot_counts;
    int next_random;
};

// The initial pool of `start_trees` random start trees at `threads` threads: the best
// `climbed` of them climbed. `setup` changes the run before the stage.
// With `replicates`, the run draws that many Coravel replicates, whose trees the climbs offer.
StageResult runStage(const char *model, int threads, int seed, int start_trees, int climbed,
                     void (*setup)(MorvaneTree &, Params &) = nullptr, int replicates = 0) {
    // read first: reading an alignment leaves the console's precision at its summary's
    Alignment *aln = alignment();
    Params &params = searchSettings(seed);
    phylotree_test::useKernelLevel(LK_SSE2);
    params.min_branch_length = 1e-6;
    params.num_threads = threads;
    params.gbo_replicates = replicates;
    params.online_bootstrap = replicates > 0;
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
                       lastClimbReplay(),
                       tree.boot_trees,
                       tree.boot_logl,
                       tree.boot_orig_logl,
                       tree.boot_counts,
                       random_int(1 << 30)};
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
    EXPECT_EQ(serial.boot_trees, got.boot_trees) << what;
    EXPECT_EQ(serial.boot_logl, got.boot_logl) << what;
    EXPECT_EQ(serial.boot_orig_logl, got.boot_orig_logl) << what;
    EXPECT_EQ(serial.boot_counts, got.boot_counts) << what;
    EXPECT_EQ(serial.next_random, got.next_random) << what;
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

// With Coravel replicates every climb offers the trees it evaluates: the workers record them
// and the search tree offers them climb by climb in the serial order, so the replicates end
// with the same trees, scores and counts, and the run's stream with the same draws, with a
// fixed model and with one re-fitted after the first climb; under a small memory limit the
// records of a few climbs at a time are held, and the climbs whose records do not fit climb
// again on the search tree.
TEST(PoolClimbs, CoravelClimbsSideBySideLeaveTheSerialReplicates) {
    auto small_memory = [](MorvaneTree &, Params &p) { p.max_mem_size = 3e6; };
    for (const char *model : {FIXED_MODEL, FREE_MODEL}) {
        const StageResult serial = runStage(model, 1, 7, 14, 10, nullptr, 200);
        ASSERT_EQ(serial.boot_trees.size(), 200u) << model;
        for (const std::string &kept : serial.boot_trees)
            ASSERT_FALSE(kept.empty()) << model;
        for (int threads : {2, 4}) {
            const std::string what = std::string("Coravel, ") + model + ", " + std::to_string(threads) + " threads";
            const StageResult side_by_side = runStage(model, threads, 7, 14, 10, nullptr, 200);
            expectSameStage(serial, side_by_side, what);
            EXPECT_GT(side_by_side.replay.replayed, 0) << what;
            const StageResult limited = runStage(model, threads, 7, 14, 10, small_memory, 200);
            expectSameStage(serial, limited, what + ", small memory");
            // some climbs recorded more than their share: climbed again on the search tree
            EXPECT_GT(limited.replay.on_search_tree, side_by_side.replay.on_search_tree) << what;
            EXPECT_GT(limited.replay.replayed, 0) << what;
        }
    }
    // the small limit holds the records of two climbs per worker at a time
    Params &params = searchSettings(7);
    params.gbo_replicates = 200;
    params.online_bootstrap = true;
    params.max_mem_size = 3e6;
    SearchFixture search(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
    EXPECT_EQ(recordedClimbsInFlight(*search.tree, params, 4, 10), 8u);
    params.max_mem_size = 0;
    EXPECT_EQ(recordedClimbsInFlight(*search.tree, params, 4, 10), 10u);
}

// The Coravel replicates' state and the run's next random number (one per offer drawn).
struct Replicates {
    std::vector<std::string> trees;
    std::vector<double> logl, orig_logl;
    std::vector<int> counts;
    int next_random;
    bool operator==(const Replicates &o) const {
        return trees == o.trees && logl == o.logl && orig_logl == o.orig_logl && counts == o.counts &&
               next_random == o.next_random;
    }
};

Replicates replicatesOf(MorvaneTree &tree) {
    return Replicates{tree.boot_trees, tree.boot_logl, tree.boot_orig_logl, tree.boot_counts, random_int(1 << 30)};
}

// A search tree with 300 Coravel replicates drawn, on `threads` threads.
std::unique_ptr<SearchFixture> coravelTree(int threads = 1) {
    Params &params = searchSettings(23);
    phylotree_test::useKernelLevel(LK_SSE2);
    params.min_branch_length = 1e-6;
    params.num_threads = threads;
    params.gbo_replicates = 300;
    params.online_bootstrap = true;
    auto search = std::make_unique<SearchFixture>(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
    search->tree->setNumThreads(threads);
    return search;
}

// A random start tree that climbs for some rounds.
std::string coravelStartTree() {
    auto first = coravelTree();
    first->tree->generateRandomTree(YULE_HARDING);
    first->tree->wrapperFixNegativeBranch(true);
    return first->tree->getTreeString();
}

// The climb of `start` on the search tree itself, offering as it goes: the replicates it leaves
// and the climbed tree and score.
struct OwnClimb {
    Replicates replicates;
    std::string tree;
    double score;
};

OwnClimb climbOnSearchTree(const std::string &start) {
    auto serial = coravelTree();
    MorvaneTree &own = *serial->tree;
    EXPECT_EQ(own.tree_save_mode, 2);
    EXPECT_TRUE(climbsOfferToReplicates(own, *own.params));
    own.readTreeString(start);
    testing::internal::CaptureStdout();
    own.computeLogL();
    own.prepareToComputeDistances();
    own.optimizeNNI(own.params->limited_nni);
    own.doneComputingDistances();
    testing::internal::GetCapturedStdout();
    return OwnClimb{replicatesOf(own), own.getTreeString(), own.curScore};
}

// One climb recorded on a worker and offered by the search tree leaves the replicates and the
// run's stream as the climb on the search tree does; an offer dropped or the offers taken in
// another order do not, and a climb that may record fewer offers than it makes keeps none.
TEST(PoolClimbs, RecordedOffersGiveTheReplicatesOfTheClimbOnTheSearchTree) {
    const std::string start = coravelStartTree();
    const OwnClimb own = climbOnSearchTree(start);

    struct Case {
        const char *what;
        void (*change)(std::vector<RecordedOffer> &);
        bool same;
    };
    const Case cases[] = {
        {"as recorded", [](std::vector<RecordedOffer> &) {}, true},
        {"the last offer dropped", [](std::vector<RecordedOffer> &o) { o.pop_back(); }, false},
        {"the offers in reverse order", [](std::vector<RecordedOffer> &o) { std::reverse(o.begin(), o.end()); },
         false},
    };
    for (const Case &c : cases) {
        auto recorded = coravelTree();
        MorvaneTree &tree = *recorded->tree;
        std::vector<ClimbedTree> climbs = climbStartTrees(tree, {start}, 1);
        ASSERT_EQ(climbs.size(), 1u);
        ASSERT_TRUE(climbs[0].offers_complete) << c.what;
        ASSERT_GT(climbs[0].offers.size(), 10u) << c.what;
        EXPECT_EQ(climbs[0].tree, own.tree) << c.what;
        EXPECT_EQ(climbs[0].score, own.score) << c.what;
        // recording leaves the replicates untouched
        for (const std::string &kept : tree.boot_trees)
            ASSERT_TRUE(kept.empty()) << c.what;
        c.change(climbs[0].offers);
        offerRecordedTrees(tree, climbs[0].offers);
        EXPECT_EQ(replicatesOf(tree) == own.replicates, c.same) << c.what;
    }
    // a climb whose offers overflow its records keeps none
    auto capped = coravelTree();
    std::vector<ClimbedTree> climbs = climbStartTrees(*capped->tree, {start}, 1, 5);
    EXPECT_FALSE(climbs[0].offers_complete);
    EXPECT_TRUE(climbs[0].offers.empty());
    EXPECT_EQ(climbs[0].tree, own.tree);
}

// A recording climb given more threads than it has trees takes them from its first round, and
// evaluates its NNI rounds on workers of its own: their trees are recorded as the climb's own
// are, so the record, and the replicates it leaves once offered, are those of the climb on one
// thread; a small record still overflows.
TEST(PoolClimbs, ARecordingClimbOnSeveralThreadsRecordsItsSideBySideRounds) {
    const std::string start = coravelStartTree();
    const OwnClimb own = climbOnSearchTree(start);
    auto alone_tree = coravelTree();
    const std::vector<ClimbedTree> alone = climbStartTrees(*alone_tree->tree, {start}, 1);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_GT(alone[0].offers.size(), 10u);
    for (int threads : {2, 4}) {
        auto recorded = coravelTree(threads);
        MorvaneTree &tree = *recorded->tree;
        std::vector<ClimbedTree> climbs = climbStartTrees(tree, {start}, threads);
        ASSERT_EQ(climbs.size(), 1u) << threads;
        const ClimbedTree &climb = climbs[0];
        EXPECT_EQ(climb.tree, alone[0].tree) << threads;
        EXPECT_EQ(climb.score, alone[0].score) << threads;
        EXPECT_EQ(climb.steps, alone[0].steps) << threads;
        EXPECT_TRUE(climb.offers_complete) << threads;
        ASSERT_EQ(climb.offers.size(), alone[0].offers.size()) << threads;
        for (size_t k = 0; k < climb.offers.size(); k++) {
            EXPECT_EQ(climb.offers[k].logl, alone[0].offers[k].logl) << threads << " threads, offer " << k;
            EXPECT_EQ(climb.offers[k].patterns, alone[0].offers[k].patterns) << threads << " threads, offer " << k;
            EXPECT_EQ(climb.offers[k].tree, alone[0].offers[k].tree) << threads << " threads, offer " << k;
        }
        for (const std::string &kept : tree.boot_trees)
            ASSERT_TRUE(kept.empty()) << threads;
        offerRecordedTrees(tree, climbs[0].offers);
        EXPECT_TRUE(replicatesOf(tree) == own.replicates) << threads;

        auto capped = coravelTree(threads);
        const std::vector<ClimbedTree> few = climbStartTrees(*capped->tree, {start}, threads, 5);
        EXPECT_FALSE(few[0].offers_complete) << threads;
        EXPECT_TRUE(few[0].offers.empty()) << threads;
        EXPECT_EQ(few[0].tree, alone[0].tree) << threads;
    }
}

// The climbs of a Coravel run are climbed side by side, its iterations are not (each offer
// takes a number from the run's stream, so an iteration's perturbation waits for the offers
// of the climb before it); climbs whose offers are written out per tree, or that draw no
// replicates, stay on the search tree.
TEST(PoolClimbs, CoravelClimbsRecordTheirOffersUnlessTheyAreWrittenOut) {
    struct Case {
        const char *what;
        void (*setup)(MorvaneTree &, Params &);
    };
    const Case cases[] = {
        {"tree likelihood files", [](MorvaneTree &, Params &p) { p.print_tree_lh = true; }},
        {"intermediate trees", [](MorvaneTree &, Params &p) { p.write_intermediate_trees = 1; }},
        {"bootstrap alignments", [](MorvaneTree &t, Params &) { t.perturbation_mode = 2; }},
        {"no replicates drawn", [](MorvaneTree &t, Params &) { t.boot_samples.clear(); }},
        {"another tree-saving mode", [](MorvaneTree &t, Params &) { t.tree_save_mode = 1; }},
    };
    for (const Case &c : cases) {
        Params &params = searchSettings(3);
        params.num_threads = 4;
        params.gbo_replicates = 100;
        params.online_bootstrap = true;
        SearchFixture search(alignment(), simulatedData().tree_newick, FIXED_MODEL, params);
        MorvaneTree &tree = *search.tree;
        std::vector<float *> samples = tree.boot_samples;
        ASSERT_TRUE(climbsOfferToReplicates(tree, params)) << c.what;
        ASSERT_TRUE(canClimbSideBySide(tree, params)) << c.what;
        EXPECT_EQ(climbWorkerCount(tree, params, 4, 6), 4) << c.what;
        EXPECT_FALSE(canIterateSideBySide(tree, params)) << c.what;
        EXPECT_EQ(iterationWorkerCount(tree, params, 4), 1) << c.what;
        c.setup(tree, params);
        EXPECT_FALSE(climbsOfferToReplicates(tree, params)) << c.what;
        EXPECT_FALSE(canClimbSideBySide(tree, params)) << c.what;
        EXPECT_EQ(climbWorkerCount(tree, params, 4, 6), 1) << c.what;
        tree.boot_samples = samples; // the tree frees its rows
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
