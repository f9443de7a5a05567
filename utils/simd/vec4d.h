// Four double lanes (AVX) and their mask. Only for translation units built with AVX.
#ifndef MORVANE_UTILS_SIMD_VEC4D_H
#define MORVANE_UTILS_SIMD_VEC4D_H

#include "utils/simd/simdbase.h"

#if !defined(__AVX__)
#error "Vec4d needs a translation unit compiled with AVX (file stem ending in _avx or _fma)"
#endif

MORVANE_SIMD_BEGIN

// Mask of four double lanes: each lane is all ones (true) or all zeros (false).
class Vec4db {
public:
    Vec4db() = default;
    Vec4db(__m256d mask) : ymm(mask) {}
    Vec4db(bool b0, bool b1, bool b2, bool b3)
        : ymm(_mm256_castsi256_pd(_mm256_setr_epi64x(-int64_t(b0), -int64_t(b1), -int64_t(b2), -int64_t(b3)))) {}
    operator __m256d() const { return ymm; }
    bool extract(int index) const { return (_mm256_movemask_pd(ymm) >> (index & 3)) & 1; }
    bool operator[](int index) const { return extract(index); }
    static constexpr int size() { return 4; }

private:
    __m256d ymm;
};

inline Vec4db operator&(Vec4db a, Vec4db b) { return _mm256_and_pd(a, b); }
inline Vec4db operator|(Vec4db a, Vec4db b) { return _mm256_or_pd(a, b); }
inline Vec4db operator^(Vec4db a, Vec4db b) { return _mm256_xor_pd(a, b); }
inline Vec4db operator~(Vec4db a) { return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi32(-1))); }
inline Vec4db operator!(Vec4db a) { return ~a; }
inline int to_bits(Vec4db a) { return _mm256_movemask_pd(a); }
inline bool horizontal_or(Vec4db a) { return _mm256_movemask_pd(a) != 0; }
inline bool horizontal_and(Vec4db a) { return _mm256_movemask_pd(a) == 15; }

class Vec4d {
public:
    using value_type = double;
    Vec4d() = default;
    Vec4d(double d) : ymm(_mm256_set1_pd(d)) {}
    Vec4d(double d0, double d1, double d2, double d3) : ymm(_mm256_setr_pd(d0, d1, d2, d3)) {}
    Vec4d(__m256d x) : ymm(x) {}
    operator __m256d() const { return ymm; }

    Vec4d &load(const double *p) {
        ymm = _mm256_loadu_pd(p);
        return *this;
    }
    // p must be 32-byte aligned.
    Vec4d &load_a(const double *p) {
        ymm = _mm256_load_pd(p);
        return *this;
    }
    void store(double *p) const { _mm256_storeu_pd(p, ymm); }
    void store_a(double *p) const { _mm256_store_pd(p, ymm); }
    double extract(int index) const {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, ymm);
        return lanes[index & 3];
    }
    double operator[](int index) const { return extract(index); }
    static constexpr int size() { return 4; }

    Vec4d &operator+=(Vec4d b) { return *this = _mm256_add_pd(ymm, b); }
    Vec4d &operator-=(Vec4d b) { return *this = _mm256_sub_pd(ymm, b); }
    Vec4d &operator*=(Vec4d b) { return *this = _mm256_mul_pd(ymm, b); }
    Vec4d &operator/=(Vec4d b) { return *this = _mm256_div_pd(ymm, b); }

private:
    __m256d ymm;
};

inline Vec4d operator+(Vec4d a, Vec4d b) { return _mm256_add_pd(a, b); }
inline Vec4d operator-(Vec4d a, Vec4d b) { return _mm256_sub_pd(a, b); }
inline Vec4d operator*(Vec4d a, Vec4d b) { return _mm256_mul_pd(a, b); }
inline Vec4d operator/(Vec4d a, Vec4d b) { return _mm256_div_pd(a, b); }
inline Vec4d operator-(Vec4d a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }

inline Vec4db operator==(Vec4d a, Vec4d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
// True also when either lane is not a number.
inline Vec4db operator!=(Vec4d a, Vec4d b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
inline Vec4db operator<(Vec4d a, Vec4d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline Vec4db operator<=(Vec4d a, Vec4d b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
inline Vec4db operator>(Vec4d a, Vec4d b) { return _mm256_cmp_pd(b, a, _CMP_LT_OQ); }
inline Vec4db operator>=(Vec4d a, Vec4d b) { return _mm256_cmp_pd(b, a, _CMP_LE_OQ); }

// Lane by lane: mask ? a : b. Without AVX2 the compiler turns a blend on a comparison mask
// into lane-by-lane scalar code, so plain AVX combines the lanes bitwise.
inline Vec4d select(Vec4db mask, Vec4d a, Vec4d b) {
#if defined(__AVX2__)
    return _mm256_blendv_pd(b, a, mask);
#else
    return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b));
#endif
}

// Lane by lane a < b ? a : b (so b when either is not a number), and a > b ? a : b.
inline Vec4d min(Vec4d a, Vec4d b) { return _mm256_min_pd(a, b); }
inline Vec4d max(Vec4d a, Vec4d b) { return _mm256_max_pd(a, b); }
inline Vec4d abs(Vec4d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }

// a * b + c, a * b - c and c - a * b; rounded once in the FMA build, twice otherwise.
inline Vec4d mul_add(Vec4d a, Vec4d b, Vec4d c) {
#if defined(__FMA__)
    return _mm256_fmadd_pd(a, b, c);
#else
    return a * b + c;
#endif
}
inline Vec4d mul_sub(Vec4d a, Vec4d b, Vec4d c) {
#if defined(__FMA__)
    return _mm256_fmsub_pd(a, b, c);
#else
    return a * b - c;
#endif
}
inline Vec4d nmul_add(Vec4d a, Vec4d b, Vec4d c) {
#if defined(__FMA__)
    return _mm256_fnmadd_pd(a, b, c);
#else
    return c - a * b;
#endif
}

// (a0 + a1) + (a2 + a3).
inline double horizontal_add(Vec4d a) {
    __m256d pairs = _mm256_hadd_pd(a, a);
    __m128d sum = _mm_add_sd(_mm256_castpd256_pd128(pairs), _mm256_extractf128_pd(pairs, 1));
    return _mm_cvtsd_f64(sum);
}

// out[k] = horizontal_add(r[k]) for four vectors at once, the same sums in the same order.
inline void horizontal_add4(const Vec4d *r, double *out) {
    const __m256d pairs01 = _mm256_hadd_pd(r[0], r[1]), pairs23 = _mm256_hadd_pd(r[2], r[3]);
    const __m256d low = _mm256_permute2f128_pd(pairs01, pairs23, 0x20);
    const __m256d high = _mm256_permute2f128_pd(pairs01, pairs23, 0x31);
    _mm256_storeu_pd(out, _mm256_add_pd(low, high));
}

// r[i] lane j becomes r[j] lane i: the 4 x 4 square of four vectors transposed.
inline void transpose_lanes(Vec4d *r) {
    const __m256d low01 = _mm256_unpacklo_pd(r[0], r[1]), high01 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d low23 = _mm256_unpacklo_pd(r[2], r[3]), high23 = _mm256_unpackhi_pd(r[2], r[3]);
    r[0] = _mm256_permute2f128_pd(low01, low23, 0x20);
    r[1] = _mm256_permute2f128_pd(high01, high23, 0x20);
    r[2] = _mm256_permute2f128_pd(low01, low23, 0x31);
    r[3] = _mm256_permute2f128_pd(high01, high23, 0x31);
}

MORVANE_SIMD_END

#endif
