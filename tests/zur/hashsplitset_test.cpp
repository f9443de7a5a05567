/*
 * Checks that SplitIntMap treats splits with the same taxa as one key, and that SplitSet handles
 * heap-allocated splits. The map tests insert one Split object and query with a second, so a
 * comparison of addresses would fail them. Weight and label take no part in the match.
 */
#include "tree/plain/hashsplitset.h"

#include <gtest/gtest.h>

#include "tree/plain/splitgraph.h"

namespace {

Split make_split(int ntaxa, std::initializer_list<int> taxa) {
    Split sp(ntaxa, 0.0);
    for (int t : taxa)
        sp.addTaxon(t);
    return sp;
}

TEST(SplitIntMapTest, HashFoldsTheWords) {
    hashfunc_Split hash;
    // Words 1 (taxon 0) and 2 (taxon 33): 1 * 65599 + 2.
    Split sp = make_split(40, {0, 33});
    EXPECT_EQ(hash(&sp), 65601u);
    // Three words 5, 0, 7: ((5 * 65599) + 0) * 65599 + 7, wrapping in 64 bits.
    Split big = make_split(70, {0, 2, 64, 65, 66});
    EXPECT_EQ(hash(&big), static_cast<size_t>(5ull * 65599ull * 65599ull + 7ull));
}

TEST(SplitIntMapTest, LookupIsByContent) {
    SplitIntMap map;
    Split a = make_split(8, {1, 2, 3});
    map.insertSplit(&a, 7);
    Split same = make_split(8, {1, 2, 3});
    same.weight = 99;
    same.label = "other";
    int value = -5;
    EXPECT_EQ(map.findSplit(&same, value), &a);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(map.getValue(&same), 7);
    Split complement = a;
    complement.invert();
    EXPECT_EQ(map.findSplit(&complement), nullptr);
    // A miss also overwrites the output argument: value still holds 7 here and comes back as 0.
    EXPECT_EQ(map.findSplit(&complement, value), nullptr);
    EXPECT_EQ(value, 0);
    map.setValue(&same, 3);
    EXPECT_EQ(map.getValue(&a), 3);
    map.eraseSplit(&same);
    EXPECT_TRUE(map.empty());
}

TEST(SplitIntMapTest, AssertionsOnMisuse) {
    SplitIntMap map;
    Split a = make_split(8, {1});
    // Each death statement runs in a child process, so the parent's map stays empty until the
    // insert below.
    EXPECT_DEATH(map.getValue(&a), "findsp");
    EXPECT_DEATH(map.setValue(&a, 1), "findSplit\\(sp\\)");
    EXPECT_DEATH(map.eraseSplit(&a), "findSplit\\(sp\\)");
    map.insertSplit(&a, 1);
    Split b = make_split(8, {1});
    EXPECT_DEATH(map.insertSplit(&b, 2), "!findSplit\\(sp\\)");
}

TEST(SplitIntMapTest, BuiltFromASplitSystem) {
    SplitGraph sg;
    sg.push_back(new Split(5, 3.7, IntVector{1}));
    sg.push_back(new Split(5, 2.2, IntVector{1, 2}));
    SplitIntMap by_index, by_weight;
    by_index.buildMap(sg);
    by_weight.buildMap(sg, false);
    Split probe(5, 0.0, IntVector{1, 2});
    EXPECT_EQ(by_index.getValue(&probe), 1);
    // Weights are truncated, not rounded: 2.2 gives 2 and 3.7 gives 3.
    EXPECT_EQ(by_weight.getValue(&probe), 2);
    EXPECT_EQ(by_weight.getValue(sg[0]), 3);
}

TEST(SplitSetTest, OwnsItsSplits) {
    SplitSet set;
    EXPECT_EQ(set.getWeight(), 0.0);
    set.removeAll();
    EXPECT_TRUE(set.empty());
    set.push_back(new Split(4, 2.5));
    set.push_back(new Split(4, 1.0));
    // The result is 2.5, not the sum 3.5.
    EXPECT_EQ(set.getWeight(), 2.5);
    Split probe = make_split(4, {0, 1});
    set[0]->addTaxon(0);
    set[0]->addTaxon(2);
    // {0,2} and {0,1} over four taxa conflict because all four intersections of their sides are
    // occupied: 0, 2, 1 and 3.
    EXPECT_FALSE(set.compatible(&probe));
    set.removeAll();
    EXPECT_TRUE(set.empty());
}

} // namespace
