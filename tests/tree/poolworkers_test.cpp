// Start trees evaluated side by side on worker trees: the same strings and scores as the
// search tree's own loop at every worker and thread count, on DNA (GTR+G4) and protein
// (LG+G4) sets; the runs that keep the serial loop; the memory bound on the workers; and the
// shared model left intact once the workers are gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/poolworkers.h"

using namespace morvanetree_test;

namespace {

struct DataSet {
    const char *name;
    bool protein;
    int ntaxa, nsites;
    const char *model;
};

const DataSet DNA = {"pool_dna", false, 20, 500, "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}"};
const DataSet PROTEIN = {"pool_prot", true, 12, 200, "LG+G4{0.5}"};
// without rate categories: the tree's rate model is the plain one, which a test may replace
const DataSet DNA_ONE_RATE = {"pool_dna_one_rate", false, 20, 500, "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}"};

const simulated::SimulatedData &simulatedData(const DataSet &set) {
    static std::map<std::string, simulated::SimulatedData> kept;
    auto found = kept.find(set.name);
    if (found == kept.end()) {
        simulated::SimulationSpec spec;
        spec.ntaxa = set.ntaxa;
        spec.nsites = set.nsites;
        spec.protein = set.protein;
        spec.lg_file = dataFile("LG.txt");
        spec.seed = 31;
        spec.mean_branch_length = 0.08;
        found = kept.emplace(set.name, simulated::simulateAlignment(spec)).first;
    }
    return found->second;
}

Alignment *alignmentOf(const DataSet &set) {
    static std::map<std::string, Alignment *> kept;
    Alignment *&aln = kept[set.name];
    if (!aln)
        aln = alignmentFromText(simulatedData(set).phylip(), set.name);
    return aln;
}

// The search tree on the set, its kernels on `threads` threads, as the pipeline leaves it;
// `memory_saving`: in the run's memory-saving mode, with half its vectors (-mem 50%).
std::unique_ptr<SearchFixture> searchTree(const DataSet &set, int threads, int seed = 19, int level = LK_SSE2,
                                          bool memory_saving = false) {
    Params &params = searchSettings(seed);
    phylotree_test::useKernelLevel(level);
    params.min_branch_length = 1e-6;
    params.num_threads = threads;
    if (memory_saving) {
        params.lh_mem_save = 1;
        params.max_mem_size = 0.5;
    }
    auto fixture = std::make_unique<SearchFixture>(alignmentOf(set), simulatedData(set).tree_newick, set.model, params);
    fixture->tree->setNumThreads(threads);
    return fixture;
}

// Random start trees with fixed lengths, as the search's random start trees are made.
std::vector<std::string> startTrees(MorvaneTree &tree, int count) {
    std::vector<std::string> trees;
    for (int i = 0; i < count; ++i) {
        tree.generateRandomTree(YULE_HARDING);
        tree.wrapperFixNegativeBranch(true);
        trees.push_back(tree.getTreeString());
    }
    return trees;
}

// The search tree's own loop: each string read and its branch lengths optimised.
std::vector<EvaluatedTree> serialLoop(MorvaneTree &tree, const std::vector<std::string> &trees) {
    std::vector<EvaluatedTree> results;
    for (const std::string &s : trees) {
        tree.readTreeString(s);
        std::string evaluated = tree.optimizeBranches(tree.params->bl_num_eval);
        results.push_back({evaluated, tree.curScore});
    }
    return results;
}

void expectSame(const std::vector<EvaluatedTree> &expected, const std::vector<EvaluatedTree> &got,
                const std::string &what) {
    ASSERT_EQ(expected.size(), got.size()) << what;
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(expected[k].tree, got[k].tree) << what << ", tree " << k;
        // bitwise: the kernels give the same values on one thread as on a team
        EXPECT_EQ(expected[k].score, got[k].score) << what << ", tree " << k;
    }
}

TEST(PoolWorkers, SideBySideGivesTheSerialLoopsStringsAndScoresExactly) {
    // the reference level and the widest one the processor runs (the one runs take)
    const std::vector<int> levels = {LK_SSE2, phylotree_test::availableLevels().back()};
    for (const DataSet *set : {&DNA, &PROTEIN}) {
        for (int level : levels) {
            // the search tree's own kernels on one thread and on a team
            for (int threads : {1, 4}) {
                auto search = searchTree(*set, threads, 19, level);
                MorvaneTree &tree = *search->tree;
                ASSERT_EQ(tree.kernel_level, level);
                const std::vector<std::string> trees = startTrees(tree, 10);
                const std::vector<EvaluatedTree> serial = serialLoop(tree, trees);
                // the loop did optimise: the first tree scores above its unoptimised lengths
                tree.readTreeString(trees[0]);
                const double unoptimised = tree.computeLikelihood();
                EXPECT_GT(serial[0].score, unoptimised);
                // a small limit (workers with a few vector slots each), the default budget and
                // a limit that holds a full set per worker
                for (double limit : {1e5, 0.0, 1073741824.0}) {
                    tree.params->max_mem_size = limit;
                    for (int workers : {1, 2, 4}) {
                        const std::string what = std::string(set->name) + " at level " + std::to_string(level) +
                                                 ", " + std::to_string(threads) + " threads, " +
                                                 std::to_string(workers) + " workers, limit " + std::to_string(limit);
                        const size_t slots = sideBySideWorkerSlots(tree, *tree.params, workers);
                        if (workers == 4 && limit != 0.0) {
                            EXPECT_EQ(slots == 0, limit > 1e5) << what;
                        }
                        expectSame(serial, evaluateStartTrees(tree, trees, workers, tree.params->bl_num_eval,
                                                              tree.params->loglh_epsilon, 10),
                                   what);
                    }
                }
                tree.params->max_mem_size = 0.0;
            }
        }
    }
    phylotree_test::useKernelLevel(LK_SSE2);
}

// Workers with the fewest vector slots on a tree of 64 taxa, whose traversals hold the most
// slots locked at once: each keeps only a few vectors beside the search tree's full set, and
// every tree's string and score are still the serial loop's.
TEST(PoolWorkers, WorkersWithTheFewestSlotsGiveTheSerialLoopsResults) {
    const DataSet LARGE = {"pool_large", false, 64, 120, "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}"};
    auto search = searchTree(LARGE, 1);
    MorvaneTree &tree = *search->tree;
    const std::vector<std::string> trees = startTrees(tree, 6);
    const std::vector<EvaluatedTree> serial = serialLoop(tree, trees);
    // a run limited to little memory
    tree.params->max_mem_size = 1e5;
    const size_t slots = sideBySideWorkerSlots(tree, *tree.params, 6);
    // log2(64) + 1 a traversal needs, and two more for the order of a worker's walks
    EXPECT_EQ(slots, 9u);
    expectSame(serial, evaluateStartTrees(tree, trees, 6, tree.params->bl_num_eval, tree.params->loglh_epsilon, 10),
               "64 taxa, 6 workers");
    tree.params->max_mem_size = 0;
    // the search tree kept its own mode: one vector per inner node, no slot pool
    EXPECT_EQ(tree.memory_saving_slots, 0u);
    EXPECT_FALSE(tree.savesMemory());
    EXPECT_EQ(tree.lh_slot_pool.size(), 0u);
}

// The initial pool built through the search's own stage: at four threads its new trees are
// evaluated side by side, at one thread by the serial loop; both pools are the same.
TEST(PoolWorkers, InitialPoolAtFourThreadsEqualsTheSerialPool) {
    struct Pool {
        std::vector<std::string> trees;
        std::vector<double> scores;
    };
    auto build = [](int threads) {
        auto search = searchTree(DNA, threads, 29);
        MorvaneTree &tree = *search->tree;
        Params &params = *tree.params;
        params.start_tree = 3;
        params.numInitTrees = 10;
        params.num_top_init_trees = 3;
        params.num_sup_trees = 5;
        tree.curScore = tree.computeLikelihood();
        tree.addTreeToCandidateSet(tree.getTreeString(), tree.curScore, false, 0);
        testing::internal::CaptureStdout();
        tree.initCandidateTreeSet(9, params.num_top_init_trees);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Computing log-likelihood of 9 initial trees ... "), std::string::npos) << out;
        Pool pool{tree.candidateTrees.getBestTreeStrings(0), tree.candidateTrees.getBestScores(0)};
        EXPECT_EQ(startTreeWorkerCount(tree, params, threads, 9), threads);
        return pool;
    };
    const Pool serial = build(1), side_by_side = build(4);
    ASSERT_FALSE(serial.trees.empty());
    EXPECT_EQ(serial.trees, side_by_side.trees);
    EXPECT_EQ(serial.scores, side_by_side.scores);
}

TEST(PoolWorkers, RunsThatMustStaySerialTakeOneWorker) {
    // Coravel replicates and tree-saving modes take every tree a climb evaluates, so only the
    // climbs stay on the search tree; a fit of branch lengths offers and records no tree.
    struct Case {
        const char *what;
        void (*set)(MorvaneTree &, Params &);
        bool evaluations_side_by_side;
    };
    const Case cases[] = {
        {"Coravel replicates", [](MorvaneTree &, Params &p) { p.gbo_replicates = 1000; }, true},
        {"a tree-saving mode", [](MorvaneTree &t, Params &) { t.tree_save_mode = 1; }, true},
        {"the memory-saving mode", [](MorvaneTree &, Params &p) { p.lh_mem_save = 1; }, false},
        {"non-reversible kernels", [](MorvaneTree &, Params &p) { p.kernel_nonrev = true; }, false},
        {"a verbose mode", [](MorvaneTree &, Params &) { verbose_mode = VB_MED; }, false},
    };
    for (const Case &c : cases) {
        auto search = searchTree(DNA, 4);
        MorvaneTree &tree = *search->tree;
        Params &params = *tree.params;
        ASSERT_TRUE(canEvaluateSideBySide(tree, params)) << c.what;
        EXPECT_EQ(startTreeWorkerCount(tree, params, 4, 10), 4) << c.what;
        EXPECT_EQ(climbWorkerCount(tree, params, 4, 10), 4) << c.what;
        c.set(tree, params);
        EXPECT_EQ(canEvaluateSideBySide(tree, params), c.evaluations_side_by_side) << c.what;
        EXPECT_EQ(startTreeWorkerCount(tree, params, 4, 10), c.evaluations_side_by_side ? 4 : 1) << c.what;
        EXPECT_FALSE(canClimbSideBySide(tree, params)) << c.what;
        EXPECT_EQ(climbWorkerCount(tree, params, 4, 10), 1) << c.what;
        verbose_mode = VB_QUIET;
    }
    // one thread or one tree: nothing to share out
    auto search = searchTree(DNA, 4);
    EXPECT_EQ(startTreeWorkerCount(*search->tree, *search->tree->params, 1, 10), 1);
    EXPECT_EQ(startTreeWorkerCount(*search->tree, *search->tree->params, 8, 1), 1);
    EXPECT_EQ(startTreeWorkerCount(*search->tree, *search->tree->params, 8, 3), 3);
}

TEST(PoolWorkers, WorkersFitInTheirMemoryBudget) {
    const uint64_t GB = 1ULL << 30;
    struct Case {
        int wanted;
        uint64_t per_worker, budget;
        int expected;
    } cases[] = {
        {8, GB / 2, 8 * GB, 8}, // plenty
        {8, GB / 2, 2 * GB, 4}, // 2 GB hold four workers
        {8, GB, GB + GB / 2, 1}, // one worker: the serial loop
        {8, 2 * GB, GB, 1},      // not even one: still the serial loop
        {1, 1, 16 * GB, 1},
        {6, GB, 0, 6},           // unknown memory: no bound
    };
    for (const Case &c : cases)
        EXPECT_EQ(workersWithinMemory(c.wanted, c.per_worker, c.budget), c.expected)
            << c.wanted << " x " << c.per_worker << " in " << c.budget;
    // the default budget leaves room for other jobs: a quarter of the machine, at most half of
    // what is free; a limit given to the run takes its place, within what is free
    struct Budget {
        uint64_t physical, available;
        double limit;
        uint64_t expected;
    } budgets[] = {
        {64 * GB, 60 * GB, 0, 16 * GB},
        {64 * GB, 10 * GB, 0, 5 * GB},
        {64 * GB, 0, 0, 16 * GB},
        {0, 10 * GB, 0, 5 * GB},
        {0, 0, 0, 0},
        {64 * GB, 60 * GB, 40.0 * GB, 40 * GB}, // raised
        {64 * GB, 60 * GB, 1.0 * GB, GB},      // lowered
        {64 * GB, 10 * GB, 40.0 * GB, 10 * GB}, // never beyond what is free
        {64 * GB, 60 * GB, 0.5, 16 * GB},       // a fraction is the tree's own memory mode
    };
    for (const Budget &b : budgets)
        EXPECT_EQ(sideBySideMemoryBudget(b.physical, b.available, b.limit), b.expected)
            << b.physical << " " << b.available << " " << b.limit;
    // by default the workers together hold twice the search tree and the shared code, less
    // what the search tree keeps meanwhile (never less than the search tree itself), within
    // the machine's share; a limit given to the run replaces that too
    const uint64_t MB = 1ULL << 20;
    struct Run {
        uint64_t physical, available;
        double limit;
        SideBySideMemory run;
        uint64_t expected;
    } runs[] = {
        {64 * GB, 60 * GB, 0, {GB, 0, GB}, GB},                       // a tree that keeps its vectors
        {64 * GB, 60 * GB, 0, {GB, 256 * MB, 64 * MB}, 2 * GB + 192 * MB}, // a parked tree
        {64 * GB, 60 * GB, 0, {GB, 0, 0}, 2 * GB},
        {64 * GB, 60 * GB, 0, {GB, 0, 3 * GB}, GB},                   // never below the tree
        {64 * GB, 1 * GB, 0, {4 * GB, 0, 0}, GB / 2},                 // the machine's share
        {64 * GB, 60 * GB, 0, {16 * GB, 8 * GB, 0}, 16 * GB},
        {0, 0, 0, {GB, 100 * MB, 40 * MB}, 2 * GB + 60 * MB},         // nothing known of the machine
        {64 * GB, 60 * GB, 8.0 * GB, {GB, 0, 0}, 8 * GB},             // a limit replaces the rule
        // a small run: the floor, within the machine's share
        {64 * GB, 60 * GB, 0, {20 * MB, 10 * MB, 4 * MB}, 512 * MB},
        {64 * GB, 60 * GB, 0, {300 * MB, 0, 0}, 600 * MB},
        {64 * GB, 600 * MB, 0, {20 * MB, 10 * MB, 4 * MB}, 300 * MB},
        {0, 0, 0, {20 * MB, 0, 20 * MB}, 512 * MB},
    };
    for (const Run &r : runs)
        EXPECT_EQ(sideBySideMemoryBudget(r.physical, r.available, r.limit, r.run), r.expected)
            << r.run.search_tree << " " << r.run.shared << " " << r.run.kept_by_search_tree;
    // the code of this very process is resident
    EXPECT_GT(residentCodeMemory(), MB);
    // slots per worker: 100 MB a worker with 98 vectors of 1 MB (2 MB of other buffers)
    struct Slots {
        int workers;
        uint64_t budget;
        size_t expected;
    } slot_cases[] = {
        {4, 400 * MB, 0},  // full sets fit
        {4, 0, 0},         // unknown memory: full sets
        {4, 200 * MB, 48}, // 50 MB each: 48 vectors beside the 2 MB
        {8, 100 * MB, 10}, // 12.5 MB each: 10 vectors
        {8, 10 * MB, 7},   // never below the fewest a traversal needs
        {1, 99 * MB, 97},
    };
    for (const Slots &c : slot_cases)
        EXPECT_EQ(workerSlotsWithinMemory(c.workers, 100 * MB, MB, 98, 7, c.budget), c.expected)
            << c.workers << " workers in " << c.budget;
    EXPECT_GT(availableMemory(), 0u);
    EXPECT_GE(physicalMemory(), availableMemory());
    // a run limited to a few bytes keeps the serial loop
    auto search = searchTree(DNA, 4);
    search->tree->params->max_mem_size = 1000.0;
    EXPECT_EQ(startTreeWorkerCount(*search->tree, *search->tree->params, 4, 10), 1);
}

TEST(PoolWorkers, TheSharedModelOutlivesTheWorkersUnchanged) {
    for (const DataSet *set : {&DNA, &PROTEIN}) {
        auto search = searchTree(*set, 4);
        MorvaneTree &tree = *search->tree;
        const std::vector<std::string> trees = startTrees(tree, 6);
        ModelFactory *factory = tree.getModelFactory();
        ModelSubst *model = tree.getModel();
        RateHeterogeneity *rate = tree.getRate();
        const std::string parameters = tree.getModelNameParams(true);
        tree.readTreeString(trees[0]);
        const double before = tree.computeLikelihood();
        evaluateStartTrees(tree, trees, 4, 1, 0.001, 10);
        EXPECT_EQ(tree.getModelFactory(), factory);
        EXPECT_EQ(tree.getModel(), model);
        EXPECT_EQ(tree.getRate(), rate);
        EXPECT_EQ(factory->model, model);
        EXPECT_EQ(factory->site_rate, rate);
        EXPECT_EQ(tree.getModelNameParams(true), parameters);
        EXPECT_EQ(rate->getGammaShape(), 0.5);
        tree.clearAllPartialLH();
        EXPECT_EQ(tree.computeLikelihood(), before) << set->name;
    }
}

// While side-by-side workers exist the search tree keeps only the fewest slots a climb works
// with (its vectors are not held beside theirs); it still evaluates a tree to the same value
// meanwhile, and its full set is back once the workers are gone.
TEST(PoolWorkers, TheSearchTreeHoldsFewSlotsWhileItsWorkersExist) {
    auto search = searchTree(DNA, 4);
    MorvaneTree &tree = *search->tree;
    const std::vector<std::string> trees = startTrees(tree, 4);
    tree.readTreeString(trees[1]);
    const double before = tree.computeLikelihood();
    const size_t full = static_cast<size_t>(tree.leafNum - 2);
    ASSERT_EQ(tree.lh_slot_count, full);
    // int(log2(20)) + 1 for a traversal, two more for a worker's walks
    const size_t fewest = 7;
    {
        IterationWorkers workers(tree, 3);
        EXPECT_EQ(tree.memory_saving_slots, fewest);
        EXPECT_EQ(tree.lh_slot_count, fewest);
        EXPECT_TRUE(tree.savesMemory());
        // the climbs the workers make are those of the search tree with its full set
        PerturbedStart start{trees[0], {}};
        workers.submit(0, start);
        ASSERT_TRUE(workers.waitFor(0));
        const ClimbedTree climbed = workers.take(0);
        tree.readTreeString(trees[1]);
        EXPECT_EQ(tree.computeLikelihood(), before);
        auto serial = searchTree(DNA, 1);
        serial->tree->readTreeString(trees[0]);
        serial->tree->computeLogL();
        serial->tree->computeLogL();
        serial->tree->optimizeNNI(serial->tree->params->limited_nni);
        EXPECT_EQ(climbed.score, serial->tree->curScore);
        EXPECT_EQ(climbed.tree, serial->tree->getTreeString());
    }
    EXPECT_EQ(tree.memory_saving_slots, 0u);
    EXPECT_EQ(tree.lh_slot_count, full);
    EXPECT_FALSE(tree.savesMemory());
    EXPECT_EQ(tree.lh_slot_pool.size(), 0u);
    EXPECT_EQ(tree.computeLikelihood(), before);
    // the loops over start trees park it in the same way and give it back
    evaluateStartTrees(tree, trees, 3, 1, 0.001, 10);
    EXPECT_EQ(tree.memory_saving_slots, 0u);
    EXPECT_EQ(tree.lh_slot_count, full);
    tree.readTreeString(trees[1]);
    EXPECT_EQ(tree.computeLikelihood(), before);
}

// A fatal error on the worker threads of side-by-side climbs (several of the trees they read
// are cut short) ends the process once, with exit code 2, while the other climbs still run.
TEST(PoolWorkers, AFatalErrorInsideSideBySideClimbsEndsTheProcessOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto search = searchTree(DNA, 4);
            MorvaneTree &tree = *search->tree;
            std::vector<std::string> trees = startTrees(tree, 8);
            for (size_t k = 1; k < trees.size(); k += 2)
                trees[k] = trees[k].substr(0, trees[k].size() / 2);
            climbStartTrees(tree, trees, 4);
        },
        ::testing::ExitedWithCode(2), ::testing::Truly([](const std::string &text) {
            // one message: the first line of the error, not repeated by the other workers
            const size_t first = text.find_first_not_of('\n');
            if (first == std::string::npos)
                return false;
            const std::string line = text.substr(first, text.find('\n', first) - first);
            return text.find(line, first + line.size()) == std::string::npos;
        }));
}

// The plain rate model (one class of rate 1) that, once armed, raises a fatal error whenever a
// thread other than the one that made it reads a rate; that thread waits meanwhile (at most
// half a minute, once), so that the workers surely reach their evaluations before it is done.
class RateFailingOnWorkers : public RateHeterogeneity {
public:
    double getRate(int category) override {
        if (armed.load()) {
            if (std::this_thread::get_id() != owner)
                outError("Rate of category " + std::to_string(category) + " read on a worker");
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            armed = false; // no worker came: the evaluation ends and the death test fails
        }
        return 1.0;
    }
    std::atomic<bool> armed{false};
    const std::thread::id owner = std::this_thread::get_id();
};

// One side-by-side NNI evaluation on four workers of the search tree, whose rate model raises
// a fatal error on every thread but the caller's once the evaluation starts.
void evaluateNNIsWithAnErrorOnTheWorkers() {
    auto search = searchTree(DNA_ONE_RATE, 4);
    MorvaneTree &tree = *search->tree;
    RateFailingOnWorkers *rate = new RateFailingOnWorkers;
    rate->setTree(&tree);
    tree.getModelFactory()->site_rate = rate;
    tree.setRate(rate);
    tree.readTreeString(startTrees(tree, 1)[0]);
    tree.tree_save_mode = 2;
    if (!canEvaluateNNIsSideBySide(tree, *tree.params))
        return; // no side-by-side evaluation: the death test fails
    tree.computeLogL();
    SplitIntMap tabu, candidates;
    Branches branches, others;
    tree.getNNIBranches(tabu, candidates, others, branches);
    SideBySideNNIs side(tree, 4);
    std::vector<NNIMove> positive;
    rate->armed = true;
    side.evaluate(branches, positive);
}

// A fatal error on the worker threads of a side-by-side NNI evaluation (every worker raises
// it) ends the process once, with exit code 2, while the calling thread is still evaluating.
TEST(PoolWorkers, AFatalErrorInsideSideBySideNNIEvaluationsEndsTheProcessOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(evaluateNNIsWithAnErrorOnTheWorkers(), ::testing::ExitedWithCode(2),
                ::testing::Truly([](const std::string &text) {
                    const std::string message = "Rate of category 0 read on a worker";
                    const size_t first = text.find(message);
                    return first != std::string::npos &&
                           text.find(message, first + message.size()) == std::string::npos;
                }));
}

} // namespace

// One NNI round of a climb that offers its trees, on worker copies of the search tree: the
// same positive moves as the search tree's own evaluation, in the same order, with the same
// nodes, swapped records, scores and lengths, bitwise, at every worker count; on the search
// tree as its own evaluation left it (which hands the tree back as it found it, its valid
// vectors copied by the workers), on one whose vectors were all cleared, and on a tree whose
// neighbour lists a string would order otherwise (after moves were applied).
TEST(PoolWorkers, SideBySideNNIRoundsGiveTheSearchTreesOwnMoves) {
    struct Case {
        const DataSet *set;
        bool memory_saving;
    };
    for (const Case &c : {Case{&DNA, false}, Case{&PROTEIN, false}, Case{&DNA, true}}) {
        const DataSet *set = c.set;
        auto search = searchTree(*set, 4, 19, LK_SSE2, c.memory_saving);
        MorvaneTree &tree = *search->tree;
        Params &params = *tree.params;
        tree.readTreeString(startTrees(tree, 1)[0]);
        tree.tree_save_mode = 2;
        // in the memory-saving mode the search tree holds half its vectors (and its workers
        // fewer still), so every evaluation recomputes vectors it dropped
        ASSERT_EQ(tree.savesMemory(), c.memory_saving) << set->name;
        if (c.memory_saving) {
            ASSERT_LT(tree.lh_slot_count, static_cast<size_t>(tree.leafNum - 2));
        }
        ASSERT_TRUE(canEvaluateNNIsSideBySide(tree, params)) << set->name;
        for (int round = 0; round < 2; round++) {
            tree.computeLogL();
            SplitIntMap tabu, candidates;
            Branches branches, others;
            tree.getNNIBranches(tabu, candidates, others, branches);
            std::vector<NNIMove> serial;
            tree.evaluateNNIs(branches, serial);
            ASSERT_FALSE(serial.empty()) << set->name << ": a random tree has improving moves";
            // 2 and 4 workers on the vectors the serial evaluation left valid (which the
            // workers copy instead of computing), then 4 on a search tree holding none
            for (int workers : {2, 4, -4}) {
                const bool cleared = workers < 0;
                workers = std::abs(workers);
                const std::string what = std::string(set->name) + (c.memory_saving ? " saving memory" : "") +
                                         ", round " + std::to_string(round) + ", " + std::to_string(workers) +
                                         " workers" + (cleared ? ", search tree cleared" : "");
                if (cleared)
                    tree.clearAllPartialLH();
                SideBySideNNIs side(tree, workers);
                ASSERT_EQ(side.size(), workers) << what;
                EXPECT_TRUE(side.fits(tree)) << what;
                std::vector<NNIMove> got;
                side.evaluate(branches, got);
                // the memory-saving workers keep their own slots
                if (cleared || c.memory_saving)
                    EXPECT_EQ(side.lastCopies(), 0u) << what;
                else
                    EXPECT_GT(side.lastCopies(), 0u) << what;
                ASSERT_EQ(got.size(), serial.size()) << what;
                for (size_t k = 0; k < got.size(); k++) {
                    EXPECT_EQ(got[k].node1, serial[k].node1) << what << ", move " << k;
                    EXPECT_EQ(got[k].node2, serial[k].node2) << what << ", move " << k;
                    EXPECT_TRUE(got[k].node1Nei_it == serial[k].node1Nei_it) << what << ", move " << k;
                    EXPECT_TRUE(got[k].node2Nei_it == serial[k].node2Nei_it) << what << ", move " << k;
                    EXPECT_EQ(got[k].newloglh, serial[k].newloglh) << what << ", move " << k;
                    EXPECT_EQ(got[k].newLengths, serial[k].newLengths) << what << ", move " << k;
                }
            }
            // the best compatible moves applied: the next round meets reordered neighbour lists
            std::stable_sort(serial.begin(), serial.end(),
                             [](const NNIMove &a, const NNIMove &b) { return a.newloglh > b.newloglh; });
            std::vector<NNIMove> applied;
            tree.getCompatibleNNIs(serial, applied);
            tree.doNNIs(applied, true);
            tree.clearAllPartialLH();
        }
        // workers made for another thread count no longer fit
        SideBySideNNIs side(tree, 2);
        tree.num_threads = 3;
        EXPECT_FALSE(side.fits(tree)) << set->name;
        tree.num_threads = 4;
        // the climbs that stay whole on the search tree
        tree.tree_save_mode = 0;
        EXPECT_FALSE(canEvaluateNNIsSideBySide(tree, params)) << set->name;
        tree.tree_save_mode = 2;
        tree.num_threads = 1;
        EXPECT_FALSE(canEvaluateNNIsSideBySide(tree, params)) << set->name;
        tree.num_threads = 4;
    }
}
