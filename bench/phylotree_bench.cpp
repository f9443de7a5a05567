// The likelihood tree on primates (HKY+G4) and globin (LG+G4): one full evaluation with every
// partial likelihood recomputed, and one optimizeAllBranches pass, per kernel level and for 1
// and 8 threads; and the storage of -mem 0 against full storage.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "bench/bench_timing.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using bench_fixtures::bind_tree;
using bench_timing::Clock;
using bench_timing::seconds_since;

// One benchmark input: the label printed in the result rows, the alignment and tree names handed
// to the fixtures, and the model string.
struct Case {
    const char *name, *alignment, *tree, *model;
};

// The model strings carry their parameter values in braces, so each kernel level and thread count
// starts from the same numbers. The four HKY frequencies add up to 1.
const Case CASES[] = {
    {"primates_HKYG4", "mb_primates.phy", "primates.tre",
     "HKY{6}+F{0.3241206030,0.3040201005,0.1055276382,0.2663316583}+G4{0.3}"},
    {"globin_LGG4", "puzzle_globin.phy", "globin.tre", "LG+G4{1.0}"},
};

} // namespace

int main() {
    verbose_mode = 0;
    Params &params = Params::getInstance();
    params.setDefaults();
    // Every tree below gets this block as a raw pointer, so it is declared first and outlives them
    // all.
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    const std::vector<int> levels = bench_fixtures::available_levels();
    std::printf("%-16s %5s %7s %14s %14s %16s\n", "case", "level", "threads", "eval [ms]", "evals/s",
                "branch pass [ms]");
    for (const Case &c : CASES) {
        std::unique_ptr<Alignment> aln = bench_fixtures::read_alignment(c.alignment);
        for (int level : levels)
            for (int threads : {1, 8}) {
                // A new tree for each configuration: the branch pass at the end changes branch
                // lengths, which would otherwise carry over into the next measurement.
                std::unique_ptr<PhyloTree> tree = bind_tree(c.tree, aln.get(), c.model, level, threads, block.get());
                tree->clearAllPartialLH();
                // Run before the clock starts, so that first-use costs stay out of the average.
                tree->computeLikelihood(); // warm-up
                const int repeats = 200;
                auto start = Clock::now();
                double sum = 0;
                for (int r = 0; r < repeats; r++) {
                    // Without this, an evaluation could reuse the partial likelihoods of the
                    // previous one and the loop would time almost nothing.
                    tree->clearAllPartialLH();
                    sum += tree->computeLikelihood();
                }
                // Mean time of one evaluation: 0.5 s for the 200 repeats gives 0.0025 s, printed
                // as 2.5 ms and 400 evals/s.
                double eval = seconds_since(start) / repeats;
                start = Clock::now();
                // Starts from the partial likelihoods left by the last evaluation, so the pass
                // time does not include a forced recomputation beforehand.
                double logl = tree->optimizeAllBranches(1, 0.001);
                double pass = seconds_since(start);
                std::printf("%-16s %5d %7d %14.4f %14.0f %16.3f   (logL %.6f, after pass %.6f)\n", c.name, level,
                            threads, eval * 1e3, 1.0 / eval, pass * 1e3, sum / repeats, logl);
            }
        // memory of the likelihood storage, -mem 0 against full storage
        std::unique_ptr<PhyloTree> tree = bind_tree(c.tree, aln.get(), c.model, LK_AVX_FMA, 1, block.get());
        // Asked before the memory-saving settings below are switched on.
        uint64_t full = tree->getMemoryRequired(1, true);
        params.lh_mem_save = 1;
        params.max_mem_size = 0;
        uint64_t saving = tree->getMemoryRequired(1, false);
        std::printf("%-16s storage: full %llu bytes, -mem 0 %llu bytes (%zu vectors)\n", c.name,
                    static_cast<unsigned long long>(full), static_cast<unsigned long long>(saving),
                    tree->lh_slot_count);
        // The parameters are one shared instance, so the saving mode has to be switched off before
        // the next case binds its trees.
        params.lh_mem_save = 0;
    }
    return 0;
}
