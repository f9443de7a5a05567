// The replicate phases of the user-tree tests and the transfer bootstrap, each beside the
// bound that the same run measures for its plain work:
// - RELL (replicate log-likelihoods of 100 trees under 10000 replicates of 2000 patterns, then
//   the bootstrap proportions) against B·N·P multiply-adds at this run's dot-product rate;
// - AU (the statistic table over ten scales) against 10·B·N·P multiply-adds at that rate;
// - TBE per bootstrap tree of 1000 taxa against one fill of its two 16-bit matrices.
// Within 1.5 times (RELL, AU) and 5 times (TBE) of the bound is the target; the figures are
// printed, never asserted.
#include <omp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_timing.h"
#include "main/assessment/autest.h"
#include "main/assessment/topologytests.h"
#include "tbe/tbe.h"
#include "tbe/tbetree.h"
#include "utils/alignedalloc.h"
#include "utils/random.h"

using namespace bench_timing;

namespace {

const int B = 10000, N = 100, TAXA = 12, SITES = 2000, TBE_TAXA = 1000, TBE_TREES = 20;

// An alignment of random sites: with 12 taxa nearly every site is its own pattern.
std::unique_ptr<Alignment> random_alignment(std::mt19937 &rng) {
    const std::string file = "/tmp/morvane_topologytests_bench.phy";
    {
        std::ofstream out(file);
        out << TAXA << " " << SITES << "\n";
        std::uniform_int_distribution<int> base(0, 3);
        for (int t = 0; t < TAXA; t++) {
            out << "t" << t << " ";
            for (int s = 0; s < SITES; s++)
                out << "ACGT"[base(rng)];
            out << "\n";
        }
    }
    InputType intype;
    std::cout.setstate(std::ios::failbit);
    std::unique_ptr<Alignment> aln(new Alignment(file.c_str(), nullptr, intype, ""));
    std::cout.clear();
    std::remove(file.c_str());
    return aln;
}

// Multiply-adds per second of the plain loop the phases are made of: int counts times double
// log-likelihoods over one row of P patterns, repeated.
double dot_product_rate(size_t P) {
    std::vector<int> counts(P);
    std::vector<double> values(P);
    for (size_t p = 0; p < P; p++) {
        counts[p] = static_cast<int>(p % 3);
        values[p] = -1.0 - 1e-4 * p;
    }
    const int repeats = 20000;
    volatile double sink = 0.0;
    const double seconds = fastest_of(3, [&](int) {
        double total = 0.0;
        for (int r = 0; r < repeats; r++) {
            counts[r % P] ^= 1; // the compiler may not fold the repeats
            double sum = 0.0;
            for (size_t p = 0; p < P; p++)
                sum += counts[p] * values[p];
            total += sum;
        }
        sink = total;
    });
    (void)sink;
    return static_cast<double>(repeats) * P / seconds;
}

// A random binary tree on n taxa as Newick text.
std::string random_newick(int n, std::mt19937 &rng) {
    std::vector<std::string> parts;
    for (int i = 0; i < n; i++)
        parts.push_back("t" + std::to_string(i));
    std::uniform_real_distribution<double> length(0.01, 0.1);
    while (parts.size() > 3) {
        std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
        size_t a = pick(rng), b = pick(rng);
        if (a == b)
            continue;
        std::string joined = "(" + parts[a] + ":" + std::to_string(length(rng)) + "," + parts[b] + ":" +
                             std::to_string(length(rng)) + ")";
        parts.erase(parts.begin() + std::max(a, b));
        parts.erase(parts.begin() + std::min(a, b));
        parts.push_back(joined);
    }
    return "(" + parts[0] + ":0.05," + parts[1] + ":0.05," + parts[2] + ":0.05);";
}

void report(const char *what, double seconds, double bound_seconds, double target) {
    const double ratio = seconds / bound_seconds;
    std::printf("%-46s %9.3f s  bound %9.3f s  ratio %5.2f  (target <= %.1f: %s)\n", what, seconds, bound_seconds,
                ratio, target, ratio <= target ? "met" : "MISSED");
}

void user_tree_tests(std::mt19937 &rng);
void transfer_bootstrap(std::mt19937 &rng);

} // namespace

int main(int argc, char **argv) {
    omp_set_num_threads(1);
    init_random(1);
    // "tbe" runs the transfer bootstrap part alone
    const bool tbe_only = argc > 1 && std::string(argv[1]) == "tbe";
    std::mt19937 rng(7);
    if (!tbe_only)
        user_tree_tests(rng);
    transfer_bootstrap(rng);
    return 0;
}

namespace {

void user_tree_tests(std::mt19937 &rng) {
    std::unique_ptr<Alignment> aln = random_alignment(rng);
    const size_t P = aln->getNPattern(), padded = get_safe_upper_limit(P);
    std::printf("user-tree tests: B = %d replicates, N = %d trees, P = %zu patterns, 1 thread\n", B, N, P);

    // per-pattern log-likelihoods of N trees, padded rows one after another
    double *rows = aligned_alloc<double>(padded * N);
    std::uniform_real_distribution<double> value(-12.0, -2.0);
    for (size_t i = 0; i < padded * N; i++)
        rows[i] = value(rng);
    const double rate = dot_product_rate(P);
    std::printf("dot-product rate of this run: %.3g multiply-adds/s\n", rate);

    auto start = Clock::now();
    std::vector<std::vector<int>> counts = drawTopologyTestReplicates(*aln, B, nullptr, 1);
    std::printf("%-46s %9.3f s\n", "drawing the RELL replicates", seconds_since(start));

    std::vector<std::vector<double>> replicate_rows(N);
    std::vector<TreeInfo> info(N);
    const double rell = fastest_of(2, [&](int) {
        for (int t = 0; t < N; t++)
            computeReplicateLogls(counts, rows + padded * t, replicate_rows[t]);
        computeRellProportions(replicate_rows, 0.5, info);
    });
    report("RELL: replicate log-likelihoods + proportions", rell, double(B) * N * P / rate, 1.5);

    const double au = fastest_of(1, [&](int) { drawAUStatistics(*aln, nullptr, rows, padded, N, B, 1); });
    report("AU: statistic table over ten scales", au, 10.0 * B * N * P / rate, 1.5);
    free(rows);
}

void transfer_bootstrap(std::mt19937 &rng) {
    std::vector<std::string> table;
    std::string ref_text = random_newick(TBE_TAXA, rng);
    std::unique_ptr<tbe_tree> ref = complete_parse_nh(ref_text, table);
    std::vector<std::string> boots;
    for (int i = 0; i < TBE_TREES; i++)
        boots.push_back(random_newick(TBE_TAXA, rng));
    const double per_tree = fastest_of(2, [&](int) {
                                std::vector<std::string> names = table;
                                tbe(*ref, nullptr, boots, names, nullptr, 0.3, true);
                            }) /
                            TBE_TREES;
    const int n = ref->nb_taxa, m = static_cast<int>(ref->a_edges.size());
    TransferMatrices matrices = reset_matrices(n, m, 2 * n - 2);
    const int fills = 20;
    volatile uint16_t sink = 0;
    const double fill = fastest_of(3, [&](int round) {
                            for (int f = 0; f < fills; f++) {
                                std::fill(matrices.i_counts.begin(), matrices.i_counts.end(), uint16_t(round + f));
                                std::fill(matrices.c_counts.begin(), matrices.c_counts.end(), uint16_t(round + f));
                                sink = matrices.i_counts[f] + matrices.c_counts[f];
                            }
                        }) /
                        fills;
    (void)sink;
    std::printf("transfer bootstrap: %d taxa, %d branches, matrices %d x %d of 16 bits\n", n, m, m, 2 * n - 2);
    report("TBE per bootstrap tree", per_tree, fill, 5.0);
}

} // namespace
