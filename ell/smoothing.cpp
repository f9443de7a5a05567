// Branch smoothing of the library's likelihood mode: Newton-Raphson on every branch, pass
// after pass, until no branch of a partition moves by more than 1e-5.
#include <cmath>

#include "ell/ell.h"
#include "ell/ell_internal.h"

namespace {

// With joint branch lengths there is a single value per branch, kept at index 0 and shared by the
// partitions.
int number_of_branches(const partitionList *pr) { return pr->perGeneBranchLengths ? pr->numberOfPartitions : 1; }

} // namespace

// Re-estimates the branch between p and p->back, starting from its present value. A move above
// 1e-5 clears the partition's smoothed flag, which the caller must have set before the pass. Both
// ends get the new value, since either record may be read later.
void update(ellInstance *tr, partitionList *pr, nodeptr p) {
    nodeptr q = p->back;
    const int numBranches = number_of_branches(pr);
    double z0[ELL_NUM_BRANCHES], z[ELL_NUM_BRANCHES];
    for (int i = 0; i < numBranches; i++)
        z0[i] = q->branchValue[i];
    makenewzGeneric(tr, pr, p, q, z0, 10, z, numBranches > 1);
    for (int i = 0; i < numBranches; i++) {
        // A converged partition keeps its old value for the rest of the passes.
        if (tr->partitionConvergedFlags[i])
            continue;
        if (fabs(z[i] - z0[i]) > 1e-5)
            tr->partitionSmoothedFlags[i] = 0;
        p->branchValue[i] = q->branchValue[i] = z[i];
    }
}

void smooth(ellInstance *tr, partitionList *pr, nodeptr p) {
    update(tr, pr, p);
    if (!isTip(p->number, tr->mxtips)) {
        nodeptr q = p->next;
        while (q != p) {
            smooth(tr, pr, q->back);
            q = q->next;
        }
        // Smoothing the branches below has changed what p's vector depends on, so it is rebuilt
        // towards p->back before the caller moves on to the next branch.
        ellUpdatePartials(tr, pr, p, number_of_branches(pr) > 1 && !tr->recomputation);
    }
}

namespace {

// Marks the partitions that did not move in this pass; true when all have converged.
bool all_smoothed(ellInstance *tr, int numBranches) {
    // A smoothed flag that is still set means that no branch visited in this pass moved too far.
    // Converged flags are only ever set here, so the callers clear them before the first pass.
    bool result = true;
    for (int i = 0; i < numBranches; i++) {
        if (tr->partitionSmoothedFlags[i])
            tr->partitionConvergedFlags[i] = 1;
        else
            result = false;
    }
    return result;
}

} // namespace

void smoothTree(ellInstance *tr, partitionList *pr, int maxtimes) {
    const int numBranches = number_of_branches(pr);
    nodeptr p = tr->start;
    for (int i = 0; i < numBranches; i++)
        tr->partitionConvergedFlags[i] = 0;
    while (--maxtimes >= 0) {
        for (int i = 0; i < numBranches; i++)
            tr->partitionSmoothedFlags[i] = 1;
        // The walk starts across the branch at p. If p is a tip this covers the whole tree;
        // otherwise the other two records of its ring lead to the remaining branches.
        smooth(tr, pr, p->back);
        if (!isTip(p->number, tr->mxtips)) {
            nodeptr q = p->next;
            while (q != p) {
                smooth(tr, pr, q->back);
                q = q->next;
            }
        }
        if (all_smoothed(tr, numBranches))
            break;
    }
    // Flags left set would make later calls of update skip these partitions.
    for (int i = 0; i < numBranches; i++)
        tr->partitionConvergedFlags[i] = 0;
}

namespace {

// Passes over the three records of p's ring (each smoothed by `step`) until every partition
// has settled or the passes run out; false for a tip.
template <typename Step> bool smooth_ring(ellInstance *tr, partitionList *pr, nodeptr p, int maxtimes, Step step) {
    // Returning before the flags are touched leaves them as they were when p is a tip, which has
    // no ring to smooth.
    if (isTip(p->number, tr->mxtips))
        return false;
    const int numBranches = number_of_branches(pr);
    for (int i = 0; i < ELL_NUM_BRANCHES; i++)
        tr->partitionConvergedFlags[i] = 0;
    while (--maxtimes >= 0) {
        for (int i = 0; i < ELL_NUM_BRANCHES; i++)
            tr->partitionSmoothedFlags[i] = 1;
        nodeptr q = p;
        do {
            step(q);
            q = q->next;
        } while (q != p);
        if (all_smoothed(tr, numBranches))
            break;
    }
    for (int i = 0; i < ELL_NUM_BRANCHES; i++) {
        tr->partitionSmoothedFlags[i] = 0;
        tr->partitionConvergedFlags[i] = 0;
    }
    return true;
}

} // namespace

// Re-estimates just the three branches that meet at p; smoothRegion reaches further out.
bool localSmooth(ellInstance *tr, partitionList *pr, nodeptr p, int maxtimes) {
    return smooth_ring(tr, pr, p, maxtimes, [&](nodeptr q) { update(tr, pr, q); });
}

void ellOptimizeBranchLengths(ellInstance *tr, partitionList *pr, int maxSmoothIterations) {
    smoothTree(tr, pr, maxSmoothIterations);
    // Smoothing changes the lengths but not the stored score, so the tree is evaluated again at
    // start.
    ellEvaluateLikelihood(tr, pr, tr->start, false, false);
}

// Smooths p's branch and then those below it, up to a limited depth: region 0 handles that one
// branch, region 1 also the two branches below it. The vector at p is rebuilt after its children
// have changed.
void smoothRegion(ellInstance *tr, partitionList *pr, nodeptr p, int region) {
    update(tr, pr, p);
    if (region > 0 && !isTip(p->number, tr->mxtips)) {
        for (nodeptr q = p->next; q != p; q = q->next) {
            region--;
            smoothRegion(tr, pr, q->back, region);
        }
        ellUpdatePartials(tr, pr, p, false);
    }
}

bool regionalSmooth(ellInstance *tr, partitionList *pr, nodeptr p, int maxtimes, int region) {
    return smooth_ring(tr, pr, p, maxtimes, [&](nodeptr q) { smoothRegion(tr, pr, q, region); });
}

// Rebuilds the vectors below p without changing any length. Children come first, because a
// parent's vector is made from theirs.
int initrav(ellInstance *tr, partitionList *pr, nodeptr p) {
    if (!isTip(p->number, tr->mxtips)) {
        for (nodeptr q = p->next; q != p; q = q->next)
            initrav(tr, pr, q->back);
        ellUpdatePartials(tr, pr, p, false);
    }
    return 1;
}
