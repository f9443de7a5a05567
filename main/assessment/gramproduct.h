// The negated Gram matrix of a set of rows, -S S^T, as the Hessian of a sum of per-pattern
// log-likelihoods needs it: one triangle of dot products, mirrored, so that entry (j, k) and
// entry (k, j) are the same number.
#ifndef MORVANE_MAIN_GRAMPRODUCT_H
#define MORVANE_MAIN_GRAMPRODUCT_H

#include <cstddef>

// out (rows x rows; symmetric, so row- and column-major alike) := -S S^T, where S holds `rows`
// rows of `cols` numbers, row r starting at S + r * stride. Runs on four-lane fused
// multiply-adds, on up to `threads` threads, where the run's kernel level has them, and on
// Eigen's symmetric rank update otherwise. The result does not depend on the thread count.
void negatedGramProduct(const double *S, size_t rows, size_t cols, size_t stride, double *out, int threads = 1);

// The unit for processors with AVX and FMA (for the tests; the caller checks the processor). It
// lies in the namespace of that unit's vector types, so no unit of other flags defines it (the
// unit includes its vector types before this header).
namespace simd_fma {
void negatedGramProduct(const double *S, size_t rows, size_t cols, size_t stride, double *out, int threads = 1);
} // namespace simd_fma

#endif
