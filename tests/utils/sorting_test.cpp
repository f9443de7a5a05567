/*
 * Checks the sorting routines on small hand-worked arrays and on seeded random keys compared with
 * std::sort. The quicksort calls take inclusive bounds and permute a companion array along with
 * the keys, while sort_index takes a begin and end pointer and writes only positions. Exact tie
 * order is pinned in the first test alone; the random checks accept ties in either order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "utils/sorting.h"

TEST(Quicksort, CompanionFollowsEverySwap) {
    std::vector<int> keys = {3, 1, 2, 1, 5};
    std::vector<int> companion = {0, 1, 2, 3, 4};
    quicksort(keys.data(), 0, 4, companion.data());
    EXPECT_EQ(keys, (std::vector<int>{1, 1, 2, 3, 5}));
    // Each companion entry still names the original position of its key.
    const std::vector<int> original = {3, 1, 2, 1, 5};
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(keys[k], original[companion[k]]);
    // The loop above would also accept a position listed twice for equal keys, such as {1, 1, 2,
    // 0, 4}; sorting the positions shows that each occurs once.
    std::vector<int> sorted_positions = companion;
    std::sort(sorted_positions.begin(), sorted_positions.end());
    EXPECT_EQ(sorted_positions, (std::vector<int>{0, 1, 2, 3, 4}));
    // Keys equal to the pivot are swapped too, so ties end up in an order of their own, which
    // callers that take the first of equal keys depend on (traced by hand through the
    // partitioning steps).
    EXPECT_EQ(companion, (std::vector<int>{1, 3, 2, 0, 4}));
    // A stable sort would give 1, 3, 5, 0, 2, 4, 6 here, so the expected order below fails if the
    // tie handling changes.
    std::vector<double> ties = {1.0, 0.5, 1.0, 0.5, 1.0, 0.5, 1.0};
    std::vector<int> tie_companion = {0, 1, 2, 3, 4, 5, 6};
    quicksort(ties.data(), 0, 6, tie_companion.data());
    EXPECT_EQ(tie_companion, (std::vector<int>{3, 5, 1, 0, 6, 2, 4}));
}

// Sorts random keys of every instance type, with many ties, against std::sort.
template <class T> void check_random_sort(std::mt19937_64 &engine, T max_key) {
    for (int n : {1, 2, 3, 10, 257, 2000}) {
        std::uniform_int_distribution<uint64_t> draw(0, static_cast<uint64_t>(max_key));
        std::vector<T> keys(n);
        // Above 100 keys the division by 3 truncates for integer types: int draws of 0 to 50
        // shrink to 0 to 16, so 257 keys must repeat.
        for (auto &key : keys)
            key = static_cast<T>(draw(engine)) / static_cast<T>(n > 100 ? 3 : 1);
        const std::vector<T> original = keys;
        std::vector<int> companion(n);
        std::iota(companion.begin(), companion.end(), 0);
        quicksort(keys.data(), 0, n - 1, companion.data());
        std::vector<T> expected = original;
        std::sort(expected.begin(), expected.end());
        // A failed ASSERT leaves only this helper, so the calling test still goes on to its next
        // key type.
        ASSERT_EQ(keys, expected) << n;
        for (int k = 0; k < n; k++)
            ASSERT_EQ(keys[k], original[companion[k]]) << n;
        std::vector<int> positions = companion;
        std::sort(positions.begin(), positions.end());
        for (int k = 0; k < n; k++)
            ASSERT_EQ(positions[k], k);
    }
}

TEST(Quicksort, EveryInstanceAgreesWithStandardSort) {
    std::mt19937_64 engine(7);
    check_random_sort<int>(engine, 50);
    check_random_sort<double>(engine, 1000.0);
    check_random_sort<uint64_t>(engine, UINT64_MAX);
}

TEST(Quicksort, SubrangesEmptyRangesAndNoCompanion) {
    std::vector<double> keys = {9, 8, 7, 6, 5, 4};
    // The template arguments are spelled out because nullptr gives no companion type to deduce.
    // Bounds 1 and 4 leave the outer 9 and 4 in place.
    quicksort<double, int>(keys.data(), 1, 4, nullptr);
    EXPECT_EQ(keys, (std::vector<double>{9, 5, 6, 7, 8, 4}));
    // A left bound past the right one is an empty range and must change nothing.
    quicksort<double, int>(keys.data(), 3, 2, nullptr);
    EXPECT_EQ(keys, (std::vector<double>{9, 5, 6, 7, 8, 4}));

    std::vector<double> values = {0.5, -2.0, 0.5, 3.0};
    std::vector<int> index = {0, 1, 2, 3};
    quicksort_index(values.data(), index.data(), 0, 3);
    EXPECT_EQ(values, (std::vector<double>{-2.0, 0.5, 0.5, 3.0}));
    // Only the ends are checked, as the two equal 0.5 values may take positions 0 and 2 in either
    // order.
    EXPECT_EQ(index[0], 1);
    EXPECT_EQ(index[3], 3);
}

TEST(SortIndex, OrdersPositionsWithoutMovingValues) {
    std::vector<double> values = {2.5, -1.0, 7.0};
    // Filled with -1 to show that sort_index writes the positions itself and needs no prepared 0,
    // 1, 2.
    std::vector<int> index(3, -1);
    sort_index(values.data(), values.data() + 3, index.data());
    EXPECT_EQ(index, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(values, (std::vector<double>{2.5, -1.0, 7.0}));

    std::mt19937_64 engine(11);
    std::uniform_real_distribution<double> draw(-1.0, 1.0);
    std::vector<double> many(500);
    for (auto &v : many)
        v = draw(engine);
    std::vector<int> order(500);
    sort_index(many.data(), many.data() + many.size(), order.data());
    std::vector<int> expected(500);
    std::iota(expected.begin(), expected.end(), 0);
    std::sort(expected.begin(), expected.end(), [&](int a, int b) { return many[a] < many[b]; });
    EXPECT_EQ(order, expected); // distinct values, so the order is unique

    std::vector<int> untouched = {42};
    // Equal begin and end pointers mean no values, so the output must not be written.
    sort_index(values.data(), values.data(), untouched.data());
    EXPECT_EQ(untouched, (std::vector<int>{42}));
}
