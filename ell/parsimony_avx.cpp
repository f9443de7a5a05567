// The parsimony kernels of the start-tree builder on 256-bit vectors with a population-count
// instruction (AVX unit). They compute exactly what the 64-bit word kernels of parsimony.cpp
// compute, on four words per step; a row length that is an odd number of 128-bit blocks ends
// with one 128-bit step. The bit operations run on the floating-point view of the registers,
// which AVX provides at 256 bits (integer operations of that width need AVX2).
//
// Everything here is local to this unit except the entry points of parsimony_kernels.h, which
// lie in the unit's own namespace.
#include "ell/parsimony_kernels.h"

#include <immintrin.h>

namespace {

// The operations at both widths, so that one step serves the 256-bit body and the 128-bit end.
inline __m256 vand(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
inline __m128 vand(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
inline __m256 vor(__m256 a, __m256 b) { return _mm256_or_ps(a, b); }
inline __m128 vor(__m128 a, __m128 b) { return _mm_or_ps(a, b); }
// ~a & b
inline __m256 vandnot(__m256 a, __m256 b) { return _mm256_andnot_ps(a, b); }
inline __m128 vandnot(__m128 a, __m128 b) { return _mm_andnot_ps(a, b); }
inline void vzero(__m256 &v) { v = _mm256_setzero_ps(); }
inline void vzero(__m128 &v) { v = _mm_setzero_ps(); }
inline void vload(__m256 &v, const uint64_t *p) { v = _mm256_loadu_ps(reinterpret_cast<const float *>(p)); }
inline void vload(__m128 &v, const uint64_t *p) { v = _mm_loadu_ps(reinterpret_cast<const float *>(p)); }
inline void vstore(uint64_t *p, __m256 v) { _mm256_storeu_ps(reinterpret_cast<float *>(p), v); }
inline void vstore(uint64_t *p, __m128 v) { _mm_storeu_ps(reinterpret_cast<float *>(p), v); }

// Set bits of v.
inline unsigned int ones(__m128 v) {
    const __m128i w = _mm_castps_si128(v);
    return static_cast<unsigned int>(_mm_popcnt_u64(static_cast<uint64_t>(_mm_cvtsi128_si64(w))) +
                                     _mm_popcnt_u64(static_cast<uint64_t>(_mm_extract_epi64(w, 1))));
}
inline unsigned int ones(__m256 v) { return ones(_mm256_castps256_ps128(v)) + ones(_mm256_extractf128_ps(v, 1)); }

// A node's rows: state t at words [t * stride, (t + 1) * stride).
struct Rows {
    const uint64_t *q, *r; // the children (or the two ends of a branch)
    size_t stride;
};

// OR over the states of q_t & r_t at word i.
template <class V, int S> __attribute__((always_inline)) inline V shared_states(const Rows rows, int states, int i) {
    if (S)
        states = S;
    V any, l, r;
    vzero(any);
    const size_t stride = rows.stride;
#pragma GCC unroll 32
    for (int k = 0; k < states; k++) {
        vload(l, rows.q + k * stride + i);
        vload(r, rows.r + k * stride + i);
        any = vor(any, vand(l, r));
    }
    return any;
}

// p_t = i_t | (u_t & ~any) over the words of one step from i; returns the sites where the
// children are disjoint. S is the state count when known at compile time (0: take `states`).
template <class V, int S>
__attribute__((always_inline)) inline unsigned int newview_step(const Rows rows, uint64_t *p, int states, int i) {
    if (S)
        states = S;
    V l, r, any;
    const size_t stride = rows.stride;
    if (S && S <= 4) {
        // a few states stay in registers between the two halves of the step
        V inter[S ? S : 1], uni[S ? S : 1];
        vzero(any);
#pragma GCC unroll 4
        for (int k = 0; k < S; k++) {
            vload(l, rows.q + k * stride + i);
            vload(r, rows.r + k * stride + i);
            inter[k] = vand(l, r);
            uni[k] = vor(l, r);
            any = vor(any, inter[k]);
        }
#pragma GCC unroll 4
        for (int k = 0; k < S; k++)
            vstore(p + k * stride + i, vor(inter[k], vandnot(any, uni[k])));
    } else {
        // more states are read again from the first-level cache rather than spilled
        any = shared_states<V, S>(rows, states, i);
        for (int k = 0; k < states; k++) {
            vload(l, rows.q + k * stride + i);
            vload(r, rows.r + k * stride + i);
            vstore(p + k * stride + i, vor(vand(l, r), vandnot(any, vor(l, r))));
        }
    }
    return 8u * sizeof(V) - ones(any);
}

template <int S> void newview_groups(int *ti, int count, uint64_t *vectors, int states, int words64) {
    if (S)
        states = S;
    const size_t node = static_cast<size_t>(states) * static_cast<size_t>(words64);
    for (int index = 4; index < count; index += 4) {
        uint64_t *p = vectors + static_cast<size_t>(ti[index]) * node;
        const Rows rows{vectors + static_cast<size_t>(ti[index + 1]) * node,
                        vectors + static_cast<size_t>(ti[index + 2]) * node, static_cast<size_t>(words64)};
        unsigned int cost = 0;
        int i = 0;
        for (; i + 4 <= words64; i += 4)
            cost += newview_step<__m256, S>(rows, p, states, i);
        if (i < words64)
            cost += newview_step<__m128, S>(rows, p, states, i);
        ti[index + 3] += static_cast<int>(cost);
    }
}

template <int S> unsigned int disjoint_rows(const Rows &rows, int states, int words64, unsigned int sum, unsigned int best) {
    int i = 0;
    for (; i + 4 <= words64; i += 4) {
        sum += 256u - ones(shared_states<__m256, S>(rows, states, i));
        if (sum >= best)
            return sum;
    }
    if (i < words64)
        sum += 128u - ones(shared_states<__m128, S>(rows, states, i));
    return sum;
}

} // namespace

void simd_avx::ell_pars_newview_groups_avx(int *ti, int count, uint64_t *vectors, int states, int words64) {
    switch (states) {
    case 2:
        return newview_groups<2>(ti, count, vectors, 2, words64);
    case 4:
        return newview_groups<4>(ti, count, vectors, 4, words64);
    case 20:
        return newview_groups<20>(ti, count, vectors, 20, words64);
    default:
        return newview_groups<0>(ti, count, vectors, states, words64);
    }
}

unsigned int simd_avx::ell_pars_disjoint_avx(const uint64_t *left, const uint64_t *right, int states,
                                             int words64, unsigned int sum, unsigned int best) {
    const Rows rows{left, right, static_cast<size_t>(words64)};
    switch (states) {
    case 4:
        return disjoint_rows<4>(rows, 4, words64, sum, best);
    case 20:
        return disjoint_rows<20>(rows, 20, words64, sum, best);
    default:
        return disjoint_rows<0>(rows, states, words64, sum, best);
    }
}
