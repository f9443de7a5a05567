// FunDi permutations (chosen sites moved in the chosen taxa only) and sequencing error (the
// error proportion of every leaf's sites changed, gaps never).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "main/kelvar.h"
#include "model/modelsubst.h"
#include "simulator/kelvarulator.h"
#include "tests/tools/kelvar_simulation.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

// round(p L) distinct sites, their new positions a permutation of them, no site kept.
TEST(KelvarulatorFundi, PermutationMovesEverySelectedSite) {
    std::mt19937 engine(5);
    init_random(17);
    for (int trial = 0; trial < 300; trial++) {
        int length = std::uniform_int_distribution<int>(2, 200)(engine);
        double p = std::uniform_real_distribution<double>(0, 0.99)(engine);
        int k = static_cast<int>(std::round(p * length));
        if (k < 2)
            continue;
        std::vector<FunDi_Item> items;
        Kelvarulator::selectAndPermuteSites(items, p, length);
        ASSERT_EQ(static_cast<int>(items.size()), k);
        std::multiset<int> selected, moved;
        for (const FunDi_Item &item : items) {
            ASSERT_NE(item.selected_site, item.new_position) << "trial " << trial;
            ASSERT_GE(item.selected_site, 0);
            ASSERT_LT(item.selected_site, length);
            selected.insert(item.selected_site);
            moved.insert(item.new_position);
        }
        ASSERT_EQ(std::set<int>(selected.begin(), selected.end()).size(), selected.size()) << "trial " << trial;
        ASSERT_EQ(selected, moved) << "trial " << trial;
    }
    // two sites always swap
    std::vector<FunDi_Item> pair;
    Kelvarulator::selectAndPermuteSites(pair, 1.0 / 3, 6);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].new_position, pair[1].selected_site);
    EXPECT_EQ(pair[1].new_position, pair[0].selected_site);
}

TEST(KelvarulatorFundi, SettingsThatCannotPermuteAreErrors) {
    for (double p : {1.0, 0.01, 0.0}) {
        std::vector<FunDi_Item> items;
        EXPECT_EXIT(Kelvarulator::selectAndPermuteSites(items, p, 50), ::testing::ExitedWithCode(2),
                    "The FunDi proportion .* of --fundi selects")
            << p;
    }
}

// F and N hang on branches of length 0 from one node, so they agree before the permutation:
// afterwards F (chosen) holds N's states moved by the permutation, N (not chosen) is as it was.
TEST(KelvarulatorFundi, OnlyTheChosenTaxaArePermuted) {
    for (int seed : {1, 2, 3}) {
        Params &params = kelvar_simulation::settings("((F:0,N:0):0.3,X:0.2,Y:0.1);", "JC", 60, seed);
        params.kelvar_fundi_taxa = {"F", "Y"};
        params.kelvar_fundi_proportion = 0.25;
        testing::internal::CaptureStdout();
        std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
        std::vector<FunDi_Item> items = simulator->fundi_items;
        Kelvarulator *pointer = simulator.get();
        std::vector<uint16_t> root;
        generatePartitionAlignmentFromSingleSimulator(pointer, root, "");
        kelvar_simulation::LeafStates states;
        kelvar_simulation::collect_leaf_states(simulator->tree->root, nullptr, states);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(items.size(), 15u);
        const std::vector<uint16_t> &f = states["F"], &n = states["N"];
        std::set<int> moved;
        for (const FunDi_Item &item : items) {
            EXPECT_EQ(f[item.new_position], n[item.selected_site]) << "seed " << seed;
            moved.insert(item.new_position);
        }
        for (int i = 0; i < 60; i++)
            if (!moved.count(i)) {
                EXPECT_EQ(f[i], n[i]) << "seed " << seed << " site " << i;
            }
        delete simulator->tree->aln;
        delete simulator->tree;
    }
}

// A root sequence shorter than --length (--root-seq) changes the number of sites after the
// FunDi sites were chosen: they are chosen again among the sites that exist.
TEST(KelvarulatorFundi, ANewLengthChoosesTheSitesAgain) {
    Params &params = kelvar_simulation::settings("((F:0,N:0):0.3,X:0.2,Y:0.1);", "JC", 100, 5);
    params.kelvar_fundi_taxa = {"F"};
    params.kelvar_fundi_proportion = 0.3;
    testing::internal::CaptureStdout();
    std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
    simulator->settings->kelvar_sequence_length = 40;
    simulator->refreshExpectedNumSites();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(simulator->expected_num_sites, 40);
    EXPECT_EQ(simulator->fundi_items.size(), 12u);
    for (const FunDi_Item &item : simulator->fundi_items) {
        EXPECT_LT(item.selected_site, 40);
        EXPECT_LT(item.new_position, 40);
    }
    delete simulator->tree->aln;
    delete simulator->tree;
}

// On branches of length 0 every leaf is the root but for round(L e) changed sites, each to
// another state; gap sites of the root stay gaps; e = 0 changes nothing.
TEST(KelvarulatorSequencingError, ChangesTheErrorProportionOfEveryLeaf) {
    const int length = 4000;
    for (double e : {0.0, 0.03, 0.2}) {
        std::string model = "JC+E{" + convertDoubleToString(e) + "}";
        Params &params = kelvar_simulation::settings("(A:0,B:0,C:0,D:0);", model, length, 9);
        testing::internal::CaptureStdout();
        std::unique_ptr<Kelvarulator> simulator(kelvar_simulation::build(params));
        ASSERT_TRUE(simulator->tree->getModel()->containDNAerror()) << model;
        const uint16_t gap = static_cast<uint16_t>(simulator->STATE_UNKNOWN);
        std::vector<uint16_t> root(length);
        int gaps = 0;
        for (int i = 0; i < length; i++) {
            root[i] = i % 10 == 0 ? gap : static_cast<uint16_t>(random_int(4));
            gaps += root[i] == gap;
        }
        simulator->generatePartitionAlignment(root, "");
        kelvar_simulation::LeafStates states;
        kelvar_simulation::collect_leaf_states(simulator->tree->root, nullptr, states);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(states.size(), 4u);
        for (const auto &leaf : states) {
            int changed = 0;
            for (int i = 0; i < length; i++) {
                if (root[i] == gap)
                    ASSERT_EQ(leaf.second[i], gap) << model << " " << leaf.first;
                else
                    ASSERT_LT(leaf.second[i], 4);
                changed += leaf.second[i] != root[i];
            }
            EXPECT_EQ(changed, static_cast<int>(std::round(length * e))) << model << " " << leaf.first;
        }
        delete simulator->tree->aln;
        delete simulator->tree;
    }
}

} // namespace
