// One double lane with the interface of Vec2d and Vec4d: the vector type of the plain
// likelihood kernels (the "-lk x86" level), which also serve as the reference the wider
// kernels are checked against. Plain C++, no intrinsics, so it builds at the baseline.
#ifndef MORVANE_UTILS_SIMD_VEC1D_H
#define MORVANE_UTILS_SIMD_VEC1D_H

#include <cmath>
#include <cstring>

#include "utils/simd/simdbase.h"

MORVANE_SIMD_BEGIN

// Mask of one lane.
class Vec1db {
public:
    Vec1db() = default;
    Vec1db(bool b) : value(b) {}
    bool extract(int) const { return value; }
    bool operator[](int) const { return value; }
    static constexpr int size() { return 1; }
    operator bool() const { return value; }

private:
    bool value;
};

inline Vec1db operator&(Vec1db a, Vec1db b) { return bool(a) && bool(b); }
inline Vec1db operator|(Vec1db a, Vec1db b) { return bool(a) || bool(b); }
inline Vec1db operator~(Vec1db a) { return !bool(a); }
inline int to_bits(Vec1db a) { return bool(a) ? 1 : 0; }
inline bool horizontal_or(Vec1db a) { return a; }
inline bool horizontal_and(Vec1db a) { return a; }

class Vec1d {
public:
    using value_type = double;
    Vec1d() = default;
    Vec1d(double d) : x(d) {}
    Vec1d &load(const double *p) {
        x = *p;
        return *this;
    }
    Vec1d &load_a(const double *p) {
        x = *p;
        return *this;
    }
    void store(double *p) const { *p = x; }
    void store_a(double *p) const { *p = x; }
    double extract(int) const { return x; }
    double operator[](int) const { return x; }
    operator double() const { return x; }
    static constexpr int size() { return 1; }

    Vec1d &operator+=(Vec1d b) { return *this = x + b.x; }
    Vec1d &operator-=(Vec1d b) { return *this = x - b.x; }
    Vec1d &operator*=(Vec1d b) { return *this = x * b.x; }
    Vec1d &operator/=(Vec1d b) { return *this = x / b.x; }

private:
    double x;
};

inline Vec1d operator+(Vec1d a, Vec1d b) { return double(a) + double(b); }
inline Vec1d operator-(Vec1d a, Vec1d b) { return double(a) - double(b); }
inline Vec1d operator*(Vec1d a, Vec1d b) { return double(a) * double(b); }
inline Vec1d operator/(Vec1d a, Vec1d b) { return double(a) / double(b); }
inline Vec1d operator-(Vec1d a) { return -double(a); }
inline Vec1db operator==(Vec1d a, Vec1d b) { return double(a) == double(b); }
inline Vec1db operator!=(Vec1d a, Vec1d b) { return double(a) != double(b); }
inline Vec1db operator<(Vec1d a, Vec1d b) { return double(a) < double(b); }
inline Vec1db operator<=(Vec1d a, Vec1d b) { return double(a) <= double(b); }
inline Vec1db operator>(Vec1d a, Vec1d b) { return double(a) > double(b); }
inline Vec1db operator>=(Vec1d a, Vec1d b) { return double(a) >= double(b); }
inline Vec1d select(Vec1db mask, Vec1d a, Vec1d b) { return bool(mask) ? a : b; }
// As the vector forms: a < b ? a : b and a > b ? a : b, so b when either is not a number.
inline Vec1d min(Vec1d a, Vec1d b) { return double(a) < double(b) ? a : b; }
inline Vec1d max(Vec1d a, Vec1d b) { return double(a) > double(b) ? a : b; }
inline Vec1d abs(Vec1d a) { return std::fabs(double(a)); }
// Rounded twice: the baseline build has no fused multiply-add.
inline Vec1d mul_add(Vec1d a, Vec1d b, Vec1d c) { return double(a) * double(b) + double(c); }
inline Vec1d mul_sub(Vec1d a, Vec1d b, Vec1d c) { return double(a) * double(b) - double(c); }
inline Vec1d nmul_add(Vec1d a, Vec1d b, Vec1d c) { return double(c) - double(a) * double(b); }
inline double horizontal_add(Vec1d a) { return a; }

// A square of one lane is its own transpose.
inline void transpose_lanes(Vec1d *) {}

MORVANE_SIMD_END

#endif
