/*
 * Checks the non-reversible DNA model with twelve rates, of which the last is the reference and
 * eleven are free. The tests follow the rates from their text form through range checks, the
 * variable array and the checkpoint, and confirm that the state frequencies come from the rates
 * rather than from the caller. Bad rate texts are expected to end the process with exit code 2, so
 * they run as death tests. One test fits the model to exact expected counts from known rates and
 * must get those rates back.
 */
#include "model/modelunrest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "model_test_support.h"
#include "utils/checkpoint.h"

using namespace model_test;

namespace {

class ModelUnrestTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }
    TestData data{PML::SEQ_DNA, 4};
};

// Eleven values, so the twelfth rate takes the reference value 1.
const char RATES_TEXT[] = "0.5,1.5,0.3,0.8,0.4,2,1.1,0.2,0.9,0.6,1.7";

TEST_F(ModelUnrestTest, FreeRatesWithTheLastAsReference) {
    EXPECT_TRUE(ModelUnrest::validModelName("UNREST"));
    EXPECT_FALSE(ModelUnrest::validModelName("unrest"));
    // Equal frequencies are requested here, but the model switches to the estimated type because
    // its frequencies depend on the rates.
    ModelUnrest model(data.tree.get(), "", FREQ_EQUAL, "");
    EXPECT_EQ(model.name, "UNREST");
    EXPECT_EQ(model.full_name, "Unrestricted model (non-reversible)");
    EXPECT_FALSE(model.isReversible());
    EXPECT_EQ(model.freq_type, FREQ_ESTIMATE);
    EXPECT_EQ(model.getNDim(), 11);
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(model.rates[k], 1.0);
    // Entry 0 is unused: variables 1 to 11 stand for rates[0] to rates[10], and the reference rate
    // has no variable.
    double v[12], lower[12], upper[12];
    bool check[12];
    model.setVariables(v);
    model.setBounds(lower, upper, check);
    for (int i = 1; i <= 11; i++) {
        EXPECT_EQ(lower[i], 0.0001);
        EXPECT_EQ(upper[i], 100.0);
        EXPECT_FALSE(check[i]);
        v[i] = 0.1 * i;
    }
    EXPECT_TRUE(model.getVariables(v));
    EXPECT_EQ(model.rates[10], 1.1);
    EXPECT_EQ(model.rates[11], 1.0);
    model.rates[11] = 3.0;
    // Puts the reference rate back to 1. Without a fixed reference, scaling all twelve rates
    // together would describe the same model.
    model.setRates();
    EXPECT_EQ(model.rates[11], 1.0);
    double freq[4] = {0.1, 0.2, 0.3, 0.4};
    // The call has no effect. The model was built with all rates equal, which makes the stationary
    // distribution uniform, hence 0.25.
    model.setStateFrequency(freq);
    EXPECT_NEAR(model.state_freq[0], 0.25, 1e-12); // cannot be imposed
    EXPECT_EQ(model.getNameParams(), "UNREST{0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1,1.1,1}");
}

TEST_F(ModelUnrestTest, GivenRatesAreFixedAndDefineTheFrequencies) {
    // The constructor prints the warning, so capturing has to start before the model is created.
    testing::internal::CaptureStdout();
    ModelUnrest model(data.tree.get(), RATES_TEXT, FREQ_EMPIRICAL, "0.1,0.2,0.3,0.4");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: In the UNREST model, state frequencies should be embedded into the substitution rates. Thus, "
              "Kelvar skips the user-specified state frequencies.\n");
    EXPECT_TRUE(model.parameters_fixed);
    EXPECT_EQ(model.getNDim(), 0);
    EXPECT_EQ(model.rates[11], 1.0);
    EXPECT_EQ(model.rates[5], 2.0);
    EXPECT_EQ(model.freq_type, FREQ_USER_DEFINED);
    // The frequencies are the stationary distribution: pi Q = 0.
    std::vector<double> q(16);
    model.getQMatrix(q.data());
    for (int j = 0; j < 4; j++) {
        // Sums column j of pi Q, the net flow into state j. It is zero for each state at
        // equilibrium, even though single pairs of states need not balance in a non-reversible
        // model.
        double flow = 0.0;
        for (int i = 0; i < 4; i++)
            flow += model.state_freq[i] * q[i * 4 + j];
        EXPECT_NEAR(flow, 0.0, 1e-12);
    }
    std::ostringstream info;
    model.writeInfo(info);
    EXPECT_EQ(info.str(), "UNREST rate values:  A-C: 0.5  A-G: 1.5  A-T: 0.3  C-A: 0.8  C-G: 0.4  C-T: 2  G-A: 1.1  "
                          "G-C: 0.2  G-T: 0.9  T-A: 0.6  T-C: 1.7  T-G: 1\n");

    // Fixed rates are no variables: nothing is written past the empty variable array, and
    // what it holds leaves the rates alone.
    double variables[12] = {-7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
    model.setVariables(variables);
    for (double v : variables)
        EXPECT_EQ(v, -7);
    EXPECT_FALSE(model.getVariables(variables));
    EXPECT_EQ(model.rates[0], 0.5);
    EXPECT_EQ(model.rates[10], 1.7);

    // With this setting given rates are starting values instead of fixed ones, so it has to be set
    // before the model is built. The text has twelve values here, and the explicit last rate 2 is
    // kept as the reference.
    Params::getInstance().optimize_from_given_params = true;
    ModelUnrest free_model(data.tree.get(), std::string(RATES_TEXT) + ",2", FREQ_UNKNOWN, "");
    EXPECT_FALSE(free_model.parameters_fixed);
    EXPECT_EQ(free_model.rates[11], 2.0);
    EXPECT_EQ(free_model.getNDim(), 11);

    // Eleven or twelve values are accepted; this text has thirteen and the next one two.
    // EXPECT_EXIT runs the constructor in a child process, so its exit does not end the test
    // program.
    EXPECT_EXIT(ModelUnrest(data.tree.get(), std::string(RATES_TEXT) + ",1,1", FREQ_UNKNOWN, ""),
                ::testing::ExitedWithCode(2), "Model UNREST requires 11 parameters. Please check and try again!");
    EXPECT_EXIT(ModelUnrest(data.tree.get(), "1,2", FREQ_UNKNOWN, ""), ::testing::ExitedWithCode(2),
                "Model UNREST requires 11 parameters");
    // A negative off-diagonal entry is no rate: refused, not turned into negative P(t) entries.
    EXPECT_EXIT(ModelUnrest(data.tree.get(), "0.5,-1.5,0.3,0.8,0.4,2,1.1,0.2,0.9,0.6,1.7", FREQ_UNKNOWN, ""),
                ::testing::ExitedWithCode(2), "Negative rates found");
    // Rates without any substitution end the run cleanly.
    EXPECT_EXIT(ModelUnrest(data.tree.get(), "0,0,0,0,0,0,0,0,0,0,0,0", FREQ_UNKNOWN, ""),
                ::testing::ExitedWithCode(2), "Empty Q matrix");
}

// Given rates are range-checked as GTR's are: not a number, or above the largest relative
// rate, ends the run with the rate and the model text named, before the decomposition.
TEST_F(ModelUnrestTest, GivenRatesOutOfRangeAreRefused) {
    // The messages are regular expressions, so braces and plus signs are escaped. A NaN compares
    // false with any number, so a plain "greater than the maximum" test would let it pass; it is
    // tried in the first and in the last position. The final case uses slashes as separators.
    const struct {
        const char *rates, *message;
    } cases[] = {
        {"nan,1,1,1,1,1,1,1,1,1,1,1", "Rate nan in UNREST\\{nan,1,1,1,1,1,1,1,1,1,1,1\\} must be at most 1e\\+06"},
        {"1,1,1,1,1,1,1,1,1,1,1,nan", "Rate nan in UNREST\\{1,1,1,1,1,1,1,1,1,1,1,nan\\} must be at most 1e\\+06"},
        {"1e300,1,1,1,1,1,1,1,1,1,1,1", "Rate 1e\\+300 in UNREST\\{1e300,.*\\} must be at most 1e\\+06"},
        {"2e6/1/1/1/1/1/1/1/1/1/1", "Rate 2e\\+06 in UNREST\\{2e6/1/.*\\} must be at most 1e\\+06"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(ModelUnrest(data.tree.get(), c.rates, FREQ_UNKNOWN, ""), ::testing::ExitedWithCode(2), c.message)
            << c.rates;
    // the largest rate given is still a rate
    testing::internal::CaptureStdout();
    // The upper limit is inclusive: 1e6 itself is accepted and stored unchanged.
    ModelUnrest largest(data.tree.get(), "1e6,1,1,1,1,1,1,1,1,1,1,1", FREQ_UNKNOWN, "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(largest.rates[0], 1e6);
}

TEST_F(ModelUnrestTest, OptimisationRecoversTheRates) {
    // The tree's length equals the time at which the true P(t) is computed below, so the data and
    // the fit refer to the same branch.
    data.tree->t = 0.3;
    ModelUnrest truth(data.tree.get(), RATES_TEXT, FREQ_UNKNOWN, "");
    std::vector<double> p(16), f(4);
    truth.computeTransMatrix(0.3, p.data());
    truth.getStateFrequency(f.data());
    data.tree->counts.resize(16);
    // Entry k is the pair of states k / 4 and k % 4, and its count is the expected number among
    // 1e6 sites. Without sampling noise, the likelihood peaks at the true rates.
    for (int k = 0; k < 16; k++)
        data.tree->counts[k] = 1e6 * f[k / 4] * p[k];
    ModelUnrest model(data.tree.get(), "", FREQ_UNKNOWN, "");
    // The tree needs its model before the likelihood is computed; this start value belongs to
    // twelve equal rates.
    data.tree->model = &model;
    double start = data.tree->computeLikelihood();
    // The model optimisation of a run repeats until the likelihood settles.
    double lnl = model.optimizeParameters(1e-6);
    EXPECT_GT(lnl, start);
    for (int round = 0; round < 2; round++)
        lnl = model.optimizeParameters(1e-6);
    // The rates can be compared directly because both models have the last one at 1. The tolerance
    // is one percent of each rate, for instance 0.002 for the rate 0.2.
    const double expected[12] = {0.5, 1.5, 0.3, 0.8, 0.4, 2, 1.1, 0.2, 0.9, 0.6, 1.7, 1};
    for (int k = 0; k < 12; k++)
        EXPECT_NEAR(model.rates[k], expected[k], 0.01 * expected[k]) << k;
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(model.state_freq[i], f[i], 1e-3);
}

TEST_F(ModelUnrestTest, CheckpointRoundTrip) {
    ModelUnrest model(data.tree.get(), "", FREQ_UNKNOWN, "");
    for (int k = 0; k < 11; k++)
        model.rates[k] = 0.5 + k;
    Checkpoint checkpoint;
    model.setCheckpoint(&checkpoint);
    model.saveCheckpoint();
    // The reference rate is saved along with the eleven free ones.
    EXPECT_EQ(checkpoint["ModelUnrest!rates"], "0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 1");
    ModelUnrest restored(data.tree.get(), "", FREQ_UNKNOWN, "");
    restored.setCheckpoint(&checkpoint);
    restored.restoreCheckpoint();
    // The rates were written directly, so this model needs a decomposition before P(t). The
    // restored model gets no such call, which checks that restoring leaves it ready for use.
    model.decomposeRateMatrix();
    std::vector<double> a(16), b(16);
    model.computeTransMatrix(0.2, a.data());
    restored.computeTransMatrix(0.2, b.data());
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(a[k], b[k], 1e-14);
}

} // namespace
