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
    // Branch values multiply along a path, so the square root halves the length: 0.81 becomes 0.9
    // on either side, and 0.9 * 0.9 is 0.81 again. The roots are taken before hookup replaces q's
    // value.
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

// Takes p out between its neighbours q and r while p keeps its link to the subtree at p->back. The
// joined branch starts from the product of the two old values, as lengths add up (0.9 and 0.8 give
// 0.72), and is then re-estimated. The result stays in joinedBranchZ, from where a trial that
// becomes the best copies it.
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

// Prunes p for a move already chosen, with the joined value recorded during the trials in place of
// a new estimate. The vectors at q and r describe the sides away from p, so they fit the joined
// branch too.
nodeptr removeNodeRestoreBIG(ellInstance *tr, partitionList *pr, nodeptr p) {
    nodeptr q = p->next->back, r = p->next->next->back;
    ellUpdatePartials(tr, pr, q, false);
    ellUpdatePartials(tr, pr, r, false);
    hookup(q, r, tr->bestJoinedBranchZ, number_of_branches(pr));
    p->next->back = p->next->next->back = nullptr;
    return q;
}

// Grafts p between q and q->back; p's two ring links must be free. Quick mode splits the branch in
// halves. With insertionSmoothing the three new branches are estimated from pairwise fits, refined
// by localSmooth and left in insertZQ, insertZR and insertZS for the caller to record.
int insertBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q) {
    const int numBranches = number_of_branches(pr);
    nodeptr r = q->back, s = p->back;
    if (tr->insertionSmoothing) {
        double zqr[ELL_NUM_BRANCHES], zqs[ELL_NUM_BRANCHES], zrs[ELL_NUM_BRANCHES], start[ELL_NUM_BRANCHES];
        double e1[ELL_NUM_BRANCHES], e2[ELL_NUM_BRANCHES], e3[ELL_NUM_BRANCHES];
        makenewzGeneric(tr, pr, q, r, q->branchValue, 10, zqr, false);
        // q and r already share a branch whose value is a good start; neither has one to s, so
        // those two fits begin at the default.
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
            // Logs of -0.3 (q to r), -0.5 (q to s) and -0.4 (r to s) give a sum of -0.6, hence
            // -0.2 towards q, -0.1 towards r and -0.3 towards s. Adding any two gives back the
            // fitted path between them.
            double lzq = sum - lzrs, lzr = sum - lzqs, lzs = sum - lzqr;
            // A log above the limit means a length below the minimum. Logs of -0.1, -0.1 and -0.4
            // would put q's branch at 0.1, a negative length. It is set to the limit instead, and
            // the other two branches take the whole paths from q, -0.1 each.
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
        // The order matches graft_with_values: p->next faces q, p->next->next faces r, and p faces
        // the pruned subtree.
        copy_values(tr->insertZQ, p->next->branchValue, numBranches);
        copy_values(tr->insertZR, p->next->next->branchValue, numBranches);
        copy_values(tr->insertZS, p->branchValue, numBranches);
    }
    return 1;
}

// Repeats the graft of a recorded move. In quick mode no lengths need recording, because each
// trial gives q its old value back and halving it again yields the same result.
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
    // Taken before the trial, since a new best replaces it below; the loss for the cutoff is
    // measured against the best score so far.
    const double e0 = tr->rearrangeBestLikelihood;
    insertBIG(tr, pr, p, q);
    ellEvaluateLikelihood(tr, pr, p->next->next, false, false);
    const double L = tr->likelihood;
    if (list) {
        rearrangementInfo info;
        // Only the fields of an SPR move are filled in, so the rest of the entry is zeroed first.
        memset(&info, 0, sizeof info);
        info.rearrangeType = ELL_REARRANGE_SPR;
        info.likelihood = L;
        info.SPR.prunedNode = p;
        info.SPR.receivingNode = q;
        copy_values(info.SPR.joinedZ, tr->joinedBranchZ, numBranches);
        storeRearrangement(list, &info);
    } else {
        // Two records are kept: the best move of the current node, which the callers reset for
        // each node, and the best of the whole round. After such a reset, a score that beats the
        // round's best beats the node's best as well, so the insertion lengths copied here also
        // belong to the second record.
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
    // The trial is undone by rejoining q and r at their old value and freeing p's ring links for
    // the next graft. p's own branch needs restoring only with smoothing, because halving does not
    // touch it.
    hookup(q, r, qz, numBranches);
    p->next->back = p->next->next->back = nullptr;
    if (tr->insertionSmoothing)
        hookup(p, p->back, pz, numBranches);
    // With a best of -1000, a trial at -1012 and a threshold of 10, the loss of 12 stops the
    // descent below q. Smaller losses are counted too; treeOptimizeRapid turns their mean into the
    // threshold of the next cycle.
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
    // A trial is made from depth mintrav to depth maxtrav, both included. With 2 and 3, the first
    // branch is passed without a trial, the next two levels are tried, and the walk ends there.
    // Above the minimum depth the cutoff cannot stop the descent, as nothing was tried.
    if (--mintrav <= 0 && !trial_insertion(tr, pr, p, q, list))
        return;
    if (!isTip(q->number, tr->mxtips) && --maxtrav > 0) {
        traverse_insertions(tr, pr, p, q->next->back, mintrav, maxtrav, list);
        traverse_insertions(tr, pr, p, q->next->next->back, mintrav, maxtrav, list);
    }
}

// Pruning at p would then leave a single branch between two tips, with nowhere else to insert. p
// must be an inner node, which the callers check first.
bool both_children_tips(const ellInstance *tr, nodeptr p) {
    return isTip(p->next->back->number, tr->mxtips) && isTip(p->next->next->back->number, tr->mxtips);
}

// Prunes the subtree at p, tries it below both neighbours, and puts it back as it was.
void try_subtree(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav, rearrangementList *list) {
    const int numBranches = number_of_branches(pr);
    nodeptr p1 = p->next->back, p2 = p->next->next->back;
    double p1z[ELL_NUM_BRANCHES], p2z[ELL_NUM_BRANCHES];
    // Pruning writes the joined value into both neighbours, so their old values are saved here for
    // putting p back.
    copy_values(p1z, p1->branchValue, numBranches);
    copy_values(p2z, p2->branchValue, numBranches);
    removeNodeBIG(tr, pr, p, numBranches);
    for (nodeptr side : {p1, p2})
        if (!isTip(side->number, tr->mxtips)) {
            // The walk starts one branch beyond each neighbour. The joined branch between p1 and
            // p2 is p's original place and is not tried.
            traverse_insertions(tr, pr, p, side->next->back, mintrav, maxtrav, list);
            traverse_insertions(tr, pr, p, side->next->next->back, mintrav, maxtrav, list);
        }
    // These two links also replace the join of p1 and p2. The trials rebuilt p's vector for other
    // positions, so it is computed again at the old one.
    hookup(p->next, p1, p1z, numBranches);
    hookup(p->next->next, p2, p2z, numBranches);
    ellUpdatePartials(tr, pr, p, false);
}

// Moves the subtree on either side of the branch at p. Returns 0 if the radii leave nothing to do,
// which tells callers to skip the node; 1 does not promise that any trial was made.
int rearrange(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav, rearrangementList *list) {
    if (maxtrav < 1 || mintrav > maxtrav)
        return 0;
    nodeptr q = p->back;
    if (!isTip(p->number, tr->mxtips) && !both_children_tips(tr, p))
        try_subtree(tr, pr, p, mintrav, maxtrav, list);
    if (!isTip(q->number, tr->mxtips)) {
        nodeptr q1 = q->next->back, q2 = q->next->next->back;
        // From q's side depth 1 is left out, so a neighbour is of use only if one of its children
        // is an inner node; otherwise there is no branch at depth 2.
        const bool movable = (!isTip(q1->number, tr->mxtips) && !both_children_tips(tr, q1)) ||
                             (!isTip(q2->number, tr->mxtips) && !both_children_tips(tr, q2));
        if (movable)
            try_subtree(tr, pr, q, std::max(mintrav, 2), maxtrav, list);
    }
    return 1;
}

} // namespace

// Without a list, the outcome is found in removeNode, insertNode and the recorded branch values of
// the instance, ready for restoreTreeFast.
int testInsertBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q) {
    return trial_insertion(tr, pr, p, q, nullptr);
}

void addTraverseBIG(ellInstance *tr, partitionList *pr, nodeptr p, nodeptr q, int mintrav, int maxtrav) {
    traverse_insertions(tr, pr, p, q, mintrav, maxtrav, nullptr);
}

int rearrangeBIG(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav) {
    return rearrange(tr, pr, p, mintrav, maxtrav, nullptr);
}

// With a list, the instance's best-move fields stay unchanged; just the cutoff statistics are
// still updated.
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

// Makes a recorded move for good. With smoothing the lengths are estimated afresh and the tree is
// evaluated, so the score may differ a little from the recorded one and callers must read
// tr->likelihood afterwards.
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
    // The quick graft repeats the lengths of the trial, so its recorded score is used without
    // another evaluation.
    tr->likelihood = tr->rearrangeBestLikelihood;
    return 1;
}

// Keeps the best recorded move. removeNode and insertNode must come from a trial on the present
// tree, and the pruning must come first because the graft reuses p's two ring links.
void restoreTreeFast(ellInstance *tr, partitionList *pr) {
    removeNodeRestoreBIG(tr, pr, tr->removeNode);
    testInsertRestoreBIG(tr, pr, tr->removeNode, tr->insertNode);
}

// ---------------------------------------------------------------------------------------
// The SPR search
// ---------------------------------------------------------------------------------------

namespace {

// Offers the best move of the last node to the list without keeping it in the tree: the move
// is made with its recorded values, saved with the node's best likelihood and undone.
void saveMoveWithoutKeeping(ellInstance *tr, partitionList *pr, bestTreeList *bt) {
    const int numBranches = number_of_branches(pr);
    nodeptr p = tr->removeNode, q = tr->insertNode;
    nodeptr p1 = p->next->back, p2 = p->next->next->back;
    double p1z[ELL_NUM_BRANCHES], p2z[ELL_NUM_BRANCHES], qz[ELL_NUM_BRANCHES], pz[ELL_NUM_BRANCHES];
    copy_values(p1z, p1->branchValue, numBranches);
    copy_values(p2z, p2->branchValue, numBranches);
    hookup(p1, p2, tr->bestJoinedBranchZ, numBranches);
    p->next->back = p->next->next->back = nullptr;
    copy_values(qz, q->branchValue, numBranches);
    copy_values(pz, p->branchValue, numBranches);
    nodeptr r = q->back, s = p->back;
    if (tr->insertionSmoothing)
        graft_with_values(p, q, r, s, tr->bestInsertZQ, tr->bestInsertZR, tr->bestInsertZS, numBranches);
    else
        graft_halving(p, q, r, numBranches);
    // The saved tree has to carry the score of the move, while the instance must keep that of its
    // own unchanged tree, so the likelihood is exchanged just for the save.
    const double kept = tr->likelihood;
    tr->likelihood = tr->nodeBestLikelihood;
    saveBestTree(bt, tr, numBranches);
    tr->likelihood = kept;
    // The graft is taken back before p returns to p1 and p2. This function asks for no vector
    // update in between, so once links and values are restored the vectors fit the tree as before.
    hookup(q, r, qz, numBranches);
    p->next->back = p->next->next->back = nullptr;
    if (tr->insertionSmoothing)
        hookup(p, s, pz, numBranches);
    hookup(p->next, p1, p1z, numBranches);
    hookup(p->next->next, p2, p2z, numBranches);
}

// After a node's moves were tried with branch re-estimation: keep an improving best move,
// otherwise offer the node's best move to the list.
void keep_or_offer(ellInstance *tr, partitionList *pr, bestTreeList *bt) {
    // A strict gain is made permanent, and both marks take the score after re-estimation, so that
    // the next node must beat the tree as it now stands.
    if (tr->rearrangeBestLikelihood > tr->rearrangeStartLikelihood) {
        restoreTreeFast(tr, pr);
        tr->rearrangeStartLikelihood = tr->rearrangeBestLikelihood = tr->likelihood;
        saveBestTree(bt, tr, number_of_branches(pr));
    } else if (tr->nodeBestLikelihood != ELL_LOGL_UNSET) {
        // An unset score means that no trial was recorded for this node; removeNode and insertNode
        // could then still describe the move of an earlier one.
        saveMoveWithoutKeeping(tr, pr, bt);
    }
}

// Keeps the highest-scoring nodes. Entries start with the unset score, so empty ones are the
// lowest and fill from index 0, which lets readers stop at valid. Once full, a newcomer must beat
// the weakest entry. A node without any trial has the unset score itself and is not entered.
void offer_candidate(candidateNodeList *iList, nodeptr node, double likelihood) {
    int lowest = 0;
    for (int i = 1; i < iList->capacity; i++)
        if (iList->list[i].likelihood < iList->list[lowest].likelihood)
            lowest = i;
    if (likelihood > iList->list[lowest].likelihood) {
        iList->list[lowest].likelihood = likelihood;
        iList->list[lowest].node = node;
        if (iList->valid < iList->capacity)
            iList->valid++;
    }
}

void evaluate_at_start(ellInstance *tr, partitionList *pr) { ellEvaluateLikelihood(tr, pr, tr->start, false, false); }

} // namespace

// One round of moves over the nodes. In quick mode an improving move is kept at once and the best
// nodes are gathered in iList, then tried again with smoothing to fill bt. If smoothing is already
// on, the first pass fills bt directly. An empty bt afterwards tells the search that nothing was
// found.
void treeOptimizeRapid(ellInstance *tr, partitionList *pr, int mintrav, int maxtrav, bestTreeList *bt,
                       candidateNodeList *iList) {
    nodeRectifier(tr);
    // With 20 tips the radius is at most 17. If this falls below mintrav, rearrangeBIG returns 0
    // for the nodes and bt stays empty.
    if (maxtrav > tr->mxtips - 3)
        maxtrav = tr->mxtips - 3;
    for (int i = 0; i < iList->capacity; i++) {
        iList->list[i].node = nullptr;
        iList->list[i].likelihood = ELL_LOGL_UNSET;
    }
    iList->valid = 0;
    resetBestTree(bt);
    tr->rearrangeStartLikelihood = tr->rearrangeBestLikelihood = tr->likelihood;
    // The first cycle has no losses to average, so a likelihood of -50000 gives a threshold of 50.
    // Later, losses that sum to 120 over 40 trials give 3.
    if (tr->useCutoff) {
        // Without a loss in the last cycle the cutoff stays as it was.
        if (tr->cutoffCycles == 0)
            tr->cutoffThreshold = tr->likelihood / -1000.0;
        else if (tr->cutoffLossCount > 0)
            tr->cutoffThreshold = tr->cutoffLossSum / static_cast<double>(tr->cutoffLossCount);
        if (tr->halveCutoff)
            tr->cutoffThreshold /= 2.0;
        tr->cutoffCycles++;
        tr->cutoffLossSum = 0.0;
        tr->cutoffLossCount = 0;
    }
    // Remembered here because the flag itself is switched on for the second pass below.
    const bool smoothingFromStart = tr->insertionSmoothing != 0;
    // An unrooted tree of n tips has n - 2 inner nodes, so 20 tips make 38 nodes.
    for (int i = 1; i <= 2 * tr->mxtips - 2; i++) {
        nodeptr node = tr->nodep[i];
        tr->nodeBestLikelihood = ELL_LOGL_UNSET;
        if (!rearrangeBIG(tr, pr, node, mintrav, maxtrav))
            continue;
        if (smoothingFromStart) {
            keep_or_offer(tr, pr, bt);
        } else {
            offer_candidate(iList, node, tr->nodeBestLikelihood);
            if (tr->rearrangeBestLikelihood > tr->rearrangeStartLikelihood) {
                restoreTreeFast(tr, pr);
                tr->rearrangeStartLikelihood = tr->rearrangeBestLikelihood = tr->likelihood;
            }
        }
    }
    if (!smoothingFromStart) {
        tr->insertionSmoothing = 1;
        for (int j = 0; j < iList->valid; j++) {
            nodeptr node = iList->list[j].node;
            if (!node)
                continue;
            tr->nodeBestLikelihood = ELL_LOGL_UNSET;
            if (rearrangeBIG(tr, pr, node, mintrav, maxtrav))
                keep_or_offer(tr, pr, bt);
        }
        // Back to quick mode, so the next call starts with its fast pass again.
        tr->insertionSmoothing = 0;
    }
}

namespace {

// Stays empty unless useSearchConvergence is set; ellSprSearchAlgorithm allocates the members and
// frees them at its end.
struct ConvergenceState {
    unsigned int **bitVectors = nullptr;
    unsigned int vectorLength = 0;
    ellHashTable *h = nullptr;
};

// Enters the tree's splits into slot `cycle` mod 2 (after clearing it from the third cycle
// on); true when the two slots' trees are within the stopping distance.
bool converged(ellInstance *tr, ConvergenceState &c, int cycle) {
    // Cycle 2 clears slot 0, which held the tree of cycle 0, and is then compared with cycle 1 in
    // the other slot. Cycles 0 and 1 need empty slots from the caller.
    if (cycle > 1)
        cleanupHashTable(c.h, cycle % 2);
    int bCounter = 0;
    bitVectorInitravSpecial(c.bitVectors, tr->nodep[1]->back, tr->mxtips, c.vectorLength, c.h, cycle % 2, 4, nullptr,
                            &bCounter, 1, false, false, 0);
    // A fully resolved unrooted tree of n tips has n - 3 inner branches, each giving one split.
    ELL_ASSERT("ell/spr", bCounter == tr->mxtips - 3);
    // The first cycle has no earlier tree to compare with, so it cannot end the search.
    return cycle > 0 && convergenceCriterion(c.h, tr->mxtips) <= 0.01;
}

void clear_both_slots(ConvergenceState &c) {
    cleanupHashTable(c.h, 0);
    cleanupHashTable(c.h, 1);
}

// Re-smooths each tree of bt; true when one beats L0 by more than the search epsilon (the best
// of them goes to bestT).
bool improved_over(ellInstance *tr, partitionList *pr, bestTreeList *bt, bestTreeList *bestT, double L0) {
    bool improvement = false;
    double best = L0;
    const int count = bt->validCount;
    for (int j = 1; j <= count; j++) {
        recallBestTree(bt, j, tr, pr);
        smoothTree(tr, pr, 8);
        evaluate_at_start(tr, pr);
        // A tree must beat the best so far and also differ from L0 by more than the epsilon. With
        // L0 at -1000 and an epsilon of 0.1, -999.95 is passed over and -999.5 is saved; a
        // following -999.7 is not, as it is no longer the best.
        if (tr->likelihood > best && fabs(tr->likelihood - L0) > tr->searchEpsilon) {
            best = tr->likelihood;
            saveBestTree(bestT, tr, number_of_branches(pr));
            improvement = true;
        }
    }
    return improvement;
}

// epsilon matters only when the model is estimated, passes only when it is not.
void smooth_or_fit_model(ellInstance *tr, partitionList *pr, int estimateModel, double epsilon, int passes) {
    if (estimateModel) {
        ellEvaluateLikelihood(tr, pr, tr->start, true, false);
        ellOptimizeModelParameters(tr, pr, epsilon);
    } else {
        smoothTree(tr, pr, passes);
        evaluate_at_start(tr, pr);
    }
}

// Tries radii 5, 10, ... 25 (within the tree's size) from the same tree and gives the last one
// that improved the likelihood, 5 when none did.
int find_radius(ellInstance *tr, partitionList *pr, bestTreeList *bestT, bestTreeList *bt) {
    // With the cutoff off, no descent is cut short and no losses are added to the statistics while
    // radii are compared.
    const int savedCutoff = tr->useCutoff;
    tr->useCutoff = 0;
    double startLH = tr->likelihood;
    resetBestTree(bt);
    const int nodes = 2 * tr->mxtips - 2;
    int *perm = nullptr;
    // The order is drawn once, so the radii are compared with the nodes visited in the same order.
    if (tr->permuteNodeOrder) {
        perm = static_cast<int *>(ell_calloc(nodes + 1, sizeof(int)));
        makePermutation(perm, nodes, tr);
    }
    int result = 5;
    for (int radius = 5; radius <= 25; radius += 5) {
        // Each radius starts again from the tree in bestT, which the caller must have saved
        // beforehand.
        recallBestTree(bestT, 1, tr, pr);
        nodeRectifier(tr);
        // A tree of 12 tips limits the radius to 9, so the value returned may be 9 where 10 was
        // asked for.
        const int maxtrav = std::min(radius, tr->ntips - 3);
        tr->rearrangeStartLikelihood = tr->rearrangeBestLikelihood = tr->likelihood;
        for (int i = 1; i <= nodes; i++) {
            nodeptr node = tr->nodep[perm ? perm[i] : i];
            tr->nodeBestLikelihood = ELL_LOGL_UNSET;
            if (rearrangeBIG(tr, pr, node, 1, maxtrav) &&
                tr->rearrangeBestLikelihood > tr->rearrangeStartLikelihood) {
                restoreTreeFast(tr, pr);
                tr->rearrangeStartLikelihood = tr->rearrangeBestLikelihood = tr->likelihood;
            }
        }
        smoothTree(tr, pr, 8);
        evaluate_at_start(tr, pr);
        saveBestTree(bt, tr, number_of_branches(pr));
        // startLH rises with each success, so a larger radius must beat the smaller one before it.
        // Written as a negation, the test also ends the loop if the likelihood is not a number.
        if (!(tr->likelihood > startLH))
            break;
        startLH = tr->likelihood;
        result = maxtrav;
    }
    free(perm);
    // The search goes on from the best tree found here, not from the one the last radius happened
    // to leave.
    recallBestTree(bt, 1, tr, pr);
    tr->useCutoff = savedCutoff;
    return result;
}

} // namespace

// Runs the whole search: smooth the start tree, fit the model or lengths, choose a radius, repeat
// fast cycles until they bring no gain, then slow cycles until the window passes its limit or the
// trees converge. bestT carries the best tree from step to step, and bt collects the candidates of
// one cycle. The final tree and its likelihood are left in the instance; the return value is 0
// throughout.
int ellSprSearchAlgorithm(ellInstance *tr, partitionList *pr, int estimateModel) {
    const int numBranches = number_of_branches(pr);
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
    for (int i = 0; i < 2; i++) {
        smoothTree(tr, pr, 32);
        evaluate_at_start(tr, pr);
    }
    // Zero stands for "not set" in both fields. The defaults give the slow cycles the windows 1-5,
    // 6-10, 11-15 and 16-20; the next would end at 25, above 21.
    if (tr->radiusStep == 0)
        tr->radiusStep = 5;
    if (tr->maxRearrangeRadius == 0)
        tr->maxRearrangeRadius = 21;
    ConvergenceState conv;
    if (tr->useSearchConvergence) {
        conv.bitVectors = initBitVector(tr->mxtips, &conv.vectorLength);
        conv.h = ellHashInit(4 * tr->mxtips);
        ELL_ASSERT("ell/spr", conv.h);
    }
    bestTreeList bestT, bt;
    memset(&bestT, 0, sizeof bestT);
    memset(&bt, 0, sizeof bt);
    initBestTree(&bestT, 1, tr->mxtips);
    initBestTree(&bt, 20, tr->mxtips);
    candidateNodeList iList;
    iList.capacity = 50;
    iList.valid = 0;
    iList.list = static_cast<candidateNodeEntry *>(ell_calloc(iList.capacity, sizeof(candidateNodeEntry)));
    tr->insertionSmoothing = 0;

    smooth_or_fit_model(tr, pr, estimateModel, 10.0, 64);
    // find_radius recalls this tree at the start of every radius, so it has to be saved first.
    saveBestTree(&bestT, tr, numBranches);
    tr->bestRadius = tr->initialRadiusSet ? tr->initialRadius : find_radius(tr, pr, &bestT, &bt);
    smooth_or_fit_model(tr, pr, estimateModel, 5.0, 32);
    saveBestTree(&bestT, tr, numBranches);
    // The next cycle then derives its threshold from the likelihood instead of from earlier
    // losses.
    if (tr->useCutoff)
        tr->cutoffCycles = 0;

    // Fast cycles: quick insertions everywhere, then the 20 best trees re-smoothed.
    for (int k = 0;; k++) {
        // improved_over leaves the instance with the last tree it smoothed, which need not be the
        // best, so each cycle begins by recalling the best one.
        recallBestTree(&bestT, 1, tr, pr);
        if (tr->useSearchConvergence && converged(tr, conv, k)) {
            clear_both_slots(conv);
            break;
        }
        smoothTree(tr, pr, 32);
        evaluate_at_start(tr, pr);
        saveBestTree(&bestT, tr, numBranches);
        const double L0 = tr->likelihood;
        treeOptimizeRapid(tr, pr, 1, tr->bestRadius, &bt, &iList);
        if (bt.validCount == 0)
            break;
        if (!improved_over(tr, pr, &bt, &bestT, L0)) {
            if (tr->useSearchConvergence)
                clear_both_slots(conv);
            break;
        }
    }

    // Slow cycles: branch re-estimation at every insertion, in a widening radius window.
    tr->insertionSmoothing = 1;
    recallBestTree(&bestT, 1, tr, pr);
    smooth_or_fit_model(tr, pr, estimateModel, 1.0, 32);
    // The fast cycles can end with splits still in the table; the slow cycles count afresh.
    if (tr->useSearchConvergence)
        clear_both_slots(conv);
    bool improvedLast = true;
    int lo = 1, hi = tr->radiusStep;
    for (int m = 0;;) {
        recallBestTree(&bestT, 1, tr, pr);
        // A gain returns the search to the narrowest window. Convergence is tested only on this
        // path: after a cycle without gain the recalled tree is the one entered last, and
        // comparing it with itself would end the search before wider windows were tried.
        if (improvedLast) {
            lo = 1;
            hi = tr->radiusStep;
            if (tr->useSearchConvergence && converged(tr, conv, m))
                break;
            m++;
        } else {
            lo += tr->radiusStep;
            hi += tr->radiusStep;
            if (hi > tr->maxRearrangeRadius)
                break;
        }
        smoothTree(tr, pr, 32);
        evaluate_at_start(tr, pr);
        const double L0 = tr->likelihood;
        saveBestTree(&bestT, tr, numBranches);
        treeOptimizeRapid(tr, pr, lo, hi, &bt, &iList);
        // An empty bt counts as no improvement, so the window moves outwards.
        improvedLast = bt.validCount > 0 && improved_over(tr, pr, &bt, &bestT, L0);
    }

    if (tr->useSearchConvergence) {
        // The vectors are freed before the array that holds them, and the table is destroyed
        // together with its entries.
        freeBitVectors(conv.bitVectors, 2 * tr->mxtips);
        free(conv.bitVectors);
        ellHashDestroy(&conv.h, ell_free_bipartition_entry);
    }
    freeBestTree(&bestT);
    freeBestTree(&bt);
    free(iList.list);
    if (estimateModel)
        ellOptimizeModelParameters(tr, pr, tr->searchEpsilon);
    // Lengths are smoothed once more because the model may just have changed, and the evaluation
    // makes tr->likelihood agree with the tree handed back.
    smoothTree(tr, pr, 64);
    evaluate_at_start(tr, pr);
    return 0;
}
