// Ultrafast bootstrap against the plain search on the simulated 100-taxon DNA set (100 x 2000,
// GTR+G4, tests/tools/simulated_alignment.h) at 8 threads, from the library's parsimony start
// trees as in a default run: the wall time of both, their ratio, the iterations of both, and
// the share of the Coravel run's time spent offering trees to the replicates (saveCurrentTree:
// pattern values, tree string and the RELL update of every replicate), with the number of
// trees offered.
// Arguments: [replicates [nstop [ninit [threads]]]] (default 1000 100 100 8).
#include <omp.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_run.h"
#include "tree/search/morvanetree.h"
#include "utils/banner.h"
#include "utils/checkpoint.h"
#include "utils/kernelconfig.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

// The search tree with a stopwatch around every tree it offers to the replicates.
class TimedTree : public MorvaneTree {
public:
    explicit TimedTree(Alignment *aln) : MorvaneTree(aln) {}
    double saveCurrentTree(double logl) override {
        auto start = Clock::now();
        double result = MorvaneTree::saveCurrentTree(logl);
        offer_seconds += seconds_since(start);
        ++offers;
        return result;
    }
    double offer_seconds = 0.0;
    long offers = 0;
};

struct Result {
    double wall, score, offer_seconds;
    int iterations;
    long offers;
};

// One reconstruction as the pipeline drives it, without checkpoint file.
Result reconstruct(Alignment *aln, const char *model, ModelsBlock *models) {
    Checkpoint checkpoint;
    auto start = Clock::now();
    std::unique_ptr<TimedTree> tree(new TimedTree(aln));
    Result r;
    r.score = morvanetree_run::searchWithTree(*tree, aln, model, models, checkpoint);
    r.wall = seconds_since(start);
    r.iterations = tree->stop_rule.curIteration;
    r.offer_seconds = tree->offer_seconds;
    r.offers = tree->offers;
    return r;
}

} // namespace

int main(int argc, char **argv) {
    const int replicates = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int nstop = argc > 2 ? std::atoi(argv[2]) : 100;
    const int ninit = argc > 3 ? std::atoi(argv[3]) : 100;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
    const char *model = "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}";
    MPIHelper::getInstance().init(argc, argv);
    int isa = instrset_detect();
    set_kernel_config(isa >= 9 ? LK_AVX512 : (isa >= 8 && hasFMA3()) ? LK_AVX_FMA : isa >= 7 ? LK_AVX : LK_SSE2);

    simulated::SimulationSpec spec;
    spec.ntaxa = 100;
    spec.nsites = 2000;
    spec.seed = 2026;
    spec.mean_branch_length = 0.05;
    const std::string file = "/tmp/coravel_bench_dna100.phy";
    simulated::simulateAlignment(spec).writePhylip(file);
    Params::getInstance().setDefaults();
    InputType intype;
    std::streambuf *saved = std::cout.rdbuf(nullptr);
    std::unique_ptr<Alignment> aln(new Alignment(file.c_str(), nullptr, intype, ""));
    std::cout.rdbuf(saved);
    std::unique_ptr<ModelsBlock> models(readModelsDefinition(Params::getInstance()));

    std::printf("Coravel on simulated DNA 100 x 2000 at %d threads: -B %d, nstop %d, ninit %d\n", threads,
                replicates, nstop, ninit);
    std::printf("%-8s %10s %16s %10s %12s %10s\n", "search", "wall s", "best logL", "iterations", "trees offered",
                "offer %");
    Result results[2];
    for (int coravel = 0; coravel < 2; ++coravel) {
        Params &params = Params::getInstance();
        params.setDefaults();
        // the shortest branch an analysis allows (0 lets lengths reach underflow)
        params.min_branch_length = 1e-6;
        static std::string prefix = "/tmp/coravel_bench";
        params.out_prefix = &prefix[0];
        params.ran_seed = 1;
        params.num_threads = threads;
        params.unsuccess_iteration = nstop;
        params.numInitTrees = ninit;
        params.lk_kernel = kernel_config().level;
        // the scaled kernels (-safe): unscaled ones can underflow on some trees of this set
        params.lk_safe_scaling = true;
        if (coravel) {
            // what -B sets: the replicates and the convergence stop rule
            params.gbo_replicates = replicates;
            params.stop_condition = STOP_BOOTSTRAP_CORRELATION;
        }
        verbose_mode = VB_QUIET;
        if (randstream)
            finish_random();
        init_random(params.ran_seed);
        saved = std::cout.rdbuf(nullptr);
        Result r = reconstruct(aln.get(), model, models.get());
        std::cout.rdbuf(saved);
        results[coravel] = r;
        std::printf("%-8s %10.2f %16.4f %10d %12ld %9.1f%%\n", coravel ? "Coravel" : "plain", r.wall, r.score,
                    r.iterations, r.offers, r.wall > 0 ? 100.0 * r.offer_seconds / r.wall : 0.0);
        std::fflush(stdout);
    }
    std::printf("time ratio Coravel / plain: %.2f (per iteration %.2f)\n", results[1].wall / results[0].wall,
                (results[1].wall / results[1].iterations) / (results[0].wall / results[0].iterations));
    return 0;
}
