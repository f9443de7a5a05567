// Constant and variable sites in simulation: the length ratio of an ascertainment-corrected
// model against the constant-site probability computed here in closed form, the removal of
// constant sites, and the share of constant sites under invariable sites.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/kelvar.h"
#include "simulator/kelvarulator.h"
#include "tests/tools/kelvar_simulation.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// ((A:a,B:b):e,C:c,D:d) with these lengths.
const double LA = 0.1, LB = 0.25, LE = 0.15, LC = 0.3, LD = 0.05;
const char *const QUARTET = "((A:0.1,B:0.25):0.15,C:0.3,D:0.05);";

double jc(double t, bool same) {
    double e = std::exp(-4 * t / 3);
    return same ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
}

// Probability that the quartet shows one base at all four leaves under JC with every length
// multiplied by scale: a sum over the two inner states.
double quartet_constant_jc(double scale) {
    double total = 0;
    for (int s = 0; s < 4; s++)
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++)
                total += 0.25 * jc(LE * scale, x == y) * jc(LC * scale, x == s) * jc(LD * scale, x == s) *
                         jc(LA * scale, y == s) * jc(LB * scale, y == s);
    return total;
}

std::vector<double> discrete_gamma_mean_rates(double a, int k_count) {
    return kelvar_simulation::discrete_gamma_mean_rates(a, k_count);
}

Params &settings(const std::string &newick, const std::string &model, int length, int seed) {
    return kelvar_simulation::settings(newick, model, length, seed);
}

// A simulator built from the settings; the tree and its alignment shell go with it.
struct Built {
    std::unique_ptr<Kelvarulator> simulator;
    explicit Built(Params &params) {
        testing::internal::CaptureStdout();
        simulator.reset(kelvar_simulation::build(params));
        testing::internal::GetCapturedStdout();
    }
    ~Built() {
        delete simulator->tree->aln;
        delete simulator->tree;
    }
};

void set_leaf_states(Node *node, Node *dad, std::map<std::string, std::vector<uint16_t>> &rows) {
    if (node->isLeaf())
        node->sequence->sequence_chunks[0] = rows[node->name];
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            set_leaf_states(nei->node, node, rows);
}

bool column_constant(const kelvar_simulation::LeafStates &states, size_t i) {
    uint16_t first = states.begin()->second[i];
    for (const auto &leaf : states)
        if (leaf.second[i] != first)
            return false;
    return true;
}

// The number of positions simulated per position kept is 1 / (1 - p) + 0.1 for the closed-form
// constant-site probability p, with site rates, invariable sites and a branch scale.
TEST(KelvarulatorAscertainment, LengthRatioFollowsTheConstantSiteProbability) {
    std::vector<double> gamma = discrete_gamma_mean_rates(0.5, 4);
    double p_gamma = 0;
    for (double r : gamma)
        p_gamma += quartet_constant_jc(r) / 4;
    struct Case {
        const char *model;
        double branch_scale;
        double constant;
    } cases[] = {
        {"JC+ASC", 1.0, quartet_constant_jc(1.0)},
        {"JC+ASC", 2.5, quartet_constant_jc(2.5)},
        {"JC+ASC+G4{0.5}", 1.0, p_gamma},
        {"JC+ASC+I{0.2}", 1.0, 0.2 + 0.8 * quartet_constant_jc(1 / 0.8)},
    };
    for (const Case &c : cases) {
        Params &params = settings(QUARTET, c.model, 1000, 3);
        params.kelvar_branch_scale = c.branch_scale;
        Built built(params);
        double expected = 1 / (1 - c.constant) + 0.1;
        EXPECT_NEAR(built.simulator->length_ratio, expected, 1e-10 * expected) << c.model << " x" << c.branch_scale;
        EXPECT_NEAR(built.simulator->inverse_length_ratio, 1 / expected, 1e-10) << c.model;
        EXPECT_EQ(built.simulator->expected_num_sites, static_cast<int>(std::round(1000 * expected))) << c.model;
    }
    // without the correction nothing extra is simulated; --length-ratio replaces the estimate
    Params &plain = settings(QUARTET, "JC+G4{0.5}", 1000, 3);
    Built without(plain);
    EXPECT_EQ(without.simulator->length_ratio, 1.0);
    EXPECT_EQ(without.simulator->expected_num_sites, 1000);
    Params &given = settings(QUARTET, "JC+ASC", 1000, 3);
    given.kelvar_length_ratio = 3;
    given.command_line += "--length-ratio 3 ";
    Built with_option(given);
    EXPECT_EQ(with_option.simulator->length_ratio, 3.0);
    EXPECT_EQ(with_option.simulator->expected_num_sites, 3000);
}

// Every written site is variable and every leaf has the requested length, under models with
// and without site rates.
TEST(KelvarulatorAscertainment, SimulatedAlignmentsHoldOnlyVariableSites) {
    for (const char *model : {"JC+ASC", "HKY{2}+F{0.4,0.3,0.2,0.1}+ASC+G4{0.3}", "JC+ASC+I{0.3}"}) {
        Params &params = settings(QUARTET, model, 3000, 11);
        auto states = kelvar_simulation::simulate(params);
        ASSERT_EQ(states.size(), 4u) << model;
        int constant = 0;
        for (const auto &leaf : states)
            ASSERT_EQ(leaf.second.size(), 3000u) << model << " " << leaf.first;
        for (size_t i = 0; i < 3000; i++)
            constant += column_constant(states, i);
        EXPECT_EQ(constant, 0) << model;
    }
}

// Probability of the quartet showing the bases a, b, c, d at A, B, C, D under JC with every
// length multiplied by scale: a sum over the two inner states.
double quartet_pattern_jc(int a, int b, int c, int d, double scale) {
    double total = 0;
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++)
            total += 0.25 * jc(LE * scale, x == y) * jc(LC * scale, x == c) * jc(LD * scale, x == d) *
                     jc(LA * scale, y == a) * jc(LB * scale, y == b);
    return total;
}

// The kept sites are a sample of the model conditioned on the site being variable: every
// site is checked at every leaf, so a site that differs only at the leaf visited last is kept
// as often as the model gives it. Chi-square of the 252 variable patterns (cells expected
// below 5 pooled) against the conditional probabilities summed here over the inner states.
TEST(KelvarulatorAscertainment, VariablePatternsFollowTheModelGivenVariability) {
    const int n = 40000;
    std::vector<double> gamma = discrete_gamma_mean_rates(0.5, 4);
    struct Case {
        const char *model;
        std::vector<double> rates; // equal-weight rate categories
    } cases[] = {
        {"JC+ASC", {1.0}},
        {"JC+ASC+G4{0.5}", gamma},
    };
    for (const Case &c : cases) {
        std::vector<double> expected(256, 0.0);
        for (int k = 0; k < 256; k++) {
            int a = k >> 6, b = (k >> 4) & 3, s = (k >> 2) & 3, d = k & 3;
            if (a == b && b == s && s == d)
                continue;
            for (double r : c.rates)
                expected[k] += quartet_pattern_jc(a, b, s, d, r) / c.rates.size();
        }
        double variable = 0;
        for (double e : expected)
            variable += e;
        Params &params = settings(QUARTET, c.model, n, 66);
        auto states = kelvar_simulation::simulate(params);
        ASSERT_EQ(states.size(), 4u) << c.model;
        std::vector<double> observed(256, 0.0);
        for (int i = 0; i < n; i++)
            observed[states["A"][i] * 64 + states["B"][i] * 16 + states["C"][i] * 4 + states["D"][i]]++;
        std::vector<double> expected_counts(256);
        for (int k = 0; k < 256; k++) {
            expected_counts[k] = n * expected[k] / variable;
            if (expected[k] == 0) {
                EXPECT_EQ(observed[k], 0) << c.model << ": constant pattern " << k << " kept";
            }
        }
        EXPECT_GT(kelvar_simulation::pooled_chi_square_p(observed, expected_counts), 1e-4) << c.model;
    }
}

// The mask: the unknown state agrees with any state, two different known states make a site
// variable; the variable sites are kept in order.
TEST(KelvarulatorAscertainment, RemovalKeepsTheVariableSitesInOrder) {
    Params &params = settings("(A:0.1,B:0.1,C:0.1);", "JC", 7, 1);
    Built built(params);
    Kelvarulator &sim = *built.simulator;
    const uint16_t U = static_cast<uint16_t>(sim.STATE_UNKNOWN);
    // columns: U/1/1 constant, 0/U/2 variable, 3/3/3 constant, U/U/U constant, 1/2/1 variable,
    // 2/2/U constant, 0/1/2 variable
    std::map<std::string, std::vector<uint16_t>> rows = {
        {"A", {U, 0, 3, U, 1, 2, 0}}, {"B", {1, U, 3, U, 2, 2, 1}}, {"C", {1, 2, 3, U, 1, U, 2}}};
    set_leaf_states(sim.tree->root, nullptr, rows);
    sim.expected_num_sites = 7;
    sim.inverse_length_ratio = 3.0 / 7;
    testing::internal::CaptureStdout();
    sim.removeConstantSites();
    testing::internal::GetCapturedStdout();
    std::map<std::string, std::vector<uint16_t>> expected = {{"A", {0, 1, 0}}, {"B", {U, 2, 1}}, {"C", {2, 1, 2}}};
    auto states = kelvar_simulation::LeafStates();
    kelvar_simulation::collect_leaf_states(sim.tree->root, nullptr, states);
    EXPECT_EQ(states, expected);

    // asking for four variable sites when three exist is an error naming the ratio
    sim.inverse_length_ratio = 4.0 / 7;
    EXPECT_EXIT(
        {
            set_leaf_states(sim.tree->root, nullptr, rows);
            sim.length_ratio = 1.75;
            sim.removeConstantSites();
        },
        ::testing::ExitedWithCode(2), "number of variant sites is less than the expected sequence length.*"
                                      "The current <LENGTH_RATIO> is 1.75");
}

// A model under which every site is constant (all branches of length 0) cannot give variable
// sites: a fatal error, never an endless or enormous simulation.
TEST(KelvarulatorAscertainment, EveryoneConstantIsAFatalError) {
    EXPECT_EXIT(
        {
            Params &params = settings("(A:0,B:0,C:0);", "JC+ASC", 100, 1);
            Built built(params);
            std::vector<uint16_t> root;
            Kelvarulator *pointer = built.simulator.get();
            generatePartitionAlignmentFromSingleSimulator(pointer, root, "");
        },
        ::testing::ExitedWithCode(2), "ERROR: ");
}

// Invariable sites alone: the share of constant columns is p plus (1 - p) times the
// constant-site probability of variable sites, which evolve for the branch length / (1 - p);
// p = 0 is the plain model, long branches leave the invariable sites unchanged.
TEST(KelvarulatorInvariable, ConstantShareIsTheInvariableProportionPlusTheModelsOwn) {
    const int n = 100000;
    struct Case {
        const char *model;
        double p, scale;
    } cases[] = {
        {"JC+I{0}", 0.0, 1.0},
        {"JC+I{0.5}", 0.5, 1.0},
        {"JC+I{0.5}", 0.5, 20.0},
        {"JC+I{0.25}", 0.25, 3.0},
    };
    for (const Case &c : cases) {
        Params &params = settings(QUARTET, c.model, n, 21);
        params.kelvar_branch_scale = c.scale;
        auto states = kelvar_simulation::simulate(params);
        ASSERT_EQ(states.size(), 4u);
        int constant = 0;
        for (int i = 0; i < n; i++)
            constant += column_constant(states, i);
        double expected = c.p + (1 - c.p) * quartet_constant_jc(c.scale / (1 - c.p));
        double z = (constant - n * expected) / std::sqrt(n * expected * (1 - expected));
        EXPECT_LT(std::fabs(z), 4.5) << c.model << " x" << c.scale << ": " << constant << " constant, expected "
                                     << n * expected;
    }
}

} // namespace
