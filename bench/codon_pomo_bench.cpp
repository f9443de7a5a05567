// Speed of the codon and polymorphism-aware models: decomposing the 61-state codon rate
// matrix and the 52-state PoMo rate matrix (N = 9), and transition matrices for 1000 branch
// lengths by the eigen system and, for PoMo, by the matrix exponential.
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "alignment/alignment.h"
#include "bench/bench_fixtures.h"
#include "bench/bench_timing.h"
#include "model/modelcodon.h"
#include "model/modelpomo.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using bench_fixtures::fill_codons;
using bench_timing::measure;

// Allele counts of 10 draws with N = 9 (weighted binomial): one in five entries polymorphic.
void fill_counts(Alignment &aln, int npop, int nsite) {
    const int N = 9;
    aln.seq_type = PML::SEQ_POMO;
    aln.pomo_virtual_pop_size = N;
    aln.pomo_sampling_method = 0;
    // Four fixed states plus, for each of the 6 allele pairs, N - 1 = 8 mixed frequencies: 4 + 48
    // = 52 for N = 9.
    aln.num_states = 6 * N - 2;
    for (int p = 0; p < npop; p++)
        aln.addSeqName("pop" + std::to_string(p));
    // The fixed seed gives every run the same counts, so timings and checksum compare between
    // runs.
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> base(0, 3), count(1, 9), kind(0, 4);
    // All entries are drawn before any pattern is made, since STATE_UNKNOWN depends on how many
    // distinct ones turn up.
    std::vector<std::vector<uint32_t>> values(nsite, std::vector<uint32_t>(npop));
    for (auto &site : values)
        for (uint32_t &v : site) {
            const int a = base(rng);
            // a = 3 stays monomorphic because b = a + 1 would leave the range 0 to 3; the pairs
            // drawn are therefore 0/1, 1/2 and 2/3.
            if (kind(rng) == 0 && a < 3) {
                const int b = a + 1, c = count(rng);
                // Low half: allele in bits 0-1, its count from bit 2; high half the same for the
                // second allele. With a = 1 and c = 3 this packs 1 | 12 | 2 << 16 | 7 << 18 =
                // 1966093. As c is 1 to 9, neither count is zero.
                v = static_cast<uint32_t>(a) | (static_cast<uint32_t>(c) << 2) | (static_cast<uint32_t>(b) << 16) |
                    (static_cast<uint32_t>(10 - c) << 18);
            } else {
                // All 10 draws on one allele, with the high half zero: a = 2 gives 2 | 40 = 42.
                v = static_cast<uint32_t>(a) | (10u << 2);
            }
        }
    for (auto &site : values)
        for (uint32_t v : site)
            if (!aln.pomo_state_index.count(v)) {
                // The index is the size before the push, so it equals the entry's position in
                // pomo_sampled_states; swapping the two lines would shift every index by one.
                aln.pomo_state_index[v] = static_cast<int>(aln.pomo_sampled_states.size());
                aln.pomo_sampled_states.push_back(v);
            }
    // Codes 0 to 51 are the model's states, the compound ones follow from 52, and the unknown
    // state takes the first code after them.
    aln.STATE_UNKNOWN = aln.num_states + static_cast<int>(aln.pomo_sampled_states.size());
    aln.site_to_pattern.resize(nsite);
    for (int s = 0; s < nsite; s++) {
        Pattern pat(npop, 1);
        for (int p = 0; p < npop; p++)
            pat[p] = aln.num_states + aln.pomo_state_index[values[s][p]];
        aln.addPattern(pat, s);
    }
}

} // namespace

int main() {
    Params &params = Params::getInstance();
    params.setDefaults();
    verbose_mode = VB_QUIET;
    std::vector<double> lengths(1000);
    // Lengths run evenly from 0.001 to 1.999.
    for (int i = 0; i < 1000; i++)
        lengths[i] = 0.001 + 0.002 * i;
    // Sums one entry of every matrix and is printed at the end, so the compiler cannot drop the
    // timed work as unused.
    double checksum = 0;

    Alignment codons;
    fill_codons(codons, 8, 500);
    PhyloTree codon_tree(&codons);
    ModelCodon gy("GY", "0.4,2.5", FREQ_UNKNOWN, "", &codon_tree);
    ModelCodon mg("MG2K", "0.4,2.5,0.8", FREQ_UNKNOWN, "", &codon_tree);
    std::vector<double> p(61 * 61);
    for (int technique : {1, 2}) {
        params.matrix_exp_technique = technique;
        measure(technique == 1 ? "GY (61 states): decomposition, Eigen library solver"
                               : "GY (61 states): decomposition, own Householder/QL solver",
                200, "decomposition", [&] { gy.decomposeRateMatrix(); });
    }
    // The loop above ends on technique 2, so the first solver's decomposition is restored before
    // the matrices are timed.
    params.matrix_exp_technique = 1;
    gy.decomposeRateMatrix();
    // One run fills 1000 matrices, so the printed microseconds per run read directly as
    // nanoseconds per matrix.
    measure("GY (61 states): P(t) for 1000 branch lengths", 10, "1000 matrices", [&] {
        for (double t : lengths) {
            gy.computeTransMatrix(t, p.data());
            // Entry 62 = 1 * 61 + 1 is the second diagonal element; the 52-state loops below take
            // 53 = 1 * 52 + 1 likewise.
            checksum += p[62];
        }
    });
    measure("MG2K (61 states): P(t) for 1000 branch lengths", 10, "1000 matrices", [&] {
        for (double t : lengths) {
            mg.computeTransMatrix(t, p.data());
            checksum += p[62];
        }
    });

    Alignment counts;
    fill_counts(counts, 6, 2000);
    PhyloTree pomo_tree(&counts);
    std::printf("(PoMo set-up: %d compound states)\n", static_cast<int>(counts.pomo_sampled_states.size()));
    ModelPoMo pomo("HKY", "3", FREQ_EMPIRICAL, "", &pomo_tree, "");
    const int n = pomo.num_states;
    p.assign(n * n, 0.0);
    for (int technique : {1, 2}) {
        params.matrix_exp_technique = technique;
        measure(technique == 1 ? "PoMo N=9 (52 states): decomposition, Eigen library solver"
                               : "PoMo N=9 (52 states): decomposition, own Householder/QL solver",
                200, "decomposition", [&] { pomo.decomposeRateMatrix(); });
    }
    params.matrix_exp_technique = 2;
    pomo.decomposeRateMatrix();
    measure("PoMo N=9 (52 states): P(t) for 1000 branch lengths, eigen", 10, "1000 matrices", [&] {
        for (double t : lengths) {
            pomo.computeTransMatrix(t, p.data());
            checksum += p[53];
        }
    });
    params.matrix_exp_technique = 0;
    // Fewer repeats than the eigen run, yet comparable, since measure divides by the repeat count.
    measure("PoMo N=9 (52 states): P(t) for 1000 branch lengths, expm", 2, "1000 matrices", [&] {
        for (double t : lengths) {
            pomo.computeTransMatrix(t, p.data());
            checksum += p[53];
        }
    });
    std::printf("(checksum %.6f)\n", checksum);
    return 0;
}
