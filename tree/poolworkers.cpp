// Worker likelihood trees for loops over independent trees: each worker reads a tree string
// and optimises its branch lengths on one thread, on the search tree's alignment and model.
#include "tree/poolworkers.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "alignment/alignment.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// A likelihood tree that borrows the search tree's model factory, model and rate model: it
// binds them without taking them over and lets them go before it is destroyed, so the
// destructor of the tree never deletes what the search tree owns.
class WorkerTree {
public:
    explicit WorkerTree(PhyloTree &search) : tree_(new PhyloTree(search.aln)) {
        PhyloTree &w = *tree_;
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
    ~WorkerTree() {
        // the model objects are the search tree's
        tree_->setModelFactory(nullptr);
        tree_->setModel(nullptr);
        tree_->setRate(nullptr);
    }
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

// Bytes one worker allocates: the partial likelihoods and scaling counters the tree itself
// estimates, and its per-tree buffers (derivatives, NNI pair, kernel scratch, per-branch
// pattern values). The estimate leaves the tree's slot count as it was.
uint64_t worker_memory(PhyloTree &tree) {
    const size_t slots = tree.lh_slot_count;
    uint64_t bytes = tree.getMemoryRequired(1, false);
    tree.lh_slot_count = slots;
    const uint64_t padded = tree.getPaddedPatternCount(tree.aln->num_states);
    bytes += 3 * static_cast<uint64_t>(tree.getPartialLhBytes());
    bytes += static_cast<uint64_t>(tree.getBufferPartialLhSize()) * sizeof(double);
    bytes += static_cast<uint64_t>(std::max(tree.branchNum, 1)) * padded * sizeof(double);
    return bytes;
}

} // namespace

bool canEvaluateSideBySide(PhyloTree &tree, const Params &params) {
    ModelSubst *model = tree.getModel();
    RateHeterogeneity *rate = tree.getRate();
    if (!tree.aln || !model || !rate || !tree.getModelFactory() || !tree.root)
        return false;
    // Coravel replicates are scored by every evaluated tree of the search tree itself, and
    // a tree-saving mode records the trees it evaluates: both are the search tree's state.
    if (params.gbo_replicates > 0 || tree.tree_save_mode != 0)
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
    // The memory-saving mode shares a few vector slots among the nodes and sizes them by the
    // run's memory limit: one full set per worker is what it means to avoid.
    if (params.lh_mem_save != 0)
        return false;
    // Verbose modes print per branch and per pass; lines from several trees would interleave.
    // (-wt and -wdt need no fallback: the evaluation writes no tree; the copy of the pool that
    // -wdt takes comes after the loop, from the pool.)
    if (verbose_mode >= VB_MED)
        return false;
    return true;
}

int workersWithinMemory(int wanted, uint64_t per_worker, uint64_t available) {
    if (wanted <= 1)
        return 1;
    if (per_worker == 0 || available == 0)
        return wanted;
    const uint64_t fit = available / 2 / per_worker;
    return static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(static_cast<uint64_t>(wanted), fit)));
}

uint64_t availableMemory() {
    // MemAvailable counts the page cache the kernel can give back; free pages alone do not.
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(13));
        uint64_t kilobytes = 0;
        if (fields >> kilobytes)
            return kilobytes * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
}

int startTreeWorkerCount(PhyloTree &tree, const Params &params, int threads, size_t trees) {
    const int wanted = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), trees));
    if (wanted <= 1 || !canEvaluateSideBySide(tree, params))
        return 1;
    uint64_t available = availableMemory();
    // a limit in bytes given to the run (-mem), when it is lower
    if (params.max_mem_size > 1.0 && (available == 0 || params.max_mem_size < static_cast<double>(available)))
        available = static_cast<uint64_t>(params.max_mem_size);
    return workersWithinMemory(wanted, worker_memory(tree), available);
}

std::vector<EvaluatedTree> evaluateStartTrees(PhyloTree &tree, const std::vector<std::string> &trees, int workers,
                                              int max_traversal, double tolerance, int max_newton_steps) {
    std::vector<EvaluatedTree> results(trees.size());
    workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(workers, 1)), trees.size()));
    if (workers == 0)
        return results;
    // Made on the calling thread: the bindings read the search tree, which no worker touches.
    std::vector<std::unique_ptr<WorkerTree>> pool;
    for (int w = 0; w < workers; w++)
        pool.emplace_back(new WorkerTree(tree));
    const long count = static_cast<long>(trees.size());
#pragma omp parallel for num_threads(workers) schedule(dynamic, 1)
    for (long k = 0; k < count; k++) {
        WorkerTree &worker = *pool[omp_get_thread_num()];
        results[k] = worker.evaluate(trees[k], max_traversal, tolerance, max_newton_steps);
    }
    return results;
}
