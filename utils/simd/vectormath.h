// Exponential and natural logarithm of double vectors (Vec2d everywhere, Vec4d in AVX units),
// accurate to about one unit in the last place wherever the result is a normal number.
//
// vectorExp: +inf from 708.39 up, +0 from -708.39 down (no subnormal results), NaN unchanged,
// +inf -> +inf, -inf -> 0.
// vectorLog: +0, -0 and subnormal arguments of either sign -> -inf; negative normal arguments
// and -inf -> quiet NaN; +inf -> +inf; NaN unchanged.
#ifndef MORVANE_UTILS_SIMD_VECTORMATH_H
#define MORVANE_UTILS_SIMD_VECTORMATH_H

#include <limits>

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
// ln 2 split so that n * LN2_HIGH is exact for every exponent n of a double.
constexpr double LN2_HIGH = 6.93147180369123816490e-01;
constexpr double LN2_LOW = 1.90821492927058770002e-10;
constexpr double LOG2_E = 1.44269504088896338700e+00;
constexpr double SQRT_2 = 1.41421356237309514547e+00;
constexpr double EXP_UPPER_LIMIT = 708.39;

template <class V> V round_to_integral(V x) { return (x + V(ROUNDING_MAGIC)) - V(ROUNDING_MAGIC); }

inline __m128d mantissa_mask_2() { return _mm_castsi128_pd(_mm_set1_epi64x(0x000FFFFFFFFFFFFFLL)); }

// 2^n for integral n in [-1022, 1023].
inline Vec2d pow2_of_integral(Vec2d n) {
    __m128i biased = _mm_castpd_si128(n + Vec2d(1023.0 + ROUNDING_MAGIC));
    return _mm_castsi128_pd(_mm_slli_epi64(biased, 52));
}
// The biased exponent field of x (sign bit clear), as a double.
inline Vec2d exponent_field(Vec2d x) {
    __m128i field = _mm_srli_epi64(_mm_castpd_si128(x), 52);
    return Vec2d(_mm_castsi128_pd(_mm_or_si128(field, _mm_castpd_si128(_mm_set1_pd(TWO_TO_52))))) - Vec2d(TWO_TO_52);
}
// The significand of x scaled into [1, 2).
inline Vec2d significand(Vec2d x) { return _mm_or_pd(_mm_and_pd(x, mantissa_mask_2()), _mm_set1_pd(1.0)); }

#if defined(__AVX__)
inline Vec2d low_half(Vec4d a) { return _mm256_castpd256_pd128(a); }
inline Vec2d high_half(Vec4d a) { return _mm256_extractf128_pd(a, 1); }
inline Vec4d join(Vec2d low, Vec2d high) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1); }

inline Vec4d pow2_of_integral(Vec4d n) {
#if defined(__AVX2__)
    __m256i biased = _mm256_castpd_si256(n + Vec4d(1023.0 + ROUNDING_MAGIC));
    return _mm256_castsi256_pd(_mm256_slli_epi64(biased, 52));
#else
    return join(pow2_of_integral(low_half(n)), pow2_of_integral(high_half(n)));
#endif
}
inline Vec4d exponent_field(Vec4d x) {
#if defined(__AVX2__)
    __m256i field = _mm256_srli_epi64(_mm256_castpd_si256(x), 52);
    __m256i shifted = _mm256_or_si256(field, _mm256_castpd_si256(_mm256_set1_pd(TWO_TO_52)));
    return Vec4d(_mm256_castsi256_pd(shifted)) - Vec4d(TWO_TO_52);
#else
    return join(exponent_field(low_half(x)), exponent_field(high_half(x)));
#endif
}
inline Vec4d significand(Vec4d x) {
    __m256d mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL));
    return _mm256_or_pd(_mm256_and_pd(x, mask), _mm256_set1_pd(1.0));
}
#endif

template <class V> V exp_of(V x) {
    V n = round_to_integral(x * V(LOG2_E));
    // x = n ln 2 + r with |r| <= ln 2 / 2.
    V r = nmul_add(n, V(LN2_HIGH), x);
    r = nmul_add(n, V(LN2_LOW), r);
    // Taylor series of e^r to degree 13: the truncation error is below 1e-17 relative.
    constexpr double c2 = 1.0 / 2, c3 = c2 / 3, c4 = c3 / 4, c5 = c4 / 5, c6 = c5 / 6, c7 = c6 / 7,
                     c8 = c7 / 8, c9 = c8 / 9, c10 = c9 / 10, c11 = c10 / 11, c12 = c11 / 12, c13 = c12 / 13;
    V p = mul_add(V(c13), r, V(c12));
    p = mul_add(p, r, V(c11));
    p = mul_add(p, r, V(c10));
    p = mul_add(p, r, V(c9));
    p = mul_add(p, r, V(c8));
    p = mul_add(p, r, V(c7));
    p = mul_add(p, r, V(c6));
    p = mul_add(p, r, V(c5));
    p = mul_add(p, r, V(c4));
    p = mul_add(p, r, V(c3));
    p = mul_add(p, r, V(c2));
    p = mul_add(p, r, V(1.0));
    p = mul_add(p, r, V(1.0));
    // Keeps the exponent field valid for arguments whose result is replaced below.
    n = max(min(n, V(1023.0)), V(-1022.0));
    V result = p * pow2_of_integral(n);
    result = select(x >= V(EXP_UPPER_LIMIT), V(std::numeric_limits<double>::infinity()), result);
    result = select(x <= V(-EXP_UPPER_LIMIT), V(0.0), result);
    return select(x != x, x, result);
}

template <class V> V log_of(V x) {
    V e = exponent_field(x) - V(1023.0);
    V m = significand(x);
    // Brings m into [sqrt(1/2), sqrt(2)), so that f = m - 1 is small and exact.
    auto large = m > V(SQRT_2);
    m = select(large, m * V(0.5), m);
    e = select(large, e + V(1.0), e);
    V f = m - V(1.0);
    // log(1 + f) = 2 atanh(s) with s = f / (2 + f): 2s + 2s^3/3 + 2s^5/5 + ...
    V s = f / (f + V(2.0));
    V z = s * s;
    V poly = mul_add(V(2.0 / 23), z, V(2.0 / 21));
    poly = mul_add(poly, z, V(2.0 / 19));
    poly = mul_add(poly, z, V(2.0 / 17));
    poly = mul_add(poly, z, V(2.0 / 15));
    poly = mul_add(poly, z, V(2.0 / 13));
    poly = mul_add(poly, z, V(2.0 / 11));
    poly = mul_add(poly, z, V(2.0 / 9));
    poly = mul_add(poly, z, V(2.0 / 7));
    poly = mul_add(poly, z, V(2.0 / 5));
    poly = mul_add(poly, z, V(2.0 / 3));
    V tail = z * poly;
    // 2s = f - s f = f - f^2/2 + s f^2/2, which keeps the rounding error small.
    V half_square = V(0.5) * f * f;
    V result = mul_add(e, V(LN2_HIGH), f - (half_square - mul_add(s, half_square + tail, e * V(LN2_LOW))));
    const double infinity = std::numeric_limits<double>::infinity();
    result = select(x == V(infinity), x, result);
    result = select(x < V(0.0), V(std::numeric_limits<double>::quiet_NaN()), result);
    result = select(abs(x) < V(std::numeric_limits<double>::min()), V(-infinity), result);
    return select(x != x, x, result);
}

} // namespace vectormath_detail

inline Vec2d vectorExp(Vec2d x) { return vectormath_detail::exp_of(x); }
inline Vec2d vectorLog(Vec2d x) { return vectormath_detail::log_of(x); }
#if defined(__AVX__)
inline Vec4d vectorExp(Vec4d x) { return vectormath_detail::exp_of(x); }
inline Vec4d vectorLog(Vec4d x) { return vectormath_detail::log_of(x); }
#endif

MORVANE_SIMD_END

#endif
