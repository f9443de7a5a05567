#include "utils/eigendecomposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Determinant by cofactor expansion along the first row (small matrices only).
double determinant(const std::vector<double> &a, int n) {
    if (n == 1)
        return a[0];
    double det = 0.0;
    // Each step drops row 0 and column c and multiplies by a[c] with alternating sign: {1, 2, 3,
    // 4} gives 1 * 4 - 2 * 3 = -2. The work grows as n!, and n must be at least 1.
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
    // The added 2.0 puts the largest entry of column 0 in row 2, off the diagonal, so the
    // inversion has to exchange rows.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            original[i * n + j] = std::sin(1.0 + 3 * i + 7 * j) + (i == (j + 2) % n ? 2.0 : 0.0);
    // The rows of x lie m = 7 apart and the last two columns are padding, so an index built with n
    // instead of m would reach the wrong entries.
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
    // A row exchange flips the sign of the determinant, which the pivot product does not record,
    // so absolute values are compared.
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
    // EXPECT_DEATH matches the error stream, so cout is pointed at the buffer of cerr to make the
    // pivot message visible to it. This happens in the child process and leaves the output of the
    // test itself alone.
    EXPECT_DEATH(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            matinv(a.data(), 3, 3, work.data());
        },
        "\nxmax = 0 close to zero at 2!\t\n(.|\n)*Assertion `0' failed");
}

// ---------------------------------------------------------------------------------------
// The program's own eigen solvers
// ---------------------------------------------------------------------------------------

// Row pointers into a flat row-major block.
struct Rows {
    explicit Rows(int n) : values(n * n, 0.0), rows(n) {
        // The pointers lead into the block owned by values, which must not be resized afterwards.
        // A copied Rows would still point into its source, so the tests build each one afresh.
        for (int i = 0; i < n; i++)
            rows[i] = values.data() + i * n;
    }
    // Copies the entries in (the row pointers keep pointing at the same storage).
    void assign(const std::vector<double> &entries) { std::copy(entries.begin(), entries.end(), values.begin()); }
    std::vector<double> values;
    std::vector<double *> rows;
};

// A fixed general matrix with complex eigenvalues (a rotation block and a real spectrum).
std::vector<double> generalMatrix(int n) {
    std::vector<double> a(n * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            a[i * n + j] = std::sin(0.7 + 1.3 * i + 2.9 * j * j) + (i == j ? 0.5 * i : 0.0);
    // For n = 2 the result is about [[0.64, 2.56], [-2.09, -0.48]]. Its discriminant, (0.64 +
    // 0.48)^2 - 4 * 2.56 * 2.09, is about -20, so the eigenvalues are complex.
    a[0 * n + 1] += 3.0; // a strong rotation between states 0 and 1
    a[1 * n + 0] -= 3.0;
    return a;
}

TEST(OwnSolverTest, PythagAvoidsOverflow) {
    EXPECT_EQ(pythag(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(pythag(3, 4), 5.0);
    EXPECT_DOUBLE_EQ(pythag(-4, 3), 5.0);
    // The square of 3e200 is 9e400, beyond the largest double of about 1.8e308, so a plain sqrt(a
    // * a + b * b) would give infinity.
    EXPECT_DOUBLE_EQ(pythag(3e200, 4e200), 5e200);
    EXPECT_DOUBLE_EQ(pythag(0, -2), 2.0);
}

TEST(OwnSolverTest, HouseholderAndQlDiagonaliseASymmetricMatrix) {
    const int n = 7;
    Rows a(n), original(n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++)
            a.rows[i][j] = a.rows[j][i] = original.rows[i][j] = original.rows[j][i] = std::cos(1.0 + i * j + i + j);
    EigenDecomposition solver;
    std::vector<double> d(n), e(n);
    // The order matters: tred2 reduces the matrix to tridiagonal form, with d and e as diagonal
    // and off-diagonal and the transformation left in a; tqli then turns d into the eigenvalues
    // and the columns of a into the eigenvectors.
    solver.tred2(a.rows.data(), n, d.data(), e.data());
    solver.tqli(d.data(), e.data(), n, a.rows.data());
    double trace = 0.0, eigen_sum = 0.0;
    for (int k = 0; k < n; k++) {
        trace += original.rows[k][k];
        eigen_sum += d[k];
        for (int i = 0; i < n; i++) {
            double av = 0.0;
            for (int j = 0; j < n; j++)
                av += original.rows[i][j] * a.rows[j][k];
            EXPECT_NEAR(av, d[k] * a.rows[i][k], 1e-12) << k;
        }
        // A zero vector would pass the check above, so the columns must also be orthonormal.
        for (int l = 0; l < n; l++) {
            double dot = 0.0;
            for (int i = 0; i < n; i++)
                dot += a.rows[i][k] * a.rows[i][l];
            EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-12);
        }
    }
    EXPECT_NEAR(trace, eigen_sum, 1e-12);
}

TEST(OwnSolverTest, HessenbergQrFindsRealAndComplexEigenpairs) {
    for (int n : {2, 3, 6, 9}) {
        std::vector<double> original = generalMatrix(n);
        Rows a(n), z(n);
        a.assign(original);
        EigenDecomposition solver;
        std::vector<int> interchanges(n);
        std::vector<double> wr(n), wi(n);
        // elmhes reduces a to Hessenberg form and records its interchanges, eltran uses them to
        // build the matching transformation in z, and hqr2 turns z into the eigenvectors. Its
        // bounds 1 and n count from one and cover the whole matrix.
        solver.elmhes(a.rows.data(), interchanges.data(), n);
        solver.eltran(a.rows.data(), z.rows.data(), interchanges.data(), n);
        solver.hqr2(n, 1, n, a.rows.data(), z.rows.data(), wr.data(), wi.data());
        int complex_pairs = 0;
        for (int k = 0; k < n; k++) {
            if (wi[k] == 0.0) {
                for (int i = 0; i < n; i++) {
                    double az = 0.0;
                    for (int j = 0; j < n; j++)
                        az += original[i * n + j] * z.rows[j][k];
                    EXPECT_NEAR(az, wr[k] * z.rows[i][k], 1e-10) << n << " " << k;
                }
                continue;
            }
            // A conjugate pair: columns k and k+1 hold the real and imaginary part.
            ASSERT_GT(wi[k], 0.0);
            ASSERT_LT(k + 1, n);
            EXPECT_EQ(wi[k + 1], -wi[k]);
            EXPECT_EQ(wr[k + 1], wr[k]);
            for (int i = 0; i < n; i++) {
                double ar = 0.0, ai = 0.0;
                for (int j = 0; j < n; j++) {
                    ar += original[i * n + j] * z.rows[j][k];
                    ai += original[i * n + j] * z.rows[j][k + 1];
                }
                // Written out, A(x + iy) = (wr + i wi)(x + iy) has the real part wr x - wi y and
                // the imaginary part wi x + wr y.
                EXPECT_NEAR(ar, wr[k] * z.rows[i][k] - wi[k] * z.rows[i][k + 1], 1e-10);
                EXPECT_NEAR(ai, wi[k] * z.rows[i][k] + wr[k] * z.rows[i][k + 1], 1e-10);
            }
            complex_pairs++;
            // Together with the step of the loop this skips the partner column, whose wi is
            // negative and would fail the ASSERT_GT above.
            k++;
        }
        EXPECT_GE(complex_pairs, 1) << n;
    }
}

TEST(OwnSolverTest, LuInverseLeavesItsInputAlone) {
    const int n = 6;
    Rows a(n), inverse(n);
    a.assign(generalMatrix(n));
    std::vector<double> copy = a.values;
    EigenDecomposition solver;
    solver.luinverse(a.rows.data(), inverse.rows.data(), n);
    EXPECT_EQ(a.values, copy);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double sum = 0.0;
            for (int k = 0; k < n; k++)
                sum += copy[i * n + k] * inverse.rows[k][j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12);
        }
    double cr, ci;
    solver.mcdiv(1, 2, 3, -4, &cr, &ci); // (1 + 2i) / (3 - 4i) = (-1 + 2i) / 5
    EXPECT_DOUBLE_EQ(cr, -0.2);
    EXPECT_DOUBLE_EQ(ci, 0.4);
}

TEST(OwnSolverDeathTest, LuInverseOfAZeroRow) {
    Rows a(2), inverse(2);
    a.assign({1, 2, 0, 0});
    EigenDecomposition solver;
    EXPECT_DEATH(solver.luinverse(a.rows.data(), inverse.rows.data(), 2), "HALT: PLEASE REPORT ERROR C TO DEVELOPERS");
}

TEST(OwnSolverTest, RateMatrixNormalisation) {
    const int n = 3;
    Rows a(n);
    a.assign({0, 1, 2, 1, 0, 3, 2, 3, 0});
    double freq[3] = {0.2, 0.3, 0.5};
    EigenDecomposition solver;
    solver.total_subst_rate = 2.0;
    solver.computeRateMatrix(a.rows.data(), freq, n);
    double rate = 0.0;
    for (int i = 0; i < n; i++) {
        double row = 0.0;
        for (int j = 0; j < n; j++)
            row += a.rows[i][j];
        EXPECT_NEAR(row, 0.0, 1e-15);
        // The diagonal holds minus the rate of leaving a state, so the mean rate is the sum of
        // -freq[i] * a[i][i]. Before scaling that is 0.26 + 0.51 + 0.65 = 1.42, and the factor 2 /
        // 1.42 brings it to total_subst_rate.
        rate -= freq[i] * a.rows[i][i];
    }
    EXPECT_NEAR(rate, 2.0, 1e-15);
    // Entry (0, 1) is the rate times the target frequency, scaled: 1 * 0.3 * 2 / T with
    // T = 0.2 (0.3 + 1.0) + 0.3 (0.2 + 1.5) + 0.5 (0.4 + 0.9).
    EXPECT_NEAR(a.rows[0][1], 0.6 / (0.26 + 0.51 + 0.65), 1e-15);

    // Rates that already hold the frequencies are taken as they are.
    Rows b(n);
    b.assign({0, 1, 2, 1, 0, 3, 2, 3, 0});
    EigenDecomposition plain;
    plain.freqs_in_rates = true;
    plain.normalize_rates = false;
    // With both steps switched off, the off-diagonal entries stay as given and the diagonal
    // becomes minus the row sum: -(1 + 2) = -3.
    plain.computeRateMatrix(b.rows.data(), freq, n);
    EXPECT_EQ(b.rows[0][1], 1.0);
    EXPECT_EQ(b.rows[0][0], -3.0);
}

TEST(OwnSolverTest, VanishingStatesAreSetAside) {
    const int n = 4;
    Rows full(n), reduced(n);
    // Each value tells its place: 33 comes from row 2, column 3 and nowhere else, so the reduced
    // matrix shows which states it kept. As no entry starts at zero, the zero sums at the end show
    // that row 1 and column 1 were cleared.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            full.rows[i][j] = reduced.rows[i][j] = 1 + i + 10 * j;
    double freq[4] = {0.5, 1e-10, 0.5 - 1.1e-10, 1.1e-10};
    double kept[4];
    int num_kept = 0;
    EigenDecomposition solver;
    solver.eliminateZero(full.rows.data(), freq, n, reduced.rows.data(), kept, num_kept);
    ASSERT_EQ(num_kept, 3); // exactly 1e-10 is removed, 1.1e-10 is kept
    EXPECT_EQ(kept[2], 1.1e-10);
    EXPECT_EQ(reduced.rows[1][2], 1 + 2 + 10 * 3); // kept states 0, 2, 3
    for (int j = 0; j < n; j++)
        EXPECT_EQ(full.rows[1][j] + full.rows[j][1], 0.0);
}

} // namespace
