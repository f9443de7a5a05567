// Lane-by-lane checks of the SIMD vector types against plain scalar code. Included by one test
// file per instruction set; each instantiates the suites for the types its flags allow and
// defines unit_runs_here(), which tells whether this processor can run the unit at all.
#ifndef MORVANE_TESTS_UTILS_SIMD_CHECKS_H
#define MORVANE_TESTS_UTILS_SIMD_CHECKS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "utils/simd/simdbase.h"

// Declared outside the namespace because the including files define it at global scope.
bool unit_runs_here();

namespace simd_checks {

template <class V> using Lane = typename V::value_type;
// Deduced from a comparison, so the tests need not know which mask type a vector class returns.
// The expression is not evaluated.
template <class V> using MaskOf = decltype(V() < V());
template <class V> constexpr int LANES = V::size();

// A vector and the scalar lanes it was loaded from.
template <class V> struct Sample {
    // load_a needs an aligned address; 64 bytes is enough for vectors of up to 512 bits.
    alignas(64) Lane<V> lanes[LANES<V>];
    V vector() const { return V().load_a(lanes); }
};

template <class V> std::vector<Lane<V>> lanes_of(V v) {
    alignas(64) Lane<V> out[LANES<V>];
    v.store_a(out);
    return std::vector<Lane<V>>(out, out + LANES<V>);
}

// Reads the mask lane by lane through its index operator, so the result does not depend on how the
// mask is stored or on to_bits, which is checked separately.
template <class M> std::vector<bool> lanes_of_mask(M m) {
    std::vector<bool> out;
    for (int i = 0; i < M::size(); ++i)
        out.push_back(m[i]);
    return out;
}

// Equality that also holds between two NaNs and tells +0 from -0.
template <class T> bool same_value(T a, T b) {
    // NaNs may differ in sign and payload between the vector and the scalar computation, so any
    // two of them count as equal.
    if (std::isnan(a) && std::isnan(b))
        return true;
    // The bytes are compared because == would accept +0 for -0. The price is that results have to
    // agree to the last bit.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class V> class VectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a processor without the
        // instructions reports a skip instead of stopping on an illegal instruction.
        if (!unit_runs_here())
            GTEST_SKIP() << "processor lacks the instruction set of " << simd_instruction_set();
    }
    // The seed is fixed and GoogleTest builds a new fixture for each test, so a test sees the same
    // operands whichever other tests run before it.
    std::mt19937_64 engine{20240611};
};

// ---------------------------------------------------------------------------------------
// Floating-point vectors
// ---------------------------------------------------------------------------------------

template <class V> class FloatVectorTest : public VectorTest<V> {
protected:
    using T = Lane<V>;
    // Values of widely spread magnitudes and both signs, so that orders of additions and
    // roundings show.
    Sample<V> random_sample() {
        Sample<V> s;
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        std::uniform_int_distribution<int> exponent(-20, 20);
        // The mantissa lies between -1 and 1 and is scaled by 2^-20 to 2^20, so adding two lanes
        // often loses low bits of the smaller one.
        for (int i = 0; i < LANES<V>; ++i)
            s.lanes[i] = T(std::ldexp(mantissa(this->engine), exponent(this->engine)));
        return s;
    }
    // Special values spread over the lanes of a few samples.
    std::vector<Sample<V>> special_samples() {
        const T specials[] = {T(0), T(-0.0), T(1), T(-1), T(2.5), std::numeric_limits<T>::infinity(),
                              -std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN(),
                              std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::max()};
        const int count = int(sizeof(specials) / sizeof(specials[0]));
        std::vector<Sample<V>> out;
        for (int start = 0; start < count; start += 1) {
            Sample<V> s;
            // The step 3 has no common factor with the ten values, so up to ten lanes hold
            // different ones. Sample 0 with four lanes takes the indices 0, 3, 6 and 9: 0, -1,
            // minus infinity and the largest finite value. Over the ten samples each value visits
            // each lane.
            for (int i = 0; i < LANES<V>; ++i)
                s.lanes[i] = specials[(start + 3 * i) % count];
            out.push_back(s);
        }
        return out;
    }
    // Pairs of samples: random ones, special ones, and equal lanes.
    std::vector<std::pair<Sample<V>, Sample<V>>> operand_pairs() {
        std::vector<std::pair<Sample<V>, Sample<V>>> pairs;
        for (int k = 0; k < 50; ++k)
            pairs.emplace_back(random_sample(), random_sample());
        auto specials = special_samples();
        // The ten special samples meet every third one, which adds 40 pairs to the 50 random ones.
        // When a equals b, the lanes are identical, NaN against NaN included.
        for (size_t a = 0; a < specials.size(); ++a)
            for (size_t b = 0; b < specials.size(); b += 3)
                pairs.emplace_back(specials[a], specials[b]);
        Sample<V> x = random_sample();
        pairs.emplace_back(x, x);
        return pairs;
    }
};

TYPED_TEST_SUITE_P(FloatVectorTest);

TYPED_TEST_P(FloatVectorTest, LoadsStoresAndLaneAccess) {
    using V = TypeParam;
    using T = Lane<V>;
    // The extra element leaves room for a load or store that starts one lane off the alignment.
    alignas(64) T source[2 * LANES<V> + 1];
    for (int i = 0; i < 2 * LANES<V> + 1; ++i)
        source[i] = T(i) * T(1.25) - T(3);
    V aligned = V().load_a(source);
    V unaligned = V().load(source + 1);
    alignas(64) T back[2 * LANES<V> + 1] = {};
    aligned.store_a(back);
    // Starts one element past the end of the aligned store, so back[LANES<V>] stays an untouched
    // gap. With four lanes the stores fill 0 to 3 and 5 to 8, and element 4 must keep its zero.
    unaligned.store(back + LANES<V> + 1);
    for (int i = 0; i < LANES<V>; ++i) {
        EXPECT_EQ(back[i], source[i]);
        EXPECT_EQ(back[LANES<V> + 1 + i], source[i + 1]);
        EXPECT_EQ(aligned[i], source[i]);
        EXPECT_EQ(unaligned.extract(i), source[i + 1]);
        // A vector built from one scalar has to hold it in every lane.
        EXPECT_EQ(V(T(7.5))[i], T(7.5));
    }
    EXPECT_EQ(back[LANES<V>], T(0)) << "a store wrote beyond its lanes";
}

TYPED_TEST_P(FloatVectorTest, ArithmeticMatchesScalar) {
    using V = TypeParam;
    using T = Lane<V>;
    for (auto &[a, b] : this->operand_pairs()) {
        V x = a.vector(), y = b.vector();
        // The compound operators work on copies, so x keeps its value for the binary operators
        // they are compared with.
        V sum = x, difference = x, product = x, quotient = x;
        sum += y;
        difference -= y;
        product *= y;
        quotient /= y;
        auto plus = lanes_of(x + y), minus = lanes_of(x - y), times = lanes_of(x * y), over = lanes_of(x / y);
        auto negated = lanes_of(-x), with_scalar = lanes_of(x + T(0.5));
        for (int i = 0; i < LANES<V>; ++i) {
            T p = a.lanes[i], q = b.lanes[i];
            // The cast rounds the scalar result to the lane type, so that a float lane is compared
            // with a float result.
            EXPECT_TRUE(same_value(plus[i], T(p + q))) << p << " + " << q;
            EXPECT_TRUE(same_value(minus[i], T(p - q))) << p << " - " << q;
            EXPECT_TRUE(same_value(times[i], T(p * q))) << p << " * " << q;
            EXPECT_TRUE(same_value(over[i], T(p / q))) << p << " / " << q;
            // Negation has to flip the sign bit: a lane of +0 must become -0, whereas subtracting
            // it from 0 would give +0.
            EXPECT_TRUE(same_value(negated[i], T(-p))) << "-" << p;
            EXPECT_TRUE(same_value(with_scalar[i], T(p + T(0.5))));
            EXPECT_TRUE(same_value(lanes_of(sum)[i], plus[i]));
            EXPECT_TRUE(same_value(lanes_of(difference)[i], minus[i]));
            EXPECT_TRUE(same_value(lanes_of(product)[i], times[i]));
            EXPECT_TRUE(same_value(lanes_of(quotient)[i], over[i]));
        }
    }
}

// The multiply-adds round once where the unit has FMA and twice elsewhere.
TYPED_TEST_P(FloatVectorTest, MultiplyAddRoundsAsTheUnitPromises) {
    using V = TypeParam;
    using T = Lane<V>;
#if defined(__FMA__)
    const bool fused = true;
#else
    const bool fused = false;
#endif
    auto pairs = this->operand_pairs();
    // (1 + h)(1 - h) - 1 is -h^2 when fused and 0 when the product is rounded first.
    const T h = sizeof(T) == 8 ? T(std::ldexp(1.0, -27)) : T(std::ldexp(1.0, -13));
    // For double, h is 2^-27 and the exact product is 1 - 2^-54. That lies halfway between 1 and
    // the double just below it, and the tie goes to 1, so the small term is lost unless the
    // operation is fused. For float, 1 - 2^-26 is nearer to 1 and also rounds there.
    Sample<V> near_one_a, near_one_b;
    for (int i = 0; i < LANES<V>; ++i) {
        near_one_a.lanes[i] = T(1) + h;
        near_one_b.lanes[i] = T(1) - h;
    }
    pairs.emplace_back(near_one_a, near_one_b);
    Sample<V> c = this->random_sample();
    // With -1 as the addend, lane 0 of the pair added last shows the cancellation inside the loop
    // as well; the other lanes keep random addends.
    c.lanes[0] = T(-1);
    for (auto &[a, b] : pairs) {
        V x = a.vector(), y = b.vector(), z = c.vector();
        auto madd = lanes_of(mul_add(x, y, z)), msub = lanes_of(mul_sub(x, y, z)),
             nmadd = lanes_of(nmul_add(x, y, z));
        for (int i = 0; i < LANES<V>; ++i) {
            T p = a.lanes[i], q = b.lanes[i], r = c.lanes[i];
            // The inner cast rounds the product before the addition, which gives the two roundings
            // of a unit without FMA; std::fma rounds the exact result once.
            T want_add = fused ? T(std::fma(p, q, r)) : T(T(p * q) + r);
            T want_sub = fused ? T(std::fma(p, q, -r)) : T(T(p * q) - r);
            // Negating p is exact, so the fused form of r - p * q still has a single rounding.
            T want_nadd = fused ? T(std::fma(-p, q, r)) : T(r - T(p * q));
            EXPECT_TRUE(same_value(madd[i], want_add)) << p << " * " << q << " + " << r;
            EXPECT_TRUE(same_value(msub[i], want_sub)) << p << " * " << q << " - " << r;
            EXPECT_TRUE(same_value(nmadd[i], want_nadd)) << r << " - " << p << " * " << q;
        }
    }
    V x = near_one_a.vector(), y = near_one_b.vector();
    // States the difference in plain numbers: for double lanes, -2^-54 when fused and 0 otherwise.
    EXPECT_EQ(mul_add(x, y, V(T(-1)))[0], fused ? -h * h : T(0));
}

TYPED_TEST_P(FloatVectorTest, ComparisonsAndMasksMatchScalar) {
    using V = TypeParam;
    using M = MaskOf<V>;
    for (auto &[a, b] : this->operand_pairs()) {
        V x = a.vector(), y = b.vector();
        const auto lt = lanes_of_mask(x < y), le = lanes_of_mask(x <= y), gt = lanes_of_mask(x > y),
             ge = lanes_of_mask(x >= y), eq = lanes_of_mask(x == y), ne = lanes_of_mask(x != y);
        M m1 = x < y, m2 = x == y;
        // A lane cannot be both smaller and equal, so the conjunction is empty and the disjunction
        // matches the exclusive or. Both ~ and ! have to invert the mask.
        const auto conj = lanes_of_mask(m1 & m2), disj = lanes_of_mask(m1 | m2), excl = lanes_of_mask(m1 ^ m2),
             inv = lanes_of_mask(~m1), not_m = lanes_of_mask(!m2);
        int bits = 0;
        bool any = false, all = true;
        for (int i = 0; i < LANES<V>; ++i) {
            auto p = a.lanes[i], q = b.lanes[i];
            EXPECT_EQ(lt[i], p < q) << p << " < " << q;
            EXPECT_EQ(le[i], p <= q) << p << " <= " << q;
            EXPECT_EQ(gt[i], p > q) << p << " > " << q;
            EXPECT_EQ(ge[i], p >= q) << p << " >= " << q;
            EXPECT_EQ(eq[i], p == q) << p << " == " << q;
            // With a NaN on either side this is the one comparison that holds; the other five are
            // false.
            EXPECT_EQ(ne[i], p != q) << p << " != " << q;
            EXPECT_EQ(conj[i], (p < q) && (p == q));
            EXPECT_EQ(disj[i], (p < q) || (p == q));
            EXPECT_EQ(excl[i], (p < q) != (p == q));
            // The inverse of < is not >=: with a NaN operand both x < y and x >= y are false, and
            // the inverted mask is true.
            EXPECT_EQ(inv[i], !(p < q));
            EXPECT_EQ(not_m[i], !(p == q));
            // Lane i belongs to bit i, lowest first: if only lanes 0 and 2 are smaller, the value
            // is 5.
            bits |= int(p < q) << i;
            any = any || p < q;
            all = all && p < q;
        }
        EXPECT_EQ(to_bits(m1), bits);
        EXPECT_EQ(horizontal_or(m1), any);
        // Requires every lane to be set, so a single NaN or larger lane makes it false.
        EXPECT_EQ(horizontal_and(m1), all);
    }
}

TYPED_TEST_P(FloatVectorTest, SelectMinMaxAndAbsMatchScalar) {
    using V = TypeParam;
    using T = Lane<V>;
    for (auto &[a, b] : this->operand_pairs()) {
        V x = a.vector(), y = b.vector();
        auto chosen = lanes_of(select(x > y, x, y)), low = lanes_of(min(x, y)), high = lanes_of(max(x, y)),
             magnitude = lanes_of(abs(x));
        for (int i = 0; i < LANES<V>; ++i) {
            T p = a.lanes[i], q = b.lanes[i];
            EXPECT_TRUE(same_value(chosen[i], p > q ? p : q));
            // The second operand is returned whenever the comparison fails, so the order of
            // arguments matters: min(NaN, 1) is 1 but min(1, NaN) is NaN, and min(+0, -0) is -0.
            // Code that swaps the arguments can change results.
            EXPECT_TRUE(same_value(low[i], p < q ? p : q)) << "min(" << p << ", " << q << ")";
            EXPECT_TRUE(same_value(high[i], p > q ? p : q)) << "max(" << p << ", " << q << ")";
            // The sign has to be cleared for -0 too, which a test for p < 0 would miss.
            EXPECT_TRUE(same_value(magnitude[i], std::fabs(p))) << "abs(" << p << ")";
        }
    }
}

// The order of the additions is part of the contract: pairs first, then pairs of pairs.
TYPED_TEST_P(FloatVectorTest, HorizontalAddUsesPairwiseOrder) {
    using V = TypeParam;
    using T = Lane<V>;
    // Different orders of addition often round to the same sum, so many samples are needed to tell
    // them apart.
    for (int k = 0; k < 200; ++k) {
        Sample<V> s = this->random_sample();
        std::vector<T> level(s.lanes, s.lanes + LANES<V>);
        // Each pass adds neighbours and halves the list, which needs a power of two as the lane
        // count. Four lanes give (s0 + s1) + (s2 + s3), not the running sum ((s0 + s1) + s2) + s3.
        while (level.size() > 1) {
            std::vector<T> next;
            for (size_t i = 0; i < level.size(); i += 2)
                next.push_back(T(level[i] + level[i + 1]));
            level = next;
        }
        EXPECT_TRUE(same_value(horizontal_add(s.vector()), level[0]));
    }
}

// A new test of this suite has to be added to the list, which GoogleTest compares with the tests
// defined. The including files then instantiate it for their vector types without further change.
REGISTER_TYPED_TEST_SUITE_P(FloatVectorTest, LoadsStoresAndLaneAccess, ArithmeticMatchesScalar,
                            MultiplyAddRoundsAsTheUnitPromises, ComparisonsAndMasksMatchScalar,
                            SelectMinMaxAndAbsMatchScalar, HorizontalAddUsesPairwiseOrder);

// ---------------------------------------------------------------------------------------
// Unsigned 32-bit vectors
// ---------------------------------------------------------------------------------------

template <class V> class UnsignedVectorTest : public VectorTest<V> {
protected:
    // Random words, mixed with the values where signed and unsigned orders part.
    std::vector<Sample<V>> samples() {
        // Read as signed, 0x80000000 is the smallest value and 0xFFFFFFFF is -1, so a signed
        // comparison would order them below 0x7FFFFFFF.
        const uint32_t edges[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 12345u};
        std::vector<Sample<V>> out;
        std::uniform_int_distribution<uint32_t> word;
        // Every third sample consists of edge values, with a different starting point each time;
        // the 14 of them bring each edge value into each lane. The neighbours used as second
        // operands are random words.
        for (int k = 0; k < 40; ++k) {
            Sample<V> s;
            for (int i = 0; i < LANES<V>; ++i)
                s.lanes[i] = (k % 3 == 0) ? edges[(k + i) % 7] : word(this->engine);
            out.push_back(s);
        }
        return out;
    }
};

TYPED_TEST_SUITE_P(UnsignedVectorTest);

TYPED_TEST_P(UnsignedVectorTest, LoadsStoresAndLaneAccess) {
    using V = TypeParam;
    alignas(64) uint32_t source[2 * LANES<V> + 1];
    // The odd multiplier makes all elements different modulo 2^32, so a lane read from the wrong
    // place shows.
    for (int i = 0; i < 2 * LANES<V> + 1; ++i)
        source[i] = 0x9E3779B9u * uint32_t(i + 1);
    alignas(64) uint32_t back[2 * LANES<V> + 1] = {};
    V().load_a(source).store_a(back);
    // The same layout as for the floating-point types: a zero element separates the two stores and
    // reveals one that writes too far.
    V().load(source + 1).store(back + LANES<V> + 1);
    for (int i = 0; i < LANES<V>; ++i) {
        EXPECT_EQ(back[i], source[i]);
        EXPECT_EQ(back[LANES<V> + 1 + i], source[i + 1]);
        EXPECT_EQ(V().load(source + 1)[i], source[i + 1]);
        EXPECT_EQ(V(0xDEADBEEFu).extract(i), 0xDEADBEEFu);
    }
    EXPECT_EQ(back[LANES<V>], 0u) << "a store wrote beyond its lanes";
}

TYPED_TEST_P(UnsignedVectorTest, ArithmeticBitsAndShiftsMatchScalar) {
    using V = TypeParam;
    auto samples = this->samples();
    for (size_t k = 0; k + 1 < samples.size(); ++k) {
        const Sample<V> &a = samples[k], &b = samples[k + 1];
        V x = a.vector(), y = b.vector();
        V accumulated = x;
        // Each operator works on the result of the one before, so the order of these five lines is
        // repeated in the expected value below. For p = 1 and q = 2 the steps give 3, 2, 2, 2 and
        // 0.
        accumulated += y;
        accumulated ^= x;
        accumulated |= y;
        accumulated &= ~x;
        accumulated -= y;
        auto sum = lanes_of(x + y), difference = lanes_of(x - y), product = lanes_of(x * y),
             conj = lanes_of(x & y), disj = lanes_of(x | y), excl = lanes_of(x ^ y), inv = lanes_of(~x),
             acc = lanes_of(accumulated);
        for (int i = 0; i < LANES<V>; ++i) {
            uint32_t p = a.lanes[i], q = b.lanes[i];
            EXPECT_EQ(sum[i], uint32_t(p + q));
            EXPECT_EQ(difference[i], uint32_t(p - q));
            // Only the low 32 bits of each product are kept, and the sums and differences wrap in
            // the same way.
            EXPECT_EQ(product[i], uint32_t(p * q));
            EXPECT_EQ(conj[i], p & q);
            EXPECT_EQ(disj[i], p | q);
            EXPECT_EQ(excl[i], p ^ q);
            EXPECT_EQ(inv[i], ~p);
            EXPECT_EQ(acc[i], uint32_t((((p + q) ^ p) | q) & ~p) - q);
        }
        // Includes both ends of the permitted range; shifting a 32-bit scalar by 32 is undefined,
        // so there would be nothing to compare with.
        for (int count : {0, 1, 13, 31}) {
            auto left = lanes_of(x << count), right = lanes_of(x >> count);
            for (int i = 0; i < LANES<V>; ++i) {
                EXPECT_EQ(left[i], uint32_t(a.lanes[i] << count)) << "shift " << count;
                // The right shift fills with zeros: 0x80000000 shifted by 31 is 1, where an
                // arithmetic shift would give 0xFFFFFFFF.
                EXPECT_EQ(right[i], a.lanes[i] >> count) << "shift " << count;
            }
        }
    }
}

TYPED_TEST_P(UnsignedVectorTest, ComparisonsSelectAndMinMaxAreUnsigned) {
    using V = TypeParam;
    using M = MaskOf<V>;
    auto samples = this->samples();
    for (size_t k = 0; k + 1 < samples.size(); ++k) {
        // Two random words are hardly ever equal, so every fifth pair compares a sample with
        // itself to exercise the equal case in all lanes.
        const Sample<V> &a = samples[k], &b = (k % 5 == 0) ? samples[k] : samples[k + 1];
        V x = a.vector(), y = b.vector();
        const auto lt = lanes_of_mask(x < y), le = lanes_of_mask(x <= y), gt = lanes_of_mask(x > y),
             ge = lanes_of_mask(x >= y), eq = lanes_of_mask(x == y), ne = lanes_of_mask(x != y);
        M m1 = x < y, m2 = x == y;
        const auto conj = lanes_of_mask(m1 & m2), disj = lanes_of_mask(m1 | m2), excl = lanes_of_mask(m1 ^ m2),
             inv = lanes_of_mask(~m1), not_m = lanes_of_mask(!m1);
        // Selecting by x < y gives the smaller lane, so chosen and low have to agree although they
        // are computed by different functions.
        auto chosen = lanes_of(select(m1, x, y)), low = lanes_of(min(x, y)), high = lanes_of(max(x, y));
        int bits = 0;
        for (int i = 0; i < LANES<V>; ++i) {
            uint32_t p = a.lanes[i], q = b.lanes[i];
            EXPECT_EQ(lt[i], p < q) << p << " < " << q;
            EXPECT_EQ(le[i], p <= q) << p << " <= " << q;
            EXPECT_EQ(gt[i], p > q) << p << " > " << q;
            EXPECT_EQ(ge[i], p >= q) << p << " >= " << q;
            EXPECT_EQ(eq[i], p == q);
            EXPECT_EQ(ne[i], p != q);
            EXPECT_EQ(conj[i], (p < q) && (p == q));
            EXPECT_EQ(disj[i], (p < q) || (p == q));
            EXPECT_EQ(excl[i], (p < q) != (p == q));
            EXPECT_EQ(inv[i], !(p < q));
            EXPECT_EQ(not_m[i], !(p < q));
            EXPECT_EQ(chosen[i], p < q ? p : q);
            EXPECT_EQ(low[i], std::min(p, q));
            EXPECT_EQ(high[i], std::max(p, q));
            bits |= int(p < q) << i;
        }
        EXPECT_EQ(to_bits(m1), bits);
        EXPECT_EQ(horizontal_or(m1), bits != 0);
        // All lanes are set when the low LANES<V> bits are all ones, which is 15 for four lanes
        // and 255 for eight.
        EXPECT_EQ(horizontal_and(m1), bits == (1 << LANES<V>) - 1);
    }
}

TYPED_TEST_P(UnsignedVectorTest, HorizontalSumAndPopulationCount) {
    using V = TypeParam;
    for (const Sample<V> &s : this->samples()) {
        uint32_t sum = 0, bits = 0;
        auto counts = lanes_of(popcount(s.vector()));
        for (int i = 0; i < LANES<V>; ++i) {
            // The sum wraps modulo 2^32, and horizontal_add has to drop the carry in the same way.
            sum += s.lanes[i];
            uint32_t lane_bits = 0;
            // Counts bit by bit without any built-in function, so the expected value is
            // independent of the code being checked. For 12345 = 8192 + 4096 + 32 + 16 + 8 + 1 it
            // finds 6.
            for (uint32_t w = s.lanes[i]; w != 0; w >>= 1)
                lane_bits += w & 1u;
            EXPECT_EQ(counts[i], lane_bits) << std::hex << s.lanes[i];
            bits += lane_bits;
        }
        EXPECT_EQ(horizontal_add(s.vector()), sum);
        EXPECT_EQ(horizontal_popcount(s.vector()), bits);
    }
}

REGISTER_TYPED_TEST_SUITE_P(UnsignedVectorTest, LoadsStoresAndLaneAccess, ArithmeticBitsAndShiftsMatchScalar,
                            ComparisonsSelectAndMinMaxAreUnsigned, HorizontalSumAndPopulationCount);

// ---------------------------------------------------------------------------------------
// Exponential and logarithm
// ---------------------------------------------------------------------------------------

template <class V> class VectorMathTest : public VectorTest<V> {
protected:
    // Applies the vector function to the values, V lanes at a time.
    template <class F> std::vector<double> apply(F function, const std::vector<double> &args) {
        std::vector<double> out;
        for (size_t start = 0; start < args.size(); start += LANES<V>) {
            Sample<V> s;
            // A last group that is not full is padded with the final argument, so no lane is left
            // unset. Eleven arguments with four lanes end with the indices 8, 9, 10 and 10.
            for (int i = 0; i < LANES<V>; ++i)
                s.lanes[i] = args[std::min(args.size() - 1, start + i)];
            auto lanes = lanes_of(function(s.vector()));
            // Drops the results of the padding, so the output has one entry for each argument.
            for (int i = 0; i < LANES<V> && start + i < args.size(); ++i)
                out.push_back(lanes[i]);
        }
        return out;
    }
};

TYPED_TEST_SUITE_P(VectorMathTest);

TYPED_TEST_P(VectorMathTest, ExponentialToDoublePrecisionWithItsEdges) {
    using V = TypeParam;
    std::vector<double> args;
    std::uniform_real_distribution<double> wide(-708.0, 708.0), narrow(-1.0, 1.0);
    for (int k = 0; k < 2000; ++k)
        args.push_back(k % 2 ? wide(this->engine) : narrow(this->engine));
    // 708.38 and -708.38 lie just inside the range that vectorExp computes, next to the cut-offs
    // tested further down; 1e-300 has to give 1.
    for (double x : {0.0, -0.0, 1.0, -1.0, 0.5 * std::log(2.0), 1e-300, 708.38, -708.38})
        args.push_back(x);
    auto got = this->apply([](V v) { return vectorExp(v); }, args);
    // The quotient makes the tolerance relative. The results run from about 1e-308 to 1e308, so no
    // absolute tolerance would suit both ends.
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_NEAR(got[i] / std::exp(args[i]), 1.0, 1e-15) << "exp(" << args[i] << ")";

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // The cut-off lies between 708.38 and 708.39 on either side, which is earlier than a double
    // requires: the exponential of 709 is still finite, but vectorExp returns infinity for it.
    // Arguments below the lower cut-off give 0, and a NaN passes through.
    const std::vector<std::pair<double, double>> edges = {
        {708.39, inf}, {709.0, inf}, {710.0, inf}, {1e300, inf}, {inf, inf}, {-708.39, 0.0},
        {-720.0, 0.0}, {-800.0, 0.0}, {-1e300, 0.0}, {-inf, 0.0}, {nan, nan}};
    std::vector<double> edge_args;
    for (auto &e : edges)
        edge_args.push_back(e.first);
    // The edge values sit next to each other in a vector, so one lane's overflow or NaN must not
    // disturb its neighbours.
    auto edge_got = this->apply([](V v) { return vectorExp(v); }, edge_args);
    for (size_t i = 0; i < edges.size(); ++i)
        EXPECT_TRUE(same_value(edge_got[i], edges[i].second)) << "exp(" << edges[i].first << ") = " << edge_got[i];
}

TYPED_TEST_P(VectorMathTest, LogarithmToDoublePrecisionWithItsEdges) {
    using V = TypeParam;
    std::vector<double> args;
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    std::uniform_int_distribution<int> exponent(-1020, 1020);
    std::uniform_real_distribution<double> near_one(-1e-3, 1e-3);
    // Two of three arguments spread over nearly the whole range of normal numbers, the smallest
    // being 0.5 * 2^-1020 = 2^-1021. The third lies within 0.001 of 1, where the logarithm is
    // close to 0 and a small absolute error is a large relative one.
    for (int k = 0; k < 2000; ++k)
        args.push_back(k % 3 ? std::ldexp(mantissa(this->engine), exponent(this->engine)) : 1.0 + near_one(this->engine));
    // Takes in the smallest and largest normal numbers and the two neighbouring doubles at the
    // square root of 2.
    for (double x : {1.0, 2.0, 0.5, std::sqrt(2.0), std::nextafter(std::sqrt(2.0), 2.0),
                     std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 1.0 + 1e-15})
        args.push_back(x);
    auto got = this->apply([](V v) { return vectorLog(v); }, args);
    for (size_t i = 0; i < args.size(); ++i) {
        double want = std::log(args[i]);
        // The tolerance shrinks with the expected value, so for the argument 1.0 it is 0 and the
        // result has to be exactly 0.
        EXPECT_NEAR(got[i], want, 1e-15 * std::fabs(want)) << "log(" << args[i] << ")";
    }

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double subnormal = std::numeric_limits<double>::denorm_min() * 12345;
    // Subnormal arguments are treated like zero and give minus infinity, the negative ones
    // included. A negative number of normal size gives NaN, and that begins with the smallest one,
    // in the second row.
    const std::vector<std::pair<double, double>> edges = {
        {0.0, -inf}, {-0.0, -inf}, {subnormal, -inf}, {-subnormal, -inf}, {-1.0, nan},
        {-std::numeric_limits<double>::min(), nan}, {-inf, nan}, {inf, inf}, {nan, nan}};
    std::vector<double> edge_args;
    for (auto &e : edges)
        edge_args.push_back(e.first);
    auto edge_got = this->apply([](V v) { return vectorLog(v); }, edge_args);
    for (size_t i = 0; i < edges.size(); ++i)
        EXPECT_TRUE(same_value(edge_got[i], edges[i].second)) << "log(" << edges[i].first << ") = " << edge_got[i];
}

// Both tests need double lanes, since apply returns doubles and the tolerances are those of double
// precision; the including files choose the vector types accordingly.
REGISTER_TYPED_TEST_SUITE_P(VectorMathTest, ExponentialToDoublePrecisionWithItsEdges,
                            LogarithmToDoublePrecisionWithItsEdges);

} // namespace simd_checks

#endif
