// Split-diversity searches on circular networks: the exhaustive search over all 8-sets of 24
// taxa against a plain enumeration that sums the splits of each set (aim: at most 0.2 of its
// time), and the dynamic programme on 300 taxa for k up to 50.
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>

#include "bench_timing.h"
#include "zur/circularnetwork.h"
#include "tree/plain/msplitsblock.h"

namespace {

// Builds the network directly, since PlainNetwork's masks hold at most 32 taxa.
void build(CircularNetwork &net, int n, std::mt19937 &rng) {
    std::uniform_real_distribution<double> weight(0.1, 2.0);
    // Both bounds are inclusive, so an arc holds 2 to n - 2 taxa: 2 to 22 for n = 24. One taxon,
    // or all but one, would repeat a trivial split made below.
    std::uniform_int_distribution<int> start(0, n - 1), length(2, n - 2);
    net.createBlocks();
    for (int t = 0; t < n; t++) {
        add_taxon_label(net.taxa, "t" + std::to_string(t));
        Split *sp = new Split(n, weight(rng));
        sp->addTaxon(t);
        net.push_back(sp);
        // The cycle runs 0, 1, ..., n - 1. The arcs added next are contiguous on it, which is what
        // keeps the network circular.
        net.splitsBlock->cycle.push_back(t);
    }
    for (int s = 0; s < 2 * n; s++) {
        Split *sp = new Split(n, weight(rng));
        const int a = start(rng), len = length(rng);
        // The modulo lets an arc pass the end of the cycle: n = 24, a = 22, len = 4 gives taxa 22,
        // 23, 0, 1.
        for (int i = 0; i < len; i++)
            sp->addTaxon((a + i) % n);
        net.push_back(sp);
    }
}

} // namespace

int main() {
    std::mt19937 rng(1);
    std::ostringstream quiet;
    std::streambuf *console = std::cout.rdbuf(quiet.rdbuf());

    const int n = 24, k = 8;
    CircularNetwork net;
    build(net, n, rng);
    Params params;
    params.setDefaults();
    params.run_mode = RUN_EXHAUSTIVE;
    // Equal bounds leave k as the single set size, so the first result is the one to compare.
    params.sub_size = params.min_size = k;
    IntVector order(n);
    for (int i = 0; i < n; i++)
        order[i] = i;
    double exhaustive_best = 0;
    const double exhaustive = bench_timing::fastest_of(3, [&](int) {
        SplitSetList result;
        net.findPD(params, result, order);
        exhaustive_best = result[0].getWeight();
    });
    // the plain way: every k-set, every split
    double plain_best = 0;
    const double plain = bench_timing::fastest_of(3, [&](int) {
        plain_best = 0;
        std::vector<int> pick(k);
        for (int i = 0; i < k; i++)
            pick[i] = i;
        Split set(n);
        for (;;) {
            set.setNTaxa(n);
            for (int t : pick)
                set.addTaxon(t);
            plain_best = std::max(plain_best, net.calcWeight(set));
            int i = k - 1;
            // The picks ascend strictly, and place i can reach at most n - k + i. The rightmost
            // place below its limit moves up and the places after it follow closely: {0, ..., 6,
            // 23} becomes {0, ..., 5, 7, 8}. The last set is {16, ..., 23}, after which i falls to
            // -1.
            while (i >= 0 && pick[i] == n - k + i)
                i--;
            if (i < 0)
                break;
            pick[i]++;
            for (int j = i + 1; j < k; j++)
                pick[j] = pick[j - 1] + 1;
        }
    });
    std::cout.rdbuf(console);
    // Both searches have the same optimum, so the two printed weights should agree; nothing here
    // compares them.
    std::printf("exhaustive search, %d taxa, k = %d: %.3f s (best %.6f)\n", n, k, exhaustive, exhaustive_best);
    std::printf("plain enumeration of every k-set: %.3f s (best %.6f), ratio %.2f\n", plain, plain_best,
                exhaustive / plain);

    CircularNetwork big;
    build(big, 300, rng);
    IntVector big_order(300);
    for (int i = 0; i < 300; i++)
        big_order[i] = i;
    for (int kk = 5; kk <= 50; kk += 5) {
        Params dp;
        dp.setDefaults();
        dp.sub_size = kk;
        dp.min_size = 2;
        std::cout.rdbuf(quiet.rdbuf());
        double score = 0;
        const double seconds = bench_timing::fastest_of(1, [&](int) {
            SplitSetList result;
            big.findPD(dp, result, big_order);
            // The run covers sizes 2 to kk, and the last entry is reported as the score for kk.
            score = result.back().getWeight();
        });
        std::cout.rdbuf(console);
        std::printf("dynamic programme, 300 taxa, every k from 2 to %2d: %.3f s (k = %d: %.4f)\n", kk, seconds, kk,
                    score);
    }
    return 0;
}
