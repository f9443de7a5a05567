// The AUTO thread count: whole-tree branch-length optimisation on the run's own alignment and
// model is timed with one, two, three and more threads, and the count beyond which more
// threads no longer pay is kept.
#include <cmath>
#include <iostream>
#include <vector>

#include <omp.h>

#include "tree/phylotree.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "utils/mpihelper.h"
#include "utils/tools.h"

namespace {
// One console line of the test, between hiding and showing the progress display.
template <class Write> void test_line(PhyloTree &tree, Write write) {
    tree.hideProgress();
    write(std::cout);
    tree.showProgress();
}
} // namespace

int PhyloTree::testNumThreads() {
    const Params &settings = likelihoodSettings();
    int max_procs = countPhysicalCPUCores() / MPIHelper::getInstance().countSameHost();
    if (settings.num_threads_max > 0 && max_procs > settings.num_threads_max)
        max_procs = settings.num_threads_max;
    if (max_procs < 1)
        max_procs = 1;
    std::cout << "Measuring multi-threading efficiency up to " << max_procs << " CPU cores" << std::endl;
    double min_time = max_procs;

    double saved_score = curScore;
    std::vector<std::string> trees = {getTreeString()};
    setLikelihoodKernel(kernel_level);
    initProgress(max_procs, "Determining AUTO threadcount", "tried", "threadcount");

    int rounds = 1, best = 0;
    std::vector<double> times;
    TreeGenType shape = settings.tree_gen != TREE_GEN_NONE ? static_cast<TreeGenType>(settings.tree_gen) : YULE_HARDING;
    for (int proc = 1; proc <= max_procs; proc++) {
        trackProgress(1);
        omp_set_num_threads(proc);
        setNumThreads(proc);
        initializeAllPartialLh();
        double begin = omp_get_wtime();
        double logl = 0.0, elapsed = 0.0;
        for (size_t j = 0; j < trees.size(); j++) {
            size_t trees_at_start = trees.size();
            readTreeString(trees[j]);
            logl = optimizeAllBranches(rounds, 0.001, 100);
            elapsed = omp_get_wtime() - begin;
            if (proc == 1 && j == 0 && 10 * elapsed < min_time) {
                test_line(*this, [](std::ostream &out) {
                    out << "Increase to " << 10 << " rounds for branch lengths" << std::endl;
                });
                logl = optimizeAllBranches(10 - rounds, 0.001, 100);
                rounds = 10;
                elapsed = omp_get_wtime() - begin;
            }
            // until one pass on one thread takes min_time, and always a second tree
            if ((proc == 1 && elapsed < min_time) || trees_at_start == 1) {
                generateRandomTree(shape);
                wrapperFixNegativeBranch(true);
                trees.push_back(getTreeString());
            }
            curScore = saved_score;
        }
        if (proc == 1)
            test_line(*this, [&](std::ostream &out) { out << trees.size() << " trees examined" << std::endl; });
        deleteAllPartialLh();
        times.push_back(elapsed);
        double speedup = times[0] / elapsed;
        test_line(*this, [&](std::ostream &out) {
            out << "Threads: " << proc << " / Time: " << elapsed << " sec / Speedup: " << speedup
                << " / Efficiency: " << static_cast<int>(std::round(100 * speedup / proc))
                << "% / LogL: " << static_cast<int>(logl) << std::endl;
        });
        // efficiency of 50% or less, or slower than the best so far: more threads do not pay
        if (proc >= 2 * speedup)
            break;
        if (proc > 1 && elapsed > 1.1 * times[best])
            break;
        if (0.95 * times[best] >= elapsed)
            best = proc - 1;
    }
    doneProgress();
    readTreeString(trees[0]);
    std::cout << "BEST NUMBER OF THREADS: " << best + 1 << std::endl << std::endl;
    setNumThreads(best + 1);
    // the trial passes read trees whose class lengths say nothing of the run's start
    if (auto *mixlen_tree = dynamic_cast<PhyloTreeMixlen *>(this))
        mixlen_tree->clear_relative_treelen();
    return best + 1;
}
