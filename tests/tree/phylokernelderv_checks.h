// Checks of the sums of products shared by the derivative kernels, over one vector type.
// Included by one test file per instruction set; each defines unit_runs_here() and
// instantiates the suite for the vector types (and fused multiply-add flag) its flags allow.
#ifndef MORVANE_TESTS_TREE_PHYLOKERNELDERV_CHECKS_H
#define MORVANE_TESTS_TREE_PHYLOKERNELDERV_CHECKS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tree/kernels/phylokernelderv_sums.h"
#include "utils/alignedalloc.h"

// Checks the summing kernels by running them on random vectors and recomputing each lane in scalar
// code. VectorArray holds the aligned operands, fill supplies their values, and lanes_of unpacks a
// result for comparison. Unfused runs must match a scalar replay of the order of additions bit for
// bit, while both kinds must lie near a long double sum. The fixture asks unit_runs_here() before
// each test body, so kernels are not run on a processor without the needed instructions.
bool unit_runs_here();

namespace derv_checks {

template <class V> constexpr int LANES = V::size();

// Aligned storage of n vectors, filled with values of mixed sign and magnitude.
template <class V> struct VectorArray {
    // The 8 spare doubles leave room for the alignment step below: from an 8-byte aligned start,
    // base moves at most 7 doubles to reach a 64-byte boundary.
    explicit VectorArray(size_t n) : data(n * LANES<V> + 8) {
        base = data.data();
        while (reinterpret_cast<uintptr_t>(base) % 64)
            ++base;
    }
    // load_a needs an aligned address, which holds because base is aligned and i advances by whole
    // vectors.
    V operator[](size_t i) const { return V().load_a(base + i * LANES<V>); }
    double lane(size_t i, int j) const { return base[i * LANES<V> + j]; }
    const V *vectors() const { return reinterpret_cast<const V *>(base); }
    V *vectors() { return reinterpret_cast<V *>(base); }
    double *doubles() { return base; }
    std::vector<double> data;
    // Points into data, so anything that reallocates data would leave it dangling.
    double *base;
};

// Scaling by powers of two from -20 to 20 makes rounding depend on the order of additions, so a
// changed grouping is likely to show up in the bit comparison.
template <class V> void fill(VectorArray<V> &a, size_t n, std::mt19937_64 &engine) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (size_t i = 0; i < n * LANES<V>; ++i)
        a.base[i] = std::ldexp(value(engine), exponent(engine));
}

template <class V> std::vector<double> lanes_of(V v) {
    alignas(64) double out[LANES<V>];
    v.store_a(out);
    return std::vector<double>(out, out + LANES<V>);
}

// Stricter than ==: 0.0 and -0.0 differ here, while identical NaN patterns match.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// The grouping of the triple product written out per lane, to check the order of additions.
inline double triple_in_groups(const std::vector<double> &t) {
    size_t n = t.size(), r = n % 4;
    // Remainder 0 or 1 uses four running sums. For n = 9, s[0] = t[0] + t[4] and so on, then (s[0]
    // + s[1]) + (s[2] + s[3]), and t[8] is added last. For n = 1 there is no whole block and t[0]
    // is returned untouched.
    if (r <= 1) {
        size_t whole = n - r;
        double s[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < whole; ++i)
            s[i % 4] = (i < 4) ? t[i] : s[i % 4] + t[i];
        double result = whole ? (s[0] + s[1]) + (s[2] + s[3]) : 0.0;
        return r ? (whole ? result + t[n - 1] : t[n - 1]) : result;
    }
    // Remainder 2 or 3 uses two running sums. For n = 7, s[0] takes t[0], t[2], t[4] and s[1]
    // takes t[1], t[3], t[5]; t[6] is added to their total.
    size_t paired = (r == 2) ? n : n - 1;
    double s[2] = {0, 0};
    for (size_t i = 0; i < paired; ++i)
        s[i % 2] = (i < 2) ? t[i] : s[i % 2] + t[i];
    return (r == 3) ? (s[0] + s[1]) + t[n - 1] : s[0] + s[1];
}

template <class Param> class DervSumsTest : public ::testing::Test {
protected:
    using V = typename Param::Vector;
    static constexpr bool FMA = Param::fused;
    void SetUp() override {
        if (!unit_runs_here())
            GTEST_SKIP() << "processor lacks the instruction set of this unit";
    }
    // Each test gets a new fixture, so the fixed seed gives it the same inputs whichever tests run
    // before it.
    std::mt19937_64 engine{20261219};
};

TYPED_TEST_SUITE_P(DervSumsTest);

// Every grouping class of N: unfused sums follow the stated order bit for bit, fused ones
// agree with an extended-precision sum.
TYPED_TEST_P(DervSumsTest, TripleProductFollowsItsGrouping) {
    using V = typename TestFixture::V;
    // Covers all four remainders modulo 4, including the short lengths 1, 2 and 3 that never fill
    // a block of four.
    for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 23, 61, 80}) {
        VectorArray<V> B(n), D(n);
        std::vector<double> A(n);
        fill(B, n, this->engine);
        fill(D, n, this->engine);
        for (auto &a : A)
            a = std::uniform_real_distribution<double>(0.0, 2.0)(this->engine);
        V result;
        dotProduct3Vec<V, double, TestFixture::FMA>(A.data(), B.vectors(), D.vectors(), result, n);
        auto got = lanes_of(result);
        for (int j = 0; j < LANES<V>; ++j) {
            std::vector<double> t(n);
            long double exact = 0, magnitude = 0;
            for (size_t i = 0; i < n; ++i) {
                // The parentheses matter: A times B is rounded before D is applied, and another
                // order could change the last bit.
                t[i] = (A[i] * B.lane(i, j)) * D.lane(i, j);
                exact += (long double)A[i] * B.lane(i, j) * D.lane(i, j);
                magnitude += std::fabs((long double)t[i]);
            }
            if (!TestFixture::FMA) {
                EXPECT_TRUE(same_bits(got[j], triple_in_groups(t))) << "n " << n << " lane " << j;
            }
            // The tolerance scales with the sum of absolute terms, since cancellation can leave
            // the exact sum close to zero.
            EXPECT_NEAR(got[j], (double)exact, 1e-14 * (double)magnitude) << "n " << n;
        }
    }
}

// Three sums in one pass, double and vector coefficients, overwriting and accumulating.
TYPED_TEST_P(DervSumsTest, TripleSumsInOnePass) {
    using V = typename TestFixture::V;
    constexpr bool FMA = TestFixture::FMA;
    for (size_t n : {2, 3, 4, 5, 7, 20, 61, 80}) {
        VectorArray<V> A(n), XV(n), YV(n), ZV(n);
        fill(A, n, this->engine);
        fill(XV, n, this->engine);
        fill(YV, n, this->engine);
        fill(ZV, n, this->engine);
        std::vector<double> X(n), Y(n), Z(n);
        for (size_t i = 0; i < n; ++i) {
            X[i] = XV.lane(i, 0);
            Y[i] = YV.lane(i, 0) * 3.0;
            Z[i] = -ZV.lane(i, 0);
        }
        // Nonzero starting values show that the accumulating call adds to what is already there.
        V r1(0.5), r2(-1.25), r3(2.0);
        dotProductTriple<V, double, FMA, true>(X.data(), Y.data(), Z.data(), A.vectors(), r1, r2, r3, n, n);
        // The overwriting call must discard these sevens; f1 starts at 0, so a leftover 7 would
        // fail the check.
        V v1(7.0), v2(7.0), v3(7.0);
        dotProductTriple<V, V, FMA, false>(XV.vectors(), YV.vectors(), ZV.vectors(), A.vectors(), v1, v2, v3, n, n);
        auto l1 = lanes_of(r1), l2 = lanes_of(r2), l3 = lanes_of(r3), m1 = lanes_of(v1);
        for (int j = 0; j < LANES<V>; ++j) {
            long double e1 = 0.5, e2 = -1.25, e3 = 2.0, f1 = 0, mag = 1;
            double even = 0, odd = 0;
            size_t paired = (n & 1) ? n - 1 : n;
            for (size_t i = 0; i < n; ++i) {
                e1 += (long double)X[i] * A.lane(i, j);
                e2 += (long double)Y[i] * A.lane(i, j);
                e3 += (long double)Z[i] * A.lane(i, j);
                f1 += (long double)XV.lane(i, j) * A.lane(i, j);
                mag += std::fabs((long double)A.lane(i, j)) *
                       (std::fabs(X[i]) + std::fabs(Y[i]) + std::fabs(Z[i]) + std::fabs(XV.lane(i, j)));
                if (i < paired)
                    (i % 2 ? odd : even) = (i < 2) ? X[i] * A.lane(i, j) : (i % 2 ? odd : even) + X[i] * A.lane(i, j);
            }
            // For n = 5 this gives (t[1] + t[3]) + (t[0] + t[2]), then t[4] is added, where t[i]
            // is X[i] times the lane of A.
            double ordered = odd + even;
            if (n & 1)
                ordered = X[n - 1] * A.lane(n - 1, j) + ordered;
            if (!FMA) {
                // The starting value 0.5 joins only after the whole sum is formed; seeding the sum
                // with it could round differently.
                EXPECT_TRUE(same_bits(l1[j], ordered + 0.5)) << "n " << n;
            }
            EXPECT_NEAR(l1[j], (double)e1, 1e-14 * (double)mag);
            EXPECT_NEAR(l2[j], (double)e2, 1e-14 * (double)mag);
            EXPECT_NEAR(l3[j], (double)e3, 1e-14 * (double)mag);
            EXPECT_NEAR(m1[j], (double)f1, 1e-14 * (double)mag);
        }
    }
}

// A test missing from this list would not be run by the instantiating files.
REGISTER_TYPED_TEST_SUITE_P(DervSumsTest, TripleProductFollowsItsGrouping, TripleSumsInOnePass);

// Carries the vector type and the fused flag as one type, because a typed suite takes a single
// type parameter.
template <class Vec, bool Fused> struct Unit {
    using Vector = Vec;
    static constexpr bool fused = Fused;
};

} // namespace derv_checks

#endif
