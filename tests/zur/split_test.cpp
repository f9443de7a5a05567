/*
 * Checks splits stored as words of taxon bits against hand-written results and slow reference
 * code. Most tests build a split with make_split or random_split, apply one operation and read the
 * outcome back through members as an ordinary set. The reference functions recompute
 * compatibility, preservation and one-dimensional clustering without touching the bit
 * representation. Random draws come from a global stream that the fixture seeds before each test
 * and releases afterwards, so random_split has to run inside a test. Many taxon counts lie at or
 * beyond 32 to exercise more than one word.
 */
#include "tree/plain/split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "utils/random.h"

namespace {

// The weight starts at 0. Each taxon must lie in 0 to ntaxa - 1, because addTaxon aborts on
// anything else.
Split make_split(int ntaxa, std::initializer_list<int> taxa) {
    Split sp(ntaxa, 0.0);
    for (int t : taxa)
        sp.addTaxon(t);
    return sp;
}

// Returning a set makes comparisons independent of the order in which the taxa are listed.
std::set<int> members(const Split &sp) {
    IntVector ids;
    sp.getTaxaList(ids);
    return std::set<int>(ids.begin(), ids.end());
}

// Reference rules written on plain sets of taxa.
bool compatible_by_sets(const std::set<int> &a, const std::set<int> &b, int n) {
    // Two splits cut the taxa into four groups and are compatible when at least one group is
    // empty. For n = 4, {0,1} and {1,2} give one taxon in each group, so they conflict.
    int both = 0, only_a = 0, only_b = 0, neither = 0;
    for (int t = 0; t < n; t++) {
        bool in_a = a.count(t), in_b = b.count(t);
        both += in_a && in_b;
        only_a += in_a && !in_b;
        only_b += !in_a && in_b;
        neither += !in_a && !in_b;
    }
    return both == 0 || only_a == 0 || only_b == 0 || neither == 0;
}

// The conditional picks which flag to set. Both flags are needed for true, so an empty or
// one-taxon set is never preserved.
bool preserved_by_sets(const std::set<int> &split, const std::set<int> &taxa) {
    bool inside = false, outside = false;
    for (int t : taxa)
        (split.count(t) ? inside : outside) = true;
    return inside && outside;
}

// Each taxon is decided separately, so the empty and the full split can occur and are compared
// with the reference rules too.
Split random_split(int n) {
    Split sp(n, 0.0);
    for (int t = 0; t < n; t++)
        if (random_int(2))
            sp.addTaxon(t);
    return sp;
}

class SplitTest : public ::testing::Test {
protected:
    // The fixed seed gives each test the same draws whichever tests ran before it.
    void SetUp() override { init_random(12345); }
    void TearDown() override { finish_random(); }
};

// Inverting must leave the unused bits above ntaxa in the last word clear. Leftover bits would
// show up in the taxon count or in the comparison of whole words.
TEST_F(SplitTest, InvertMasksTheLastWord) {
    struct Case {
        int ntaxa;
        size_t words;
    } cases[] = {{32, 1}, {64, 2}, {33, 2}, {5, 1}, {95, 3}};
    for (const Case &c : cases) {
        Split sp(c.ntaxa, 0.0);
        ASSERT_EQ(sp.size(), c.words);
        sp.invert();
        EXPECT_EQ(sp.countTaxa(), c.ntaxa) << c.ntaxa;
        sp.invert();
        EXPECT_TRUE(sp.isEmpty()) << c.ntaxa;
    }
    // Taxon 32 is the only one in the second word, so removing it by inversion must leave that
    // word exactly 0; 33 - 2 = 31 taxa remain.
    Split sp = make_split(33, {0, 32});
    sp.invert();
    EXPECT_EQ(sp[1], 0u);
    EXPECT_EQ(sp.countTaxa(), 31);
    EXPECT_FALSE(sp.containTaxon(0));
    EXPECT_EQ(sp.firstTaxon(), 1);
}

// The constructor stores the smaller side, and at equal sizes the side holding taxon 0. Thus
// {0,1,2} of 5 becomes {3,4}, while {1,2,3} of 6 becomes {0,4,5}.
TEST_F(SplitTest, TaxonListConstructorNormalises) {
    struct Case {
        int ntaxa;
        IntVector taxa;
        std::set<int> expected;
    } cases[] = {
        {4, {0, 1}, {0, 1}},
        {4, {2, 3}, {0, 1}},
        {5, {0, 1, 2}, {3, 4}},
        {6, {1, 2, 3}, {0, 4, 5}},
        {40, {39}, {39}},
    };
    for (const Case &c : cases) {
        Split sp(c.ntaxa, 2.5, c.taxa);
        EXPECT_EQ(members(sp), c.expected);
        EXPECT_FALSE(sp.shouldInvert());
        EXPECT_EQ(sp.getWeight(), 2.5);
    }
}

TEST_F(SplitTest, CompatiblePreservedAgreeWithSetDefinitions) {
    EXPECT_FALSE(make_split(4, {0, 1}).compatible(make_split(4, {1, 2})));
    Split a = make_split(7, {1, 2, 5});
    Split comp = a;
    comp.invert();
    EXPECT_TRUE(a.compatible(a));
    EXPECT_TRUE(a.compatible(comp));
    EXPECT_TRUE(a.compatible(make_split(7, {3})));
    // Across word boundaries, against plain set rules.
    for (int n : {3, 10, 31, 32, 33, 70}) {
        for (int rep = 0; rep < 200; rep++) {
            Split x = random_split(n), y = random_split(n);
            EXPECT_EQ(x.compatible(y), compatible_by_sets(members(x), members(y), n));
            // The argument order matters: x is the split and y the taxon set that it may or may
            // not divide.
            EXPECT_EQ(x.preserved(y), preserved_by_sets(members(x), members(y)));
            std::set<int> mx = members(x), my = members(y);
            bool subset = std::includes(my.begin(), my.end(), mx.begin(), mx.end());
            EXPECT_EQ(x.subsetOf(y), subset);
            bool shared = false;
            for (int t : mx)
                shared = shared || my.count(t);
            EXPECT_EQ(x.overlap(y), shared);
        }
    }
}

// Taxa 1 and 65 lie in different words, so no single word shows both an inside and an outside
// taxon. The result has to be gathered over all words before deciding.
TEST_F(SplitTest, PreservedEdgeCases) {
    Split s = make_split(70, {0, 1, 2, 40});
    EXPECT_FALSE(s.preserved(make_split(70, {0, 40})));  // wholly inside
    EXPECT_FALSE(s.preserved(make_split(70, {5, 65}))); // wholly outside
    EXPECT_TRUE(s.preserved(make_split(70, {1, 65})));  // one per side, different words
    EXPECT_TRUE(s.preserved(make_split(70, {41, 2})));
}

// trivial() gives the lone taxon from whichever side has just one, so {0,1,2,4} of 5 yields 3.
// With two taxa both sides qualify and the member is returned; -1 means that neither side is a
// single taxon.
TEST_F(SplitTest, TrivialAndCounts) {
    struct Case {
        Split sp;
        int trivial;
    } cases[] = {
        {make_split(5, {3}), 3},
        {make_split(5, {0, 1, 2, 4}), 3},
        {make_split(5, {0, 1}), -1},
        {make_split(2, {1}), 1},
        {make_split(5, {}), -1},
        {make_split(40, {35}), 35},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.sp.trivial(), c.trivial);
    Split sp = make_split(40, {3, 31, 32, 39});
    EXPECT_EQ(sp.countTaxa(), 4);
    EXPECT_EQ(sp.firstTaxon(), 3);
    EXPECT_EQ(Split(40, 0.0).firstTaxon(), -1);
    EXPECT_TRUE(sp.containAny({7, 32}));
    EXPECT_FALSE(sp.containAny({7, 33}));
    IntVector in, out;
    // The two-list form also returns the complement. Comparing vectors here fixes ascending order
    // in both lists.
    make_split(5, {1, 3}).getTaxaList(in, out);
    EXPECT_EQ(in, (IntVector{1, 3}));
    EXPECT_EQ(out, (IntVector{0, 2, 4}));
}

// The operators give union, intersection and difference. Equality ignores weight and label but not
// the taxon count.
TEST_F(SplitTest, SetOperationsAndEquality) {
    Split a = make_split(40, {1, 2, 35});
    Split b = make_split(40, {2, 36});
    Split u = a, i = a, d = a;
    u += b;
    i *= b;
    d -= b;
    EXPECT_EQ(members(u), (std::set<int>{1, 2, 35, 36}));
    EXPECT_EQ(members(i), (std::set<int>{2}));
    EXPECT_EQ(members(d), (std::set<int>{1, 35}));
    Split w = make_split(40, {1, 2, 35});
    w.weight = 9;
    w.label = "x";
    EXPECT_TRUE(w == a);
    // Both 40 and 41 taxa take two words with identical bits here, so only the comparison of ntaxa
    // tells them apart.
    EXPECT_FALSE(make_split(41, {1, 2, 35}) == a);
    a.removeTaxon(35);
    EXPECT_EQ(members(a), (std::set<int>{1, 2}));
}

// The weight travels with both kinds of copy. A copy-constructed split starts with an empty label,
// and an assigned one keeps the label it already had.
TEST_F(SplitTest, CopyAndAssignmentNeverCarryTheLabel) {
    Split a = make_split(6, {1, 4});
    a.weight = 0.7;
    a.label = "@1@2";
    Split copy(a);
    EXPECT_TRUE(copy.label.empty());
    EXPECT_EQ(copy.weight, 0.7);
    Split target(6, 0.0);
    target.label = "keep";
    target = a;
    EXPECT_EQ(target.label, "keep");
    EXPECT_TRUE(target == a);
    EXPECT_EQ(target.weight, 0.7);
}

// Each taxon is followed by a space, even the last, and an empty split still prints its weight and
// the tab.
TEST_F(SplitTest, Report) {
    std::ostringstream out;
    Split sp = make_split(5, {0, 3});
    sp.weight = 0.5;
    sp.report(out);
    Split(5, 2.0).report(out);
    EXPECT_EQ(out.str(), "0.5\t0 3 \n2\t\n");
}

// Present taxa are kept and new ones added until the count is reached, so asking for 3 when 3 are
// present changes nothing. The largest size tried is n - 1, as randomize requires size < ntaxa.
TEST_F(SplitTest, RandomizeGrowsToTheSize) {
    Split full = make_split(10, {1, 4, 7});
    full.randomize(3);
    EXPECT_EQ(members(full), (std::set<int>{1, 4, 7}));
    for (int n : {5, 33, 100}) {
        for (int size : {1, n / 2, n - 1}) {
            Split sp = make_split(n, {0});
            sp.randomize(size);
            EXPECT_EQ(sp.countTaxa(), std::max(size, 1));
            EXPECT_TRUE(sp.containTaxon(0));
        }
    }
}

TEST_F(SplitTest, RandomizeDrawsEverySetEquallyOften) {
    // chi-square of the drawn sets against the uniform distribution over every set of the
    // size that holds the present taxa; the bound is the 0.1 % point for the degrees of freedom
    struct Case {
        int ntaxa, size;
        std::initializer_list<int> present;
        int sets;
        double bound;
    };
    // The sets column counts the choices left for the free places: 15 ways to pick 2 of 6, 20 to
    // pick 3 of 6, and 10 to pick 2 of 5 once taxa are fixed. The degrees of freedom are one less,
    // so 14, 19, 9 and 9.
    const Case cases[] = {{6, 2, {}, 15, 36.12}, {6, 3, {}, 20, 43.82}, {6, 3, {0}, 10, 27.88}, {7, 4, {5, 6}, 10, 27.88}};
    init_random(66);
    for (const Case &c : cases) {
        const int draws = 2000 * c.sets;
        std::map<std::set<int>, int> counts;
        for (int d = 0; d < draws; d++) {
            Split sp = make_split(c.ntaxa, c.present);
            sp.randomize(c.size);
            counts[members(sp)]++;
        }
        // A set that was never drawn has no map entry and would add nothing to the sum below, so
        // the number of distinct sets is checked first.
        ASSERT_EQ(static_cast<size_t>(c.sets), counts.size()) << c.ntaxa << " " << c.size;
        const double expected = static_cast<double>(draws) / c.sets;
        double chi2 = 0;
        for (auto &entry : counts) {
            EXPECT_EQ(static_cast<size_t>(c.size), entry.first.size());
            for (int t : c.present)
                EXPECT_TRUE(entry.first.count(t));
            chi2 += (entry.second - expected) * (entry.second - expected) / expected;
        }
        EXPECT_LT(chi2, c.bound) << c.ntaxa << " taxa, sets of " << c.size;
    }
}

// Taxa are renumbered by their rank in the mask: 0, 1, 2, 33, 39 become 0 to 4. Taxa 1 and 33 of
// the split turn into 1 and 3, while 3 and 38 are outside the mask and vanish. The caller deletes
// the result.
TEST_F(SplitTest, ExtractSubSplitRenumbersWithinTheMask) {
    Split sp = make_split(40, {1, 3, 33, 38});
    Split mask = make_split(40, {0, 1, 2, 33, 39});
    Split *sub = sp.extractSubSplit(mask);
    EXPECT_EQ(sub->getNTaxa(), 5);
    EXPECT_EQ(members(*sub), (std::set<int>{1, 3}));
    EXPECT_EQ(sub->getWeight(), 0.0);
    delete sub;
}

// splitweightcmp puts heavier splits first. compareSplit puts smaller ones first, and between a
// and b of equal size the one with the lower taxa leads.
TEST_F(SplitTest, Orderings) {
    Split a = make_split(6, {0, 1}), b = make_split(6, {2, 3}), c = make_split(6, {4});
    a.weight = 1;
    b.weight = 3;
    c.weight = 2;
    std::vector<Split *> v{&a, &b, &c};
    std::sort(v.begin(), v.end(), splitweightcmp);
    EXPECT_EQ(v, (std::vector<Split *>{&b, &c, &a}));
    std::sort(v.begin(), v.end(), compareSplit);
    EXPECT_EQ(v, (std::vector<Split *>{&c, &a, &b}));
    EXPECT_TRUE(c < a);
}

// The death checks run each statement in a child process, so a is unchanged for the next line. The
// patterns are regular expressions, hence the escaped parentheses.
TEST_F(SplitTest, DeathOnMismatchedTaxonCounts) {
    Split a(5, 0.0), b(6, 0.0);
    EXPECT_DEATH(a = b, "ntaxa == sp.ntaxa");
    EXPECT_DEATH(a.addTaxon(5), "tax_id >= 0 && tax_id < ntaxa");
    EXPECT_DEATH(a.compatible(b), "sp.size\\(\\) == size\\(\\) && sp.ntaxa == ntaxa");
    EXPECT_DEATH(a.randomize(5), "size < ntaxa");
}

// Least sum of squares over every assignment of the values to k non-empty clusters.
double brute_force_kmeans(const std::vector<double> &values, int k) {
    // Recursion fixes one value at a time and scores each of the k^n assignments at the end. For
    // values 1, 2, 10 and k = 2 the best split is {1,2} and {10}, costing 0.25 + 0.25 = 0.5. If k
    // exceeds n no assignment fills every cluster and infinity is returned.
    int n = values.size();
    double best = std::numeric_limits<double>::infinity();
    std::vector<int> assign(n, 0);
    std::function<void(int)> visit = [&](int i) {
        if (i == n) {
            std::vector<double> sum(k, 0), cnt(k, 0);
            for (int j = 0; j < n; j++) {
                sum[assign[j]] += values[j];
                cnt[assign[j]]++;
            }
            double cost = 0;
            // Leaving here on an empty cluster also keeps the mean below from dividing by zero.
            for (int c = 0; c < k; c++)
                if (cnt[c] == 0)
                    return;
            for (int j = 0; j < n; j++) {
                double mean = sum[assign[j]] / cnt[assign[j]];
                cost += (values[j] - mean) * (values[j] - mean);
            }
            best = std::min(best, cost);
            return;
        }
        for (int c = 0; c < k; c++) {
            assign[i] = c;
            visit(i + 1);
        }
    };
    visit(0);
    return best;
}

TEST_F(SplitTest, OneDimensionalKMeansIsOptimal) {
    for (int rep = 0; rep < 20; rep++) {
        int n = 2 + random_int(6);
        // k never exceeds n, so every cluster can hold a value. With at most 7 values and 3
        // clusters the reference tries no more than 3^7 = 2187 assignments.
        int k = 1 + random_int(std::min(n, 3));
        std::vector<double> values(n);
        for (double &v : values)
            v = random_double() * 10;
        std::vector<double> centres(k);
        std::vector<int> assignment(n);
        double cost = kMeansOneDim(n, k, values.data(), centres.data(), assignment.data());
        EXPECT_NEAR(cost, brute_force_kmeans(values, k), 1e-9);
        // Each value's cluster mean is the centre of its cluster.
        double recomputed = 0;
        // Matching the optimal cost is not enough; the returned centres and assignment must
        // reproduce it together.
        for (int j = 0; j < n; j++)
            recomputed += (values[j] - centres[assignment[j]]) * (values[j] - centres[assignment[j]]);
        EXPECT_NEAR(recomputed, cost, 1e-9);
        EXPECT_TRUE(std::is_sorted(centres.begin(), centres.end()));
    }
}

} // namespace
