#include "utils/eigendecomposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace {

// Determinant by cofactor expansion along the first row (small matrices only).
double determinant(const std::vector<double> &a, int n) {
    if (n == 1)
        return a[0];
    double det = 0.0;
    for (int c = 0; c < n; c++) {
        std::vector<double> minor;
        for (int i = 1; i < n; i++)
            for (int j = 0; j < n; j++)
                if (j != c)
                    minor.push_back(a[i * n + j]);
        det += ((c % 2) ? -1.0 : 1.0) * a[c] * determinant(minor, n - 1);
    }
    return det;
}

TEST(MatinvTest, MatchesHandComputedInverseAndKeepsPivotSignUncorrected) {
    // [[1,2],[3,4]]^-1 = [[-2,1],[1.5,-0.5]]; the first column pivots on row 2, so the
    // product of the pivots (3 * 2/3) is 2 while the determinant is -2.
    std::vector<double> a = {1, 2, 3, 4};
    std::vector<double> work(2);
    EXPECT_EQ(matinv(a.data(), 2, 2, work.data()), 0);
    const double expected[] = {-2, 1, 1.5, -0.5};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(a[i], expected[i], 1e-14) << i;
    EXPECT_NEAR(work[0], 2.0, 1e-14);
}

TEST(MatinvTest, PivotTieTakesTheFirstRow) {
    // Column 0 has |1| and |-1|: pivoting on row 0 gives pivots 1 and 3 (product 3);
    // pivoting on row 1 would give -1 and 3.
    std::vector<double> a = {1, 1, -1, 2};
    std::vector<double> work(2);
    matinv(a.data(), 2, 2, work.data());
    EXPECT_NEAR(work[0], 3.0, 1e-14);
    // inverse of [[1,1],[-1,2]] is [[2,-1],[1,1]]/3
    const double expected[] = {2.0 / 3, -1.0 / 3, 1.0 / 3, 1.0 / 3};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(a[i], expected[i], 1e-14) << i;
}

TEST(MatinvTest, ProductWithOriginalIsIdentityWithWiderRowStride) {
    const int n = 5, m = 7;
    std::vector<double> original(n * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            original[i * n + j] = std::sin(1.0 + 3 * i + 7 * j) + (i == (j + 2) % n ? 2.0 : 0.0);
    std::vector<double> x(n * m, 0.0);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            x[i * m + j] = original[i * n + j];
    std::vector<double> work(n);
    matinv(x.data(), n, m, work.data());
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            double sum = 0.0;
            for (int k = 0; k < n; k++)
                sum += original[i * n + k] * x[k * m + j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    }
    EXPECT_NEAR(std::fabs(work[0]), std::fabs(determinant(original, n)), 1e-12 * std::fabs(work[0]));
}

TEST(MatinvTest, EmptyMatrixStoresUnitProduct) {
    double work[1] = {0.0};
    EXPECT_EQ(matinv(nullptr, 0, 0, work), 0);
    EXPECT_EQ(work[0], 1.0);
}

TEST(MatinvDeathTest, SingularColumnStopsWithPivotMessage) {
    // After the first column, column 2 has only zeros below the diagonal.
    std::vector<double> a = {1, 2, 3, 0, 0, 4, 0, 0, 5};
    std::vector<double> work(3);
    EXPECT_DEATH(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            matinv(a.data(), 3, 3, work.data());
        },
        "\nxmax = 0 close to zero at 2!\t\n(.|\n)*Assertion `0' failed");
}

} // namespace
