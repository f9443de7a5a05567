/*
 * Checks a Markov substitution model against independent references: hand-worked numbers, a matrix
 * exponential, finite differences and plain summation loops. Most tests build a small data set
 * with a stub tree, fill a model with rates and frequencies, decompose its rate matrix, and then
 * read back Q, P(t), derivatives, names or reports. The tree holds a plain pointer to the model
 * built last, so its likelihood follows that model. Numerical paths are chosen through the global
 * Params object, which the fixture resets before each test. Input that must stop the program is
 * run in death tests, whose child process exits with code 2 while the test process goes on.
 */
#include "model/modelmarkov.h"
#include "model/modelmorphology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "model/modelunrest.h"
#include "model_test_support.h"
#include "utils/checkpoint.h"

using namespace model_test;

namespace {

// Rates run along the upper triangle: A-C, A-G, A-T, C-G, C-T, G-T. The last one is 1.0 because a
// reversible model keeps it as the fixed reference and estimates the five before it. The unequal
// frequencies make swapped rows and columns show up as wrong numbers.
const std::vector<double> GTR_RATES = {1.3, 4.2, 0.7, 1.1, 3.6, 1.0};
const std::vector<double> DNA_FREQ = {0.1, 0.2, 0.3, 0.4};

class ModelMarkovTest : public ::testing::Test {
protected:
    // Some tests change matrix_exp_technique or experimental in the Params singleton and leave
    // them changed, so without this reset the result of a test could depend on which one ran
    // before it.
    void SetUp() override { resetSettings(); }

    // A general model on the setup's data with the given rates and user frequencies.
    std::unique_ptr<ModelMarkov> general(TestData &setup, const std::vector<double> &rates,
                                         const std::vector<double> &freq, bool reversible = true) {
        // Rates and frequencies are written before init, so that tests can ask for Q or P(t)
        // straight after this helper without decomposing the matrix themselves. The rates vector
        // must hold as many values as the layout expects, 6 or 12 for four states, because the
        // copy does not check its length against the model.
        std::unique_ptr<ModelMarkov> model(new ModelMarkov(setup.tree.get(), reversible));
        std::copy(rates.begin(), rates.end(), model->rates);
        model->setStateFrequency(const_cast<double *>(freq.data()));
        model->init(FREQ_USER_DEFINED);
        // The caller owns the model and the tree merely points to it, so the model must outlive
        // any likelihood call on the tree. A second call on the same setup redirects the tree to
        // the newer model, even if the older one is still alive.
        setup.tree->model = model.get();
        return model;
    }
};

// A general model that counts tied DNA frequency parameters among its variables, as the
// DNA models do.
class CountedTiedFreqModel : public ModelMarkov {
public:
    using ModelMarkov::ModelMarkov;
    // With FREQ_1123 on DNA this gives 5 + 2 = 7 variables, numbered 1 to 7, so bound arrays need
    // 8 slots. The base class reports 5 for the same type.
    int getNDim() override { return num_params + nFreqParams(freq_type); }
};

// ---------------------------------------------------------------------------------------
// General model: kinds, parameters, frequencies, optimisation, checkpoint
// ---------------------------------------------------------------------------------------

TEST_F(ModelMarkovTest, KindsDecideTheRateLayout) {
    // Four states give 4 * 3 / 2 = 6 exchange rates with 5 free, or 4 * 3 = 12 directed rates with
    // 11 free, as one rate serves as the reference in both layouts. The start values differ too:
    // reversible rates begin at 1, non-reversible ones at 0, so the latter must be filled before
    // use.
    TestData dna(PML::SEQ_DNA, 4);
    ModelMarkov reversible(dna.tree.get(), true);
    EXPECT_EQ(reversible.name, "Rev");
    EXPECT_EQ(reversible.full_name, "General reversible model");
    EXPECT_EQ(reversible.getNumRateEntries(), 6);
    EXPECT_EQ(reversible.num_params, 5);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(reversible.rates[i], 1.0);
    EXPECT_EQ(reversible.freq_type, FREQ_UNKNOWN);

    ModelMarkov general(dna.tree.get(), false);
    EXPECT_EQ(general.name, "NonRev");
    EXPECT_EQ(general.getNumRateEntries(), 12);
    EXPECT_EQ(general.num_params, 11);
    EXPECT_TRUE(general.freqs_in_rates);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(general.rates[i], 0.0);
}

TEST_F(ModelMarkovTest, BecomingNonReversibleKeepsTheProcess) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, {1, 2, 3, 4, 5, 6}, DNA_FREQ);
    std::vector<double> q_reversible(16), q_general(16);
    model->getQMatrix(q_reversible.data());
    model->setReversible(false);
    // Each directed rate is the exchange rate times the frequency of the target state, listed row
    // by row without the diagonal. A to C is 1 * 0.2 = 0.2, C to A is 1 * 0.1 = 0.1, and T to G is
    // 6 * 0.3 = 1.8.
    const double expected[12] = {0.2, 0.6, 1.2, 0.1, 1.2, 2.0, 0.2, 0.8, 2.4, 0.3, 1.0, 1.8};
    ASSERT_EQ(model->getNumRateEntries(), 12);
    for (int i = 0; i < 12; i++)
        EXPECT_NEAR(model->rates[i], expected[i], 1e-15) << i;
    // The switch rewrites the rates, so the matrix is decomposed again before Q is compared. Q
    // must come out as before and the frequencies must still be those given, which shows that
    // folding them into the rates did not change the process.
    model->decomposeRateMatrix();
    model->getQMatrix(q_general.data());
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(q_general[k], q_reversible[k], 1e-12) << k;
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(model->state_freq[i], DNA_FREQ[i], 1e-12);
}

TEST_F(ModelMarkovTest, BackToReversibleCombinesRatesWithFrequenciesAgain) {
    TestData dna(PML::SEQ_DNA, 4);
    ModelMarkov model(dna.tree.get(), false);
    // Switching turns freqs_in_rates off again, so the rates copied in next are plain exchange
    // rates that get multiplied by the frequencies. If the flag stayed on, the frequencies would
    // be left out of Q and P would miss the reference.
    model.setReversible(true);
    EXPECT_FALSE(model.freqs_in_rates);
    std::copy(GTR_RATES.begin(), GTR_RATES.end(), model.rates);
    model.setStateFrequency(const_cast<double *>(DNA_FREQ.data()));
    model.init(FREQ_USER_DEFINED);
    std::vector<double> reference = reversibleQ(GTR_RATES, DNA_FREQ), p(16);
    // Both decomposition techniques must lead to the same P. The technique is a global setting, so
    // the model is decomposed again after each change; otherwise the second round would test the
    // first result twice.
    for (int method : {1, 2}) {
        Params::getInstance().matrix_exp_technique = method;
        model.decomposeRateMatrix();
        std::vector<double> expected = expm(scaled(reference, 0.3), 4);
        model.computeTransMatrix(0.3, p.data());
        for (int k = 0; k < 16; k++)
            EXPECT_NEAR(p[k], expected[k], 1e-12) << method << " " << k;
    }
}

TEST_F(ModelMarkovTest, ParameterCountsAndBounds) {
    TestData protein(PML::SEQ_PROTEIN, 20);
    ModelMarkov estimated(protein.tree.get());
    estimated.init(FREQ_ESTIMATE);
    // Twenty states have 20 * 19 / 2 = 190 rates, of which 189 are free, plus 19 free frequencies
    // because the last follows from the others.
    EXPECT_EQ(estimated.getNDim(), 189 + 19);
    // Estimated frequencies are already part of getNDim(), so the separate frequency count is 0.
    // Empirical ones are the other way round: 19 here and none in getNDim().
    EXPECT_EQ(estimated.getNDimFreq(), 0);
    // The optimiser's arrays count from 1, so 208 variables need 209 slots and slot 0 stays
    // unused.
    std::vector<double> lower(209), upper(209);
    // A plain bool array is used because std::vector<bool> packs its bits and cannot supply a bool
    // pointer. The flags start as true so that the false values expected below must have been
    // written by setBounds.
    std::unique_ptr<bool[]> check(new bool[209]);
    for (int i = 0; i < 209; i++)
        check[i] = true;
    estimated.setBounds(lower.data(), upper.data(), check.get());
    for (int i = 1; i <= 208; i++) {
        EXPECT_EQ(lower[i], 1e-4) << i;
        EXPECT_EQ(upper[i], i <= 189 ? 100.0 : 1.0) << i;
        EXPECT_FALSE(check[i]) << i;
    }
    estimated.fixParameters(true);
    EXPECT_EQ(estimated.getNDim(), 0);

    ModelMarkov empirical(protein.tree.get());
    empirical.init(FREQ_EMPIRICAL);
    EXPECT_EQ(empirical.getNDimFreq(), 19);
    EXPECT_EQ(empirical.getNDim(), 189);
    empirical.fixParameters(true);
    EXPECT_EQ(empirical.getNDimFreq(), 0);

    // Tied DNA frequencies are bounded after the rates (in a model that counts them).
    TestData dna(PML::SEQ_DNA, 4);
    CountedTiedFreqModel tied(dna.tree.get());
    tied.init(FREQ_1123);
    // Slots 1 to 5 hold the rates and slots 6 and 7 the two tied frequency parameters; slot 0 is
    // unused.
    double lo[8], up[8];
    bool bc[8];
    tied.setBounds(lo, up, bc);
    EXPECT_NEAR(lo[6], 2e-4, 1e-18);
    EXPECT_NEAR(up[7], 0.99989998, 1e-8);
    EXPECT_TRUE(bc[6] && bc[7]);
}

// The general model does not count tied or (non-reversible) estimated DNA frequencies among
// its variables, so its bounds end at getNDim(); a subclass that counts them gets theirs.
TEST_F(ModelMarkovTest, BoundsStayWithinTheVariables) {
    TestData dna(PML::SEQ_DNA, 4);
    // For these types the variable count stays at num_params, 5 for the reversible cases and 11
    // for the others, although the frequency type has parameters of its own. Setting freq_type
    // directly, without init, keeps the test to what the type alone does to the count and the
    // bounds.
    struct Case {
        bool reversible;
        StateFreqType type;
    } cases[] = {{true, FREQ_RY}, {true, FREQ_1123}, {false, FREQ_ESTIMATE}, {false, FREQ_1112}};
    for (const Case &c : cases) {
        ModelMarkov model(dna.tree.get(), c.reversible);
        model.freq_type = c.type;
        const int ndim = model.getNDim();
        EXPECT_EQ(ndim, model.num_params);
        // Five extra slots filled with -7 and true act as a guard zone. A setBounds that went on
        // to write frequency bounds past getNDim() would change them, and in a caller with an
        // exactly sized array it would write outside it.
        std::vector<double> lower(ndim + 5, -7.0), upper(ndim + 5, -7.0);
        std::unique_ptr<bool[]> check(new bool[ndim + 5]);
        for (int i = 0; i < ndim + 5; i++)
            check[i] = true;
        model.setBounds(lower.data(), upper.data(), check.get());
        for (int i = 1; i <= ndim; i++)
            EXPECT_TRUE(lower[i] == 1e-4 && upper[i] == 100.0 && !check[i]) << c.type << " " << i;
        for (int i = ndim + 1; i < ndim + 5; i++)
            EXPECT_TRUE(lower[i] == -7.0 && upper[i] == -7.0 && check[i]) << c.type << " " << i;
    }

    // Counted: the RY parameters follow the rates with bounds [2m, 1 - 2m], flags set.
    CountedTiedFreqModel tied(dna.tree.get());
    tied.freq_type = FREQ_RY;
    std::vector<double> lower(8), upper(8);
    // The trailing parentheses set every flag to false, so the true values checked at slots 6 and
    // 7 must come from setBounds.
    std::unique_ptr<bool[]> check(new bool[8]());
    tied.setBounds(lower.data(), upper.data(), check.get());
    for (int i = 6; i <= 7; i++) {
        EXPECT_DOUBLE_EQ(lower[i], 2e-4);
        EXPECT_DOUBLE_EQ(upper[i], 1 - 2e-4);
        EXPECT_TRUE(check[i]);
    }
}

TEST_F(ModelMarkovTest, VariablesCopyRatesAndEstimatedFrequencies) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    model->freq_type = FREQ_ESTIMATE;
    ASSERT_EQ(model->getNDim(), 8);
    // Eight variables in slots counted from 1: five rates in 1 to 5, then the frequencies of A, C
    // and G in 6 to 8.
    double v[9];
    model->setVariables(v);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(v[i + 1], GTR_RATES[i]);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(v[6 + i], DNA_FREQ[i]);
    // The return value tells whether a stored parameter changed. Reading back the values just
    // written changes nothing, so the answer is false.
    EXPECT_FALSE(model->getVariables(v));
    // Slot 7 is the second frequency, so state_freq[1] moves to 0.25. T keeps its 0.4, which
    // leaves the four values summing to 1.05: getVariables does not rescale them.
    v[7] = 0.25;
    EXPECT_TRUE(model->getVariables(v));
    EXPECT_EQ(model->state_freq[1], 0.25);
    EXPECT_EQ(model->state_freq[3], 0.4); // the last frequency is not a variable
    v[2] = NAN;
    EXPECT_TRUE(model->getVariables(v));
    EXPECT_TRUE(model->getVariables(v)); // NaN never equals itself
}

TEST_F(ModelMarkovTest, ObjectiveRefusesFrequenciesBelowTheMinimum) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    model->freq_type = FREQ_ESTIMATE;
    // No pair involves A, whose frequency goes to 0 below.
    dna.tree->counts.assign(16, 1.0);
    // Entry k is the pair (k / 4, k % 4), so this clears the row and the column of A, 7 of the 16
    // counts. Without it, setting A's frequency to zero would ask for the logarithm of an
    // impossible pair.
    for (int k = 0; k < 16; k++)
        if (k / 4 == 0 || k % 4 == 0)
            dna.tree->counts[k] = 0.0;
    double v[9];
    model->setVariables(v);
    // The value lies above zero but below the 1e-4 minimum, so the objective returns 1e30. To a
    // minimiser that is simply a very bad point, and the search can turn back instead of failing.
    v[6] = 5e-5;
    EXPECT_EQ(model->targetFunk(v), 1e30);
    EXPECT_EQ(dna.tree->cleared, 1);
    // Exactly zero is treated differently from too small: it stands for a state that is absent,
    // and the point is evaluated as usual. The result is the negative log-likelihood because the
    // optimiser minimises.
    v[6] = 0.0;
    double value = model->targetFunk(v);
    EXPECT_LT(value, 1e30);
    EXPECT_EQ(value, -dna.tree->computeLikelihood());
}

// Expected pair counts of the generating model: the likelihood is maximal at its parameters.
void setExpectedCounts(PairTree &tree, ModelMarkov &truth, double sites) {
    const int n = truth.num_states;
    std::vector<double> p(n * n), f(n);
    truth.computeTransMatrix(tree.t, p.data());
    truth.getStateFrequency(f.data());
    tree.counts.resize(n * n);
    for (int k = 0; k < n * n; k++)
        tree.counts[k] = sites * f[k / n] * p[k];
}

TEST_F(ModelMarkovTest, OptimisationRecoversTheGeneratingRates) {
    TestData dna(PML::SEQ_DNA, 4);
    // The branch length is set first because the expected counts are computed at tree.t. Changing
    // it later would move the maximum away from the generating rates.
    dna.tree->t = 0.3;
    auto truth = general(dna, GTR_RATES, DNA_FREQ);
    setExpectedCounts(*dna.tree, *truth, 1e6);
    // This has to be read before the next model is built, because general() then points the tree
    // to that model and the same call returns its likelihood instead.
    double best = dna.tree->computeLikelihood();
    auto model = general(dna, {1, 1, 1, 1, 1, 1}, DNA_FREQ);
    double start = dna.tree->computeLikelihood();
    double lnl = model->optimizeParameters(1e-6);
    EXPECT_GT(lnl, start);
    EXPECT_NEAR(lnl, dna.tree->computeLikelihood(), 1e-9);
    EXPECT_NEAR(lnl, best, 1e-7 * std::fabs(best)); // the minimiser's gradient test is relative
    // Five rates are compared with a relative tolerance, since they range from 0.7 to 4.2. The
    // sixth is not a variable and must still be exactly 1.
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(model->rates[i], GTR_RATES[i], 5e-3 * GTR_RATES[i]) << i;
    EXPECT_EQ(model->rates[5], 1.0);
    // With fixed parameters nothing is left to optimise, and the method returns 0.0 rather than a
    // likelihood. Callers must not take that value for a log-likelihood.
    model->fixParameters(true);
    EXPECT_EQ(model->optimizeParameters(0.01), 0.0);
}

TEST_F(ModelMarkovTest, OptimisationEstimatesFrequenciesThatSumToOne) {
    TestData dna(PML::SEQ_DNA, 4);
    dna.tree->t = 0.2;
    auto truth = general(dna, GTR_RATES, DNA_FREQ);
    setExpectedCounts(*dna.tree, *truth, 10000);
    auto model = general(dna, GTR_RATES, {0.25, 0.25, 0.25, 0.25});
    // The type is changed after init has run with user frequencies, so the search starts from the
    // equal values given above.
    model->freq_type = FREQ_ESTIMATE;
    model->optimizeParameters(1e-6);
    double sum = 0;
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(model->state_freq[i], DNA_FREQ[i], 2e-3) << i;
        sum += model->state_freq[i];
    }
    // The search moves three frequencies and leaves the fourth as a reference, so the raw values
    // need not sum to 1 while it runs. This checks that they are rescaled by the time
    // optimizeParameters returns.
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST_F(ModelMarkovTest, FrequencyScalingAndBoundaryChecks) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    double f[4] = {0.2, 0.3, 0.1, 0.4};
    model->setStateFrequency(f);
    // With false, the frequencies keep their ratios but not their sum: here each is multiplied by
    // 0.25, which brings the last from 0.4 to 0.1.
    model->scaleStateFreq(false);
    const double expected[4] = {0.05, 0.075, 0.025, 0.1};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(model->state_freq[i], expected[i], 1e-15);
    double out[4];
    // The getter hands out normalised values while state_freq stays scaled: the stored sum is
    // 0.25, so T is returned as 0.1 / 0.25 = 0.4. Code that reads state_freq directly sees the
    // scaled numbers.
    model->getStateFrequency(out);
    EXPECT_NEAR(out[0] + out[1] + out[2] + out[3], 1.0, 1e-15);
    EXPECT_NEAR(out[3], 0.4, 1e-15);
    model->scaleStateFreq(true);
    EXPECT_NEAR(model->state_freq[2], 0.1, 1e-15);

    EXPECT_FALSE(model->isUnstableParameters());
    // The upper bound of a rate is 100, and a rate counts as unstable when it comes close to it,
    // not just on reaching it: 99.0 still passes and 99.5 does not.
    model->rates[2] = 99.0;
    EXPECT_FALSE(model->isUnstableParameters());
    model->rates[2] = 99.5;
    EXPECT_TRUE(model->isUnstableParameters());
    model->rates[2] = 1.0;
    // Close to the 1e-4 minimum for a frequency, yet not below it. The same value is accepted
    // while the frequencies are user-defined and reported once they are estimated.
    model->state_freq[0] = 1.5e-4;
    EXPECT_FALSE(model->isUnstableParameters()); // only estimated frequencies count
    model->freq_type = FREQ_ESTIMATE;
    EXPECT_TRUE(model->isUnstableParameters());
}

TEST_F(ModelMarkovTest, FrequencyTypesFillTheFrequencies) {
    // Counted frequencies: A 3, C 1, G 2, T 2 over two sequences and four sites.
    TestData dna(PML::SEQ_DNA, 4, {{0, 0}, {1, 2}, {3, 3}, {0, 2}});
    ModelMarkov counted(dna.tree.get());
    counted.init(FREQ_EMPIRICAL);
    const double expected[4] = {3 / 8.0, 1 / 8.0, 2 / 8.0, 2 / 8.0};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(counted.state_freq[i], expected[i], 1e-12);

    ModelMarkov ry(dna.tree.get());
    ry.init(FREQ_RY);
    // This type fixes A + G at one half and shares it out by the counts: A gets 0.5 * 3 / (3 + 2)
    // = 0.3 and G the other 0.2.
    EXPECT_NEAR(ry.state_freq[0] + ry.state_freq[2], 0.5, 1e-15);
    EXPECT_NEAR(ry.state_freq[0], 0.5 * 3 / 5.0, 1e-15);

    ModelMarkov equal(dna.tree.get());
    equal.init(FREQ_EQUAL);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(equal.state_freq[i], 0.25);

    ModelMarkov codon_type(dna.tree.get());
    try {
        // A codon frequency type does not fit four-state data. The refusal arrives as a thrown
        // std::string, unlike the input errors that end the process, and ADD_FAILURE catches the
        // case where nothing is thrown.
        codon_type.init(FREQ_F1X4);
        ADD_FAILURE();
    } catch (std::string &message) {
        EXPECT_EQ(message, "Unrecognized freq_type in forceFreqsConform - can't happen");
    }
}

TEST_F(ModelMarkovTest, UserFrequenciesMustNotSumToZero) {
    TestData dna(PML::SEQ_DNA, 4);
    ModelMarkov model(dna.tree.get());
    double zero[4] = {0, 0, 0, 0};
    model.setStateFrequency(zero);
    // The all-zero vector is accepted by the setter and refused in init, where the frequencies
    // would have to be divided by their sum.
    EXPECT_EXIT(model.init(FREQ_USER_DEFINED), ::testing::ExitedWithCode(2),
                "Sum of all state frequencies must be greater than zero!");
}

TEST_F(ModelMarkovTest, RoundedUserFrequenciesAreNormalisedOnDna) {
    // Rows as a reader keeps them: four decimals, summing to 1 within 1e-4 but not exactly.
    const std::vector<std::vector<double>> rows = {
        {0.1234, 0.2345, 0.3456, 0.2966}, {0.25, 0.25, 0.25, 0.25001}, {0.4, 0.3, 0.2, 0.09995}};
    for (const std::vector<double> &row : rows) {
        TestData dna(PML::SEQ_DNA, 4);
        std::unique_ptr<ModelMarkov> model = general(dna, GTR_RATES, row);
        const double sum = row[0] + row[1] + row[2] + row[3];
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(model->state_freq[i], row[i] / sum, 1e-15);
    }
    // a row summing to 1 is taken as it is, to the last bit
    TestData dna(PML::SEQ_DNA, 4);
    // Exact comparison is meant here: 0.1 + 0.2 + 0.3 + 0.4 added from left to right gives exactly
    // 1.0 in double precision, so normalising must not disturb a single bit.
    std::unique_ptr<ModelMarkov> exact = general(dna, GTR_RATES, DNA_FREQ);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(exact->state_freq[i], DNA_FREQ[i]);
}

TEST_F(ModelMarkovTest, ModelsByName) {
    TestData dna(PML::SEQ_DNA, 4);
    EXPECT_TRUE(ModelMarkov::validModelName("UNREST"));
    // Names are matched with their case, so the lower-case spelling is not a model.
    EXPECT_FALSE(ModelMarkov::validModelName("unrest"));
    // The returned pointer is handed to a unique_ptr, as the caller owns the new model.
    std::unique_ptr<ModelMarkov> unrest(
        ModelMarkov::getModelByName("UNREST", dna.tree.get(), "", FREQ_UNKNOWN, ""));
    ASSERT_TRUE(unrest);
    EXPECT_NE(dynamic_cast<ModelUnrest *>(unrest.get()), nullptr);
    testing::internal::CaptureStderr();
    // An unknown name does not stop the run. It gives a message on stderr and a null pointer,
    // which callers have to check.
    EXPECT_EQ(ModelMarkov::getModelByName("NOSUCH", dna.tree.get(), "", FREQ_UNKNOWN, ""), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unrecognized model name NOSUCH\n");
}

TEST_F(ModelMarkovTest, CheckpointRoundTripOfEstimatedFrequencies) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    model->freq_type = FREQ_ESTIMATE;
    Checkpoint checkpoint;
    model->setCheckpoint(&checkpoint);
    model->saveCheckpoint();
    // The key is made of the model's section name and the field, joined by an exclamation mark.
    // Checkpoints written earlier can be read only while this key and the comma-separated format
    // stay the same.
    EXPECT_EQ(checkpoint["ModelMarkov!state_freq"], "0.1, 0.2, 0.3, 0.4");

    // Both models have the same rates and differ only in their frequencies, so equal transition
    // matrices after the restore can come only from the restored frequencies.
    auto restored = general(dna, GTR_RATES, {0.25, 0.25, 0.25, 0.25});
    restored->freq_type = FREQ_ESTIMATE;
    restored->setCheckpoint(&checkpoint);
    restored->restoreCheckpoint();
    std::vector<double> p(16), q(16);
    model->computeTransMatrix(0.4, p.data());
    restored->computeTransMatrix(0.4, q.data()); // the restore decomposed the new frequencies
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(p[k], q[k], 1e-15);
}

TEST_F(ModelMarkovTest, RateMatrixIsNormalisedAndSkipsVanishingStates) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    std::vector<double> q(16);
    model->getQMatrix(q.data());
    std::vector<double> reference = reversibleQ(GTR_RATES, DNA_FREQ);
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(q[k], reference[k], 1e-14) << k;

    auto with_gap = general(dna, GTR_RATES, {0.5, 0.0, 0.2, 0.3});
    with_gap->getQMatrix(q.data());
    // The pairs with C carry no rate.
    std::vector<double> kept_rates = GTR_RATES;
    // Indices 0, 3 and 4 are A-C, C-G and C-T, the pairs that involve C. Its zero frequency
    // already empties column C of the reference; clearing these rates empties row C as well, as
    // the model does for a state that is absent.
    kept_rates[0] = kept_rates[3] = kept_rates[4] = 0.0;
    reference = reversibleQ(kept_rates, {0.5, 0.0, 0.2, 0.3});
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(q[k], reference[k], 1e-14) << k;
    // Row 1 of the matrix belongs to C. Its entries must be exactly zero, the diagonal included,
    // so that C neither gains nor loses anything.
    for (int j = 0; j < 4; j++)
        EXPECT_EQ(q[4 + j], 0.0);
}

// ---------------------------------------------------------------------------------------
// Rate and frequency input
// ---------------------------------------------------------------------------------------

TEST_F(ModelMarkovTest, RateListsAreAccepted) {
    TestData dna(PML::SEQ_DNA, 4);
    // Comma and slash separate rates equally well. A fresh model is built for each text, because
    // reading rates sets num_params to 0 and a reused model would pass that check without reading
    // anything.
    for (std::string text : {"1,2,3,4,5,6", "1/2/3/4/5/6"}) {
        auto model = general(dna, GTR_RATES, DNA_FREQ);
        testing::internal::CaptureStdout();
        model->readRates(text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "readRates " + text + "\n");
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(model->rates[i], i + 1.0);
        EXPECT_EQ(model->num_params, 0);
    }
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    testing::internal::CaptureStdout();
    model->readRates(std::string("equalrate"));
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(model->rates[i], 1.0);
}

TEST_F(ModelMarkovTest, BadRateListsStopTheRun) {
    TestData dna(PML::SEQ_DNA, 4);
    // The first two texts differ by a trailing comma and fail in different places. Without it the
    // text ends where a separator is expected; with it the separator is accepted and the sixth
    // number is missing, so the message can give the count of 5.
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"1,2,3,4,5", "Unexpected end of string 1,2,3,4,5"},
        {"1,2,3,4,5,",
         "The number of input rates (5) is less than the number of expected rates (6). Please check and try again."},
        {"1,2,3,4,5,6,", "String too long 1,2,3,4,5,6,"},
        {"1;2;3;4;5;6", "Comma to separate rates not found in 1;2;3;4;5;6"},
        {"0,1,1,1,1,1", "Non-positive rates found"},
    };
    for (const Case &c : cases) {
        auto model = general(dna, GTR_RATES, DNA_FREQ);
        // Google Test reads a plain string here as a regular expression, in which the parentheses
        // and dots of these messages have a special meaning, so the expected text goes through
        // literal().
        EXPECT_EXIT(model->readRates(std::string(c.text)), ::testing::ExitedWithCode(2), literal(c.message))
            << c.text;
    }
}

TEST_F(ModelMarkovTest, FrequencyLists) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    model->readStateFreq(std::string("0.4 0.3 0.2 0.1"));
    EXPECT_EQ(model->state_freq[0], 0.4);
    EXPECT_EQ(model->state_freq[3], 0.1);
    testing::internal::CaptureStdout();
    // The sum is 0.8, so each value becomes 0.2 / 0.8 = 0.25. A sum other than 1 is corrected with
    // a warning, whereas a sum of zero or a value outside [0,1] ends the run, as the cases below
    // show.
    model->readStateFreq(std::string("0.2,0.2,0.2,0.2"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Normalizing State frequencies so that sum of them equals to 1\n");
    for (int i = 0; i < 4; i++)
        EXPECT_DOUBLE_EQ(model->state_freq[i], 0.25);
    model->readStateFreq(std::string("0.1/0.2/0.3/0.4"));
    EXPECT_EQ(model->state_freq[2], 0.3);

    struct Case {
        const char *text, *message;
    } cases[] = {
        {"0,0,0,0", "Sum of all state frequencies must be greater than zero!"},
        {"1.5,0.1,0.1,0.1", "State frequency must be in [0,1] in 1.5,0.1,0.1,0.1"},
        {"0.1,0.2,0.3",
         "The number of frequencies (3) is less than the number of states (4). Please check and try again."},
        {"0.1,0.2,0.3,0.3,0.1",
         "Unexpected end of string 0.1,0.2,0.3,0.3,0.1. You may supply more frequencies than the number of states."},
        {"0.1;0.2;0.3;0.4", "Comma/Space/Forward slash to separate state frequencies not found in 0.1;0.2;0.3;0.4"},
    };
    // One model serves all the cases because each bad text is read in a death test's child
    // process, and whatever that read leaves half done never reaches the model here.
    for (const Case &c : cases)
        EXPECT_EXIT(model->readStateFreq(std::string(c.text)), ::testing::ExitedWithCode(2), literal(c.message))
            << c.text;
}

TEST_F(ModelMarkovTest, ParameterFileWithEqualRates) {
    TestData dna(PML::SEQ_DNA, 4);
    // The word equalrate replaces the six rates, and the frequencies still have to follow it.
    std::string file = writeTempFile("equal.txt", "equalrate\n0.25 0.25 0.25 0.25\n");
    ModelMarkov model(dna.tree.get());
    testing::internal::CaptureStdout();
    model.readParameters(file.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Reading model parameters from file " + file +
                       "\nRate parameters:  A-C: 1  A-G: 1  A-T: 1  C-G: 1  C-T: 1  G-T: 1\n"
                       "Base frequencies:  A: 0.25  C: 0.25  G: 0.25  T: 0.25\n");
    EXPECT_TRUE(model.isReversible());
    // Rates read from a file are fixed, so they add no variables. User-defined frequencies add
    // none either, which is why getNDim() is 0 after init as well.
    EXPECT_EQ(model.num_params, 0);
    model.init(FREQ_USER_DEFINED);
    EXPECT_EQ(model.getNDim(), 0);
}

TEST_F(ModelMarkovTest, NonReversibleParameterFiles) {
    TestData dna(PML::SEQ_DNA, 4);
    // Row 1 sums to 0.002.
    std::string bad = writeTempFile("bad_row.txt", "-3 1 1 1\n1 -2.998 1 1\n1 1 -3 1\n1 1 1 -3\n"
                                                   "0.25 0.25 0.25 0.25\n");
    {
        ModelMarkov model(dna.tree.get());
        // Rows are numbered from 0 in the message, so the second line of the file is called row 1.
        EXPECT_EXIT(model.readParameters(bad.c_str()), ::testing::ExitedWithCode(2), "Row 1 does not sum to 0");
    }
    // A matrix whose stationary distribution is not the frequencies given.
    std::string matrix = "-0.6 0.2 0.2 0.2\n0.1 -0.3 0.1 0.1\n0.2 0.2 -0.6 0.2\n0.1 0.1 0.1 -0.3\n";
    std::string file = writeTempFile("nonrev.txt", matrix + "0.25 0.25 0.25 0.25\n");
    ModelMarkov model(dna.tree.get());
    testing::internal::CaptureStdout();
    model.readParameters(file.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(model.isReversible());
    // Stationary: pi_i proportional to 1/(outflow) for this matrix: (1, 2, 1, 2) / 6.
    const double stationary[4] = {1 / 6.0, 2 / 6.0, 1 / 6.0, 2 / 6.0};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(model.state_freq[i], stationary[i], 1e-12);
    // The stationary values 1/6 and 1/3 both differ from 0.25, so a warning is expected for each
    // of the four states.
    for (int i = 0; i < 4; i++)
        EXPECT_NE(out.find("WARNING: State " + std::to_string(i) + " frequency "), std::string::npos) << out;
    EXPECT_NE(out.find("Substitution rates:\n  A-C: 0.2"), std::string::npos) << out;
    // The diagonal is read but not stored: indices 0 to 2 are the row of A, and index 3 is C to A.
    EXPECT_EQ(model.rates[3], 0.1);

    // The same text without a file.
    ModelMarkov from_text(dna.tree.get());
    std::string text = matrix + "0.25 0.25 0.25 0.25";
    testing::internal::CaptureStdout();
    // The text goes through the same steps as a file, but no file is announced in the output.
    from_text.readParametersString(text);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Reading"), std::string::npos);
    EXPECT_FALSE(from_text.isReversible());
    EXPECT_NEAR(from_text.state_freq[1], 2 / 6.0, 1e-12);

    ModelMarkov missing(dna.tree.get());
    EXPECT_EXIT(missing.readParameters("/no/such/file"), ::testing::ExitedWithCode(2), "File not found /no/such/file");
}

// Every refusal of a model parameter file names the file (and the partition that named the
// file); "nan" is refused as a word that is no number is; numbers past the model's numbers
// or words past the model's numbers are refused rather than dropped; only the lower-triangle
// files of morphological and protein models may end with a note that stays unread.
TEST_F(ModelMarkovTest, ParameterFileRefusalsNameTheFile) {
    TestData dna(PML::SEQ_DNA, 4);
    const std::string rates = "1\n2 1\n1 2 1\n";
    const std::string freqs = "0.3 0.2 0.2 0.3\n";
    const std::string nonrev = "-3 1 1 1\n1 -3 1 1\n1 1 -3 1\n1 1 1 -3\n";
    struct FileCase {
        const char *file;
        std::string content;
        std::string message;
    };
    // For text left over after the frequencies, the message quotes the first extra word, such as
    // 0.1 from "0.1 0.2". The full matrix case starts with 0 rather than a negative number, so six
    // of its entries are read as rates, the next four as frequencies, and the 0 after them is
    // reported.
    const FileCase cases[] = {
        {"nan_rate.txt", "1\nnan 1\n1 2 1\n" + freqs, "nan is not a number"},
        {"nan_freq.txt", rates + "NaN 0.2 0.2 0.3\n", "NaN is not a number"},
        {"nan_first.txt", "-nan\n2 1\n1 2 1\n" + freqs, "-nan is not a number"},
        {"nan_payload.txt", rates + "0.3 0.2 nan(0x1) 0.3\n", "nan(0x1) is not a number"},
        {"nan_diagonal.txt", "-3 1 1 1\n1 NAN 1 1\n1 1 -3 1\n1 1 1 -3\n" + freqs, "NAN is not a number"},
        {"inf.txt", "1\ninf 1\n1 2 1\n" + freqs, "Expecting a double or a distribution name, but found inf"},
        {"overflow.txt", "1\n1e400 1\n1 2 1\n" + freqs, "Expecting a double or a distribution name, but found 1e400"},
        {"word.txt", "1\nx 1\n1 2 1\n" + freqs, "Expecting a double or a distribution name, but found x"},
        {"two_more.txt", rates + freqs + "0.1 0.2\n",
         "The model reads 6 rates and 4 state frequencies, but 0.1 follows them"},
        {"full_matrix.txt", "0 1 2 1\n1 0 1 2\n2 1 0 1\n1 2 1 0\n" + freqs,
         "The model reads 6 rates and 4 state frequencies, but 0 follows them (a full 4 x 4 matrix is read only "
         "as the rate matrix of a non-reversible model"},
        {"note.txt", rates + freqs + "A C G T\n", "The model reads 6 rates and 4 state frequencies, but A follows them"},
        {"equal_more.txt", "equalrate 0.25 0.25 0.25 0.25 1e-3 note",
         "The model reads the word equalrate and 4 state frequencies, but 1e-3 follows them"},
        {"nonrev_more.txt", nonrev + "0.25 0.25 0.25 0.25 7",
         "The model reads a 4 x 4 rate matrix and 4 state frequencies, but 7 follows them"},
        {"few_rates.txt", "1 2 3", "Rate entries could not be read"},
        {"negative_rate.txt", "1 2 -3 4 5 6 " + freqs, "Negative rates not allowed"},
        {"few_freqs.txt", rates + "0.1 0.2", "State frequencies could not be read"},
        {"negative_freq.txt", rates + "0.1 -0.2 0.5 0.6", "Negative state frequencies found"},
        {"zero_freqs.txt", rates + "0 0 0 0", "Sum of all state frequencies must be greater than zero!"},
        {"few_matrix.txt", "-3 1 1", "Rev: Rate entries could not be read"},
        {"bad_row.txt", "-3 1 1 1\n1 -2.998 1 1\n1 1 -3 1\n1 1 1 -3\n" + freqs, "Row 1 does not sum to 0"},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = writeTempFile(c.file, c.content);
        ModelMarkov model(dna.tree.get());
        // The few_matrix case expects the model's name in front of its message, so the name is set
        // here to match.
        model.name = "Rev";
        // The read happens in the child process, so this model is still untouched when the second
        // death test below uses it.
        EXPECT_EXIT(model.readParameters(file.c_str()), ::testing::ExitedWithCode(2),
                    literal("ERROR: Model file " + file + ": " + c.message));
        // the partition whose model it is comes with the file
        EXPECT_EXIT(
            {
                ModelFilePartition named_by("gene2");
                model.readParameters(file.c_str());
            },
            ::testing::ExitedWithCode(2), literal("ERROR: Model file " + file + " of partition gene2: " + c.message));
    }
    // the same numbers without the extra ones are read as the model
    const std::string file = writeTempFile("plain.txt", rates + freqs);
    ModelMarkov model(dna.tree.get());
    testing::internal::CaptureStdout();
    model.readParameters(file.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(model.isReversible());
    const double read_rates[6] = {1, 2, 1, 1, 2, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(model.rates[i], read_rates[i]);
    EXPECT_EQ(model.state_freq[0], 0.3);
    EXPECT_EQ(model.state_freq[1], 0.2);
    // once the reader is done, errors name no file
    EXPECT_EXIT(outError("plain"), ::testing::ExitedWithCode(2), "^ERROR: plain\n$");

    // a lower-triangle file of three states: the state names and reference after it unread, a
    // number after it refused
    TestData morph(PML::SEQ_MORPH, 3);
    // Three states need 3 * 2 / 2 = 3 rates, laid out as rows of one and two numbers, followed by
    // three frequencies.
    ModelMorphology triangle("MK", "", FREQ_EQUAL, "", morph.tree.get());
    // The words after the frequencies start a note, so the 2001 further on in it is not taken for
    // an extra number. In the next file a number comes directly after the frequencies, and that is
    // refused.
    const std::string noted = writeTempFile("noted.txt", "1\n2 3\n0.2 0.3 0.5\nA B C\nFrom a paper of 2001\n");
    testing::internal::CaptureStdout();
    triangle.readParameters(noted.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(triangle.state_freq[2], 0.5);
    const std::string longer = writeTempFile("longer.txt", "1\n2 3\n0.2 0.3 0.5\n0.1\n");
    EXPECT_EXIT(triangle.readParameters(longer.c_str()), ::testing::ExitedWithCode(2),
                literal("ERROR: Model file " + longer + ": The model reads 3 rates and 3 state frequencies, but 0.1 "
                        "follows them"));
}

TEST_F(ModelMarkovTest, ParameterStreamErrorsAreThrown) {
    TestData dna(PML::SEQ_DNA, 4);
    ModelMarkov model(dna.tree.get());
    // The stream readers throw their message as a std::string instead of ending the run, so it can
    // be caught here. The fixed "no throw" result makes a read that succeeds comparable in the
    // same way.
    auto message_of = [&](const std::string &text, bool rates) {
        std::istringstream in(text);
        try {
            rates ? model.readRates(in) : model.readStateFreq(in);
        } catch (std::string &message) {
            return message;
        }
        return std::string("no throw");
    };
    EXPECT_EQ(message_of("1 2 -3 4 5 6", true), "Negative rates not allowed");
    EXPECT_EQ(message_of("1 2 3", true), "Rate entries could not be read");
    EXPECT_EQ(message_of("0.1 0.2", false), "State frequencies could not be read");
    EXPECT_EQ(message_of("0.1 -0.2 0.5 0.6", false), "Negative state frequencies found");
    // From here the same reader expects a full 4 x 4 matrix with a negative diagonal. The switch
    // does not rename the model, so its messages still begin with "Rev".
    model.setReversible(false);
    EXPECT_EQ(message_of("-3 1 1", true), "Rev: Rate entries could not be read");
    // The -3 is the diagonal entry of the first row and allowed to be negative; the -1 is a rate
    // between two states and is not.
    EXPECT_EQ(message_of("-3 1 -1 1", true), "Negative rates found");
    EXPECT_EQ(message_of("-3 1 1 1 1 -3 1 1 1 1 -3 1 1 1 1 -3", true), "no throw");
}

// ---------------------------------------------------------------------------------------
// Transition matrices
// ---------------------------------------------------------------------------------------

TEST_F(ModelMarkovTest, TransitionMatricesMatchTheMatrixExponential) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    std::vector<double> q = reversibleQ(GTR_RATES, DNA_FREQ);
    // At t = 0 the reference is the identity matrix, and at larger t the rows draw closer to the
    // frequencies. Single entries from computeTrans are compared with the full matrix at each of
    // these times.
    for (double t : {0.0, 0.01, 0.5, 2.0, 10.0}) {
        std::vector<double> p(16), reference = expm(scaled(q, t), 4);
        model->computeTransMatrix(t, p.data());
        for (int i = 0; i < 4; i++) {
            double row = 0.0;
            for (int j = 0; j < 4; j++) {
                EXPECT_NEAR(p[i * 4 + j], reference[i * 4 + j], 1e-12) << t;
                EXPECT_NEAR(model->computeTrans(t, i, j), p[i * 4 + j], 1e-14);
                row += p[i * 4 + j];
            }
            EXPECT_NEAR(row, 1.0, 1e-12);
        }
    }
    std::vector<double> p(16);
    // After a long time the start state no longer matters, so each row equals the frequencies, and
    // the column k % 4 alone decides the expected value.
    model->computeTransMatrix(200.0, p.data());
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(p[k], DNA_FREQ[k % 4], 1e-12);
}

// The default path sums each entry of P in index order, one product U[i][k] e[k] V[k][j]
// after the other, so that every transition probability has the same last digits as the
// plain formula.
TEST_F(ModelMarkovTest, DenseHelpersSumInIndexOrder) {
    // The sum reveals the order of the additions. In index order the first 1 is lost in 1e16, and
    // the result is 1; pairing the two large terms first would give 2. A vectorised or reordered
    // loop would therefore fail here.
    const double a[4] = {1e16, 1.0, -1e16, 1.0}, ones[4] = {1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(ModelMarkov::dotProduct(a, ones, 4), 1.0); // ((1e16 + 1) - 1e16) + 1

    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    const int n = 20;
    // The value 5.0 marks the entries that must stay untouched when a single row is requested.
    std::vector<double> u(n * n), e(n), vt(n * n), out(n * n), row_only(n * n, 5.0);
    for (double &x : u)
        x = value(random);
    for (double &x : vt)
        x = value(random);
    for (double &x : e)
        x = std::exp(value(random));
    ModelMarkov::aTimesDiagonalBTimesTransposeOfC(u.data(), e.data(), vt.data(), n, out.data());
    ModelMarkov::aTimesDiagonalBTimesTransposeOfC(u.data(), e.data(), vt.data(), n, row_only.data(), 3);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double sum = 0.0;
            for (int k = 0; k < n; k++)
                sum += (u[i * n + k] * e[k]) * vt[j * n + k];
            EXPECT_EQ(out[i * n + j], sum) << i << " " << j;
            EXPECT_EQ(row_only[i * n + j], i == 3 ? sum : 5.0);
        }
}

TEST_F(ModelMarkovTest, SelectedRowOnlyOnTheDefaultPath) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, GTR_RATES, DNA_FREQ);
    std::vector<double> full(16), row(16, -1.0);
    model->computeTransMatrix(0.3, full.data());
    // The last argument selects row 2, which is entries 8 to 11. The others keep their -1, so a
    // caller must not read them as probabilities.
    model->computeTransMatrix(0.3, row.data(), 0, 2);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(row[k], k >= 8 && k < 12 ? full[k] : -1.0) << k;
    // On the other path the row selection has no effect and the whole matrix is written. Callers
    // therefore cannot count on the remaining rows being preserved.
    Params::getInstance().experimental = false;
    std::vector<double> library(16, -1.0);
    model->computeTransMatrix(0.3, library.data(), 0, 2);
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(library[k], full[k], 1e-15) << k;
}

TEST_F(ModelMarkovTest, DerivativesScaleWithTheTotalRate) {
    TestData dna(PML::SEQ_DNA, 4);
    for (bool experimental : {true, false}) {
        Params::getInstance().experimental = experimental;
        auto unit = general(dna, GTR_RATES, DNA_FREQ);
        auto doubled = general(dna, GTR_RATES, DNA_FREQ);
        // Doubling the total rate leaves P as it is, multiplies the first derivative by 2 and the
        // second by 2 * 2 = 4. The model is decomposed again after the change so that the stored
        // decomposition takes the new rate into account.
        doubled->total_subst_rate = 2.0;
        doubled->decomposeRateMatrix();
        std::vector<double> p1(16), d1(16), dd1(16), p2(16), d2(16), dd2(16);
        unit->computeTransDerv(0.4, p1.data(), d1.data(), dd1.data());
        doubled->computeTransDerv(0.4, p2.data(), d2.data(), dd2.data());
        // Derivatives against central differences of P.
        const double h = 1e-5;
        std::vector<double> plus(16), minus(16), centre(16);
        unit->computeTransMatrix(0.4 + h, plus.data());
        unit->computeTransMatrix(0.4 - h, minus.data());
        unit->computeTransMatrix(0.4, centre.data());
        for (int k = 0; k < 16; k++) {
            EXPECT_NEAR(p2[k], p1[k], 1e-14);
            EXPECT_NEAR(d2[k], 2 * d1[k], 1e-13);
            EXPECT_NEAR(dd2[k], 4 * dd1[k], 1e-12);
            EXPECT_NEAR(d1[k], (plus[k] - minus[k]) / (2 * h), 1e-8);
            EXPECT_NEAR(dd1[k], (plus[k] - 2 * centre[k] + minus[k]) / (h * h), 1e-4);
            double e1, e2;
            // Entry k is the change from state k / 4 to state k % 4. This overload returns the
            // probability and puts the first and second derivative into e1 and e2.
            EXPECT_NEAR(unit->computeTrans(0.4, k / 4, k % 4, e1, e2), p1[k], 1e-14);
            EXPECT_NEAR(e1, d1[k], 1e-14);
            EXPECT_NEAR(e2, dd1[k], 1e-14);
        }
    }
}

// The default path's matrices are the row-by-column dot products of the scaled eigenvectors,
// each summed in increasing k from zero, to the last bit (other results were computed with
// them), and the library path's products within rounding: 4 states with one frequency zero
// (a removed state), 20 and 61 states of random rates.
TEST_F(ModelMarkovTest, DefaultPathMatricesAreTheRowDotProductsToTheLastBit) {
    struct Case {
        PML::SeqType type;
        int n;
        bool zero_frequency;
    } cases[] = {{PML::SEQ_DNA, 4, true}, {PML::SEQ_PROTEIN, 20, false}, {PML::SEQ_MORPH, 61, false}};
    std::mt19937_64 engine(5);
    std::uniform_real_distribution<double> draw(0.1, 3.0);
    for (const Case &c : cases) {
        const int n = c.n;
        SCOPED_TRACE(n);
        TestData data(c.type, n);
        std::vector<double> rates(n * (n - 1) / 2), freq(n);
        for (double &r : rates)
            r = draw(engine);
        double sum = 0.0;
        for (double &f : freq)
            sum += f = draw(engine);
        for (double &f : freq)
            f /= sum;
        if (c.zero_frequency) {
            // The frequency of state 2 is added to state 0 before it is cleared, so the sum stays
            // 1 and no normalisation alters the values.
            freq[0] += freq[2];
            freq[2] = 0.0;
        }
        Params::getInstance().experimental = true;
        auto model = general(data, rates, freq);
        // These point into the model's own storage and are taken after general() has decomposed
        // the matrix. The inverse is stored transposed, so Vt[j * n + k] is the entry in row k and
        // column j of the inverse.
        const double *U = model->getEigenvectors(), *Vt = model->getInverseEigenvectorsTransposed();
        for (double t : {0.0, 0.07, 0.9, 4.0}) {
            std::vector<double> e(n), p(n * n), d1(n * n), d2(n * n), only(n * n);
            ModelMarkov::calculateExponentOfScalarMultiply(model->getEigenvalues(), n, t, e.data());
            model->computeTransDerv(t, p.data(), d1.data(), d2.data());
            model->computeTransMatrix(t, only.data());
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++) {
                    double expected[3] = {0.0, 0.0, 0.0};
                    for (int k = 0; k < n; k++) {
                        const double lambda = model->getEigenvalues()[k], scaled = U[i * n + k] * e[k];
                        // The eigenvalue is multiplied into the exponential first, and for the
                        // second derivative once more from the left. Writing lambda * lambda *
                        // e[k] would be equal on paper but could differ in the last bit, and the
                        // checks below are exact.
                        const double scaled1 = U[i * n + k] * (lambda * e[k]);
                        const double scaled2 = U[i * n + k] * (lambda * (lambda * e[k]));
                        expected[0] += scaled * Vt[j * n + k];
                        expected[1] += scaled1 * Vt[j * n + k];
                        expected[2] += scaled2 * Vt[j * n + k];
                    }
                    const int at = i * n + j;
                    // ASSERT ends the test at the first mismatch; with 61 states a single matrix
                    // has 3721 entries, and one systematic change would otherwise print thousands
                    // of failures.
                    ASSERT_EQ(p[at], expected[0]) << t << " P " << i << " " << j;
                    ASSERT_EQ(only[at], expected[0]) << t << " P " << i << " " << j;
                    ASSERT_EQ(d1[at], expected[1]) << t << " P' " << i << " " << j;
                    ASSERT_EQ(d2[at], expected[2]) << t << " P'' " << i << " " << j;
                }
            // The setting is switched just for this one call and put back at once, because the
            // next time step needs the default path for its exact comparison.
            Params::getInstance().experimental = false;
            std::vector<double> lp(n * n), ld1(n * n), ld2(n * n);
            model->computeTransDerv(t, lp.data(), ld1.data(), ld2.data());
            Params::getInstance().experimental = true;
            // Rounding errors grow with the size of the numbers added up, so the tolerance for the
            // derivatives follows the largest second derivative, with 1 as the lower limit.
            double scale = 0.0;
            for (int k = 0; k < n * n; k++)
                scale = std::max(scale, std::fabs(d2[k]));
            for (int k = 0; k < n * n; k++) {
                ASSERT_NEAR(lp[k], p[k], 1e-13) << t;
                ASSERT_NEAR(ld1[k], d1[k], 1e-13 * std::max(1.0, scale)) << t;
                ASSERT_NEAR(ld2[k], d2[k], 1e-13 * std::max(1.0, scale)) << t;
            }
        }
    }
}

TEST_F(ModelMarkovTest, NonReversibleDerivativeAtZeroIsQ) {
    TestData dna(PML::SEQ_DNA, 4);
    std::vector<double> rates = {0.5, 1.5, 0.3, 0.8, 0.4, 2.0, 1.1, 0.2, 0.9, 0.6, 1.7, 1.0};
    auto model = general(dna, rates, {0.25, 0.25, 0.25, 0.25}, false);
    model->freq_type = FREQ_ESTIMATE;
    // The frequency type has changed since general() ran init, so the decomposition is repeated
    // before Q and the derivatives are read from it.
    model->decomposeRateMatrix();
    std::vector<double> p(16), d(16), dd(16), q(16);
    model->getQMatrix(q.data());
    model->computeTransDerv(0.0, p.data(), d.data(), dd.data());
    for (int k = 0; k < 16; k++) {
        // k % 5 is 0 for entries 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix. P(0) is the
        // identity, and the first derivative at 0 is Q itself, which here is not symmetric in any
        // sense that could hide a transposition.
        EXPECT_NEAR(p[k], k % 5 == 0 ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(d[k], q[k], 1e-12);
    }
}

// ---------------------------------------------------------------------------------------
// Names and reports
// ---------------------------------------------------------------------------------------

TEST_F(ModelMarkovTest, ReportsOfFourStateModels) {
    TestData dna(PML::SEQ_DNA, 4);
    auto model = general(dna, {1, 2, 1, 1, 2, 1}, {0.25, 0.25, 0.25, 0.25});
    std::ostringstream out;
    out.precision(10);
    model->writeInfo(out);
    EXPECT_EQ(out.str(), "Rate parameters:  A-C: 1  A-G: 2  A-T: 1  C-G: 1  C-T: 2  G-T: 1\n"
                         "Base frequencies:  A: 0.25  C: 0.25  G: 0.25  T: 0.25\n");
    // writeInfo sets the stream's precision to 3 and leaves it there, so a caller that needs more
    // digits afterwards has to set them again.
    EXPECT_EQ(out.precision(), 3);

    const std::string warning = "Warning! Some parameters hit the boundaries\n";
    // These are the two bounds of a rate. The warning is expected directly after the line with the
    // rates, hence the comparison starts behind the first line break.
    for (double boundary : {100.0, 1e-4}) {
        model->rates[4] = boundary;
        std::ostringstream hit;
        model->writeInfo(hit);
        EXPECT_EQ(hit.str().substr(hit.str().find('\n') + 1, warning.size()), warning) << boundary;
    }
    model->rates[4] = 2;
    // A frequency at its minimum of 1e-4 triggers the same warning, this time after the frequency
    // line and so at the very end of the text. The four values still sum to 1.
    double low[4] = {1e-4, 0.3, 0.3, 0.3999};
    model->setStateFrequency(low);
    std::ostringstream freq_hit;
    model->writeInfo(freq_hit);
    EXPECT_EQ(freq_hit.str().substr(freq_hit.str().size() - warning.size()), warning);

    // Twelve directed rates are printed row by row, six to a line, so index 3 appears as C-A: 0.8.
    std::vector<double> rates = {0.5, 1.5, 0.3, 0.8, 0.4, 2.0, 1.1, 0.2, 0.9, 0.6, 1.7, 1.0};
    auto nonrev = general(dna, rates, {0.25, 0.25, 0.25, 0.25}, false);
    std::ostringstream nr;
    nonrev->writeInfo(nr);
    EXPECT_EQ(nr.str().substr(0, nr.str().find("Base")),
              "Substitution rates:\n  A-C: 0.5  A-G: 1.5  A-T: 0.3  C-A: 0.8  C-G: 0.4  C-T: 2\n"
              "  G-A: 1.1  G-C: 0.2  G-T: 0.9  T-A: 0.6  T-C: 1.7  T-G: 1\n");
}

TEST_F(ModelMarkovTest, ReportsOfOtherStateCounts) {
    TestData binary(PML::SEQ_BINARY, 2);
    // Two states have a single rate, which is the reference and is not printed; the report
    // consists of the frequencies alone.
    auto two = general(binary, {1}, {0.3, 0.7});
    std::ostringstream out;
    two->writeInfo(out);
    EXPECT_EQ(out.str(), "State frequencies:  0: 0.3  1: 0.7\n");
    EXPECT_EQ(out.precision(), 3);

    TestData protein(PML::SEQ_PROTEIN, 20);
    ModelMarkov twenty(protein.tree.get());
    twenty.init(FREQ_EQUAL);
    std::ostringstream none;
    twenty.writeInfo(none);
    EXPECT_EQ(none.str(), "");
}

TEST_F(ModelMarkovTest, NamesWithParameters) {
    TestData dna(PML::SEQ_DNA, 4);
    // The last rate is 1.5 instead of 1 to show that the name lists the reference rate too, not
    // just the five free ones.
    auto model = general(dna, {1, 2, 1, 1, 2, 1.5}, DNA_FREQ);
    // given back, the name must bring its frequencies: "+FU" alone names a definition U
    EXPECT_EQ(model->getName(), "Rev+F{0.1,0.2,0.3,0.4}");
    EXPECT_EQ(model->getNameParams(), "Rev{1,2,1,1,2,1.5}+FU{0.1,0.2,0.3,0.4}");
    model->freq_type = FREQ_ESTIMATE;
    EXPECT_EQ(model->getName(), "Rev+FO");
    EXPECT_EQ(model->getNameParams(), "Rev{1,2,1,1,2,1.5}+FO{0.1,0.2,0.3,0.4}");
    // Only the type is changed, so state_freq still holds unequal values. The names go by the type
    // and print no numbers after +FQ.
    model->freq_type = FREQ_EQUAL;
    // only a name that means equal frequencies by itself (JC, SYM) leaves them unsaid
    EXPECT_EQ(model->getName(), "Rev+FQ");
    EXPECT_EQ(model->getNameParams(), "Rev{1,2,1,1,2,1.5}+FQ");
    // Once the parameters are fixed, the name carries neither the rates nor the frequency values
    // in braces; just the suffix for the frequency type remains.
    model->fixParameters(true);
    model->freq_type = FREQ_EMPIRICAL;
    EXPECT_EQ(model->getNameParams(), "Rev+F");

    TestData protein(PML::SEQ_PROTEIN, 20);
    ModelMarkov user(protein.tree.get());
    user.init(FREQ_USER_DEFINED);
    user.fixParameters(true);
    EXPECT_EQ(user.getNameParams(), "Rev"); // user frequencies of protein data have no suffix
}

} // namespace
