// Helpers shared by the likelihood units of the library; not part of its interface.
#ifndef ELL_ELL_INTERNAL_H
#define ELL_ELL_INTERNAL_H

#include <algorithm>
#include <cstddef>

#include "ell/ell.h"
#include "utils/brent.h"
#include "utils/tools.h"

// Zero-filled storage (16-byte aligned for the second); a request that cannot be met ends the
// run with the program's out-of-memory error. A count of 0 gives one element.
void *ell_calloc(size_t count, size_t size);
void *ell_aligned_calloc(size_t count, size_t size);
// Frees the likelihood buffers of a partition record and clears their pointers.
void ell_free_likelihood_buffers(PartitionData *p, int mxtips);
// One thread's share of a Newton-Raphson job: its first and second derivatives into its block
// of the pool's result array (with first set, the sum table is built first).
void ell_newton_job(ellInstance *tr, partitionList *pr, int tid, bool first, double *globalResult);
// Step 0 of the descriptor for the branch between p and q (set by the caller) followed by the
// steps that bring both ends' vectors up to date (with fullTraversal every vector, from the
// tip p); under recomputation both ends are pinned first.
void ell_branch_traversal(ellInstance *tr, nodeptr p, nodeptr q, int numBranches, bool fullTraversal);
// Releases the two ends of a branch after its job (recomputation only).
void ell_unpin_branch(ellInstance *tr, nodeptr p, nodeptr q);
// The instance whose model started the pool (null while none runs).
ellInstance *ell_pool_owner();
// Brent's minimisation of the model fitting inside the bracket ax, bx, cx, from the middle
// point alone (value fb); returns the minimum's position and sets fmin. After 100 iterations
// the best point so far is kept, with a warning.
template <class F>
double ell_brent_minimum(F &f, double ax, double bx, double cx, double fb, double tol, double &fmin) {
    const BrentSettings settings{1.0e-5, 100, false};
    BrentPoints p{bx, fb, bx, fb, bx, fb};
    if (!brent_minimise(f, std::min(ax, cx), std::max(ax, cx), p, tol, settings))
        outWarning("Too many iterations in BRENT: the best point found is kept");
    fmin = p.fx;
    return p.x;
}

#endif
