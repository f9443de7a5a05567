// One full evaluation of the C60 profile mixture (60 classes, each with four Gamma categories)
// against 60 evaluations of single-class models with the same Gamma rates, each class's profile
// on its own (POISSON+FC60pik+G4), on the globin alignment; per kernel level, one thread.
// The mixture should cost at most about 1.2 times the 60 single-class evaluations.
#include <cstdio>
#include <iostream>
#include <memory>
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

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

// The globin tree on one thread; the mixture's report while it is built is not shown.
std::unique_ptr<PhyloTree> bind_globin_tree(Alignment *aln, std::string model, int level, ModelsBlock *block) {
    std::cout.setstate(std::ios::failbit);
    std::unique_ptr<PhyloTree> tree = bench_fixtures::bind_tree("globin.tre", aln, model, level, 1, block);
    std::cout.clear();
    return tree;
}

// Seconds per full evaluation (every partial likelihood recomputed).
double seconds_per_evaluation(PhyloTree &tree, int repeats, double &logl) {
    tree.clearAllPartialLH();
    logl = tree.computeLikelihood();
    auto start = Clock::now();
    for (int r = 0; r < repeats; r++) {
        tree.clearAllPartialLH();
        logl = tree.computeLikelihood();
    }
    return seconds_since(start) / repeats;
}

} // namespace

int main() {
    verbose_mode = 0;
    Params &params = Params::getInstance();
    params.setDefaults();
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    std::unique_ptr<Alignment> aln = bench_fixtures::read_alignment("puzzle_globin.phy");
    const std::vector<int> levels = bench_fixtures::available_levels();
    std::printf("%5s %16s %22s %8s\n", "level", "C60 eval [ms]", "60 single-class [ms]", "ratio");
    for (int level : levels) {
        std::unique_ptr<PhyloTree> mixture = bind_globin_tree(aln.get(), "C60+G4{0.5}", level, block.get());
        double mixture_logl;
        const double mixture_time = seconds_per_evaluation(*mixture, 20, mixture_logl);
        double singles_time = 0.0, single_logl = 0.0;
        for (int k = 1; k <= 60; k++) {
            std::unique_ptr<PhyloTree> single =
                bind_globin_tree(aln.get(), "POISSON+FC60pi" + std::to_string(k) + "+G4{0.5}", level, block.get());
            singles_time += seconds_per_evaluation(*single, 20, single_logl);
        }
        std::printf("%5d %16.3f %22.3f %8.2f   (C60 logL %.6f)\n", level, mixture_time * 1e3, singles_time * 1e3,
                    mixture_time / singles_time, mixture_logl);
    }
    return 0;
}
