// Four float lanes (SSE2) and their mask.
#ifndef MORVANE_UTILS_SIMD_VEC4F_H
#define MORVANE_UTILS_SIMD_VEC4F_H

#include "utils/simd/simdbase.h"

MORVANE_SIMD_BEGIN

// Mask of four float lanes: each lane is all ones (true) or all zeros (false).
class Vec4fb {
public:
    Vec4fb() = default;
    Vec4fb(__m128 mask) : xmm(mask) {}
    Vec4fb(bool b0, bool b1, bool b2, bool b3)
        : xmm(_mm_castsi128_ps(_mm_setr_epi32(-int(b0), -int(b1), -int(b2), -int(b3)))) {}
    operator __m128() const { return xmm; }
    bool extract(int index) const { return (_mm_movemask_ps(xmm) >> (index & 3)) & 1; }
    bool operator[](int index) const { return extract(index); }
    static constexpr int size() { return 4; }

private:
    __m128 xmm;
};

inline Vec4fb operator&(Vec4fb a, Vec4fb b) { return _mm_and_ps(a, b); }
inline Vec4fb operator|(Vec4fb a, Vec4fb b) { return _mm_or_ps(a, b); }
inline Vec4fb operator^(Vec4fb a, Vec4fb b) { return _mm_xor_ps(a, b); }
inline Vec4fb operator~(Vec4fb a) { return _mm_xor_ps(a, _mm_castsi128_ps(_mm_set1_epi32(-1))); }
inline Vec4fb operator!(Vec4fb a) { return ~a; }
// Bit i set when lane i is true.
inline int to_bits(Vec4fb a) { return _mm_movemask_ps(a); }
inline bool horizontal_or(Vec4fb a) { return _mm_movemask_ps(a) != 0; }
inline bool horizontal_and(Vec4fb a) { return _mm_movemask_ps(a) == 15; }

class Vec4f {
public:
    using value_type = float;
    Vec4f() = default;
    Vec4f(float d) : xmm(_mm_set1_ps(d)) {}
    Vec4f(float f0, float f1, float f2, float f3) : xmm(_mm_setr_ps(f0, f1, f2, f3)) {}
    Vec4f(__m128 x) : xmm(x) {}
    operator __m128() const { return xmm; }

    Vec4f &load(const float *p) {
        xmm = _mm_loadu_ps(p);
        return *this;
    }
    // p must be 16-byte aligned.
    Vec4f &load_a(const float *p) {
        xmm = _mm_load_ps(p);
        return *this;
    }
    void store(float *p) const { _mm_storeu_ps(p, xmm); }
    void store_a(float *p) const { _mm_store_ps(p, xmm); }
    float extract(int index) const {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, xmm);
        return lanes[index & 3];
    }
    float operator[](int index) const { return extract(index); }
    static constexpr int size() { return 4; }

    Vec4f &operator+=(Vec4f b) { return *this = _mm_add_ps(xmm, b); }
    Vec4f &operator-=(Vec4f b) { return *this = _mm_sub_ps(xmm, b); }
    Vec4f &operator*=(Vec4f b) { return *this = _mm_mul_ps(xmm, b); }
    Vec4f &operator/=(Vec4f b) { return *this = _mm_div_ps(xmm, b); }

private:
    __m128 xmm;
};

inline Vec4f operator+(Vec4f a, Vec4f b) { return _mm_add_ps(a, b); }
inline Vec4f operator-(Vec4f a, Vec4f b) { return _mm_sub_ps(a, b); }
inline Vec4f operator*(Vec4f a, Vec4f b) { return _mm_mul_ps(a, b); }
inline Vec4f operator/(Vec4f a, Vec4f b) { return _mm_div_ps(a, b); }
inline Vec4f operator-(Vec4f a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

inline Vec4fb operator==(Vec4f a, Vec4f b) { return _mm_cmpeq_ps(a, b); }
// True also when either lane is not a number.
inline Vec4fb operator!=(Vec4f a, Vec4f b) { return _mm_cmpneq_ps(a, b); }
inline Vec4fb operator<(Vec4f a, Vec4f b) { return _mm_cmplt_ps(a, b); }
inline Vec4fb operator<=(Vec4f a, Vec4f b) { return _mm_cmple_ps(a, b); }
inline Vec4fb operator>(Vec4f a, Vec4f b) { return _mm_cmplt_ps(b, a); }
inline Vec4fb operator>=(Vec4f a, Vec4f b) { return _mm_cmple_ps(b, a); }

// Lane by lane: mask ? a : b.
inline Vec4f select(Vec4fb mask, Vec4f a, Vec4f b) {
#if defined(__SSE4_1__)
    return _mm_blendv_ps(b, a, mask);
#else
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
#endif
}

// Lane by lane a < b ? a : b (so b when either is not a number), and a > b ? a : b.
inline Vec4f min(Vec4f a, Vec4f b) { return _mm_min_ps(a, b); }
inline Vec4f max(Vec4f a, Vec4f b) { return _mm_max_ps(a, b); }
inline Vec4f abs(Vec4f a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }

// a * b + c, a * b - c and c - a * b; rounded once in the FMA build, twice otherwise.
inline Vec4f mul_add(Vec4f a, Vec4f b, Vec4f c) {
#if defined(__FMA__)
    return _mm_fmadd_ps(a, b, c);
#else
    return a * b + c;
#endif
}
inline Vec4f mul_sub(Vec4f a, Vec4f b, Vec4f c) {
#if defined(__FMA__)
    return _mm_fmsub_ps(a, b, c);
#else
    return a * b - c;
#endif
}
inline Vec4f nmul_add(Vec4f a, Vec4f b, Vec4f c) {
#if defined(__FMA__)
    return _mm_fnmadd_ps(a, b, c);
#else
    return c - a * b;
#endif
}

// (a0 + a1) + (a2 + a3), in single precision.
inline float horizontal_add(Vec4f a) {
    __m128 pairs = _mm_add_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
}

MORVANE_SIMD_END

#endif
