// Nearest-neighbour interchanges on the library's tree and its NNI hill-climbing search, which
// applies many non-conflicting improving NNIs at once and halves their number when the
// result is worse; and the bounded lists of the best SPR or NNI moves around a node, whose
// moves a caller commits one at a time and can roll back in reverse order.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>
#include <initializer_list>

#include "ell/ell.h"
#include "ell/ell_internal.h"

// Tries, applies and undoes exchanges of two subtrees across an inner branch. The swap is its own
// inverse, because the same call puts the subtrees and their branch values back, and both the hill
// climb and the move lists rely on this. The climb gathers the better swap of each inner branch,
// applies a conflict-free set at once and retreats to fewer when the likelihood drops. The list
// functions rank moves in a bounded array. A committed move can push a record on tr->moveHistory,
// which rollback pops, last move first.
int ellTopologyPerformNNI(ellInstance *tr, nodeptr p, int swap) {
    nodeptr q = p->back;
    // errno tells which end is a tip: 2 for the far end, 1 for p. The far end is tested first, so
    // two tips give 2. The tree is unchanged in both cases.
    if (isTip(q->number, tr->mxtips)) {
        errno = 2;
        return 0;
    }
    if (isTip(p->number, tr->mxtips)) {
        errno = 1;
        return 0;
    }
    // The subtree at p's side and the one at q next change places, each with its branch.
    nodeptr pSide = (swap == 1) ? p->next : p->next->next;
    nodeptr qSide = q->next;
    // Both neighbours and both sets of values are read before any relinking, since the first
    // hookupFull already overwrites pSide's link and values.
    nodeptr pNeighbour = pSide->back, qNeighbour = qSide->back;
    double pValues[ELL_NUM_BRANCHES], qValues[ELL_NUM_BRANCHES];
    memcpy(pValues, pSide->branchValue, sizeof pValues);
    memcpy(qValues, qSide->branchValue, sizeof qValues);
    hookupFull(pSide, qNeighbour, qValues);
    hookupFull(qSide, pNeighbour, pValues);
    return 1;
}

namespace {

int number_of_partition_slots(const partitionList *pr) { return pr->numberOfPartitions; }

// Each branch is stored at both of its end records, so the two copies have to be written together
// to stay equal.
void set_branch(nodeptr p, const double *z, int n) {
    for (int i = 0; i < n; i++)
        p->branchValue[i] = p->back->branchValue[i] = z[i];
}

// A swap changes the subtrees behind both ends of the branch, so the vectors of both are renewed
// before the branch is fitted or evaluated.
void update_both_ends(ellInstance *tr, partitionList *pr, nodeptr p) {
    ellUpdatePartials(tr, pr, p, false);
    ellUpdatePartials(tr, pr, p->back, false);
}

} // namespace

// Performs the swap, refits the middle branch, notes the likelihood, then swaps again to restore
// the topology and the saved branch values. tr->likelihood does not keep its value from before the
// call, so a caller that needs it must save it.
double evaluateNNIMove(ellInstance *tr, partitionList *pr, nodeptr p, int swap) {
    const int n = number_of_partition_slots(pr);
    double saved[ELL_NUM_BRANCHES];
    memcpy(saved, p->branchValue, n * sizeof(double));
    ellTopologyPerformNNI(tr, p, swap);
    update_both_ends(tr, pr, p);
    update(tr, pr, p);
    ellEvaluateLikelihood(tr, pr, p, false, false);
    const double result = tr->likelihood;
    ellTopologyPerformNNI(tr, p, swap);
    update_both_ends(tr, pr, p);
    ellEvaluateLikelihood(tr, pr, p, false, false);
    set_branch(p, saved, n);
    return result;
}

// Tries both swaps of the branch and returns the better one, or a candidate with nniType 0 and
// gain 0 when neither is chosen. Gains are measured against curLH. Both ends must be inner nodes.
// The tree is back in its old topology with its old branch values on return.
nniCandidate getBestNNIForBran(ellInstance *tr, partitionList *pr, nodeptr p, double curLH) {
    nodeptr q = p->back;
    ELL_ASSERT("ell/nni", !isTip(p->number, tr->mxtips));
    ELL_ASSERT("ell/nni", !isTip(q->number, tr->mxtips));
    const int n = number_of_partition_slots(pr);
    double z0[ELL_NUM_BRANCHES];
    memcpy(z0, p->branchValue, n * sizeof(double));
    nniCandidate candidates[2];
    for (int type = 1; type <= 2; type++) {
        nniCandidate &c = candidates[type - 1];
        memset(&c, 0, sizeof c);
        c.instance = tr;
        c.node = p;
        c.nniType = type;
        ellTopologyPerformNNI(tr, p, type);
        update_both_ends(tr, pr, p);
        update(tr, pr, p);
        ellEvaluateLikelihood(tr, pr, p, false, false);
        memcpy(c.zNew, p->branchValue, n * sizeof(double));
        memcpy(c.zOld, z0, n * sizeof(double));
        c.likelihood = tr->likelihood;
        c.gain = tr->likelihood - curLH;
        ellTopologyPerformNNI(tr, p, type);
        // Each trial starts from the same branch values, so the second is not influenced by the
        // fit of the first. The vectors can wait: the next pass renews them after its own swap,
        // and the call below the loop does so after the last one.
        set_branch(p, z0, n);
    }
    update_both_ends(tr, pr, p);
    const double g1 = candidates[0].gain, g2 = candidates[1].gain;
    nniCandidate best = candidates[0];
    // Gains of 2 and 5 select the second swap, 5 and 5 the first, -1 and 3 the second, and -1 and
    // -4 neither.
    if (g1 > 0 && g1 >= g2) {
        best = candidates[0];
    } else if ((g1 > 0 && g2 > g1) || (g1 < 0 && g2 > 0)) {
        best = candidates[1];
    } else {
        best.nniType = 0;
        best.gain = 0.0;
        memcpy(best.zNew, z0, n * sizeof(double));
    }
    return best;
}

namespace {

// Walks the subtree in pre-order and records one candidate for each branch whose far end is an
// inner node. p must face back towards the part already visited, as the recursion goes only
// through the other records of its ring.
void evalNNIForSubtree(ellInstance *tr, partitionList *pr, nodeptr p, std::vector<nniCandidate> &candidates,
                       int *impNNI, double curLH) {
    if (isTip(p->number, tr->mxtips))
        return;
    nniCandidate c = getBestNNIForBran(tr, pr, p, curLH);
    candidates.push_back(c);
    // A returned gain is either positive or exactly 0.0, so this counts the improving branches.
    if (c.gain != 0.0)
        (*impNNI)++;
    for (nodeptr q = p->next; q != p; q = q->next)
        evalNNIForSubtree(tr, pr, q->back, candidates, impNNI, curLH);
}

// Serves both directions: repeating the swap undoes it, and forward only selects which branch
// values are written, the fitted or the former ones. The moves must not share nodes, because the
// undo runs through them in the same order as the application.
void apply_candidates(ellInstance *tr, partitionList *pr, const std::vector<nniCandidate> &set, size_t count,
                      bool forward) {
    const int n = number_of_partition_slots(pr);
    for (size_t k = 0; k < count; k++) {
        const nniCandidate &c = set[k];
        ellTopologyPerformNNI(tr, c.node, c.nniType);
        update_both_ends(tr, pr, c.node);
        set_branch(c.node, forward ? c.zNew : c.zOld, n);
    }
}

} // namespace

// Expects tr->likelihood to be that of the current tree, as all gains and the final acceptance are
// measured against it. Returns 0 when no branch offers an improvement, and 1 once moves have been
// tried, even if the last attempt was taken back.
int ellNniSearch(ellInstance *tr, partitionList *pr, int estimateModel) {
    const double curLH = tr->likelihood;
    std::vector<nniCandidate> candidates;
    int impNNI = 0;
    nodeptr s = tr->start->back;
    for (nodeptr q = s->next; q != s; q = q->next)
        evalNNIForSubtree(tr, pr, q->back, candidates, &impNNI, curLH);
    if (impNNI == 0)
        return 0;
    std::vector<nniCandidate> improving;
    for (const nniCandidate &c : candidates)
        if (c.gain > 0)
            improving.push_back(c);
    // Largest gain first; gains within 1e-6 of each other count as equal. Two moves on
    // branches that share a node conflict: undoing them in the order they were made would not
    // give back the tree.
    std::stable_sort(improving.begin(), improving.end(), [](const nniCandidate &a, const nniCandidate &b) {
        return static_cast<int>(1e6 * a.gain - 1e6 * b.gain) > 0;
    });
    std::vector<nniCandidate> set;
    // A move is compared only with moves already accepted. If B shares a node with A, and C only
    // with B, then A and C are taken: B was turned down and no longer blocks C.
    for (const nniCandidate &c : improving) {
        bool conflict = false;
        for (const nniCandidate &t : set)
            if (c.node->number == t.node->number || c.node->number == t.node->back->number ||
                c.node->back->number == t.node->number || c.node->back->number == t.node->back->number)
                conflict = true;
        if (!conflict)
            set.push_back(c);
    }
    size_t count = set.size();
    double fraction = 1.0;
    for (;;) {
        apply_candidates(tr, pr, set, count, true);
        smoothTree(tr, pr, 2);
        ellEvaluateLikelihood(tr, pr, tr->start, false, false);
        if (estimateModel)
            modOpt(tr, pr, 0.1);
        ellEvaluateLikelihood(tr, pr, tr->start, false, false);
        // Gains were measured one move at a time, so their sum is not guaranteed when several are
        // applied together; the joint result has to reach the starting likelihood.
        if (tr->likelihood >= curLH)
            break;
        apply_candidates(tr, pr, set, count, false);
        // Vectors between the start and the undone moves still face the moved topology: a
        // full traversal renews them.
        ellEvaluateLikelihood(tr, pr, tr->start, true, false);
        // A single move that failed leaves nothing smaller to try.
        if (count < 2)
            break;
        fraction /= 2;
        // The count is rounded up from the full set size, so it never reaches 0. Five moves are
        // tried as 5, 3, 2 and 1, and those kept are the ones at the front, with the largest
        // gains.
        count = static_cast<size_t>(ceil(fraction * set.size()));
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Rearrangement lists: the best moves around a node, committed one at a time with records
// that let them be undone in reverse order.
// ---------------------------------------------------------------------------------------

void storeRearrangement(rearrangementList *bestList, rearrangementInfo *rearr) {
    int position = 0;
    while (position < bestList->entryCount && bestList->rearr[position].likelihood >= rearr->likelihood)
        position++;
    if (position >= bestList->maxEntries)
        return;
    // The highest index that may be written: the first free slot, or the last slot when the list
    // is full.
    const int last = std::min(bestList->entryCount, bestList->maxEntries - 1);
    for (int i = last; i > position; i--)
        bestList->rearr[i] = bestList->rearr[i - 1];
    bestList->rearr[position] = *rearr;
    if (bestList->entryCount < bestList->maxEntries)
        bestList->entryCount++;
}

void testNNIMoves(ellInstance *tr, partitionList *pr, nodeptr p, rearrangementList *bestList) {
    // A branch with a tip at either end has no interchange; trying one would only evaluate
    // the unchanged tree and list it as a move.
    if (isTip(p->number, tr->mxtips) || isTip(p->back->number, tr->mxtips))
        return;
    const double L0 = tr->likelihood;
    const double L1 = evaluateNNIMove(tr, pr, p, 1);
    const double L2 = evaluateNNIMove(tr, pr, p, 2);
    // The trials overwrote the likelihood, and the next branch tested takes this field as its
    // baseline.
    tr->likelihood = L0;
    // Only a move strictly worse than the current tree is left out, so one that merely equals it
    // is still listed. When both swaps score the same, the second is recorded.
    if (L0 > L1 && L0 > L2)
        return;
    rearrangementInfo info;
    memset(&info, 0, sizeof info);
    info.rearrangeType = ELL_REARRANGE_NNI;
    info.likelihood = std::max(L1, L2);
    info.NNI.originNode = p;
    info.NNI.swapType = L1 > L2 ? 1 : 2;
    storeRearrangement(bestList, &info);
}

// Tests the two branches leading away from p, then descends with both limits reduced by one. With
// mintrav 1 and maxtrav 2, p's own branches are skipped, those of its inner children and
// grandchildren are tested, and the walk ends there.
void traverseNNIMoves(ellInstance *tr, partitionList *pr, nodeptr p, int mintrav, int maxtrav,
                      rearrangementList *bestList) {
    if (isTip(p->number, tr->mxtips))
        return;
    if (mintrav == 0) {
        testNNIMoves(tr, pr, p->next, bestList);
        testNNIMoves(tr, pr, p->next->next, bestList);
    }
    if (maxtrav > 0)
        for (nodeptr child : {p->next->back, p->next->next->back})
            if (!isTip(child->number, tr->mxtips))
                traverseNNIMoves(tr, pr, child, std::max(mintrav - 1, 0), maxtrav - 1, bestList);
}

// The capacity is fixed here and the list starts empty. The caller owns it and releases it with
// ellDestroyRearrangeList.
rearrangementList *ellCreateRearrangeList(int max) {
    rearrangementList *bestList = static_cast<rearrangementList *>(ell_calloc(1, sizeof(rearrangementList)));
    bestList->rearr = static_cast<rearrangementInfo *>(ell_calloc(max, sizeof(rearrangementInfo)));
    bestList->maxEntries = max;
    bestList->entryCount = 0;
    return bestList;
}

void ellDestroyRearrangeList(rearrangementList **bestList) {
    // The caller's pointer is cleared at the end, so a second call finds null and does nothing.
    if (!*bestList)
        return;
    free((*bestList)->rearr);
    free(*bestList);
    *bestList = nullptr;
}

// Adds to bestList without emptying it, so entries from earlier searches compete with the new
// ones. An unknown type leaves the list untouched.
void ellRearrangeSearch(ellInstance *tr, partitionList *pr, int rearrangeType, nodeptr p, int mintrav, int maxtrav,
                        rearrangementList *bestList) {
    switch (rearrangeType) {
    case ELL_REARRANGE_SPR:
        tr->rearrangeStartLikelihood = tr->rearrangeBestLikelihood = tr->likelihood;
        tr->nodeBestLikelihood = ELL_LOGL_UNSET;
        testSPRMoves(tr, pr, p, mintrav, maxtrav, bestList);
        break;
    case ELL_REARRANGE_NNI:
        // The branch at p belongs to neither walk below, since each tests only branches leading
        // away from its start node.
        if (mintrav == 0)
            testNNIMoves(tr, pr, p, bestList);
        traverseNNIMoves(tr, pr, p, mintrav, maxtrav, bestList);
        if (maxtrav > 0)
            traverseNNIMoves(tr, pr, p->back, mintrav, maxtrav - 1, bestList);
        break;
    default:
        break;
    }
}

namespace {

// The NNI at the node and its back, with the branch between them fitted again and evaluated.
void apply_nni(ellInstance *tr, partitionList *pr, nodeptr p, int swap) {
    ellTopologyPerformNNI(tr, p, swap);
    update_both_ends(tr, pr, p);
    update(tr, pr, p);
    ellEvaluateLikelihood(tr, pr, p, false, false);
}

} // namespace

// Carries out one move. With saveRollbackInfo set, the record is pushed before the tree changes,
// because it has to hold the links and branch values from before the move.
void ellRearrangeCommit(ellInstance *tr, partitionList *pr, rearrangementInfo *rearr, int saveRollbackInfo) {
    const int numBranches = pr->perGeneBranchLengths ? pr->numberOfPartitions : 1;
    if (saveRollbackInfo) {
        if (rearr->rearrangeType == ELL_REARRANGE_NNI) {
            rollbackRecord *record = static_cast<rollbackRecord *>(ell_calloc(1, sizeof(rollbackRecord)));
            record->rearrangeType = ELL_REARRANGE_NNI;
            record->NNI.origin = rearr->NNI.originNode;
            record->NNI.swapType = rearr->NNI.swapType;
            ellStackPush(&tr->moveHistory, record);
        } else if (rearr->rearrangeType == ELL_REARRANGE_SPR) {
            // The record and its four arrays share one block, so a single free releases them. With
            // 3 branch values per node the block has 12 doubles after the record, and the arrays
            // start at offsets 0, 3, 6 and 9.
            const size_t values = 4 * static_cast<size_t>(numBranches) * sizeof(double);
            char *memory = static_cast<char *>(ell_calloc(1, sizeof(rollbackRecord) + values));
            rollbackRecord *record = reinterpret_cast<rollbackRecord *>(memory);
            double *z = reinterpret_cast<double *>(memory + sizeof(rollbackRecord));
            nodeptr p = rearr->SPR.prunedNode, q = rearr->SPR.receivingNode;
            sprRollback &r = record->SPR;
            record->rearrangeType = ELL_REARRANGE_SPR;
            r.zp = z;
            r.zpn = z + numBranches;
            r.zpnn = z + 2 * numBranches;
            r.zqr = z + 3 * numBranches;
            memcpy(r.zp, p->branchValue, numBranches * sizeof(double));
            memcpy(r.zpn, p->next->branchValue, numBranches * sizeof(double));
            memcpy(r.zpnn, p->next->next->branchValue, numBranches * sizeof(double));
            memcpy(r.zqr, q->branchValue, numBranches * sizeof(double));
            // These neighbours, and q's partner, are the links that pruning and insertion replace.
            r.pn = p->next->back;
            r.pnn = p->next->next->back;
            r.r = q->back;
            r.prunedRecord = p;
            r.q = q;
            ellStackPush(&tr->moveHistory, record);
        }
    }
    if (rearr->rearrangeType == ELL_REARRANGE_SPR) {
        removeNodeBIG(tr, pr, rearr->SPR.prunedNode, numBranches);
        insertBIG(tr, pr, rearr->SPR.prunedNode, rearr->SPR.receivingNode);
    } else if (rearr->rearrangeType == ELL_REARRANGE_NNI) {
        apply_nni(tr, pr, rearr->NNI.originNode, rearr->NNI.swapType);
    }
}

// Undoes the latest recorded move and frees its record. Returns 0 when the history is empty or the
// record's type is unknown. Records must be undone from the newest back, as each describes the
// tree just before its own move.
int ellRearrangeRollback(ellInstance *tr, partitionList *pr) {
    rollbackRecord *record = static_cast<rollbackRecord *>(ellStackPop(&tr->moveHistory));
    if (!record)
        return 0;
    const int numBranches = pr->perGeneBranchLengths ? pr->numberOfPartitions : 1;
    int result = 1;
    if (record->rearrangeType == ELL_REARRANGE_NNI) {
        // Repeating the same swap type on the same node brings the former topology back.
        apply_nni(tr, pr, record->NNI.origin, record->NNI.swapType);
    } else if (record->rearrangeType == ELL_REARRANGE_SPR) {
        const sprRollback &r = record->SPR;
        nodeptr p = r.prunedRecord;
        // Hands the pruned node its two former neighbours, then closes the gap it leaves between q
        // and r, each link with its saved branch values.
        hookup(p->next, r.pn, r.zpn, numBranches);
        hookup(p->next->next, r.pnn, r.zpnn, numBranches);
        hookup(p, p->back, r.zp, numBranches);
        hookup(r.q, r.r, r.zqr, numBranches);
    } else {
        result = 0;
    }
    free(record);
    return result;
}
