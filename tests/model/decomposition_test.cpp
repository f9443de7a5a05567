// The two decomposition families (the Eigen library and the program's own solvers) on random
// reversible and non-reversible rate matrices, with and without vanishing states.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "model/modelmarkov.h"
#include "model_test_support.h"

using namespace model_test;

namespace {

// The helpers build a model once; the tests then switch matrix_exp_technique and call
// decomposeRateMatrix again on the same rates, so that a difference in the results comes from the
// solver and not from the input.
class DecompositionTest : public ::testing::Test {
protected:
    // The tests write to the shared Params instance, so the settings are reset on both sides of
    // each test to keep one from affecting the next.
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    std::mt19937 random{20261219};
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); }

    // A reversible model with random rates and frequencies; the listed states get frequency 0.
    std::unique_ptr<ModelMarkov> randomReversible(TestData &data, const std::vector<int> &vanishing) {
        const int n = data.aln->num_states;
        // The model works on the tree held by data, so data must outlive the returned model.
        std::unique_ptr<ModelMarkov> model(new ModelMarkov(data.tree.get()));
        for (int k = 0; k < model->getNumRateEntries(); k++)
            model->rates[k] = uniform(0.1, 5.0);
        std::vector<double> freq(n);
        // Draws start at 0.2, so a kept state cannot come close to frequency 0 and be mistaken for
        // a vanishing one.
        double sum = 0.0;
        for (int i = 0; i < n; i++)
            sum += freq[i] = uniform(0.2, 1.0);
        // The value is subtracted before it is cleared, so sum covers the kept states only. Draws
        // of 0.4, 0.6, 0.5 and 0.5 with state 2 vanishing leave a sum of 1.5 and frequencies of
        // 0.267, 0.4, 0 and 0.333. At least one state must be kept, or the division below has
        // nothing to divide by.
        for (int i : vanishing)
            sum -= freq[i], freq[i] = 0.0;
        for (double &f : freq)
            f /= sum;
        // The frequencies go in before init, which is told by FREQ_USER_DEFINED to work with them.
        model->setStateFrequency(freq.data());
        model->init(FREQ_USER_DEFINED);
        return model;
    }

    // A non-reversible model with random rates; no state flows into the listed states, so
    // their stationary frequency is 0.
    std::unique_ptr<ModelMarkov> randomGeneral(TestData &data, const std::vector<int> &transient) {
        const int n = data.aln->num_states;
        std::unique_ptr<ModelMarkov> model(new ModelMarkov(data.tree.get(), false));
        // Counts the off-diagonal entries row by row, n * (n - 1) in all. The diagonal takes no
        // slot, so for n = 4 entry (1, 0) is rate 3.
        int k = 0;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                if (i == j)
                    continue;
                // A zero column cuts off the inflow while the row still lets probability out, so
                // the state drains. For n = 4 and state 1 these are rates 0, 7 and 10.
                bool into_transient = std::find(transient.begin(), transient.end(), j) != transient.end();
                model->rates[k++] = into_transient ? 0.0 : uniform(0.1, 5.0);
            }
        // No frequencies are supplied; they follow from the rates as the stationary distribution.
        model->init(FREQ_ESTIMATE);
        return model;
    }

    // Uses the decomposition and the technique in force at the time of the call, so
    // decomposeRateMatrix has to run first after a change of either rates or technique.
    static std::vector<double> transition(ModelMarkov &model, double t) {
        std::vector<double> p(model.num_states * model.num_states);
        model.computeTransMatrix(t, p.data());
        return p;
    }
};

// U diag(eval) V against Q, and U V against the identity.
void expectReconstructsQ(ModelMarkov &model) {
    // Reads the real eigenvector arrays, so it is meant for reversible models only.
    const int n = model.num_states;
    std::vector<double> q(n * n);
    model.getQMatrix(q.data());
    // Keeping the largest deviation gives one assertion per matrix instead of one per entry.
    double gap = 0.0, identity_gap = 0.0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double uv = 0.0, ulv = 0.0;
            for (int k = 0; k < n; k++) {
                uv += model.eigenvectors[i * n + k] * model.inv_eigenvectors[k * n + j];
                ulv += model.eigenvectors[i * n + k] * model.eigenvalues[k] * model.inv_eigenvectors[k * n + j];
            }
            gap = std::max(gap, std::fabs(ulv - q[i * n + j]));
            identity_gap = std::max(identity_gap, std::fabs(uv - (i == j ? 1.0 : 0.0)));
            // Compared exactly, because the transposed array has to hold the same numbers and not
            // a second computation of them.
            EXPECT_EQ(model.inv_eigenvectors_transposed[j * n + i], model.inv_eigenvectors[i * n + j]);
        }
    EXPECT_LT(gap, 1e-10);
    EXPECT_LT(identity_gap, 1e-10);
}

TEST_F(DecompositionTest, BothFamiliesAgreeOnReversibleMatrices) {
    struct Case {
        int n;
        std::vector<int> vanishing;
    } cases[] = {{4, {}}, {4, {2}}, {5, {0, 3}}, {20, {}}, {20, {1, 7, 19}}};
    for (const Case &c : cases) {
        TestData data(c.n == 20 ? PML::SEQ_PROTEIN : PML::SEQ_MORPH, c.n);
        auto model = randomReversible(data, c.vanishing);
        // The helper has already decomposed the model under the setting left by the fixture, so
        // the technique is set and the decomposition repeated.
        Params::getInstance().matrix_exp_technique = 1;
        model->decomposeRateMatrix();
        expectReconstructsQ(*model);
        // Zero eigenvalues are passed over: those of vanishing states sit at the index of their
        // state, not at their place in the order. With state 2 of 4 vanishing, only the pair 0 and
        // 1 can be compared.
        for (int k = 1; k < c.n; k++) // the library returns them ascending
            if (model->eigenvalues[k - 1] != 0.0 && model->eigenvalues[k] != 0.0) {
                EXPECT_LE(model->eigenvalues[k - 1], model->eigenvalues[k] + 1e-12);
            }
        // Kept aside because the second decomposition overwrites the arrays these matrices come
        // from.
        std::vector<std::vector<double>> library;
        for (double t : {0.05, 0.5, 3.0})
            library.push_back(transition(*model, t));

        Params::getInstance().matrix_exp_technique = 2;
        model->decomposeRateMatrix();
        expectReconstructsQ(*model);
        std::vector<double> q(c.n * c.n);
        model->getQMatrix(q.data());
        // Steps through library in the order it was filled, so both loops must list the same
        // times.
        int index = 0;
        for (double t : {0.05, 0.5, 3.0}) {
            std::vector<double> own = transition(*model, t), reference = expm(scaled(q, t), c.n);
            for (int k = 0; k < c.n * c.n; k++) {
                EXPECT_NEAR(own[k], library[index][k], 1e-12) << c.n << " t " << t << " entry " << k;
                int i = k / c.n, j = k % c.n;
                // Q itself still lets probability leave a vanishing state, so its row in the
                // reference is not the one expected. The kept block does match, since nothing
                // flows into a vanishing state and no path between kept states passes through it.
                bool removed_i = model->state_freq[i] == 0.0, removed_j = model->state_freq[j] == 0.0;
                // A removed state keeps its state; the kept ones follow exp(Q t).
                double expected = removed_i || removed_j ? (i == j ? 1.0 : 0.0) : reference[k];
                EXPECT_NEAR(own[k], expected, 1e-11) << c.n << " t " << t << " entry " << k;
            }
            index++;
        }
        // These entries are expected to be exact zeros and ones, so no tolerance is given. Both
        // the row and the column of a vanishing state must be cut off from the kept ones.
        for (int i : c.vanishing) {
            EXPECT_EQ(model->eigenvalues[i], 0.0);
            for (int j = 0; j < c.n; j++) {
                EXPECT_EQ(model->eigenvectors[i * c.n + j], i == j ? 1.0 : 0.0);
                EXPECT_EQ(model->inv_eigenvectors[i * c.n + j], i == j ? 1.0 : 0.0);
                if (j != i) {
                    EXPECT_EQ(model->eigenvectors[j * c.n + i], 0.0);
                }
            }
        }
    }
}

TEST_F(DecompositionTest, AllFamiliesAgreeOnNonReversibleMatrices) {
    struct Case {
        int n;
        std::vector<int> transient;
    } cases[] = {{4, {}}, {4, {1}}, {6, {0, 4}}, {20, {}}, {20, {5}}};
    for (const Case &c : cases) {
        TestData data(c.n == 20 ? PML::SEQ_PROTEIN : PML::SEQ_MORPH, c.n);
        // Set before the model is built, because the complex arrays read further down come from
        // the decomposition made during init.
        Params::getInstance().matrix_exp_technique = 1;
        auto model = randomGeneral(data, c.transient);
        for (int i : c.transient)
            EXPECT_NEAR(model->state_freq[i], 0.0, 1e-12);
        std::vector<double> q(c.n * c.n);
        model->getQMatrix(q.data());
        // The stationary frequencies solve pi Q = 0 and Q is normalised to rate 1.
        double rate = 0.0;
        // For each state j, flow is entry j of pi Q. The diagonal of Q holds the negative rate of
        // leaving, so subtracting its weighted entries gives the expected number of substitutions
        // per unit of time.
        for (int j = 0; j < c.n; j++) {
            double flow = 0.0;
            for (int i = 0; i < c.n; i++)
                flow += model->state_freq[i] * q[i * c.n + j];
            EXPECT_NEAR(flow, 0.0, 1e-12);
            rate -= model->state_freq[j] * q[j * c.n + j];
        }
        EXPECT_NEAR(rate, 1.0, 1e-12);
        // The complex decomposition reproduces Q over the kept states.
        for (int i = 0; i < c.n; i++)
            for (int j = 0; j < c.n; j++) {
                // The frequencies are solved for numerically, so a transient state may come out as
                // a tiny number instead of 0; hence a threshold and not a test for equality.
                if (model->state_freq[i] <= 1e-10 || model->state_freq[j] <= 1e-10)
                    continue;
                std::complex<double> sum = 0.0;
                for (int k = 0; k < c.n; k++)
                    sum += model->complex_eigenvectors[k * c.n + i] * model->complex_eigenvalues[k] *
                           model->complex_inv_eigenvectors[j * c.n + k];
                EXPECT_NEAR(sum.real(), q[i * c.n + j], 1e-10);
                EXPECT_NEAR(sum.imag(), 0.0, 1e-10);
            }

        // Indexed by technique, then by time, then by matrix entry.
        std::vector<std::vector<double>> results[3];
        for (int method : {0, 1, 2}) {
            Params::getInstance().matrix_exp_technique = method;
            model->decomposeRateMatrix();
            for (double t : {0.0, 0.1, 1.0, 4.0})
                results[method].push_back(transition(*model, t));
        }
        int index = 0;
        for (double t : {0.0, 0.1, 1.0, 4.0}) {
            std::vector<double> reference = expm(scaled(q, t), c.n);
            for (int k = 0; k < c.n * c.n; k++) {
                // Technique 0 is held to the full exponential for every row, the transient ones
                // included, so this check comes before the branch that skips them.
                EXPECT_NEAR(results[0][index][k], reference[k], 1e-11) << "expm " << c.n << " t " << t;
                int i = k / c.n;
                // Only the row needs special treatment. In the column of a transient state the
                // reference is already 0 for a kept starting state, because nothing flows in, so
                // those entries pass through the ordinary comparison.
                if (model->state_freq[i] <= 1e-10) {
                    // A transient state is set aside by the eigen forms: its row is the unit row.
                    for (int method : {1, 2})
                        EXPECT_NEAR(results[method][index][k], k % (c.n + 1) == 0 ? 1.0 : 0.0, 1e-12)
                            << "method " << method << " n " << c.n << " t " << t << " frequency "
                            << model->state_freq[i];
                    continue;
                }
                for (int method : {1, 2})
                    EXPECT_NEAR(results[method][index][k], reference[k], 1e-10)
                        << "method " << method << " n " << c.n << " t " << t << " entry " << k;
            }
            index++;
        }
    }
}

TEST_F(DecompositionTest, UserFrequenciesOfANonReversibleModelStayUnlessOptimisedFromGiven) {
    TestData data(PML::SEQ_DNA, 4);
    auto model = randomGeneral(data, {});
    // A copy is needed because setStateFrequency replaces the values in the model.
    std::vector<double> stationary(model->state_freq, model->state_freq + 4);
    double user[4] = {0.1, 0.2, 0.3, 0.4};
    model->setStateFrequency(user);
    // Set directly instead of through init, so that the single decomposeRateMatrix call below is
    // what decides whether the user's values survive. They must come back bit for bit, without
    // being rescaled.
    model->freq_type = FREQ_USER_DEFINED;
    model->decomposeRateMatrix();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(model->state_freq[i], user[i]);
    // With this flag the same call replaces the user's values by the stationary distribution of
    // the rates.
    Params::getInstance().optimize_from_given_params = true;
    model->decomposeRateMatrix();
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(model->state_freq[i], stationary[i], 1e-12);
}

// The two kinds of model refuse in different ways: the reversible one ends the process with code
// 2, the non-reversible one throws a std::string.
TEST_F(DecompositionTest, AllZeroRatesAreRefused) {
    TestData data(PML::SEQ_DNA, 4);
    for (int method : {1, 2}) {
        Params::getInstance().matrix_exp_technique = method;
        ModelMarkov model(data.tree.get());
        // Four states have 4 * 3 / 2 = 6 unordered pairs, one rate for each.
        std::fill(model.rates, model.rates + 6, 0.0);
        // EXPECT_EXIT runs init in a child process, so the test itself survives the exit and can
        // try the next technique.
        EXPECT_EXIT(model.init(FREQ_EQUAL), ::testing::ExitedWithCode(2), "Empty Q matrix") << method;
    }
    ModelMarkov general(data.tree.get(), false);
    try {
        general.init(FREQ_USER_DEFINED);
        // Reached only when init returns without throwing.
        ADD_FAILURE();
    } catch (std::string &message) {
        EXPECT_EQ(message, "Empty Q matrix");
    }
}

// With all the weight on one state no substitution is possible, so the expected rate is 0 and
// scaling it to 1 would divide by zero. The result has to be the identity at any time.
TEST_F(DecompositionTest, OneKeptStateNeedsNoNormalisation) {
    TestData data(PML::SEQ_DNA, 4);
    double freq[4] = {0.0, 1.0, 0.0, 0.0};
    for (int method : {1, 2}) {
        Params::getInstance().matrix_exp_technique = method;
        ModelMarkov model(data.tree.get());
        model.setStateFrequency(freq);
        model.init(FREQ_USER_DEFINED);
        std::vector<double> p = transition(model, 0.7);
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(p[k], k % 5 == 0 ? 1.0 : 0.0) << method;
    }
}

TEST_F(DecompositionTest, OneStateModel) {
    TestData data(PML::SEQ_MORPH, 1);
    ModelMarkov model(data.tree.get());
    // One state has no pairs to exchange, and the count is expected to be one less than that, so
    // code that loops or allocates by num_params must cope with a negative value.
    EXPECT_EQ(model.num_params, -1);
    model.init(FREQ_EQUAL);
    EXPECT_EQ(model.eigenvalues[0], 0.0);
    EXPECT_EQ(model.eigenvectors[0], 1.0);
    EXPECT_EQ(model.inv_eigenvectors[0], 1.0);
    EXPECT_DOUBLE_EQ(transition(model, 2.0)[0], 1.0);
}

TEST_F(DecompositionTest, TotalRateAndFrequenciesInRates) {
    TestData data(PML::SEQ_DNA, 4);
    for (int method : {1, 2}) {
        Params::getInstance().matrix_exp_technique = method;
        auto model = randomReversible(data, {});
        // The expected rate should follow this target instead of 1. It takes effect only through
        // the next decomposeRateMatrix call.
        model->total_subst_rate = 2.0;
        model->decomposeRateMatrix();
        const int n = 4;
        double rate = 0.0;
        for (int i = 0; i < n; i++) {
            // The diagonal is rebuilt from the eigen system and not read through getQMatrix, so
            // the scaling is checked where the transition matrices pick it up.
            double qii = 0.0;
            for (int k = 0; k < n; k++)
                qii += model->eigenvectors[i * n + k] * model->eigenvalues[k] * model->inv_eigenvectors[k * n + i];
            rate -= model->state_freq[i] * qii;
        }
        EXPECT_NEAR(rate, 2.0, 1e-12) << method;

        // Rates that already are the entries of Q: Q[i][j] = rate / T for a symmetric Q.
        model->total_subst_rate = 1.0;
        model->freqs_in_rates = true;
        // Equal frequencies go with symmetric entries: a Q that is symmetric has the uniform
        // distribution as its stationary one.
        double equal[4] = {0.25, 0.25, 0.25, 0.25};
        model->setStateFrequency(equal);
        model->decomposeRateMatrix();
        std::vector<double> q(16);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                double sum = 0.0;
                for (int k = 0; k < n; k++)
                    sum += model->eigenvectors[i * n + k] * model->eigenvalues[k] * model->inv_eigenvectors[k * n + j];
                q[i * n + j] = sum;
            }
        // Each rate counts once in each direction, weighted by the frequency 0.25 of the starting
        // state. Six rates of 1 would give a total of 3 and entries of 1/3, so that each row
        // leaves at rate 1.
        double total = 0.0;
        for (int k = 0; k < 6; k++)
            total += 2 * model->rates[k] * 0.25;
        // The rates follow the pairs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3), so the first and
        // the last one are checked.
        EXPECT_NEAR(q[0 * n + 1], model->rates[0] / total, 1e-12) << method;
        EXPECT_NEAR(q[2 * n + 3], model->rates[5] / total, 1e-12) << method;
    }
}

// While estimated frequencies are optimised they need not sum to 1. Both paths (and
// getQMatrix) take them relative to their sum, so that the expected rate stays 1 and the
// frequencies do not act as a rate.
TEST_F(DecompositionTest, FrequenciesThatDoNotSumToOne) {
    TestData data(PML::SEQ_DNA, 4);
    // The frequencies add up to 1.6; divided by that they are 0.1, 0.2, 0.3 and 0.4, which is what
    // the expected matrix is built from.
    const std::vector<double> rates = {1.3, 4.2, 0.7, 1.1, 3.6, 1.0}, freq = {0.16, 0.32, 0.48, 0.64};
    ModelMarkov model(data.tree.get());
    std::copy(rates.begin(), rates.end(), model.rates);
    // The fields are filled by hand and init is not called, so the model reaches
    // decomposeRateMatrix with the unscaled frequencies.
    model.freq_type = FREQ_ESTIMATE;
    model.setStateFrequency(const_cast<double *>(freq.data()));
    const std::vector<double> summing_to_one = reversibleQ(rates, scaled(freq, 1 / 1.6));
    for (int method : {1, 2}) {
        Params::getInstance().matrix_exp_technique = method;
        model.decomposeRateMatrix();
        std::vector<double> expected = expm(scaled(summing_to_one, 0.7), 4), p = transition(model, 0.7);
        for (int k = 0; k < 16; k++)
            EXPECT_NEAR(p[k], expected[k], 1e-12) << method << " " << k;
    }
    std::vector<double> q(16);
    model.getQMatrix(q.data());
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(q[k], summing_to_one[k], 1e-14) << k;
}

// Full rate rows with the frequencies already in them (the codon form): entry (i, j) is
// s_ij pi_j, so the rows are not symmetric, and each direction keeps its own entry.
TEST_F(DecompositionTest, FullRateRowsWithFrequenciesInThem) {
    TestData data(PML::SEQ_DNA, 4);
    const int n = 4;
    const std::vector<double> exchange = {1.3, 4.2, 0.7, 1.1, 3.6, 1.0}, freq = {0.1, 0.2, 0.3, 0.4};
    ModelMarkov model(data.tree.get());
    model.symmetric_rates = false;
    model.freqs_in_rates = true;
    // Full rows need n * n = 16 entries where the symmetric form holds 6. The replacement has to
    // come from new[] as well, since the model keeps it and the test does not free it.
    delete[] model.rates;
    model.rates = new double[n * n];
    int k = 0;
    for (int i = 0; i < n; i++) {
        model.rates[i * n + i] = 0.0;
        // k moves on once per pair, while both directions are written. For the pair (0, 1) the
        // exchange rate 1.3 gives 1.3 * 0.2 = 0.26 in row 0 and 1.3 * 0.1 = 0.13 in row 1.
        for (int j = i + 1; j < n; j++, k++) {
            model.rates[i * n + j] = exchange[k] * freq[j];
            model.rates[j * n + i] = exchange[k] * freq[i];
        }
    }
    model.setStateFrequency(const_cast<double *>(freq.data()));
    const std::vector<double> reference = reversibleQ(exchange, freq);
    for (int method : {1, 2}) {
        Params::getInstance().matrix_exp_technique = method;
        // The same model goes through init once per technique, so init must leave the supplied
        // rates unchanged for the second pass to match.
        model.init(FREQ_USER_DEFINED);
        std::vector<double> q(n * n), expected = expm(scaled(reference, 0.4), n), p = transition(model, 0.4);
        model.getQMatrix(q.data());
        for (int e = 0; e < n * n; e++) {
            EXPECT_NEAR(q[e], reference[e], 1e-14) << method << " " << e;
            EXPECT_NEAR(p[e], expected[e], 1e-12) << method << " " << e;
        }
    }
}

TEST_F(DecompositionTest, DebugMatricesUpToTwentyNineStates) {
    Params::getInstance().matrix_exp_technique = 2;
    // The two sizes sit on either side of the limit: the eigenvalues are printed for 29 states and
    // left out for 30.
    for (int n : {29, 30}) {
        TestData data(PML::SEQ_MORPH, n);
        ModelMarkov model(data.tree.get());
        // A global setting, put back to 1 right after the capture so that later output is not
        // affected.
        verbose_mode = 3;
        testing::internal::CaptureStdout();
        model.init(FREQ_EQUAL);
        std::string out = testing::internal::GetCapturedStdout();
        verbose_mode = 1;
        EXPECT_EQ(out.find("eigenvalues:") != std::string::npos, n == 29) << n;
        EXPECT_EQ(out.find("new_num_states"), std::string::npos);
    }
}

TEST_F(DecompositionTest, MildAsymmetryIsReportedAndKept) {
    TestData data(PML::SEQ_DNA, 4);
    ModelMarkov model(data.tree.get());
    // Full rate rows (diagonal ignored) that are not quite symmetric.
    model.symmetric_rates = false;
    delete[] model.rates;
    model.rates = new double[16];
    for (int i = 0; i < 16; i++)
        model.rates[i] = 1.0;
    // Entry (0, 1) becomes 1.05 while its mirror (1, 0), at index 4, stays 1.0.
    model.rates[1] = 1.05;
    testing::internal::CaptureStdout();
    // Must return normally: the asymmetry leads to a printed report, not to an exit or an
    // exception.
    model.init(FREQ_EQUAL);
    std::string out = testing::internal::GetCapturedStdout();
    // The report has to be the first thing printed, starting with the matrix.
    EXPECT_EQ(out.substr(0, 4), "Q: \n");
    EXPECT_NE(out.find("pi: "), std::string::npos);
    EXPECT_NE(out.find("Rate parameters:"), std::string::npos);
}

} // namespace
