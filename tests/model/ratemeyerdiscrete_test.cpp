// Exact one-dimensional k-means, checked against a brute force over every way to cut the
// sorted values into k runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "model/ratemeyerdiscrete.h"

namespace {

// Centres are listed by increasing value, while cluster holds one label per value in the caller's
// original order.
struct Clustering {
    double cost;
    std::vector<double> centers;
    std::vector<int> cluster;
};

// Every cut of the sorted values into k non-empty runs; the least total weighted squared
// deviation wins (random values leave no ties).
Clustering brute_force(const std::vector<double> &values, const std::vector<int> &weights, int k) {
    const int n = values.size();
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // order[t] is the index of the t-th smallest value, so the runs can be formed in sorted order
    // while the results go back to the original positions.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values[a] < values[b]; });
    Clustering best{std::numeric_limits<double>::infinity(), {}, {}};
    std::vector<int> cuts(k - 1);
    // Enumerate increasing cut positions 1..n-1 as a combination.
    std::vector<bool> select(n - 1, false);
    // Entry i marks a cut after sorted position i. Putting all the marks first gives the largest
    // arrangement, from which prev_permutation visits every other one: for n = 4 and k = 2 these
    // are 100, 010 and 001.
    std::fill(select.begin(), select.begin() + (k - 1), true);
    do {
        std::vector<int> starts = {0};
        for (int i = 0; i < n - 1; i++)
            if (select[i])
                starts.push_back(i + 1);
        // The closing n lets run m always span starts[m] to starts[m + 1]: for n = 4 and marks 010
        // the starts are 0, 2, 4.
        starts.push_back(n);
        Clustering c{0.0, std::vector<double>(k), std::vector<int>(n)};
        for (int m = 0; m < k; m++) {
            double w = 0, s = 0;
            for (int t = starts[m]; t < starts[m + 1]; t++) {
                w += weights[order[t]];
                s += weights[order[t]] * values[order[t]];
            }
            // The weighted mean gives the least squared deviation for a run. The division needs a
            // positive total, which holds because each run is non-empty and the tests use weights
            // of at least 1.
            c.centers[m] = s / w;
            for (int t = starts[m]; t < starts[m + 1]; t++) {
                double d = values[order[t]] - c.centers[m];
                c.cost += weights[order[t]] * d * d;
                c.cluster[order[t]] = m;
            }
        }
        // The margin keeps the first cut found when two costs differ only by rounding.
        if (c.cost < best.cost - 1e-9)
            best = c;
    } while (std::prev_permutation(select.begin(), select.end()));
    return best;
}

TEST(RunKMeans1D, AgreesWithBruteForceOnRandomInputs) {
    std::mt19937 generator(17);
    std::uniform_real_distribution<double> value(0.0, 10.0);
    std::uniform_int_distribution<int> weight(1, 5);
    for (int trial = 0; trial < 60; trial++) {
        // The size cycles through 1 to 9, small enough to try every cut, and the loop below covers
        // each k up to n, where every value is its own cluster.
        int n = 1 + trial % 9;
        std::vector<double> values(n);
        std::vector<int> weights(n);
        for (int i = 0; i < n; i++) {
            values[i] = value(generator);
            weights[i] = weight(generator);
        }
        for (int k = 1; k <= n; k++) {
            Clustering expected = brute_force(values, weights, k);
            // The weights are copied because the call reorders them, and the originals are needed
            // for later k and for the check below. Labels start at -1 so that an unwritten one is
            // noticed.
            std::vector<int> w = weights, cluster(n, -1);
            std::vector<double> centers(k);
            double cost = RunKMeans1D(n, k, values.data(), w.data(), centers.data(), cluster.data());
            ASSERT_NEAR(cost, expected.cost, 1e-9 * std::max(1.0, expected.cost)) << "n " << n << " k " << k;
            for (int m = 0; m < k; m++)
                EXPECT_NEAR(centers[m], expected.centers[m], 1e-9);
            // The labels can be compared directly because both sides number the clusters by
            // increasing centre.
            EXPECT_EQ(cluster, expected.cluster);
            // The weights end in the increasing order of the values.
            std::vector<int> order(n);
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(), [&](int a, int b) { return values[a] < values[b]; });
            for (int i = 0; i < n; i++)
                EXPECT_EQ(w[i], weights[order[i]]);
        }
    }
}

TEST(RunKMeans1D, DocumentedCases) {
    {
        std::vector<double> values = {1, 2, 10, 11}, centers(2);
        std::vector<int> weights = {1, 1, 1, 1}, cluster(4);
        // The runs {1, 2} and {10, 11} have centres 1.5 and 10.5, so the cost is four times 0.25.
        EXPECT_DOUBLE_EQ(RunKMeans1D(4, 2, values.data(), weights.data(), centers.data(), cluster.data()), 1.0);
        EXPECT_EQ(centers, (std::vector<double>{1.5, 10.5}));
        EXPECT_EQ(cluster, (std::vector<int>{0, 0, 1, 1}));
    }
    {
        std::vector<double> values = {11, 1, 10, 2}, centers(2);
        std::vector<int> weights = {1, 2, 3, 4}, cluster(4);
        // Sorted, the values 1, 2, 10, 11 weigh 2, 4, 3, 1. The centres are 10/6 and 41/4, and the
        // costs 4/3 and 3/4 sum to 25/12.
        EXPECT_NEAR(RunKMeans1D(4, 2, values.data(), weights.data(), centers.data(), cluster.data()), 25.0 / 12,
                    1e-12);
        EXPECT_NEAR(centers[0], 5.0 / 3, 1e-12);
        EXPECT_NEAR(centers[1], 10.25, 1e-12);
        EXPECT_EQ(cluster, (std::vector<int>{1, 0, 1, 0}));
        // The weights come back in sorted order while the values stay as they were, so the two
        // arrays no longer match index by index.
        EXPECT_EQ(weights, (std::vector<int>{2, 4, 3, 1}));
        EXPECT_EQ(values, (std::vector<double>{11, 1, 10, 2}));
    }
    {
        // Equal costs: the later split wins.
        std::vector<double> values = {0, 1, 2}, centers(2);
        std::vector<int> weights = {1, 1, 1}, cluster(3);
        // Cutting after 0 or after 1 costs 0.5 either way; the expected labels fix which one is
        // chosen.
        EXPECT_DOUBLE_EQ(RunKMeans1D(3, 2, values.data(), weights.data(), centers.data(), cluster.data()), 0.5);
        EXPECT_EQ(cluster, (std::vector<int>{0, 0, 1}));
        EXPECT_EQ(centers, (std::vector<double>{0.5, 2}));
    }
    {
        // A weight of 3 counts like three copies.
        std::vector<double> weighted = {0, 4, 5}, copies = {0, 0, 0, 4, 5}, c1(2), c2(2);
        std::vector<int> w1 = {3, 1, 1}, w2 = {1, 1, 1, 1, 1}, k1(3), k2(5);
        // Both inputs give centres 0 and 4.5. Only costs and centres are compared, as the label
        // arrays differ in length.
        double cost1 = RunKMeans1D(3, 2, weighted.data(), w1.data(), c1.data(), k1.data());
        double cost2 = RunKMeans1D(5, 2, copies.data(), w2.data(), c2.data(), k2.data());
        EXPECT_DOUBLE_EQ(cost1, cost2);
        EXPECT_EQ(c1, c2);
    }
}

TEST(RunKMeans1D, InvalidSizesAreInternalErrors) {
    // In this style each death test starts the test program afresh for its child instead of
    // continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<double> values = {1, 2}, centers(3);
    std::vector<int> weights = {1, 1}, cluster(2);
    // The expected text is the condition that fails. The centres array has room for three entries,
    // so k = 3 breaks only the k <= n rule.
    EXPECT_DEATH(RunKMeans1D(2, 3, values.data(), weights.data(), centers.data(), cluster.data()), "k <= n");
    EXPECT_DEATH(RunKMeans1D(0, 1, values.data(), weights.data(), centers.data(), cluster.data()), "n >= 1");
    EXPECT_DEATH(RunKMeans1D(2, 0, values.data(), weights.data(), centers.data(), cluster.data()), "k >= 1");
}

}  // namespace
