// The polymorphism-aware model: state space, boundary frequencies and the heterozygosity
// estimate from allele counts, the rate matrix against one built here from its rules, tip
// likelihoods of both weighted sampling methods by hand, transition matrices by both paths,
// the report, the checkpoint, fitted names that parse back and the optimiser on a real tree.
#include "model/modelpomo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/rateheterogeneity.h"
#include "tests/model/model_test_support.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/phylotree.h"
#include "utils/params.h"

namespace {

// One population's entry: counts of A, C, G, T (at most two non-zero); all zero is missing.
typedef std::vector<int> Counts;

uint32_t pack(int a1, int c1, int a2, int c2) {
    return static_cast<uint32_t>(a1) | (static_cast<uint32_t>(c1) << 2) | (static_cast<uint32_t>(a2) << 16) |
           (static_cast<uint32_t>(c2) << 18);
}

// A weighted-method allele-count alignment: sites[site][population].
std::unique_ptr<Alignment> counts_alignment(int N, int method, const std::vector<std::vector<Counts>> &sites) {
    std::unique_ptr<Alignment> aln(new Alignment());
    aln->seq_type = PML::SEQ_POMO;
    aln->pomo_virtual_pop_size = N;
    aln->pomo_sampling_method = method;
    aln->num_states = 6 * N - 2;
    const int npop = static_cast<int>(sites[0].size());
    for (int p = 0; p < npop; p++)
        aln->addSeqName("pop" + std::to_string(p));
    // Codes first, the unknown code once the list is complete.
    std::vector<std::vector<int>> codes(sites.size(), std::vector<int>(npop, -1));
    for (size_t s = 0; s < sites.size(); s++)
        for (int p = 0; p < npop; p++) {
            const Counts &c = sites[s][p];
            int a1 = -1, a2 = -1;
            for (int b = 0; b < 4; b++)
                if (c[b] > 0)
                    (a1 < 0 ? a1 : a2) = b;
            if (a1 < 0)
                continue;
            const uint32_t value = a2 < 0 ? pack(a1, c[a1], 0, 0) : pack(a1, c[a1], a2, c[a2]);
            auto found = aln->pomo_state_index.find(value);
            int index;
            if (found == aln->pomo_state_index.end()) {
                index = static_cast<int>(aln->pomo_sampled_states.size());
                aln->pomo_state_index[value] = index;
                aln->pomo_sampled_states.push_back(value);
            } else {
                index = found->second;
            }
            codes[s][p] = aln->num_states + index;
        }
    aln->STATE_UNKNOWN = aln->num_states + static_cast<int>(aln->pomo_sampled_states.size());
    aln->site_to_pattern.resize(sites.size());
    for (size_t s = 0; s < sites.size(); s++) {
        Pattern pat(npop, 1);
        for (int p = 0; p < npop; p++)
            pat[p] = codes[s][p] < 0 ? aln->STATE_UNKNOWN : codes[s][p];
        aln->addPattern(pat, static_cast<int>(s));
    }
    return aln;
}

// A sampled-method alignment: each entry is a PoMo state.
std::unique_ptr<Alignment> sampled_alignment(int N, const std::vector<std::vector<int>> &sites) {
    std::unique_ptr<Alignment> aln(new Alignment());
    aln->seq_type = PML::SEQ_POMO;
    aln->pomo_virtual_pop_size = N;
    aln->pomo_sampling_method = 2;
    aln->num_states = 6 * N - 2;
    aln->STATE_UNKNOWN = aln->num_states;
    const int npop = static_cast<int>(sites[0].size());
    for (int p = 0; p < npop; p++)
        aln->addSeqName("pop" + std::to_string(p));
    aln->site_to_pattern.resize(sites.size());
    for (size_t s = 0; s < sites.size(); s++) {
        Pattern pat(npop, 1);
        for (int p = 0; p < npop; p++)
            pat[p] = sites[s][p];
        aln->addPattern(pat, static_cast<int>(s));
    }
    return aln;
}

// Random data of five populations: mostly monomorphic with some polymorphic entries of
// 10 draws, allele frequencies uneven.
std::vector<std::vector<Counts>> random_sites(int nsite, unsigned seed, int sample = 10) {
    std::mt19937 rng(seed);
    std::discrete_distribution<int> allele({0.35, 0.15, 0.2, 0.3});
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::vector<Counts>> sites(nsite, std::vector<Counts>(5, Counts(4, 0)));
    for (auto &site : sites) {
        const int major = allele(rng);
        int minor = allele(rng);
        if (minor == major)
            minor = (major + 1) % 4;
        for (Counts &c : site) {
            const double r = u(rng);
            if (r < 0.75) {
                c[major] = sample;
            } else if (r < 0.85) {
                c[minor] = sample;
            } else if (r < 0.98) {
                const int k = 1 + static_cast<int>(u(rng) * (sample - 1));
                c[major] = k;
                c[minor] = sample - k;
            } // else missing
        }
    }
    return sites;
}

double binomial(int n, int k) {
    double r = 1.0;
    for (int i = 1; i <= k; i++)
        r = r * (n - k + i) / i;
    return r;
}

class PoMoTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_test::resetSettings();
        verbose_mode = VB_QUIET;
    }
    void bind(std::unique_ptr<Alignment> a) {
        tree.reset();
        aln = std::move(a);
        tree.reset(new PhyloTree(aln.get()));
    }
    std::unique_ptr<ModelPoMo> make(const char *mutation = "HKY", const std::string &het = "",
                                    StateFreqType freq = FREQ_EMPIRICAL, const char *params = "") {
        testing::internal::CaptureStdout();
        std::unique_ptr<ModelPoMo> m(new ModelPoMo(mutation, params, freq, "", tree.get(), het));
        output = testing::internal::GetCapturedStdout();
        return m;
    }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
    std::string output;
};

TEST_F(PoMoTest, StateSpace) {
    for (int N : {2, 3, 9}) {
        SCOPED_TRACE(N);
        bind(counts_alignment(N, 0, random_sites(60, N)));
        std::unique_ptr<ModelPoMo> m = make();
        EXPECT_EQ(m->num_states, 6 * N - 2);
        static const int first[6] = {0, 0, 0, 1, 1, 2}, second[6] = {1, 2, 3, 2, 3, 3};
        for (int s = 0; s < m->num_states; s++) {
            int i, a, b;
            m->decomposeState(s, i, a, b);
            if (s < 4) {
                EXPECT_EQ(i, N);
                EXPECT_EQ(a, s);
                EXPECT_EQ(b, -1);
            } else {
                const int pair = (s - 4) / (N - 1);
                EXPECT_EQ(a, first[pair]);
                EXPECT_EQ(b, second[pair]);
                EXPECT_EQ(i, (s - 4) % (N - 1) + 1);
            }
        }
        int i, a, b;
        m->decomposeState(6 * N - 3, i, a, b);
        EXPECT_EQ(i, N - 1);
        EXPECT_EQ(a, 2);
        EXPECT_EQ(b, 3);
        EXPECT_EXIT(m->decomposeState(6 * N - 2, i, a, b), ::testing::ExitedWithCode(2), "State exceeds limit");
    }
}

TEST_F(PoMoTest, BoundaryFrequenciesAreClampedIntoTheirRange) {
    bind(counts_alignment(9, 0, random_sites(60, 1)));
    std::unique_ptr<ModelPoMo> m = make();
    struct Case {
        std::vector<double> in, out;
        int warnings;
    };
    const Case cases[] = {
        {{97, 1, 1, 1}, {0.85, 0.05, 0.05, 0.05}, 3},
        {{0.3, 0.2, 0.1, 0.4}, {0.3, 0.2, 0.1, 0.4}, 0},
        {{0.02, 0.3, 0.3, 0.38}, {0.05, 0.3 * 0.95 / 0.98, 0.3 * 0.95 / 0.98, 0.38 * 0.95 / 0.98}, 1},
        {{0.01, 0.01, 0.49, 0.49}, {0.05, 0.05, 0.45, 0.45}, 2},
    };
    for (const Case &c : cases) {
        std::vector<double> f = c.in;
        testing::internal::CaptureStdout();
        m->normalize_boundary_freqs(f.data());
        std::string text = testing::internal::GetCapturedStdout();
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(f[k], c.out[k], 1e-12) << k;
        int warnings = 0;
        for (size_t pos = text.find("Frequency set to."); pos != std::string::npos;
             pos = text.find("Frequency set to.", pos + 1))
            warnings++;
        EXPECT_EQ(warnings, c.warnings) << text;
        if (c.warnings) {
            EXPECT_NE(text.find("WARNING: A boundary state has very low frequency."), std::string::npos);
        }
    }
}

TEST_F(PoMoTest, EmpiricalQuantitiesOfWeightedData) {
    // Two populations, three sites: (A10 | A7 C3), (G5 T5 | missing), (T4 | T4).
    std::vector<std::vector<Counts>> sites = {{{10, 0, 0, 0}, {7, 3, 0, 0}},
                                              {{0, 0, 5, 5}, {0, 0, 0, 0}},
                                              {{0, 0, 0, 4}, {0, 0, 0, 4}}};
    bind(counts_alignment(9, 0, sites));
    std::unique_ptr<ModelPoMo> m = make();
    // Alleles: A 17, C 3, G 5, T 13 of 38.
    const double expected[4] = {17.0 / 38, 3.0 / 38, 5.0 / 38, 13.0 / 38};
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(m->boundary_freqs_emp[k], expected[k], 1e-12);
        EXPECT_NEAR(m->boundary_freqs[k], expected[k], 1e-12);
    }
    // Watterson: five entries, two polymorphic with 10 draws each.
    EXPECT_NEAR(m->estimateEmpiricalWattersonTheta(), 2.0 / harmonic(9) / 5, 1e-14);
    EXPECT_NEAR(m->heterozygosity, 2.0 / harmonic(9) / 5, 1e-14);
    EXPECT_NEAR(m->min_heterozygosity, 0.5 * m->heterozygosity, 1e-15);
    // Three times the estimate would give the polymorphic states more than the whole
    // stationary distribution (heterozygosity x H(8) above 1): the bound stops short.
    EXPECT_GT(3 * m->heterozygosity * harmonic(8), 1.0);
    EXPECT_NEAR(m->max_heterozygosity, 0.999 / harmonic(8), 1e-15);
}

TEST_F(PoMoTest, EmpiricalQuantitiesOfSampledData) {
    const int N = 9;
    // States: 0 (all A), 4 + 0 (1 A, 8 C), 4 + 8 + 4 (5 A, 4 G), 3 (all T).
    bind(sampled_alignment(N, {{0, 4}, {16, 3}, {0, 3}}));
    std::unique_ptr<ModelPoMo> m = make();
    // Alleles: A 9 + 1 + 5 + 9 = 24, C 8, G 4, T 18 of 54.
    std::vector<double> f = {24.0 / 54, 8.0 / 54, 4.0 / 54, 18.0 / 54};
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(m->boundary_freqs_emp[k], f[k], 1e-12);
    // Two polymorphic of six, on the scale of the weighted estimate.
    EXPECT_NEAR(m->heterozygosity, 2.0 / 6 / harmonic(N - 1), 1e-14);
}

TEST_F(PoMoTest, HeterozygositySettings) {
    bind(counts_alignment(9, 0, random_sites(80, 3)));
    std::unique_ptr<ModelPoMo> estimated = make();
    const int mutation_ndim = estimated->mutation_model->getNDim();
    EXPECT_EQ(estimated->getNDim(), mutation_ndim + 1);

    std::unique_ptr<ModelPoMo> emp = make("HKY", "EMP");
    EXPECT_TRUE(emp->fixed_heterozygosity_emp);
    EXPECT_EQ(emp->heterozygosity, estimated->heterozygosity);
    EXPECT_EQ(emp->getNDim(), mutation_ndim);

    std::unique_ptr<ModelPoMo> low = make("HKY", "0.01");
    EXPECT_TRUE(low->fixed_heterozygosity_usr);
    EXPECT_DOUBLE_EQ(low->min_heterozygosity, 0.005);
    EXPECT_DOUBLE_EQ(low->max_heterozygosity, 0.03);
    EXPECT_EQ(output.find("very high"), std::string::npos);
    EXPECT_NE(output.find("Heterozygosity is fixed to the value given by the user: 0.01."), std::string::npos);

    std::unique_ptr<ModelPoMo> high = make("HKY", "0.05");
    EXPECT_DOUBLE_EQ(high->max_heterozygosity, 0.15);
    EXPECT_NE(output.find("WARNING: The polymorphism level in the data is very high."), std::string::npos);

    // The polymorphic share heterozygosity x H(8) = heterozygosity x 761 / 280 cannot reach 1:
    // the upper bound stops just short of it, where the rates are still a rate matrix.
    std::unique_ptr<ModelPoMo> extreme = make("HKY", "0.2");
    EXPECT_DOUBLE_EQ(extreme->min_heterozygosity, 0.1);
    EXPECT_NEAR(extreme->max_heterozygosity, 0.999 * 280.0 / 761.0, 1e-15);
    extreme->heterozygosity = extreme->max_heterozygosity;
    extreme->setScale(1.0);
    extreme->updatePoMoStatesAndRateMatrix();
    const int n = extreme->num_states;
    for (int s = 0; s < n; s++) {
        for (int t = 0; t < n; t++) {
            if (s != t) {
                ASSERT_GE(extreme->rates[s * n + t], 0.0) << s << " " << t;
            }
        }
    }
}

TEST_F(PoMoTest, DataWithoutPolymorphismNeedsAFixedHeterozygosity) {
    std::vector<std::vector<Counts>> sites = {{{10, 0, 0, 0}, {0, 4, 0, 0}}, {{0, 0, 6, 0}, {0, 0, 0, 3}}};
    bind(counts_alignment(9, 0, sites));
    EXPECT_EXIT(make(), ::testing::ExitedWithCode(2), "Please fix the heterozygosity when population data is unavailable.");
    EXPECT_EXIT(make("HKY", "0"), ::testing::ExitedWithCode(2),
                "Please fix the heterozygosity when population data is unavailable.");
    std::unique_ptr<ModelPoMo> fixed = make("HKY", "0.01");
    EXPECT_NEAR(fixed->heterozygosity, 0.01, 0);
}

// The PoMo rate matrix built here from its rules: mutations boundary -> neighbour at the
// mutation model's rates scaled so that the polymorphic share is theta H(N - 1), drift
// k(N - k)/N, then normalised to mean rate 1 under the stationary frequencies.
std::vector<double> pomo_q(ModelPoMo &m, std::vector<double> &freq) {
    const int N = m.N, n = m.num_states;
    const double H = harmonic(N - 1), theta = m.heterozygosity;
    std::vector<double> mq(16);
    m.mutation_model->getQMatrix(mq.data());
    const double *pi = m.boundary_freqs;
    double flux = 0.0;
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            if (a != b)
                flux += pi[a] * mq[a * 4 + b];
    const double c = theta / ((1 - H * theta) * flux) * m.getScale();
    for (double &v : mq)
        v *= c;
    // State of pair (a, b) with k copies of a.
    static const int first[6] = {0, 0, 0, 1, 1, 2}, second[6] = {1, 2, 3, 2, 3, 3};
    auto state = [&](int pair, int k) {
        if (k == N)
            return first[pair];
        if (k == 0)
            return second[pair];
        return 4 + pair * (N - 1) + k - 1;
    };
    std::vector<double> q(n * n, 0.0);
    for (int p = 0; p < 6; p++) {
        const int a = first[p], b = second[p];
        q[a * n + state(p, N - 1)] = mq[a * 4 + b];
        q[b * n + state(p, 1)] = mq[b * 4 + a];
        for (int k = 1; k < N; k++) {
            const double drift = static_cast<double>(k) * (N - k) / N;
            q[state(p, k) * n + state(p, k + 1)] = drift;
            q[state(p, k) * n + state(p, k - 1)] = drift;
        }
    }
    // Stationary frequencies in closed form.
    freq.assign(n, 0.0);
    double total = 0.0;
    for (int a = 0; a < 4; a++)
        total += freq[a] = pi[a];
    for (int p = 0; p < 6; p++) {
        const int a = first[p], b = second[p];
        for (int k = 1; k < N; k++)
            total += freq[state(p, k)] = pi[a] * mq[a * 4 + b] / (N - k) + pi[b] * mq[b * 4 + a] / k;
    }
    for (double &v : freq)
        v /= total;
    model_test::normaliseRateMatrix(q, freq);
    return q;
}

TEST_F(PoMoTest, RateMatrixAndStationaryFrequencies) {
    for (int N : {3, 9}) {
        SCOPED_TRACE(N);
        bind(counts_alignment(N, 0, random_sites(100, 11 + N)));
        std::unique_ptr<ModelPoMo> m = make("GTR", "", FREQ_EMPIRICAL, "1.5,3.2,0.7,1.1,4.1");
        const int n = m->num_states;
        std::vector<double> freq;
        std::vector<double> q = pomo_q(*m, freq), got(n * n);
        m->getQMatrix(got.data());
        for (int k = 0; k < n * n; k++)
            ASSERT_NEAR(got[k], q[k], 1e-12) << k / n << " " << k % n;
        double poly = 0.0;
        for (int s = 0; s < n; s++) {
            EXPECT_NEAR(m->state_freq[s], freq[s], 1e-14);
            if (s > 3)
                poly += m->state_freq[s];
        }
        EXPECT_NEAR(poly, m->heterozygosity * harmonic(N - 1), 1e-13);
        // Stationary: pi Q = 0.
        for (int t = 0; t < n; t++) {
            double flow = 0.0;
            for (int s = 0; s < n; s++)
                flow += m->state_freq[s] * got[s * n + t];
            EXPECT_NEAR(flow, 0.0, 1e-13);
        }
    }
}

TEST_F(PoMoTest, EigenAndMatrixExponentialAgree) {
    bind(counts_alignment(9, 0, random_sites(100, 5)));
    std::unique_ptr<ModelPoMo> m = make("HKY", "", FREQ_EMPIRICAL, "3.5");
    const int n = m->num_states;
    std::vector<double> freq;
    std::vector<double> q = pomo_q(*m, freq);
    for (double t : {0.01, 0.3, 2.0}) {
        std::vector<double> reference = model_test::expm(model_test::scaled(q, t), n);
        for (int technique : {0, 1, 2, 3}) {
            Params::getInstance().matrix_exp_technique = technique;
            std::vector<double> p(n * n);
            m->computeTransMatrix(t, p.data());
            for (int k = 0; k < n * n; k++)
                ASSERT_NEAR(p[k], reference[k], 1e-9) << "technique " << technique << " t " << t;
        }
    }
}

// Over a short time a state many drift and mutation steps away is reached with a probability
// far below the rounding of the eigen decomposition: the entrywise matrices must still give
// it positive and to its own relative precision, with the derivatives. The reference is the Taylor
// series of Q t summed in long double, exact enough for such short times.
TEST_F(PoMoTest, DistantStatesKeepTheirSmallProbabilities) {
    bind(counts_alignment(9, 0, random_sites(100, 5)));
    for (const char *mutation : {"HKY", "UNREST"}) {
        SCOPED_TRACE(mutation);
        std::unique_ptr<ModelPoMo> m = make(mutation, "", FREQ_EMPIRICAL, "");
        const int n = m->num_states;
        std::vector<double> freq;
        const std::vector<double> q = pomo_q(*m, freq);
        double lambda = 0.0;
        for (int s = 0; s < n; s++)
            lambda = std::max(lambda, -q[s * n + s]);
        for (double t : {1e-4 / lambda, 0.05 / lambda, 0.4 / lambda}) {
            SCOPED_TRACE(t);
            // P = sum of (Q t)^k / k!, P' = Q P and P'' = Q P'.
            std::vector<long double> term(n * n, 0.0L), next(n * n), P(n * n, 0.0L);
            for (int s = 0; s < n; s++)
                term[s * n + s] = 1.0L;
            for (int k = 0; k < 80; k++) {
                for (int i = 0; i < n * n; i++)
                    P[i] += term[i];
                for (int i = 0; i < n; i++)
                    for (int j = 0; j < n; j++) {
                        long double sum = 0.0L;
                        for (int l = 0; l < n; l++)
                            sum += term[i * n + l] * q[l * n + j];
                        next[i * n + j] = sum * t / (k + 1);
                    }
                term.swap(next);
            }
            auto times_q = [&](const std::vector<long double> &a) {
                std::vector<long double> out(n * n, 0.0L);
                for (int i = 0; i < n; i++)
                    for (int l = 0; l < n; l++)
                        for (int j = 0; j < n; j++)
                            out[i * n + j] += q[i * n + l] * a[l * n + j];
                return out;
            };
            const std::vector<long double> D1 = times_q(P), D2 = times_q(D1);
            std::vector<double> p(n * n), d1(n * n), d2(n * n), alone(n * n);
            m->computeTransDervEntrywise(t, p.data(), d1.data(), d2.data());
            m->computeTransDervEntrywise(t, alone.data(), nullptr, nullptr);
            for (int i = 0; i < n * n; i++) {
                ASSERT_GT(p[i], 0.0) << "entry " << i;
                ASSERT_NEAR(p[i] / static_cast<double>(P[i]), 1.0, 1e-9) << "entry " << i;
                ASSERT_EQ(alone[i], p[i]);
                ASSERT_NEAR(d1[i], static_cast<double>(D1[i]), 1e-9 * std::fabs(static_cast<double>(D1[i])) + 1e-12);
                ASSERT_NEAR(d2[i], static_cast<double>(D2[i]), 1e-9 * std::fabs(static_cast<double>(D2[i])) + 1e-12);
            }
        }
    }
}

TEST_F(PoMoTest, TipLikelihoodsOfTheWorkedExample) {
    // N = 3, weighted binomial, two A: state 0 gets 1, the A/C states 4 (one A) and 5 (two
    // A) 1/9 and 4/9, likewise A/G and A/T.
    bind(counts_alignment(3, 0, {{{2, 0, 0, 0}, {1, 0, 1, 0}}, {{0, 2, 1, 0}, {0, 0, 0, 2}}}));
    std::unique_ptr<ModelPoMo> m = make();
    std::vector<double> lk(16);
    m->computeTipLikelihood(16 + aln->pomo_state_index[pack(0, 2, 0, 0)], lk.data());
    const double expected[16] = {1, 0, 0, 0, 1.0 / 9, 4.0 / 9, 1.0 / 9, 4.0 / 9, 1.0 / 9, 4.0 / 9, 0, 0, 0, 0, 0, 0};
    for (int s = 0; s < 16; s++)
        EXPECT_NEAR(lk[s], expected[s], 1e-15) << s;
    // A state code below the state count is one-hot; the unknown code is all ones.
    m->computeTipLikelihood(7, lk.data());
    for (int s = 0; s < 16; s++)
        EXPECT_EQ(lk[s], s == 7 ? 1.0 : 0.0);
    m->computeTipLikelihood(aln->STATE_UNKNOWN, lk.data());
    for (int s = 0; s < 16; s++)
        EXPECT_EQ(lk[s], 1.0);
}

TEST_F(PoMoTest, TipLikelihoodsOfBothWeightedMethods) {
    const int N = 9;
    // An entry of 3 C and 1 T (pair C/T, index 4) and one of 2 G.
    std::vector<std::vector<Counts>> sites = {{{0, 3, 0, 1}, {0, 0, 2, 0}}, {{5, 5, 0, 0}, {0, 0, 0, 9}}};
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        bind(counts_alignment(N, method, sites));
        std::unique_ptr<ModelPoMo> m = make();
        const int n = m->num_states;
        std::vector<double> lk(n);
        m->computeTipLikelihood(n + aln->pomo_state_index[pack(1, 3, 3, 1)], lk.data());
        for (int s = 0; s < n; s++) {
            double expected = 0.0;
            if (s >= 4 + 4 * (N - 1) && s < 4 + 5 * (N - 1)) {
                const int l = s - 4 - 4 * (N - 1) + 1; // copies of C
                const double p = static_cast<double>(l) / N;
                expected = method == 0 ? 4 * p * p * p * (1 - p)
                                       : binomial(l, 3) * binomial(N - l, 1) / binomial(N, 4);
            }
            EXPECT_NEAR(lk[s], expected, 1e-14) << s;
        }
        m->computeTipLikelihood(n + aln->pomo_state_index[pack(2, 2, 0, 0)], lk.data());
        for (int s = 0; s < n; s++) {
            double expected = s == 2 ? 1.0 : 0.0;
            int i, a, b;
            if (s > 3) {
                m->decomposeState(s, i, a, b);
                int copies = a == 2 ? i : b == 2 ? N - i : -1;
                if (copies >= 0)
                    expected = method == 0 ? std::pow(static_cast<double>(copies) / N, 2)
                                           : copies * (copies - 1.0) / (N * (N - 1.0));
            }
            EXPECT_NEAR(lk[s], expected, 1e-14) << s;
        }
    }
    // More draws than the virtual population: refused by hypergeometric sampling only.
    std::vector<std::vector<Counts>> large = {{{7, 5, 0, 0}, {3, 0, 0, 0}}};
    bind(counts_alignment(N, 0, large));
    std::vector<double> lk(6 * N - 2);
    make()->computeTipLikelihood(6 * N - 2 + aln->pomo_state_index[pack(0, 7, 1, 5)], lk.data());
    EXPECT_NEAR(lk[4 + 3], binomial(12, 7) * std::pow(4.0 / 9, 7) * std::pow(5.0 / 9, 5), 1e-14);
    bind(counts_alignment(N, 1, large));
    std::unique_ptr<ModelPoMo> hyper = make();
    EXPECT_EXIT(hyper->computeTipLikelihood(6 * N - 2 + aln->pomo_state_index[pack(0, 7, 1, 5)], lk.data()),
                ::testing::ExitedWithCode(2), "Down sampling not yet supported.");
}

TEST_F(PoMoTest, ReportNamesHowTheHeterozygosityWasFound) {
    for (int method : {0, 1}) {
        bind(counts_alignment(9, method, random_sites(60, 21)));
        std::unique_ptr<ModelPoMo> m = make();
        std::ostringstream out;
        m->report(out);
        const std::string text = out.str();
        EXPECT_EQ(text.rfind(m->full_name + "\n\n--\nModel parameters.\n", 0), 0u) << text;
        EXPECT_NE(text.find("Estimated heterozygosity: "), std::string::npos);
        EXPECT_EQ(text.find("A slight overestimation is expected") != std::string::npos, method == 0);
        EXPECT_NE(text.find("Watterson's estimator of heterozygosity: "), std::string::npos);
        EXPECT_NE(text.find("Mutation    rates:"), std::string::npos);
        EXPECT_NE(text.find("Exchangeabilities:"), std::string::npos);
        std::ostringstream fixed;
        make("HKY", "EMP")->report(fixed);
        EXPECT_NE(fixed.str().find("Empirical heterozygosity: "), std::string::npos);
    }
    EXPECT_NE(make()->full_name.find("Sampling method: Weighted hypergeometric; 52 states in total;"),
              std::string::npos);
}

TEST_F(PoMoTest, NonReversibleMutationModels) {
    bind(counts_alignment(9, 0, random_sites(100, 8)));
    std::unique_ptr<ModelPoMo> m = make("UNREST", "", FREQ_EMPIRICAL);
    EXPECT_FALSE(m->isReversible());
    const int n = m->num_states;
    std::vector<double> q(n * n);
    m->getQMatrix(q.data());
    for (int s = 0; s < n; s++) {
        double row = 0.0;
        for (int t = 0; t < n; t++)
            row += q[s * n + t];
        EXPECT_NEAR(row, 0.0, 1e-12);
    }
    // Every setting takes the matrix exponential of the full matrix.
    for (int technique : {0, 1, 2}) {
        Params::getInstance().matrix_exp_technique = technique;
        std::vector<double> p(n * n), expected = model_test::expm(model_test::scaled(q, 0.3), n);
        m->computeTransMatrix(0.3, p.data());
        for (int k = 0; k < n * n; k++)
            ASSERT_NEAR(p[k], expected[k], 1e-9) << technique;
    }
    // A Lie-Markov mutation model with a wrong parameter count stops with its own message.
    EXPECT_EXIT(make("RY3.4", "", FREQ_EMPIRICAL, "0.1"), ::testing::ExitedWithCode(2),
                "String '0.1' does not have exactly 2 parameters");
}

// ---------------------------------------------------------------------------------------
// On a real tree
// ---------------------------------------------------------------------------------------

const char POMO_TREE[] = "((pop0:0.05,pop1:0.1):0.03,pop2:0.08,(pop3:0.06,pop4:0.02):0.04);";

class PoMoTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        phylotree_test::resetSettings();
        aln = counts_alignment(9, 0, random_sites(150, 99));
    }
    std::unique_ptr<PhyloTree> bind(const std::string &model) {
        return phylotree_test::bindNewickTree(aln.get(), POMO_TREE, model.c_str());
    }
    static double logl(PhyloTree &tree) {
        tree.clearAllPartialLH();
        return tree.computeLikelihood();
    }
    static std::string fittedName(PhyloTree &tree) {
        return tree.getModel()->getNameParams() + tree.getRate()->getNameParams();
    }
    std::unique_ptr<Alignment> aln;
};

TEST_F(PoMoTreeTest, TreeLikelihoodIsThePlainPruning) {
    for (const char *model : {"HKY+P", "GTR{1,2,0.5,1,3}+P{0.02}"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> tree = bind(model);
        ASSERT_TRUE(tree->getModel()->isPolymorphismAware());
        phylotree_test::PlainPruning plain(*tree);
        const double expected = plain.logl();
        EXPECT_NEAR(logl(*tree), expected, 1e-8 * std::fabs(expected));
    }
}

TEST_F(PoMoTreeTest, FittedNamesParseBackAndTheOptimiserNeverLoses) {
    for (const char *model : {"HKY+P", "GTR+FO+P", "HKY+P+WH"}) {
        SCOPED_TRACE(model);
        if (std::string(model).find("+WH") != std::string::npos)
            // Few draws per entry: with as many draws as the population has individuals a
            // monomorphic entry admits only the states next to the boundary, and those
            // patterns' likelihoods fall below the eigen path's precision.
            aln = counts_alignment(9, 1, random_sites(150, 99, 4));
        std::unique_ptr<PhyloTree> tree = bind(model);
        const double start = logl(*tree);
        testing::internal::CaptureStdout();
        const double fitted = tree->getModel()->optimizeParameters(1e-4);
        testing::internal::GetCapturedStdout();
        EXPECT_GE(fitted, start - 1e-9);
        EXPECT_NEAR(fitted, logl(*tree), 1e-8 * std::fabs(fitted));
        const std::string name = fittedName(*tree);
        std::unique_ptr<PhyloTree> again = bind(name);
        EXPECT_EQ(fittedName(*again), name);
        EXPECT_NEAR(logl(*again), logl(*tree), 1e-4) << name;
    }
}

// The sampling likelihood of one population's counts given a state of the virtual population
// of N, from the state numbering and the binomial or hypergeometric draw (without replacement).
double sample_given_state(const Counts &c, int state, int N, int method) {
    int copies[4] = {0, 0, 0, 0};
    if (state < 4) {
        copies[state] = N;
    } else {
        static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
        const int pair = (state - 4) / (N - 1), l = (state - 4) % (N - 1) + 1;
        copies[pairs[pair][0]] = l;
        copies[pairs[pair][1]] = N - l;
    }
    int M = 0, alleles = 0;
    double lh = 1.0;
    for (int b = 0; b < 4; b++) {
        M += c[b];
        if (c[b] > 0 && copies[b] == 0)
            return 0.0;
    }
    if (M == 0)
        return 1.0;
    for (int b = 0; b < 4; b++)
        if (c[b] > 0) {
            alleles++;
            if (method == 0)
                lh *= std::pow(static_cast<double>(copies[b]) / N, c[b]);
            else
                for (int k = 0; k < c[b]; k++)
                    lh *= static_cast<double>(copies[b] - k);
        }
    if (method == 1)
        for (int k = 0; k < M; k++)
            lh /= static_cast<double>(N - k);
    if (alleles == 2) {
        // the order of the draws: M choose the first allele's count
        int first = 0;
        while (c[first] == 0)
            first++;
        lh *= binomial(M, c[first]);
    }
    return lh;
}

// With invariable sites a site is, with probability p, of rate zero: one state of the virtual
// population, drawn from the stationary distribution, holds at every tip, and each population
// is a sample of it; otherwise the site evolves at rate 1/(1 - p). The tree's likelihood
// against that mixture summed here: sites where every population has the same minor count
// (the case that aborted), the same monomorphic allele at different sample sizes, samples
// compatible with one pair's states only, missing entries, and random sites.
TEST_F(PoMoTreeTest, InvariableSitesAreSamplesOfOneStateEverywhere) {
    const Counts m = {0, 0, 0, 0};
    std::vector<std::vector<Counts>> sites = {
        {{2, 0, 1, 0}, {2, 0, 1, 0}, {2, 0, 1, 0}, {2, 0, 1, 0}, {2, 0, 1, 0}},
        {{0, 4, 0, 0}, {0, 7, 0, 0}, {0, 2, 0, 0}, {0, 9, 0, 0}, {0, 1, 0, 0}},
        {{5, 0, 0, 0}, {0, 0, 0, 6}, {3, 0, 0, 2}, m, {1, 0, 0, 0}},
        {{0, 3, 3, 0}, {0, 0, 2, 0}, m, {0, 1, 0, 0}, {0, 2, 1, 0}},
        {m, m, {0, 0, 0, 4}, m, m},
    };
    const std::vector<std::vector<Counts>> random = random_sites(40, 5, 6);
    sites.insert(sites.end(), random.begin(), random.end());
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        const int N = 9;
        aln = counts_alignment(N, method, sites);
        const double p = 0.3;
        std::unique_ptr<PhyloTree> tree = bind("HKY{2.5}+P{0.02}+I{0.3}");
        ASSERT_NEAR(tree->getRate()->getPInvar(), p, 1e-12);
        const double logl_invar = logl(*tree);
        std::vector<double> pi(aln->num_states);
        tree->getModel()->getStateFrequency(pi.data());
        phylotree_test::PlainPruning plain(*tree);
        double expected = 0.0;
        for (size_t s = 0; s < sites.size(); s++) {
            double invariable = 0.0;
            for (int state = 0; state < aln->num_states; state++) {
                double product = pi[state];
                for (const Counts &c : sites[s])
                    product *= sample_given_state(c, state, N, method);
                invariable += product;
            }
            const size_t ptn = static_cast<size_t>(aln->site_to_pattern[s]);
            const double variable = std::exp(plain.patternLog(ptn, 1.0 / (1.0 - p)));
            expected += std::log(p * invariable + (1.0 - p) * variable);
        }
        EXPECT_NEAR(logl_invar, expected, 1e-9 * std::fabs(expected));
        // and the fit with a free proportion, which aborted on the first site
        aln->countConstSite();
        ASSERT_GT(aln->const_site_fraction, 0.0);
        std::unique_ptr<PhyloTree> free = bind("HKY+P+I");
        const double start = logl(*free);
        testing::internal::CaptureStdout();
        const double fitted = free->getModelFactory()->optimizeParameters(1, false, 1e-4, 1e-4);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::isfinite(fitted));
        EXPECT_GE(fitted, start - 1e-6);
        EXPECT_GT(free->getRate()->getPInvar(), 0.0);
    }
}

// Every population a sample of two with both alleles: Watterson's estimate is 1, beyond what a
// virtual population of nine can hold (1/H(8)). The estimate starts the fit at the highest value
// the model takes, which ends finite and below the limit; held to such a value, the run stops.
TEST_F(PoMoTreeTest, DataMorePolymorphicThanTheVirtualPopulation) {
    std::vector<std::vector<Counts>> sites;
    for (int s = 0; s < 30; s++) {
        std::vector<Counts> site;
        for (int p = 0; p < 5; p++) {
            Counts c(4, 0);
            c[(s + p) % 4] = 1;
            c[(s + 2 * p + 1) % 4 == (s + p) % 4 ? (s + p + 1) % 4 : (s + 2 * p + 1) % 4] = 1;
            site.push_back(c);
        }
        sites.push_back(site);
    }
    aln = counts_alignment(9, 0, sites);
    const double limit = 1.0 / harmonic(8);
    std::unique_ptr<PhyloTree> tree = bind("HKY+P");
    {
        testing::internal::CaptureStdout();
        ModelPoMo again("HKY", "", FREQ_EMPIRICAL, "", tree.get(), "");
        const std::string warned = testing::internal::GetCapturedStdout();
        EXPECT_NE(warned.find("WARNING: The data are more polymorphic than +N9 allows"), std::string::npos) << warned;
    }
    ModelPoMo *pomo = dynamic_cast<ModelPoMo *>(tree->getModel());
    ASSERT_NE(pomo, nullptr);
    EXPECT_NEAR(pomo->estimateEmpiricalWattersonTheta(), 1.0, 1e-12);
    EXPECT_LT(pomo->heterozygosity, limit);
    EXPECT_LT(pomo->max_heterozygosity, limit);
    EXPECT_LE(pomo->heterozygosity, pomo->max_heterozygosity);
    const double start = logl(*tree);
    ASSERT_TRUE(std::isfinite(start));
    testing::internal::CaptureStdout();
    const double fitted = tree->getModelFactory()->optimizeParameters(1, false, 1e-4, 1e-4);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::isfinite(fitted));
    EXPECT_GE(fitted, start - 1e-6);
    EXPECT_LT(pomo->heterozygosity, limit);
    for (const char *held : {"HKY+P{EMP}", "HKY+P{0.4}"})
        EXPECT_EXIT(bind(held), ::testing::ExitedWithCode(2), "more (polymorphic )?than \\+N9 allows") << held;
}

// A mutation model with given (fixed) rates leaves only the heterozygosity to fit: its rates
// are no variables, the fit keeps them and never loses.
TEST_F(PoMoTreeTest, FixedMutationRatesLeaveTheHeterozygosityToFit) {
    for (const char *model : {"UNREST{0.5,1.5,0.3,0.8,0.4,2,1.1,0.2,0.9,0.6,1.7}+P", "HKY{2.5}+P"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> tree = bind(model);
        ModelPoMo *pomo = dynamic_cast<ModelPoMo *>(tree->getModel());
        ASSERT_TRUE(pomo);
        EXPECT_EQ(pomo->getNDim(), 1);
        const std::vector<double> rates(pomo->mutation_model->rates,
                                        pomo->mutation_model->rates + pomo->mutation_model->getNumRateEntries());
        const double start = logl(*tree);
        testing::internal::CaptureStdout();
        const double fitted = pomo->optimizeParameters(1e-4);
        testing::internal::GetCapturedStdout();
        EXPECT_GE(fitted, start - 1e-9);
        EXPECT_NEAR(fitted, logl(*tree), 1e-8 * std::fabs(fitted));
        for (size_t k = 0; k < rates.size(); k++)
            EXPECT_EQ(pomo->mutation_model->rates[k], rates[k]) << k;
    }
}

// The name of a model over given mutation rates keeps them: read back, it is the same model.
TEST_F(PoMoTreeTest, GivenMutationRatesReadBackFromTheName) {
    for (const char *model : {"UNREST{0.5,1.5,0.3,0.8,0.4,2,1.1,0.2,0.9,0.6,1.7}+P{0.02}",
                              "UNREST{0.123456789,3,0.3,0.8,0.4,2,1.1,0.2,0.9,0.6,1.7,0.7}+P"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> tree = bind(model);
        const double expected = logl(*tree);
        const std::string name = fittedName(*tree);
        std::unique_ptr<PhyloTree> again = bind(name);
        EXPECT_EQ(fittedName(*again), name);
        EXPECT_NEAR(logl(*again), expected, 1e-8 * std::fabs(expected)) << name;
        // Rates all 1 would be a different model: the round trip must not pass by chance.
        std::unique_ptr<PhyloTree> flat = bind("UNREST+P");
        EXPECT_GT(std::fabs(logl(*flat) - expected), 1e-3);
    }
}

TEST_F(PoMoTreeTest, CheckpointRestoresNameAndLikelihood) {
    std::unique_ptr<PhyloTree> tree = bind("GTR+FO+P");
    ModelSubst *model = tree->getModel();
    testing::internal::CaptureStdout();
    model->optimizeParameters(1e-3);
    testing::internal::GetCapturedStdout();
    const std::string name = model->getNameParams();
    const double before = logl(*tree);
    Checkpoint checkpoint;
    model->setCheckpoint(&checkpoint);
    model->saveCheckpoint();
    for (const char *key : {"ModelPoMo!ModelDNA!rates", "ModelPoMo!heterozygosity", "ModelPoMo!state_freq",
                            "ModelPoMo!ModelDNA!state_freq"})
        EXPECT_TRUE(checkpoint.hasKey(key)) << key;

    std::unique_ptr<PhyloTree> other = bind("GTR+FO+P");
    EXPECT_NE(other->getModel()->getNameParams(), name);
    other->getModel()->setCheckpoint(&checkpoint);
    other->getModel()->restoreCheckpoint();
    EXPECT_EQ(other->getModel()->getNameParams(), name);
    EXPECT_NEAR(logl(*other), before, 1e-9 * std::fabs(before));
}

} // namespace

// ---------------------------------------------------------------------------------------
// With Gamma rate categories
// ---------------------------------------------------------------------------------------

#include "model/modelpomomixture.h"
#include "model/rategamma.h"

namespace {

class PoMoGammaTest : public PoMoTreeTest {};

TEST_F(PoMoGammaTest, CategoryCountsAndName) {
    struct Case {
        const char *model;
        int categories;
    };
    for (const Case &c : std::vector<Case>{{"HKY+P+G", 4}, {"HKY+P+G6", 6}, {"HKY+P+GX", 4}, {"HKY+P+G4", 4}}) {
        SCOPED_TRACE(c.model);
        std::unique_ptr<PhyloTree> tree = bind(c.model);
        ModelSubst *model = tree->getModel();
        ASSERT_NE(dynamic_cast<ModelPoMoMixture *>(model), nullptr);
        EXPECT_EQ(model->getNMixtures(), c.categories);
        EXPECT_EQ(tree->getRate()->getNRate(), 1);
        const std::string name = model->getName();
        const std::string tail = "+P+N9+G" + std::to_string(c.categories);
        EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << name;
        for (int k = 0; k < c.categories; k++)
            EXPECT_NEAR(model->getMixtureWeight(k), 1.0 / c.categories, 1e-15);
    }
    EXPECT_EXIT(bind("HKY+P+G0"), ::testing::ExitedWithCode(2), "Wrong number of rate categories");
}

TEST_F(PoMoGammaTest, EachCategoryIsThePoMoModelAtItsRate) {
    std::unique_ptr<PhyloTree> tree = bind("GTR{1.2,2.5,0.8,1.1,3.3}+P+G4{0.7}");
    ModelPoMoMixture *mixture = dynamic_cast<ModelPoMoMixture *>(tree->getModel());
    ASSERT_NE(mixture, nullptr);
    const int n = mixture->num_states;
    const double H = harmonic(mixture->N - 1), theta = mixture->heterozygosity;
    // A plain PoMo model of the same settings, scaled by hand.
    testing::internal::CaptureStdout();
    ModelPoMo plain("GTR", "1.2,2.5,0.8,1.1,3.3", FREQ_EMPIRICAL, "", tree.get(), "");
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < 4; k++) {
        const double r = mixture->ratehet->getRate(k);
        SCOPED_TRACE(r);
        std::vector<double> freq(n);
        mixture->getStateFrequency(freq.data(), k);
        double poly = 0.0;
        for (int s = 4; s < n; s++)
            poly += freq[s];
        // P' = r H theta / (1 - H theta) of the boundary share 1.
        EXPECT_NEAR(poly, r * H * theta / (1 - H * theta + r * H * theta), 1e-12);
        plain.setScale(r);
        plain.updatePoMoStatesAndRateMatrix();
        std::vector<double> q(n * n), plain_freq, p(n * n);
        plain.getQMatrix(q.data());
        double mean = 0.0;
        for (int s = 0; s < n; s++)
            mean -= plain.state_freq[s] * q[s * n + s];
        EXPECT_NEAR(mean, 1.0, 1e-12);
        for (double t : {0.05, 0.5}) {
            std::vector<double> expected = model_test::expm(model_test::scaled(q, t), n);
            mixture->computeTransMatrix(t, p.data(), k);
            for (int i = 0; i < n * n; i++)
                ASSERT_NEAR(p[i], expected[i], 1e-9);
            mixture->computeTransDervEntrywise(t, p.data(), nullptr, nullptr, k);
            for (int i = 0; i < n * n; i++)
                ASSERT_NEAR(p[i], expected[i], 1e-9);
        }
    }
    // Higher rates, more polymorphism.
    std::vector<double> f0(n), f3(n);
    mixture->getStateFrequency(f0.data(), 0);
    mixture->getStateFrequency(f3.data(), 3);
    EXPECT_LT(std::accumulate(f0.begin() + 4, f0.end(), 0.0), std::accumulate(f3.begin() + 4, f3.end(), 0.0));
}

TEST_F(PoMoGammaTest, FittedNameParsesBackAndTheCheckpointRestores) {
    std::unique_ptr<PhyloTree> tree = bind("HKY+P+G4");
    ModelSubst *model = tree->getModel();
    const double start = logl(*tree);
    verbose_mode = VB_MIN;
    testing::internal::CaptureStdout();
    const double fitted = model->optimizeParameters(1e-4);
    const std::string console = testing::internal::GetCapturedStdout();
    verbose_mode = VB_QUIET;
    EXPECT_GE(fitted, start - 1e-9);
    EXPECT_NEAR(fitted, logl(*tree), 1e-8 * std::fabs(fitted));
    EXPECT_NE(console.find("Gamma shape alpha: "), std::string::npos) << console;
    const std::string name = fittedName(*tree);
    EXPECT_NE(name.find("+G4{"), std::string::npos) << name;
    std::ostringstream report;
    model->report(report);
    EXPECT_NE(report.str().find("Model of rate heterogeneity: Gamma with 4 categories\nGamma shape alpha: "),
              std::string::npos)
        << report.str();
    EXPECT_NE(report.str().find(" Category  Relative_rate  Proportion"), std::string::npos);
    std::unique_ptr<PhyloTree> again = bind(name);
    EXPECT_EQ(fittedName(*again), name);
    EXPECT_NEAR(logl(*again), logl(*tree), 1e-4) << name;

    Checkpoint checkpoint;
    model->setCheckpoint(&checkpoint);
    model->saveCheckpoint();
    for (const char *key : {"ModelPoMo!ModelDNA!rates", "ModelPoMo!heterozygosity", "ModelPoMoMixture!RateGamma!gamma_shape"})
        EXPECT_TRUE(checkpoint.hasKey(key)) << key;
    std::unique_ptr<PhyloTree> other = bind("HKY+P+G4");
    EXPECT_NE(other->getModel()->getNameParams(), model->getNameParams());
    other->getModel()->setCheckpoint(&checkpoint);
    other->getModel()->restoreCheckpoint();
    EXPECT_EQ(other->getModel()->getNameParams(), model->getNameParams());
    EXPECT_NEAR(logl(*other), logl(*tree), 1e-9 * std::fabs(fitted));
}

// Model selection starts a mixture from the stored fit with one class fewer. The categories of
// this model are made from its one PoMo model and the shape: there is no such fit, and the
// start leaves the model, its rates and its tree as they are.
TEST_F(PoMoGammaTest, NoStartFromAFitWithAClassFewer) {
    std::unique_ptr<PhyloTree> tree = bind("GTR{1.2,2.5,0.8,1.1,3.3}+P+G4{0.7}");
    ModelFactory *factory = tree->getModelFactory();
    ASSERT_NE(factory, nullptr);
    const std::string name = fittedName(*tree);
    const double before = logl(*tree);
    Checkpoint checkpoint;
    factory->setCheckpoint(&checkpoint);
    for (double weight : {-1.0, 0.25}) {
        factory->initFromClassMinusOne(weight);
        EXPECT_EQ(fittedName(*tree), name) << weight;
        EXPECT_NEAR(logl(*tree), before, 1e-12 * std::fabs(before)) << weight;
    }
}

// Populations at the tips of a tree, sequences evolved along it at one rate for all sites
// (JC): each population holds its tip's base, and the given share of them a second base beside.
std::vector<std::vector<Counts>> one_rate_sites(int nsite, uint64_t seed, double polymorphic, std::string &newick) {
    simulated::SimulationSpec spec;
    spec.ntaxa = 5;
    spec.nsites = nsite;
    spec.seed = seed;
    spec.gamma = false;
    spec.dna_model = "JC";
    spec.mean_branch_length = 0.15;
    const simulated::SimulatedData data = simulated::simulateAlignment(spec);
    newick = data.tree_newick;
    for (int t = 5; t >= 1; t--) {
        const std::string from = "T" + std::to_string(t), to = "pop" + std::to_string(t - 1);
        newick.replace(newick.find(from), from.size(), to);
    }
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::vector<Counts>> sites(nsite, std::vector<Counts>(5, Counts(4, 0)));
    for (int j = 0; j < nsite; j++)
        for (int p = 0; p < 5; p++) {
            const int base = static_cast<int>(std::string("ACGT").find(data.sequences[p][j]));
            Counts &c = sites[j][p];
            c[base] = 10;
            if (u(rng) < polymorphic) {
                const int k = 1 + static_cast<int>(u(rng) * 9);
                c[base] = k;
                c[(base + 1 + static_cast<int>(u(rng) * 3)) % 4] = 10 - k;
            }
        }
    return sites;
}

// Wherever the shape fit ends, no other shape (a step to either side, the bound) scores
// higher on the same tree with the other fitted values: on sites drawn alike (a small shape),
// on sites of one rate with many polymorphic entries (a large one) and with few, where the
// likelihood rises slowly with the shape up to its bound.
TEST_F(PoMoGammaTest, ShapeFitEndsAtItsOptimumOrItsBound) {
    struct Case {
        double polymorphic; // below 0: drawn alike
        uint64_t seed;
    };
    for (const Case &c : std::vector<Case>{{-1.0, 99}, {0.1, 11}, {0.03, 12}}) {
        SCOPED_TRACE(c.polymorphic);
        std::string newick = POMO_TREE;
        aln = counts_alignment(9, 0,
                               c.polymorphic < 0.0 ? random_sites(300, static_cast<unsigned>(c.seed))
                                                   : one_rate_sites(600, c.seed, c.polymorphic, newick));
        std::unique_ptr<PhyloTree> tree = phylotree_test::bindNewickTree(aln.get(), newick.c_str(), "HKY+P+G4");
        ModelPoMoMixture *mixture = dynamic_cast<ModelPoMoMixture *>(tree->getModel());
        ASSERT_NE(mixture, nullptr);
        testing::internal::CaptureStdout();
        double fitted = 0.0;
        for (int round = 0; round < 3; round++) {
            tree->optimizeAllBranches();
            fitted = mixture->optimizeParameters(1e-4);
        }
        testing::internal::GetCapturedStdout();
        const double at_fit = logl(*tree);
        EXPECT_NEAR(fitted, at_fit, 1e-8 * std::fabs(fitted));
        const double shape = mixture->ratehet->getGammaShape();
        for (double other : {shape / 1.25, std::min(shape * 1.25, GAMMA_SHAPE_LIMIT), GAMMA_SHAPE_LIMIT}) {
            mixture->ratehet->setGammaShape(other);
            mixture->decomposeRateMatrix();
            tree->parameterChanged(ModelChange::SiteRates);
            EXPECT_LE(logl(*tree), at_fit + 1e-3) << other << " against the fitted " << shape;
        }
    }
}

// On sites of one rate the shape runs to its bound, where the categories are all but one rate:
// the +G4 fit, on the tree of the fit without it (as a run given that tree), is then the model
// without it to within 0.01 (at a bound of 100 it was 0.03-0.3 below).
TEST_F(PoMoGammaTest, GammaAtItsBoundIsTheModelWithoutIt) {
    std::string newick;
    aln = counts_alignment(9, 0, one_rate_sites(500, 21, 0.1, newick));
    for (const char *mutation : {"HKY", "F81"}) {
        SCOPED_TRACE(mutation);
        std::string tree_text = newick;
        double fitted[2];
        for (int g = 0; g < 2; g++) {
            const std::string model = std::string(mutation) + "+P" + (g ? "+G4" : "");
            std::unique_ptr<PhyloTree> tree =
                phylotree_test::bindNewickTree(aln.get(), tree_text.c_str(), model.c_str());
            testing::internal::CaptureStdout();
            fitted[g] = tree->getModelFactory()->optimizeParameters(0, false, 1e-4, 1e-4);
            testing::internal::GetCapturedStdout();
            std::ostringstream out;
            tree->printTree(out);
            tree_text = out.str();
            if (g) {
                EXPECT_GT(dynamic_cast<ModelPoMoMixture *>(tree->getModel())->ratehet->getGammaShape(), 1000.0);
            }
        }
        EXPECT_GE(fitted[1], fitted[0] - 0.01);
    }
}

TEST_F(PoMoGammaTest, FixedShapeEndsAfterThePoMoStage) {
    Params::getInstance().gamma_shape = 0.8;
    std::unique_ptr<PhyloTree> tree = bind("HKY+P+G4");
    ModelPoMoMixture *mixture = dynamic_cast<ModelPoMoMixture *>(tree->getModel());
    ASSERT_NE(mixture, nullptr);
    EXPECT_EQ(mixture->ratehet->getNDim(), 0);
    testing::internal::CaptureStdout();
    const double start = logl(*tree), fitted = mixture->optimizeParameters(1e-4);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_GE(fitted, start - 1e-9);
    EXPECT_EQ(console.find("Gamma shape alpha"), std::string::npos);
    EXPECT_EQ(mixture->ratehet->getGammaShape(), 0.8);
}

} // namespace
