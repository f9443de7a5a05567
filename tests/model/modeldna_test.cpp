/*
 * Checks the DNA substitution models, with and without a sequencing error term, against tables,
 * closed formulas and hand-worked values. A fixture builds each model on a small test tree and
 * points the tree at it; the tests then inspect its parsed rates, names, optimiser vectors,
 * transition probabilities, tip vectors and checkpoint text. Rates stand in the order A-C, A-G,
 * A-T, C-G, C-T, G-T and states in the order A, C, G, T. Positions with the same digit in a
 * model's six-digit code share one rate, and class 0 is the reference.
 */
#include "model/modeldna.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "model/modeldnaerror.h"
#include "model_test_support.h"
#include "utils/checkpoint.h"

using namespace model_test;

namespace {

class ModelDNATest : public ::testing::Test {
protected:
    // Several tests change fields of the shared Params instance. Resetting on both sides of a test
    // keeps such a change from reaching the next one, even if an assertion ends the test early.
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    // GoogleTest builds a new fixture for each test, so the branch length and counts that one test
    // sets on the tree do not carry over. The models are locals of the test body and are therefore
    // destroyed before this member.
    TestData data{PML::SEQ_DNA, 4};

    // The caller owns the returned model, while the tree holds a plain pointer to it. Each call
    // redirects the tree to the newest model, so a test that works through the tree must create
    // the model it means last.
    std::unique_ptr<ModelDNA> make(const char *name, std::string params = "", StateFreqType freq = FREQ_UNKNOWN,
                                   std::string freq_params = "") {
        // Frequency values imply user-defined frequencies, whatever type was passed along with
        // them.
        if (!freq_params.empty())
            freq = FREQ_USER_DEFINED;
        std::unique_ptr<ModelDNA> model(new ModelDNA(name, params, freq, freq_params, data.tree.get()));
        data.tree->model = model.get();
        return model;
    }

    // A model with the given user frequencies.
    std::unique_ptr<ModelDNA> withFreq(const char *name, const std::string &params, const double *freq) {
        std::ostringstream text;
        // 17 significant digits bring a double back unchanged from text. The default of 6 could
        // round a frequency and spoil the comparisons at 1e-12.
        text.precision(17);
        text << freq[0] << "," << freq[1] << "," << freq[2] << "," << freq[3];
        return make(name, params, FREQ_USER_DEFINED, text.str());
    }
};

TEST_F(ModelDNATest, NamesResolveToTheTable) {
    struct Case {
        const char *input, *canonical, *code;
        StateFreqType freq;
    } cases[] = {
        {"JC", "JC", "000000", FREQ_EQUAL},        {"jc69", "JC", "000000", FREQ_EQUAL},
        {"F81", "F81", "000000", FREQ_ESTIMATE},   {"K80", "K2P", "010010", FREQ_EQUAL},
        {"hky85", "HKY", "010010", FREQ_ESTIMATE}, {"Hky", "HKY", "010010", FREQ_ESTIMATE},
        {"TPM1", "K3P", "012210", FREQ_EQUAL},     {"k81uf", "K3Pu", "012210", FREQ_ESTIMATE},
        {"TN93", "TN", "010020", FREQ_ESTIMATE},   {"TrNef", "TNe", "010020", FREQ_EQUAL},
        {"TPM2UF", "TPM2u", "121020", FREQ_ESTIMATE}, {"TPM3", "TPM3", "120120", FREQ_EQUAL},
        {"TIM1", "TIM", "012230", FREQ_ESTIMATE},  {"TIMEF", "TIMe", "012230", FREQ_EQUAL},
        {"TIM1E", "TIMe", "012230", FREQ_EQUAL},   {"TIM2", "TIM2", "121030", FREQ_ESTIMATE},
        {"TIM3E", "TIM3e", "120130", FREQ_EQUAL},  {"TVM", "TVM", "412310", FREQ_ESTIMATE},
        {"TVMEF", "TVMe", "412310", FREQ_EQUAL},   {"SYM", "SYM", "123450", FREQ_EQUAL},
        {"REV", "GTR", "123450", FREQ_ESTIMATE},   {"gtr", "GTR", "123450", FREQ_ESTIMATE},
    };
    // Lookup ignores case and maps aliases to one canonical name: "hky85" and "Hky" both give HKY.
    // The name also settles the default frequency type, so TN93 estimates frequencies while TrNef,
    // with the same code 010020, keeps them equal.
    for (const Case &c : cases) {
        std::string full, code;
        StateFreqType freq = FREQ_UNKNOWN;
        EXPECT_EQ(getDNAModelInfo(c.input, full, code, freq), c.canonical) << c.input;
        EXPECT_EQ(code, c.code) << c.input;
        EXPECT_EQ(freq, c.freq) << c.input;
    }
    // The outputs start with non-empty values so that the failed lookup of "HKYX" has to clear
    // them; left untouched, they would join to "xy".
    std::string full = "x", code = "y";
    StateFreqType freq = FREQ_EQUAL;
    EXPECT_EQ(getDNAModelInfo("HKYX", full, code, freq), "");
    EXPECT_EQ(full + code, "");
    EXPECT_EQ(freq, FREQ_UNKNOWN);
    getDNAModelInfo("TPM2", full, code, freq);
    EXPECT_EQ(full, "TPM2 ()");
    getDNAModelInfo("TIMe", full, code, freq);
    EXPECT_EQ(full, "TIM equal frequencies");
}

TEST_F(ModelDNATest, RateClassesAndFrequencyTypes) {
    auto tim = make("TIM");
    // Classes: A-C and G-T 0, A-G 1, A-T and C-G 2, C-T 3.
    const char expected[6] = {0, 1, 2, 2, 3, 0};
    // The size is asserted first because the loop indexes the string. Its entries are small
    // numbers, not digit characters.
    ASSERT_EQ(tim->param_spec.size(), 6u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(tim->param_spec[i], expected[i]);
    EXPECT_EQ(tim->num_params, 3);
    EXPECT_EQ(tim->freq_type, FREQ_ESTIMATE);
    // Three free rate classes plus three free frequencies; the fourth frequency follows from the
    // sum of 1.
    EXPECT_EQ(tim->getNDim(), 6);

    // Models defined with equal frequencies override the requested type, whether estimated or
    // empirical; HKY accepts the request.
    EXPECT_EQ(make("JC", "", FREQ_ESTIMATE)->freq_type, FREQ_EQUAL);
    EXPECT_EQ(make("K2P", "", FREQ_EMPIRICAL)->freq_type, FREQ_EQUAL);
    EXPECT_EQ(make("HKY", "", FREQ_EMPIRICAL)->freq_type, FREQ_EMPIRICAL);
    // The sums are written as rate classes plus frequency parameters. A constraint lowers the
    // second term: under FREQ_1112 three frequencies share one value, which leaves a single free
    // number.
    EXPECT_EQ(make("HKY", "", FREQ_RY)->getNDim(), 1 + 2);
    EXPECT_EQ(make("GTR", "", FREQ_1112)->getNDim(), 5 + 1);

    auto code = make("010010", "", FREQ_EMPIRICAL);
    EXPECT_EQ(code->name, "010010");
    EXPECT_EQ(code->full_name, "Time reversible (010010)");
    EXPECT_EQ(code->num_params, 1);
    // The explicit length 6 is needed because the classes include zero bytes; without it the
    // string would end at the first one and be empty.
    EXPECT_EQ(code->param_spec, std::string("\0\1\0\0\1\0", 6));
}

// Five digits, or a letter among the digits, do not make a rate code, so the name is tried as a
// file and the run ends with status 2. EXPECT_EXIT evaluates its statement in a child process, so
// the exit does not end the test program.
TEST_F(ModelDNATest, NamesThatAreNoCodesAreParameterFiles) {
    for (const char *name : {"01001", "01a010", "NOSUCHMODEL"})
        EXPECT_EXIT(make(name, "", FREQ_EMPIRICAL), ::testing::ExitedWithCode(2),
                    std::string(name) + " is neither a known model nor a model file");
    // Six rates are followed by four frequencies. The file fixes both, which leaves no free rate
    // and replaces the requested empirical frequencies with user-defined ones.
    std::string file = writeTempFile("dna_params.txt", "1 2 1 1 2 1\n0.1 0.2 0.3 0.4\n");
    auto model = make(file.c_str(), "", FREQ_EMPIRICAL);
    EXPECT_EQ(model->name, file);
    EXPECT_EQ(model->freq_type, FREQ_USER_DEFINED);
    EXPECT_EQ(model->num_params, 0);
    EXPECT_EQ(model->rates[1], 2.0);
    EXPECT_EQ(model->state_freq[3], 0.4);
}

TEST_F(ModelDNATest, InlineRates) {
    // One value serves the whole class: 2.5 lands on A-G and C-T, positions 1 and 4. A given rate
    // is fixed, so the dimension is 0 + 3 frequencies.
    auto hky = make("HKY", "2.5");
    const double expected[6] = {1, 2.5, 1, 1, 2.5, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(hky->rates[i], expected[i]);
    EXPECT_EQ(hky->num_params, 0);
    EXPECT_EQ(hky->getNDim(), 3);

    // A question mark keeps the class free and starts it at 1.
    auto free_start = make("HKY", "?");
    EXPECT_EQ(free_start->num_params, 1);
    EXPECT_EQ(free_start->rates[1], 1.0);

    // With this option a given rate is a starting value and remains free. It is switched off again
    // because the models below rely on given rates being fixed.
    Params::getInstance().optimize_rate_matrix = true;
    EXPECT_EQ(make("HKY", "2.5")->num_params, 1);
    Params::getInstance().optimize_rate_matrix = false;

    // Values are handed out by class number, not by position: 2 goes to A-G, 3 to both A-T and
    // C-G, 4 to C-T.
    auto tim = make("TIM", "2,3,4");
    const double tim_rates[6] = {1, 2, 3, 3, 4, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(tim->rates[i], tim_rates[i]);
    // Passing true prints fixed rates as well; the default call leaves them out. The prefixes are
    // cut so that the frequency part does not matter here.
    EXPECT_EQ(tim->getNameParams(true).substr(0, 10), "TIM{2,3,4}");
    EXPECT_EQ(tim->getNameParams().substr(0, 5), "TIM+F");

    // Slashes separate values as well as commas. With five values G-T stays at the reference 1; a
    // sixth value sets G-T itself, and the other rates are stored as given, without dividing by
    // it.
    auto gtr5 = make("GTR", "1/2/3/4/5");
    EXPECT_EQ(gtr5->rates[5], 1.0);
    EXPECT_EQ(gtr5->rates[4], 5.0);
    auto gtr6 = make("GTR", "1,2,3,4,5,2");
    EXPECT_EQ(gtr6->rates[0], 1.0);
    EXPECT_EQ(gtr6->rates[5], 2.0);
}

TEST_F(ModelDNATest, BadInlineRatesStopTheRun) {
    struct Case {
        const char *name, *params, *message;
    } cases[] = {
        {"GTR", "1/2/3/4/5/6/7", "More than 5 rate parameters specified in 1/2/3/4/5/6/7"},
        {"GTR", "1,2", "Unexpected end of string 1,2"},
        {"HKY", "-2", "Negative rates found"},
        {"TN", "2;3", "Comma to separate rates not found in 2;3"},
    };
    // EXPECT_EXIT matches the message as a regular expression, hence the literal() wrapper around
    // text that may hold special characters.
    for (const Case &c : cases)
        EXPECT_EXIT(make(c.name, c.params), ::testing::ExitedWithCode(2), literal(c.message)) << c.params;
}

TEST_F(ModelDNATest, NamesWithParameters) {
    EXPECT_EQ(make("JC")->getNameParams(), "JC");
    // Equal frequencies are spelled out as +FQ for K2P and omitted for JC. A free rate is printed
    // with its current value, here the start value 1.
    EXPECT_EQ(make("K2P", "?")->getNameParams(), "K2P{1}+FQ");
    EXPECT_EQ(make("F81", "", FREQ_EMPIRICAL)->getNameParams(), "F81+F{0.25,0.25,0.25,0.25}");
    const double freq[4] = {0.1, 0.2, 0.3, 0.4};
    auto gtr = withFreq("GTR", "", freq);
    // Only the first five rates are set and printed; G-T, the reference, does not appear in the
    // name.
    for (int i = 0; i < 5; i++)
        gtr->rates[i] = 0.5 + i;
    // withFreq makes the frequencies user-defined. Changing the type keeps the values but gives
    // the name its +F{...} part.
    gtr->freq_type = FREQ_EMPIRICAL;
    EXPECT_EQ(gtr->getNameParams(), "GTR{0.5,1.5,2.5,3.5,4.5}+F{0.1,0.2,0.3,0.4}");
    EXPECT_EQ(gtr->getName(), "GTR+F");
    // Once the parameters are fixed, the default call drops the rate and frequency lists and
    // agrees with getName().
    gtr->fixParameters(true);
    EXPECT_EQ(gtr->getNameParams(), "GTR+F");
    EXPECT_EQ(make("HKY", "", FREQ_RY)->getNameParams(), "HKY{1}+FRY");
}

TEST_F(ModelDNATest, TipLikelihoodsOfAmbiguityCodes) {
    auto model = make("HKY");
    // States 0 to 3 are single bases. Higher ones are a bit mask plus 3, with A=1, C=2, G=4, T=8:
    // C or T is 2+8+3 = 13, A or G is 1+4+3 = 8, and all four give 15+3 = 18. Every base in the
    // mask gets likelihood 1.
    struct Case {
        unsigned state;
        double lk[4];
    } cases[] = {{2, {0, 0, 1, 0}}, {13, {0, 1, 0, 1}}, {8, {1, 0, 1, 0}}, {17, {0, 1, 1, 1}}, {18, {1, 1, 1, 1}}};
    for (const Case &c : cases) {
        double lk[4];
        model->computeTipLikelihood(c.state, lk);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(lk[i], c.lk[i]) << c.state;
    }
}

// Tamura-Nei transition probabilities (HKY when the two transition rates are equal, F81 when
// all rates are equal): Q_ij = rate_ij pi_j, normalised to rate 1.
double tamuraNei(const double *pi, double ag, double ct, double t, int i, int j) {
    const double R = pi[0] + pi[2], Y = pi[1] + pi[3];
    const bool purine[4] = {true, false, true, false};
    double total = 0.0; // expected rate before normalisation
    // Both transitions, A-G and C-T, carry their own rate; the transversions are the unit. The
    // diagonal is 0 so that the total counts real changes only.
    const double r[4][4] = {{0, 1, ag, 1}, {1, 0, 1, ct}, {ag, 1, 0, 1}, {1, ct, 1, 0}};
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            total += pi[a] * r[a][b] * pi[b];
    // Dividing by the total makes t the expected number of substitutions per site. With equal
    // frequencies and both transition rates 3.5, the total is 4 * 5.5 / 16 = 1.375 and beta is
    // about 0.727.
    const double beta = 1.0 / total, kR = ag / total, kY = ct / total;
    const double e1 = std::exp(-beta * t);
    // Between a purine and a pyrimidine only the slower, group-level process matters, so the
    // transition rates enter solely through the normalisation.
    if (purine[i] != purine[j])
        return pi[j] * (1.0 - e1);
    const double group = purine[i] ? R : Y, other = purine[i] ? Y : R, kappa = purine[i] ? kR : kY;
    // The second exponential describes mixing inside the group and uses that group's own
    // transition rate. At t = 0 the terms below add up to 1 for i == j and to 0 otherwise.
    const double e2 = std::exp(-(group * kappa + other * beta) * t);
    if (i == j)
        return pi[j] + pi[j] * other / group * e1 + (group - pi[j]) / group * e2;
    return pi[j] + pi[j] * other / group * e1 - pi[j] / group * e2;
}

TEST_F(ModelDNATest, ClosedFormsOfTheClassicModels) {
    const double equal[4] = {0.25, 0.25, 0.25, 0.25};
    const double skewed[4] = {0.1, 0.35, 0.2, 0.35};
    // Both matrix exponential techniques must reproduce the same formulas. The setting is made
    // before the models are built, so it holds from their construction on. The length 0.0 covers
    // the identity matrix.
    for (int method : {1, 2}) {
        Params::getInstance().matrix_exp_technique = method;
        for (double t : {0.0, 0.03, 0.4, 2.5}) {
            auto jc = make("JC");
            auto k2p = make("K2P", "3.5");
            auto f81 = withFreq("F81", "", skewed);
            auto hky = withFreq("HKY", "4.2", skewed);
            auto tn = withFreq("TN", "3.1,6.7", skewed);
            double p[16];
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++) {
                    // Entry i * 4 + j is the probability of going from state i to state j. As t
                    // grows each entry tends to 0.25.
                    double e = std::exp(-4.0 * t / 3);
                    jc->computeTransMatrix(t, p);
                    EXPECT_NEAR(p[i * 4 + j], i == j ? 0.25 + 0.75 * e : 0.25 - 0.25 * e, 1e-12);
                    // Kimura: a = kappa / (kappa + 2), b = 1 / (kappa + 2).
                    double a = 3.5 / 5.5, b = 1 / 5.5;
                    // Purines have even indices and pyrimidines odd ones, so an even sum of two
                    // different states marks a transition: A-G is 0+2, C-T is 1+3.
                    bool transition = (i + j) % 2 == 0 && i != j;
                    double k2p_ref = i == j ? 0.25 + 0.25 * std::exp(-4 * b * t) + 0.5 * std::exp(-2 * (a + b) * t)
                                     : transition ? 0.25 + 0.25 * std::exp(-4 * b * t) - 0.5 * std::exp(-2 * (a + b) * t)
                                                  : 0.25 - 0.25 * std::exp(-4 * b * t);
                    k2p->computeTransMatrix(t, p);
                    EXPECT_NEAR(p[i * 4 + j], k2p_ref, 1e-12) << "K2P " << t;
                    // Comparing the helper with Kimura's separate formula first gives an
                    // independent check on it before HKY and TN are measured against it.
                    EXPECT_NEAR(p[i * 4 + j], tamuraNei(equal, 3.5, 3.5, t, i, j), 1e-12);
                    // Felsenstein 1981: mu = 1 / (1 - sum pi^2).
                    double mu = 1.0 / (1.0 - (0.01 + 2 * 0.1225 + 0.04));
                    f81->computeTransMatrix(t, p);
                    EXPECT_NEAR(p[i * 4 + j], skewed[j] + ((i == j) - skewed[j]) * std::exp(-mu * t), 1e-12);
                    hky->computeTransMatrix(t, p);
                    EXPECT_NEAR(p[i * 4 + j], tamuraNei(skewed, 4.2, 4.2, t, i, j), 1e-12) << "HKY " << t;
                    tn->computeTransMatrix(t, p);
                    EXPECT_NEAR(p[i * 4 + j], tamuraNei(skewed, 3.1, 6.7, t, i, j), 1e-12) << "TN " << t;
                }
        }
    }
}

TEST_F(ModelDNATest, VariablesFollowTheFreeClasses) {
    auto tim = make("TIM", "2,?,4");
    ASSERT_EQ(tim->num_params, 1);
    ASSERT_EQ(tim->getNDim(), 4);
    // The optimiser's vectors count from 1 and leave entry 0 unused, so four variables need five
    // entries.
    double v[5] = {0, 0, 0, 0, 0};
    tim->setVariables(v);
    EXPECT_EQ(v[1], tim->rates[2]); // the one free class (A-T, C-G) comes first
    EXPECT_EQ(v[2], tim->state_freq[0]);
    // getVariables reports whether a value changed. Reading back what setVariables wrote must
    // therefore return false, and the edit below true.
    EXPECT_FALSE(tim->getVariables(v));
    v[1] = 7.0;
    EXPECT_TRUE(tim->getVariables(v));
    // The new value reaches both positions of the free class, while the fixed 2 and 4 and the
    // reference stay put.
    const double rates[6] = {1, 2, 7, 7, 4, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(tim->rates[i], rates[i]);

    // One rate and one frequency number: A ties with C and G with T. With 2 pi_A = 0.3 the first
    // pair gets 0.15 each and the second (1 - 0.3) / 2 = 0.35.
    auto tied = make("HKY", "", FREQ_1122);
    ASSERT_EQ(tied->getNDim(), 2);
    double w[3];
    tied->setVariables(w);
    w[2] = 0.3; // 2 pi_A
    EXPECT_TRUE(tied->getVariables(w));
    EXPECT_NEAR(tied->state_freq[0], 0.15, 1e-15);
    EXPECT_NEAR(tied->state_freq[1], 0.15, 1e-15);
    EXPECT_NEAR(tied->state_freq[2], 0.35, 1e-15);
}

TEST_F(ModelDNATest, OptimisationRecoversHkyParameters) {
    const double freq[4] = {0.15, 0.3, 0.2, 0.35};
    data.tree->t = 0.25;
    auto truth = withFreq("HKY", "3.7", freq);
    std::vector<double> p(16);
    truth->computeTransMatrix(0.25, p.data());
    // The counts are the exact expectations for a million sites, pi_i * P_ij with i = k / 4, not
    // random draws. No sampling noise shifts the optimum, so the tolerances only have to cover the
    // optimiser's stopping point.
    data.tree->counts.resize(16);
    for (int k = 0; k < 16; k++)
        data.tree->counts[k] = 1e6 * freq[k / 4] * p[k];
    // This comes after the true model so that the tree points at the one being fitted.
    auto model = make("HKY");
    EXPECT_EQ(model->getNDim(), 4);
    model->optimizeParameters(1e-6);
    EXPECT_NEAR(model->rates[1], 3.7, 0.02);
    EXPECT_EQ(model->rates[1], model->rates[4]);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(model->state_freq[i], freq[i], 1e-3);
}

// The checkpoint may hold another model's rates (model selection fits one candidate after
// another): the free classes take their means relative to G-T, the fixed ones stay.
TEST_F(ModelDNATest, CheckpointLeavesTheFixedRatesOfTheModel) {
    Checkpoint checkpoint;
    checkpoint["ModelDNA!rates"] = "2, 6, 3, 2, 10, 2";
    struct Case {
        const char *model, *params;
        std::vector<double> rates;
    };
    // For HKY and TN class 0 holds A-C, A-T, C-G and G-T, so their mean, 2.25, is the reference.
    // HKY's free class gets (6 + 10) / 2 = 8 over 2.25, about 3.56.
    const double transversions = (2 + 3 + 2 + 2) / 4.0;
    // In GTR class 0 is G-T alone, so the stored rates are divided by 2: 6 becomes 3 and 3 becomes
    // 1.5. Given values win over the checkpoint, even when a neighbouring class is free, and JC
    // has no class to fill.
    const Case cases[] = {
        {"HKY", "", {1, 8 / transversions, 1, 1, 8 / transversions, 1}},
        {"HKY", "5.0", {1, 5, 1, 1, 5, 1}},
        {"TN", "4.0,?", {1, 4, 1, 1, 10 / transversions, 1}},
        {"TN", "4.0,6.0", {1, 4, 1, 1, 6, 1}},
        {"GTR", "1.5,2,3,4,5", {1.5, 2, 3, 4, 5, 1}},
        {"GTR", "", {1, 3, 1.5, 1, 5, 1}},
        {"JC", "", {1, 1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + "{" + c.params + "}");
        auto model = make(c.model, c.params);
        model->setCheckpoint(&checkpoint);
        model->restoreCheckpoint();
        for (int i = 0; i < 6; i++)
            EXPECT_DOUBLE_EQ(model->rates[i], c.rates[i]) << "rate " << i;
    }
}

TEST_F(ModelDNATest, ParametersAsTabSeparatedValues) {
    std::ostringstream hky, gtr, jc;
    auto h = make("HKY", "?");
    h->writeParameters(hky);
    // Each value follows a tab, estimated frequencies first and then one rate per class. Equal
    // frequencies are not written, so GTR below shows just its five rates and JC nothing.
    EXPECT_EQ(hky.str(), "\t0.25\t0.25\t0.25\t0.25\t1");
    auto g = make("GTR", "", FREQ_EQUAL);
    g->writeParameters(gtr);
    EXPECT_EQ(gtr.str(), "\t1\t1\t1\t1\t1");
    make("JC")->writeParameters(jc);
    EXPECT_EQ(jc.str(), "");
}

TEST_F(ModelDNATest, CheckpointRoundTripRenormalisesTheRates) {
    auto model = make("TN", "?,?");
    model->rates[1] = 3.0;
    model->rates[4] = 5.0;
    Checkpoint checkpoint;
    model->setCheckpoint(&checkpoint);
    model->saveCheckpoint();
    EXPECT_EQ(checkpoint["ModelDNA!rates"], "1, 3, 1, 1, 5, 1");
    EXPECT_EQ(checkpoint["ModelDNA!state_freq"], "0.25, 0.25, 0.25, 0.25");

    // Rates stored with G-T at 2 come back relative to it.
    checkpoint["ModelDNA!rates"] = "2, 6, 2, 2, 10, 2";
    auto restored = make("TN", "?,?");
    restored->setCheckpoint(&checkpoint);
    restored->restoreCheckpoint();
    const double expected[6] = {1, 3, 1, 1, 5, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_DOUBLE_EQ(restored->rates[i], expected[i]);
    std::vector<double> a(16), b(16);
    // The rates were assigned directly, so the decomposition must be refreshed before transition
    // probabilities are computed. The restored model needs no such call, which shows that
    // restoreCheckpoint does it.
    model->decomposeRateMatrix();
    model->computeTransMatrix(0.3, a.data());
    restored->computeTransMatrix(0.3, b.data());
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(a[k], b[k], 1e-14);
}

TEST_F(ModelDNATest, SimulationWithoutParametersWarns) {
    // With this flag set, a model whose rate classes lack values prints a warning. TN has two such
    // classes; giving both, or using JC with none, keeps the output silent.
    Params::getInstance().kelvar = true;
    testing::internal::CaptureStdout();
    make("TN");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("For the model TN, users should provide 2 params (see User Manuals)."), std::string::npos);
    testing::internal::CaptureStdout();
    make("TN", "1,2");
    make("JC");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Sequencing error
// ---------------------------------------------------------------------------------------

class ModelDNAErrorTest : public ModelDNATest {
protected:
    // Works like make(), with the error specification added: it passes ownership to the caller and
    // points the tree at the new model.
    std::unique_ptr<ModelDNAError> error(const char *name, const char *spec) {
        std::unique_ptr<ModelDNAError> model(new ModelDNAError(name, "", FREQ_UNKNOWN, "", spec, data.tree.get()));
        data.tree->model = model.get();
        return model;
    }
};

TEST_F(ModelDNAErrorTest, ErrorProbabilityIsAFreeOrFixedParameter) {
    auto free_error = error("HKY", "+E");
    EXPECT_TRUE(free_error->containDNAerror());
    EXPECT_EQ(free_error->getDNAErrProb(3), 0.05);
    // One rate, three frequencies and the error probability. The last takes the final position, 5,
    // so the arrays need six entries.
    EXPECT_EQ(free_error->getNDim(), 4 + 1);
    double lower[6], upper[6], v[6];
    bool check[6];
    free_error->setBounds(lower, upper, check);
    EXPECT_EQ(lower[5], 0.0001);
    EXPECT_EQ(upper[5], 0.5);
    EXPECT_FALSE(check[5]);
    EXPECT_EQ(lower[1], 1e-4);
    EXPECT_EQ(upper[1], 100.0);
    free_error->setVariables(v);
    EXPECT_EQ(v[5], 0.05);
    v[5] = 0.07;
    EXPECT_TRUE(free_error->getVariables(v));
    EXPECT_EQ(free_error->epsilon, 0.07);
    EXPECT_EQ(free_error->getName(), "HKY+FO+E");
    std::string with_params = free_error->getNameParams();
    EXPECT_EQ(with_params.substr(with_params.size() - 8), "+E{0.07}");

    // A value in braces fixes the probability, so it no longer counts as a dimension. The letter
    // after E names the base that errors produce.
    auto fixed = error("HKY", "+EG{0.02}");
    EXPECT_EQ(fixed->seqerr, "+EG");
    EXPECT_EQ(fixed->epsilon, 0.02);
    EXPECT_EQ(fixed->getNDim(), 4);
    with_params = fixed->getNameParams();
    EXPECT_EQ(with_params.substr(with_params.size() - 9), "+EG{0.02}");
    std::ostringstream info;
    info.precision(2);
    fixed->writeInfo(info);
    std::string text = info.str();
    EXPECT_EQ(text.substr(text.find("Sequencing")), "Sequencing error probability: 0.02\n");
    EXPECT_EQ(info.precision(), 3); // restored to the frequency report's

    // With this option the value in braces is a start value and the probability becomes free
    // again.
    Params::getInstance().optimize_from_given_params = true;
    EXPECT_EQ(error("HKY", "+E{0.02}")->getNDim(), 5);
}

// Models linked across partitions are fixed in each partition while epsilon stays free: the
// optimiser's vector then holds epsilon alone, at position 1.
TEST_F(ModelDNAErrorTest, FixedDnaParametersLeaveEpsilonAlone) {
    auto model = error("HKY", "+E");
    model->rates[1] = model->rates[4] = 3.0;
    model->fixParameters(true);
    ASSERT_EQ(model->getNDim(), 1);
    // Filling the arrays with a value no parameter can take reveals any write beyond position 1.
    const double sentinel = -123.0;
    double v[8], lower[8], upper[8];
    bool check[8];
    std::fill(v, v + 8, sentinel);
    std::fill(lower, lower + 8, sentinel);
    std::fill(upper, upper + 8, sentinel);
    model->setVariables(v);
    model->setBounds(lower, upper, check);
    EXPECT_EQ(v[1], 0.05);
    EXPECT_EQ(lower[1], 0.0001);
    EXPECT_EQ(upper[1], 0.5);
    for (int i = 2; i < 8; i++) {
        EXPECT_EQ(v[i], sentinel) << i;
        EXPECT_EQ(lower[i], sentinel) << i;
        EXPECT_EQ(upper[i], sentinel) << i;
    }
    // The entries after position 1 still hold the sentinel, so a read that wrongly took them for
    // rates or frequencies would show up below.
    v[1] = 0.08;
    EXPECT_TRUE(model->getVariables(v));
    EXPECT_EQ(model->epsilon, 0.08);
    const double rates[6] = {1, 3, 1, 1, 3, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(model->rates[i], rates[i]) << i;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(model->state_freq[i], 0.25) << i;
}

TEST_F(ModelDNAErrorTest, BadSpecificationsStopTheRun) {
    EXPECT_EXIT(error("HKY", "+E{1.5}"), ::testing::ExitedWithCode(2),
                literal("Sequencing error probability 1.5 is not between 0 and 1"));
    EXPECT_EXIT(error("HKY", "+E{0.1"), ::testing::ExitedWithCode(2), literal("Missing closing bracket in +E{0.1"));
    EXPECT_EXIT(error("HKY", "+E{x}"), ::testing::ExitedWithCode(2), "Expecting floating-point number");
    // An unknown error type passes construction and stops the run when a tip vector is first
    // computed.
    auto unknown = error("HKY", "+EX");
    double lk[4];
    EXPECT_EXIT(unknown->computeTipLikelihood(0, lk), ::testing::ExitedWithCode(2),
                literal("Unknown sequencing error model +EX"));
}

TEST_F(ModelDNAErrorTest, TipLikelihoodsUnderTheErrorProcesses) {
    // Under +E an error hits each other base equally: 0.03 / 3 = 0.01, so C gives 0.97 for itself,
    // and A or G gives 1 - 2 * 0.01 = 0.98. Under +EG errors turn into G: an observed G has 0.1
    // from other bases, an observed T has 0.9 from T alone, and G or T gets 0.9 + 0.1 = 1 from T.
    struct Case {
        const char *spec;
        unsigned state;
        double lk[4];
    } cases[] = {
        {"+E{0.03}", 1, {0.01, 0.97, 0.01, 0.01}},  {"+E{0.03}", 8, {0.98, 0.02, 0.98, 0.02}},
        {"+E{0.03}", 18, {1, 1, 1, 1}},             {"+EG{0.1}", 2, {0.1, 0.1, 1, 0.1}},
        {"+EG{0.1}", 3, {0, 0, 0, 0.9}},            {"+EG{0.1}", 15, {0.1, 0.1, 1, 1}},
        {"+EA{0.2}", 0, {1, 0.2, 0.2, 0.2}},        {"+ET{0.2}", 9, {0, 0.8, 0.8, 0}},
        // Without error the plain DNA model's vectors, ambiguity codes included.
        {"+E{0}", 8, {1, 0, 1, 0}},                 {"+E{0}", 3, {0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        auto model = error("HKY", c.spec);
        double lk[4];
        model->computeTipLikelihood(c.state, lk);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(lk[i], c.lk[i], 1e-15) << c.spec << " state " << c.state << " entry " << i;
    }
}

TEST_F(ModelDNAErrorTest, CheckpointRoundTrip) {
    auto model = error("GTR", "+E");
    model->epsilon = 0.0123;
    model->rates[2] = 2.5;
    Checkpoint checkpoint;
    model->setCheckpoint(&checkpoint);
    model->saveCheckpoint();
    // Keys carry the derived class's prefix for the inherited rates too, so they stay apart from
    // those of the plain model.
    EXPECT_EQ(checkpoint["ModelDNAError!epsilon"], "0.0123");
    EXPECT_EQ(checkpoint.count("ModelDNAError!rates"), 1u);
    auto restored = error("GTR", "+E");
    restored->setCheckpoint(&checkpoint);
    restored->restoreCheckpoint();
    EXPECT_EQ(restored->epsilon, 0.0123);
    // G-T is 1 here, so rescaling on restore leaves 2.5 exact.
    EXPECT_EQ(restored->rates[2], 2.5);
}

} // namespace
