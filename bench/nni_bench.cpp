// Speed of one full NNI round: the best NNI of every inner branch (getBestNNIForBran) on the
// true tree of a simulated 1000-taxon DNA alignment under GTR+G4, in five-branch and
// one-branch mode, at the best kernel level of this processor, with 1 and 8 threads.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tests/tools/simulated_alignment.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

// Tests go from the most demanding level down, so the first match is the highest one: a processor
// with AVX but without FMA gets LK_AVX, and one with neither gets LK_SSE2.
int best_level() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
        return LK_AVX_FMA;
    if (__builtin_cpu_supports("avx"))
        return LK_AVX;
    return LK_SSE2;
}

} // namespace

// The alignment is simulated and read once, then shared by the four combinations of mode and
// thread count. Each combination builds its own tree and model, so none starts from partial
// likelihoods or branch lengths left by another.
int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    params.min_branch_length = 1e-6;
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));

    simulated::SimulationSpec spec;
    spec.ntaxa = 1000;
    spec.nsites = 1000;
    spec.seed = 20261219;
    simulated::SimulatedData data = simulated::simulateAlignment(spec);
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/morvane_nni_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    std::string path = std::string(folder) + "/sim.phy";
    data.writePhylip(path);
    InputType intype;
    // the reader's per-sequence report is not a figure of this benchmark
    std::ostringstream report;
    std::streambuf *console = std::cout.rdbuf(report.rdbuf());
    Alignment aln(path.c_str(), nullptr, intype, "");
    // The console buffer goes back before report is destroyed; otherwise std::cout would keep a
    // pointer to a dead buffer.
    std::cout.rdbuf(console);
    // The alignment is in memory by now, and rmdir removes only an empty folder, so the file has
    // to go first.
    std::remove(path.c_str());
    rmdir(folder);

    const int level = best_level();
    set_kernel_config(level);
    params.lk_kernel = level;
    for (bool five : {true, false})
        for (int threads : {1, 8}) {
            // Mode and thread count are set in params before the tree and the model factory
            // receive them.
            params.nni5 = five;
            params.num_threads = threads;
            omp_set_num_threads(threads);
            PhyloTree tree;
            std::istringstream in(data.tree_newick);
            bool rooted = false;
            tree.readTree(in, rooted);
            tree.setParams(&params);
            tree.setAlignment(&aln);
            std::string model_name = "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}";
            ModelFactory *factory = new ModelFactory(params, model_name, &tree, block.get());
            tree.setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
            tree.setNumThreads(threads);
            tree.setModelFactory(factory);
            tree.initializeAllPartialLh();
            // Computed before the clock starts, so the first full likelihood is not part of the
            // round's time; its value is the reference for the moves.
            double logl = tree.computeLikelihood();
            NodeVector nodes1, nodes2;
            // The two vectors run in parallel: nodes1[b] and nodes2[b] are the ends of one branch.
            // A fully resolved unrooted tree of 1000 taxa has 1000 - 3 = 997 inner branches.
            tree.generateNNIBraches(nodes1, nodes2);
            int better = 0;
            auto t0 = Clock::now();
            for (size_t b = 0; b < nodes1.size(); b++) {
                NNIMove move = tree.getBestNNIForBran(static_cast<PhyloNode *>(nodes1[b]),
                                                      static_cast<PhyloNode *>(nodes2[b]));
                // The comparison adds 1 or 0, and a tie does not count. The loop only evaluates
                // moves and applies none, so logl stays the right reference for every branch.
                better += move.newloglh > logl;
            }
            double seconds = seconds_since(t0);
            std::printf("NNI round  %d taxa %zu patterns  GTR+G4  level %d  %s  %d thread%s  %8.3f s  "
                        "%7.3f ms per branch  %d of %zu moves better than logL %.3f\n",
                        spec.ntaxa, aln.size(), level, five ? "five-branch" : "one-branch ", threads,
                        threads == 1 ? " " : "s", seconds, 1000 * seconds / nodes1.size(), better, nodes1.size(),
                        logl);
            std::fflush(stdout);
        }
    return 0;
}
