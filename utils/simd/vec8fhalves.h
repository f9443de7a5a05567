// Eight float lanes as two four-lane SSE2 vectors, for code whose outcome depends on the lane
// layout (ties decided by lane number) and that must run the same on processors without AVX.
#ifndef MORVANE_UTILS_SIMD_VEC8FHALVES_H
#define MORVANE_UTILS_SIMD_VEC8FHALVES_H

#include "utils/simd/vec4f.h"

MORVANE_SIMD_BEGIN

// Eight float lanes held as two four-lane halves (lanes 0-3, then 4-7), for processors without
// AVX: the scans over them keep the lane layout of the AVX build, and with it the outcome of
// every tie between lanes and the rows that are left entirely to the one-by-one tail.
class Vec8fbHalves {
public:
    Vec8fbHalves() = default;
    Vec8fbHalves(Vec4fb lowLanes, Vec4fb highLanes) : low(lowLanes), high(highLanes) {}
    static constexpr int size() { return 8; }
    Vec4fb low, high;
};

inline Vec8fbHalves operator&(Vec8fbHalves a, Vec8fbHalves b) {
    return Vec8fbHalves(a.low & b.low, a.high & b.high);
}
inline Vec8fbHalves operator|(Vec8fbHalves a, Vec8fbHalves b) {
    return Vec8fbHalves(a.low | b.low, a.high | b.high);
}

class Vec8fHalves {
public:
    using value_type = float;
    Vec8fHalves() = default;
    Vec8fHalves(float f) : low(f), high(f) {}
    Vec8fHalves(Vec4f lowLanes, Vec4f highLanes) : low(lowLanes), high(highLanes) {}
    // p must be 16-byte aligned.
    Vec8fHalves &load_a(const float *p) {
        low.load_a(p);
        high.load_a(p + 4);
        return *this;
    }
    void store_a(float *p) const {
        low.store_a(p);
        high.store_a(p + 4);
    }
    static constexpr int size() { return 8; }
    Vec4f low, high;
};

inline Vec8fHalves operator-(Vec8fHalves a, Vec8fHalves b) { return Vec8fHalves(a.low - b.low, a.high - b.high); }
inline Vec8fbHalves operator<(Vec8fHalves a, Vec8fHalves b) { return Vec8fbHalves(a.low < b.low, a.high < b.high); }
inline Vec8fbHalves operator==(Vec8fHalves a, Vec8fHalves b) {
    return Vec8fbHalves(a.low == b.low, a.high == b.high);
}
inline Vec8fHalves min(Vec8fHalves a, Vec8fHalves b) { return Vec8fHalves(min(a.low, b.low), min(a.high, b.high)); }
inline Vec8fHalves select(Vec8fbHalves mask, Vec8fHalves a, Vec8fHalves b) {
    return Vec8fHalves(select(mask.low, a.low, b.low), select(mask.high, a.high, b.high));
}

MORVANE_SIMD_END

#endif
