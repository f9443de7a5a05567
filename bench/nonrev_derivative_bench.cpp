// Cost of branch-length derivatives when the kernels work on full transition matrices: the
// matrices P(t), P'(t), P''(t) of a 61-state codon model alone, and one derivative call on a
// leaf branch and on an inner branch of a codon tree under GY+G4, with the eigenbasis kernels
// and with --kernel-nonrev beside each other in the same run.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "bench/bench_timing.h"
#include "model/modelcodon.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using bench_fixtures::fill_codons;
using bench_timing::fastest_of;

ModelsBlock *models_block() {
    static std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    return block.get();
}

// Microseconds of one derivative call on a leaf branch and on an inner branch.
void derivative_calls(Alignment *aln, const std::string &newick, bool forced, int level) {
    Params &params = Params::getInstance();
    params.kernel_nonrev = forced;
    set_kernel_config(level);
    params.lk_kernel = level;
    PhyloTree tree;
    std::stringstream in(newick);
    bool rooted = false;
    tree.readTree(in, rooted);
    tree.setParams(&params);
    tree.setAlignment(aln);
    std::string name = "GY+G4{0.8}";
    std::streambuf *saved = std::cout.rdbuf(nullptr);
    ModelFactory *factory = new ModelFactory(params, name, &tree, models_block());
    std::cout.rdbuf(saved);
    tree.setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    tree.setNumThreads(1);
    tree.setModelFactory(factory);
    tree.initializeAllPartialLh();
    tree.computeLikelihood();
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    double leaf_us = 0, inner_us = 0;
    // the derivatives of both branches, to the last digit: changes to the kernels that should
    // keep every bit can be compared run against run
    double values[2][2] = {{0, 0}, {0, 0}};
    for (size_t k = 0; k < nodes1.size(); k++) {
        const bool leaf = nodes1[k]->isLeaf() || nodes2[k]->isLeaf();
        double &slot = leaf ? leaf_us : inner_us;
        if (slot > 0)
            continue;
        PhyloNode *dad = static_cast<PhyloNode *>(nodes1[k]);
        PhyloNeighbor *branch = static_cast<PhyloNeighbor *>(dad->findNeighbor(nodes2[k]));
        tree.computeLikelihoodBranch(branch, dad, true);
        // a new branch, as the branch optimiser starts one: the eigen kernels' buffer of the
        // last branch no longer holds
        tree.theta_computed = false;
        double df = 0, ddf = 0;
        const int calls = forced ? 20 : 200;
        slot = 1e6 / calls * fastest_of(3, [&](int) {
                   for (int i = 0; i < calls; i++)
                       tree.computeLikelihoodDerv(branch, dad, &df, &ddf);
               });
        values[leaf ? 0 : 1][0] = df;
        values[leaf ? 0 : 1][1] = ddf;
    }
    std::printf("  level %d  %-8s %5zu patterns: leaf branch %9.1f us, inner branch %9.1f us per call\n", level,
                forced ? "full" : "eigen", aln->getNPattern(), leaf_us, inner_us);
    std::printf("    df, ddf: leaf %.17g %.17g, inner %.17g %.17g\n", values[0][0], values[0][1], values[1][0],
                values[1][1]);
    params.kernel_nonrev = false;
}

} // namespace

int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    verbose_mode = VB_QUIET;

    Alignment codons;
    fill_codons(codons, 8, 300);
    PhyloTree codon_tree(&codons);
    ModelCodon gy("GY", "0.4,2.5", FREQ_UNKNOWN, "", &codon_tree);
    const int n = gy.num_states;
    std::vector<double> p(n * n), p1(n * n), p2(n * n);
    double checksum = 0;
    const double seconds = fastest_of(3, [&](int) {
        for (int i = 0; i < 1000; i++) {
            gy.computeTransDerv(0.001 + 0.002 * i, p.data(), p1.data(), p2.data());
            checksum += p[62] + p1[62] + p2[62];
        }
    });
    std::printf("GY (61 states): P, P', P'' of one length %10.2f us\n", 1e3 * seconds);

    const std::string newick = "(((seq0:0.1,seq1:0.2):0.05,(seq2:0.1,seq3:0.15):0.07):0.04,"
                               "((seq4:0.12,seq5:0.1):0.06,(seq6:0.2,seq7:0.1):0.03):0.05);";
    for (int level : bench_fixtures::available_levels())
        for (bool forced : {false, true})
            derivative_calls(&codons, newick, forced, level);
    std::printf("(checksum %.6f)\n", checksum);
    return 0;
}
