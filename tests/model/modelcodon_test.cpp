// Codon models: transition matrices against exp(Qt) of a rate matrix built here from the
// standard genetic code, the parameter texts, the empirical codon model texts, fitted names
// that parse back, the checkpoint and the optimiser, on synthetic data and on the lysozyme
// codon alignment.
#include "model/modelcodon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rateheterogeneity.h"
#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/phylotree.h"
#include "utils/params.h"

namespace {

using model_test::expm;
using model_test::writeTempFile;

// The standard code in the usual T, C, A, G order (first position slowest), written here
// independently of the program's table.
const char STANDARD_CODE_TCAG[] = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";

// Nucleotide code (A 0, C 1, G 2, T 3) -> position in T, C, A, G.
int tcag(int nt) {
    // Indexed by the program's nucleotide code: A gives 2, C gives 1, G gives 3 and T gives 0.
    static const int order[4] = {2, 1, 3, 0};
    return order[nt];
}

// Takes a codon as 16 * first + 4 * second + third in A, C, G, T order, splits it into its three
// digits and reorders them for the table. ATG is 14, with digits 0, 3, 2; these become 2, 0, 3,
// and entry 32 + 0 + 3 = 35 is M. Stop codons return '*'.
char amino_acid(int codon) {
    const int a = codon / 16, b = (codon / 4) % 4, c = codon % 4;
    return STANDARD_CODE_TCAG[16 * tcag(a) + 4 * tcag(b) + tcag(c)];
}

// A with G, or C with T, in either direction. Equal nucleotides also give false, so callers must
// rule out x == y before reading false as a transversion.
bool transition(int x, int y) { return (x == 0 && y == 2) || (x == 2 && y == 0) || (x == 1 && y == 3) || (x == 3 && y == 1); }

// A codon alignment under the standard code with random sense codons.
std::unique_ptr<Alignment> codon_alignment(int nseq, int nsite, unsigned seed) {
    std::unique_ptr<Alignment> aln(new Alignment());
    aln->seq_type = PML::SEQ_CODON;
    aln->initCodon("");
    aln->computeUnknownState();
    for (int s = 0; s < nseq; s++)
        aln->addSeqName("seq" + std::to_string(s));
    // The seed fixes the generator, but how the distribution maps its output to states may differ
    // between standard libraries. Expected values are therefore counted from the alignment and not
    // written down as numbers.
    std::mt19937 rng(seed);
    // Both bounds are inclusive, hence the - 1. num_states must already be the number of sense
    // codons, so initCodon has to run first.
    std::uniform_int_distribution<int> state(0, aln->num_states - 1);
    // Sized before the loop, as in makeAlignment, because addPattern is handed the site index.
    aln->site_to_pattern.resize(nsite);
    for (int site = 0; site < nsite; site++) {
        Pattern pat(nseq, 1);
        for (int s = 0; s < nseq; s++)
            pat[s] = state(rng);
        aln->addPattern(pat, site);
    }
    return aln;
}

// One model twice over: name and params are the text given to the program, the other fields are
// the same values as numbers for codon_q. The two must be changed together. A ratio that the model
// does not take is entered as 1, which leaves the product unchanged.
struct CodonCase {
    const char *name;
    const char *params;
    bool mg;
    int style;
    double omega, kappa, kappa2;
};

// The rate matrix of a mechanistic codon model from the genetic code: single-position
// changes only, x kappa (by style), x omega when non-synonymous, x pi_j (GY) or x the target
// nucleotide's frequency at the changed position (MG); rows sum to 0, mean rate 1.
std::vector<double> codon_q(const Alignment &aln, const CodonCase &c, const std::vector<double> &pi,
                            const std::vector<double> &pos_freq) {
    const int n = aln.num_states;
    // The diagonal has to stay 0 until normaliseRateMatrix, which sums whole rows to obtain it.
    std::vector<double> q(n * n, 0.0);
    for (int i = 0; i < n; i++) {
        const int ci = aln.codon_table[i];
        for (int j = 0; j < n; j++) {
            const int cj = aln.codon_table[j];
            int changed = -1, count = 0;
            // d selects the base-4 digit of position p: 16, 4, then 1. For ATG (14) against ATA
            // (12) the first two digits agree and the last is 2 against 0, so changed = 2 and
            // count = 1. The loop ends before d, by then 0, is used as a divisor.
            for (int p = 0, d = 16; p < 3; p++, d /= 4)
                if ((ci / d) % 4 != (cj / d) % 4) {
                    changed = p;
                    count++;
                }
            // Skips the diagonal (count 0) as well as changes at two or three positions, whose
            // rate stays 0.
            if (count != 1)
                continue;
            const int d = changed == 0 ? 16 : changed == 1 ? 4 : 1;
            const int x = (ci / d) % 4, y = (cj / d) % 4;
            double rate = 1.0;
            const bool ts = transition(x, y);
            // Styles 0 and 1 agree here because just one position changes; they part on
            // multi-nucleotide changes, which StyleZeroWithoutSelectionIsTheBaseRates covers.
            // Style 2 puts kappa on transversions, and style 3 gives transitions and transversions
            // a factor each. With GY2K{0.5,2,0.7} a non-synonymous transversion gets 0.7 * 0.5 =
            // 0.35 before the frequency.
            switch (c.style) {
            case 0:
            case 1: rate = ts ? c.kappa : 1.0; break;
            case 2: rate = ts ? 1.0 : c.kappa; break;
            case 3: rate = ts ? c.kappa : c.kappa2; break;
            }
            if (amino_acid(ci) != amino_acid(cj))
                rate *= c.omega;
            // pos_freq holds four nucleotides per position, so a change to T at the third position
            // reads index 4 * 2 + 3 = 11.
            rate *= c.mg ? pos_freq[4 * changed + y] : pi[j];
            q[i * n + j] = rate;
        }
    }
    // MG rates are built from position frequencies, but the mean rate is still weighted by the
    // codon frequencies pi.
    model_test::normaliseRateMatrix(q, pi);
    return q;
}

// Gives each test a fresh random alignment and a tree bound to it. The tree keeps no ownership of
// the alignment it is given, so aln is declared before tree and is destroyed after it. Models from
// make() get the tree's raw pointer and must not outlive the fixture.
class CodonModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_test::resetSettings();
        // Has to follow resetSettings, which sets the verbosity back to 1.
        verbose_mode = VB_QUIET;
        aln = codon_alignment(6, 400, 7);
        tree.reset(new PhyloTree(aln.get()));
    }
    std::unique_ptr<ModelCodon> make(const char *name, const char *params, StateFreqType freq = FREQ_UNKNOWN,
                                     const std::string &freq_params = "") {
        return std::unique_ptr<ModelCodon>(new ModelCodon(name, params, freq, freq_params, tree.get()));
    }
    // F3X4 of the alignment, counted here: per position nucleotide frequencies and products.
    void f3x4(std::vector<double> &pi, std::vector<double> &pos_freq) {
        // Three groups of four counts, one group per codon position. A pattern counts as often as
        // it occurs, and once for each sequence. Indexing codon_table by the state works because
        // codon_alignment draws sense codons and no unknown states.
        pos_freq.assign(12, 0.0);
        for (const Pattern &pat : *aln)
            for (PML::StateType s : pat) {
                const int codon = aln->codon_table[s];
                pos_freq[codon / 16] += pat.frequency;
                pos_freq[4 + (codon / 4) % 4] += pat.frequency;
                pos_freq[8 + codon % 4] += pat.frequency;
            }
        // Each position is normalised by itself, so the twelve values sum to three in total.
        for (int p = 0; p < 3; p++) {
            double sum = pos_freq[4 * p] + pos_freq[4 * p + 1] + pos_freq[4 * p + 2] + pos_freq[4 * p + 3];
            for (int k = 0; k < 4; k++)
                pos_freq[4 * p + k] /= sum;
        }
        const int n = aln->num_states;
        pi.assign(n, 0.0);
        double sum = 0.0;
        for (int s = 0; s < n; s++) {
            const int codon = aln->codon_table[s];
            // The products over all 64 codons would sum to one; the three stop codons are not
            // states, so their share is missing and the rest is rescaled below.
            pi[s] = pos_freq[codon / 16] * pos_freq[4 + (codon / 4) % 4] * pos_freq[8 + codon % 4];
            sum += pi[s];
        }
        for (double &v : pi)
            v /= sum;
    }
    std::unique_ptr<Alignment> aln;
    std::unique_ptr<PhyloTree> tree;
};

// Runs ten mechanistic models under two settings of matrix_exp_technique and compares the
// program's matrices with the Taylor-series expm of a rate matrix built by codon_q. GY models get
// uneven user frequencies, so a mix-up of pi_i and pi_j would show; MG models derive theirs from
// the alignment.
TEST_F(CodonModelTest, TransitionMatrixIsTheExponentialOfTheCodonRateMatrix) {
    const CodonCase cases[] = {
        {"GY", "0.3,2.5", false, 0, 0.3, 2.5, 1},     {"GY1KTS", "0.4,1.7", false, 1, 0.4, 1.7, 1},
        {"GY1KTV", "0.6,3.1", false, 2, 0.6, 3.1, 1}, {"GY2K", "0.5,2,0.7", false, 3, 0.5, 2, 0.7},
        {"GY0K", "2.2", false, 0, 2.2, 1, 1},         {"MG", "0.3", true, 0, 0.3, 1, 1},
        {"MGK", "0.3,2.5", true, 0, 0.3, 2.5, 1},     {"MG1KTS", "0.8,1.9", true, 1, 0.8, 1.9, 1},
        {"MG1KTV", "0.6,3.1", true, 2, 0.6, 3.1, 1},  {"MG2K", "1.4,2.6,0.4", true, 3, 1.4, 2.6, 0.4},
    };
    const int n = aln->num_states;
    ASSERT_EQ(n, 61);
    // GY frequencies given by the user (uneven, summing to 1).
    std::vector<double> user(n);
    // The weights run through 1 to 11 and are never 0, since the remainder lies between 0 and 10:
    // state 1 has 37 % 11 = 4 and so weight 5.
    double sum = 0.0;
    for (int s = 0; s < n; s++)
        sum += (user[s] = 1.0 + (s * 37 % 11));
    std::string user_text;
    for (int s = 0; s < n; s++) {
        user[s] /= sum;
        std::ostringstream v;
        // Seventeen significant digits bring a double back unchanged from text, so the model reads
        // the same frequencies that codon_q uses.
        v.precision(17);
        v << user[s];
        user_text += (s ? "," : "") + v.str();
    }
    std::vector<double> mg_pi, pos_freq;
    f3x4(mg_pi, pos_freq);
    for (int technique : {1, 2}) {
        // Set before the model is made, so that construction and computeTransMatrix both run under
        // the same technique.
        Params::getInstance().matrix_exp_technique = technique;
        for (const CodonCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + "{" + c.params + "} technique " + std::to_string(technique));
            std::unique_ptr<ModelCodon> model =
                c.mg ? make(c.name, c.params) : make(c.name, c.params, FREQ_USER_DEFINED, user_text);
            EXPECT_EQ(model->kappa_style, c.style);
            const std::vector<double> &pi = c.mg ? mg_pi : user;
            std::vector<double> q = codon_q(*aln, c, pi, pos_freq);
            std::vector<double> freq(n);
            // Checked ahead of the matrices and with an assertion: with other frequencies the two
            // rate matrices would differ everywhere and the comparison would say nothing about the
            // rates.
            model->getStateFrequency(freq.data());
            for (int s = 0; s < n; s++)
                ASSERT_NEAR(freq[s], pi[s], 1e-12);
            for (double t : {0.05, 0.4, 1.7}) {
                std::vector<double> expected = expm(model_test::scaled(q, t), n), p(n * n);
                model->computeTransMatrix(t, p.data());
                // The largest deviation is collected so that a wrong matrix gives one failure per
                // time and not up to 3721.
                double worst = 0.0;
                for (int k = 0; k < n * n; k++)
                    worst = std::max(worst, std::fabs(p[k] - expected[k]));
                EXPECT_LT(worst, 1e-10) << "t = " << t;
            }
        }
    }
}

// Rebuilds the attribute flags of all ordered state pairs from the amino acids and nucleotide
// digits, then demands exact equality, so a surplus flag fails as well as a missing one.
TEST_F(CodonModelTest, PairAttributesFollowTheGeneticCode) {
    std::unique_ptr<ModelCodon> model = make("GY", "");
    const int n = aln->num_states;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const int attr = model->pair_attr[i * n + j];
            if (i == j) {
                // A state paired with itself carries this flag alone, without a synonymous or
                // non-synonymous one.
                EXPECT_EQ(attr, CA_STOP_CODON);
                continue;
            }
            const int ci = aln->codon_table[i], cj = aln->codon_table[j];
            int ts = 0, tv = 0, expected = amino_acid(ci) == amino_acid(cj) ? CA_SYNONYMOUS : CA_NONSYNONYMOUS;
            // Shifting the first-position flag by p gives the flag of position p, which needs the
            // 1NT, 2NT and 3NT flags to be consecutive bits. ATG to ACA has transitions at the
            // second and third positions: ts = 2 and two position flags are set.
            for (int p = 0, d = 16; p < 3; p++, d /= 4) {
                const int x = (ci / d) % 4, y = (cj / d) % 4;
                if (x == y)
                    continue;
                if (transition(x, y)) {
                    ts++;
                    expected |= CA_TRANSITION_1NT << p;
                } else {
                    tv++;
                    expected |= CA_TRANSVERSION_1NT << p;
                }
            }
            // A pair with several changes gets the multi-nucleotide flag in place of the overall
            // transition or transversion flag; its kinds of change can be read from the position
            // flags alone.
            if (ts + tv > 1)
                expected |= CA_MULTI_NT;
            else
                expected |= ts ? CA_TRANSITION : CA_TRANSVERSION;
            ASSERT_EQ(attr, expected) << i << " " << j;
        }
}

// Shows how the text in braces sets values, bounds and fixed flags. A number fixes its ratio
// unless optimize_from_given_params is on, in which case it is just the start value.
TEST_F(CodonModelTest, ParameterTexts) {
    struct Case {
        const char *name, *params;
        bool optfromgiven;
        double omega, omega_lower, omega_upper, kappa, kappa2;
        bool omega_fixed, kappa_fixed, kappa2_fixed;
    };
    // A comma and a slash separate values alike. An upper bound starts omega at half of it, 0.999
    // / 2 = 0.4995, and a lower bound starts it one above, 1.001 + 1 = 2.001; both leave omega
    // free. Ratios that the model lacks are expected as 1 and fixed.
    const Case cases[] = {
        {"GY", "", false, 1, 0.001, 50, 1, 1, false, false, true},
        {"GY", "0.3", false, 0.3, 0.001, 50, 1, 1, true, false, true},
        {"GY", "0.3,2", false, 0.3, 0.001, 50, 2, 1, true, true, true},
        {"GY", "0.3/2", false, 0.3, 0.001, 50, 2, 1, true, true, true},
        {"GY", "0.3,2", true, 0.3, 0.001, 50, 2, 1, false, false, true},
        {"GY", "<0.999", false, 0.4995, 0.001, 0.999, 1, 1, false, false, true},
        {"GY", ">1.001", false, 2.001, 1.001, 50, 1, 1, false, false, true},
        {"GY2K", "1,2,3", false, 1, 0.001, 50, 2, 3, true, true, true},
        {"gy1kts", "", false, 1, 0.001, 50, 1, 1, false, false, true},
        {"MG", "0.5", false, 0.5, 0.001, 50, 1, 1, true, true, true},
        {"MG2K", "", false, 1, 0.001, 50, 1, 1, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "{" + c.params + "}");
        // Must be set before make(), since the text is parsed while the model is constructed.
        Params::getInstance().optimize_from_given_params = c.optfromgiven;
        std::unique_ptr<ModelCodon> m = make(c.name, c.params);
        EXPECT_DOUBLE_EQ(m->omega, c.omega);
        EXPECT_DOUBLE_EQ(m->omega_lower, c.omega_lower);
        EXPECT_DOUBLE_EQ(m->omega_upper, c.omega_upper);
        EXPECT_DOUBLE_EQ(m->kappa, c.kappa);
        EXPECT_DOUBLE_EQ(m->kappa2, c.kappa2);
        EXPECT_EQ(m->omega_fixed, c.omega_fixed);
        EXPECT_EQ(m->kappa_fixed, c.kappa_fixed);
        EXPECT_EQ(m->kappa2_fixed, c.kappa2_fixed);
        // Each ratio left free counts one: GY without a text has omega and kappa free, which gives
        // 2.
        EXPECT_EQ(m->num_params, !c.omega_fixed + !c.kappa_fixed + !c.kappa2_fixed);
    }
    Params::getInstance().optimize_from_given_params = false;
    EXPECT_EQ(make("gy1kts", "")->kappa_style, CK_ONE_KAPPA_TS);
}

TEST_F(CodonModelTest, ParameterTextErrors) {
    struct Case {
        const char *name, *params, *message;
        StateFreqType freq;
    };
    // Covers ratios the model does not have, negative values, both kappas zero, a frequency type
    // that MG refuses, joined names with their components in the wrong order, and names that
    // cannot be resolved.
    const Case cases[] = {
        {"MG", "0.5,2", "Sorry! Kappa is not existed or unable to be set in the model MG", FREQ_UNKNOWN},
        {"GY", "1,2,3", "Sorry! Kappa2 is not existed or unable to be set in the model GY", FREQ_UNKNOWN},
        {"KOSI07", "0.5", "Sorry! Omega is not existed or unable to be set in the model KOSI07", FREQ_UNKNOWN},
        {"GY", "-1", "Omega cannot be negative!", FREQ_UNKNOWN},
        {"GY", "1,-2", "Kappa cannot be negative!", FREQ_UNKNOWN},
        {"GY2K", "1,2,-3", "Kappa2 cannot be negative!", FREQ_UNKNOWN},
        {"GY2K", "1,0,0", "Transition rate + transversion rate must be greater than 0!", FREQ_UNKNOWN},
        {"MG", "", "Invalid state frequency type for MG model, please use +F1X4 or +F3X4 or +F3X4C", FREQ_EMPIRICAL},
        {"GY_KOSI07", "", "Invalid model GY_KOSI07: first component must be an empirical model", FREQ_UNKNOWN},
        {"KOSI07_ECMREST", "", "Invalid model KOSI07_ECMREST: second component must be a mechanistic model",
         FREQ_UNKNOWN},
        {"SCHN05", "", "The numbers of the built-in codon model SCHN05 are not included in this build", FREQ_UNKNOWN},
        {"ecms05", "", "The numbers of the built-in codon model ECMS05 are not included in this build", FREQ_UNKNOWN},
        {"NoSuchCodonFile", "", "NoSuchCodonFile is neither a known model nor a model file", FREQ_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor runs in a child process, so its exit does not end the test run, and the
        // message is matched against the child's standard error. The texts contain characters such
        // as + and . that a pattern would treat as operators, hence literal().
        EXPECT_EXIT(make(c.name, c.params, c.freq), ::testing::ExitedWithCode(2), literal(c.message));
    }
}

TEST_F(CodonModelTest, MgFrequencies) {
    std::vector<double> pi, pos_freq;
    f3x4(pi, pos_freq);
    std::unique_ptr<ModelCodon> plain = make("MG", "");
    // MG without a frequency request falls back to F3X4, so its position frequencies must be those
    // counted by f3x4.
    EXPECT_EQ(plain->getFreqType(), FREQ_F3X4);
    for (int k = 0; k < 12; k++)
        EXPECT_NEAR(plain->pos_nt_freq[k], pos_freq[k], 1e-14);
    std::unique_ptr<ModelCodon> equal = make("MG", "", FREQ_EQUAL);
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(equal->pos_nt_freq[k], 0.25);
    EXPECT_EQ(equal->getFreqType(), FREQ_EQUAL);
}

// The first tokens of a codon model text.
std::vector<std::string> tokens_of(const std::string &text) {
    // Splits the whole text at white space, line ends included, so a token's index does not depend
    // on how the text is laid out in rows.
    std::istringstream in(text);
    std::vector<std::string> tokens;
    std::string t;
    while (in >> t)
        tokens.push_back(t);
    return tokens;
}

TEST_F(CodonModelTest, BuiltInCodonTextsCarryThePublishedValues) {
    // One built-in text with what is expected of it: its first six exchangeabilities, first four
    // frequencies and the sum of all its frequencies, which is close to one but not equal to it.
    struct Telling {
        const std::string *text;
        const char *name;
        std::vector<double> exchange, freq;
        double sum;
    };
    const Telling cases[] = {
        {&model_ECMrest, "ECMREST", {11.192024, 1.315610, 0.010896, 5.427076, 4.756288, 24.748755},
         {0.022103, 0.021383, 0.016387, 0.015425}, 0.999996},
        {&model_ECMunrest, "KOSI07", {16.011531, 2.395822, 0.151858, 1.204356, 0.675537, 18.541946},
         {0.021414, 0.021349, 0.016195, 0.015717}, 1.000003},
    };
    for (const Telling &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tokens = tokens_of(*c.text);
        // The layout used by the indices below: 61 * 60 / 2 = 1830 exchangeabilities, 61
        // frequencies from index 1830, and 61 codon names from index 1891 to 1951.
        ASSERT_EQ(tokens.size(), 1830u + 61 + 61);
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(std::stod(tokens[k]), c.exchange[k]);
        double sum = 0.0;
        for (int k = 0; k < 61; k++)
            sum += std::stod(tokens[1830 + k]);
        EXPECT_NEAR(sum, c.sum, 1e-9);
        EXPECT_EQ(tokens[1891], "TTT");
        EXPECT_EQ(tokens[1951], "GGG");

        // The model holds them at the states of the listed codons, frequencies as read.
        std::unique_ptr<ModelCodon> m = make(c.name, "");
        EXPECT_EQ(m->num_params, 0);
        EXPECT_EQ(m->getFreqType(), FREQ_USER_DEFINED);
        // Turns a codon's letters into its code in A, C, G, T order and looks up the state: TTG is
        // 3 * 16 + 3 * 4 + 2 = 62. The text lists codons in another order than the states, so
        // values have to be found by name.
        auto state = [&](const std::string &codon) {
            auto nt = [](char x) { return std::string("ACGT").find(x); };
            return static_cast<int>(aln->codon_to_state[nt(codon[0]) * 16 + nt(codon[1]) * 4 + nt(codon[2])]);
        };
        const int n = 61;
        const int ttt = state("TTT"), ttc = state("TTC"), tta = state("TTA"), ttg = state("TTG");
        // The text is a lower triangle, row by row: value 0 belongs to (TTC,TTT), values 1 and 2
        // to (TTA,TTT) and (TTA,TTC), and value 3 opens the TTG row. The second check shows that
        // the model stores the pair in both directions.
        EXPECT_EQ(m->base_rates[ttc * n + ttt], c.exchange[0]);
        EXPECT_EQ(m->base_rates[ttt * n + ttc], c.exchange[0]);
        EXPECT_EQ(m->base_rates[tta * n + ttt], c.exchange[1]);
        EXPECT_EQ(m->base_rates[tta * n + ttc], c.exchange[2]);
        EXPECT_EQ(m->base_rates[ttg * n + ttt], c.exchange[3]);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(m->state_freq[state(tokens[1891 + k])], c.freq[k]);
        // Rescaling the frequencies to one would move this sum by about 3e-6 or more, far beyond
        // the tolerance.
        double stored = 0.0;
        for (int s = 0; s < n; s++)
            stored += m->state_freq[s];
        EXPECT_NEAR(stored, c.sum, 1e-9);
    }
}

TEST_F(CodonModelTest, CodonTextRowsFollowTheCodonList) {
    // The built-in text with its codon list reversed and the values permuted to match gives
    // the same model.
    std::vector<std::string> tokens = tokens_of(model_ECMunrest);
    const int c = 61;
    // Looks up an unordered pair in the lower triangle, where row i starts at i * (i - 1) / 2; the
    // pair (3,1) is token 3 + 1 = 4. The swap is needed because reversing the codon order turns i
    // > j into i < j. It must not be called with i == j.
    auto exchange = [&](int i, int j) {
        if (i < j)
            std::swap(i, j);
        return tokens[i * (i - 1) / 2 + j];
    };
    std::string text;
    // The first value written is exchange(59, 60), which is token 60 * 59 / 2 + 59 = 1829, the
    // last exchangeability of the original.
    for (int i = 1; i < c; i++)
        for (int j = 0; j < i; j++)
            text += exchange(c - 1 - i, c - 1 - j) + " ";
    for (int i = 0; i < c; i++)
        text += tokens[1830 + c - 1 - i] + " ";
    for (int i = 0; i < c; i++)
        text += tokens[1891 + c - 1 - i] + (i + 1 < c ? " " : "\n");
    std::string file = writeTempFile("reversedecm.txt", text);
    std::unique_ptr<ModelCodon> reversed = make(file.c_str(), "");
    std::unique_ptr<ModelCodon> builtin = make("KOSI07", "");
    // Exact equality holds because both models parse the same number texts; just their places in
    // the file differ.
    for (int k = 0; k < c * c; k++)
        ASSERT_EQ(reversed->base_rates[k], builtin->base_rates[k]) << k;
    for (int s = 0; s < c; s++)
        EXPECT_EQ(reversed->state_freq[s], builtin->state_freq[s]);
    std::vector<double> p1(c * c), p2(c * c);
    reversed->computeTransMatrix(0.3, p1.data());
    builtin->computeTransMatrix(0.3, p2.data());
    for (int k = 0; k < c * c; k++)
        EXPECT_NEAR(p1[k], p2[k], 1e-13);
}

TEST_F(CodonModelTest, CodonTextErrors) {
    std::vector<std::string> tokens = tokens_of(model_ECMrest);
    // Cuts the text after count tokens, so the chosen count decides which section breaks off: 1000
    // ends among the exchangeabilities, 1850 among the frequencies and 1900 among the codon names.
    auto join = [&](size_t count) {
        std::string text;
        for (size_t k = 0; k < count; k++)
            text += tokens[k] + " ";
        return text;
    };
    // Puts TAA in the place of the first codon name and keeps the other sixty, so the count of
    // names is right and the stop codon itself is what gets reported.
    std::string with_stop = join(1891) + "TAA";
    for (size_t k = 1892; k < tokens.size(); k++)
        with_stop += " " + tokens[k];
    std::string bad_letter = join(1891) + "TTN";
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {join(1000), "Error in reading codon model from file"},
        {join(1850), "Error in reading frequencies for codon models"},
        {join(1900), "Input model has wrong codon format $"},
        {with_stop, "Stop codon encountered"},
        {bad_letter, "Wrong codon triplet TTN"},
        {join(1891) + "TTTT", "Input model has wrong codon format TTTT"},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::string file = writeTempFile("codontext" + std::to_string(k++) + ".txt", c.text);
        // A trailing $ in the table is a marker and not part of the message: it is cut off and a
        // line end is required instead. For the text that breaks off among the names this checks
        // that nothing follows "format ", while the TTTT case names its codon.
        const std::string expected = c.message.back() == '$' ? literal(c.message.substr(0, c.message.size() - 1)) + "\n"
                                                             : literal(c.message);
        EXPECT_EXIT(make(file.c_str(), ""), ::testing::ExitedWithCode(2), expected);
    }
}

TEST_F(CodonModelTest, StyleZeroWithoutSelectionIsTheBaseRates) {
    std::unique_ptr<ModelCodon> m = make("GY", "1,1");
    const int n = 61;
    // rates is filled by this call from base_rates and the current ratios, so it has to run before
    // the comparison.
    m->computeCodonRateMatrix();
    for (int k = 0; k < n * n; k++)
        ASSERT_EQ(m->rates[k], m->base_rates[k]);
    // On empirical exchangeabilities, two transitions get no kappa in style 0 and kappa^2 in
    // style 1.
    std::unique_ptr<ModelCodon> style0 = make("KOSI07_GY", "1,3");
    std::unique_ptr<ModelCodon> style1 = make("KOSI07_GY1KTS", "1,3");
    style0->computeCodonRateMatrix();
    style1->computeCodonRateMatrix();
    int checked = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const int attr = style0->pair_attr[i * n + j];
            // Selects synonymous pairs with exactly two transitions and no transversion, such as
            // TTA to CTG, both leucine. Being synonymous they are free of omega, which leaves
            // kappa as the one possible factor.
            const bool two_transitions = (attr & CA_SYNONYMOUS) && (attr & CA_MULTI_NT) &&
                                         __builtin_popcount(attr & (CA_TRANSITION_1NT | CA_TRANSITION_2NT | CA_TRANSITION_3NT)) == 2 &&
                                         !(attr & (CA_TRANSVERSION_1NT | CA_TRANSVERSION_2NT | CA_TRANSVERSION_3NT));
            // A zero base rate would satisfy both checks below whatever kappa does.
            if (!two_transitions || style0->base_rates[i * n + j] == 0.0)
                continue;
            EXPECT_EQ(style0->rates[i * n + j], style0->base_rates[i * n + j]);
            // With kappa = 3, two transitions give a factor of 3 * 3 = 9.
            EXPECT_NEAR(style1->rates[i * n + j], 9 * style1->base_rates[i * n + j], 1e-12);
            checked++;
        }
    // Keeps the test from passing without having found a pair to check.
    EXPECT_GT(checked, 0);
}

// A joined model takes its frequencies from the empirical part, while the two free parameters,
// omega and kappa, come from the mechanistic part.
TEST_F(CodonModelTest, JoinedModelsAndTheirReport) {
    std::unique_ptr<ModelCodon> joined = make("KOSI07_GY", "");
    EXPECT_EQ(joined->num_params, 2);
    EXPECT_EQ(joined->getFreqType(), FREQ_USER_DEFINED);
    EXPECT_EQ(joined->state_freq[0], make("KOSI07", "")->state_freq[0]);
    std::ostringstream out;
    joined->writeInfo(out);
    // A result of 0 means that the report begins with this text, since the search is limited to
    // position 0.
    EXPECT_EQ(out.str().rfind("Empirical nonsynonymous/synonymous ratio (omega_E): ", 0), 0u) << out.str();

    // The empirical omega is the non-synonymous over the synonymous flux, times 21/79.
    const int n = 61;
    double nonsyn = 0.0, syn = 0.0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            // The diagonal has equal amino acids on both sides and would otherwise be added to the
            // synonymous flux.
            if (i == j)
                continue;
            double flux = joined->state_freq[i] * joined->state_freq[j] * joined->rates[i * n + j];
            (amino_acid(aln->codon_table[i]) == amino_acid(aln->codon_table[j]) ? syn : nonsyn) += flux;
        }
    EXPECT_NEAR(joined->computeEmpiricalOmega(), nonsyn / syn * 21.0 / 79.0, 1e-12);

    std::ostringstream two;
    make("GY2K", "0.5,2,3")->writeInfo(two);
    EXPECT_EQ(two.str(), "Nonsynonymous/synonymous ratio (omega): 0.5\nTransition/transversion ratio (kappa): 2\n"
                         "Transition/transversion ratio 2 (kappa2): 3\n");
}

// ---------------------------------------------------------------------------------------
// On a real tree: the lysozyme codon alignment
// ---------------------------------------------------------------------------------------

const char LYSOZYME_TREE[] = "((Hsa_Human:0.02,Hla_gibbon:0.03):0.04,((Cgu_Can_colobus:0.02,Pne_langur:0.03):0.02,"
                             "Mmu_rhesus:0.03):0.03,(Ssc_squirrelM:0.03,Cja_marmoset:0.02):0.08);";

// Reads the alignment on first use and keeps it for the rest of the process, because several tests
// share it. The function keeps ownership: callers get a plain pointer, must not delete it and
// should leave the alignment unchanged for the tests that follow. The reader's standard output is
// captured to keep it out of the test log.
Alignment *lysozyme() {
    static std::unique_ptr<Alignment> aln;
    if (!aln) {
        InputType intype;
        testing::internal::CaptureStdout();
        aln.reset(new Alignment((std::string(MORVANE_TEST_DATA) + "/paml_lysozymeSmall.phy").c_str(), "CODON",
                                intype, ""));
        testing::internal::GetCapturedStdout();
    }
    return aln.get();
}

// Binds a model text to the fixed lysozyme tree. The trees refer to the shared alignment, and a
// test may hold several of them at once to compare a fitted or restored model with a fresh one.
class CodonTreeTest : public ::testing::Test {
protected:
    void SetUp() override { phylotree_test::resetSettings(); }
    std::unique_ptr<PhyloTree> bind(const std::string &model) {
        return phylotree_test::bindNewickTree(lysozyme(), LYSOZYME_TREE, model.c_str());
    }
    static double logl(PhyloTree &tree) {
        // Drops stored partial likelihoods first, since tests change model parameters directly and
        // values kept from before the change would enter the sum.
        tree.clearAllPartialLH();
        return tree.computeLikelihood();
    }
    static std::string fittedName(PhyloTree &tree) {
        // Joins the model and rate parts into a text that bind() accepts again.
        return tree.getModel()->getNameParams() + tree.getRate()->getNameParams();
    }
};

TEST_F(CodonTreeTest, TreeLikelihoodIsThePlainPruning) {
    for (const char *model : {"GY{0.4,2.2}", "MG2K{0.7,2.1,0.8}", "KOSI07_GY1KTV"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> tree = bind(model);
        // An independent reference computed from the same bound tree; the tolerance is relative
        // because the log-likelihood is a large negative number.
        phylotree_test::PlainPruning plain(*tree);
        double expected = plain.logl();
        EXPECT_NEAR(logl(*tree), expected, 1e-8 * std::fabs(expected));
    }
}

// Fits each model, writes its name with the fitted values, binds that name to a new tree and
// expects the same name and likelihood.
TEST_F(CodonTreeTest, FittedNamesParseBackToTheSameModel) {
    for (const char *model : {"GY", "MG", "KOSI07_GY2K", "GY+F3X4", "MGK+FQ", "GY+FO", "ECMREST"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> tree = bind(model);
        const double start = logl(*tree);
        // Sixty estimated frequencies take long to fit: their start values show the form.
        const bool fit = std::string(model).find("+FO") == std::string::npos;
        const double fitted = fit ? tree->getModel()->optimizeParameters(1e-4) : start;
        if (!fit) {
            // Estimated frequencies are written as user-defined ones, so that reading the name
            // back yields these values and not a new estimate.
            EXPECT_NE(fittedName(*tree).find("+FU{"), std::string::npos);
        } else if (tree->getModel()->getNDim() > 0) {
            EXPECT_GE(fitted, start - 1e-9);
            EXPECT_NEAR(fitted, logl(*tree), 1e-8 * std::fabs(fitted));
        } else {
            // With nothing to optimise the return value is 0 and not a log-likelihood, so it must
            // not be compared with start.
            EXPECT_EQ(fitted, 0.0);
        }
        const std::string name = fittedName(*tree);
        std::unique_ptr<PhyloTree> again = bind(name);
        EXPECT_EQ(fittedName(*again), name);
        // The values have passed through their printed form, so the two likelihoods need to agree
        // just to a small absolute difference.
        EXPECT_NEAR(logl(*again), logl(*tree), 1e-4) << name;
    }
}

TEST_F(CodonTreeTest, CheckpointRestoresNameAndLikelihood) {
    std::unique_ptr<PhyloTree> tree = bind("GY2K");
    ModelSubst *model = tree->getModel();
    model->optimizeParameters(1e-4);
    const std::string name = model->getNameParams();
    const double before = logl(*tree);
    Checkpoint checkpoint;
    model->setCheckpoint(&checkpoint);
    model->saveCheckpoint();
    EXPECT_TRUE(checkpoint.hasKey("ModelCodon!omega"));
    EXPECT_TRUE(checkpoint.hasKey("ModelCodon!kappa"));
    EXPECT_TRUE(checkpoint.hasKey("ModelCodon!kappa2"));

    std::unique_ptr<PhyloTree> other = bind("GY2K");
    // Shows that a fresh model differs from the fitted one; without this the checks after the
    // restore could pass with nothing restored.
    EXPECT_NE(other->getModel()->getNameParams(), name);
    other->getModel()->setCheckpoint(&checkpoint);
    other->getModel()->restoreCheckpoint();
    EXPECT_EQ(other->getModel()->getNameParams(), name);
    // No decomposition is requested here, so restoreCheckpoint itself has to bring the transition
    // matrices in line with the ratios it read.
    EXPECT_NEAR(logl(*other), before, 1e-9 * std::fabs(before));
}

// A checkpoint may hold another model's ratios under the same keys (model selection fits one
// candidate after another): a model reads back only the ratios it leaves free, and its
// likelihood is then that of the model given those values.
TEST_F(CodonTreeTest, CheckpointLeavesTheFixedRatiosOfTheModel) {
    Checkpoint checkpoint;
    // Saves three ratios that differ from the defaults and from each other, so a value read into
    // the wrong field is noticed.
    std::unique_ptr<PhyloTree> source = bind("GY2K{0.4,2.2,0.7}");
    source->getModel()->setCheckpoint(&checkpoint);
    source->getModel()->saveCheckpoint();
    struct Case {
        const char *model;
        double omega, kappa, kappa2;
        const char *same_as;
    };
    // The numbers are the ratios expected after the restore, and same_as is the model given those
    // values directly. MG takes omega but keeps its fixed kappa at 1; GY{0.3} keeps its own omega
    // and takes kappa 2.2; purely empirical models take none.
    const Case cases[] = {
        {"MG", 0.4, 1, 1, "MG{0.4}"},
        {"MGK", 0.4, 2.2, 1, "MGK{0.4,2.2}"},
        {"GY0K", 0.4, 1, 1, "GY0K{0.4}"},
        {"GY{0.3}", 0.3, 2.2, 1, "GY{0.3,2.2}"},
        {"KOSI07", 1, 1, 1, "KOSI07"},
        {"ECMREST+F3X4", 1, 1, 1, "ECMREST+F3X4"},
        {"KOSI07_GY", 0.4, 2.2, 1, "KOSI07_GY{0.4,2.2}"},
        {"MG2K", 0.4, 2.2, 0.7, "MG2K{0.4,2.2,0.7}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::unique_ptr<PhyloTree> tree = bind(c.model);
        ModelCodon *model = dynamic_cast<ModelCodon *>(tree->getModel());
        ASSERT_NE(model, nullptr);
        model->setCheckpoint(&checkpoint);
        model->restoreCheckpoint();
        EXPECT_DOUBLE_EQ(model->omega, c.omega);
        EXPECT_DOUBLE_EQ(model->kappa, c.kappa);
        EXPECT_DOUBLE_EQ(model->kappa2, c.kappa2);
        std::unique_ptr<PhyloTree> given = bind(c.same_as);
        const double expected = logl(*given);
        // Catches a model whose fields are right but whose matrices still belong to the ratios it
        // had before the restore.
        EXPECT_NEAR(logl(*tree), expected, 1e-9 * std::fabs(expected));
    }
}

TEST_F(CodonTreeTest, OptimiserFindsTheMaximumOfOmega) {
    std::unique_ptr<PhyloTree> tree = bind("GY");
    ModelCodon *model = dynamic_cast<ModelCodon *>(tree->getModel());
    ASSERT_NE(model, nullptr);
    const double fitted = model->optimizeParameters(1e-6);
    // No nearby omega or kappa does better.
    for (double *value : {&model->omega, &model->kappa}) {
        const double best = *value;
        for (double factor : {0.95, 1.05}) {
            *value = best * factor;
            // Writing the field alone does not change the transition matrices; they follow once
            // the rate matrix is decomposed again.
            model->decomposeRateMatrix();
            // The small allowance covers the optimiser stopping just short of the exact maximum.
            EXPECT_LT(logl(*tree), fitted + 1e-3);
        }
        *value = best;
    }
    // The fields hold the best values again, but the last decomposition was made with kappa *
    // 1.05, so it has to be redone before the final likelihood.
    model->decomposeRateMatrix();
    EXPECT_NEAR(logl(*tree), fitted, 1e-8 * std::fabs(fitted));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Codon site-model mixtures
// ---------------------------------------------------------------------------------------

namespace {

// Returns null when class c is not a codon model; c must be below getNMixtures().
ModelCodon *codon_class(PhyloTree &tree, int c) { return dynamic_cast<ModelCodon *>(tree.getModel()->getMixtureClass(c)); }

TEST_F(CodonTreeTest, SiteModelMixtureKinds) {
    struct Case {
        const char *model;
        std::vector<double> omega, lower, upper;
        std::vector<bool> omega_fixed, kappa_fixed;
    };
    // Starts and bounds per class. The limited classes match the texts <0.999 and >1.001 in
    // ParameterTexts, and a class fixed at omega 1 keeps the default bounds 0.001 to 50. Kappa is
    // free in class 0 and fixed in the others, which follow it. The +G4 row shows that a rate
    // model after the mixture leaves the classes unchanged.
    const Case cases[] = {
        {"GY+CMIX1a", {0.4995, 1}, {0.001, 0.001}, {0.999, 50}, {false, true}, {false, true}},
        {"GY+CMIX2a", {0.4995, 1, 2.001}, {0.001, 0.001, 1.001}, {0.999, 50, 50}, {false, true, false},
         {false, true, true}},
        {"GY+CMIX2a+G4", {0.4995, 1, 2.001}, {0.001, 0.001, 1.001}, {0.999, 50, 50}, {false, true, false},
         {false, true, true}},
        {"GY+CMIX3", {1, 1, 1}, {0.001, 0.001, 0.001}, {50, 50, 50}, {false, false, false}, {false, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::unique_ptr<PhyloTree> tree = bind(c.model);
        ModelSubst *model = tree->getModel();
        ASSERT_TRUE(model->isMixture());
        ASSERT_EQ(model->getNMixtures(), static_cast<int>(c.omega.size()));
        for (int k = 0; k < model->getNMixtures(); k++) {
            ModelCodon *cls = codon_class(*tree, k);
            ASSERT_NE(cls, nullptr);
            EXPECT_DOUBLE_EQ(cls->omega, c.omega[k]);
            EXPECT_DOUBLE_EQ(cls->omega_lower, c.lower[k]);
            EXPECT_DOUBLE_EQ(cls->omega_upper, c.upper[k]);
            EXPECT_EQ(cls->omega_fixed, c.omega_fixed[k]);
            EXPECT_EQ(cls->kappa_fixed, c.kappa_fixed[k]);
            // The weights start out equal, for example 1/3 in a mixture of three classes.
            EXPECT_NEAR(model->getMixtureWeight(k), 1.0 / model->getNMixtures(), 1e-15);
        }
    }
}

TEST_F(CodonTreeTest, SiteModelMixtureErrors) {
    struct Case {
        const char *model, *message;
    };
    // Besides unknown mixture names, this covers base models that cannot take the ratios a class
    // sets: MG has no kappa to set and KOSI07 no omega.
    const Case cases[] = {
        {"GY+CMIX4", "Unknown codon mixture +CMIX4"},
        {"GY+CMIX2b+G4", "Unknown codon mixture +CMIX2b+G4"},
        {"MG+CMIX1a", "Sorry! Kappa is not existed or unable to be set in the model MG"},
        {"KOSI07+CMIX1a", "Sorry! Omega is not existed or unable to be set in the model KOSI07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EXIT(bind(c.model), ::testing::ExitedWithCode(2), literal(c.message));
    }
    // A nucleotide alignment with an otherwise ordinary model, so the codon mixture is the reason
    // for the refusal.
    Alignment *dna = phylotree_test::readAlignment("paml_brown.phy");
    EXPECT_EXIT(phylotree_test::bindNewickTree(dna, "(Human,Chimpanzee,(Gorilla,(Orangutan,Gibbon)));", "GTR+CMIX1a"),
                ::testing::ExitedWithCode(2), "Can't apply codon mixture model as sequence type is not codon");
}

// The classes that fix omega and kappa take the first class's kappa: restored from a
// checkpoint, the mixture is the one that was saved.
TEST_F(CodonTreeTest, SiteModelMixtureRestoresItsSharedKappa) {
    std::unique_ptr<PhyloTree> tree = bind("GY+CMIX2a");
    ModelSubst *mixture = tree->getModel();
    codon_class(*tree, 0)->omega = 0.3;
    // Kappa is set in all classes, since writing it to class 0 directly would not pass it on to
    // the others.
    for (int k = 0; k < mixture->getNMixtures(); k++)
        codon_class(*tree, k)->kappa = 2.5;
    // Decomposed through the mixture and not class by class, so that the saved likelihood reflects
    // the values just written.
    mixture->decomposeRateMatrix();
    const double saved = logl(*tree);
    Checkpoint checkpoint;
    mixture->setCheckpoint(&checkpoint);
    mixture->saveCheckpoint();
    std::unique_ptr<PhyloTree> restored = bind("GY+CMIX2a");
    restored->getModel()->setCheckpoint(&checkpoint);
    restored->getModel()->restoreCheckpoint();
    // Checks the classes with a fixed kappa too: these can hold 2.5 only if the restore hands them
    // the first class's value.
    for (int k = 0; k < mixture->getNMixtures(); k++) {
        EXPECT_EQ(codon_class(*restored, k)->kappa, 2.5);
        EXPECT_EQ(codon_class(*restored, k)->omega, codon_class(*tree, k)->omega);
    }
    EXPECT_NEAR(logl(*restored), saved, 1e-9 * std::fabs(saved));
}

TEST_F(CodonTreeTest, SiteModelMixtureSharesKappaAndKeepsMeanRateOne) {
    // Fitting a mixture of 61-state classes is the slow part: two kinds are fitted, the
    // third shows its name read back from its start values.
    for (const char *model : {"GY2K+CMIX1a", "GY+CMIX3", "GY+CMIX2a"}) {
        SCOPED_TRACE(model);
        std::unique_ptr<PhyloTree> tree = bind(model);
        ModelSubst *mixture = tree->getModel();
        if (std::string(model) != "GY+CMIX2a") {
            const double start = logl(*tree);
            testing::internal::CaptureStdout();
            const double fitted = mixture->optimizeParameters(1e-4);
            testing::internal::GetCapturedStdout();
            // Fitting may not end below its start, and the value it returns must be the likelihood
            // of the state in which it leaves the tree.
            EXPECT_GE(fitted, start - 1e-6);
            EXPECT_NEAR(fitted, logl(*tree), 1e-6 * std::fabs(fitted));
        }
        ModelCodon *first = codon_class(*tree, 0);
        double mean = 0.0;
        for (int k = 0; k < mixture->getNMixtures(); k++) {
            ModelCodon *cls = codon_class(*tree, k);
            // Exact equality, because the classes share one kappa and do not estimate it
            // separately.
            EXPECT_EQ(cls->kappa, first->kappa);
            EXPECT_EQ(cls->kappa2, first->kappa2);
            // The class speed: mean rate of its own normalised Q is its rate scale.
            const int n = cls->num_states;
            std::vector<double> q(n * n), freq(n);
            cls->getQMatrix(q.data());
            cls->getStateFrequency(freq.data());
            // The mean rate is minus the frequency-weighted diagonal of Q. A single class may run
            // faster or slower than one; the weighted mean over the classes, summed below, has to
            // be one.
            double speed = 0.0;
            for (int s = 0; s < n; s++)
                speed -= freq[s] * q[s * n + s];
            EXPECT_NEAR(speed, cls->total_subst_rate, 1e-10);
            mean += mixture->getMixtureWeight(k) * speed;
        }
        EXPECT_NEAR(mean, 1.0, 1e-10);

        const std::string name = fittedName(*tree);
        std::unique_ptr<PhyloTree> again = bind(name);
        // The class rates are written with six digits and brought back to mean one when read:
        // their sixth digit may move by one with the rounding of the others.
        const std::regex number("[0-9]+\\.?[0-9]*(e-?[0-9]+)?");
        const std::string reread = fittedName(*again);
        // Compares the two names with their numbers masked, so structure and order must match
        // exactly while the values are compared separately below. Digits inside model names are
        // masked as well, in both texts alike.
        EXPECT_EQ(std::regex_replace(reread, number, "#"), std::regex_replace(name, number, "#")) << reread;
        std::sregex_iterator a(reread.begin(), reread.end(), number), b(name.begin(), name.end(), number), end;
        // Walks through both lists of numbers in step and stops at the end of the shorter one,
        // since a failed structure check does not end the test. The tolerance is relative: a value
        // of 0.5 may move by 5e-6.
        for (; a != end && b != end; ++a, ++b)
            EXPECT_NEAR(std::stod(a->str()), std::stod(b->str()), 1e-5 * std::stod(b->str())) << reread;
        EXPECT_NEAR(logl(*again), logl(*tree), 1e-4) << name;
    }
}

} // namespace
