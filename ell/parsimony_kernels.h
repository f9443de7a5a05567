// The vectorised parsimony kernels of the start-tree builder (ell/parsimony_avx.cpp), for
// processors with AVX (which all have a population-count instruction). A row holds words64
// 64-bit words, an even number (rows are whole 128-bit blocks).
#ifndef MORVANE_ELL_PARSIMONY_KERNELS_H
#define MORVANE_ELL_PARSIMONY_KERNELS_H

#include <cstdint>

// They lie in the namespace of the AVX unit's vector types, as everything that unit defines, so
// that no other unit can ever define the same symbol.
namespace simd_avx {

// The node update of every group (p, q, r, cost) of a traversal list (from entry 4 to count) on
// one partition's vectors (node n's row of state t at (n * states + t) * words64), in order;
// adds each group's cost to its fourth entry.
void ell_pars_newview_groups_avx(int *ti, int count, uint64_t *vectors, int states, int words64);

// sum plus the sites where the vectors of two nodes (rows of words64 words, one per state,
// one after another) share no state; may stop as soon as the running sum reaches best,
// returning the partial sum (which is then at least best).
unsigned int ell_pars_disjoint_avx(const uint64_t *left, const uint64_t *right, int states, int words64,
                                   unsigned int sum, unsigned int best);

} // namespace simd_avx

#endif
