// Eight unsigned 32-bit lanes and their mask. Only for translation units built with AVX;
// with AVX2 the operations use 256-bit integer instructions, with plain AVX (which has no
// 256-bit integer arithmetic) they work on the two 128-bit halves.
#ifndef MORVANE_UTILS_SIMD_VEC8UI_H
#define MORVANE_UTILS_SIMD_VEC8UI_H

#include "utils/simd/vec4ui.h"

#if !defined(__AVX__)
#error "Vec8ui needs a translation unit compiled with AVX (file stem ending in _avx or _fma)"
#endif

// Holds eight uint32_t lanes in one 256-bit register, with a mask type used the same way as in the
// four-lane version. Arithmetic, shifts, equality, greater-than, min and max are defined twice,
// and __AVX2__ picks the set: either one 256-bit instruction sequence, or a split into halves that
// go through the Vec4ui operators and are joined again. The remaining comparisons and the compound
// assignments are written once on top of these, so they follow whichever set was compiled. Bitwise
// operators and to_bits use float instructions in both builds.
MORVANE_SIMD_BEGIN

namespace vec8ui_detail {
// low supplies lanes 0 to 3 and high lanes 4 to 7. The cast leaves the upper half undefined, and
// the insert then fills it.
inline __m256i join(__m128i low, __m128i high) { return _mm256_insertf128_si256(_mm256_castsi128_si256(low), high, 1); }
inline __m128i low(__m256i a) { return _mm256_castsi256_si128(a); }
inline __m128i high(__m256i a) { return _mm256_extractf128_si256(a, 1); }
// Bitwise operations go through the float domain, which plain AVX has at 256 bits.
inline __m256i bits_and(__m256i a, __m256i b) {
    // The casts change only the type and the AND does no float arithmetic, so bit patterns that
    // would be NaN or denormal floats pass through unchanged.
    return _mm256_castps_si256(_mm256_and_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b)));
}
inline __m256i bits_or(__m256i a, __m256i b) {
    return _mm256_castps_si256(_mm256_or_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b)));
}
inline __m256i bits_xor(__m256i a, __m256i b) {
    return _mm256_castps_si256(_mm256_xor_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b)));
}
} // namespace vec8ui_detail

// Applies a Vec4ui / Vec4uib operation to both halves (plain AVX only).
#define MORVANE_VEC8UI_BY_HALVES(RESULT, a, b, op)                                                              \
    RESULT(vec8ui_detail::join(__m128i(op(Vec4ui(vec8ui_detail::low(a)), Vec4ui(vec8ui_detail::low(b)))),      \
                               __m128i(op(Vec4ui(vec8ui_detail::high(a)), Vec4ui(vec8ui_detail::high(b))))))

// Mask of eight 32-bit lanes: each lane is all ones (true) or all zeros (false).
class Vec8uib {
public:
    Vec8uib() = default;
    // As with Vec4uib, each lane must be uniform: to_bits reads its top bit, whereas select
    // depends on the rest of the lane too.
    Vec8uib(__m256i mask) : ymm(mask) {}
    Vec8uib(bool b0, bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7)
        : ymm(_mm256_setr_epi32(-int(b0), -int(b1), -int(b2), -int(b3), -int(b4), -int(b5), -int(b6), -int(b7))) {}
    operator __m256i() const { return ymm; }
    // The index wraps modulo 8, so 9 reads lane 1.
    bool extract(int index) const { return (_mm256_movemask_ps(_mm256_castsi256_ps(ymm)) >> (index & 7)) & 1; }
    bool operator[](int index) const { return extract(index); }
    static constexpr int size() { return 8; }

private:
    __m256i ymm;
};

inline Vec8uib operator&(Vec8uib a, Vec8uib b) { return vec8ui_detail::bits_and(a, b); }
inline Vec8uib operator|(Vec8uib a, Vec8uib b) { return vec8ui_detail::bits_or(a, b); }
inline Vec8uib operator^(Vec8uib a, Vec8uib b) { return vec8ui_detail::bits_xor(a, b); }
// XOR with all ones inverts every bit, turning true lanes into false ones and back.
inline Vec8uib operator~(Vec8uib a) { return a ^ Vec8uib(_mm256_set1_epi32(-1)); }
inline Vec8uib operator!(Vec8uib a) { return ~a; }
inline int to_bits(Vec8uib a) { return _mm256_movemask_ps(_mm256_castsi256_ps(a)); }
inline bool horizontal_or(Vec8uib a) { return to_bits(a) != 0; }
// 255 has one bit for each of the eight lanes.
inline bool horizontal_and(Vec8uib a) { return to_bits(a) == 255; }

class Vec8ui {
public:
    using value_type = uint32_t;
    // Like Vec4ui, a variable declared without an initialiser has indeterminate lanes.
    Vec8ui() = default;
    // The cast to int keeps the bit pattern; the intrinsic merely takes a signed parameter.
    Vec8ui(uint32_t u) : ymm(_mm256_set1_epi32(int(u))) {}
    Vec8ui(uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3, uint32_t u4, uint32_t u5, uint32_t u6, uint32_t u7)
        : ymm(_mm256_setr_epi32(int(u0), int(u1), int(u2), int(u3), int(u4), int(u5), int(u6), int(u7))) {}
    Vec8ui(__m256i x) : ymm(x) {}
    operator __m256i() const { return ymm; }

    // Reads 32 bytes with no alignment requirement, so it suits pointers that load_a cannot take.
    Vec8ui &load(const void *p) {
        ymm = _mm256_loadu_si256(static_cast<const __m256i *>(p));
        return *this;
    }
    // p must be 32-byte aligned.
    Vec8ui &load_a(const void *p) {
        ymm = _mm256_load_si256(static_cast<const __m256i *>(p));
        return *this;
    }
    void store(void *p) const { _mm256_storeu_si256(static_cast<__m256i *>(p), ymm); }
    // p must be 32-byte aligned; use store for other addresses.
    void store_a(void *p) const { _mm256_store_si256(static_cast<__m256i *>(p), ymm); }
    uint32_t extract(int index) const {
        // Copying through an aligned array allows an index known only at run time.
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), ymm);
        return lanes[index & 7];
    }
    uint32_t operator[](int index) const { return extract(index); }
    static constexpr int size() { return 8; }

private:
    __m256i ymm;
};

inline Vec8ui operator&(Vec8ui a, Vec8ui b) { return vec8ui_detail::bits_and(a, b); }
inline Vec8ui operator|(Vec8ui a, Vec8ui b) { return vec8ui_detail::bits_or(a, b); }
inline Vec8ui operator^(Vec8ui a, Vec8ui b) { return vec8ui_detail::bits_xor(a, b); }
inline Vec8ui operator~(Vec8ui a) { return a ^ Vec8ui(0xFFFFFFFFu); }

#if defined(__AVX2__)
// Arithmetic wraps round modulo 2^32.
inline Vec8ui operator+(Vec8ui a, Vec8ui b) { return _mm256_add_epi32(a, b); }
inline Vec8ui operator-(Vec8ui a, Vec8ui b) { return _mm256_sub_epi32(a, b); }
// Keeps the low 32 bits of each product, so 0x10000 * 0x10000 gives 0.
inline Vec8ui operator*(Vec8ui a, Vec8ui b) { return _mm256_mullo_epi32(a, b); }
// Logical shifts by the same count (0 to 31) in every lane.
inline Vec8ui operator<<(Vec8ui a, int count) { return _mm256_sll_epi32(a, _mm_cvtsi32_si128(count)); }
inline Vec8ui operator>>(Vec8ui a, int count) { return _mm256_srl_epi32(a, _mm_cvtsi32_si128(count)); }
inline Vec8uib operator==(Vec8ui a, Vec8ui b) { return _mm256_cmpeq_epi32(a, b); }
inline Vec8uib operator>(Vec8ui a, Vec8ui b) {
    // AVX2 compares 32-bit lanes only as signed. For 0xFFFFFFFF > 0 the flip gives 0x7FFFFFFF and
    // 0x80000000, the largest and smallest signed values, so the answer is true.
    __m256i flip = _mm256_set1_epi32(int(0x80000000u));
    return _mm256_cmpgt_epi32(_mm256_xor_si256(a, flip), _mm256_xor_si256(b, flip));
}
inline Vec8ui min(Vec8ui a, Vec8ui b) { return _mm256_min_epu32(a, b); }
inline Vec8ui max(Vec8ui a, Vec8ui b) { return _mm256_max_epu32(a, b); }
#else
// The macro calls operator+ by name on Vec4ui arguments, which selects the four-lane overload
// rather than this function. No carry passes between lanes, so the halves can be computed
// independently.
inline Vec8ui operator+(Vec8ui a, Vec8ui b) { return MORVANE_VEC8UI_BY_HALVES(Vec8ui, a, b, operator+); }
inline Vec8ui operator-(Vec8ui a, Vec8ui b) { return MORVANE_VEC8UI_BY_HALVES(Vec8ui, a, b, operator-); }
inline Vec8ui operator*(Vec8ui a, Vec8ui b) { return MORVANE_VEC8UI_BY_HALVES(Vec8ui, a, b, operator*); }
inline Vec8ui operator<<(Vec8ui a, int count) {
    // Written out by hand because the macro would split both operands into halves, and count is
    // one int shared by all lanes.
    return vec8ui_detail::join(Vec4ui(vec8ui_detail::low(a)) << count, Vec4ui(vec8ui_detail::high(a)) << count);
}
inline Vec8ui operator>>(Vec8ui a, int count) {
    return vec8ui_detail::join(Vec4ui(vec8ui_detail::low(a)) >> count, Vec4ui(vec8ui_detail::high(a)) >> count);
}
// The result type is the mask here: each half yields a Vec4uib, and the joined register keeps its
// all-ones or all-zeros lanes.
inline Vec8uib operator==(Vec8ui a, Vec8ui b) { return MORVANE_VEC8UI_BY_HALVES(Vec8uib, a, b, operator==); }
inline Vec8uib operator>(Vec8ui a, Vec8ui b) { return MORVANE_VEC8UI_BY_HALVES(Vec8uib, a, b, operator>); }
inline Vec8ui min(Vec8ui a, Vec8ui b) { return MORVANE_VEC8UI_BY_HALVES(Vec8ui, a, b, min); }
inline Vec8ui max(Vec8ui a, Vec8ui b) { return MORVANE_VEC8UI_BY_HALVES(Vec8ui, a, b, max); }
#endif

// Free functions placed after both sets of operators, since each one relies on the binary operator
// chosen above.
inline Vec8ui &operator+=(Vec8ui &a, Vec8ui b) { return a = a + b; }
inline Vec8ui &operator-=(Vec8ui &a, Vec8ui b) { return a = a - b; }
inline Vec8ui &operator&=(Vec8ui &a, Vec8ui b) { return a = a & b; }
inline Vec8ui &operator|=(Vec8ui &a, Vec8ui b) { return a = a | b; }
inline Vec8ui &operator^=(Vec8ui &a, Vec8ui b) { return a = a ^ b; }

inline Vec8uib operator!=(Vec8ui a, Vec8ui b) { return ~(a == b); }
inline Vec8uib operator<(Vec8ui a, Vec8ui b) { return b > a; }
// Unsigned order is total, so "not less" is exactly the negation of b > a.
inline Vec8uib operator>=(Vec8ui a, Vec8ui b) { return ~(b > a); }
inline Vec8uib operator<=(Vec8ui a, Vec8ui b) { return ~(a > b); }

// Lane by lane: mask ? a : b.
inline Vec8ui select(Vec8uib mask, Vec8ui a, Vec8ui b) {
#if defined(__AVX2__)
    // The blend tests the top bit of every byte, so a lane moves as a whole only when its four
    // bytes agree. A set bit picks the second operand, hence b before a.
    return _mm256_blendv_epi8(b, a, mask);
#else
    // andnot inverts its first operand, so the mask has to come first there to keep b where the
    // mask is false.
    return vec8ui_detail::bits_or(vec8ui_detail::bits_and(mask, a),
                                  _mm256_castps_si256(_mm256_andnot_ps(_mm256_castsi256_ps(mask), _mm256_castsi256_ps(b))));
#endif
}

// Sum of the lanes, modulo 2^32.
inline uint32_t horizontal_add(Vec8ui a) {
    // Adds lane i to lane i + 4, then leaves the four sums to the Vec4ui overload: 1 to 8 fold to
    // 6, 8, 10, 12 and then to 36. Wrapping addition gives the same result in any order.
    return horizontal_add(Vec4ui(vec8ui_detail::low(a)) + Vec4ui(vec8ui_detail::high(a)));
}

// Number of set bits of each lane.
inline Vec8ui popcount(Vec8ui a) {
#if defined(__AVX2__)
    // Counts are built up in fields of 2, 4 and then 8 bits. A lane of 0xFF goes to 0xAA, then
    // 0x44, then 0x08, and the later folds and final mask leave 8.
    Vec8ui v = a - ((a >> 1) & Vec8ui(0x55555555u));
    v = (v & Vec8ui(0x33333333u)) + ((v >> 2) & Vec8ui(0x33333333u));
    // Masking after the addition clears the neighbouring nibble's sum, leaving one count of at
    // most 8 per byte.
    v = (v + (v >> 4)) & Vec8ui(0x0F0F0F0Fu);
    v = v + (v >> 8);
    v = v + (v >> 16);
    // Six bits are enough for the largest count, 32; the bytes above still hold partial sums and
    // must be cleared.
    return v & Vec8ui(0x3Fu);
#else
    // Plain AVX has no 256-bit integer add or shift, so each half is counted by the four-lane
    // version and its lanes keep their positions.
    return vec8ui_detail::join(popcount(Vec4ui(vec8ui_detail::low(a))), popcount(Vec4ui(vec8ui_detail::high(a))));
#endif
}
// Number of set bits of the whole vector.
inline uint32_t horizontal_popcount(Vec8ui a) { return horizontal_add(popcount(a)); }

#undef MORVANE_VEC8UI_BY_HALVES

MORVANE_SIMD_END

#endif
