// Four unsigned 32-bit lanes (SSE2) and their mask.
#ifndef MORVANE_UTILS_SIMD_VEC4UI_H
#define MORVANE_UTILS_SIMD_VEC4UI_H

#include "utils/simd/simdbase.h"

// Wraps one 128-bit SSE2 register as four uint32_t lanes, plus a mask type that the comparisons
// return and select takes. Both types convert implicitly to and from __m128i, so the free
// operators hand their arguments straight to intrinsics and the raw result becomes the return
// type. Where plain SSE2 has no matching instruction, the result is built from several SSE2 steps
// or, for products, minima and maxima, taken from SSE4.1 when the build has it.
MORVANE_SIMD_BEGIN

// Mask of four 32-bit lanes: each lane is all ones (true) or all zeros (false).
class Vec4uib {
public:
    Vec4uib() = default;
    // The bits are taken as they are. Lanes must be all ones or all zeros, because to_bits looks
    // only at the top bit of a lane while select uses every bit.
    Vec4uib(__m128i mask) : xmm(mask) {}
    // -int(true) is -1, which sets all 32 bits. b0 lands in lane 0.
    Vec4uib(bool b0, bool b1, bool b2, bool b3) : xmm(_mm_setr_epi32(-int(b0), -int(b1), -int(b2), -int(b3))) {}
    operator __m128i() const { return xmm; }
    // The index wraps: 5 reads lane 1.
    bool extract(int index) const { return (_mm_movemask_ps(_mm_castsi128_ps(xmm)) >> (index & 3)) & 1; }
    bool operator[](int index) const { return extract(index); }
    static constexpr int size() { return 4; }

private:
    __m128i xmm;
};

inline Vec4uib operator&(Vec4uib a, Vec4uib b) { return _mm_and_si128(a, b); }
inline Vec4uib operator|(Vec4uib a, Vec4uib b) { return _mm_or_si128(a, b); }
inline Vec4uib operator^(Vec4uib a, Vec4uib b) { return _mm_xor_si128(a, b); }
inline Vec4uib operator~(Vec4uib a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
inline Vec4uib operator!(Vec4uib a) { return ~a; }
// Bit i is the top bit of lane i, so (true, false, true, false) gives 5. The cast only relabels
// the register.
inline int to_bits(Vec4uib a) { return _mm_movemask_ps(_mm_castsi128_ps(a)); }
inline bool horizontal_or(Vec4uib a) { return to_bits(a) != 0; }
inline bool horizontal_and(Vec4uib a) { return to_bits(a) == 15; }

class Vec4ui {
public:
    using value_type = uint32_t;
    // A plain "Vec4ui v;" leaves the lanes indeterminate until they are loaded or assigned.
    Vec4ui() = default;
    Vec4ui(uint32_t u) : xmm(_mm_set1_epi32(int(u))) {}
    Vec4ui(uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3)
        : xmm(_mm_setr_epi32(int(u0), int(u1), int(u2), int(u3))) {}
    Vec4ui(__m128i x) : xmm(x) {}
    operator __m128i() const { return xmm; }

    // Reads 16 bytes; p needs no alignment.
    Vec4ui &load(const void *p) {
        xmm = _mm_loadu_si128(static_cast<const __m128i *>(p));
        return *this;
    }
    // p must be 16-byte aligned.
    Vec4ui &load_a(const void *p) {
        xmm = _mm_load_si128(static_cast<const __m128i *>(p));
        return *this;
    }
    void store(void *p) const { _mm_storeu_si128(static_cast<__m128i *>(p), xmm); }
    // p must be 16-byte aligned, as for load_a.
    void store_a(void *p) const { _mm_store_si128(static_cast<__m128i *>(p), xmm); }
    uint32_t extract(int index) const {
        // The alignment is required by the aligned store below.
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), xmm);
        return lanes[index & 3];
    }
    uint32_t operator[](int index) const { return extract(index); }
    static constexpr int size() { return 4; }

    Vec4ui &operator+=(Vec4ui b) { return *this = _mm_add_epi32(xmm, b); }
    Vec4ui &operator-=(Vec4ui b) { return *this = _mm_sub_epi32(xmm, b); }
    Vec4ui &operator&=(Vec4ui b) { return *this = _mm_and_si128(xmm, b); }
    Vec4ui &operator|=(Vec4ui b) { return *this = _mm_or_si128(xmm, b); }
    Vec4ui &operator^=(Vec4ui b) { return *this = _mm_xor_si128(xmm, b); }

private:
    __m128i xmm;
};

// Arithmetic wraps round modulo 2^32.
inline Vec4ui operator+(Vec4ui a, Vec4ui b) { return _mm_add_epi32(a, b); }
inline Vec4ui operator-(Vec4ui a, Vec4ui b) { return _mm_sub_epi32(a, b); }
inline Vec4ui operator*(Vec4ui a, Vec4ui b) {
#if defined(__SSE4_1__)
    return _mm_mullo_epi32(a, b);
#else
    // Lanes 0 and 2, then lanes 1 and 3, as 64-bit products of which the low halves are kept.
    __m128i even = _mm_mul_epu32(a, b);
    // _mm_mul_epu32 reads only lanes 0 and 2, so the shift moves lanes 1 and 3 down into those
    // places.
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    // Each shuffle packs its two low halves into lanes 0 and 1; the unpack then interleaves them
    // back into the order 0, 1, 2, 3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
#endif
}
inline Vec4ui operator&(Vec4ui a, Vec4ui b) { return _mm_and_si128(a, b); }
inline Vec4ui operator|(Vec4ui a, Vec4ui b) { return _mm_or_si128(a, b); }
inline Vec4ui operator^(Vec4ui a, Vec4ui b) { return _mm_xor_si128(a, b); }
inline Vec4ui operator~(Vec4ui a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
// Logical shifts by the same count (0 to 31) in every lane.
inline Vec4ui operator<<(Vec4ui a, int count) { return _mm_sll_epi32(a, _mm_cvtsi32_si128(count)); }
// Zeros enter from the left even when the top bit is set: 0x80000000 >> 31 is 1.
inline Vec4ui operator>>(Vec4ui a, int count) { return _mm_srl_epi32(a, _mm_cvtsi32_si128(count)); }

inline Vec4uib operator==(Vec4ui a, Vec4ui b) { return _mm_cmpeq_epi32(a, b); }
inline Vec4uib operator!=(Vec4ui a, Vec4ui b) { return ~Vec4uib(_mm_cmpeq_epi32(a, b)); }
// Unsigned comparisons: the sign bit is flipped so that the signed compare orders them.
inline Vec4uib operator>(Vec4ui a, Vec4ui b) {
    // For 0x80000000 > 1 the flipped values are 0 and -2147483647, so the signed compare says
    // true; unflipped it would compare -2147483648 with 1 and say false.
    __m128i flip = _mm_set1_epi32(int(0x80000000u));
    return _mm_cmpgt_epi32(_mm_xor_si128(a, flip), _mm_xor_si128(b, flip));
}
inline Vec4uib operator<(Vec4ui a, Vec4ui b) { return b > a; }
// Negating the opposite comparison is exact here because integers have no unordered values, unlike
// the float vectors.
inline Vec4uib operator>=(Vec4ui a, Vec4ui b) { return ~(b > a); }
inline Vec4uib operator<=(Vec4ui a, Vec4ui b) { return ~(a > b); }

// Lane by lane: mask ? a : b.
inline Vec4ui select(Vec4uib mask, Vec4ui a, Vec4ui b) {
    // Works bit by bit, so a lane that is only partly set would mix bits of a and b.
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline Vec4ui min(Vec4ui a, Vec4ui b) {
#if defined(__SSE4_1__)
    return _mm_min_epu32(a, b);
#else
    return select(a < b, a, b);
#endif
}
inline Vec4ui max(Vec4ui a, Vec4ui b) {
#if defined(__SSE4_1__)
    return _mm_max_epu32(a, b);
#else
    return select(a > b, a, b);
#endif
}

// Sum of the lanes, modulo 2^32.
inline uint32_t horizontal_add(Vec4ui a) {
    // Lanes 1, 2, 3, 4 become 3, 3, 7, 7 here, and the next step adds the far pair to give 10 in
    // lane 0.
    __m128i pairs = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128i sum = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
    return uint32_t(_mm_cvtsi128_si32(sum));
}

// Number of set bits of each lane.
inline Vec4ui popcount(Vec4ui a) {
    // Each 2-bit field becomes its own count: binary 11 minus its upper bit 1 is 2.
    Vec4ui v = a - ((a >> 1) & Vec4ui(0x55555555u));
    v = (v & Vec4ui(0x33333333u)) + ((v >> 2) & Vec4ui(0x33333333u));
    // Two 4-bit counts add up to at most 8, which still fits in 4 bits, so masking after the
    // addition is enough.
    v = (v + (v >> 4)) & Vec4ui(0x0F0F0F0Fu);
    // The two folds gather the four byte counts in the lowest byte; the total of at most 32 cannot
    // overflow it.
    v = v + (v >> 8);
    v = v + (v >> 16);
    // Drops the partial sums left in the upper bytes. For 0xFFFFFFFF, v is 0x08101820 here and the
    // mask leaves 0x20, which is 32.
    return v & Vec4ui(0x3Fu);
}
// Number of set bits of the whole vector.
inline uint32_t horizontal_popcount(Vec4ui a) { return horizontal_add(popcount(a)); }

MORVANE_SIMD_END

#endif
