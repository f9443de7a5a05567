// Eight float lanes (AVX) and their mask. Only for translation units built with AVX.
#ifndef MORVANE_UTILS_SIMD_VEC8F_H
#define MORVANE_UTILS_SIMD_VEC8F_H

#include "utils/simd/simdbase.h"

#if !defined(__AVX__)
#error "Vec8f needs a translation unit compiled with AVX (file stem ending in _avx or _fma)"
#endif

MORVANE_SIMD_BEGIN

// Mask of eight float lanes: each lane is all ones (true) or all zeros (false).
class Vec8fb {
public:
    Vec8fb() = default;
    Vec8fb(__m256 mask) : ymm(mask) {}
    Vec8fb(bool b0, bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7)
        : ymm(_mm256_castsi256_ps(_mm256_setr_epi32(-int(b0), -int(b1), -int(b2), -int(b3), -int(b4), -int(b5),
                                                     -int(b6), -int(b7)))) {}
    operator __m256() const { return ymm; }
    bool extract(int index) const { return (_mm256_movemask_ps(ymm) >> (index & 7)) & 1; }
    bool operator[](int index) const { return extract(index); }
    static constexpr int size() { return 8; }

private:
    __m256 ymm;
};

inline Vec8fb operator&(Vec8fb a, Vec8fb b) { return _mm256_and_ps(a, b); }
inline Vec8fb operator|(Vec8fb a, Vec8fb b) { return _mm256_or_ps(a, b); }
inline Vec8fb operator^(Vec8fb a, Vec8fb b) { return _mm256_xor_ps(a, b); }
inline Vec8fb operator~(Vec8fb a) { return _mm256_xor_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(-1))); }
inline Vec8fb operator!(Vec8fb a) { return ~a; }
inline int to_bits(Vec8fb a) { return _mm256_movemask_ps(a); }
inline bool horizontal_or(Vec8fb a) { return _mm256_movemask_ps(a) != 0; }
inline bool horizontal_and(Vec8fb a) { return _mm256_movemask_ps(a) == 255; }

class Vec8f {
public:
    using value_type = float;
    Vec8f() = default;
    Vec8f(float f) : ymm(_mm256_set1_ps(f)) {}
    Vec8f(float f0, float f1, float f2, float f3, float f4, float f5, float f6, float f7)
        : ymm(_mm256_setr_ps(f0, f1, f2, f3, f4, f5, f6, f7)) {}
    Vec8f(__m256 x) : ymm(x) {}
    operator __m256() const { return ymm; }

    Vec8f &load(const float *p) {
        ymm = _mm256_loadu_ps(p);
        return *this;
    }
    // p must be 32-byte aligned.
    Vec8f &load_a(const float *p) {
        ymm = _mm256_load_ps(p);
        return *this;
    }
    void store(float *p) const { _mm256_storeu_ps(p, ymm); }
    void store_a(float *p) const { _mm256_store_ps(p, ymm); }
    float extract(int index) const {
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, ymm);
        return lanes[index & 7];
    }
    float operator[](int index) const { return extract(index); }
    static constexpr int size() { return 8; }

    Vec8f &operator+=(Vec8f b) { return *this = _mm256_add_ps(ymm, b); }
    Vec8f &operator-=(Vec8f b) { return *this = _mm256_sub_ps(ymm, b); }
    Vec8f &operator*=(Vec8f b) { return *this = _mm256_mul_ps(ymm, b); }
    Vec8f &operator/=(Vec8f b) { return *this = _mm256_div_ps(ymm, b); }

private:
    __m256 ymm;
};

inline Vec8f operator+(Vec8f a, Vec8f b) { return _mm256_add_ps(a, b); }
inline Vec8f operator-(Vec8f a, Vec8f b) { return _mm256_sub_ps(a, b); }
inline Vec8f operator*(Vec8f a, Vec8f b) { return _mm256_mul_ps(a, b); }
inline Vec8f operator/(Vec8f a, Vec8f b) { return _mm256_div_ps(a, b); }
inline Vec8f operator-(Vec8f a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }

inline Vec8fb operator==(Vec8f a, Vec8f b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
// True also when either lane is not a number.
inline Vec8fb operator!=(Vec8f a, Vec8f b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
inline Vec8fb operator<(Vec8f a, Vec8f b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline Vec8fb operator<=(Vec8f a, Vec8f b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline Vec8fb operator>(Vec8f a, Vec8f b) { return _mm256_cmp_ps(b, a, _CMP_LT_OQ); }
inline Vec8fb operator>=(Vec8f a, Vec8f b) { return _mm256_cmp_ps(b, a, _CMP_LE_OQ); }

// Lane by lane: mask ? a : b. Without AVX2 the compiler turns a blend on a comparison mask
// into lane-by-lane scalar code, so plain AVX combines the lanes bitwise.
inline Vec8f select(Vec8fb mask, Vec8f a, Vec8f b) {
#if defined(__AVX2__)
    return _mm256_blendv_ps(b, a, mask);
#else
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
#endif
}

// Lane by lane a < b ? a : b (so b when either is not a number), and a > b ? a : b.
inline Vec8f min(Vec8f a, Vec8f b) { return _mm256_min_ps(a, b); }
inline Vec8f max(Vec8f a, Vec8f b) { return _mm256_max_ps(a, b); }
inline Vec8f abs(Vec8f a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }

// a * b + c, a * b - c and c - a * b; rounded once in the FMA build, twice otherwise.
inline Vec8f mul_add(Vec8f a, Vec8f b, Vec8f c) {
#if defined(__FMA__)
    return _mm256_fmadd_ps(a, b, c);
#else
    return a * b + c;
#endif
}
inline Vec8f mul_sub(Vec8f a, Vec8f b, Vec8f c) {
#if defined(__FMA__)
    return _mm256_fmsub_ps(a, b, c);
#else
    return a * b - c;
#endif
}
inline Vec8f nmul_add(Vec8f a, Vec8f b, Vec8f c) {
#if defined(__FMA__)
    return _mm256_fnmadd_ps(a, b, c);
#else
    return c - a * b;
#endif
}

// ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)), in single precision.
inline float horizontal_add(Vec8f a) {
    __m256 pairs = _mm256_add_ps(a, _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)));
    __m256 quads = _mm256_add_ps(pairs, _mm256_permute_ps(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
    __m128 sum = _mm_add_ss(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1));
    return _mm_cvtss_f32(sum);
}

MORVANE_SIMD_END

#endif
