// The derivative pass of the MCMCTree export (every branch's gradient, second derivative and
// per-pattern derivatives, then the Hessian from them) against one Newton round over all branch
// lengths (optimizeAllBranches with one iteration), on the true trees of simulated DNA
// alignments of 100 and 500 taxa under GTR+G4, one thread. Aim: the export at most 1.5 times
// the Newton round.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "main/mcmctree.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tests/tools/simulated_alignment.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

// For 100 and then 500 taxa, simulates an alignment, binds it to its own true tree and times two
// jobs on that one tree. The Newton job runs first and resets the branch lengths on each repeat,
// while the export job works on the lengths the last Newton repeat left behind. Each job keeps its
// fastest of three repeats, and one row per taxon count shows both times and their ratio.
int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    params.min_branch_length = 1e-6;
    params.num_threads = 1;
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    set_kernel_config(LK_AVX_FMA);
    params.lk_kernel = LK_AVX_FMA;
    std::printf("%6s %9s %14s %14s %14s %8s\n", "taxa", "patterns", "Newton s", "export s", "of it derivs",
                "ratio");
    for (int taxa : {100, 500}) {
        simulated::SimulationSpec spec;
        spec.ntaxa = taxa;
        spec.nsites = 2000;
        spec.seed = 20261227;
        const simulated::SimulatedData data = simulated::simulateAlignment(spec);
        // mkdtemp overwrites the X's in place, so this must be a writable array, refilled from the
        // literal on each pass.
        char folder[] = "/tmp/morvane_mcmctree_bench.XXXXXX";
        if (!mkdtemp(folder))
            return 1;
        const std::string path = std::string(folder) + "/sim.phy";
        data.writePhylip(path);
        InputType intype;
        std::ostringstream quiet;
        // quiet dies at the end of the pass, so std::cout must get its own buffer back before
        // then.
        std::streambuf *console = std::cout.rdbuf(quiet.rdbuf());
        Alignment aln(path.c_str(), nullptr, intype, "");
        std::cout.rdbuf(console);
        // rmdir removes only an empty directory, so the file goes first.
        std::remove(path.c_str());
        rmdir(folder);
        PhyloTree tree;
        std::istringstream in(data.tree_newick);
        bool rooted = false;
        tree.readTree(in, rooted);
        tree.setParams(&params);
        tree.setAlignment(&aln);
        std::string model = "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}";
        tree.setModelFactory(new ModelFactory(params, model, &tree, block.get()));
        tree.setLikelihoodKernel(LK_AVX_FMA);
        tree.setNumThreads(1);
        tree.initializeAllPartialLh();
        DoubleVector start;
        tree.saveBranchLengths(start);
        const double newton = bench_timing::fastest_of(3, [&](int) {
            // Without this, the second and third repeats would start from lengths already improved
            // by the first.
            tree.restoreBranchLengths(start);
            tree.clearAllPartialLH();
            tree.computeLikelihood();
            tree.optimizeAllBranches(1);
        });
        double derivatives = 1e300;
        const double exported = bench_timing::fastest_of(3, [&](int) {
            tree.clearAllPartialLH();
            // Refills the partial likelihoods before the inner clock starts, so this pass counts
            // in "export s" but not in "of it derivs".
            tree.curScore = tree.computeLikelihood();
            const auto start = bench_timing::Clock::now();
            computeHessian(&tree);
            // Keeps its own minimum, so it may come from a different repeat than the fastest
            // export.
            derivatives = std::min(derivatives, bench_timing::seconds_since(start));
            Eigen::MatrixXd hessian;
            Eigen::RowVectorXd lengths, gradient;
            std::ostringstream newick;
            printMCMCFileFormat(&tree, hessian, newick, lengths, gradient, nullptr, 0, false, 0);
        });
        // A Newton time of 0.20 s and an export time of 0.30 s give the ratio 1.50, exactly the
        // aim's limit.
        std::printf("%6d %9zu %14.4f %14.4f %14.4f %8.2f\n", taxa, aln.size(), newton, exported, derivatives,
                    exported / newton);
        std::fflush(stdout);
    }
    return 0;
}
