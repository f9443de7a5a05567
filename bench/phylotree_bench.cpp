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
#include "bench/bench_timing.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

struct Case {
    const char *name, *alignment, *tree, *model;
};

const Case CASES[] = {
    {"primates_HKYG4", "mb_primates.phy", "primates.tre",
     "HKY{6}+F{0.3241206030,0.3040201005,0.1055276382,0.2663316583}+G4{0.3}"},
    {"globin_LGG4", "puzzle_globin.phy", "globin.tre", "LG+G4{1.0}"},
};

std::string data_path(const char *name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/data/" + name;
}

std::unique_ptr<PhyloTree> bind_tree(const Case &c, Alignment *aln, int level, int threads, ModelsBlock *block) {
    set_kernel_config(level);
    Params::getInstance().lk_kernel = level;
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    bool rooted = false;
    tree->readTree(data_path(c.tree).c_str(), rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(aln);
    std::string model = c.model;
    ModelFactory *factory = new ModelFactory(Params::getInstance(), model, tree.get(), block);
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    tree->setNumThreads(threads);
    tree->setModelFactory(factory);
    tree->initializeAllPartialLh();
    return tree;
}

} // namespace

int main() {
    verbose_mode = 0;
    Params &params = Params::getInstance();
    params.setDefaults();
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    __builtin_cpu_init();
    std::vector<int> levels = {LK_X86, LK_SSE2};
    if (__builtin_cpu_supports("avx"))
        levels.push_back(LK_AVX);
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma"))
        levels.push_back(LK_AVX_FMA);
    std::printf("%-16s %5s %7s %14s %14s %16s\n", "case", "level", "threads", "eval [ms]", "evals/s",
                "branch pass [ms]");
    for (const Case &c : CASES) {
        InputType intype;
        std::cout.setstate(std::ios::failbit);
        std::unique_ptr<Alignment> aln(new Alignment(data_path(c.alignment).c_str(), nullptr, intype, ""));
        std::cout.clear();
        for (int level : levels)
            for (int threads : {1, 8}) {
                std::unique_ptr<PhyloTree> tree = bind_tree(c, aln.get(), level, threads, block.get());
                tree->clearAllPartialLH();
                tree->computeLikelihood(); // warm-up
                const int repeats = 200;
                auto start = Clock::now();
                double sum = 0;
                for (int r = 0; r < repeats; r++) {
                    tree->clearAllPartialLH();
                    sum += tree->computeLikelihood();
                }
                double eval = seconds_since(start) / repeats;
                start = Clock::now();
                double logl = tree->optimizeAllBranches(1, 0.001);
                double pass = seconds_since(start);
                std::printf("%-16s %5d %7d %14.4f %14.0f %16.3f   (logL %.6f, after pass %.6f)\n", c.name, level,
                            threads, eval * 1e3, 1.0 / eval, pass * 1e3, sum / repeats, logl);
            }
        // memory of the likelihood storage, -mem 0 against full storage
        std::unique_ptr<PhyloTree> tree = bind_tree(c, aln.get(), LK_AVX_FMA, 1, block.get());
        uint64_t full = tree->getMemoryRequired(1, true);
        params.lh_mem_save = 1;
        params.max_mem_size = 0;
        uint64_t saving = tree->getMemoryRequired(1, false);
        std::printf("%-16s storage: full %llu bytes, -mem 0 %llu bytes (%zu vectors)\n", c.name,
                    static_cast<unsigned long long>(full), static_cast<unsigned long long>(saving),
                    tree->lh_slot_count);
        params.lh_mem_save = 0;
    }
    return 0;
}
