// The ranking of taxa from nested optimal sets and the support of taxa over optimal sets.
#include "zur/pdnetreport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void add_set(SplitSet &sets, int ntaxa, std::initializer_list<int> taxa) {
    Split *sp = new Split(ntaxa);
    for (int t : taxa)
        sp->addTaxon(t);
    sets.push_back(sp);
}

} // namespace

TEST(PDNetReportTest, RankingFollowsNestedSets) {
    struct Case {
        std::vector<std::vector<std::vector<int>>> results;  // per result, its sets
        bool nested;
        IntVector index, rank;
    };
    const Case cases[] = {
        // {0,1} then {0,1,2} then {0,1,2,3}: ranks in id order, then one per new taxon
        {{{{0, 1}}, {{0, 1, 2}}, {{0, 1, 2, 3}}}, true, {0, 1, 2, 3}, {1, 2, 3, 4}},
        // {0,1} then {0,2,3}: 1 leaves with rank -3 between the markers
        {{{{0, 1}}, {{0, 2, 3}}}, false, {0, 1, -1, 1, 2, 3, -2}, {1, 2, 0, -3, 3, 3, 0}},
        // two optimal sets for the first size; empty results are skipped
        {{{{0, 1}, {2, 3}}, {}, {{0, 1, 4}}}, false, {-10, 0, 1, 4}, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SplitSetList pd_set(c.results.size());
        for (size_t r = 0; r < c.results.size(); r++)
            for (const auto &taxa : c.results[r]) {
                Split *sp = new Split(5);
                for (int t : taxa)
                    sp->addTaxon(t);
                pd_set[r].push_back(sp);
            }
        IntVector rank, index;
        EXPECT_EQ(c.nested, makeRanking(pd_set, rank, index));
        EXPECT_EQ(c.index, index);
        EXPECT_EQ(c.rank, rank);
    }
}

TEST(PDNetReportTest, TaxaFrequencyIsShareOfSets) {
    SplitSet sets;
    add_set(sets, 4, {0, 1});
    add_set(sets, 4, {0, 2});
    add_set(sets, 4, {0, 1, 3});
    add_set(sets, 4, {0, 3});
    DoubleVector freq;
    computeTaxaFrequency(sets, freq);
    EXPECT_EQ((DoubleVector{1.0, 0.5, 0.25, 0.5}), freq);
}
