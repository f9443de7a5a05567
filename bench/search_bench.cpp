// Whole tree searches on simulated data (tests/tools/simulated_alignment.h): 100 x 2000 and
// 500 x 2000 DNA under GTR+G4 and 100 x 500 protein under LG+G4, from the default start trees
// (the embedded library's parsimony trees), at 1 and 8 threads. Prints the wall time, the final
// log-likelihood and the iterations; of the initial pool ("pool s"), the generation of its start
// trees ("gen s") and their evaluation ("eval s"); the rest of the pool is the hill-climbing of
// the best of them. Of the iterations after the pool: those climbed by worker trees and taken
// ("taken"), those perturbed again because the pool's tree they drew had changed ("redraw"),
// the times all climbs ahead were dropped ("drops"), and those the search tree made itself
// ("own": they re-fit the model).
// Usage: search_bench [--seeds] [--exact] [--iterations N] [--threads LIST] [nstop [ninit [sets]]]
//   sets: a comma list of dna100, dna500, prot100 (default all); nstop and ninit default 100,
//   the default stop rule, which takes long on the 500-taxon set.
//   --iterations N: a fixed, reproducible share of the search instead: the initial pool and
//   its climbed start trees count as the first iterations, the search stops at iteration N.
//   --threads LIST: a comma list of thread counts (default 1,8; with --seeds 8).
//   --exact: after each run's line, its best log-likelihood to the last bit and its best tree,
//   so that two builds can be compared for bitwise equal searches.
//   --seeds: each set is searched from seeds 1 to 5 and the spread of the five best
//   log-likelihoods is printed: a search that finds the optimum ends there from every seed.
// Profile of one run, kernels against the rest per stage of the search:
//   perf record -e cpu-clock --call-graph dwarf -F 200 -o search.data search_bench ...
//   perf script -i search.data | python3 bench/search_profile.py [--main]
//   (--main: the samples of the search's own thread alone, whose shares are those of the wall time;
//   without it the idle threads of the kernels' team count too)
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/morvanetree_run.h"
#include "tree/search/poolworkers.h"
#include "utils/banner.h"
#include "utils/kernelconfig.h"
#include "utils/mpihelper.h"
#include "utils/random.h"

namespace {

Alignment *simulated_alignment(int ntaxa, int nsites, bool protein, const std::string &file) {
    simulated::SimulationSpec spec;
    spec.ntaxa = ntaxa;
    spec.nsites = nsites;
    spec.protein = protein;
    spec.lg_file = bench_fixtures::data_path("LG.txt");
    spec.seed = 2026;
    spec.mean_branch_length = 0.05;
    simulated::simulateAlignment(spec).writePhylip(file);
    InputType intype;
    std::streambuf *saved = std::cout.rdbuf(nullptr);
    Alignment *aln = new Alignment(file.c_str(), nullptr, intype, "");
    std::cout.rdbuf(saved);
    return aln;
}

// Swallows the console of a search and notes when the initial candidate set is complete, so
// the wall time splits into the initial pool and the iterations after it; of the pool, the
// seconds its start trees' evaluation reports.
class StageClock : public std::streambuf {
  public:
    explicit StageClock(std::chrono::steady_clock::time_point start) : start_(start) {}
    double poolSeconds() const { return pool_seconds_; }
    double evaluationSeconds() const { return evaluation_seconds_; }
    double generationSeconds() const { return generation_seconds_; }

  protected:
    int overflow(int c) override {
        if (c == '\n') {
            if (pool_seconds_ < 0 && line_.rfind("Finish initializing candidate tree set", 0) == 0)
                pool_seconds_ =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            const size_t dots = line_.rfind("... ");
            if (dots != std::string::npos) {
                if (evaluation_seconds_ < 0 && line_.rfind("Computing log-likelihood of ", 0) == 0)
                    evaluation_seconds_ = std::atof(line_.c_str() + dots + 4);
                if (generation_seconds_ < 0 && line_.rfind("Generating ", 0) == 0)
                    generation_seconds_ = std::atof(line_.c_str() + dots + 4);
            }
            line_.clear();
        } else if (c != EOF) {
            line_ += static_cast<char>(c);
        }
        return c == EOF ? 0 : c;
    }

  private:
    std::chrono::steady_clock::time_point start_;
    std::string line_;
    double pool_seconds_ = -1.0;
    double evaluation_seconds_ = -1.0;
    double generation_seconds_ = -1.0;
};

std::vector<int> int_list(const std::string &text) {
    std::vector<int> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(std::atoi(item.c_str()));
    return values;
}

} // namespace

int main(int argc, char **argv) {
    bool seeds_mode = false, exact = false;
    int fixed_iterations = 0;
    std::string thread_list;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--seeds")
            seeds_mode = true;
        else if (arg == "--exact")
            exact = true;
        else if (arg == "--iterations" && i + 1 < argc)
            fixed_iterations = std::atoi(argv[++i]);
        else if (arg == "--threads" && i + 1 < argc)
            thread_list = argv[++i];
        else
            positional.push_back(arg);
    }
    int nstop = positional.size() > 0 ? std::atoi(positional[0].c_str()) : 100;
    int ninit = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 100;
    std::string sets = positional.size() > 2 ? positional[2] : seeds_mode ? "dna100" : "dna100,dna500,prot100";
    const std::vector<int> seeds = seeds_mode ? std::vector<int>{1, 2, 3, 4, 5} : std::vector<int>{1};
    const std::vector<int> thread_counts =
        !thread_list.empty() ? int_list(thread_list) : seeds_mode ? std::vector<int>{8} : std::vector<int>{1, 8};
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
    if (fixed_iterations > 0)
        std::printf("search on simulated data: %d iterations, ninit %d\n", fixed_iterations, ninit);
    else
        std::printf("search on simulated data: nstop %d, ninit %d\n", nstop, ninit);
    std::printf("%-8s %5s %7s %10s %10s %10s %10s %16s %10s %6s %6s %6s %6s\n", "set", "seed", "threads", "wall s",
                "pool s", "gen s", "eval s", "best logL", "iterations", "taken", "redraw", "drops", "own");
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
            params.start_tree = 2;
            params.num_threads = threads;
            params.unsuccess_iteration = nstop;
            params.numInitTrees = ninit;
            if (fixed_iterations > 0) {
                params.stop_condition = STOP_FIXED_ITERATIONS;
                params.min_iterations = fixed_iterations;
            }
            params.lk_kernel = kernel_config().level;
            verbose_mode = VB_QUIET;
            if (randstream)
                finish_random();
            init_random(params.ran_seed);
            auto start = std::chrono::steady_clock::now();
            StageClock console(start);
            std::streambuf *saved = std::cout.rdbuf(&console);
            morvanetree_run::RunResult r = morvanetree_run::reconstruct(aln, set.model, models.get());
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::cout.rdbuf(saved);
            const IterationReplay &replay = lastIterationReplay();
            std::printf("%-8s %5d %7d %10.2f %10.2f %10.2f %10.2f %16.4f %10d %6d %6d %6d %6d\n", set.name, seed,
                        threads, wall, console.poolSeconds(), console.generationSeconds(), console.evaluationSeconds(),
                        r.best_score, r.iterations, replay.replayed, replay.redrawn, replay.invalidations,
                        replay.to_search_tree);
            if (exact)
                std::printf("  exact %a\n  tree %s\n", r.best_score, r.best_tree.c_str());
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
