// Site rates from the posterior of the input patterns (the simulation of an input
// alignment): sampled categories follow each pattern's posterior weights, and posterior
// mean rates scale the branch of a site by its own rate.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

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

// A plain simulator over the settings' tree and model, and its rate variant.
struct Simulators {
    explicit Simulators(Params &params) {
        testing::internal::CaptureStdout();
        plain.reset(new Kelvarulator(&params, -1, 1.0));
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

    // the branch of length t
    Node *from = nullptr;
    Neighbor *branch = nullptr;
    std::vector<std::pair<Node *, Node *>> stack{{h.tree->root, nullptr}};
    while (!stack.empty() && !branch) {
        auto [node, dad] = stack.back();
        stack.pop_back();
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            if (std::fabs(nei->length - t) < 1e-12) {
                from = node;
                branch = nei;
                break;
            }
            stack.push_back({nei->node, node});
        }
    }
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

} // namespace
