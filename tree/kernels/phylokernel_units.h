// The entry points of the likelihood-kernel units. Each unit's step units
// (tree/kernels/phylokernelstep_*.cpp) hand over the kernel table of an instance and the unit's dot
// products, and the non-reversible units (tree/kernels/phylokernelnonrev_*.cpp) the tables of theirs;
// the tree's side runs every likelihood call through them at baseline flags. The parsimony
// units (tree/phylotreepars_*.cpp) hand over the parsimony kernels of their width in the
// same way.
#ifndef MORVANE_TREE_PHYLOKERNEL_UNITS_H
#define MORVANE_TREE_PHYLOKERNEL_UNITS_H

#include "tree/kernels/kerneltable.h"
#include "tree/kernels/parsimonytable.h"
#include "utils/simd/simdbase.h"

//
// The entry points of the units built with AVX or FMA instructions lie in the namespace of
// their vector types, as everything else those units define: no other unit can define the
// same symbol, so the linker never gives baseline code a copy built with those instructions.
// The tree's own members that choose them (setLikelihoodKernelAVX, ...) are baseline code
// (tree/phylotree_kernels.cpp). An instruction-set unit includes its vector types before this
// header, and every unit includes the layer's base first, so its own namespace is first
// declared inline there.

// Each unit's entry points: the kernel table for the alignment's state count and numerical
// safety (4 and 20 states have instances of their own; any other count runs safe numerics),
// and the unit's dot products. The one-lane and SSE2 units are baseline code; their vector
// types lie in simd_sse2 all the same.
// A unit's float dot product and the one that gives it for several arrays at once, to the
// bit: constant data, read without running any of the unit's code.
struct DotFloatsEntry {
    float (*dot)(float *x, float *y, int size);
    void (*many)(const float *x, float *const *y, int count, int size, float *out);
};

// out[k] = dot(x, y[k], size) for k < count: by the unit's own several-at-once product when dot
// is a unit's, one by one otherwise (tree/phylotree_kernels.cpp).
void dot_floats_as(float (*dot)(float *x, float *y, int size), const float *x, float *const *y, int count, int size,
                   float *out);

namespace simd_sse2 {
extern const DotFloatsEntry dot_floats_entry;                 // tree/kernels/phylokernelstep_sse2.cpp
KernelTable likelihood_kernels_plain(int nstates, bool safe); // tree/kernels/phylokernelstep_plain.cpp
KernelTable likelihood_kernels(int nstates, bool safe);       // tree/kernels/phylokernelstep_sse2.cpp
DotProductTable dot_products();                               // tree/kernels/phylokernelstep_sse2.cpp
// the non-reversible kernels' tables (tree/kernels/phylokernelnonrev_*.cpp), chosen likewise
KernelTable nonrev_kernels_plain(int nstates, bool safe);
KernelTable nonrev_kernels(int nstates, bool safe);
// the parsimony kernels: one 32-bit word (tree/phylotreepars.cpp) or Vec4ui
// (tree/kernels/phylotreepars_sse2.cpp) per block row
ParsimonyTable parsimony_kernels_plain();
ParsimonyTable parsimony_kernels();
} // namespace simd_sse2

namespace simd_avx {
extern const DotFloatsEntry dot_floats_entry;           // tree/kernels/phylokernelstep_avx.cpp
KernelTable likelihood_kernels(int nstates, bool safe); // tree/kernels/phylokernelstep_avx.cpp
DotProductTable dot_products();                         // tree/kernels/phylokernelstep_avx.cpp
KernelTable nonrev_kernels(int nstates, bool safe);      // tree/kernels/phylokernelnonrev_avx.cpp
ParsimonyTable parsimony_kernels();                     // tree/kernels/phylotreepars_avx.cpp
} // namespace simd_avx

namespace simd_fma {
extern const DotFloatsEntry dot_floats_entry;           // tree/kernels/phylokernelstep_fma.cpp
KernelTable likelihood_kernels(int nstates, bool safe); // tree/kernels/phylokernelstep_fma.cpp
DotProductTable dot_products();                         // tree/kernels/phylokernelstep_fma.cpp
KernelTable nonrev_kernels(int nstates, bool safe);      // tree/kernels/phylokernelnonrev_fma.cpp
} // namespace simd_fma

#endif
