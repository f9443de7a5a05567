// Common ground of the program's SIMD vector types (Vec2d, Vec4d, Vec4f, Vec8f, Vec4ui,
// Vec8ui and their masks): a thin layer over the compiler's intrinsics.
//
// The same header is compiled with different instruction-set flags (baseline SSE2 and the
// _avx / _fma / _avx512 units). Everything of the layer therefore lives in an inline namespace
// named after the instruction set of the translation unit: Vec2d of an AVX unit is another
// type, with other symbols, than Vec2d of a baseline unit. The linker can then never pick an
// AVX-compiled copy of an inline operation (or of a template instantiated over a vector type)
// for code that must run on a processor without AVX.
#ifndef MORVANE_UTILS_SIMD_SIMDBASE_H
#define MORVANE_UTILS_SIMD_SIMDBASE_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#if defined(__AVX512F__)
#define MORVANE_SIMD_ISA simd_avx512
#elif defined(__AVX__) && defined(__FMA__)
#define MORVANE_SIMD_ISA simd_fma
#elif defined(__AVX__)
#define MORVANE_SIMD_ISA simd_avx
#else
#define MORVANE_SIMD_ISA simd_sse2
#endif

#define MORVANE_SIMD_BEGIN inline namespace MORVANE_SIMD_ISA {
#define MORVANE_SIMD_END }

MORVANE_SIMD_BEGIN

// Name of the instruction set this translation unit's vector types were compiled for.
inline const char *simd_instruction_set() {
#if defined(__AVX512F__)
    return "AVX512";
#elif defined(__AVX__) && defined(__FMA__)
    return "FMA";
#elif defined(__AVX__)
    return "AVX";
#else
    return "SSE2";
#endif
}

// Asks for the cache line that holds p to be fetched ahead of its use. Only a hint: it never
// faults, whatever the address.
inline void prefetch_for_reading(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0); }

MORVANE_SIMD_END

#endif
