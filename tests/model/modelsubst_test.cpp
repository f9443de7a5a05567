/*
 * Checks the equal-rates substitution model in closed form against an independent spectral
 * formula, for several state counts and including the first two derivatives. Further tests cover
 * the fixed answers for rates and frequencies, the tip vectors, and which frequency types reach
 * the checkpoint. The last test derives a small two-class model that supplies its own inverse
 * eigenvectors, so that the tip transformation can be compared with a plain matrix product under
 * different kernel levels. There is no fixture, so that test puts the default settings back
 * itself.
 */
#include "model/modelsubst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "utils/checkpoint.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

namespace {

// P(t) of the equal-rates model on n states, as the sum over the n - 1 equal eigenvalues
// -n/(n-1) and the zero eigenvalue: P = 1/n + (delta_ij - 1/n) exp(-n t / (n-1)).
double jcReference(int n, double t, int i, int j, int order) {
    double lambda = -n / (n - 1.0);
    double weight = (i == j ? 1.0 : 0.0) - 1.0 / n;
    // Each derivative in t brings down one more factor lambda, and the constant 1/n survives only
    // at order 0. For n = 4, t = 0.1 and i != j, lambda is -4/3 and P is 0.25 - 0.25 * 0.8752 =
    // 0.0312.
    double value = weight * std::pow(lambda, order) * std::exp(lambda * t);
    return order == 0 ? 1.0 / n + value : value;
}

TEST(ModelSubstTest, ClosedFormAgreesWithTheSpectralFormAndItsDerivatives) {
    for (int n : {2, 4, 5, 20}) {
        ModelSubst model(n);
        for (double t : {0.0, 0.1, 0.7, 3.0}) {
            std::vector<double> p(n * n), d1(n * n), d2(n * n), q(n * n);
            model.computeTransMatrix(t, p.data());
            model.computeTransDerv(t, q.data(), d1.data(), d2.data());
            for (int i = 0; i < n; i++) {
                double row_sum = 0.0;
                for (int j = 0; j < n; j++) {
                    int k = i * n + j;
                    EXPECT_NEAR(p[k], jcReference(n, t, i, j, 0), 1e-15);
                    EXPECT_NEAR(q[k], p[k], 1e-15);
                    EXPECT_NEAR(d1[k], jcReference(n, t, i, j, 1), 1e-14);
                    EXPECT_NEAR(d2[k], jcReference(n, t, i, j, 2), 1e-14);
                    double e1 = 0, e2 = 0;
                    EXPECT_NEAR(model.computeTrans(t, i, j), p[k], 1e-15);
                    EXPECT_NEAR(model.computeTrans(t, i, j, e1, e2), p[k], 1e-15);
                    EXPECT_NEAR(e1, d1[k], 1e-15);
                    EXPECT_NEAR(e2, d2[k], 1e-15);
                    // The forms with a model index ignore it.
                    double f1 = 0, f2 = 0;
                    // Exact equality is asked for here, not a tolerance, because an ignored index
                    // must lead to the same computation.
                    EXPECT_EQ(model.computeTrans(t, 7, i, j), model.computeTrans(t, i, j));
                    EXPECT_EQ(model.computeTrans(t, 3, i, j, f1, f2), model.computeTrans(t, i, j, e1, e2));
                    EXPECT_EQ(f1, e1);
                    EXPECT_EQ(f2, e2);
                    row_sum += p[k];
                }
                // A row of P(t) holds the probabilities of all end states for one start state, so
                // it has to add up to 1.
                EXPECT_NEAR(row_sum, 1.0, 1e-14);
            }
            if (t == 0.0) {
                // Multiples of n + 1 are the diagonal of the row-major matrix; for n = 4 they are
                // 0, 5, 10 and 15.
                for (int k = 0; k < n * n; k++)
                    EXPECT_EQ(p[k], k % (n + 1) == 0 ? 1.0 : 0.0);
            }
        }
    }
    // The four-state values at t = 0.1 written out.
    ModelSubst dna(4);
    // The exponent is -n t / (n - 1) = -4 * 0.1 / 3.
    double e = std::exp(-0.4 / 3);
    EXPECT_NEAR(dna.computeTrans(0.1, 2, 2), (1 + 3 * e) / 4, 1e-16);
    EXPECT_NEAR(dna.computeTrans(0.1, 2, 1), (1 - e) / 4, 1e-16);
}

TEST(ModelSubstTest, RatesFrequenciesAndTips) {
    ModelSubst model(20);
    EXPECT_EQ(model.name, "JC");
    // One entry for each unordered pair of states: 20 * 19 / 2 = 190.
    EXPECT_EQ(model.getNumRateEntries(), 190);
    EXPECT_EQ(model.getTransMatrixSize(), 400);
    EXPECT_EQ(model.getMemoryRequired(), 160u);
    std::vector<double> q(400);
    model.getQMatrix(q.data());
    // The diagonal is -1 and the 19 other entries are 1/19 each, so a row sums to 0 and the rate
    // of leaving a state is 1.
    EXPECT_EQ(q[0], -1.0);
    EXPECT_DOUBLE_EQ(q[1], 1.0 / 19);
    std::vector<double> rates(190, 0.0);
    model.getRateMatrix(rates.data());
    for (double r : rates)
        EXPECT_EQ(r, 1.0);

    std::vector<double> freq(20, 0.0);
    freq[3] = 1.0;
    // The values are stored in state_freq, yet the getter keeps reporting the uniform 1/20, and
    // getFreqType below likewise reports equal frequencies whatever freq_type holds.
    model.setStateFrequency(freq.data());
    EXPECT_EQ(model.state_freq[3], 1.0);
    std::vector<double> out(20);
    model.getStateFrequency(out.data());
    for (double f : out)
        EXPECT_EQ(f, 1.0 / 20);
    model.freq_type = FREQ_ESTIMATE;
    EXPECT_EQ(model.getFreqType(), FREQ_EQUAL);

    std::vector<double> tip(20);
    model.computeTipLikelihood(19, tip.data());
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(tip[i], i == 19 ? 1.0 : 0.0);
    // State 20 is one past the last real state and acts as unknown: it is compatible with all
    // states, so the whole vector is 1.
    model.computeTipLikelihood(20, tip.data());
    for (double x : tip)
        EXPECT_EQ(x, 1.0);

    // The return value is the previous setting, which is why fixing yields false and releasing
    // yields true.
    EXPECT_FALSE(model.fixParameters(true));
    EXPECT_TRUE(model.fixParameters(false));
    EXPECT_EQ(model.getMutationModel(), &model);
}

TEST(ModelSubstTest, CheckpointHoldsEstimatedFrequenciesOnly) {
    Checkpoint checkpoint;
    ModelSubst model(4);
    model.setCheckpoint(&checkpoint);
    model.saveCheckpoint();
    EXPECT_TRUE(checkpoint.empty());

    double freq[4] = {0.1, 0.2, 0.3, 0.4};
    model.setStateFrequency(freq);
    model.freq_type = FREQ_ESTIMATE;
    // Fixed parameters keep even estimated frequencies out of the checkpoint; only after the
    // release below is the entry written.
    model.fixParameters(true);
    model.saveCheckpoint();
    EXPECT_TRUE(checkpoint.empty());
    model.fixParameters(false);
    model.saveCheckpoint();
    ASSERT_EQ(checkpoint.count("ModelSubst!state_freq"), 1u);
    EXPECT_EQ(checkpoint["ModelSubst!state_freq"], "0.1, 0.2, 0.3, 0.4");

    ModelSubst restored(4);
    restored.freq_type = FREQ_ESTIMATE;
    restored.setCheckpoint(&checkpoint);
    restored.restoreCheckpoint();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(restored.state_freq[i], freq[i]);

    // Frequencies estimated under DNA ties are parameters as well: without them a resumed
    // run would pair the restored rates with the counted start frequencies.
    for (StateFreqType tied : {FREQ_RY, FREQ_1122, FREQ_1233}) {
        Checkpoint tied_checkpoint;
        ModelSubst model_tied(4), restored_tied(4);
        double tied_freq[4] = {0.15, 0.15, 0.35, 0.35};
        model_tied.setStateFrequency(tied_freq);
        model_tied.freq_type = restored_tied.freq_type = tied;
        model_tied.setCheckpoint(&tied_checkpoint);
        model_tied.saveCheckpoint();
        restored_tied.setCheckpoint(&tied_checkpoint);
        restored_tied.restoreCheckpoint();
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(restored_tied.state_freq[i], tied_freq[i]) << tied;
    }
    model.freq_type = FREQ_EMPIRICAL;
    // A fresh checkpoint is needed, because the first one already holds an entry. The parameters
    // are still free here, so the empirical type alone keeps this one empty.
    Checkpoint counted;
    model.setCheckpoint(&counted);
    model.saveCheckpoint();
    EXPECT_TRUE(counted.empty());
}

// Two classes whose inverse eigenvectors are laid out with the padded class stride.
class TwoClassModel : public ModelSubst {
public:
    TwoClassModel(int n, int stride) : ModelSubst(n), inverse(2 * stride * n) {
        // The padding is filled with nonzero values too, so a product that steps by n * n instead
        // of stride * n between classes picks up wrong numbers.
        for (size_t k = 0; k < inverse.size(); k++)
            inverse[k] = std::sin(1.0 + k);
    }
    int getNMixtures() override { return 2; }
    double *getInverseEigenvectors() const override { return const_cast<double *>(inverse.data()); }
    std::vector<double> inverse;
};

TEST(ModelSubstTest, EigenSpaceTipVectorsUseThePaddedClassStride) {
    struct Case {
        // The stride is n padded for the kernel level. With n = 20 and stride 24, class 1 starts
        // at entry 480 rather than 400.
        int level, n, stride;
    } cases[] = {{9, 20, 24}, {7, 20, 20}, {8, 5, 8}, {2, 5, 6}, {0, 4, 4}};
    for (const Case &c : cases) {
        set_kernel_config(c.level);
        TwoClassModel model(c.n, c.stride);
        // Only the first n entries are input. The -7 entries have to be overwritten with the
        // result for the second class, which follows at n without padding.
        std::vector<double> tip(2 * c.n, -7.0);
        for (int j = 0; j < c.n; j++)
            tip[j] = 0.5 + j;
        std::vector<double> expected(2 * c.n, 0.0);
        for (int m = 0; m < 2; m++)
            for (int i = 0; i < c.n; i++)
                for (int j = 0; j < c.n; j++)
                    expected[m * c.n + i] += model.inverse[m * c.stride * c.n + i * c.n + j] * (0.5 + j);
        // The product replaces its input in place, so the expected values above are computed from
        // the formula 0.5 + j and not from tip.
        model.multiplyWithInvEigenvector(tip.data());
        for (int k = 0; k < 2 * c.n; k++)
            EXPECT_NEAR(tip[k], expected[k], 1e-12) << "level " << c.level << " entry " << k;
    }
    // The kernel level outlives this test, so the defaults are restored for whatever runs next in
    // the process.
    Params::getInstance().setDefaults();
    set_kernel_config(LK_SSE2);
}

} // namespace
