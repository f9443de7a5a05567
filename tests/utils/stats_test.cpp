#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>

#include <cmath>
#include <cstdint>

#include "utils/stats.h"

namespace {
// Exact binomial coefficient in integers (fits for n <= 60).
uint64_t exact_binomial(unsigned n, unsigned k) {
    if (k > n)
        return 0;
    uint64_t result = 1;
    for (unsigned j = 1; j <= k; j++)
        result = result * (n - k + j) / j; // exact: each partial product is a binomial coefficient
    return result;
}

void expect_relative(double actual, double expected, double tolerance, const std::string &what) {
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected)) << what << ": " << actual << " vs "
                                                                           << expected;
}
} // namespace

TEST(LogFactorial, MatchesLogGamma) {
    EXPECT_EQ(logFac(0), 0.0);
    EXPECT_EQ(logFac(1), 0.0);
    EXPECT_EQ(logFac(-3), -1.0);
    expect_relative(logFac(5), std::log(120.0), 1e-12, "5!");
    for (int n : {2, 10, 170, 1000, 100000})
        expect_relative(logFac(n), std::lgamma(n + 1.0), 1e-10, std::to_string(n));
}

TEST(NormalDistribution, ApproximatesTheErrorFunction) {
    EXPECT_EQ(Normalz(0.0), 0.5);
    EXPECT_NEAR(Normalz(1.96), 0.975, 1e-4);
    for (double z : {6.0, 7.5, 40.0}) {
        EXPECT_EQ(Normalz(z), 1.0);
        EXPECT_EQ(Normalz(-z), 0.0);
    }
    // The polynomial approximation is good to about 1e-7 absolute, on both branches
    // (|z| < 2 and 2 <= |z| < 6) and symmetric about 0.
    for (double z = -5.95; z < 6.0; z += 0.05) {
        double reference = 0.5 * std::erfc(-z / std::sqrt(2.0));
        EXPECT_NEAR(Normalz(z), reference, 2e-7) << z;
        EXPECT_NEAR(Normalz(z) + Normalz(-z), 1.0, 1e-14) << z;
    }
}

TEST(ChiSquareTail, MatchesRegularisedUpperGamma) {
    EXPECT_EQ(computePValueChiSquare(0.0, 5), 1.0);
    EXPECT_EQ(computePValueChiSquare(-1.0, 5), 1.0);
    EXPECT_EQ(computePValueChiSquare(3.0, 0), 1.0);
    EXPECT_NEAR(computePValueChiSquare(3.84, 1), 0.05, 1e-3);
    // Two degrees of freedom: exactly e^(-x/2), cut to 0 beyond x = 40.
    for (double x : {0.1, 1.0, 7.3, 39.9})
        expect_relative(computePValueChiSquare(x, 2), std::exp(-x / 2), 1e-12, "df 2");
    EXPECT_EQ(computePValueChiSquare(40.5, 2), 0.0);

    // Even degrees of freedom are a finite exact series; odd ones carry the normal
    // approximation's error. Beyond x = 40 the series drops terms below e^-20 (about 2e-9).
    for (int df : {1, 3, 4, 5, 8, 11, 30, 31}) {
        for (double x : {0.5, 2.0, 9.0, 25.0, 39.0, 45.0, 60.0, 90.0}) {
            double reference = boost::math::gamma_q(df / 2.0, x / 2.0);
            double p = computePValueChiSquare(x, df);
            std::string what = "df " + std::to_string(df) + " x " + std::to_string(x);
            if (x > 40.0)
                EXPECT_NEAR(p, reference, 2.1e-9) << what;
            else if (df % 2 == 0)
                expect_relative(p, reference, 1e-8, what);
            else
                EXPECT_NEAR(p, reference, 3e-7) << what;
        }
    }
}

TEST(Binomial, LogCoefficientAndProbability) {
    for (unsigned n = 0; n <= 60; n++)
        for (unsigned k = 0; k <= n; k++) {
            double expected = std::log(static_cast<double>(exact_binomial(n, k)));
            EXPECT_NEAR(binomial_coefficient_log(n, k), expected, 1e-10 * std::max(1.0, expected)) << n << " " << k;
        }
    EXPECT_EQ(binomial_coefficient_log(3, 5), 0.0);
    // Growing the table to a large n and going back to a small one.
    double big = binomial_coefficient_log(5000, 1234);
    expect_relative(big, std::lgamma(5001.0) - std::lgamma(1235.0) - std::lgamma(3767.0), 1e-10, "5000 over 1234");
    EXPECT_NEAR(binomial_coefficient_log(10, 3), std::log(120.0), 1e-12);

    EXPECT_NEAR(binomial_dist(0, 0, 0.3), 1.0, 1e-15);
    for (double p : {0.01, 0.3, 0.5, 0.9}) {
        double total = 0.0;
        for (unsigned k = 0; k <= 12; k++) {
            double expected = exact_binomial(12, k) * std::pow(p, k) * std::pow(1 - p, 12 - k);
            double actual = binomial_dist(k, 12, p);
            expect_relative(actual, expected, 1e-10, "binomial");
            total += actual;
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
    }
    // Certain outcomes at p = 0 and p = 1, and impossible ones.
    EXPECT_EQ(binomial_dist(0, 7, 0.0), 1.0);
    EXPECT_EQ(binomial_dist(7, 7, 1.0), 1.0);
    EXPECT_EQ(binomial_dist(3, 7, 0.0), 0.0);
    EXPECT_EQ(binomial_dist(8, 7, 0.5), 0.0);
}

TEST(Hypergeometric, CountsDrawsWithoutReplacement) {
    // Reference: binom(K, k) binom(N - K, n - k) / binom(N, n) in exact integers.
    const unsigned N = 20, K = 7, n = 9;
    double total = 0.0;
    for (unsigned k = 0; k <= n; k++) {
        double expected = static_cast<double>(exact_binomial(K, k) * exact_binomial(N - K, n - k)) /
                          static_cast<double>(exact_binomial(N, n));
        double actual = hypergeometric_dist(k, n, K, N);
        if (expected == 0.0)
            EXPECT_EQ(actual, 0.0) << k;
        else
            expect_relative(actual, expected, 1e-10, "k " + std::to_string(k));
        total += actual;
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_EQ(hypergeometric_dist(2, 3, 1, 10), 0.0);
    EXPECT_EQ(hypergeometric_dist(0, 5, 8, 10), 0.0); // only 2 failures to draw 5 from
    EXPECT_EXIT(hypergeometric_dist(1, 5, 2, 4), ::testing::ExitedWithCode(2),
                "^Invalid parameters for hypergeometric distribution\\.\n$");
    EXPECT_EXIT(hypergeometric_dist(1, 2, 6, 4), ::testing::ExitedWithCode(2),
                "Invalid parameters for hypergeometric distribution\\.");
}
