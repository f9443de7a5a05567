// Lie-Markov models: the 38 names with their prefixes, the basis construction against the
// state pairings, the parameter and frequency texts, the restart rule, transition matrices
// against exp(Qt), the names written back and the checkpoint.
#include "model/modelliemarkov.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "model/modelfactory.h"
#include "model/modelmixture.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "model_test_support.h"
#include "utils/checkpoint.h"
#include "utils/random.h"

using namespace model_test;

namespace {

// The published table, written out here: name, parameter count, frequency parameter count,
// reversible, carries no prefix.
struct Row {
    const char *name;
    int params;
    // Number of free values in the state frequencies that the model can express: 0 means all
    // equal, 3 means unrestricted, 1 and 2 depend on the pairing of the states (see
    // expected_form).
    int freq_params;
    // Used only for the " (non reversible)" ending of the full name. isReversible() is expected to
    // be false for every row, including those marked true here.
    bool reversible;
    // True for the models that are known by their bare name. A prefix in front of them is accepted
    // and dropped, so "WS1.1" gives "1.1".
    bool no_prefix;
};

// 37 rows; the 38th name, StrSym, is checked apart because it is an alias. The six rows without a
// prefix have 0 or 3 frequency parameters, so their frequency form does not depend on a pairing.
const Row ROWS[] = {
    {"1.1", 0, 0, true, true},       {"2.2b", 1, 0, true, false},     {"3.3a", 2, 0, true, true},
    {"3.3b", 2, 0, false, false},    {"3.3c", 2, 0, true, false},     {"3.4", 2, 1, true, false},
    {"4.4a", 3, 3, true, true},      {"4.4b", 3, 1, true, false},     {"4.5a", 3, 1, false, false},
    {"4.5b", 3, 1, false, false},    {"5.6a", 4, 0, false, false},    {"5.6b", 4, 3, false, false},
    {"5.7a", 4, 2, false, false},    {"5.7b", 4, 0, false, false},    {"5.7c", 4, 0, false, false},
    {"5.11a", 4, 2, false, false},   {"5.11b", 4, 0, false, false},   {"5.11c", 4, 0, false, false},
    {"5.16", 4, 1, false, false},    {"6.6", 5, 1, false, false},     {"6.7a", 5, 3, false, true},
    {"6.7b", 5, 3, false, false},    {"6.8a", 5, 3, false, false},    {"6.8b", 5, 1, false, false},
    {"6.17a", 5, 1, false, false},   {"6.17b", 5, 1, false, false},   {"8.8", 7, 3, false, false},
    {"8.10a", 7, 3, false, false},   {"8.10b", 7, 1, false, false},   {"8.16", 7, 3, false, false},
    {"8.17", 7, 3, false, false},    {"8.18", 7, 3, false, false},    {"9.20a", 8, 2, false, false},
    {"9.20b", 8, 0, false, true},    {"10.12", 9, 3, false, false},   {"10.34", 9, 3, false, false},
    {"12.12", 11, 3, false, true},
};

// Gives each test default settings and one small DNA data set. Models are built on the tree inside
// data through a raw pointer, so data must outlive them; the tests keep models in local variables,
// which are gone before the fixture is destroyed.
class LieMarkovTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        seedSharedStreamOnce(5);
        data.reset(new TestData(PML::SEQ_DNA, 4, {{0, 1}, {2, 2}, {3, 1}, {0, 0}, {1, 2}}));
    }
    // Some tests change the global Params object. Resetting here as well as in SetUp keeps a
    // changed flag from reaching tests outside this fixture.
    void TearDown() override { resetSettings(); }

    // The order of the arguments differs from the constructor's: here the frequency text comes
    // before the frequency type, there it comes after. Empty texts mean that nothing was given, so
    // the weights stay free.
    std::unique_ptr<ModelLieMarkov> make(const std::string &name, const std::string &params = "",
                                         const std::string &freqs = "", StateFreqType type = FREQ_UNKNOWN) {
        return std::unique_ptr<ModelLieMarkov>(new ModelLieMarkov(name, data->tree.get(), params, type, freqs));
    }
    std::vector<double> freqs(ModelSubst &m) { return std::vector<double>(m.state_freq, m.state_freq + 4); }

    std::unique_ptr<TestData> data;
};

// The frequency form a model's count of frequency parameters and its pairing give.
StateFreqType expected_form(int freq_params, const std::string &prefix) {
    // The two ends of the range come first because the pairing plays no part in them; only counts
    // of 1 and 2 go on to the prefix tests.
    if (freq_params == 0)
        return FREQ_EQUAL;
    if (freq_params == 3)
        return FREQ_ESTIMATE;
    // The digits mark which of A, C, G, T share a frequency. 1221 sets A = T and C = G, so one
    // value of 0.3 gives 0.3, 0.2, 0.2, 0.3. The two-parameter form only fixes A + T and C + G at
    // one half each.
    if (prefix == "WS")
        return freq_params == 1 ? FREQ_1221 : FREQ_WS;
    if (prefix == "MK")
        return freq_params == 1 ? FREQ_1122 : FREQ_MK;
    // Reached for "RY" and for any prefix not caught above, so callers must pass the prefix in
    // upper case and already defaulted.
    return freq_params == 1 ? FREQ_1212 : FREQ_RY;
}

TEST_F(LieMarkovTest, EveryNameWithEveryPrefixGivesItsNamesCountsAndFrequencyForm) {
    // An empty prefix must act as RY, and lower case must be accepted but come back as upper case
    // in the canonical name.
    const char *prefixes[] = {"", "RY", "WS", "MK", "ry", "ws", "mk"};
    for (const Row &row : ROWS) {
        for (const char *written : prefixes) {
            const std::string model_name = std::string(written) + row.name;
            SCOPED_TRACE(model_name);
            std::string prefix = written;
            for (char &c : prefix)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (prefix.empty())
                prefix = "RY";
            // For 3.3b the written forms "3.3b" and "ry3.3b" both give "RY3.3b"; for 12.12 all
            // seven written forms give "12.12".
            const std::string canonical = row.no_prefix ? std::string(row.name) : prefix + row.name;
            ASSERT_TRUE(ModelLieMarkov::validModelName(model_name));
            std::string name, full_name;
            int num, symmetry;
            StateFreqType form;
            ModelLieMarkov::getLieMarkovModelInfo(model_name, name, full_name, num, symmetry, form);
            EXPECT_EQ(name, canonical);
            EXPECT_EQ(full_name, "Lie Markov model " + canonical + (row.reversible ? "" : " (non reversible)"));
            // Symmetry numbers the pairing: 0 for RY, 1 for WS, 2 for MK, and 3 for a model that
            // takes no prefix. The basis test uses 0 to 2 as row numbers of its place table.
            EXPECT_EQ(symmetry, row.no_prefix ? 3 : (prefix == "RY" ? 0 : prefix == "WS" ? 1 : 2));
            const StateFreqType form_expected = expected_form(row.freq_params, row.no_prefix ? "RY" : prefix);
            EXPECT_EQ(form, form_expected);
            // The parameter count is the first number of the name minus one.
            EXPECT_EQ(row.params, std::atoi(row.name) - 1);

            std::unique_ptr<ModelLieMarkov> model = make(model_name);
            EXPECT_EQ(model->num_params, row.params);
            // No weights were given, so all of them are free and the dimension equals the
            // parameter count.
            EXPECT_EQ(model->getNDim(), row.params);
            EXPECT_EQ(model->getName(), canonical);
            EXPECT_FALSE(model->isReversible());
            // The model itself reports only two of the forms: the constrained ones, such as
            // FREQ_1212 or FREQ_WS, appear as FREQ_ESTIMATE. The exact form is available from
            // getLieMarkovModelInfo.
            EXPECT_EQ(model->getFreqType(), form_expected == FREQ_EQUAL ? FREQ_EQUAL : FREQ_ESTIMATE);
            // All weights start at zero, which leaves only the constant vector of the basis, so
            // the comparison can be exact.
            for (int j = 0; j < 12; j++)
                EXPECT_EQ(model->rates[j], 1.0);
            // Any direction with every weight below 0.98 in magnitude keeps every rate positive.
            for (int trial = 0; trial < 20; trial++) {
                double largest = 0.0;
                for (int i = 0; i < model->num_params; i++) {
                    // The factor 0.9799 keeps the draw just inside the limit of 0.98 that the
                    // constructor puts on weights given as text.
                    model->model_parameters[i] = (2.0 * random_double() - 1.0) * 0.9799;
                    largest = std::max(largest, std::fabs(model->model_parameters[i]));
                }
                model->setRates();
                double smallest = 1e300;
                for (int j = 0; j < 12; j++)
                    smallest = std::min(smallest, model->rates[j]);
                EXPECT_GT(smallest, 0.0);
                if (model->num_params > 0) {
                    // The scaling ties the smallest rate to the largest weight alone. If the
                    // largest magnitude is 0.7, the smallest rate is 0.3, whatever the other
                    // weights are.
                    EXPECT_NEAR(smallest, 1.0 - largest, 1e-12);
                }
            }
        }
    }
    // StrSym is WS6.6 whatever the prefix.
    for (const char *written : {"StrSym", "RYstrsym", "mkstrsym", "WSSTRSYM"}) {
        std::string name, full_name;
        int num, symmetry;
        StateFreqType form;
        ModelLieMarkov::getLieMarkovModelInfo(written, name, full_name, num, symmetry, form);
        EXPECT_EQ(name, "StrSym");
        // The full name mentions the model behind the alias, while the short name keeps StrSym and
        // drops any prefix, even RY or MK.
        EXPECT_EQ(full_name, "Strand Symmetric model (alias WS6.6) (non reversible)");
        EXPECT_EQ(symmetry, 1);
        // Agrees with the 6.6 row of the table: one frequency parameter under the WS pairing gives
        // FREQ_1221.
        EXPECT_EQ(form, FREQ_1221);
        EXPECT_EQ(make(written)->num_params, 5);
    }
    // The whole text has to match a name: a missing letter, a trailing one, an unknown prefix and
    // a prefix standing alone are all refused. 2.2a is refused too, though it gets a hint of its
    // own elsewhere.
    for (const char *bad : {"RY2.2", "ry", "2.2a", "13.13", "RY", "3.3bx", "XY3.3b"})
        EXPECT_FALSE(ModelLieMarkov::validModelName(bad)) << bad;
}

TEST_F(LieMarkovTest, NameCasesAndTheHintFor22a) {
    for (const char *written : {"3.3b", "ry3.3b", "RY3.3B"}) {
        std::unique_ptr<ModelLieMarkov> model = make(written);
        EXPECT_EQ(model->name, "RY3.3b");
        EXPECT_EQ(model->full_name, "Lie Markov model RY3.3b (non reversible)");
    }
    // 3.3c is reversible, so its full name has no ending in brackets.
    EXPECT_EQ(make("MK3.3c")->full_name, "Lie Markov model MK3.3c");
    EXPECT_EQ(make("WS1.1")->name, "1.1");
    EXPECT_EQ(make("WS1.1")->symmetry, 3);

    for (const char *written : {"2.2a", "RY2.2a", "WS2.2a", "MK2.2a"}) {
        std::string name, full_name;
        int num, symmetry;
        StateFreqType form;
        // Capture starts right before the call and is read right after it, so the exact comparison
        // sees the hint and nothing else.
        testing::internal::CaptureStderr();
        ModelLieMarkov::getLieMarkovModelInfo(written, name, full_name, num, symmetry, form);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Model 2.2a does not exist, do you mean 2.2b?\n");
        // A name that is not found is reported through the outputs: -1, an empty name and
        // FREQ_UNKNOWN. The call itself returns, so callers have to look at num before using the
        // rest.
        EXPECT_EQ(num, -1);
        EXPECT_EQ(name, "");
        EXPECT_EQ(form, FREQ_UNKNOWN);
    }
    // -m 2.2a: the hint comes first, then the run ends.
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
    // program. The expected text is a regular expression, hence the escaped question mark.
    EXPECT_EXIT(createModel("2.2a", block.get(), FREQ_EMPIRICAL, "", data->tree.get()), ::testing::ExitedWithCode(2),
                "Model 2.2a does not exist, do you mean 2.2b\\?");
}

// Every rate entry from the canonical table, through the states' places in the pairing
// (X1, X2, Y1, Y2), worked out here from the pairing itself.
TEST_F(LieMarkovTest, BasisFollowsThePairingOfTheStates) {
    // One row per basis vector, one column per off-diagonal rate, row by row in canonical order.
    // Row 0 is the constant vector. Each other row sums to zero, so a mix of them that is not all
    // zero has a negative entry, which the scaling of the rates relies on.
    const double canonical[12][12] = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},          {2, -1, -1, 2, -1, -1, -1, -1, 2, -1, -1, 2},
        {0, 1, -1, 0, -1, 1, 1, -1, 0, -1, 1, 0},      {0, -1, 1, 0, 1, -1, 1, -1, 0, -1, 1, 0},
        {1, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -1},        {-1, 0, 0, 1, 0, 0, -1, 1, 0, -1, 1, 0},
        {0, 1, -1, 0, 1, -1, 0, 0, 1, 0, 0, -1},       {1, -1, -1, -1, 1, 1, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 1, 1, -1, -1, -1, 1},       {1, -1, -1, 1, -1, -1, 1, 1, -1, 1, 1, -1},
        {-1, 0, 0, 1, 0, 0, 1, -1, 0, 1, -1, 0},       {0, 1, -1, 0, 1, -1, 0, 0, -1, 0, 0, 1},
    };
    // Canonical place of A, C, G, T (0 = X1, 1 = X2, 2 = Y1, 3 = Y2) per pairing.
    const int place[3][4] = {{0, 2, 1, 3}, {0, 2, 3, 1}, {0, 1, 2, 3}};
    // Index of a rate among the 12 off-diagonal ones: three per source state, with targets beyond
    // the diagonal moved down by one. Under WS, A to T goes from place 0 to place 1 and gives 0 *
    // 3 + (1 - 1) = 0, although it is rate 2 in A, C, G, T order.
    auto position = [](int from, int to) { return from * 3 + (to < from ? to : to - 1); };
    struct Case {
        const char *name;
        int symmetry;
        std::vector<int> vectors;
    };
    // The numbers are rows of the canonical table, in the order in which the model must hold them,
    // since weight v - 1 belongs to vector v. The cases cover all three pairings.
    const Case cases[] = {{"RY12.12", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                          {"WS10.34", 1, {0, 1, 2, 3, 4, 7, 8, 9, 10, 11}},
                          {"MK9.20a", 2, {0, 1, 2, 3, 4, 5, 6, 10, 11}},
                          {"WS3.3b", 1, {0, 1, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ModelLieMarkov> model = make(c.name);
        // The constant vector has no weight, so there is one vector more than there are
        // parameters: 12 for the 11 parameters of 12.12. This stops the test before basis is read
        // past the vectors the model has.
        ASSERT_EQ(model->num_params + 1, static_cast<int>(c.vectors.size()));
        for (size_t v = 0; v < c.vectors.size(); v++) {
            int j = 0;
            for (int from = 0; from < 4; from++)
                for (int to = 0; to < 4; to++) {
                    if (from == to)
                        continue;
                    // j counts the rates in the model's order, A, C, G, T without the diagonal,
                    // while k is the place of the same rate in the canonical table.
                    const int k = position(place[c.symmetry][from], place[c.symmetry][to]);
                    EXPECT_EQ(model->basis[v][j], canonical[c.vectors[v]][k]) << "vector " << v << " rate " << j;
                    j++;
                }
        }
        // The rates: the constant vector plus d times the weighted sum, with d putting the
        // smallest rate at 1 - max|theta|.
        for (int i = 0; i < model->num_params; i++)
            model->model_parameters[i] = 0.1 * (i + 1) / model->num_params * (i % 2 ? -1 : 1);
        // Makes the first weight the largest in magnitude, the others being at most 0.1, so the
        // expected scale below can use 0.6 directly.
        model->model_parameters[0] = 0.6;
        model->setRates();
        std::vector<double> sum(12, 0.0);
        for (size_t v = 1; v < c.vectors.size(); v++)
            for (int j = 0; j < 12; j++)
                sum[j] += model->model_parameters[v - 1] * model->basis[v][j];
        // For WS3.3b the weights are 0.6 and -0.1. The lowest sum is -0.6 - 0.1 = -0.7, so d = 0.6
        // / 0.7 and the smallest rate is 1 - 0.6 = 0.4. The highest sum, 1.2, gives a rate of
        // about 2.03.
        const double lowest = *std::min_element(sum.begin(), sum.end());
        for (int j = 0; j < 12; j++)
            EXPECT_NEAR(model->rates[j], 1.0 + (-0.6 / lowest) * sum[j], 1e-14);
    }
    // The largest magnitude 0.98 puts the smallest rate at 0.02.
    std::unique_ptr<ModelLieMarkov> model = make("RY3.3b");
    // A negative weight is the largest here, which shows that its magnitude counts and not its
    // sign. Setting the field directly goes round the constructor's check, which would refuse
    // -0.98.
    model->model_parameters[0] = -0.98;
    model->model_parameters[1] = 0.5;
    model->setRates();
    EXPECT_NEAR(*std::min_element(model->rates, model->rates + 12), 0.02, 1e-14);
}

TEST_F(LieMarkovTest, ParameterTextsAndTheirMessages) {
    std::unique_ptr<ModelLieMarkov> comma = make("RY3.3b", "0.1,0.2");
    std::unique_ptr<ModelLieMarkov> slash = make("RY3.3b", "0.1/0.2");
    EXPECT_EQ(comma->model_parameters[0], 0.1);
    EXPECT_EQ(comma->model_parameters[1], 0.2);
    EXPECT_EQ(slash->model_parameters[1], 0.2);
    // Weights given by the user are held fixed, so nothing is left to optimise. With
    // optimize_from_given_params, below, they are only starting values and both count again.
    EXPECT_EQ(comma->getNDim(), 0);
    Params::getInstance().optimize_from_given_params = true;
    EXPECT_EQ(make("RY3.3b", "0.1,0.2")->getNDim(), 2);
    Params::getInstance().optimize_from_given_params = false;
    EXPECT_EXIT(make("RY3.3b", "0.1"), ::testing::ExitedWithCode(2),
                "String '0.1' does not have exactly 2 parameters");
    // The limits themselves are excluded: 0.98 and, in the next check, -0.98 are both refused.
    EXPECT_EXIT(make("RY3.3b", "0.1,0.98"), ::testing::ExitedWithCode(2),
                "Weights for Lie Markov model must be between -0.98 and 0.98");
    EXPECT_EXIT(make("RY3.3b", "-0.98,0"), ::testing::ExitedWithCode(2),
                "Weights for Lie Markov model must be between -0.98 and 0.98");

    std::ostringstream info;
    // A model without parameters still writes the line, with nothing after the colon.
    make("1.1")->writeInfo(info);
    EXPECT_EQ(info.str(), "Model parameters: \n");
    std::ostringstream info2;
    comma->writeInfo(info2);
    EXPECT_EQ(info2.str(), "Model parameters: 0.1,0.2\n");
}

TEST_F(LieMarkovTest, UserFrequenciesInTheFormOfTheModel) {
    struct Case {
        const char *model;
        const char *text;
        // Order A, C, G, T. With one value the partner of each group is one half minus it: 0.3
        // gives 0.2. With two values, RY5.7a takes A = 0.3 and C = 0.1 and fills in G = 0.5 - 0.3
        // and T = 0.5 - 0.1. Four values are scaled to sum to one, so 1,2,3,4 becomes 0.1 to 0.4.
        std::vector<double> expected;
        // the frequencies as the name writes them, in the model's own form
        const char *written;
    };
    const Case cases[] = {
        {"RY3.4", "0.3", {0.3, 0.2, 0.3, 0.2}, "0.3"},
        {"WS3.4", "0.3", {0.3, 0.2, 0.2, 0.3}, "0.3"},
        {"MK3.4", "0.3", {0.3, 0.3, 0.2, 0.2}, "0.3"},
        {"RY5.7a", "0.3/0.1", {0.3, 0.1, 0.2, 0.4}, "0.3,0.1"},
        {"WS5.7a", "0.3,0.1", {0.3, 0.1, 0.4, 0.2}, "0.3,0.1"},
        {"MK5.7a", "0.3,0.1", {0.3, 0.2, 0.1, 0.4}, "0.3,0.1"},
        {"RY6.7b", "1,2,3,4", {0.1, 0.2, 0.3, 0.4}, "0.1,0.2,0.3,0.4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::unique_ptr<ModelLieMarkov> model = make(c.model, "", c.text);
        EXPECT_EQ(model->getFreqType(), FREQ_USER_DEFINED);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(model->state_freq[i], c.expected[i], 1e-15);
        // "+FU" alone would name a definition U
        EXPECT_EQ(model->getName(), model->name + "+F{" + c.written + "}");
    }
    // A wrong number of frequencies ends the run. The brackets are escaped because the text is
    // matched as a regular expression.
    EXPECT_EXIT(make("RY5.7a", "", "0.3,0.1,0.2"), ::testing::ExitedWithCode(2),
                "The number of frequencies in 0.3,0.1,0.2 is 3, which is different from the expected number of "
                "frequencies \\(2\\) for this model. Please check and try again!");
    // Both streams are captured and joined, so the test does not depend on which one the warning
    // goes to.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::unique_ptr<ModelLieMarkov> equal = make("RY2.2b", "", "0.3");
    std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("The model RY2.2b has equal state frequencies. Therefore, user-specified frequencies will be "
                        "ignored."),
              std::string::npos);
    // Unlike a wrong count, frequencies for an equal-frequency model are not fatal: the text is
    // dropped and the model stays at 0.25 each.
    EXPECT_EQ(equal->getFreqType(), FREQ_EQUAL);
    for (int i = 0; i < 4; i++)
        EXPECT_DOUBLE_EQ(equal->state_freq[i], 0.25);

    // The frequency suffix asked for is not consulted.
    for (StateFreqType type : {FREQ_EMPIRICAL, FREQ_ESTIMATE, FREQ_EQUAL, FREQ_UNKNOWN}) {
        std::unique_ptr<ModelLieMarkov> model = make("RY6.6", "0.2,-0.1,0.3,0.1,0.05", "", type);
        EXPECT_EQ(model->getFreqType(), FREQ_ESTIMATE);
        // Built with the same weights and FREQ_UNKNOWN, so equal frequencies show that they follow
        // from the weights and not from the type asked for.
        std::unique_ptr<ModelLieMarkov> reference = make("RY6.6", "0.2,-0.1,0.3,0.1,0.05");
        for (int i = 0; i < 4; i++)
            EXPECT_DOUBLE_EQ(model->state_freq[i], reference->state_freq[i]);
    }
}

// P(t) against exp(Qt) of a Q built here from the rates: off-diagonal rates, diagonal minus
// the row sum, scaled to one substitution per unit time under its stationary distribution
// (found here by power iteration of exp(Q)).
TEST_F(LieMarkovTest, TransitionMatricesAreTheExponentialOfTheNormalisedRateMatrix) {
    struct Case {
        const char *model;
        const char *params;
        const char *freqs;
    };
    // The first four take their frequencies from the rates; the last has them set by the user,
    // which changes the distribution used for the scaling.
    const Case cases[] = {{"RY3.3b", "0.4,-0.3", ""},
                          {"WS6.6", "0.2,-0.5,0.3,0.1,0.6", ""},
                          {"12.12", "0.1,-0.2,0.3,-0.4,0.5,-0.6,0.7,-0.1,0.2,0.05,-0.3", ""},
                          {"MK8.10b", "0.1,0.2,0.3,-0.4,0.5,0.1,-0.2", ""},
                          {"RY3.4", "0.3,0.4", "0.35"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::unique_ptr<ModelLieMarkov> model = make(c.model, c.params, c.freqs);
        std::vector<double> q(16, 0.0);
        // Runs through the 12 rates in row order and skips the diagonal, the layout in which the
        // model stores them.
        int k = 0;
        for (int i = 0; i < 4; i++) {
            double row = 0.0;
            for (int j = 0; j < 4; j++)
                if (i != j) {
                    q[i * 4 + j] = model->rates[k++];
                    row += q[i * 4 + j];
                }
            q[i * 4 + i] = -row;
        }
        // Stationary distribution: rows of exp(Q s) for a long s.
        std::vector<double> long_run = q;
        for (double &x : long_run)
            x *= 50.0;
        // For a long time each row of the exponential approaches the stationary distribution,
        // whatever the starting state, so the first row is enough.
        std::vector<double> pi_rows = expm(long_run, 4);
        std::vector<double> pi(pi_rows.begin(), pi_rows.begin() + 4);
        // User frequencies need not be stationary for the rates. They are therefore not compared
        // with pi but replace it, since the model scales its matrix with its own state_freq.
        if (model->getFreqType() != FREQ_USER_DEFINED)
            for (int i = 0; i < 4; i++)
                EXPECT_NEAR(model->state_freq[i], pi[i], 1e-9);
        else
            pi.assign(model->state_freq, model->state_freq + 4);
        double mean = 0.0;
        for (int i = 0; i < 4; i++)
            mean -= pi[i] * q[i * 4 + i];
        for (double t : {0.05, 0.3, 1.7}) {
            std::vector<double> qt = q;
            // Dividing by the mean rate makes t the expected number of substitutions per site.
            // With all rates 1 the diagonal is -3 and the mean is 3, so t = 0.3 multiplies the
            // rates by 0.1.
            for (double &x : qt)
                x *= t / mean;
            std::vector<double> expected = expm(qt, 4);
            std::vector<double> p(16);
            model->computeTransMatrix(t, p.data());
            for (int i = 0; i < 16; i++)
                EXPECT_NEAR(p[i], expected[i], 1e-10) << "t " << t << " entry " << i;
        }
    }
}

TEST_F(LieMarkovTest, RestartsFromTheBoundsThenFromSignPatterns) {
    std::unique_ptr<ModelLieMarkov> model = make("RY5.6a");
    const int ndim = 4;
    // The optimiser's arrays count from 1, so there is one extra element and index 0 is not used.
    double lower[ndim + 1], upper[ndim + 1];
    bool check[ndim + 1];
    model->setBounds(lower, upper, check);
    for (int i = 1; i <= ndim; i++) {
        // just inside 0.98, so that a weight fitted on the bound is written as one that reads back
        EXPECT_NEAR(lower[i], -0.98, 1e-5);
        EXPECT_NEAR(upper[i], 0.98, 1e-5);
        // The constructor refuses 0.98 itself, so a bound that rounded to "0.98" in the text would
        // give a fitted name that could not be read back.
        EXPECT_LT(std::stod(convertDoubleToString(upper[i])), 0.98);
        EXPECT_GT(std::stod(convertDoubleToString(lower[i])), -0.98);
        EXPECT_TRUE(check[i]);
    }
    // 0.97 is large but not at a bound, so no restart is asked for.
    double inside[ndim + 1] = {0, 0.1, -0.2, 0.3, 0.97};
    EXPECT_FALSE(model->restartParameters(inside, ndim, lower, upper, check, 1));
    double guess[ndim + 1] = {0, 0.97995, 0.1, -0.97999, 0.2};
    ASSERT_TRUE(model->restartParameters(guess, ndim, lower, upper, check, 1));
    // In the first round only the weights at a bound move: the sign is flipped and the size
    // halved, so 0.97995 becomes -0.489975. The weights 0.1 and 0.2 keep their values.
    EXPECT_NEAR(guess[1], -0.489975, 1e-12);
    EXPECT_EQ(guess[2], 0.1);
    EXPECT_NEAR(guess[3], 0.489995, 1e-12);
    EXPECT_EQ(guess[4], 0.2);
    // One row for each of rounds 2 to 5. The first sign goes to the first half of the weights, the
    // second to the other half, each with size 0.98 / 2 = 0.49. Round 4 gives -0.49, -0.49, 0.49,
    // 0.49.
    const int signs[4][2] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    for (int iteration = 2; iteration <= 5; iteration++) {
        // Set afresh in each round, because the call overwrites it and a restart needs at least
        // one weight at a bound. The zeros are replaced too, unlike in round 1.
        double at_bound[ndim + 1] = {0, 0.98, 0.0, 0.0, 0.0};
        ASSERT_TRUE(model->restartParameters(at_bound, ndim, lower, upper, check, iteration));
        for (int i = 1; i <= ndim; i++)
            EXPECT_DOUBLE_EQ(at_bound[i], signs[iteration - 2][i <= 2 ? 0 : 1] * 0.49);
    }
    double at_bound[ndim + 1] = {0, 0.98, 0.0, 0.0, 0.0};
    // The sign patterns are used up after round 5, so the answer is no even with a weight at its
    // bound. This is what ends the series of restarts.
    EXPECT_FALSE(model->restartParameters(at_bound, ndim, lower, upper, check, 6));
}

TEST_F(LieMarkovTest, CheckpointHoldsTheParametersUnderTheModelsName) {
    Params::getInstance().optimize_from_given_params = true;
    std::unique_ptr<ModelLieMarkov> model = make("RY6.6", "0.2,-0.1,0.3,0.1,0.05");
    Checkpoint ckp;
    model->setCheckpoint(&ckp);
    model->saveCheckpoint();
    // The key contains the canonical model name, so the weights of one Lie-Markov model are not
    // taken for those of another.
    ASSERT_TRUE(ckp.count("ModelLieMarkovRY6.6!model_parameters"));
    EXPECT_EQ(ckp["ModelLieMarkovRY6.6!model_parameters"], "0.2, -0.1, 0.3, 0.1, 0.05");

    // Built without weights, so its rates would all be 1 if the restore did not bring in the saved
    // ones and recompute the rates from them.
    std::unique_ptr<ModelLieMarkov> fresh = make("RY6.6");
    fresh->setCheckpoint(&ckp);
    fresh->restoreCheckpoint();
    std::vector<double> p(16), q(16);
    model->computeTransMatrix(0.4, p.data());
    fresh->computeTransMatrix(0.4, q.data());
    for (int i = 0; i < 12; i++)
        EXPECT_DOUBLE_EQ(fresh->rates[i], model->rates[i]);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(q[i], p[i], 1e-14);
    EXPECT_EQ(fresh->getNameParams(), model->getNameParams());

    Checkpoint empty;
    std::unique_ptr<ModelLieMarkov> plain = make("1.1");
    plain->setCheckpoint(&empty);
    plain->saveCheckpoint();
    // Other entries may be present; only one for the weights is ruled out, since 1.1 has none.
    for (auto &entry : empty)
        EXPECT_EQ(entry.first.find("model_parameters"), std::string::npos);
}

// The names written back build the same model again, through the model factory's parser.
TEST_F(LieMarkovTest, FittedNamesParseBackToTheSameModel) {
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    struct Case {
        const char *model;
        const char *params;
        const char *freqs;
        const char *name;
    };
    // The last column is the exact text expected. Weights and frequencies each get their own
    // braces, and a part with nothing to report is left out: RY6.6 without user frequencies has no
    // "+F", and 1.1 has no braces at all.
    const Case cases[] = {{"RY3.4", "0.1,0.2", "0.3", "RY3.4{0.1,0.2}+F{0.3}"},
                          {"WS5.7a", "0.1,-0.2,0.3,0.4", "0.3,0.1", "WS5.7a{0.1,-0.2,0.3,0.4}+F{0.3,0.1}"},
                          {"MK5.7a", "0.1,-0.2,0.3,0.4", "0.3,0.1", "MK5.7a{0.1,-0.2,0.3,0.4}+F{0.3,0.1}"},
                          {"RY6.7b", "0.1,0.2,0.3,0.4,0.5", "0.1,0.2,0.3,0.4",
                           "RY6.7b{0.1,0.2,0.3,0.4,0.5}+F{0.1,0.2,0.3,0.4}"},
                          {"RY6.6", "0.2,-0.1,0.3,0.1,0.05", "", "RY6.6{0.2,-0.1,0.3,0.1,0.05}"},
                          {"1.1", "", "", "1.1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::unique_ptr<ModelLieMarkov> model = make(c.model, c.params, c.freqs);
        EXPECT_EQ(model->getNameParams(), c.name);
        std::string text = model->getNameParams();
        ModelFactory factory(Params::getInstance(), text, data->tree.get(), block.get());
        // The test takes over the model and the rate object that the factory built, so both are
        // freed at the end of each round.
        std::unique_ptr<ModelSubst> again(factory.model);
        std::unique_ptr<RateHeterogeneity> rate(factory.site_rate);
        EXPECT_EQ(again->getNameParams(), model->getNameParams());
        std::vector<double> p(16), q(16);
        model->computeTransMatrix(0.3, p.data());
        again->computeTransMatrix(0.3, q.data());
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR(q[i], p[i], 1e-12);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(again->state_freq[i], model->state_freq[i], 1e-12);
    }
}

TEST_F(LieMarkovTest, OnlyDnaData) {
    std::unique_ptr<ModelsBlock> block(readModelsDefinition(Params::getInstance()));
    // Twenty states for protein and two for binary data. A prefixed and an unprefixed name are
    // tried, and both must end the run with the name in the message.
    TestData protein(PML::SEQ_PROTEIN, 20, {{0, 1}, {2, 2}});
    EXPECT_EXIT(createModel("RY3.3b", block.get(), FREQ_UNKNOWN, "", protein.tree.get()),
                ::testing::ExitedWithCode(2), "Lie-Markov model RY3.3b is only supported for DNA");
    TestData binary(PML::SEQ_BINARY, 2, {{0, 1}, {1, 1}});
    EXPECT_EXIT(createModel("12.12", block.get(), FREQ_UNKNOWN, "", binary.tree.get()), ::testing::ExitedWithCode(2),
                "Lie-Markov model 12.12 is only supported for DNA");
}


// On a pair of sequences (a closed-form likelihood) the fit never ends below its start, and
// the fitted name gives the same likelihood again.
TEST_F(LieMarkovTest, FitOfAPairOfSequencesNeverEndsBelowItsStart) {
    // Counts of the 16 pairs of states as a 4 by 4 table. It is not symmetric, for instance 2
    // against 4 for the first two states.
    const std::vector<double> counts = {30, 2, 9, 1, 4, 25, 1, 8, 12, 1, 28, 3, 1, 10, 2, 33};
    for (const char *name : {"RY3.3b", "WS6.6", "MK8.10b", "12.12"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<ModelLieMarkov> model = make(name);
        // The tree only borrows the pointer. It is set back to null at the end of the round,
        // before the models are destroyed, so that it does not keep a dangling one.
        data->tree->model = model.get();
        data->tree->counts = counts;
        const double start = data->tree->computeLikelihood();
        testing::internal::CaptureStdout();
        const double score = model->optimizeParameters(1e-4);
        testing::internal::GetCapturedStdout();
        EXPECT_GE(score, start);
        // The returned score must belong to the weights left in the model, not to some earlier
        // point of the search.
        EXPECT_NEAR(score, data->tree->computeLikelihood(), 1e-9);
        for (int i = 0; i < model->num_params; i++)
            EXPECT_LT(std::fabs(model->model_parameters[i]), 0.98);
        const std::string text = model->getNameParams();
        // Takes the text between the first pair of braces. In "RY3.3b{0.1,0.2}" they are at 6 and
        // 14, which gives 14 - 6 - 1 = 7 characters from position 7.
        const std::string params = text.substr(text.find('{') + 1, text.find('}') - text.find('{') - 1);
        std::unique_ptr<ModelLieMarkov> again = make(name, params);
        data->tree->model = again.get();
        // The tolerance is wider than above because the weights have gone through text and lost
        // digits.
        EXPECT_NEAR(data->tree->computeLikelihood(), score, 1e-4);
        data->tree->model = nullptr;
    }
}

} // namespace
