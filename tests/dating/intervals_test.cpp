// Quantile positions of the interval bounds and the substitution counts of simulated lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// Up to 2^53 the counts are the standard Poisson sampler's, one fresh sampler per draw, so the
// intervals of ordinary trees stay what they were; no draw at all for a branch without length.
TEST(DatingIntervals, SubstitutionCountsOfOrdinaryMeans) {
    for (double mean : {0.3, 5.0, 11.99, 12.0, 3000.0, 1e6, 1e12, lsd::LARGEST_EXACT_POISSON_MEAN}) {
        std::minstd_rand0 drawn(1), reference(1);
        for (int j = 0; j < 50; j++) {
            std::poisson_distribution<long> poisson(mean);
            ASSERT_EQ(lsd::substitutionCount(mean, drawn), static_cast<double>(poisson(reference)))
                << mean << " draw " << j;
        }
    }
    for (double mean : {0.0, -1.0, std::nan("")}) {
        std::minstd_rand0 drawn(1), reference(1);
        EXPECT_EQ(lsd::substitutionCount(mean, drawn), 0.0) << mean;
        EXPECT_EQ(drawn(), reference()) << mean;
    }
}

// Beyond, where the standard sampler would never return (it refuses every count beyond its
// integer type), each count comes from one normal draw with the Poisson law's mean and variance,
// both equal to the mean. Far enough out a double cannot tell the count from its mean.
TEST(DatingIntervals, SubstitutionCountsOfHugeMeans) {
    const int n = 4000;
    for (double mean : {2 * lsd::LARGEST_EXACT_POISSON_MEAN, 1e19, 1e25}) {
        std::minstd_rand0 generator(1);
        double sum = 0, squares = 0;
        for (int j = 0; j < n; j++) {
            const double deviation = lsd::substitutionCount(mean, generator) - mean;
            sum += deviation;
            squares += deviation * deviation;
        }
        const double average = sum / n, variance = squares / n - average * average;
        // five standard errors of the sample mean and of the sample variance
        EXPECT_LE(std::fabs(average), 5 * std::sqrt(mean / n)) << mean;
        EXPECT_NEAR(variance / mean, 1.0, 5 * std::sqrt(2.0 / n)) << mean;
    }
    for (double mean : {1e155, 1e300, std::numeric_limits<double>::max()}) {
        std::minstd_rand0 generator(1);
        for (int j = 0; j < 20; j++) {
            const double count = lsd::substitutionCount(mean, generator);
            ASSERT_TRUE(std::isfinite(count)) << mean;
            EXPECT_LE(std::fabs(count / mean - 1), 1e-15) << mean;
        }
    }
    std::minstd_rand0 generator(1);
    EXPECT_EQ(lsd::substitutionCount(HUGE_VAL, generator), HUGE_VAL);
}
