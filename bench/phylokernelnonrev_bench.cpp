// Partial-likelihood updates per second (pattern x direction x category) of the full-matrix
// kernels beside the reversible ones in the same run, for DNA+G4 (UNREST against GTR) and
// protein+G4 (NONREV against LG), at every kernel level, on 1 and 8 threads, in cache and on
// 10,000 patterns and more.
//
// An inner node with two internal children costs, per pattern and category, 2 n^2 + n
// multiply-adds on full matrices (36 for DNA, 820 for protein) against 3 n^2 + n for the
// reversible kernels, which return to the eigenbasis (52, 1220): the counts predict about
// 1.4 times the reversible rate. The bound is clock x doubles per cycle / that count.
#include <omp.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "tests/model/model_test_support.h"
#include "tree/phylotree.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

using bench_timing::seconds_since;

namespace {

double clock_ghz() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("cpu MHz", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1)) / 1000.0;
    return 0.0;
}

// A rooted balanced tree of 2^depth leaves seq0, seq1, ...
std::string balanced(int depth, int &next) {
    if (depth == 0)
        return "seq" + std::to_string(next++) + ":0.05";
    std::string left = balanced(depth - 1, next), right = balanced(depth - 1, next);
    return "(" + left + "," + right + "):0.03";
}

// Random columns: nearly every one its own pattern.
std::unique_ptr<Alignment> random_alignment(int nstates, int nseq, int columns) {
    std::mt19937_64 engine(7);
    std::uniform_int_distribution<int> state(0, nstates - 1);
    std::vector<std::vector<int>> cols(columns, std::vector<int>(nseq));
    for (auto &c : cols)
        for (int &s : c)
            s = state(engine);
    return model_test::makeAlignment(nstates == 4 ? PML::SEQ_DNA : PML::SEQ_PROTEIN, nstates, cols);
}

ModelsBlock *models_block() {
    static std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    return block.get();
}

void run(Alignment *aln, const std::string &newick, const char *model, int level, int threads) {
    set_kernel_config(level);
    Params::getInstance().lk_kernel = level;
    PhyloTree tree;
    std::stringstream in(newick);
    bool rooted = false;
    tree.readTree(in, rooted);
    tree.setParams(&Params::getInstance());
    tree.setAlignment(aln);
    std::string name = model;
    std::streambuf *saved = std::cout.rdbuf(nullptr);
    ModelFactory *factory = new ModelFactory(Params::getInstance(), name, &tree, models_block());
    std::cout.rdbuf(saved);
    tree.setLikelihoodKernel(static_cast<LikelihoodKernel>(level));
    tree.setNumThreads(threads);
    tree.setModelFactory(factory);
    tree.initializeAllPartialLh();
    double fastest = 1e300, seconds = 0;
    int rounds = 0;
    size_t steps = 0;
    double lh = 0;
    while (seconds < 0.5 || rounds < 3) {
        tree.clearAllPartialLH();
        const auto start = std::chrono::steady_clock::now();
        lh = tree.computeLikelihood();
        const double round = seconds_since(start);
        seconds += round;
        fastest = std::min(fastest, round);
        steps = tree.traversal_steps.size();
        rounds++;
    }
    const double updates = double(steps) * double(aln->getNPattern()) * tree.getRate()->getNRate() / fastest;
    // the log-likelihood to the last digit: kernel changes meant to keep every bit are compared
    // run against run
    std::printf("  level %d  %-8s %2d states  %6zu patterns  %d threads  %10.3e updates/s  (log-likelihood %.17g)\n",
                level, tree.usesNonrevKernels() ? "full" : "eigen", aln->num_states, aln->getNPattern(), threads,
                updates, lh);
}

} // namespace

int main(int argc, char **argv) {
    verbose_mode = 0;
    // optional: one kernel level and one pattern count only (for profiling one case)
    const int only_level = argc > 1 ? std::atoi(argv[1]) : -1, only_columns = argc > 2 ? std::atoi(argv[2]) : -1;
    Params::getInstance().setDefaults();
    const double ghz = clock_ghz();
    __builtin_cpu_init();
    const bool fma = __builtin_cpu_supports("fma");
    const double per_cycle = fma ? 8.0 : 4.0;
    std::printf("clock %.3f GHz, %.0f double multiply-adds per cycle and core\n", ghz, per_cycle);
    for (int n : {4, 20})
        std::printf("bound for %2d states: full matrices (%d multiply-adds) %.3e, eigen (%d) %.3e updates/s per core\n",
                    n, 2 * n * n + n, ghz * 1e9 * per_cycle / (2 * n * n + n), 3 * n * n + n,
                    ghz * 1e9 * per_cycle / (3 * n * n + n));
    std::vector<int> levels = {LK_X86, LK_SSE2};
    if (__builtin_cpu_supports("avx"))
        levels.push_back(LK_AVX);
    if (fma)
        levels.push_back(LK_AVX_FMA);
    struct Data {
        int nstates, depth;
        const char *nonrev, *reversible;
    } data[] = {{4, 4, "UNREST+G4", "GTR+G4"}, {20, 3, "NONREV+G4", "LG+G4"}};
    for (const Data &d : data) {
        int next = 0;
        const std::string left = balanced(d.depth - 1, next), right = balanced(d.depth - 1, next);
        const std::string newick = "(" + left + "," + right + ");";
        for (int columns : {d.nstates == 4 ? 1000 : 200, d.nstates == 4 ? 20000 : 10000}) {
            if (only_columns >= 0 && columns != only_columns)
                continue;
            std::unique_ptr<Alignment> aln = random_alignment(d.nstates, next, columns);
            for (int level : levels)
                for (int threads : {1, 8}) {
                    if (only_level >= 0 && level != only_level)
                        continue;
                    if (columns < 5000 && threads > 1)
                        continue;
                    run(aln.get(), newick, d.reversible, level, threads);
                    run(aln.get(), newick, d.nonrev, level, threads);
                }
        }
    }
    return 0;
}
