// Two double lanes (SSE2) and their mask.
#ifndef MORVANE_UTILS_SIMD_VEC2D_H
#define MORVANE_UTILS_SIMD_VEC2D_H

#include "utils/simd/simdbase.h"

MORVANE_SIMD_BEGIN

// Mask of two double lanes: each lane is all ones (true) or all zeros (false).
class Vec2db {
public:
    Vec2db() = default;
    Vec2db(__m128d mask) : xmm(mask) {}
    Vec2db(bool b0, bool b1)
        : xmm(_mm_castsi128_pd(_mm_setr_epi32(-int(b0), -int(b0), -int(b1), -int(b1)))) {}
    operator __m128d() const { return xmm; }
    bool extract(int index) const { return (_mm_movemask_pd(xmm) >> (index & 1)) & 1; }
    bool operator[](int index) const { return extract(index); }
    static constexpr int size() { return 2; }

private:
    __m128d xmm;
};

inline Vec2db operator&(Vec2db a, Vec2db b) { return _mm_and_pd(a, b); }
inline Vec2db operator|(Vec2db a, Vec2db b) { return _mm_or_pd(a, b); }
inline Vec2db operator^(Vec2db a, Vec2db b) { return _mm_xor_pd(a, b); }
inline Vec2db operator~(Vec2db a) { return _mm_xor_pd(a, _mm_castsi128_pd(_mm_set1_epi32(-1))); }
inline Vec2db operator!(Vec2db a) { return ~a; }
// Bit i set when lane i is true.
inline int to_bits(Vec2db a) { return _mm_movemask_pd(a); }
inline bool horizontal_or(Vec2db a) { return _mm_movemask_pd(a) != 0; }
inline bool horizontal_and(Vec2db a) { return _mm_movemask_pd(a) == 3; }

class Vec2d {
public:
    using value_type = double;
    Vec2d() = default;
    Vec2d(double d) : xmm(_mm_set1_pd(d)) {}
    Vec2d(double d0, double d1) : xmm(_mm_setr_pd(d0, d1)) {}
    Vec2d(__m128d x) : xmm(x) {}
    operator __m128d() const { return xmm; }

    Vec2d &load(const double *p) {
        xmm = _mm_loadu_pd(p);
        return *this;
    }
    // p must be 16-byte aligned.
    Vec2d &load_a(const double *p) {
        xmm = _mm_load_pd(p);
        return *this;
    }
    void store(double *p) const { _mm_storeu_pd(p, xmm); }
    void store_a(double *p) const { _mm_store_pd(p, xmm); }
    double extract(int index) const {
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, xmm);
        return lanes[index & 1];
    }
    double operator[](int index) const { return extract(index); }
    static constexpr int size() { return 2; }

    Vec2d &operator+=(Vec2d b) { return *this = _mm_add_pd(xmm, b); }
    Vec2d &operator-=(Vec2d b) { return *this = _mm_sub_pd(xmm, b); }
    Vec2d &operator*=(Vec2d b) { return *this = _mm_mul_pd(xmm, b); }
    Vec2d &operator/=(Vec2d b) { return *this = _mm_div_pd(xmm, b); }

private:
    __m128d xmm;
};

inline Vec2d operator+(Vec2d a, Vec2d b) { return _mm_add_pd(a, b); }
inline Vec2d operator-(Vec2d a, Vec2d b) { return _mm_sub_pd(a, b); }
inline Vec2d operator*(Vec2d a, Vec2d b) { return _mm_mul_pd(a, b); }
inline Vec2d operator/(Vec2d a, Vec2d b) { return _mm_div_pd(a, b); }
inline Vec2d operator-(Vec2d a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }

inline Vec2db operator==(Vec2d a, Vec2d b) { return _mm_cmpeq_pd(a, b); }
// True also when either lane is not a number.
inline Vec2db operator!=(Vec2d a, Vec2d b) { return _mm_cmpneq_pd(a, b); }
inline Vec2db operator<(Vec2d a, Vec2d b) { return _mm_cmplt_pd(a, b); }
inline Vec2db operator<=(Vec2d a, Vec2d b) { return _mm_cmple_pd(a, b); }
inline Vec2db operator>(Vec2d a, Vec2d b) { return _mm_cmplt_pd(b, a); }
inline Vec2db operator>=(Vec2d a, Vec2d b) { return _mm_cmple_pd(b, a); }

// Lane by lane: mask ? a : b.
inline Vec2d select(Vec2db mask, Vec2d a, Vec2d b) {
#if defined(__SSE4_1__)
    return _mm_blendv_pd(b, a, mask);
#else
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
#endif
}

// Lane by lane a < b ? a : b (so b when either is not a number), and a > b ? a : b.
inline Vec2d min(Vec2d a, Vec2d b) { return _mm_min_pd(a, b); }
inline Vec2d max(Vec2d a, Vec2d b) { return _mm_max_pd(a, b); }
inline Vec2d abs(Vec2d a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }

// a * b + c, a * b - c and c - a * b; rounded once in the FMA build, twice otherwise.
inline Vec2d mul_add(Vec2d a, Vec2d b, Vec2d c) {
#if defined(__FMA__)
    return _mm_fmadd_pd(a, b, c);
#else
    return a * b + c;
#endif
}
inline Vec2d mul_sub(Vec2d a, Vec2d b, Vec2d c) {
#if defined(__FMA__)
    return _mm_fmsub_pd(a, b, c);
#else
    return a * b - c;
#endif
}
inline Vec2d nmul_add(Vec2d a, Vec2d b, Vec2d c) {
#if defined(__FMA__)
    return _mm_fnmadd_pd(a, b, c);
#else
    return c - a * b;
#endif
}

// a0 + a1.
inline double horizontal_add(Vec2d a) {
#if defined(__SSE3__)
    return _mm_cvtsd_f64(_mm_hadd_pd(a, a));
#else
    return _mm_cvtsd_f64(_mm_add_sd(a, _mm_unpackhi_pd(a, a)));
#endif
}

// r[i] lane j becomes r[j] lane i: the 2 x 2 square of two vectors transposed.
inline void transpose_lanes(Vec2d *r) {
    const __m128d a = r[0], b = r[1];
    r[0] = _mm_unpacklo_pd(a, b);
    r[1] = _mm_unpackhi_pd(a, b);
}

MORVANE_SIMD_END

#endif
