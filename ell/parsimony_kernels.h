// The vectorised parsimony kernels of the start-tree builder (ell/parsimony_avx.cpp), for
// processors with AVX (which all have a population-count instruction). Rows are given as one
// pointer per state to 64-bit words; words64 is even (rows are whole 128-bit blocks).
#ifndef MORVANE_ELL_PARSIMONY_KERNELS_H
#define MORVANE_ELL_PARSIMONY_KERNELS_H

#include <cstdint>

// out_t = (left_t & right_t) where the children share a state, (left_t | right_t) elsewhere;
// returns the number of sites where they share none.
unsigned int ell_pars_newview_avx(const uint64_t *const *left, const uint64_t *const *right, uint64_t *const *out,
                                  int states, int words64);

// The node update of every group (p, q, r, cost) of a traversal list (from entry 4 to count) on
// one partition's vectors (node n's row of state t at (n * states + t) * words64), in order;
// adds each group's cost to its fourth entry.
void ell_pars_newview_groups_avx(int *ti, int count, uint64_t *vectors, int states, int words64);

// sum plus the sites where left and right share no state; may stop as soon as the running
// sum reaches best, returning the partial sum (which is then at least best).
unsigned int ell_pars_disjoint_avx(const uint64_t *const *left, const uint64_t *const *right, int states, int words64,
                                   unsigned int sum, unsigned int best);

#endif
