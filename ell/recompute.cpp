// Vector recomputation of the library's likelihood mode: only a fraction of the inner nodes
// keep a partial vector at a time. A node is pinned to a slot while a traversal step uses it;
// an unpinned slot may be taken over by another node, the cheapest to recompute (the one with
// the fewest tips below it) first.
#include <cmath>
#include <cstdlib>

#include "ell/ell.h"
#include "ell/ell_internal.h"

void allocRecompVectorsInfo(ellInstance *tr) {
    ELL_ASSERT("ell/recompute", tr->vectorRecomFraction > ELL_MIN_RECOM_FRACTION);
    ELL_ASSERT("ell/recompute", tr->vectorRecomFraction < ELL_MAX_RECOM_FRACTION);
    recompVectorsInfo *v = static_cast<recompVectorsInfo *>(ell_calloc(1, sizeof(recompVectorsInfo)));
    const int num_inner_nodes = tr->mxtips - 2;
    // With 100 tips and a fraction of 0.5 there are 98 inner nodes and 98 * 0.5 + 1 = 50 slots.
    // The lower bound is then 6 + 3 = 9, since log2(100) is truncated to 6.
    const int num_vectors = static_cast<int>(static_cast<float>(num_inner_nodes) * tr->vectorRecomFraction + 1.0f);
    const int theoretical_minimum_of_vectors = static_cast<int>(log2(static_cast<double>(tr->mxtips))) + 3;
    ELL_ASSERT("ell/recompute", num_vectors >= theoretical_minimum_of_vectors);
    ELL_ASSERT("ell/recompute", num_vectors < tr->mxtips);
    v->numVectors = num_vectors;
    v->iVector = static_cast<int *>(ell_calloc(num_vectors, sizeof(int)));
    v->unpinnable = static_cast<int *>(ell_calloc(num_vectors, sizeof(int)));
    for (int i = 0; i < num_vectors; i++)
        v->iVector[i] = ELL_SLOT_EMPTY;
    v->iNode = static_cast<int *>(ell_calloc(num_inner_nodes, sizeof(int)));
    v->stlen = static_cast<int *>(ell_calloc(num_inner_nodes, sizeof(int)));
    for (int i = 0; i < num_inner_nodes; i++) {
        // The two maps start out consistent: no slot holds a node and no node has a slot. A length
        // of -1 marks a subtree that was not measured yet, which the search for the cheapest slot
        // refuses by assertion.
        v->iNode[i] = ELL_NODE_UNPINNED;
        v->stlen[i] = -1;
    }
    v->slotsExhausted = 0;
    // The old bookkeeping is released before the new one is installed, because the release works
    // on tr->rvec and sets it to null.
    freeRecompVectorsInfo(tr);
    tr->rvec = v;
}

void freeRecompVectorsInfo(ellInstance *tr) {
    recompVectorsInfo *v = static_cast<recompVectorsInfo *>(tr->rvec);
    if (!v)
        return;
    free(v->iVector);
    free(v->unpinnable);
    free(v->iNode);
    free(v->stlen);
    free(v);
    tr->rvec = nullptr;
}

namespace {

// Inner nodes are numbered from mxtips + 1, so with 100 tips node 101 has index 0. Being "pinned"
// here means having a slot at all, even one that may be taken over.
bool isNodePinned(recompVectorsInfo *rvec, int nodenum, int mxtips) {
    ELL_ASSERT("ell/recompute", nodenum > mxtips);
    return rvec->iNode[nodenum - mxtips - 1] != ELL_NODE_UNPINNED;
}

int findUnpinnableSlotByCost(recompVectorsInfo *v, int mxtips) {
    // No subtree has 2 * mxtips tips, so if this start value survives the scan, no slot was free
    // to be taken and the assertion below stops the run.
    int min_cost = mxtips * 2, cheapest_slot = -1;
    for (int i = 0; i < mxtips - 2; i++) {
        const int slot = v->iNode[i];
        if (slot == ELL_NODE_UNPINNED)
            continue;
        ELL_ASSERT("ell/recompute", slot >= 0 && slot < v->numVectors);
        if (v->unpinnable[slot]) {
            const int cost = v->stlen[i];
            ELL_ASSERT("ell/recompute", v->stlen[i] > 0);
            if (cost < min_cost) {
                min_cost = cost;
                cheapest_slot = slot;
                // Two tips below: nothing is cheaper.
                if (min_cost == 2)
                    break;
            }
        }
    }
    ELL_ASSERT("ell/recompute", min_cost < mxtips * 2 && min_cost >= 2);
    ELL_ASSERT("ell/recompute", cheapest_slot >= 0);
    return cheapest_slot;
}

// Evicts the cheapest node and clears both directions of the mapping. Without resetting iNode, the
// evicted node would still seem to own a slot that now holds another node's vector.
int findUnpinnableSlot(recompVectorsInfo *v, int mxtips) {
    const int slot_unpinned = findUnpinnableSlotByCost(v, mxtips);
    ELL_ASSERT("ell/recompute", v->unpinnable[slot_unpinned]);
    const int previous = v->iVector[slot_unpinned];
    if (previous != ELL_SLOT_EMPTY)
        v->iNode[previous - mxtips - 1] = ELL_NODE_UNPINNED;
    v->iVector[slot_unpinned] = ELL_SLOT_EMPTY;
    return slot_unpinned;
}

int pinNode(recompVectorsInfo *rvec, int nodenum, int mxtips) {
    ELL_ASSERT("ell/recompute", nodenum > mxtips);
    int slot = -1;
    if (!rvec->slotsExhausted) {
        for (int i = 0; i < rvec->numVectors; i++)
            if (rvec->iVector[i] == ELL_SLOT_EMPTY) {
                slot = i;
                break;
            }
        // This flag is never reset here: from now on a slot is emptied only by an eviction, and
        // pinNode refills it at once, so the scan for empty slots would find nothing.
        if (slot < 0)
            rvec->slotsExhausted = 1;
    }
    if (slot < 0)
        slot = findUnpinnableSlot(rvec, mxtips);
    ELL_ASSERT("ell/recompute", slot >= 0);
    rvec->iVector[slot] = nodenum;
    rvec->iNode[nodenum - mxtips - 1] = slot;
    rvec->unpinnable[slot] = 0;
    ELL_ASSERT("ell/recompute", slot == rvec->iNode[nodenum - mxtips - 1]);
    return slot;
}

} // namespace

// Gives the node's slot and returns 1 when it was newly assigned, so that its contents must be
// computed, or 0 when the node still had one. Either way the slot stays protected until unpinNode
// is called.
int getxVector(recompVectorsInfo *rvec, int nodenum, int *slot, int mxtips) {
    int slotneedsrecomp = 0;
    *slot = rvec->iNode[nodenum - mxtips - 1];
    if (*slot == ELL_NODE_UNPINNED) {
        ELL_ASSERT("ell/recompute", nodenum > mxtips);
        *slot = pinNode(rvec, nodenum, mxtips);
        slotneedsrecomp = 1;
    }
    ELL_ASSERT("ell/recompute", *slot >= 0 && *slot < rvec->numVectors);
    rvec->unpinnable[*slot] = 0;
    return slotneedsrecomp;
}

int needsRecomp(int recompute, recompVectorsInfo *rvec, nodeptr p, int mxtips) {
    if (!p->x)
        return 1;
    if (!recompute)
        return 0;
    // Even with x set on the record, the vector is gone if another node has taken over the slot.
    return !isNodePinned(rvec, p->number, mxtips);
}

void protectNode(recompVectorsInfo *rvec, int nodenum, int mxtips) {
    const int slot = rvec->iNode[nodenum - mxtips - 1];
    ELL_ASSERT("ell/recompute", slot != ELL_NODE_UNPINNED);
    ELL_ASSERT("ell/recompute", rvec->iVector[slot] == nodenum);
    rvec->unpinnable[slot] = 0;
}

// Only permits a takeover. The node keeps its slot and contents until pinNode evicts it, so a
// later getxVector may still find the vector in place. Tips have no slot and are ignored.
void unpinNode(recompVectorsInfo *v, int nodenum, int mxtips) {
    if (nodenum <= mxtips)
        return;
    const int slot = v->iNode[nodenum - mxtips - 1];
    ELL_ASSERT("ell/recompute", slot >= 0 && slot < v->numVectors);
    v->unpinnable[slot] = 1;
}

namespace {

// Stores the number of tips below p, which serves as the recomputation cost. Children are measured
// before their parent; unless full is set, a child with x set keeps its stored length. A tip
// beside a subtree of 3 tips gives 4, and subtrees of 3 and 5 give 8.
void subtree_length(nodeptr p, int maxTips, recompVectorsInfo *rvec, bool full) {
    if (isTip(p->number, maxTips))
        return;
    nodeptr q = p->next->back, r = p->next->next->back;
    const bool qTip = isTip(q->number, maxTips), rTip = isTip(r->number, maxTips);
    int &len = rvec->stlen[p->number - maxTips - 1];
    if (qTip && rTip) {
        len = 2;
        return;
    }
    if (qTip || rTip) {
        nodeptr inner = qTip ? r : q;
        if (full || !inner->x)
            subtree_length(inner, maxTips, rvec, full);
        len = rvec->stlen[inner->number - maxTips - 1] + 1;
        return;
    }
    if (full || !q->x)
        subtree_length(q, maxTips, rvec, full);
    if (full || !r->x)
        subtree_length(r, maxTips, rvec, full);
    len = rvec->stlen[q->number - maxTips - 1] + rvec->stlen[r->number - maxTips - 1];
}

} // namespace

void computeTraversalInfoStlen(nodeptr p, int maxTips, recompVectorsInfo *rvec, int *count) {
    (void)count;
    subtree_length(p, maxTips, rvec, false);
}

// Measures the whole subtree again, whatever the x flags say, so it does not depend on lengths
// stored earlier.
void computeFullTraversalInfoStlen(nodeptr p, int maxTips, recompVectorsInfo *rvec) {
    subtree_length(p, maxTips, rvec, true);
}
