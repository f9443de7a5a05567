#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>

#include <algorithm>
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

TEST(NormalDistribution, FollowsBothPolynomialsDigitForDigit) {
    // The comparison with erfc above cannot see a wrong coefficient digit (the approximation
    // itself is off by 1e-7); here both polynomials are evaluated from their coefficient
    // lists, highest power first.
    const double inner[] = {0.000124818987, -0.001075204047, 0.005198775019, -0.019198292004, 0.059054035642,
                            -0.151968751364, 0.319152932694, -0.5319230073, 0.797884560593};
    const double outer[] = {-0.000045255659, 0.00015252929,  -0.000019538132, -0.000676904986, 0.001390604284,
                            -0.00079462082,  -0.002034254874, 0.006549791214,  -0.010557625006, 0.011630447319,
                            -0.009279453341, 0.005353579108,  -0.002141268741, 0.000535310849,  0.999936657524};
    auto horner = [](const double *c, int count, double t) {
        double sum = 0.0;
        for (int i = 0; i < count; i++)
            sum = sum * t + c[i];
        return sum;
    };
    for (double z : {-5.9, -3.3, -2.0, -1.999, -0.7, 0.01, 0.5, 1.2, 1.9999, 2.0, 2.6, 4.4, 5.99}) {
        double y = std::fabs(z) / 2;
        double w = y < 1 ? horner(inner, 9, y * y) * y * 2 : horner(outer, 15, y - 2);
        double expected = z > 0 ? (1 + w) / 2 : (1 - w) / 2;
        EXPECT_NEAR(Normalz(z), expected, 1e-15) << z;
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

TEST(ChiSquareTail, OddDegreesAddTheExactSeriesToTheNormalTail) {
    // For odd df the tail is 2 Q(sqrt x) plus a finite series; with the normal tail replaced
    // by the program's own approximation, what remains is the series, which must be exact.
    for (int df : {3, 5, 11, 31}) {
        for (double x : {0.5, 2.0, 9.0, 25.0, 39.0}) {
            double exact_series = boost::math::gamma_q(df / 2.0, x / 2.0) - std::erfc(std::sqrt(x / 2.0));
            double expected = exact_series + 2.0 * Normalz(-std::sqrt(x));
            EXPECT_NEAR(computePValueChiSquare(x, df), expected, 1e-12 * std::max(exact_series, 1e-3))
                << "df " << df << " x " << x;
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
                "^ERROR: Invalid parameters for hypergeometric distribution\\.\n$");
    EXPECT_EXIT(hypergeometric_dist(1, 2, 6, 4), ::testing::ExitedWithCode(2),
                "Invalid parameters for hypergeometric distribution\\.");
}
