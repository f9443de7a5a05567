// The WH test's null distribution on 50 taxa x 1000 sites: the time of one simulation (new
// sequences on the neighbour-joining tree, then every pair's rate matrix and Delta) beside one
// pass of its pairwise counting (the 4 x 4 divergence counts of all 1225 pairs, a plain loop
// here) and beside one pass of the pairwise rate matrices themselves. Within 3 times of the
// counting pass is the target; the figures are printed, never asserted.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "main/assessment/whtest.h"

using namespace bench_timing;

namespace {

const int TAXA = 50, SITES = 1000, SIMULATIONS = 40;

// Sequences that descend from one random root with a few changes per site each, so that
// every pair can be estimated.
std::vector<std::vector<int>> related_sequences(std::mt19937 &rng) {
    std::uniform_int_distribution<int> base(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<int> root(SITES);
    for (int &s : root)
        s = base(rng);
    std::vector<std::vector<int>> seqs(TAXA, root);
    for (auto &seq : seqs)
        for (int &s : seq)
            if (unit(rng) < 0.2)
                s = base(rng);
    return seqs;
}

double counting_pass(const std::vector<std::vector<int>> &seqs) {
    double checksum = 0.0;
    for (int i = 0; i < TAXA; i++)
        for (int j = i + 1; j < TAXA; j++) {
            int counts[25] = {0};
            const int *a = seqs[i].data(), *b = seqs[j].data();
            for (int s = 0; s < SITES; s++)
                counts[a[s] * 5 + b[s]]++;
            checksum += counts[0] + counts[6];
        }
    return checksum;
}

double run_test(const std::vector<std::vector<int>> &seqs, int simulations, const std::string &prefix) {
    WHT_setAlignmentSize(TAXA, SITES);
    WHT_allocateMemory();
    for (int t = 0; t < TAXA; t++) {
        WHT_setSequenceName(t, ("t" + std::to_string(t)).c_str());
        for (int s = 0; s < SITES; s++)
            WHT_setSequenceSite(t, s, seqs[t][s]);
    }
    WHT_setParams(simulations, prefix.c_str(), nullptr, 0.5);
    WHT_setSeed(7);
    const auto start = Clock::now();
    WHTest_run(0, nullptr);
    return seconds_since(start);
}

} // namespace

int main() {
    std::mt19937 rng(11);
    const auto seqs = related_sequences(rng);
    char folder[] = "/tmp/morvane_whtest_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string prefix = std::string(folder) + "/bench";

    volatile double sink = 0.0;
    const double counting = fastest_of(20, [&](int) { sink = sink + counting_pass(seqs); });
    const double rate_matrices = fastest_of(5, [&](int) {
        double q[16], distance;
        for (int i = 0; i < TAXA; i++)
            for (int j = i + 1; j < TAXA; j++)
                whPairRateMatrix(seqs[i], seqs[j], 0.5, q, distance);
    });
    // the set-up (pairs of the data, the neighbour-joining tree) is paid once in both runs
    const double one = fastest_of(3, [&](int) { run_test(seqs, 1, prefix); });
    const double with = fastest_of(3, [&](int) { run_test(seqs, 1 + SIMULATIONS, prefix); });
    const double per_simulation = (with - one) / SIMULATIONS;
    std::printf("\n%d taxa x %d sites, Gamma shape 0.5\n", TAXA, SITES);
    std::printf("%-44s %10.3f ms\n", "counting pass over all pairs", 1e3 * counting);
    std::printf("%-44s %10.3f ms\n", "rate matrices of all pairs", 1e3 * rate_matrices);
    std::printf("%-44s %10.3f ms\n", "one simulation", 1e3 * per_simulation);
    std::printf("one simulation / counting pass: %.2f (target: at most 3)\n", per_simulation / counting);
    std::printf("one simulation / rate matrices of all pairs: %.2f\n", per_simulation / rate_matrices);
    std::filesystem::remove_all(folder);
    return 0;
}
