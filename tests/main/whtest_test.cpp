// The WH test: its generator against the recurrences written out here, the pairwise rate
// matrices against the logarithm of the divergence matrix taken through a general (not
// symmetric) eigen decomposition, Delta against a plain covariance and a general eigen
// solver, and the Gamma deviates' moments.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <vector>

#include "main/assessment/whtest.h"

namespace {

TEST(WHTestGenerator, KissFollowsItsRecurrences) {
    // the combination as written: congruential, xorshift and add-with-carry parts
    uint32_t carry = 0;
    // the generator's carry at program start is 0; seed it twice so the second seeding sees
    // the carry the first one left, as the test does
    for (uint32_t seed : {12345u, 987654321u}) {
        start_kiss(seed);
        uint32_t x = 69069u * seed + 1u, y = 26528864u, z = 34535u, w = carry + 69082u;
        uint32_t k = (carry >> 2) + 4319u;
        carry = k >> 30;
        for (int i = 0; i < 5000; i++) {
            const uint32_t oz = z, ow = w, oc = carry;
            z = ow;
            x = 69069u * x + 1u;
            y ^= y << 13;
            y ^= y >> 17;
            y ^= y << 5;
            k = (oz >> 2) + (ow >> 3) + (oc >> 2);
            w = oz + oc + 2u * ow;
            carry = k >> 30;
            ASSERT_EQ(single_kiss(), x + y + ow) << i;
        }
    }
    start_kiss(7);
    for (int i = 0; i < 100000; i++) {
        const double u = dkiss();
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(WHTestGenerator, GammaAndExponentialDeviatesHaveTheirMoments) {
    start_kiss(2024);
    const int n = 200000;
    double sum = 0.0, sum_sq = 0.0;
    for (int i = 0; i < n; i++) {
        const double e = sexp();
        sum += e;
        sum_sq += e * e;
    }
    // mean 1, variance 1; six standard errors
    EXPECT_NEAR(sum / n, 1.0, 6.0 / std::sqrt(n));
    EXPECT_NEAR(sum_sq / n - (sum / n) * (sum / n), 1.0, 6.0 * std::sqrt(8.0 / n));
    for (double shape : {0.3, 0.5, 1.0, 2.5, 9.0}) {
        sum = sum_sq = 0.0;
        for (int i = 0; i < n; i++) {
            const double g = rgamma(shape, 1.0 / shape);
            ASSERT_GT(g, 0.0);
            sum += g;
            sum_sq += g * g;
        }
        const double mean = sum / n, var = sum_sq / n - mean * mean;
        EXPECT_NEAR(mean, 1.0, 6.0 * std::sqrt(1.0 / shape / n)) << shape;
        // variance 1/shape; its standard error from the fourth moment of the Gamma law
        const double var_se = std::sqrt((6.0 / shape + 2.0) / shape / shape / n);
        EXPECT_NEAR(var, 1.0 / shape, 6.0 * var_se) << shape;
    }
}

// Two sequences drawn at random with a bias, a given share of sites changed.
void makePair(std::vector<int> &a, std::vector<int> &b, int sites, double change, uint32_t seed) {
    start_kiss(seed);
    a.resize(sites);
    b.resize(sites);
    for (int s = 0; s < sites; s++) {
        const double u = dkiss();
        a[s] = u < 0.35 ? 0 : u < 0.55 ? 1 : u < 0.8 ? 2 : 3;
        b[s] = dkiss() < change ? static_cast<int>(dkiss() * 4) : a[s];
        if (s % 17 == 0)
            b[s] = 4; // a gap: the site leaves the divergence matrix
    }
}

// Q and t from P = diag(pi)^-1 F through a general eigen decomposition of P.
void oraclePair(const std::vector<int> &a, const std::vector<int> &b, double alpha, double q[16], double &t) {
    Eigen::Matrix4d F = Eigen::Matrix4d::Zero();
    for (size_t s = 0; s < a.size(); s++)
        if (a[s] < 4 && b[s] < 4) {
            F(a[s], b[s]) += 1;
            F(b[s], a[s]) += 1;
        }
    F /= F.sum();
    const Eigen::Vector4d pi = F.rowwise().sum();
    const Eigen::Matrix4d P = pi.cwiseInverse().asDiagonal() * F;
    Eigen::EigenSolver<Eigen::Matrix4d> solver(P);
    const Eigen::Matrix4d W = solver.eigenvectors().real();
    Eigen::Vector4d L;
    for (int k = 0; k < 4; k++) {
        const double l = solver.eigenvalues()[k].real();
        L[k] = alpha > 10 ? std::log(l) : alpha * (1 - std::pow(l, -1 / alpha));
    }
    const Eigen::Matrix4d Qt = W * L.asDiagonal() * W.inverse();
    t = -(pi.asDiagonal() * Qt).trace();
    for (int e = 0; e < 16; e++)
        q[e] = Qt(e / 4, e % 4) / t;
}

TEST(WHTestPairs, RateMatrixIsTheScaledLogarithmOfTheDivergenceMatrix) {
    for (double alpha : {100.0, 0.7}) {
        for (double change : {0.05, 0.3}) {
            std::vector<int> a, b;
            makePair(a, b, 3000, change, 99);
            double q[16], expected[16], t, expected_t;
            ASSERT_TRUE(whPairRateMatrix(a, b, alpha, q, t));
            oraclePair(a, b, alpha, expected, expected_t);
            EXPECT_NEAR(t, expected_t, 1e-9 * expected_t) << alpha << " " << change;
            for (int e = 0; e < 16; e++)
                EXPECT_NEAR(q[e], expected[e], 1e-8 * (std::fabs(expected[e]) + 1e-3)) << e;
        }
    }
    // identical sequences: a positive distance of 1e-5, not 0
    std::vector<int> a, b;
    makePair(a, b, 500, 0.0, 3);
    for (int s = 0; s < 500; s++)
        b[s] = a[s];
    double q[16], t;
    whPairRateMatrix(a, b, 100.0, q, t);
    EXPECT_EQ(t, 1e-5);
    // a pair with no site in common cannot be estimated
    std::vector<int> gaps(500, 4);
    EXPECT_FALSE(whPairRateMatrix(a, gaps, 100.0, q, t));
    EXPECT_EQ(t, 100.0);
}

TEST(WHTestDelta, DeltaFromTheSpreadOfThePairwiseMatrices) {
    std::vector<double> matrices;
    for (uint32_t seed = 1; seed <= 12; seed++) {
        std::vector<int> a, b;
        makePair(a, b, 2000, 0.1 + 0.02 * seed, seed);
        double q[16], t;
        ASSERT_TRUE(whPairRateMatrix(a, b, 100.0, q, t));
        matrices.insert(matrices.end(), q, q + 16);
    }
    // one pair that could not be estimated is left out
    matrices.insert(matrices.end(), 16, 0.0);
    int valid = 0;
    const double delta = whComputeDelta(matrices, valid);
    EXPECT_EQ(valid, 12);
    const int off[12] = {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14};
    Eigen::MatrixXd X(12, 12);
    for (int p = 0; p < 12; p++)
        for (int i = 0; i < 12; i++)
            X(p, i) = matrices[16 * p + off[i]];
    const Eigen::RowVectorXd mean = X.colwise().mean();
    const Eigen::MatrixXd centred = X.rowwise() - mean;
    const Eigen::MatrixXd S = centred.transpose() * centred / 11.0;
    Eigen::EigenSolver<Eigen::MatrixXd> solver(S);
    double expected = 1.0;
    for (int k = 0; k < 12; k++)
        expected += std::log(1.0 + solver.eigenvalues()[k].real());
    EXPECT_NEAR(delta, expected, 1e-8 * expected);
    // fewer than two usable pairs: no spread, Delta 0
    std::vector<double> one(matrices.begin(), matrices.begin() + 16);
    EXPECT_EQ(whComputeDelta(one, valid), 0.0);
}

} // namespace
