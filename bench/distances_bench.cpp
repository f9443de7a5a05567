// Distance matrices of the likelihood tree: maximum-likelihood distances under HKY+G4 and the
// Jukes-Cantor matrix of the compact-copy path, on a synthetic DNA alignment of related
// sequences (each a copy of one ancestor with about 15% of its sites redrawn), at 1 and 8
// threads; and the distance start tree built from the matrix in memory.
#include <omp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using bench_timing::Clock;
using bench_timing::seconds_since;

// PHYLIP text of ntaxa related sequences and a caterpillar tree over them.
void write_data(int ntaxa, int nsites, const std::string &aln_file, std::string &newick) {
    std::mt19937_64 engine(20261219);
    std::uniform_int_distribution<int> base(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const char *letters = "ACGT";
    std::string ancestor(nsites, 'A');
    for (char &c : ancestor)
        c = letters[base(engine)];
    std::ofstream out(aln_file);
    out << ntaxa << " " << nsites << "\n";
    for (int t = 0; t < ntaxa; t++) {
        std::string seq = ancestor;
        for (char &c : seq)
            if (unit(engine) < 0.15)
                c = letters[base(engine)];
        out << "t" << t << " " << seq << "\n";
    }
    newick = "(t0:0.1,t1:0.1";
    for (int t = 2; t < ntaxa; t++)
        newick = "(" + newick + "):0.1,t" + std::to_string(t) + ":0.1";
    newick += ");";
}

} // namespace

int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    params.min_branch_length = 1e-6;
    verbose_mode = VB_QUIET;
    set_kernel_config(LK_SSE2);
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(params));
    for (int ntaxa : {100, 400}) {
        const int nsites = 2000;
        const std::string file = "/tmp/morvane_distances_bench.phy";
        std::string newick;
        write_data(ntaxa, nsites, file, newick);
        InputType intype;
        std::unique_ptr<Alignment> aln(new Alignment(file.c_str(), nullptr, intype, ""));
        const double pairs = ntaxa * (ntaxa - 1) / 2.0;
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            // before a model: Jukes-Cantor from the compact copy
            {
                PhyloTree tree(newick, aln.get(), false);
                tree.setParams(&params);
                auto start = Clock::now();
                tree.computeDist(params, aln.get(), tree.dist_matrix, tree.variance_matrix);
                double secs = seconds_since(start);
                std::printf("%d taxa x %d sites, %d threads: Jukes-Cantor matrix %.4f s (%.0f pairs/s)\n", ntaxa,
                            nsites, threads, secs, pairs / secs);
            }
            // maximum likelihood under HKY+G4
            PhyloTree tree(newick, aln.get(), false);
            tree.setParams(&params);
            std::string model = "HKY{4}+F{0.25,0.25,0.25,0.25}+G4{0.5}";
            std::cout.setstate(std::ios::failbit);
            ModelFactory *factory = new ModelFactory(params, model, &tree, block.get());
            tree.setLikelihoodKernel(LK_SSE2);
            tree.setNumThreads(1);
            tree.setModelFactory(factory);
            std::cout.clear();
            auto start = Clock::now();
            std::cout.setstate(std::ios::failbit);
            tree.computeDist(params, aln.get(), tree.dist_matrix, tree.variance_matrix);
            std::cout.clear();
            double secs = seconds_since(start);
            std::printf("%d taxa x %d sites, %d threads: HKY+G4 ML matrix %.4f s (%.0f pairs/s)\n", ntaxa, nsites,
                        threads, secs, pairs / secs);
            // the start tree from the matrix in memory
            std::string prefix = "/tmp/morvane_distances_bench";
            std::vector<char> prefix_text(prefix.begin(), prefix.end());
            prefix_text.push_back('\0');
            params.out_prefix = prefix_text.data();
            start = Clock::now();
            std::cout.setstate(std::ios::failbit);
            tree.computeBioNJ(params);
            std::cout.clear();
            secs = seconds_since(start);
            std::printf("%d taxa, %d threads: distance file and start tree %.4f s\n", ntaxa, threads, secs);
            params.out_prefix = nullptr;
        }
    }
    return 0;
}
