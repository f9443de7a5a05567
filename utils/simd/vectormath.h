// Exponential and natural logarithm of double vectors (Vec2d everywhere, Vec4d in AVX units),
// accurate to about one unit in the last place wherever the result is a normal number.
//
// vectorExp: +inf from 708.39 up, +0 from -708.39 down (no subnormal results), NaN unchanged,
// +inf -> +inf, -inf -> 0.
// vectorLog: +0, -0 and subnormal arguments of either sign -> -inf; negative normal arguments
// and -inf -> quiet NaN with payload 0x101; +inf -> +inf; NaN unchanged.
//
// Both follow one fixed formula (a Taylor polynomial of degree 13 after a two-part reduction by
// ln 2; a rational approximation of log(1 + f)), so every build and the one-lane form give the
// same values up to the rounding of fused multiply-adds.
#ifndef MORVANE_UTILS_SIMD_VECTORMATH_H
#define MORVANE_UTILS_SIMD_VECTORMATH_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "utils/simd/vec1d.h"
#include "utils/simd/vec2d.h"
#if defined(__AVX__)
#include "utils/simd/vec4d.h"
#endif

MORVANE_SIMD_BEGIN

namespace vectormath_detail {

// 1.5 * 2^52: adding and subtracting it rounds a double of magnitude below 2^51 to the
// nearest integer; the integer then also sits in the low bits of the sum.
constexpr double ROUNDING_MAGIC = 6755399441055744.0;
constexpr double TWO_TO_52 = 4503599627370496.0;
constexpr double LOG2_E = 1.44269504088896338700e+00;
constexpr double EXP_UPPER_LIMIT = 708.39;

template <class V> V round_to_integral(V x) { return (x + V(ROUNDING_MAGIC)) - V(ROUNDING_MAGIC); }

inline __m128d mantissa_mask_2() { return _mm_castsi128_pd(_mm_set1_epi64x(0x000FFFFFFFFFFFFFLL)); }

// The biased exponent field of x (sign bit clear), as a double.
inline Vec2d exponent_field(Vec2d x) {
    __m128i field = _mm_srli_epi64(_mm_castpd_si128(x), 52);
    return Vec2d(_mm_castsi128_pd(_mm_or_si128(field, _mm_castpd_si128(_mm_set1_pd(TWO_TO_52))))) - Vec2d(TWO_TO_52);
}

#if defined(__AVX__)
inline Vec2d low_half(Vec4d a) { return _mm256_castpd256_pd128(a); }
inline Vec2d high_half(Vec4d a) { return _mm256_extractf128_pd(a, 1); }
inline Vec4d join(Vec2d low, Vec2d high) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1); }

inline Vec4d exponent_field(Vec4d x) {
#if defined(__AVX2__)
    __m256i field = _mm256_srli_epi64(_mm256_castpd_si256(x), 52);
    __m256i shifted = _mm256_or_si256(field, _mm256_castpd_si256(_mm256_set1_pd(TWO_TO_52)));
    return Vec4d(_mm256_castsi256_pd(shifted)) - Vec4d(TWO_TO_52);
#else
    return join(exponent_field(low_half(x)), exponent_field(high_half(x)));
#endif
}
#endif

// Bit pattern of each lane shifted left by 52 places, read back as doubles.
inline Vec2d shift_bits_left_52(Vec2d x) { return _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(x), 52)); }
#if defined(__AVX__)
inline Vec4d shift_bits_left_52(Vec4d x) {
#if defined(__AVX2__)
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(x), 52));
#else
    return join(shift_bits_left_52(low_half(x)), shift_bits_left_52(high_half(x)));
#endif
}
#endif
inline Vec1d shift_bits_left_52(Vec1d x) {
    uint64_t bits;
    double d = x;
    std::memcpy(&bits, &d, sizeof bits);
    bits <<= 52;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline Vec1d exponent_field(Vec1d x) {
    uint64_t bits;
    double d = x;
    std::memcpy(&bits, &d, sizeof bits);
    return double((bits >> 52) & 0x7FF);
}

// The 52 fraction bits of x under the sign and exponent of 0.5: in [0.5, 1) for normal x.
inline Vec2d fraction_of_half(Vec2d x) { return _mm_or_pd(_mm_and_pd(x, mantissa_mask_2()), _mm_set1_pd(0.5)); }
#if defined(__AVX__)
inline Vec4d fraction_of_half(Vec4d x) {
    __m256d mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL));
    return _mm256_or_pd(_mm256_and_pd(x, mask), _mm256_set1_pd(0.5));
}
#endif
inline Vec1d fraction_of_half(Vec1d x) {
    uint64_t bits;
    double d = x;
    std::memcpy(&bits, &d, sizeof bits);
    bits = (bits & 0x000FFFFFFFFFFFFFULL) | 0x3FE0000000000000ULL;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The quiet NaN the logarithm gives for negative arguments: payload 0x101, sign clear.
inline double log_domain_nan() {
    const uint64_t bits = 0x7FF8000000000101ULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The two parts of ln 2 for the exponential (the first has 15 significant bits, so r times it
// is exact) and for the logarithm (the second has 9).
constexpr double EXP_LN2_HIGH = 0.693145751953125;
constexpr double EXP_LN2_LOW = 1.4286068203094173e-6;
constexpr double LOG_LN2_HIGH = 0.693359375;
constexpr double LOG_LN2_LOW = -2.1219444005469057e-4;
// 2^52 + 1023: adding an integral r leaves r + 1023 in the low bits of the sum.
constexpr double EXPONENT_BIAS_MAGIC = 4503599627371519.0;
constexpr double SQRT_HALF = 0.7071067811865476;

template <class V> V exp_of(V x) {
    // Round to nearest, ties to even (the default rounding mode of the adds).
    V r = round_to_integral(x * V(LOG2_E));
    V y = nmul_add(r, V(EXP_LN2_HIGH), x);
    y = nmul_add(r, V(EXP_LN2_LOW), y);
    constexpr double c2 = 1.0 / 2, c3 = 1.0 / 6, c4 = 1.0 / 24, c5 = 1.0 / 120, c6 = 1.0 / 720,
                     c7 = 1.0 / 5040, c8 = 1.0 / 40320, c9 = 1.0 / 362880, c10 = 1.0 / 3628800,
                     c11 = 1.0 / 39916800, c12 = 1.0 / 479001600, c13 = 1.0 / 6227020800;
    V y2 = y * y, y4 = y2 * y2, y8 = y4 * y4;
    V a = mul_add(mul_add(V(c3), y, V(c2)), y2, y);
    V b = mul_add(mul_add(V(c7), y, V(c6)), y2, mul_add(V(c5), y, V(c4)));
    V d = mul_add(mul_add(V(c13), y, V(c12)), y4, mul_add(mul_add(V(c11), y, V(c10)), y2, mul_add(V(c9), y, V(c8))));
    V p = mul_add(d, y8, mul_add(b, y4, a));
    V result = (p + V(1.0)) * shift_bits_left_52(r + V(EXPONENT_BIAS_MAGIC));
    // Not-a-number lanes fail the comparison, as they should.
    if (horizontal_and(abs(x) < V(EXP_UPPER_LIMIT)))
        return result;
    const double infinity = std::numeric_limits<double>::infinity();
    result = select(x >= V(EXP_UPPER_LIMIT), V(infinity), result);
    result = select(x <= V(-EXP_UPPER_LIMIT), V(0.0), result);
    return select(x != x, x, result);
}

template <class V> V log_of(V x) {
    V m = fraction_of_half(x);
    V e = exponent_field(x) - V(1023.0);
    auto upper = m > V(SQRT_HALF);
    V f = select(upper, m - V(1.0), (m + m) - V(1.0));
    e = select(upper, e + V(1.0), e);
    constexpr double p0 = 1.0187566380458093e-4, p1 = 0.497494994976747, p2 = 17.936867850781983,
                     p3 = 7.708387337558854, p4 = 4.705791198788817, p5 = 14.498922534161093;
    constexpr double q0 = 71.15447506185639, q1 = 23.125162012676533, q2 = 11.287358718916746,
                     q3 = 45.227914583753225, q4 = 82.98752669127767;
    V f2 = f * f, f4 = f2 * f2;
    V pp = mul_add(mul_add(V(p4), f, V(p5)), f2, mul_add(mul_add(V(p0), f, V(p1)), f4, mul_add(V(p2), f, V(p3))));
    V qq = mul_add(mul_add(V(q3), f, V(q4)), f2, mul_add(f + V(q2), f4, mul_add(V(q0), f, V(q1))));
    V rr = (pp * (f2 * f)) / qq;
    V result = mul_add(e, V(LOG_LN2_HIGH), mul_add(e, V(LOG_LN2_LOW), rr) + nmul_add(V(0.5), f2, f));
    // Special lanes: below the smallest normal (zeros, subnormals, negatives) or not finite.
    const double infinity = std::numeric_limits<double>::infinity();
    if (horizontal_and((x >= V(std::numeric_limits<double>::min())) & (x < V(infinity))))
        return result;
    result = select(x == V(infinity), x, result);
    result = select(x < V(0.0), V(log_domain_nan()), result);
    result = select(abs(x) < V(std::numeric_limits<double>::min()), V(-infinity), result);
    return select(x != x, x, result);
}

} // namespace vectormath_detail

inline Vec1d vectorExp(Vec1d x) { return vectormath_detail::exp_of(x); }
inline Vec1d vectorLog(Vec1d x) { return vectormath_detail::log_of(x); }
inline Vec2d vectorExp(Vec2d x) { return vectormath_detail::exp_of(x); }
inline Vec2d vectorLog(Vec2d x) { return vectormath_detail::log_of(x); }
#if defined(__AVX__)
inline Vec4d vectorExp(Vec4d x) { return vectormath_detail::exp_of(x); }
inline Vec4d vectorLog(Vec4d x) { return vectormath_detail::log_of(x); }
#endif

MORVANE_SIMD_END

#endif
