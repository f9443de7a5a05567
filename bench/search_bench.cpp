// Whole tree searches on simulated data (tests/tools/simulated_alignment.h): 100 x 2000 and
// 500 x 2000 DNA under GTR+G4 and 100 x 500 protein under LG+G4, from parsimony start trees,
// at 1 and 8 threads. Prints the wall time, the final log-likelihood and the iterations.
// Arguments: [nstop [ninit [sets]]], sets a comma list of dna100, dna500, prot100 (default all);
// the default stop rule (nstop 100, ninit 100) takes long on the 500-taxon set.
// With --seeds first (search_bench --seeds [nstop [ninit [sets]]], sets default dna100), each set
// is searched from seeds 1 to 5 at 8 threads and the spread of the five best log-likelihoods is
// printed: a search that finds the optimum ends there from every seed.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelsdefinition.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_run.h"
#include "utils/banner.h"
#include "utils/kernelconfig.h"
#include "utils/mpihelper.h"
#include "utils/random.h"

namespace {

std::string data_path(const char *name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/data/" + name;
}

Alignment *simulated_alignment(int ntaxa, int nsites, bool protein, const std::string &file) {
    simulated::SimulationSpec spec;
    spec.ntaxa = ntaxa;
    spec.nsites = nsites;
    spec.protein = protein;
    spec.lg_file = data_path("LG.txt");
    spec.seed = 2026;
    spec.mean_branch_length = 0.05;
    simulated::simulateAlignment(spec).writePhylip(file);
    InputType intype;
    std::streambuf *saved = std::cout.rdbuf(nullptr);
    Alignment *aln = new Alignment(file.c_str(), nullptr, intype, "");
    std::cout.rdbuf(saved);
    return aln;
}

} // namespace

int main(int argc, char **argv) {
    const bool seeds_mode = argc > 1 && std::string(argv[1]) == "--seeds";
    char **args = seeds_mode ? argv + 1 : argv;
    const int nargs = seeds_mode ? argc - 1 : argc;
    int nstop = nargs > 1 ? std::atoi(args[1]) : 100;
    int ninit = nargs > 2 ? std::atoi(args[2]) : 100;
    std::string sets = nargs > 3 ? args[3] : seeds_mode ? "dna100" : "dna100,dna500,prot100";
    const std::vector<int> seeds = seeds_mode ? std::vector<int>{1, 2, 3, 4, 5} : std::vector<int>{1};
    const std::vector<int> thread_counts = seeds_mode ? std::vector<int>{8} : std::vector<int>{1, 8};
    struct Set {
        const char *name;
        int ntaxa, nsites;
        bool protein;
        const char *model;
    } all[] = {{"dna100", 100, 2000, false, "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}"},
               {"dna500", 500, 2000, false, "GTR{1,4,0.7,1.3,3.5}+F{0.3,0.2,0.22,0.28}+G4{0.5}"},
               {"prot100", 100, 500, true, "LG+G4{0.5}"}};
    MPIHelper::getInstance().init(argc, argv);
    // the widest kernels the processor runs, as a run without -lk gets them
    int isa = instrset_detect();
    set_kernel_config(isa >= 9 ? LK_AVX512 : (isa >= 8 && hasFMA3()) ? LK_AVX_FMA : isa >= 7 ? LK_AVX : LK_SSE2);
    std::printf("search on simulated data: nstop %d, ninit %d\n", nstop, ninit);
    std::printf("%-8s %5s %7s %10s %16s %10s\n", "set", "seed", "threads", "wall s", "best logL", "iterations");
    for (const Set &set : all) {
        if (sets.find(set.name) == std::string::npos)
            continue;
        std::string file = std::string("/tmp/search_bench_") + set.name + ".phy";
        Params::getInstance().setDefaults();
        Alignment *aln = simulated_alignment(set.ntaxa, set.nsites, set.protein, file);
        std::unique_ptr<ModelsBlock> models(readModelsDefinition(Params::getInstance()));
        double lowest = 0.0, highest = 0.0;
        for (size_t run = 0; run < seeds.size() * thread_counts.size(); run++) {
            const int seed = seeds[run / thread_counts.size()];
            const int threads = thread_counts[run % thread_counts.size()];
            Params &params = Params::getInstance();
            params.setDefaults();
            // the shortest branch an analysis allows (0 lets lengths reach underflow)
            params.min_branch_length = 1e-6;
            static std::string prefix = "/tmp/search_bench";
            params.out_prefix = &prefix[0];
            params.ran_seed = seed;
            params.start_tree = 1;
            params.num_threads = threads;
            params.unsuccess_iteration = nstop;
            params.numInitTrees = ninit;
            params.lk_kernel = kernel_config().level;
            verbose_mode = VB_QUIET;
            if (randstream)
                finish_random();
            init_random(params.ran_seed);
            std::streambuf *saved = std::cout.rdbuf(nullptr);
            auto start = std::chrono::steady_clock::now();
            morvanetree_run::RunResult r = morvanetree_run::reconstruct(aln, set.model, models.get());
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::cout.rdbuf(saved);
            std::printf("%-8s %5d %7d %10.2f %16.4f %10d\n", set.name, seed, threads, wall, r.best_score,
                        r.iterations);
            std::fflush(stdout);
            lowest = run == 0 ? r.best_score : std::min(lowest, r.best_score);
            highest = run == 0 ? r.best_score : std::max(highest, r.best_score);
        }
        if (seeds_mode)
            std::printf("%-8s spread of the best log-likelihoods over the seeds: %.4f\n", set.name, highest - lowest);
        delete aln;
    }
    return 0;
}
