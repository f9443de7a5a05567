// The simulator's sampling primitives and the statistical exactness of simulated alignments:
// the fraction of differing sites of two taxa under JC, and the site-pattern frequencies of
// a four-taxon tree under GTR against pattern probabilities computed here by pruning over
// transition matrices from a plain matrix exponential.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/kelvar.h"
#include "model/modelmarkov.h"
#include "model/modelsubst.h"
#include "simulator/kelvarulator.h"
#include "simulator/kelvarulatorinvar.h"
#include "tests/tools/kelvar_simulation.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// Settings of a quiet simulation of the given tree and model with a fixed seed.
Params &simulation_settings(const std::string &newick, const std::string &model, int length, int seed) {
    return kelvar_simulation::settings(newick, model, length, seed);
}

std::map<std::string, std::vector<uint16_t>> simulate(Params &params) { return kelvar_simulation::simulate(params); }

// Two-sided bound on |z| with probability below 1e-4 of a false alarm per test.
const double Z_BOUND = 4.5;

TEST(KelvarulatorSampling, AccumulatesRowsWithAndWithoutForcingOne) {
    double rows[] = {0.1, 0.2, 0.3, 0.3999999, 0.5, 0.25, 0.125, 0.125};
    double last = Kelvarulator::convertProMatrixIntoAccumulatedProMatrix(rows, 2, 4, true);
    const double expected[] = {0.1, 0.3, 0.6, 1.0, 0.5, 0.75, 0.875, 1.0};
    for (int i = 0; i < 8; i++)
        EXPECT_DOUBLE_EQ(rows[i], expected[i]) << i;
    EXPECT_DOUBLE_EQ(last, 1.0);
    double unforced[] = {0.1, 0.2, 0.3, 0.3999};
    EXPECT_NEAR(Kelvarulator::convertProMatrixIntoAccumulatedProMatrix(unforced, 1, 4, false), 0.9999, 1e-15);
    double single[] = {0.3};
    Kelvarulator::convertProMatrixIntoAccumulatedProMatrix(single, 1, 1, true);
    EXPECT_EQ(single[0], 1.0);
}

TEST(KelvarulatorSampling, BinarySearchPutsBoundariesInTheLowerItem) {
    // two rows of an accumulated matrix; the second starts at index 4
    const double a[] = {0.1, 0.5, 0.9, 1.0, 0.25, 0.5, 0.75, 0.9999};
    struct Case {
        double u;
        int start, end, starting_index, expected;
    } cases[] = {
        {0.0, 0, 3, 0, 0},     {0.1, 0, 3, 0, 0},    {0.1000001, 0, 3, 0, 1}, {0.5, 0, 3, 0, 1},
        {0.95, 0, 3, 0, 3},    {0.25, 4, 7, 4, 4},   {0.5, 4, 7, 4, 5},       {0.76, 4, 7, 4, 7},
        {0.99995, 4, 7, 4, -1}, {0.3, 2, 3, 0, -1}, {0.6, 2, 3, 0, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Kelvarulator::binarysearchItemWithAccumulatedProbabilityMatrix(a, c.u, c.start, c.end,
                                                                                 c.starting_index),
                  c.expected)
            << "u=" << c.u;
}

// Draws from a row with the most probable item tested first follow the row's probabilities,
// whichever item is tested first, and a row that ends below 1 fails with -1 - start.
TEST(KelvarulatorSampling, DrawsFollowTheRowWhateverItemIsTestedFirst) {
    init_random(7);
    const double probs[] = {0.1, 0.4, 0.4, 0.1};
    double row[8] = {0, 0, 0, 0, 0.1, 0.4, 0.4, 0.1};
    Kelvarulator::convertProMatrixIntoAccumulatedProMatrix(row + 4, 1, 4, true);
    const int n = 200000;
    for (int first = 0; first < 4; first++) {
        std::vector<int> counts(4, 0);
        for (int i = 0; i < n; i++) {
            int item = Kelvarulator::getRandomItemWithAccumulatedProbMatrixMaxProbFirst(row, 4, 4, first, nullptr);
            ASSERT_GE(item, 0);
            ASSERT_LT(item, 4);
            counts[item]++;
        }
        for (int k = 0; k < 4; k++) {
            double sd = std::sqrt(n * probs[k] * (1 - probs[k]));
            EXPECT_LT(std::fabs(counts[k] - n * probs[k]) / sd, Z_BOUND) << "first " << first << " item " << k;
        }
    }
    double short_row[] = {0.0, 0.0, 0.5};
    int failures = 0;
    for (int i = 0; i < 1000; i++) {
        int item = Kelvarulator::getRandomItemWithAccumulatedProbMatrixMaxProbFirst(short_row, 1, 2, 0, nullptr);
        if (item == -2)
            failures++;
        else
            EXPECT_EQ(item, 1);
    }
    EXPECT_GT(failures, 400);
    EXPECT_LT(failures, 600);
}

// Two taxa under JC: the sites differ with probability 3/4 (1 - exp(-4t/3)) for the path
// length t, for short and long paths; the root and the leaves are uniform over the bases.
TEST(KelvarulatorStatistics, TwoTaxaUnderJukesCantorDifferAsTheClosedForm) {
    const int n = 100000;
    for (double t : {0.05, 0.3, 1.5}) {
        std::string newick = "(A:" + convertDoubleToString(t * 0.4) + ",B:" + convertDoubleToString(t * 0.6) + ");";
        Params &params = simulation_settings(newick, "JC", n, 101);
        auto states = simulate(params);
        ASSERT_EQ(states.size(), 2u);
        const auto &a = states["A"], &b = states["B"];
        ASSERT_EQ(a.size(), static_cast<size_t>(n));
        ASSERT_EQ(b.size(), static_cast<size_t>(n));
        int differ = 0;
        std::vector<int> base_counts(4, 0);
        for (int i = 0; i < n; i++) {
            ASSERT_LT(a[i], 4);
            ASSERT_LT(b[i], 4);
            differ += a[i] != b[i];
            base_counts[b[i]]++;
        }
        double p = 0.75 * (1 - std::exp(-4 * t / 3));
        double z = (differ - n * p) / std::sqrt(n * p * (1 - p));
        EXPECT_LT(std::fabs(z), Z_BOUND) << "t=" << t << " differing " << differ << " expected " << n * p;
        for (int k = 0; k < 4; k++) {
            double zk = (base_counts[k] - n * 0.25) / std::sqrt(n * 0.25 * 0.75);
            EXPECT_LT(std::fabs(zk), Z_BOUND) << "t=" << t << " base " << k;
        }
    }
}

// A branch scale multiplies every branch: a scaled half-length tree behaves as the full one.
TEST(KelvarulatorStatistics, BranchScaleMultipliesTheBranchLengths) {
    const int n = 100000;
    Params &params = simulation_settings("(A:0.2,B:0.3);", "JC", n, 5);
    params.kelvar_branch_scale = 2.0;
    auto states = simulate(params);
    int differ = 0;
    for (int i = 0; i < n; i++)
        differ += states["A"][i] != states["B"][i];
    double p = 0.75 * (1 - std::exp(-4 * 1.0 / 3));
    EXPECT_LT(std::fabs((differ - n * p) / std::sqrt(n * p * (1 - p))), Z_BOUND);
}

// ---------------------------------------------------------------------------------------
// GTR on four taxa
// ---------------------------------------------------------------------------------------

typedef std::vector<std::vector<double>> Matrix;

Matrix multiply(const Matrix &x, const Matrix &y) {
    Matrix r(4, std::vector<double>(4, 0.0));
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < 4; j++)
                r[i][j] += x[i][k] * y[k][j];
    return r;
}

// exp(Q t) by scaling, a Taylor series and squaring.
Matrix transition_matrix(const Matrix &q, double t) {
    const int squarings = 10;
    double scale = t / (1 << squarings);
    Matrix a(4, std::vector<double>(4));
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            a[i][j] = q[i][j] * scale;
    Matrix result(4, std::vector<double>(4, 0.0)), term(4, std::vector<double>(4, 0.0));
    for (int i = 0; i < 4; i++)
        result[i][i] = term[i][i] = 1.0;
    for (int k = 1; k <= 20; k++) {
        term = multiply(term, a);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                term[i][j] /= k;
                result[i][j] += term[i][j];
            }
    }
    for (int s = 0; s < squarings; s++)
        result = multiply(result, result);
    return result;
}

TEST(KelvarulatorStatistics, FourTaxonPatternsUnderGtrMatchThePatternProbabilities) {
    const double rates[6] = {1.5, 3.0, 0.7, 1.2, 4.0, 1.0}; // AC AG AT CG CT GT
    const double pi[4] = {0.1, 0.2, 0.3, 0.4};
    Matrix q(4, std::vector<double>(4, 0.0));
    int r = 0;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++, r++) {
            q[i][j] = rates[r] * pi[j];
            q[j][i] = rates[r] * pi[i];
        }
    double mean_rate = 0;
    for (int i = 0; i < 4; i++) {
        double row = 0;
        for (int j = 0; j < 4; j++)
            if (j != i)
                row += q[i][j];
        q[i][i] = -row;
        mean_rate += pi[i] * row;
    }
    for (auto &row : q)
        for (double &x : row)
            x /= mean_rate;
    // ((A,B),(C,D)) with an inner branch of 0.15
    const double ta = 0.1, tb = 0.4, tc = 0.25, td = 0.05, tin = 0.15;
    Matrix pa = transition_matrix(q, ta), pb = transition_matrix(q, tb), pc = transition_matrix(q, tc),
           pd = transition_matrix(q, td), pin = transition_matrix(q, tin);
    std::vector<double> expected(256, 0.0);
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++)
            for (int c = 0; c < 4; c++)
                for (int d = 0; d < 4; d++) {
                    double sum = 0;
                    for (int x = 0; x < 4; x++)
                        for (int y = 0; y < 4; y++)
                            sum += pi[x] * pa[x][a] * pb[x][b] * pin[x][y] * pc[y][c] * pd[y][d];
                    expected[a * 64 + b * 16 + c * 4 + d] = sum;
                }

    const int n = 100000;
    Params &params = simulation_settings("(A:0.1,B:0.4,(C:0.25,D:0.05):0.15);",
                                         "GTR{1.5,3.0,0.7,1.2,4.0}+F{0.1,0.2,0.3,0.4}", n, 2024);
    auto states = simulate(params);
    ASSERT_EQ(states.size(), 4u);
    std::vector<int> observed(256, 0);
    for (int i = 0; i < n; i++)
        observed[states["A"][i] * 64 + states["B"][i] * 16 + states["C"][i] * 4 + states["D"][i]]++;
    std::vector<double> expected_counts(256);
    for (int k = 0; k < 256; k++)
        expected_counts[k] = expected[k] * n;
    EXPECT_GT(kelvar_simulation::pooled_chi_square_p(observed, expected_counts), 1e-4);
}

// ---------------------------------------------------------------------------------------
// Rate heterogeneity and mixtures
// ---------------------------------------------------------------------------------------

double jc_difference(double t) { return 0.75 * (1 - std::exp(-4 * t / 3)); }

std::vector<double> discrete_gamma_mean_rates(double a, int k_count) {
    return kelvar_simulation::discrete_gamma_mean_rates(a, k_count);
}

int count_differences(std::map<std::string, std::vector<uint16_t>> &states) {
    int differ = 0;
    for (size_t i = 0; i < states["A"].size(); i++)
        differ += states["A"][i] != states["B"][i];
    return differ;
}

// Two taxa under JC with site rates: the fraction of differing sites is the mean of the
// closed form over the rate categories or the continuous Gamma (zero for invariable sites).
TEST(KelvarulatorStatistics, SiteRatesScaleTheDifferencesOfTwoTaxa) {
    const int n = 100000;
    const double t = 0.5;
    std::vector<double> gamma = discrete_gamma_mean_rates(0.5, 4);
    double expected_gamma = 0, expected_invar_gamma = 0;
    for (double r : gamma) {
        expected_gamma += jc_difference(r * t) / 4;
        expected_invar_gamma += 0.7 * jc_difference(r / 0.7 * t) / 4;
    }
    // free rates: weights 0.2, 0.5, 0.3 with rates 0.1, 1, 1.6 (mean rate 1)
    double expected_free = 0.2 * jc_difference(0.1 * t) + 0.5 * jc_difference(t) + 0.3 * jc_difference(1.6 * t);
    // continuous Gamma rates r (shape a, mean 1): E[exp(-l r)] = (1 + l / a)^-a; with
    // invariable sites the variable ones carry r / (1 - p)
    auto continuous = [t](double a, double p) {
        return (1 - p) * 0.75 * (1 - std::pow(1 + 4 * t / (3 * a * (1 - p)), -a));
    };
    struct Case {
        const char *model;
        double expected;
    } cases[] = {
        {"JC+G4{0.5}", expected_gamma},
        {"JC+R3{0.2,0.1,0.5,1.0,0.3,1.6}", expected_free},
        {"JC+I{0.3}+G4{0.5}", expected_invar_gamma},
        {"JC+GC{0.5}", continuous(0.5, 0)},
        {"JC+I{0.3}+GC{0.5}", continuous(0.5, 0.3)},
    };
    for (const Case &c : cases) {
        Params &params = simulation_settings("(A:0.2,B:0.3);", c.model, n, 77);
        auto states = simulate(params);
        int differ = count_differences(states);
        double z = (differ - n * c.expected) / std::sqrt(n * c.expected * (1 - c.expected));
        EXPECT_LT(std::fabs(z), Z_BOUND) << c.model << ": " << differ << " differing, expected " << n * c.expected;
    }
}

// A two-class F81 mixture: the joint states of two taxa follow the class weights, each class
// with its own frequencies at the root and along the branches (closed-form F81 matrices).
TEST(KelvarulatorStatistics, MixtureClassesKeepTheirWeightsAndFrequencies) {
    const double weights[2] = {0.3, 0.7};
    const double freqs[2][4] = {{0.7, 0.1, 0.1, 0.1}, {0.1, 0.1, 0.2, 0.6}};
    const double ta = 0.2, tb = 0.3;
    std::vector<double> expected(16, 0.0);
    for (int c = 0; c < 2; c++) {
        double sum_sq = 0;
        for (double f : freqs[c])
            sum_sq += f * f;
        double beta = 1 / (1 - sum_sq);
        auto p = [&](int i, int j, double t) {
            double e = std::exp(-beta * t);
            return (i == j ? e : 0.0) + (1 - e) * freqs[c][j];
        };
        for (int a = 0; a < 4; a++)
            for (int b = 0; b < 4; b++)
                for (int x = 0; x < 4; x++)
                    expected[a * 4 + b] += weights[c] * freqs[c][x] * p(x, a, ta) * p(x, b, tb);
    }
    const int n = 100000;
    Params &params = simulation_settings(
        "(A:0.2,B:0.3);", "MIX{F81+F{0.7,0.1,0.1,0.1}:1:0.3,F81+F{0.1,0.1,0.2,0.6}:1:0.7}", n, 31);
    auto states = simulate(params);
    std::vector<int> observed(16, 0);
    for (int i = 0; i < n; i++)
        observed[states["A"][i] * 4 + states["B"][i]]++;
    double chi2 = 0;
    for (int k = 0; k < 16; k++)
        chi2 += (observed[k] - n * expected[k]) * (observed[k] - n * expected[k]) / (n * expected[k]);
    boost::math::chi_squared distribution(15);
    EXPECT_LT(chi2, boost::math::quantile(boost::math::complement(distribution, 1e-4)));
}

// One simulation by the rate variant of the settings' model, kept for its per-site classes;
// the tree the two simulators share goes with the run.
struct VariantRun {
    std::unique_ptr<Kelvarulator> simulator, variant;
    explicit VariantRun(Params &params) {
        testing::internal::CaptureStdout();
        simulator.reset(kelvar_simulation::build(params));
        variant.reset(createRateVariant(simulator.get()));
        if (variant) {
            std::vector<uint16_t> root;
            variant->generatePartitionAlignment(root, "");
        }
        testing::internal::GetCapturedStdout();
    }
    ~VariantRun() {
        variant.reset();
        delete simulator->tree->aln;
        delete simulator->tree;
    }
};

// On event-by-event branches of a two-class JC mixture with class rates 1:4, the sites of
// each class differ between two taxa as often as JC at that class's own rate predicts; both
// for a short-branch threshold that sends the branches by events and for a sub-level mixture.
TEST(KelvarulatorStatistics, EventBranchesOfAMixtureKeepEachClassRate) {
    const int n = 20000;
    const double t = 0.05;
    for (bool sub_level : {false, true}) {
        Params &params = simulation_settings("(A:0.05,B:0.05);", "MIX{JC:1:0.5,JC:4:0.5}", n, 41 + sub_level);
        if (sub_level) {
            params.kelvar_mixture_at_sub_level = true;
        } else {
            // every branch below the threshold goes by events
            params.kelvar_simulation_thresh = 1;
            params.command_line += " --simulation-thresh 1 ";
        }
        VariantRun run(params);
        Kelvarulator *simulator = run.simulator.get(), *variant = run.variant.get();
        ASSERT_TRUE(variant);
        ModelSubst *model = simulator->tree->getModel();
        ASSERT_EQ(model->getNMixtures(), 2);
        double rates[2];
        for (int c = 0; c < 2; c++)
            rates[c] = dynamic_cast<ModelMarkov *>(model->getMixtureClass(c))->total_subst_rate;
        ASSERT_NEAR(rates[1] / rates[0], 4.0, 1e-8);
        kelvar_simulation::LeafStates states;
        kelvar_simulation::collect_leaf_states(simulator->tree->root, nullptr, states);
        const std::vector<int16_t> &classes = variant->site_specific_model_index;
        ASSERT_EQ(static_cast<int>(classes.size()), n);
        int sites[2] = {0, 0}, differ[2] = {0, 0};
        for (int i = 0; i < n; i++) {
            sites[classes[i]]++;
            differ[classes[i]] += states["A"][i] != states["B"][i];
        }
        for (int c = 0; c < 2; c++) {
            double p = 0.75 * (1 - std::exp(-4.0 / 3.0 * 2 * t * rates[c]));
            double z = (differ[c] - sites[c] * p) / std::sqrt(sites[c] * p * (1 - p));
            EXPECT_LT(std::fabs(z), Z_BOUND) << "sub-level " << sub_level << " class " << c << ": " << differ[c]
                                             << " of " << sites[c] << ", expected " << sites[c] * p;
        }
    }
}

// Under a sub-level mixture a substitution jumps by a class drawn anew, yet afterwards every
// site still leaves its state at the F81 rate of its own class, beta_c (1 - pi_c[state]),
// and the total stays the sum over the sites.
TEST(KelvarulatorStatistics, SubLevelSubstitutionsKeepEverySiteAtItsClassRate) {
    const double freqs[2][4] = {{0.7, 0.1, 0.1, 0.1}, {0.1, 0.1, 0.2, 0.6}};
    double beta[2];
    for (int c = 0; c < 2; c++) {
        double sum_sq = 0;
        for (double f : freqs[c])
            sum_sq += f * f;
        beta[c] = 1 / (1 - sum_sq);
    }
    const int n = 60;
    Params &params = simulation_settings(
        "(A:0.1,B:0.1);", "MIX{F81+F{0.7,0.1,0.1,0.1}:1:0.5,F81+F{0.1,0.1,0.2,0.6}:1:0.5}", n, 53);
    params.kelvar_mixture_at_sub_level = true;
    VariantRun run(params);
    Kelvarulator *simulator = run.simulator.get(), *variant = run.variant.get();
    ASSERT_TRUE(variant);
    std::vector<uint16_t> sequence = simulator->tree->root->sequence->sequence_chunks[0];
    ASSERT_EQ(static_cast<int>(sequence.size()), n);
    const std::vector<int16_t> &classes = variant->site_specific_model_index;
    ASSERT_EQ(static_cast<int>(classes.size()), n);
    double total = 0;
    int gaps = 0;
    std::vector<double> by_site;
    variant->initVariables4RateMatrix(0, total, gaps, by_site, sequence);
    for (int event = 0; event < 3000; event++) {
        variant->handleSubs(0, total, by_site, sequence, 2, nullptr);
        double sum = 0;
        for (int i = 0; i < n; i++) {
            double expected = beta[classes[i]] * (1 - freqs[classes[i]][sequence[i]]);
            ASSERT_NEAR(by_site[i], expected, 1e-8 * expected) << "event " << event << " site " << i;
            sum += expected;
        }
        ASSERT_NEAR(total, sum, 1e-8 * sum) << "event " << event;
    }
}

// Protein frequencies given by the user hold at a leaf near the root and after a long branch.
TEST(KelvarulatorStatistics, ProteinStatesKeepTheStationaryFrequencies) {
    std::vector<double> freqs(20);
    std::string text;
    for (int i = 0; i < 20; i++) {
        freqs[i] = (i + 1) / 210.0;
        text += (i ? "," : "") + convertDoubleToString(freqs[i]);
    }
    const int n = 50000;
    Params &params = simulation_settings("(A:0.01,B:3.0);", "LG+F{" + text + "}", n, 9);
    auto states = simulate(params);
    boost::math::chi_squared distribution(19);
    double bound = boost::math::quantile(boost::math::complement(distribution, 1e-4));
    for (const char *leaf : {"A", "B"}) {
        std::vector<int> counts(20, 0);
        for (uint16_t s : states[leaf]) {
            ASSERT_LT(s, 20);
            counts[s]++;
        }
        double chi2 = 0;
        for (int i = 0; i < 20; i++)
            chi2 += (counts[i] - n * freqs[i]) * (counts[i] - n * freqs[i]) / (n * freqs[i]);
        EXPECT_LT(chi2, bound) << leaf;
    }
}

} // namespace
