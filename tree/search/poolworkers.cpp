// Worker trees for loops over independent trees: each worker reads a tree string and
// optimises its branch lengths, or climbs it by NNIs, on one thread, on the search tree's
// alignment and model.
#include "tree/search/poolworkers.h"

#include <malloc.h>
#include <omp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <utility>

#include "alignment/alignment.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/search/morvanetree.h"
#include "tree/phylotree.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/spinteam.h"
#include "utils/tools.h"

namespace {

// A worker binds the search tree's model factory, model and rate model without taking them
// over, and lets them go before it is destroyed, so its destructor never deletes what the
// search tree owns.
void bind_to_search_tree(PhyloTree &w, PhyloTree &search, size_t slots) {
    // before anything allocates the worker's vectors
    w.memory_saving_slots = slots;
    w.setParams(search.params);
    w.rooted = search.rooted;
    w.removed_seq_names = search.removed_seq_names;
    // The search tree's topology gives the worker its leaf count before its kernels are
    // chosen: the safe (rescaling) kernels depend on it.
    w.copyPhyloTree(&search);
    w.setModelFactory(search.getModelFactory());
    w.setModel(search.getModel());
    w.setRate(search.getRate());
    w.newton_branch_opt = search.newton_branch_opt;
    w.discardSaturatedSite(search.discard_saturated);
    // One thread: its kernel loops never open a team inside the workers' own region.
    w.setNumThreads(1);
    w.setLikelihoodKernel(search.kernel_level);
}

void unbind_from_search_tree(PhyloTree &w) {
    w.setModelFactory(nullptr);
    w.setModel(nullptr);
    w.setRate(nullptr);
}

// A likelihood tree bound to the search tree's model that optimises branch lengths.
class WorkerTree {
public:
    WorkerTree(PhyloTree &search, size_t slots) : tree_(new PhyloTree(search.aln)) {
        bind_to_search_tree(*tree_, search, slots);
    }
    ~WorkerTree() { unbind_from_search_tree(*tree_); }
    WorkerTree(const WorkerTree &) = delete;
    WorkerTree &operator=(const WorkerTree &) = delete;

    EvaluatedTree evaluate(const std::string &tree_string, int max_traversal, double tolerance, int max_newton_steps) {
        tree_->readTreeString(tree_string);
        EvaluatedTree result;
        result.score = tree_->optimizeAllBranches(max_traversal, tolerance, max_newton_steps);
        result.tree = tree_->getTreeString();
        return result;
    }
private:
    std::unique_ptr<PhyloTree> tree_;
};

// CPU seconds the calling thread has used.
double thread_cpu_seconds() {
    timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The text a thread of a side-by-side region writes to std::cout goes to the climb it runs.
thread_local std::string *console_capture = nullptr;

// Stands in for the console's buffer while workers climb: a thread with a capture appends to
// it, any other thread writes through to the console. Unbuffered, so threads share no state.
class CapturingBuffer : public std::streambuf {
public:
    explicit CapturingBuffer(std::streambuf *console) : console_(console) {}
protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (console_capture) {
            console_capture->push_back(traits_type::to_char_type(c));
            return c;
        }
        return console_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        if (console_capture) {
            console_capture->append(text, static_cast<size_t>(count));
            return count;
        }
        return console_->sputn(text, count);
    }
    int sync() override { return console_capture ? 0 : console_->pubsync(); }
private:
    std::streambuf *console_;
};

// Puts the capturing buffer in place of the console's for its lifetime.
class ConsoleCapture {
public:
    ConsoleCapture() : console_(std::cout.rdbuf()), buffer_(console_) {
        std::cout.flush();
        std::cout.rdbuf(&buffer_);
    }
    ~ConsoleCapture() { std::cout.rdbuf(console_); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;
private:
    std::streambuf *console_;
    CapturingBuffer buffer_;
};

// A search tree that records the trees it would offer instead of offering them, at most
// `max_offers` (0: no bound); one more and it records none and is `overflowed`. Trees offered
// with their patterns known (the NNI rounds of a climb on several threads, evaluated on
// workers of its own) are recorded as well, in their order.
class RecordingTree : public MorvaneTree {
public:
    explicit RecordingTree(Alignment *alignment) : MorvaneTree(alignment) {}
    std::vector<RecordedOffer> *offers = nullptr;
    bool with_tree_strings = false;
    size_t max_offers = 0;
    bool overflowed = false;

    double saveCurrentTree(double logl) override {
        // the same test the search tree makes before it computes anything
        if (!records(logl))
            return logl;
        RecordedOffer offer;
        offer.logl = logl;
        offer.patterns.resize(getAlnNPattern());
        computePatternLikelihood(offer.patterns.data());
        if (with_tree_strings)
            offer.tree = sampleTreeString();
        offers->push_back(std::move(offer));
        return logl;
    }

    void saveTreesWithPatterns(const OfferedTree *trees, size_t count) override {
        for (size_t t = 0; t < count; ++t) {
            const OfferedTree &tree = trees[t];
            if (!records(tree.logl))
                continue;
            RecordedOffer offer;
            offer.logl = tree.logl;
            offer.patterns.assign(tree.pattern_logl, tree.pattern_logl + getAlnNPattern());
            if (tree.tree_string) {
                offer.tree = *tree.tree_string;
                // the root the string was written from, as sampleTreeString leaves it
                setRootNode(searchParams().root, false);
            } else if (with_tree_strings) {
                offer.tree = sampleTreeString();
            }
            offers->push_back(std::move(offer));
        }
    }

private:
    // Whether an offer of log-likelihood logl is recorded: not below the cut-off, and within
    // the records' bound (past it the tree records none from then on).
    bool records(double logl) {
        if (!offers || overflowed || (logl_cutoff != 0.0 && logl_cutoff - 1.0 > logl))
            return false;
        if (max_offers > 0 && offers->size() >= max_offers) {
            overflowed = true;
            std::vector<RecordedOffer>().swap(*offers);
            return false;
        }
        return true;
    }
};

// Whether the trees that `search` offers must come with their strings in the replicates' form.
bool offers_take_tree_strings(MorvaneTree &search) {
    if (auto *recording = dynamic_cast<RecordingTree *>(&search))
        return recording->with_tree_strings;
    return !search.boot_samples.empty();
}

// A search tree of its own bound to the search tree's model, for the NNI climb of one start
// tree at a time. Its progress display is silent (several climb at once).
class ClimbWorker {
public:
    ClimbWorker(MorvaneTree &search, size_t slots) {
        // the workers write none of the run's per-tree log files
        Alignment *alignment = search.aln;
        tree_.reset(static_cast<RecordingTree *>(
            new_quiet_search_tree([alignment] { return new RecordingTree(alignment); })));
        RecordingTree &w = *tree_;
        // A climb offering its trees to Coravel replicates records them for the search
        // tree, with the cut-off the search tree applies while the start trees are climbed.
        records_ = climbsOfferToReplicates(search, search.searchParams());
        w.tree_save_mode = records_ ? 2 : 0;
        w.with_tree_strings = records_;
        w.logl_cutoff = search.logl_cutoff;
        // the climb tests every move against the constraint
        if (!search.constraintTree.empty())
            w.constraintTree.readConstraint(search.constraintTree);
        bind_to_search_tree(w, search, slots);
        // An open display of depth one with no display: the climb's own stays unopened.
        w.progress_depth = 1;
    }
    ~ClimbWorker() {
        tree_->progress_depth = 0;
        unbind_from_search_tree(*tree_);
    }
    ClimbWorker(const ClimbWorker &) = delete;
    ClimbWorker &operator=(const ClimbWorker &) = delete;

    // What the search tree's NNI search does before it may re-fit the model; with `moves`,
    // the tree read is first perturbed by them and evaluated, as an iteration of the search
    // loop does.
    // With Coravel replicates the climb records at most `max_offers` trees (0: no bound).
    // With `threads`, the climb's kernels take as many threads as it says at each round.
    ClimbedTree climb(const std::string &tree_string, const std::vector<PerturbationMove> *moves = nullptr,
                      const std::atomic<bool> *abandoned = nullptr, size_t max_offers = 0,
                      const std::atomic<int> *threads = nullptr) {
        RecordingTree &w = *tree_;
        ClimbedTree result;
        const double start = omp_get_wtime(), start_cpu = thread_cpu_seconds();
        console_capture = &result.output;
        w.climb_abandoned = abandoned;
        if (records_) {
            w.offers = &result.offers;
            w.max_offers = max_offers;
            w.overflowed = false;
        }
        w.climb_threads = threads;
        w.readTreeString(tree_string);
        if (moves) {
            w.replayRandomNNIs(*moves);
            w.computeLogL();
        }
        w.computeLogL();
        w.prepareToComputeDistances();
        const std::pair<int, int> steps_moves = w.optimizeNNI(w.params->limited_nni);
        w.doneComputingDistances();
        w.climb_abandoned = nullptr;
        w.climb_threads = nullptr;
        // the next climb starts alone again
        if (w.num_threads != 1)
            w.setNumThreads(1);
        console_capture = nullptr;
        w.offers = nullptr;
        result.offers_complete = !w.overflowed;
        result.tree = w.getTreeString();
        result.score = w.curScore;
        result.steps = steps_moves.first;
        result.seconds = omp_get_wtime() - start;
        result.cpu_seconds = thread_cpu_seconds() - start_cpu;
        return result;
    }
private:
    std::unique_ptr<RecordingTree> tree_;
    bool records_ = false;
};

// Gives the memory of workers just destroyed back to the system. Their vectors were freed
// into the allocator's per-thread pools, which keep them: every set of workers made later
// would otherwise come on top of the sets before it in the run's memory.
void release_worker_memory() { malloc_trim(0); }

// Each large block (a worker's vectors, the search tree's while parked) gets a mapping of its
// own, given back to the system when it is freed. The allocator otherwise raises its mapping
// threshold to the largest block freed so far and serves later blocks from its per-thread
// pools, which keep them: with eight workers the pools held some 30 MB beyond what was in use
// at the run's peak. Set once, before the first workers are made; a run on one thread never
// gets here.
void map_large_blocks_apart() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

// While the workers climb or evaluate, the search tree computes no likelihood (it reads and
// perturbs trees at most), so it keeps only the fewest vector slots a climb works with: the
// run then holds the workers' vectors in place of most of the search tree's, not on top of
// them. Its vectors are a cache; every later evaluation computes them again, to the same
// values. The full set comes back when the parking ends.
size_t fewest_worker_slots(PhyloTree &tree);

// Whether the tree gives its vectors up while workers exist: a tree already saving memory, or
// one without vectors yet, stays as it is; nor does a tree whose vectors are slices of a pool
// another tree owns (a partition of a shared-length tree): they are not its own to free.
bool parks_its_vectors(PhyloTree &tree, const Params &params) {
    return tree.memory_saving_slots == 0 && tree.central_partial_lh && tree.root && params.lh_mem_save == 0 &&
           !tree.borrowsStorage(PhyloTree::POOL_CENTRAL_LH) && !tree.borrowsStorage(PhyloTree::POOL_CENTRAL_SCALE);
}

class ParkedSearchVectors {
public:
    ParkedSearchVectors(PhyloTree &tree, const Params &params) : tree_(tree) {
        parked_ = parks_its_vectors(tree, params);
        if (parked_)
            reallocate(fewest_worker_slots(tree));
    }
    ~ParkedSearchVectors() {
        if (parked_)
            reallocate(0);
    }
    ParkedSearchVectors(const ParkedSearchVectors &) = delete;
    ParkedSearchVectors &operator=(const ParkedSearchVectors &) = delete;

private:
    // The tree's vectors and counters again, as `slots` slots of its own (0: a full set).
    void reallocate(size_t slots) {
        tree_.clearAllPartialLH(true);
        std::free(tree_.central_partial_lh);
        tree_.central_partial_lh = nullptr;
        std::free(tree_.central_scale_count);
        tree_.central_scale_count = nullptr;
        tree_.tip_state_lh = nullptr;
        tree_.lh_slot_pool.clear();
        tree_.lh_slot_pool.nei_id_map.clear();
        tree_.lh_slot_pool.free_start = 0;
        if (slots == 0)
            tree_.lh_slot_pool.disable();
        tree_.memory_saving_slots = slots;
        tree_.lh_slot_count = 0;
        tree_.initializeAllPartialLh();
    }
    PhyloTree &tree_;
    bool parked_ = false;
};

// `workers` workers of the search tree, each with its share of the side-by-side budget. Made
// on the calling thread: the bindings read the search tree, which no worker touches.
template <class Worker>
std::vector<std::unique_ptr<Worker>> make_workers(MorvaneTree &tree, int workers) {
    const size_t slots = sideBySideWorkerSlots(tree, tree.searchParams(), workers);
    map_large_blocks_apart();
    std::vector<std::unique_ptr<Worker>> pool;
    for (int w = 0; w < workers; w++)
        pool.emplace_back(new Worker(tree, slots));
    return pool;
}

// Runs `job` on each tree string, `workers` strings at a time in a dynamic schedule, each
// worker thread on a worker of its own; entry k of the result belongs to trees[k].
template <class Worker, class Result, class Job>
std::vector<Result> run_side_by_side(MorvaneTree &tree, const std::vector<std::string> &trees, int workers, Job job) {
    std::vector<Result> results(trees.size());
    workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(workers, 1)), trees.size()));
    if (workers == 0)
        return results;
    std::vector<std::unique_ptr<Worker>> pool = make_workers<Worker>(tree, workers);
    {
        ParkedSearchVectors parked(tree, tree.searchParams());
        const long count = static_cast<long>(trees.size());
#pragma omp parallel for num_threads(workers) schedule(dynamic, 1)
        for (long k = 0; k < count; k++)
            results[k] = job(*pool[omp_get_thread_num()], trees[k]);
        pool.clear();
        release_worker_memory();
    }
    return results;
}

// Bytes one worker allocates: the partial likelihoods, tip tables and scaling counters the
// tree itself estimates but for the shared model, and its per-tree buffers (derivatives, NNI
// pair, kernel scratch). The estimate leaves the tree's slot count as it was.
uint64_t worker_memory(PhyloTree &tree) {
    const size_t slots = tree.lh_slot_count, own_slots = tree.memory_saving_slots;
    tree.memory_saving_slots = 0;
    // a full set whatever the run's memory mode (whose estimate would warn of a low limit again)
    uint64_t bytes = tree.getMemoryRequired(1, true);
    tree.memory_saving_slots = own_slots;
    tree.lh_slot_count = slots;
    // the workers bind the search tree's model and its eigen data: none of it is copied
    if (tree.getModel())
        bytes -= std::min<uint64_t>(bytes, tree.getModel()->getMemoryRequired());
    bytes += 3 * static_cast<uint64_t>(tree.getPartialLhBytes());
    bytes += static_cast<uint64_t>(tree.getBufferPartialLhSize()) * sizeof(double);
    return bytes;
}

// Bytes of one partial-likelihood vector with its scaling counters.
uint64_t vector_memory(PhyloTree &tree) {
    return static_cast<uint64_t>(tree.getPartialLhBytes()) + static_cast<uint64_t>(tree.getScaleNumBytes());
}

// The fewest vector slots a worker works with: as many as one traversal may hold locked, and
// two more, since a worker walks the two sides of a branch in the kernels' order rather than
// the larger side first.
size_t fewest_worker_slots(PhyloTree &tree) {
    return static_cast<size_t>(std::log2(static_cast<double>(std::max(tree.leafNum, 2))) + 1) + 2;
}

size_t full_worker_slots(PhyloTree &tree) { return static_cast<size_t>(std::max(tree.leafNum - 2, 0)); }

// The vector slots of each of `workers` workers of a tree that saves memory: the tree's own
// slots shared out among them, so that the workers' vectors together take at most as much
// as the tree's (the run's vectors at most double), and never fewer than a worker works with.
size_t memory_saving_worker_slots(PhyloTree &tree, int workers) {
    const size_t share = tree.lh_slot_count / static_cast<size_t>(std::max(workers, 1));
    return std::min(std::max(share, fewest_worker_slots(tree)), std::max<size_t>(full_worker_slots(tree), 1));
}

// The budget of the run's side-by-side workers on this machine; `as_search_tree`: also within
// what keeps the run at most twice the memory it has on one thread (the search tree's bytes,
// the code resident beside them, and what the tree keeps while it is parked).
uint64_t worker_budget(PhyloTree &tree, const Params &params, bool as_search_tree) {
    uint64_t own = 0, kept = 0;
    if (as_search_tree) {
        const size_t slots = tree.lh_slot_count;
        own = tree.getMemoryRequired(1, false);
        tree.lh_slot_count = slots;
        // a parked tree keeps its fewest slots and the two of its NNI evaluations
        kept = parks_its_vectors(tree, params) ? (fewest_worker_slots(tree) + 2) * vector_memory(tree) : own;
    }
    SideBySideMemory run;
    run.search_tree = own;
    run.shared = as_search_tree ? residentCodeMemory() : 0;
    run.kept_by_search_tree = kept;
    return sideBySideMemoryBudget(physicalMemory(), availableMemory(), params.max_mem_size, run);
}

} // namespace

namespace {

// Whether worker trees bound to the tree's model compute what the tree itself does, with as
// many vector slots as they are given (the slots change what a tree recomputes, never what it
// computes).
bool workers_compute_as_the_tree(PhyloTree &tree, const Params &params) {
    ModelSubst *model = tree.getModel();
    RateHeterogeneity *rate = tree.getRate();
    if (!tree.aln || !model || !rate || !tree.getModelFactory() || !tree.root)
        return false;
    // A partitioned tree evaluates through its partition trees, and a tree with one branch
    // length per class has lengths a plain worker does not hold.
    if (tree.isSuperTree() || tree.isMixlen())
        return false;
    // Binding a model per site lays out its eigen data again (a write to the shared model);
    // rates per site are prepared from the rate model for each tree; non-reversible models
    // take kernels that compute transition matrices of their own.
    if (model->isSiteSpecificModel() || rate->isSiteSpecificRate() || !model->isReversible() || params.kernel_nonrev)
        return false;
    // Verbose modes print per branch and per pass; lines from several trees would interleave.
    // (-wt and -wdt need no fallback: the evaluation writes no tree; the copy of the pool that
    // -wdt takes comes after the loop, from the pool.)
    if (verbose_mode >= VB_MED)
        return false;
    return true;
}

// Whether plain worker trees, each with a set of vectors sized as the side-by-side budget
// allows, compute what the tree itself does.
bool workers_share_the_model(PhyloTree &tree, const Params &params) {
    // The memory-saving mode shares a few vector slots among the nodes and sizes them by the
    // run's memory limit: one full set per worker is what it means to avoid.
    if (params.lh_mem_save != 0)
        return false;
    return workers_compute_as_the_tree(tree, params);
}

} // namespace

bool canEvaluateSideBySide(PhyloTree &tree, const Params &params) {
    // Fitting the branch lengths of a tree offers it to no Coravel replicate and records it in
    // no tree-saving mode (only the NNI climbs do), so those runs evaluate side by side too.
    return workers_share_the_model(tree, params);
}

int workersWithinMemory(int wanted, uint64_t per_worker, uint64_t budget) {
    if (wanted <= 1)
        return 1;
    if (per_worker == 0 || budget == 0)
        return wanted;
    const uint64_t fit = budget / per_worker;
    return static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(static_cast<uint64_t>(wanted), fit)));
}

namespace {

// The bytes of a "Name:  <n> kB" line of a /proc status file, or 0 when it has none.
uint64_t proc_kilobytes_field(const char *path, const std::string &field) {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) != 0)
            continue;
        std::istringstream fields(line.substr(field.size()));
        uint64_t kilobytes = 0;
        if (fields >> kilobytes)
            return kilobytes * 1024;
    }
    return 0;
}

} // namespace

uint64_t availableMemory() {
    // MemAvailable counts the page cache the kernel can give back; free pages alone do not.
    if (const uint64_t bytes = proc_kilobytes_field("/proc/meminfo", "MemAvailable:"))
        return bytes;
    const long pages = sysconf(_SC_AVPHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
}

uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
}

uint64_t residentCodeMemory() {
    // the file-backed pages resident: the program's code and libraries, mapped files
    return proc_kilobytes_field("/proc/self/status", "RssFile:");
}

uint64_t sideBySideMemoryBudget(uint64_t physical, uint64_t available, double limit, const SideBySideMemory &run) {
    if (limit > 1.0) {
        const uint64_t bytes = static_cast<uint64_t>(limit);
        return available == 0 ? bytes : std::min(bytes, available);
    }
    uint64_t budget = 0;
    if (physical == 0)
        budget = available / 2;
    else if (available == 0)
        budget = physical / 4;
    else
        budget = std::min(physical / 4, available / 2);
    if (run.search_tree > 0) {
        // One thread holds the search tree and everything else the run has (code, alignment,
        // buffers); with workers it holds the same less what the parked search tree gives up,
        // plus the workers. They may thus take twice the search tree and the shared code,
        // less what the tree keeps, and the run stays within twice its one-thread memory.
        const uint64_t doubled = 2 * run.search_tree + run.shared;
        // A small run's workers are not held below a floor: twice a run of a few tens of
        // megabytes leaves each worker a few vector slots, and recomputing what it cannot keep
        // costs its climbs more CPU than the threads win.
        const uint64_t cap = std::max(doubled - std::min(doubled - run.search_tree, run.kept_by_search_tree),
                                      side_by_side_memory_floor);
        budget = budget == 0 ? cap : std::min(budget, cap);
    }
    return budget;
}

size_t workerSlotsWithinMemory(int workers, uint64_t full_worker, uint64_t per_vector, size_t full_slots,
                               size_t min_slots, uint64_t budget) {
    if (budget == 0 || per_vector == 0 || workers <= 0)
        return 0;
    const uint64_t share = budget / static_cast<uint64_t>(workers);
    if (share >= full_worker)
        return 0;
    // what a worker holds beside its vectors
    const uint64_t vectors = static_cast<uint64_t>(full_slots) * per_vector;
    const uint64_t rest = full_worker > vectors ? full_worker - vectors : 0;
    const uint64_t fit = share > rest ? (share - rest) / per_vector : 0;
    const size_t slots = static_cast<size_t>(std::min<uint64_t>(fit, full_slots));
    return std::max(slots, std::min(min_slots, full_slots));
}

int startTreeWorkerCount(PhyloTree &tree, const Params &params, int threads, size_t trees) {
    const int wanted = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), trees));
    if (wanted <= 1 || !canEvaluateSideBySide(tree, params))
        return 1;
    // Workers with the fewest slots, as many as the machine's budget holds: the search tree's
    // share bounds their slots, not their number (a small tree's workers would not fit it).
    const uint64_t per_vector = vector_memory(tree), full = worker_memory(tree);
    const uint64_t vectors = static_cast<uint64_t>(full_worker_slots(tree)) * per_vector;
    const uint64_t smallest =
        (full > vectors ? full - vectors : 0) + static_cast<uint64_t>(fewest_worker_slots(tree)) * per_vector;
    return workersWithinMemory(wanted, smallest, worker_budget(tree, params, false));
}

size_t sideBySideWorkerSlots(PhyloTree &tree, const Params &params, int workers) {
    const size_t slots = workerSlotsWithinMemory(workers, worker_memory(tree), vector_memory(tree),
                                                 full_worker_slots(tree), fewest_worker_slots(tree),
                                                 worker_budget(tree, params, true));
    // a slot count of a full set is a full set
    return slots >= full_worker_slots(tree) ? 0 : slots;
}

std::vector<EvaluatedTree> evaluateStartTrees(MorvaneTree &tree, const std::vector<std::string> &trees, int workers,
                                              int max_traversal, double tolerance, int max_newton_steps) {
    return run_side_by_side<WorkerTree, EvaluatedTree>(
        tree, trees, workers, [&](WorkerTree &worker, const std::string &tree_string) {
            return worker.evaluate(tree_string, max_traversal, tolerance, max_newton_steps);
        });
}

bool climbsOfferToReplicates(MorvaneTree &tree, const Params &params) {
    // The trees are offered in the replicates' form, their draws taken from the run's stream
    // in the order of the offers: the search tree makes them all after the climb, in order.
    // The per-tree log files would be written from the worker's state at each offer.
    return params.gbo_replicates > 0 && tree.tree_save_mode == 2 && !tree.boot_samples.empty() &&
           tree.perturbation_mode != 2 && !params.print_tree_lh && !params.write_intermediate_trees;
}

bool canClimbSideBySide(MorvaneTree &tree, const Params &params) {
    // Coravel replicates are scored by every tree a climb evaluates: a worker records them
    // and the search tree offers them after the climb. Other tree-saving modes record the
    // trees a climb evaluates in the search tree's own state.
    if ((params.gbo_replicates > 0 || tree.tree_save_mode != 0) && !climbsOfferToReplicates(tree, params))
        return false;
    // Partitions, per-site and non-reversible models, the memory-saving mode, verbose modes.
    if (!canEvaluateSideBySide(tree, params))
        return false;
    // With several processes the NNI evaluation takes in the other processes' trees.
    if (MPIHelper::getInstance().getNumProcesses() > 1)
        return false;
    // Intermediate trees (-wt, -wdt) are written or kept by the climb, step by step, in the
    // search tree's files and set.
    if (params.write_intermediate_trees || params.write_uniq_trees)
        return false;
    // Posteriors per tree and site are the search tree's after each climb.
    if (params.print_trees_site_posterior)
        return false;
    // The refinement of Coravel trees never re-fits the model: it has its own loop.
    if (tree.on_refine_btree)
        return false;
    // Branches chosen by the pool's stable splits and tabu splits: the pool is the search
    // tree's, and the stable-split draws take the run's random stream in order.
    if (params.fss_switch || !tree.nni_split_map.empty() || !tree.candidateTrees.candSplits.empty())
        return false;
    // Least-squares NNI keeps lengths of its own when moves are applied.
    if (params.least_square_nni)
        return false;
    // A rooted tree may move its root after the climb.
    if (tree.rooted)
        return false;
    return true;
}

int climbWorkerCount(MorvaneTree &tree, const Params &params, int threads, size_t trees) {
    if (!canClimbSideBySide(tree, params))
        return 1;
    return startTreeWorkerCount(tree, params, threads, trees);
}

namespace {
// Bytes one recorded offer holds: its pattern log-likelihoods and its tree string.
uint64_t recorded_offer_bytes(MorvaneTree &tree) {
    return static_cast<uint64_t>(tree.getAlnNPattern()) * sizeof(double) + 32 * static_cast<uint64_t>(tree.leafNum) +
           sizeof(RecordedOffer);
}
} // namespace

size_t recordedClimbsInFlight(MorvaneTree &tree, const Params &params, int workers, size_t climbs) {
    const size_t fewest = 2 * static_cast<size_t>(std::max(workers, 1));
    const uint64_t budget = worker_budget(tree, params, false);
    if (budget == 0)
        return std::min(fewest, climbs);
    // a climb from a start tree offers both moves of every inner branch in some ten rounds
    const uint64_t usual = 20 * static_cast<uint64_t>(std::max(tree.leafNum - 3, 1)) * recorded_offer_bytes(tree);
    return std::min<size_t>(climbs, std::max<uint64_t>(fewest, budget / 2 / usual));
}

std::vector<ClimbedTree> climbStartTrees(MorvaneTree &tree, const std::vector<std::string> &trees, int workers,
                                         size_t offers_per_climb) {
    const Params &params = tree.searchParams();
    if (offers_per_climb == 0 && climbsOfferToReplicates(tree, params) && !trees.empty()) {
        // The records of every climb are held until the search tree offers them: together
        // they take at most half the side-by-side budget (a climb that would record more is
        // climbed again on the search tree).
        const uint64_t offer_bytes = recorded_offer_bytes(tree);
        const uint64_t budget = worker_budget(tree, params, false);
        if (budget > 0)
            offers_per_climb = std::max<uint64_t>(1, budget / 2 / trees.size() / offer_bytes);
    }
    ConsoleCapture capture;
    std::vector<ClimbedTree> results(trees.size());
    const int wanted = std::max(workers, 1);
    workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(wanted), trees.size()));
    if (workers == 0)
        return results;
    const int idle_from_start = wanted - workers;
    std::vector<std::unique_ptr<ClimbWorker>> pool = make_workers<ClimbWorker>(tree, workers);
    {
        ParkedSearchVectors parked(tree, params);
        // The last climbs would leave the workers without a tree idle: each worker that finds
        // none left gives its thread to the climbs still running, whose kernels then share
        // their patterns out on the process's thread team (one climb at a time holds it; the
        // others run alone meanwhile). Plain threads, not an OpenMP region: the team serves
        // no loop from inside one.
        // A climb that records its offers may take them too: the NNI rounds it then evaluates on
        // workers of its own are recorded as its own evaluations are. Threads beyond the trees
        // are idle from the start.
        std::atomic<size_t> next{0};
        std::atomic<int> tail_threads{1 + idle_from_start};
        auto run = [&](ClimbWorker &worker) {
            OpenMPAlone alone;
            for (size_t k = next.fetch_add(1); k < trees.size(); k = next.fetch_add(1))
                results[k] = worker.climb(trees[k], nullptr, nullptr, offers_per_climb, &tail_threads);
            tail_threads.fetch_add(1, std::memory_order_relaxed);
        };
        std::vector<std::thread> threads;
        for (int w = 1; w < workers; w++)
            threads.emplace_back(run, std::ref(*pool[static_cast<size_t>(w)]));
        run(*pool[0]);
        for (std::thread &thread : threads)
            thread.join();
        pool.clear();
        release_worker_memory();
    }
    return results;
}

void offerRecordedTrees(MorvaneTree &tree, const std::vector<RecordedOffer> &offers) {
    std::vector<MorvaneTree::OfferedTree> trees;
    trees.reserve(offers.size());
    for (const RecordedOffer &offer : offers)
        trees.push_back({offer.logl, offer.patterns.data(), &offer.tree});
    tree.saveTreesWithPatterns(trees.data(), trees.size());
}

ClimbReplay &lastClimbReplay() {
    static ClimbReplay counts;
    return counts;
}

bool canIterateSideBySide(MorvaneTree &tree, const Params &params) {
    if (!canClimbSideBySide(tree, params))
        return false;
    // Other perturbations: the important-quartet one and the stable-split ones (whose draws
    // depend on the pool's split counts), and the bootstrap alignments of each iteration.
    if (!params.snni || params.orl_mode || params.adaptive_perturbation || params.tabu_search || params.ff_switch ||
        tree.perturbation_mode == 2)
        return false;
    // The topology count of every perturbed tree is kept by the search tree.
    if (params.count_trees)
        return false;
    // Coravel: each offer of a climb takes a number from the run's stream, and how many
    // trees a climb offers depends on the cut-off the replicates give at its start, so the
    // next iteration's perturbation is not known before the climb ahead of it is offered.
    if (!tree.boot_orig_logl.empty() || params.stop_condition == STOP_BOOTSTRAP_CORRELATION)
        return false;
    return true;
}

int iterationWorkerCount(MorvaneTree &tree, const Params &params, int threads) {
    if (!canIterateSideBySide(tree, params))
        return 1;
    return startTreeWorkerCount(tree, params, threads, static_cast<size_t>(std::max(threads, 1)));
}

struct IterationWorkers::Shared {
    // What a worker writes goes to the climb it runs.
    ConsoleCapture capture;

    struct Job {
        PerturbedStart start;
        ClimbedTree result;
        std::atomic<bool> abandoned{false};
        bool done = false;
    };

    std::vector<std::unique_ptr<ClimbWorker>> workers;
    // the search tree's vectors while the workers exist
    std::unique_ptr<ParkedSearchVectors> parked;
    std::vector<std::thread> threads;
    mutable std::mutex lock;
    std::condition_variable work_ready, job_done;
    std::deque<std::shared_ptr<Job>> queue;
    // every job submitted and not yet taken or abandoned, and how many of them are not done
    std::map<long, std::shared_ptr<Job>> jobs;
    int unfinished = 0;
    bool closing = false;
    // Workers waiting for a climb give their threads to the climbs running (the last climbs of
    // the search): one more thread each for their kernels.
    int waiting = 0;
    std::atomic<int> climb_threads{1};

    void work(ClimbWorker &worker) {
        while (true) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> hold(lock);
                if (queue.empty() && !closing) {
                    climb_threads.store(1 + ++waiting, std::memory_order_relaxed);
                    work_ready.wait(hold, [&] { return closing || !queue.empty(); });
                    climb_threads.store(1 + --waiting, std::memory_order_relaxed);
                }
                if (queue.empty())
                    return;
                job = queue.front();
                queue.pop_front();
            }
            ClimbedTree result = worker.climb(job->start.tree, &job->start.moves, &job->abandoned, 0, &climb_threads);
            {
                std::lock_guard<std::mutex> hold(lock);
                job->result = std::move(result);
                job->done = true;
                // an abandoned climb was no longer counted
                if (!job->abandoned.load(std::memory_order_relaxed))
                    unfinished--;
            }
            job_done.notify_all();
        }
    }
};

IterationWorkers::IterationWorkers(MorvaneTree &search, int workers) : shared_(new Shared) {
    // Made on the calling thread: the bindings read the search tree, which no worker touches.
    const size_t slots =
        sideBySideWorkerSlots(search, search.searchParams(), std::max(workers, 1));
    map_large_blocks_apart();
    for (int w = 0; w < std::max(workers, 1); w++)
        shared_->workers.emplace_back(new ClimbWorker(search, slots));
    shared_->parked.reset(new ParkedSearchVectors(search, search.searchParams()));
    for (auto &worker : shared_->workers) {
        ClimbWorker *own = worker.get();
        shared_->threads.emplace_back([this, own] {
            OpenMPAlone alone;
            shared_->work(*own);
        });
    }
}

IterationWorkers::~IterationWorkers() {
    abandonAll();
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->closing = true;
    }
    shared_->work_ready.notify_all();
    for (std::thread &thread : shared_->threads)
        thread.join();
    shared_->workers.clear();
    release_worker_memory();
    shared_->parked.reset();
}

int IterationWorkers::size() const { return static_cast<int>(shared_->workers.size()); }

int IterationWorkers::unfinished() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->unfinished;
}

void IterationWorkers::submit(long ticket, PerturbedStart start, bool next_in_line) {
    std::shared_ptr<Shared::Job> job(new Shared::Job);
    job->start = std::move(start);
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        ASSERT(shared_->jobs.count(ticket) == 0 && "a ticket is submitted once");
        shared_->jobs[ticket] = job;
        if (next_in_line)
            shared_->queue.push_front(job);
        else
            shared_->queue.push_back(job);
        shared_->unfinished++;
    }
    shared_->work_ready.notify_one();
}

bool IterationWorkers::waitFor(long ticket, int unfinished_below) {
    std::unique_lock<std::mutex> hold(shared_->lock);
    auto found = shared_->jobs.find(ticket);
    ASSERT(found != shared_->jobs.end() && "only a submitted ticket is waited for");
    std::shared_ptr<Shared::Job> job = found->second;
    shared_->job_done.wait(hold, [&] { return job->done || shared_->unfinished < unfinished_below; });
    return job->done;
}

ClimbedTree IterationWorkers::take(long ticket) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    auto found = shared_->jobs.find(ticket);
    ASSERT(found != shared_->jobs.end() && found->second->done && "only a finished climb is taken");
    ClimbedTree result = std::move(found->second->result);
    shared_->jobs.erase(found);
    return result;
}

void IterationWorkers::abandon(long ticket) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    auto found = shared_->jobs.find(ticket);
    if (found == shared_->jobs.end())
        return;
    std::shared_ptr<Shared::Job> job = found->second;
    shared_->jobs.erase(found);
    job->abandoned.store(true, std::memory_order_relaxed);
    if (!job->done)
        shared_->unfinished--;
    auto queued = std::find(shared_->queue.begin(), shared_->queue.end(), job);
    if (queued != shared_->queue.end())
        shared_->queue.erase(queued);
}

void IterationWorkers::abandonAll() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    for (auto &entry : shared_->jobs)
        entry.second->abandoned.store(true, std::memory_order_relaxed);
    shared_->jobs.clear();
    shared_->queue.clear();
    shared_->unfinished = 0;
}

IterationReplay &lastIterationReplay() {
    static IterationReplay counts;
    return counts;
}

// ---------------------------------------------------------------------------------------
// One climb's NNI rounds on worker copies of the search tree
// ---------------------------------------------------------------------------------------

namespace {

// Both moves of one branch as the search tree's evaluation leaves them: the nodes in the
// order it took them, the swapped records as positions in their nodes' lists, the scores and
// lengths, and the trees offered, in order.
struct EvaluatedBranch {
    int node1 = -1, node2 = -1;
    std::ptrdiff_t position1[2] = {0, 0}, position2[2] = {0, 0};
    double logl[2] = {0.0, 0.0};
    std::vector<DoubleVector> lengths[2];
    std::vector<RecordedOffer> offers;
};

// Gives w the search tree's shape exactly: the same node ids, each node's neighbours in the
// same order with the same record ids and lengths, the same root. A tree read from a string
// would number and order them by the string, and the evaluation of a branch follows the
// lists' order (which moves come first, which lengths are fitted first).
// The search tree's nodes by id go to `source`.
void mirror_search_tree(PhyloTree &w, PhyloTree &search, std::vector<PhyloNode *> &by_id, std::vector<Node *> &source) {
    w.freeNode();
    w.root = nullptr;
    source.assign(static_cast<size_t>(search.nodeNum), nullptr);
    std::vector<Node *> pending{search.root};
    while (!pending.empty()) {
        Node *node = pending.back();
        pending.pop_back();
        ASSERT(node->id >= 0 && node->id < search.nodeNum);
        if (source[node->id])
            continue;
        source[node->id] = node;
        for (Neighbor *nei : node->neighbors)
            if (!source[nei->node->id])
                pending.push_back(nei->node);
    }
    by_id.assign(source.size(), nullptr);
    for (size_t id = 0; id < source.size(); id++) {
        ASSERT(source[id]);
        by_id[id] = static_cast<PhyloNode *>(w.newNode(static_cast<int>(id), source[id]->name.c_str()));
    }
    for (size_t id = 0; id < source.size(); id++)
        for (Neighbor *nei : source[id]->neighbors)
            by_id[id]->addNeighbor(by_id[nei->node->id], nei->length, nei->id);
    w.rooted = search.rooted;
    w.leafNum = search.leafNum;
    w.nodeNum = search.nodeNum;
    w.branchNum = search.branchNum;
    w.root = by_id[search.root->id];
    w.curScore = search.curScore;
    w.initializeAllPartialLh();
    w.clearAllPartialLH();
    w.current_it = w.current_it_back = nullptr;
}

// Before a worker computes the vector of one of its records, the search tree may hold it
// valid already: an inner node there keeps one vector, turned towards whichever neighbour
// last needed it. A vector depends only on the subtree behind its record, that subtree's
// lengths and the model, all of which the mirror shares while no move is under evaluation,
// so the search tree's copy is bitwise the vector the worker would compute. Walking the
// directions an evaluation will read, as the likelihood walk does, the worker copies each
// out-of-date one the search tree holds, and goes on below only those it must compute: a
// round's first branches would otherwise redo the search tree's work. Only what a branch
// reads is copied, so the copies cost no more memory traffic than they save. Trees that save
// memory keep their slots to themselves.
class PartialBorrower {
public:
    // The mirrored w (by_id: its nodes by id) of the search tree (source: its nodes by id).
    PartialBorrower(PhyloTree &w, PhyloTree &search, const std::vector<PhyloNode *> &by_id,
                    const std::vector<Node *> &source)
        : w_(w), by_id_(by_id), source_(source), lh_size_(search.getPartialLhSize()),
          scale_size_(search.getScaleNumSize()) {
        enabled_ = !search.savesMemory() && !w.savesMemory() && lh_size_ == w.getPartialLhSize() &&
                   scale_size_ == w.getScaleNumSize();
    }

    // Takes what the evaluation of the branch between the nodes of ids id1 and id2 reads:
    // the four directions away from it (the central and inward ones change with the moves).
    void prepareBranch(int id1, int id2) {
        if (!enabled_)
            return;
        for (int id : {id1, id2}) {
            PhyloNode *node = by_id_[id];
            const int other = id == id1 ? id2 : id1;
            for (size_t k = 0; k < node->neighbors.size(); k++)
                if (node->neighbors[k]->node->id != other)
                    take(node, k);
        }
    }

    // Copies taken so far.
    size_t copies() const { return copies_; }

private:
    // The record at position k of dad's neighbours, and what lies behind it.
    void take(PhyloNode *dad, size_t k) {
        PhyloNeighbor *record = static_cast<PhyloNeighbor *>(dad->neighbors[k]);
        Node *node = record->node;
        if (record->isLikelihoodComputed() || node->isLeaf())
            return;
        Node *source_dad = source_[dad->id];
        PhyloNeighbor *held = k < source_dad->neighbors.size()
                                  ? static_cast<PhyloNeighbor *>(source_dad->neighbors[k])
                                  : nullptr;
        if (held && held->node->id == node->id && held->isLikelihoodComputed() && held->partial_lh &&
            held->scale_count) {
            // the node's one vector turns to this record, as a computation of it would turn it
            w_.reorientPartialLh(record, dad);
            ASSERT(record->partial_lh && record->scale_count);
            std::copy(held->partial_lh, held->partial_lh + lh_size_, record->partial_lh);
            std::copy(held->scale_count, held->scale_count + scale_size_, record->scale_count);
            record->computed_flags |= LH_COMPUTED;
            copies_++;
            return;
        }
        PhyloNode *below = by_id_[node->id];
        for (size_t j = 0; j < below->neighbors.size(); j++)
            if (below->neighbors[j]->node != dad)
                take(below, j);
    }

    PhyloTree &w_;
    const std::vector<PhyloNode *> &by_id_;
    const std::vector<Node *> &source_;
    size_t lh_size_, scale_size_;
    bool enabled_ = false;
    size_t copies_ = 0;
};

class NNIWorker {
public:
    NNIWorker(MorvaneTree &search, size_t slots) {
        Alignment *alignment = search.aln;
        tree_.reset(static_cast<RecordingTree *>(
            new_quiet_search_tree([alignment] { return new RecordingTree(alignment); })));
        RecordingTree &w = *tree_;
        w.tree_save_mode = 2;
        if (!search.constraintTree.empty())
            w.constraintTree.readConstraint(search.constraintTree);
        bind_to_search_tree(w, search, slots);
    }
    ~NNIWorker() { unbind_from_search_tree(*tree_); }
    NNIWorker(const NNIWorker &) = delete;
    NNIWorker &operator=(const NNIWorker &) = delete;

    // The search tree as it stands, read only: several workers take it at once.
    void mirror(MorvaneTree &search) {
        mirror_search_tree(*tree_, search, by_id_, source_);
        borrower_.reset(new PartialBorrower(*tree_, search, by_id_, source_));
        tree_->logl_cutoff = search.logl_cutoff;
        tree_->with_tree_strings = offers_take_tree_strings(search);
    }

    EvaluatedBranch evaluate(int id1, int id2) {
        EvaluatedBranch result;
        RecordingTree &w = *tree_;
        borrower_->prepareBranch(id1, id2);
        w.offers = &result.offers;
        NNIMove moves[2];
        w.getBestNNIForBran(by_id_[id1], by_id_[id2], moves);
        w.offers = nullptr;
        result.node1 = moves[0].node1->id;
        result.node2 = moves[0].node2->id;
        for (int k = 0; k < 2; k++) {
            result.position1[k] = moves[k].node1Nei_it - moves[k].node1->neighbors.begin();
            result.position2[k] = moves[k].node2Nei_it - moves[k].node2->neighbors.begin();
            result.logl[k] = moves[k].newloglh;
            result.lengths[k] = std::move(moves[k].newLengths);
        }
        return result;
    }

    // Vectors copied from the search tree since the last mirror.
    size_t copies() const { return borrower_ ? borrower_->copies() : 0; }

private:
    std::unique_ptr<RecordingTree> tree_;
    std::vector<PhyloNode *> by_id_;
    std::vector<Node *> source_;
    std::unique_ptr<PartialBorrower> borrower_;
};

} // namespace

bool canEvaluateNNIsSideBySide(MorvaneTree &tree, const Params &params) {
    // Only the climbs that offer their trees stay on the search tree; the others climb side
    // by side as a whole.
    if (tree.tree_save_mode != 2 || tree.num_threads <= 1)
        return false;
    // The memory-saving mode is no bar: the workers save memory too (SideBySideNNIs).
    if (!workers_compute_as_the_tree(tree, params))
        return false;
    // A climb of a side-by-side iteration is a worker's already.
    if (tree.climb_abandoned)
        return false;
    // With several processes the evaluation takes in the other processes' trees.
    if (MPIHelper::getInstance().getNumProcesses() > 1)
        return false;
    // The per-tree log lines and files are written from the search tree's state at each offer.
    if (params.print_tree_lh || params.write_intermediate_trees)
        return false;
    // A rooted tree's moves depend on its branch directions.
    if (tree.rooted)
        return false;
    return true;
}

namespace {

// What the workers take from the search tree when they are made.
struct WorkerBinding {
    const void *model, *rate, *factory, *alignment, *params;
    int leaves, nodes, threads, kernel;
    size_t vector_size;
    bool newton, discard_saturated, constrained;
    bool operator==(const WorkerBinding &o) const {
        return model == o.model && rate == o.rate && factory == o.factory && alignment == o.alignment &&
               params == o.params && leaves == o.leaves && nodes == o.nodes && threads == o.threads &&
               kernel == o.kernel && vector_size == o.vector_size && newton == o.newton &&
               discard_saturated == o.discard_saturated && constrained == o.constrained;
    }
};

WorkerBinding binding_of(MorvaneTree &search) {
    return {search.getModel(),
            search.getRate(),
            search.getModelFactory(),
            search.aln,
            search.params,
            search.leafNum,
            search.nodeNum,
            search.num_threads,
            static_cast<int>(search.kernel_level),
            search.getPartialLhSize(),
            search.newton_branch_opt,
            search.discard_saturated,
            !search.constraintTree.empty()};
}

} // namespace

struct SideBySideNNIs::Shared {
    MorvaneTree *search = nullptr;
    WorkerBinding binding;
    std::vector<std::unique_ptr<NNIWorker>> workers;
    size_t copies = 0;
};

SideBySideNNIs::SideBySideNNIs(MorvaneTree &search, int workers) : shared_(new Shared) {
    shared_->search = &search;
    shared_->binding = binding_of(search);
    Params &params = search.searchParams();
    // worker 0 is the calling thread's
    workers = std::max(workers, 1);
    // A tree that saves memory has workers that save memory too.
    const size_t slots = search.savesMemory() ? memory_saving_worker_slots(search, workers) : 0;
    uint64_t per_worker = worker_memory(search);
    if (slots > 0)
        per_worker -= std::min<uint64_t>(per_worker, (full_worker_slots(search) - slots) * vector_memory(search));
    workers = workersWithinMemory(workers, per_worker, worker_budget(search, params, false));
    map_large_blocks_apart();
    for (int w = 0; w < workers; w++)
        shared_->workers.emplace_back(new NNIWorker(search, slots));
}

SideBySideNNIs::~SideBySideNNIs() {
    shared_->workers.clear();
    release_worker_memory();
}

int SideBySideNNIs::size() const { return static_cast<int>(shared_->workers.size()); }

size_t SideBySideNNIs::lastCopies() const { return shared_->copies; }

bool SideBySideNNIs::fits(MorvaneTree &search) const {
    return shared_->search == &search && shared_->binding == binding_of(search);
}

void SideBySideNNIs::evaluate(Branches &branches, std::vector<NNIMove> &positive) {
    MorvaneTree &search = *shared_->search;
    std::vector<std::pair<int, int>> order;
    for (auto &branch : branches)
        order.push_back({branch.second.first->id, branch.second.second->id});
    std::vector<EvaluatedBranch> results(order.size());
    const int members = static_cast<int>(std::min(shared_->workers.size(), order.size()));
    std::atomic<size_t> next{0}, copies{0};
    // Members that come take the search tree's shape, then branches until none is left;
    // member 0 evaluates all that the others did not reach. A member that comes when every
    // branch is taken leaves at once: its copy of the tree would only keep the round waiting.
    SpinTeam::shared().run(members, [&](int member, int) {
        size_t k = next.fetch_add(1);
        if (k >= order.size())
            return;
        NNIWorker &worker = *shared_->workers[member];
        worker.mirror(search);
        for (; k < order.size(); k = next.fetch_add(1))
            results[k] = worker.evaluate(order[k].first, order[k].second);
        copies.fetch_add(worker.copies(), std::memory_order_relaxed);
    });
    shared_->copies = copies.load();

    // The offers and the choice of each branch's move, in the search tree's own order
    std::vector<PhyloNode *> by_id(static_cast<size_t>(search.nodeNum), nullptr);
    for (auto &branch : branches) {
        by_id[branch.second.first->id] = static_cast<PhyloNode *>(branch.second.first);
        by_id[branch.second.second->id] = static_cast<PhyloNode *>(branch.second.second);
    }
    std::vector<MorvaneTree::OfferedTree> offers;
    for (EvaluatedBranch &result : results)
        for (RecordedOffer &offer : result.offers)
            offers.push_back({offer.logl, offer.patterns.data(), &offer.tree});
    search.saveTreesWithPatterns(offers.data(), offers.size());
    for (EvaluatedBranch &result : results) {
        NNIMove moves[2];
        for (int k = 0; k < 2; k++) {
            NNIMove &move = moves[k];
            move.node1 = by_id[result.node1];
            move.node2 = by_id[result.node2];
            move.node1Nei_it = move.node1->neighbors.begin() + result.position1[k];
            move.node2Nei_it = move.node2->neighbors.begin() + result.position2[k];
            move.newloglh = result.logl[k];
            move.newLengths = std::move(result.lengths[k]);
        }
        // the better move; ties go to the second
        NNIMove &best = moves[0].newloglh > moves[1].newloglh ? moves[0] : moves[1];
        if (best.newloglh > search.curScore)
            positive.push_back(best);
    }
}
