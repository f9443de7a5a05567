// Tree mixtures on a simulated 100-taxon x 2000-site DNA alignment (GTR+G4, one thread, the
// run's kernel level): one mixture evaluation of K = 2, 4 and 8 trees against K evaluations of
// the same trees alone (target: at most 1.2 times their sum), and one forward-backward pass of
// the hidden Markov model over the sites and trees against that mixture evaluation (target:
// below 5 % of it).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "bench/bench_timing.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tests/tools/simulated_alignment.h"
#include "tree/mixtures/morvanemix.h"
#include "tree/mixtures/phylohmm.h"
#include "utils/checkpoint.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

namespace {

const int TAXA = 100, SITES = 2000, ROUNDS = 5;

std::string temp_file(const std::string &name) { return "/tmp/morvane_treemix_bench_" + name; }

// The simulated alignment and K trees: the true one and random others of the same taxa.
Alignment *simulated_alignment(std::vector<std::string> &trees) {
    simulated::SimulationSpec spec;
    spec.ntaxa = TAXA;
    spec.nsites = SITES;
    spec.seed = 2026;
    spec.mean_branch_length = 0.05;
    const std::string file = temp_file("aln.phy");
    simulated::SimulatedData data = simulated::simulateAlignment(spec);
    data.writePhylip(file);
    trees.push_back(data.tree_newick);
    for (uint64_t seed = 1; seed < 8; seed++) {
        spec.seed = 2026 + seed;
        spec.nsites = 1;
        trees.push_back(simulated::simulateAlignment(spec).tree_newick);
    }
    InputType intype;
    std::cout.setstate(std::ios::failbit);
    Alignment *aln = new Alignment(file.c_str(), nullptr, intype, "");
    std::cout.clear();
    return aln;
}

// A tree mixture of the first k trees, set up as the pipeline does.
std::unique_ptr<MorvaneTreeMixHmm> mixture_of(Alignment *aln, const std::vector<std::string> &trees, size_t k,
                                              int level, ModelsBlock *block, Checkpoint &store) {
    Params &params = Params::getInstance();
    static std::string file;
    file = temp_file("trees" + std::to_string(k) + ".tre");
    {
        std::ofstream out(file);
        for (size_t t = 0; t < k; t++)
            out << trees[t] << "\n";
    }
    params.user_file = &file[0];
    params.model_name = "GTR{1,4,0.7,1.3,3.5}+G4{0.5}+T";
    std::cout.setstate(std::ios::failbit);
    std::unique_ptr<MorvaneTreeMixHmm> mix(new MorvaneTreeMixHmm(params, aln));
    mix->setParams(&params);
    mix->setCheckpoint(&store);
    mix->computeInitialTree(static_cast<LikelihoodKernel>(level));
    mix->initSettings(params);
    mix->initializeModel(params, params.model_name, block);
    mix->setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    mix->setNumThreads(1);
    mix->initializeAllPartialLh();
    std::cout.clear();
    return mix;
}

} // namespace

int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    verbose_mode = VB_QUIET;
    params.num_threads = 1;
    const std::vector<int> levels = bench_fixtures::available_levels();
    const int level = levels.back();
    set_kernel_config(level);
    params.lk_kernel = level;
    std::vector<std::string> trees;
    std::unique_ptr<Alignment> aln(simulated_alignment(trees));
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    std::printf("Tree mixtures, %d taxa x %d sites (%zu patterns), GTR+G4, kernel level %d, one thread\n", TAXA,
                SITES, size_t(aln->getNPattern()), level);
    std::printf("%-4s %14s %14s %8s %16s %8s\n", "K", "mixture (s)", "K alone (s)", "ratio", "HMM fwd-bwd (s)",
                "share");
    for (size_t k : {2, 4, 8}) {
        Checkpoint store;
        std::unique_ptr<MorvaneTreeMixHmm> mix = mixture_of(aln.get(), trees, k, level, block.get(), store);
        const double mixture = bench_timing::fastest_of(ROUNDS, [&](int) {
            mix->clearAllPartialLH();
            mix->computeLikelihood();
        });
        double alone = 0.0;
        for (size_t t = 0; t < k; t++) {
            MorvaneTree *member = mix->at(t);
            alone += bench_timing::fastest_of(ROUNDS, [&](int) {
                member->clearAllPartialLH();
                member->computeLikelihood();
            });
        }
        // the emissions of the HMM once; then its forward and backward passes alone
        mix->computeLogLikelihoodSiteTree();
        const double hmm = bench_timing::fastest_of(ROUNDS, [&](int) {
            mix->hmm->computeBackLikeArray();
            mix->hmm->computeFwdLikeArray();
        });
        std::printf("%-4zu %14.4f %14.4f %8.3f %16.6f %7.2f%%\n", k, mixture, alone, mixture / alone, hmm,
                    100.0 * hmm / mixture);
    }
    std::printf("targets: ratio <= 1.2; HMM share < 5%%\n");
    return 0;
}
