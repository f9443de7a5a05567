// Site rates from the posterior of the input patterns (the simulation of an input
// alignment): sampled categories follow each pattern's posterior weights, and posterior
// mean rates scale the branch of a site by its own rate. For mixtures, a site's class follows
// its pattern's posterior class probabilities, and with classes that share one rate matrix
// its root state and its branches follow the pattern's posterior mean frequencies.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "simulator/kelvarulatorheterogeneity.h"
#include "tests/tools/kelvar_simulation.h"
#include "utils/params.h"

namespace {

const int N = 60000;

void expect_share(int count, int total, double p, const std::string &what) {
    double z = (count - total * p) / std::sqrt(total * p * (1 - p));
    EXPECT_LT(std::fabs(z), 4.5) << what << ": " << count << " of " << total << ", expected " << total * p;
}

// The branch of the settings' tree with length t, and the node it leaves.
std::pair<Node *, Neighbor *> branch_of_length(MorvaneTree *tree, double t) {
    std::vector<std::pair<Node *, Node *>> stack{{tree->root, nullptr}};
    while (!stack.empty()) {
        auto [node, dad] = stack.back();
        stack.pop_back();
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            if (std::fabs(nei->length - t) < 1e-12)
                return {node, nei};
            stack.push_back({nei->node, node});
        }
    }
    return {nullptr, nullptr};
}

// A plain simulator over the settings' tree and model, and its rate variant.
struct Simulators {
    explicit Simulators(Params &params) {
        testing::internal::CaptureStdout();
        plain.reset(kelvar_simulation::build(params));
        variant.reset(new KelvarulatorHeterogeneity(plain.get()));
        testing::internal::GetCapturedStdout();
    }
    ~Simulators() {
        variant.reset();
        MorvaneTree *tree = plain->tree;
        plain.reset();
        delete tree->aln;
        delete tree;
    }
    std::unique_ptr<Kelvarulator> plain;
    std::unique_ptr<KelvarulatorHeterogeneity> variant;
};

// Sampled categories: a site of pattern p takes category k with probability
// (1 - pinv) lh[p][k] / sum_k lh[p][k], and rate 0 with probability pinv.
TEST(KelvarulatorPosterior, SampledCategoriesFollowThePatternPosterior) {
    const double pinv = 0.2;
    Params &params = kelvar_simulation::settings("(A:0.1,B:0.2,C:0.3);", "JC+I{0.2}+G4{0.5}", 10, 21);
    params.kelvar_inference_mode = true;
    params.kelvar_rate_heterogeneity = 1;
    Simulators s(params);
    KelvarulatorHeterogeneity &h = *s.variant;
    ASSERT_EQ(h.rate_heterogeneity->getNDiscreteRate(), 4);
    const double lh[2][4] = {{0.1, 0.2, 0.3, 0.4}, {3.0, 0.5, 0.5, 0.0}};
    h.pattern_rates = {1.0, 1.0};
    h.pattern_rate_lh.assign(&lh[0][0], &lh[0][0] + 8);
    h.apply_pos_rate_heterogeneity = true;
    std::vector<int> ids(N);
    for (int i = 0; i < N; i++)
        ids[i] = i % 2;
    std::vector<int16_t> rate_index(N, 0);
    std::vector<double> rates(N, 1.0);
    h.getSiteSpecificPosteriorRateHeterogeneity(rate_index, rates, N, ids);
    EXPECT_TRUE(h.ptn_rate_dis.empty()) << "without indels the cumulative weights are released";
    for (int p = 0; p < 2; p++) {
        double sum = 0;
        for (double v : lh[p])
            sum += v;
        std::vector<int> counts(5, 0);
        for (int i = p; i < N; i += 2) {
            int k = rate_index[i];
            if (k < 0) {
                EXPECT_EQ(rates[i], 0.0);
                counts[4]++;
            } else {
                ASSERT_LT(k, 4);
                EXPECT_EQ(rates[i], h.rate_heterogeneity->getRate(k));
                counts[k]++;
            }
        }
        for (int k = 0; k < 4; k++) {
            double expected = (1 - pinv) * lh[p][k] / sum;
            if (expected == 0)
                EXPECT_EQ(counts[k], 0) << "pattern " << p << " category " << k;
            else
                expect_share(counts[k], N / 2, expected, "pattern " + std::to_string(p) + " category " +
                                                              std::to_string(k));
        }
        expect_share(counts[4], N / 2, pinv, "pattern " + std::to_string(p) + " rate 0");
    }
}

// Posterior mean rates: every site takes its pattern's rate, and along a branch of length t
// a JC site of rate r differs from its parent with probability 3/4 (1 - exp(-4 r t / 3)).
TEST(KelvarulatorPosterior, MeanRatesScaleEachSiteAlongABranch) {
    const double t = 0.3, r[2] = {0.4, 2.5};
    Params &params = kelvar_simulation::settings("(A:0.1,B:0.3,C:0.2);", "JC+G4{0.5}", 10, 22);
    params.kelvar_inference_mode = true;
    params.kelvar_rate_heterogeneity = 0;
    Simulators s(params);
    KelvarulatorHeterogeneity &h = *s.variant;
    h.pattern_rates = {r[0], r[1]};
    h.pattern_rate_lh.assign(8, 0.25);
    h.apply_pos_rate_heterogeneity = true;
    std::vector<int> ids(N);
    for (int i = 0; i < N; i++)
        ids[i] = i % 2;
    h.site_specific_model_index.assign(N, 0);
    h.site_specific_rate_index.assign(N, 0);
    h.site_specific_rates.assign(N, 1.0);
    h.getSiteSpecificPosteriorRateHeterogeneity(h.site_specific_rate_index, h.site_specific_rates, N, ids);
    for (int i = 0; i < N; i++)
        ASSERT_EQ(h.site_specific_rates[i], r[i % 2]);

    auto [from, branch] = branch_of_length(h.tree, t);
    ASSERT_NE(branch, nullptr);
    std::vector<uint16_t> dad(N), child(N);
    for (int i = 0; i < N; i++)
        dad[i] = static_cast<uint16_t>((i / 2) % 4);
    std::vector<double> scratch(16);
    h.simulateASequenceFromBranchAfterInitVariables(0, h.tree->getModel(), scratch.data(), dad, child, from, branch,
                                                    nullptr, std::string());
    for (int g = 0; g < 2; g++) {
        int differ = 0;
        for (int i = g; i < N; i += 2)
            differ += dad[i] != child[i];
        expect_share(differ, N / 2, 0.75 * (1 - std::exp(-4 * r[g] * t / 3)), "rate " + std::to_string(r[g]));
    }
}

double chi2_bound(int dof, double alpha) {
    boost::math::chi_squared distribution(dof);
    return boost::math::quantile(boost::math::complement(distribution, alpha));
}

const char *SAME_Q_MIXTURE = "MIX{F81+F{0.7,0.1,0.1,0.1}:1:0.3,F81+F{0.1,0.1,0.2,0.6}:1:0.7}";
// Posterior mean frequencies and cumulative posterior class probabilities of two patterns.
const double PATTERN_FREQS[2][4] = {{0.4, 0.3, 0.2, 0.1}, {0.05, 0.15, 0.3, 0.5}};
const double CLASS_ZERO_POSTERIOR[2] = {0.2, 0.9};

void set_pattern_posteriors(KelvarulatorHeterogeneity &h) {
    h.ptn_state_freq.assign(&PATTERN_FREQS[0][0], &PATTERN_FREQS[0][0] + 8);
    h.ptn_model_dis = {CLASS_ZERO_POSTERIOR[0], 1.0, CLASS_ZERO_POSTERIOR[1], 1.0};
}

// Classes are drawn from the pattern's posterior (also with the frequencies in MODEL mode),
// root states from the pattern's posterior mean frequencies; without indels the cumulative
// arrays are released once drawn from.
TEST(KelvarulatorPosterior, MixtureClassesAndRootStatesFollowThePattern) {
    for (int frequency_mode : {0, 2}) {
        SCOPED_TRACE("frequency mode " + std::to_string(frequency_mode));
        Params &params = kelvar_simulation::settings("(A:0.1,B:0.3,C:0.2);", SAME_Q_MIXTURE, 10, 23 + frequency_mode);
        params.kelvar_inference_mode = true;
        params.kelvar_stationarity_heterogeneity = frequency_mode;
        Simulators s(params);
        KelvarulatorHeterogeneity &h = *s.variant;
        set_pattern_posteriors(h);
        std::vector<int> ids(N);
        for (int i = 0; i < N; i++)
            ids[i] = i % 2;
        std::vector<int16_t> classes;
        h.intializeSiteSpecificModelIndex(N, classes, ids);
        ASSERT_EQ(static_cast<int>(classes.size()), N);
        EXPECT_TRUE(h.ptn_model_dis.empty());
        for (int p = 0; p < 2; p++) {
            int zero = 0;
            for (int i = p; i < N; i += 2) {
                ASSERT_TRUE(classes[i] == 0 || classes[i] == 1);
                zero += classes[i] == 0;
            }
            expect_share(zero, N / 2, CLASS_ZERO_POSTERIOR[p], "class 0 of pattern " + std::to_string(p));
        }
        if (frequency_mode != 0)
            continue;
        std::vector<uint16_t> root = h.regenerateSequenceMixtureModelPosteriorMean(N, ids);
        EXPECT_TRUE(h.ptn_accumulated_state_freq.empty());
        for (int p = 0; p < 2; p++) {
            std::vector<int> counts(4, 0);
            for (int i = p; i < N; i += 2) {
                ASSERT_LT(root[i], 4);
                counts[root[i]]++;
            }
            double chi2 = 0;
            for (int x = 0; x < 4; x++) {
                double e = N / 2 * PATTERN_FREQS[p][x];
                chi2 += (counts[x] - e) * (counts[x] - e) / e;
            }
            EXPECT_LT(chi2, chi2_bound(3, 1e-5)) << "root states of pattern " << p;
        }
    }
}

// Along a branch of length t a site evolves under its class's exchangeabilities with its
// pattern's frequencies pi: for F81, P(x -> y) = e^(-b t) [x = y] + (1 - e^(-b t)) pi_y with
// b = 1 / (1 - sum pi^2), whichever class the site has. The class models keep their own
// frequencies afterwards.
TEST(KelvarulatorPosterior, MixtureBranchesFollowThePatternFrequencies) {
    const double t = 0.3;
    Params &params = kelvar_simulation::settings("(A:0.1,B:0.3,C:0.2);", SAME_Q_MIXTURE, 10, 25);
    params.kelvar_inference_mode = true;
    params.kelvar_stationarity_heterogeneity = 0;
    Simulators s(params);
    KelvarulatorHeterogeneity &h = *s.variant;
    set_pattern_posteriors(h);
    h.site_to_patternID.resize(N);
    for (int i = 0; i < N; i++)
        h.site_to_patternID[i] = i % 2;
    h.site_specific_model_index.resize(N);
    for (int i = 0; i < N; i++)
        h.site_specific_model_index[i] = static_cast<int16_t>((i / 2) % 2);
    h.site_specific_rate_index.assign(N, 0);
    h.site_specific_rates.assign(N, 1.0);
    auto [from, branch] = branch_of_length(h.tree, t);
    ASSERT_NE(branch, nullptr);
    std::vector<uint16_t> dad(N), child(N);
    for (int i = 0; i < N; i++)
        dad[i] = static_cast<uint16_t>((i / 4) % 4);
    std::vector<double> scratch(16);
    h.simulateASequenceFromBranchAfterInitVariables(0, h.tree->getModel(), scratch.data(), dad, child, from, branch,
                                                    nullptr, std::string());
    for (int p = 0; p < 2; p++) {
        double sum_sq = 0;
        for (double f : PATTERN_FREQS[p])
            sum_sq += f * f;
        double e = std::exp(-t / (1 - sum_sq));
        for (int x = 0; x < 4; x++) {
            std::vector<int> counts(4, 0);
            int total = 0;
            for (int i = p; i < N; i += 2)
                if (dad[i] == x) {
                    ASSERT_LT(child[i], 4);
                    counts[child[i]]++;
                    total++;
                }
            double chi2 = 0;
            for (int y = 0; y < 4; y++) {
                double expected = total * ((x == y ? e : 0.0) + (1 - e) * PATTERN_FREQS[p][y]);
                chi2 += (counts[y] - expected) * (counts[y] - expected) / expected;
            }
            EXPECT_LT(chi2, chi2_bound(3, 1e-5)) << "pattern " << p << " from state " << x;
        }
    }
    const double class_freqs[2][4] = {{0.7, 0.1, 0.1, 0.1}, {0.1, 0.1, 0.2, 0.6}};
    for (int c = 0; c < 2; c++) {
        double freq[4];
        h.tree->getModel()->getStateFrequency(freq, c);
        for (int x = 0; x < 4; x++)
            EXPECT_NEAR(freq[x], class_freqs[c][x], 1e-12) << "class " << c;
    }
}

} // namespace
