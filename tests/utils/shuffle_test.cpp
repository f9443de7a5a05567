/*
 * Checks my_random_shuffle for repeatability, for the exact draws it takes and for an even spread
 * over the permutations. Each test passes its own seeded streams, so the global stream is not
 * involved and the results are the same on every run. Pairs of streams with one seed serve as
 * shuffled and reference copy, which shows how many draws a shuffle used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "utils/random.h"
#include "utils/shuffle.h"

namespace {
// The caller owns the stream and has to release it with finish_random.
GeneratorStream *new_stream(int seed) {
    GeneratorStream *stream = nullptr;
    init_random(seed, false, &stream);
    return stream;
}
} // namespace

TEST(RandomShuffle, RepeatsForTheSameSeedAndKeepsTheElements) {
    std::vector<int> first(50), second(50);
    std::iota(first.begin(), first.end(), 0);
    std::iota(second.begin(), second.end(), 0);
    GeneratorStream *a = new_stream(123), *b = new_stream(123);
    my_random_shuffle(first.begin(), first.end(), a);
    my_random_shuffle(second.begin(), second.end(), b);
    EXPECT_EQ(first, second);
    std::vector<int> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(50);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);
    // Guards against a shuffle that does nothing, which would pass the checks above.
    EXPECT_NE(first, identity);

    std::vector<unsigned int> unsigned_items = {5, 6, 7, 8};
    my_random_shuffle(unsigned_items.begin(), unsigned_items.end(), a);
    std::sort(unsigned_items.begin(), unsigned_items.end());
    EXPECT_EQ(unsigned_items, (std::vector<unsigned int>{5, 6, 7, 8}));
    finish_random(a);
    finish_random(b);
}

TEST(RandomShuffle, DrawsFromTheBackAndNothingForTinyRanges) {
    // Two elements: one draw random_int(2); 0 swaps them.
    GeneratorStream *shuffled = new_stream(9), *reference = new_stream(9);
    for (int round = 0; round < 20; round++) {
        std::vector<int> pair = {0, 1};
        my_random_shuffle(pair.begin(), pair.end(), shuffled);
        EXPECT_EQ(pair, random_int(2, reference) == 0 ? (std::vector<int>{1, 0}) : (std::vector<int>{0, 1}));
    }
    std::vector<int> single = {4}, empty;
    my_random_shuffle(single.begin(), single.end(), shuffled);
    my_random_shuffle(empty.begin(), empty.end(), shuffled);
    EXPECT_EQ(single, (std::vector<int>{4}));
    // Equal next values show that the ranges of one and zero elements took no draw: both streams
    // have advanced by the twenty draws of the loop.
    EXPECT_EQ(random_double(shuffled), random_double(reference));
    finish_random(shuffled);
    finish_random(reference);
}

TEST(RandomShuffle, AllPermutationsOfThreeEquallyOften) {
    GeneratorStream *stream = new_stream(2024);
    const int draws = 60000;
    std::map<std::vector<int>, int> counts;
    for (int d = 0; d < draws; d++) {
        std::vector<int> items = {0, 1, 2};
        my_random_shuffle(items.begin(), items.end(), stream);
        counts[items]++;
    }
    finish_random(stream);
    // If a permutation never occurred it would have no entry, and the sum below would silently
    // leave out its share.
    ASSERT_EQ(counts.size(), 6u);
    double expected = draws / 6.0, statistic = 0.0;
    // Each permutation is expected 10000 times; a count of 10100 adds 100 * 100 / 10000 = 1 to the
    // statistic.
    for (const auto &entry : counts)
        statistic += (entry.second - expected) * (entry.second - expected) / expected;
    // Chi-square with 5 degrees of freedom: 20.5 is its 0.999 quantile.
    EXPECT_LT(statistic, 20.5);
}
