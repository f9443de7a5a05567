// Branch-specific models and root frequencies from a root branch, against closed-form F81
// and JC transition probabilities.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/kelvar.h"
#include "simulator/kelvarulator.h"
#include "tests/tools/kelvar_simulation.h"
#include "utils/params.h"

namespace {

const int N = 100000;

void expect_share(int count, double p, const std::string &what) {
    double z = (count - N * p) / std::sqrt(N * p * (1 - p));
    EXPECT_LT(std::fabs(z), 4.5) << what << ": " << count << " of " << N << ", expected " << N * p;
}

// B's branch runs under F81 with frequencies (0.7, 0.1, 0.1, 0.1) ("/" for ","), the rest of
// the tree under JC: B is A (the uniform root) with probability e + (1 - e) / 4 and shows
// state A with probability e / 4 + (1 - e) 0.7, e = exp(-beta t); D keeps the JC law.
TEST(KelvarulatorBranchModels, ABranchEvolvesUnderItsOwnModel) {
    const double t = 0.8, d = 0.5;
    Params &params = kelvar_simulation::settings(
        "(A:0,B:0.8[&model=F81+F{0.7/0.1/0.1/0.1}],C:0,D:0.5);", "JC", N, 12);
    auto states = kelvar_simulation::simulate(params);
    ASSERT_EQ(states.size(), 4u);
    double pi[4] = {0.7, 0.1, 0.1, 0.1};
    double beta = 1 / (1 - (pi[0] * pi[0] + 3 * pi[1] * pi[1]));
    double e = std::exp(-beta * t);
    int same_ab = 0, b_is_a = 0, same_ad = 0, same_ac = 0;
    for (int i = 0; i < N; i++) {
        same_ab += states["A"][i] == states["B"][i];
        b_is_a += states["B"][i] == 0;
        same_ad += states["A"][i] == states["D"][i];
        same_ac += states["A"][i] == states["C"][i];
    }
    EXPECT_EQ(same_ac, N);
    expect_share(same_ab, e + (1 - e) * 0.25, "B equal to A");
    expect_share(b_is_a, e * 0.25 + (1 - e) * 0.7, "state A at B");
    expect_share(same_ad, 0.25 + 0.75 * std::exp(-4 * d / 3), "D equal to A");
}

// Frequencies on the branches leaving the root set the root's composition; a sum other than
// 1 is rescaled; a count other than the number of states is an error.
TEST(KelvarulatorBranchModels, RootBranchFrequenciesSetTheRootComposition) {
    struct Case {
        const char *freqs;
        double expected[4];
    } cases[] = {
        {"0.1/0.2/0.3/0.4", {0.1, 0.2, 0.3, 0.4}},
        {"0.1/0.2/0.3/0.3", {1 / 9.0, 2 / 9.0, 3 / 9.0, 3 / 9.0}},
    };
    for (const Case &c : cases) {
        std::string f = c.freqs;
        std::string newick = "(A:0[&freqs=" + f + "],B:0[&freqs=" + f + "],C:0[&freqs=" + f + "]);";
        Params &params = kelvar_simulation::settings(newick, "JC", N, 13);
        auto states = kelvar_simulation::simulate(params);
        std::vector<int> counts(4, 0);
        for (uint16_t s : states["B"])
            counts[s]++;
        for (int k = 0; k < 4; k++)
            expect_share(counts[k], c.expected[k], std::string(c.freqs) + " state " + std::to_string(k));
    }
    EXPECT_EXIT(
        {
            Params &params = kelvar_simulation::settings(
                "(A:0[&freqs=0.5/0.5/0],B:0[&freqs=0.5/0.5/0],C:0[&freqs=0.5/0.5/0]);", "JC", 10, 1);
            kelvar_simulation::simulate(params);
        },
        ::testing::ExitedWithCode(2), "The number of frequencies \\(3\\) is different from the number of states \\(4\\)");
}

// Frequencies on a branch leaving the root the user wrote, whether it leads to a leaf or to a
// clade, in rooted and unrooted trees: the root sequence follows them and each leaf at
// distance d from that root shows state x with the JC probability
// 0.25 + (f_x - 0.25) exp(-4d/3). Each alignment of a run draws its root again.
TEST(KelvarulatorBranchModels, FrequenciesOnAnyRootBranchSetTheRootOfTheWholeTree) {
    const int n = 20000;
    const double f[4] = {0.7, 0.1, 0.1, 0.1};
    const std::string F = "[&freqs=0.7/0.1/0.1/0.1]";
    struct Case {
        std::string newick;
        std::map<std::string, double> depth; // distance of each leaf from the written root
    } cases[] = {
        // a clade branch at a root that also holds a leaf
        {"((A:0.05,B:0.1):0.2" + F + ",(C:0.1,D:0.3):0.1,E:0.4);",
         {{"A", 0.25}, {"B", 0.3}, {"C", 0.2}, {"D", 0.4}, {"E", 0.4}}},
        // a root without a leaf: the root sequence sits at the written root, not inside a clade
        {"((A:0.05,B:0.1):0.6" + F + ",(C:0.1,D:0.3):0.1,(E:0.2,F:0.1):0.05);",
         {{"A", 0.65}, {"B", 0.7}, {"C", 0.2}, {"D", 0.4}, {"E", 0.25}, {"F", 0.15}}},
        // a rooted tree: the two branches below the root leaf
        {"((A:0.1,B:0.2):0.3,(C:0.05,D:0.4):0.1" + F + ");", {{"A", 0.4}, {"B", 0.5}, {"C", 0.15}, {"D", 0.5}}},
        // a leaf branch
        {"((A:0.1,B:0.2):0.3,C:0.2,D:0.1" + F + ");", {{"A", 0.4}, {"B", 0.5}, {"C", 0.2}, {"D", 0.1}}},
    };
    for (const Case &c : cases) {
        Params &params = kelvar_simulation::settings(c.newick, "JC", n, 17);
        testing::internal::CaptureStdout();
        std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
        testing::internal::GetCapturedStdout();
        Kelvarulator *pointer = simulator.get();
        for (int alignment = 1; alignment <= 2; alignment++) {
            std::vector<uint16_t> root;
            testing::internal::CaptureStdout();
            generatePartitionAlignmentFromSingleSimulator(pointer, root, "");
            testing::internal::GetCapturedStdout();
            kelvar_simulation::LeafStates states;
            kelvar_simulation::collect_leaf_states(simulator->tree->root, nullptr, states);
            ASSERT_EQ(states.size(), c.depth.size()) << c.newick;
            for (const auto &leaf : c.depth) {
                std::vector<int> counts(4, 0);
                for (uint16_t x : states[leaf.first])
                    counts[x]++;
                std::vector<double> expected(4);
                for (int x = 0; x < 4; x++)
                    expected[x] = n * (0.25 + (f[x] - 0.25) * std::exp(-4 * leaf.second / 3));
                EXPECT_GT(kelvar_simulation::pooled_chi_square_p(counts, expected), 1e-4)
                    << c.newick << " alignment " << alignment << " leaf " << leaf.first << ": " << counts[0]
                    << " A, expected " << expected[0];
            }
        }
        delete simulator->tree->aln;
        delete simulator->tree;
    }
}

// Frequencies that cannot be used are refused before anything is simulated: on a branch that
// does not leave the root, negative, not numbers, or all zero.
TEST(KelvarulatorBranchModels, UnusableRootFrequenciesAreErrors) {
    struct Case {
        const char *newick, *message;
    } cases[] = {
        {"((A:0.1[&freqs=0.7/0.1/0.1/0.1],B:0.1):0.1,C:0.1,D:0.1);",
         "branch to the taxa A carries \\[&freqs=0.7/0.1/0.1/0.1\\].*only read on a branch leaving the root"},
        {"(((A:0.1,B:0.1):0.1[&freqs=0.7/0.1/0.1/0.1],C:0.1):0.1,D:0.1,E:0.1);",
         "branch to the taxa A,B carries"},
        {"((A:0.1,B:0.1):0.1[&freqs=-0.1/0.5/0.3/0.3],C:0.1,D:0.1);",
         "The frequency -0.1 in freqs=-0.1/0.5/0.3/0.3 is not a non-negative number"},
        {"((A:0.1,B:0.1):0.1[&freqs=0/0/0/0],C:0.1,D:0.1);", "The frequencies freqs=0/0/0/0 sum to 0"},
        {"((A:0.1,B:0.1):0.1[&freqs=x/0.5/0.3/0.2],C:0.1,D:0.1);", "ERROR: "},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(
            {
                Params &params = kelvar_simulation::settings(c.newick, "JC", 100, 1);
                kelvar_simulation::simulate(params);
            },
            ::testing::ExitedWithCode(2), c.message)
            << c.newick;
}

// A heterotachous branch model takes one length per class from the branch's "lengths": B
// differs from A at a class-k site with the JC probability of length l_k, weighted by the
// class weights. Missing or miscounted lengths are errors.
TEST(KelvarulatorBranchModels, AHeterotachousBranchUsesItsOwnLengths) {
    const double w[2] = {0.3, 0.7}, l[2] = {0.1, 1.5};
    Params &params = kelvar_simulation::settings(
        "(A:0,B:0.5[&model=JC+H2{0.3/0.7},lengths=0.1/1.5],C:0,D:0.5);", "JC", N, 14);
    auto states = kelvar_simulation::simulate(params);
    int differ = 0;
    for (int i = 0; i < N; i++)
        differ += states["A"][i] != states["B"][i];
    double expected = 0;
    for (int k = 0; k < 2; k++)
        expected += w[k] * 0.75 * (1 - std::exp(-4 * l[k] / 3));
    expect_share(differ, expected, "B differs from A");

    struct Bad {
        const char *branch;
        const char *message;
    } bad[] = {
        {"B:0.5[&model=JC+H2{0.3/0.7}]", "To use Heterotachy model, please specify multiple lengths for the current "
                                          "branch by \\[&model=...,lengths=<length_0>/.../<length_n>\\]"},
        {"B:0.5[&model=JC+H2{0.3/0.7},lengths=0.1/0.2/0.3]",
         "The number of lengths \\(3\\) is different from the number of caterogies \\(2\\)"},
        {"B:0.5[&model=JC+H2{0.3/0.7},lengths=0.1/-0.2]", "must be non-negative numbers"},
    };
    for (const Bad &b : bad)
        EXPECT_EXIT(
            {
                Params &p = kelvar_simulation::settings(std::string("(A:0,") + b.branch + ",C:0);", "JC", 10, 1);
                kelvar_simulation::simulate(p);
            },
            ::testing::ExitedWithCode(2), b.message)
            << b.branch;
}

// A heterotachous tree model reads one length per class on each branch ("B:0.5[0.1/1.5]"):
// B differs from A as for the weighted classes, and a branch with a miscounted list stops.
TEST(KelvarulatorBranchModels, AHeterotachousTreeUsesItsClassLengths) {
    Params &params = kelvar_simulation::settings("(A:0,B:0.5[0.1/1.5],C:0.2,D:0.4[0.3/0.5]);", "JC+H2{0.3/0.7}", N, 15);
    auto states = kelvar_simulation::simulate(params);
    int differ = 0;
    for (int i = 0; i < N; i++)
        differ += states["A"][i] != states["B"][i];
    expect_share(differ, 0.3 * 0.75 * (1 - std::exp(-4 * 0.1 / 3)) + 0.7 * 0.75 * (1 - std::exp(-4 * 1.5 / 3)),
                 "B differs from A");
    EXPECT_EXIT(
        {
            Params &p = kelvar_simulation::settings("(A:0,B:0.5[0.1/0.2/0.3],C:0.2);", "JC+H2{0.3/0.7}", 10, 1);
            kelvar_simulation::simulate(p);
        },
        ::testing::ExitedWithCode(2), "The number of lengths \\(3\\) is different from the number of caterogies \\(2\\)");
}

} // namespace
