// Subtree pruning and regrafting on the library tree: a subtree is pruned, its two neighbours
// are joined, and it is tried in every branch within a radius; each trial is undone before the
// next. The trials either record the best move in the instance or fill a bounded list of moves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ell/ell.h"
#include "ell/ell_internal.h"

namespace {

int number_of_branches(const partitionList *pr) { return pr->perGeneBranchLengths ? pr->numberOfPartitions : 1; }

void copy_values(double *to, const double *from, int numBranches) { memcpy(to, from, numBranches * sizeof(double)); }

// Regrafts the pruned p into the branch between q and r: both halves take the square root of
// q's value, and p's own branch keeps its value.
void graft_halving(nodeptr p, nodeptr q, nodeptr r, int numBranches) {
    double z[ELL_NUM_BRANCHES];
    for (int i = 0; i < numBranches; i++)
        z[i] = ell_clamp_branch_value(sqrt(q->branchValue[i]));
    hookup(p->next, q, z, numBranches);
    hookup(p->next->next, r, z, numBranches);
}

// Regrafts p between q and r with given values towards q, r and p's own neighbour s.
void graft_with_values(nodeptr p, nodeptr q, nodeptr r, nodeptr s, double *zq, double *zr, double *zs,
                       int numBranches) {
    hookup(p->next, q, zq, numBranches);
    hookup(p->next->next, r, zr, numBranches);
    hookup(p, s, zs, numBranches);
}

} // namespace

nodeptr removeNodeBIG(ellInstance *tr, partitionList *pr, nodeptr p, int numBranches) {
    nodeptr q = p->next->back, r = p->next->next->back;
    double zqr[ELL_NUM_BRANCHES];
    for (int i = 0; i < numBranches; i++)
        zqr[i] = q->branchValue[i] * r->branchValue[i];
    double result[ELL_NUM_BRANCHES];
    makenewzGeneric(tr, pr, q, r, zqr, 10, result, false);
    copy_values(tr->joinedBranchZ, result, numBranches);
    hookup(q, r, result, numBranches);
    p->next->back = p->next->next->back = nullptr;
    return q;
}

nodeptr removeNodeRestoreBIG(ellInstance *tr, partitionList *pr, nodeptr p) {
    nodeptr q = p->next->back, r = p->next->next->back;
    ellUpdatePartials(tr, pr, q, false);
    ellUpdatePartials(tr, pr, r, false);
    hookup(q, r, tr->bestJoinedBranchZ, number_of_branches(pr));
    p->next->back = p->next->next->back = nullptr;
    return q;
}

int insertBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q) {
    const int numBranches = number_of_branches(pr);
    nodeptr r = q->back, s = p->back;
    if (tr->insertionSmoothing) {
        double zqr[ELL_NUM_BRANCHES], zqs[ELL_NUM_BRANCHES], zrs[ELL_NUM_BRANCHES], start[ELL_NUM_BRANCHES];
        double e1[ELL_NUM_BRANCHES], e2[ELL_NUM_BRANCHES], e3[ELL_NUM_BRANCHES];
        makenewzGeneric(tr, pr, q, r, q->branchValue, 10, zqr, false);
        for (int i = 0; i < numBranches; i++)
            start[i] = ELL_BRANCH_VALUE_DEFAULT;
        makenewzGeneric(tr, pr, q, s, start, 10, zqs, false);
        makenewzGeneric(tr, pr, r, s, start, 10, zrs, false);
        const double lzmax = log(ELL_BRANCH_VALUE_MAX);
        for (int i = 0; i < numBranches; i++) {
            const double lzqr = ell_log_branch_value(zqr[i]), lzqs = ell_log_branch_value(zqs[i]),
                         lzrs = ell_log_branch_value(zrs[i]);
            // The three new branches add up pairwise to the three path lengths fitted above.
            const double sum = 0.5 * (lzqr + lzqs + lzrs);
            double lzq = sum - lzrs, lzr = sum - lzqs, lzs = sum - lzqr;
            if (lzq > lzmax) {
                lzq = lzmax;
                lzr = lzqr;
                lzs = lzqs;
            } else if (lzr > lzmax) {
                lzr = lzmax;
                lzq = lzqr;
                lzs = lzrs;
            } else if (lzs > lzmax) {
                lzs = lzmax;
                lzq = lzqs;
                lzr = lzrs;
            }
            e1[i] = ell_clamp_branch_value(exp(lzq));
            e2[i] = ell_clamp_branch_value(exp(lzr));
            e3[i] = ell_clamp_branch_value(exp(lzs));
        }
        graft_with_values(p, q, r, s, e1, e2, e3, numBranches);
    } else {
        graft_halving(p, q, r, numBranches);
    }
    ellUpdatePartials(tr, pr, p, false);
    if (tr->insertionSmoothing) {
        localSmooth(tr, pr, p, 32);
        copy_values(tr->insertZQ, p->next->branchValue, numBranches);
        copy_values(tr->insertZR, p->next->next->branchValue, numBranches);
        copy_values(tr->insertZS, p->branchValue, numBranches);
    }
    return 1;
}

int insertRestoreBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q) {
    const int numBranches = number_of_branches(pr);
    nodeptr r = q->back, s = p->back;
    if (tr->insertionSmoothing) {
        graft_with_values(p, q, r, s, tr->bestInsertZQ, tr->bestInsertZR, tr->bestInsertZS, numBranches);
    } else {
        graft_halving(p, q, r, numBranches);
    }
    ellUpdatePartials(tr, pr, p, false);
    return 1;
}

namespace {

// One trial insertion of the pruned p into q's branch, undone afterwards. Without a list the
// best move is recorded in the instance; with one, every trial goes into it. 0 when the loss
// cutoff asks to stop descending below q.
int trial_insertion(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, rearrangementList *list) {
    const int numBranches = number_of_branches(pr);
    nodeptr r = q->back;
    double qz[ELL_NUM_BRANCHES], pz[ELL_NUM_BRANCHES];
    copy_values(qz, q->branchValue, numBranches);
    copy_values(pz, p->branchValue, numBranches);
    const double e0 = tr->rearrangeBestLikelihood;
    insertBIG(tr, pr, p, q);
    ellEvaluateLikelihood(tr, pr, p->next->next, false, false);
    const double L = tr->likelihood;
    if (list) {
        rearrangementInfo info;
        memset(&info, 0, sizeof info);
        info.rearrangeType = ELL_REARRANGE_SPR;
        info.likelihood = L;
        info.SPR.prunedNode = p;
        info.SPR.receivingNode = q;
        copy_values(info.SPR.joinedZ, tr->joinedBranchZ, numBranches);
        storeRearrangement(list, &info);
    } else {
        if (L > tr->nodeBestLikelihood) {
            tr->nodeBestLikelihood = L;
            tr->insertNode = q;
            tr->removeNode = p;
            copy_values(tr->bestJoinedBranchZ, tr->joinedBranchZ, numBranches);
            copy_values(tr->bestInsertZR, tr->insertZR, numBranches);
            copy_values(tr->bestInsertZQ, tr->insertZQ, numBranches);
            copy_values(tr->bestInsertZS, tr->insertZS, numBranches);
        }
        if (L > tr->rearrangeBestLikelihood) {
            tr->insertNode = q;
            tr->removeNode = p;
            copy_values(tr->bestJoinedBranchZ, tr->joinedBranchZ, numBranches);
            tr->rearrangeBestLikelihood = L;
        }
    }
    hookup(q, r, qz, numBranches);
    p->next->back = p->next->next->back = nullptr;
    if (tr->insertionSmoothing)
        hookup(p, p->back, pz, numBranches);
    if (tr->useCutoff && L < e0) {
        tr->cutoffLossSum += e0 - L;
        tr->cutoffLossCount++;
        if (e0 - L >= tr->cutoffThreshold)
            return 0;
    }
    return 1;
}

void traverse_insertions(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, int mintrav, int maxtrav,
                         rearrangementList *list) {
    if (--mintrav <= 0 && !trial_insertion(tr, pr, p, q, list))
        return;
    if (!isTip(q->number, tr->mxtips) && --maxtrav > 0) {
        traverse_insertions(tr, pr, p, q->next->back, mintrav, maxtrav, list);
        traverse_insertions(tr, pr, p, q->next->next->back, mintrav, maxtrav, list);
    }
}

bool both_children_tips(const ellInstance *tr, nodeptr p) {
    return isTip(p->next->back->number, tr->mxtips) && isTip(p->next->next->back->number, tr->mxtips);
}

// Prunes the subtree at p, tries it below both neighbours, and puts it back as it was.
void try_subtree(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav, rearrangementList *list) {
    const int numBranches = number_of_branches(pr);
    nodeptr p1 = p->next->back, p2 = p->next->next->back;
    double p1z[ELL_NUM_BRANCHES], p2z[ELL_NUM_BRANCHES];
    copy_values(p1z, p1->branchValue, numBranches);
    copy_values(p2z, p2->branchValue, numBranches);
    removeNodeBIG(tr, pr, p, numBranches);
    for (nodeptr side : {p1, p2})
        if (!isTip(side->number, tr->mxtips)) {
            traverse_insertions(tr, pr, p, side->next->back, mintrav, maxtrav, list);
            traverse_insertions(tr, pr, p, side->next->next->back, mintrav, maxtrav, list);
        }
    hookup(p->next, p1, p1z, numBranches);
    hookup(p->next->next, p2, p2z, numBranches);
    ellUpdatePartials(tr, pr, p, false);
}

int rearrange(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav, rearrangementList *list) {
    if (maxtrav < 1 || mintrav > maxtrav)
        return 0;
    nodeptr q = p->back;
    if (!isTip(p->number, tr->mxtips) && !both_children_tips(tr, p))
        try_subtree(tr, pr, p, mintrav, maxtrav, list);
    if (!isTip(q->number, tr->mxtips)) {
        nodeptr q1 = q->next->back, q2 = q->next->next->back;
        const bool movable = (!isTip(q1->number, tr->mxtips) && !both_children_tips(tr, q1)) ||
                             (!isTip(q2->number, tr->mxtips) && !both_children_tips(tr, q2));
        if (movable)
            try_subtree(tr, pr, q, std::max(mintrav, 2), maxtrav, list);
    }
    return 1;
}

} // namespace

int testInsertBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q) {
    return trial_insertion(tr, pr, p, q, nullptr);
}

void addTraverseBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, int mintrav, int maxtrav) {
    traverse_insertions(tr, pr, p, q, mintrav, maxtrav, nullptr);
}

int rearrangeBIG(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav) {
    return rearrange(tr, pr, p, mintrav, maxtrav, nullptr);
}

int testInsertIntoList(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, rearrangementList *bestList) {
    return trial_insertion(tr, pr, p, q, bestList);
}

void traverseInsertIntoList(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, int mintrav, int maxtrav,
                            rearrangementList *bestList) {
    traverse_insertions(tr, pr, p, q, mintrav, maxtrav, bestList);
}

int testSPRMoves(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav,
                 rearrangementList *bestList) {
    return rearrange(tr, pr, p, mintrav, maxtrav, bestList);
}

int testInsertRestoreBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q) {
    if (tr->insertionSmoothing) {
        insertBIG(tr, pr, p, q);
        ellEvaluateLikelihood(tr, pr, p->next->next, false, false);
        return 1;
    }
    insertRestoreBIG(tr, pr, p, q);
    // The vectors at the two ends of the evaluation branch must face it for the next trial.
    for (nodeptr x : {p->next->next, p->back})
        if (!isTip(x->number, tr->mxtips))
            while (!x->x)
                ellUpdatePartials(tr, pr, x, false);
    tr->likelihood = tr->rearrangeBestLikelihood;
    return 1;
}

void restoreTreeFast(ellInstance *tr, partitionList *pr) {
    removeNodeRestoreBIG(tr, pr, tr->removeNode);
    testInsertRestoreBIG(tr, pr, tr->removeNode, tr->insertNode);
}
