// Quantile positions of the interval bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "dating/intervals.h"

TEST(DatingIntervals, QuantilePositions) {
    struct Case {
        int samples;
        bool pooled;
        int low, high; // positions in the sorted set
    } cases[] = {
        {100, false, 2, 97},  // the third smallest and third largest
        {100, true, 5, 194},  // 200 pooled values
        {10, false, 0, 9},    // the extremes
        {50, false, 1, 48},   // the second smallest and second largest
        {1, false, 0, 0},
    };
    std::mt19937 random(3);
    for (const Case &c : cases) {
        const int k = c.pooled ? 2 * c.samples : c.samples;
        std::vector<double> values(k);
        std::iota(values.begin(), values.end(), 0.0);
        std::shuffle(values.begin(), values.end(), random);
        double low = -1, high = -1;
        lsd::quantiles(values, c.samples, c.pooled, low, high);
        EXPECT_EQ(low, c.low) << c.samples << " " << c.pooled;
        EXPECT_EQ(high, c.high) << c.samples << " " << c.pooled;
    }
}
