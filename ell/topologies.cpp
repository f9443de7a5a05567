// Copies of library trees that a search can go back to: a slot list of saved topologies, single
// snapshots in a canonical order (so that equal unrooted trees compare equal), a list of the k
// best distinct trees kept in score and topology order, and the renumbering of the inner-node
// table into traversal order.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ell/ell.h"
#include "ell/ell_internal.h"

// ---------------------------------------------------------------------------------------
// Slot list
// ---------------------------------------------------------------------------------------

void initTL(topologyList *rl, ellInstance *tr, int n) {
    // An unrooted binary tree of n tips has 2n - 3 branches, 7 for 5 tips; saveTL asserts that it
    // has filled exactly this many entries.
    const int branches = 2 * tr->mxtips - 3;
    rl->max = n;
    rl->slots = static_cast<savedTopology **>(ell_calloc(n, sizeof(savedTopology *)));
    for (int i = 0; i < n; i++) {
        rl->slots[i] = static_cast<savedTopology *>(ell_calloc(1, sizeof(savedTopology)));
        rl->slots[i]->branches = static_cast<savedBranch *>(ell_calloc(branches, sizeof(savedBranch)));
        rl->slots[i]->likelihood = ELL_LOGL_UNSET;
    }
}

void freeTL(topologyList *rl) {
    for (int i = 0; i < rl->max; i++) {
        free(rl->slots[i]->branches);
        free(rl->slots[i]);
    }
    free(rl->slots);
    rl->slots = nullptr;
    rl->max = 0;
}

void resetTL(topologyList *rl) {
    for (int i = 0; i < rl->max; i++)
        rl->slots[i]->likelihood = ELL_LOGL_UNSET;
}

namespace {

// Saving and restoring ask the same question, so the flags and the vector have to stay as they
// were between saveTL and restoreTL, or groups would be written back that were never stored.
bool keeps_groups(const ellInstance *tr) { return (tr->grouped || tr->constrained) && tr->constraintVector; }

// Stores pointers to both end records instead of node numbers, so a slot is usable only while the
// instance keeps the same node records.
void save_branch(ellInstance *tr, savedTopology *tpl, nodeptr p, int *count) {
    savedBranch &b = tpl->branches[*count];
    memcpy(b.branchValue, p->branchValue, sizeof b.branchValue);
    b.p = p;
    b.q = p->back;
    if (keeps_groups(tr)) {
        b.pGroup = tr->constraintVector[p->number];
        b.qGroup = tr->constraintVector[p->back->number];
    }
    (*count)++;
}

void save_subtree(ellInstance *tr, savedTopology *tpl, nodeptr r, int *count) {
    if (isTip(r->number, tr->mxtips))
        return;
    // The ring walk leaves out r, whose branch the caller has already stored, so each branch
    // enters the slot once, from the end nearer the start.
    for (nodeptr s = r->next; s != r; s = s->next) {
        save_branch(tr, tpl, s, count);
        save_subtree(tr, tpl, s->back, count);
    }
}

} // namespace

void saveTL(topologyList *rl, ellInstance *tr, int index) {
    ELL_ASSERT("ell/topologies", index >= 0 && index < rl->max);
    savedTopology *tpl = rl->slots[index];
    // A tie keeps the older tree: a slot at -1000.0 refuses another -1000.0 and accepts -999.5.
    if (tr->likelihood <= tpl->likelihood)
        return;
    tpl->likelihood = tr->likelihood;
    tpl->start = 1;
    int i = 0;
    // The walk goes only one way, from tr->start across its branch, so tr->start has to be a tip;
    // from an inner node its other two subtrees would be missing and the count below would fall
    // short.
    save_branch(tr, tpl, tr->start, &i);
    save_subtree(tr, tpl, tr->start->back, &i);
    ELL_ASSERT("ell/topologies", i == 2 * tr->mxtips - 3);
}

void restoreTL(topologyList *rl, ellInstance *tr, int n, int numBranches) {
    ELL_ASSERT("ell/topologies", n >= 0 && n < rl->max);
    savedTopology *tpl = rl->slots[n];
    // No old link needs clearing first: n tips and n - 2 rings of three make 4n - 6 records,
    // exactly the two ends of 2n - 3 branches, so every record gets a new partner.
    for (int i = 0; i < 2 * tr->mxtips - 3; i++) {
        savedBranch &b = tpl->branches[i];
        hookup(b.p, b.q, b.branchValue, numBranches);
        if (keeps_groups(tr)) {
            tr->constraintVector[b.p->number] = b.pGroup;
            tr->constraintVector[b.q->number] = b.qGroup;
        }
    }
    tr->likelihood = tpl->likelihood;
    tr->start = tr->nodep[tpl->start];
}

// ---------------------------------------------------------------------------------------
// Snapshots in canonical order
// ---------------------------------------------------------------------------------------

topology *setupTopol(int maxtips) {
    topology *tpl = static_cast<topology *>(calloc(1, sizeof(topology)));
    if (tpl)
        tpl->links = static_cast<struct link *>(calloc(2 * maxtips - 3, sizeof(struct link)));
    if (!tpl || !tpl->links) {
        free(tpl);
        printf("ERROR: Unable to get topology memory\n");
        return nullptr;
    }
    tpl->likelihood = ELL_LOGL_UNSET;
    tpl->start = nullptr;
    return tpl;
}

void freeTopol(topology *tpl) {
    if (!tpl)
        return;
    free(tpl->links);
    free(tpl);
}

namespace {

// The smallest tip number in the subtree behind p's ring (p itself when it is a tip).
int min_tip_below(nodeptr p, int mxtips) {
    if (isTip(p->number, mxtips))
        return p->number;
    int best = min_tip_below(p->next->back, mxtips);
    const int other = min_tip_below(p->next->next->back, mxtips);
    return other < best ? other : best;
}

// Writes the link of record p and, for an inner p back, its children; returns the link index.
int save_link(topology *tpl, nodeptr p, int numBranches, int mxtips) {
    // The index is taken before the recursion, so parents precede their children and the root link
    // is number 0.
    const int index = tpl->linkCount++;
    struct link *l = &tpl->links[index];
    l->p = p;
    l->q = p->back;
    memcpy(l->branchValue, p->branchValue, numBranches * sizeof(double));
    // Zero can mean "none" here because link 0 is the root, which is nobody's child or sibling.
    l->firstChild = 0;
    l->nextSibling = 0;
    nodeptr q = p->back;
    if (isTip(q->number, mxtips)) {
        l->minTip = &q->number;
        return index;
    }
    for (nodeptr s = q->next; s != q; s = s->next) {
        const int child = save_link(tpl, s, numBranches, mxtips);
        const int value = *tpl->links[child].minTip;
        // Insertion into the sibling list by smallest tip: if the ring yields subtrees with
        // minimum 7 and then 3, the 3 goes in front. The order of records in a ring therefore
        // leaves no trace in the snapshot.
        int *slot = &l->firstChild;
        while (*slot && *tpl->links[*slot].minTip < value)
            slot = &tpl->links[*slot].nextSibling;
        tpl->links[child].nextSibling = *slot;
        *slot = child;
    }
    l->minTip = tpl->links[l->firstChild].minTip;
    return index;
}

// Orders two subtrees by tip number, tips before inner nodes, then child by child. Branch values
// and likelihood play no part, so trees that differ only in these count as equal.
int compare_links(const topology *ta, int a, const topology *tb, int b) {
    const struct link &la = ta->links[a], &lb = tb->links[b];
    const bool tipA = la.firstChild == 0, tipB = lb.firstChild == 0;
    if (tipA && tipB)
        return (la.q->number > lb.q->number) - (la.q->number < lb.q->number);
    if (tipA != tipB)
        return tipA ? -1 : 1;
    int ca = la.firstChild, cb = lb.firstChild;
    while (ca && cb) {
        const int c = compare_links(ta, ca, tb, cb);
        if (c)
            return c;
        ca = ta->links[ca].nextSibling;
        cb = tb->links[cb].nextSibling;
    }
    return (ca != 0) - (cb != 0);
}

} // namespace

void saveTree(ellInstance *tr, topology *tpl, int numBranches) {
    const int below = min_tip_below(tr->start, tr->mxtips);
    const int behind = min_tip_below(tr->start->back, tr->mxtips);
    // Rooting at the smallest tip makes the link order independent of tr->start. Taking the
    // smallest tip found rather than tip 1 also covers a tree holding some of the tips: one with
    // tips 2, 4 and 5 is rooted at 2.
    nodeptr p = tr->nodep[below < behind ? below : behind];
    tpl->linkCount = 0;
    save_link(tpl, p, numBranches, tr->mxtips);
    tpl->links[0].nextSibling = 0;
    tpl->likelihood = tr->likelihood;
    tpl->start = tr->start;
    tpl->ntips = tr->ntips;
    tpl->nextnode = tr->nextnode;
}

int restoreTree(topology *tpl, ellInstance *tr, partitionList *pr) {
    const int numBranches = pr->perGeneBranchLengths ? pr->numberOfPartitions : 1;
    // All links are cut first because a snapshot of a partial tree rejoins only some records; the
    // rest would keep partners from the current tree.
    for (int i = 1; i <= 2 * tr->mxtips - 2; i++) {
        nodeptr p = tr->nodep[i];
        if (isTip(i, tr->mxtips)) {
            p->back = nullptr;
        } else {
            nodeptr q = p;
            do {
                q->back = nullptr;
                q = q->next;
            } while (q != p);
        }
    }
    for (int i = 0; i < tpl->linkCount; i++)
        hookup(tpl->links[i].p, tpl->links[i].q, tpl->links[i].branchValue, numBranches);
    tr->likelihood = tpl->likelihood;
    tr->start = tpl->start;
    tr->ntips = tpl->ntips;
    tr->nextnode = tpl->nextnode;
    ellEvaluateLikelihood(tr, pr, tr->start, true, false);
    return 1;
}

int ell_compare_topologies(const topology *a, const topology *b) {
    const int sa = a->links[0].p->number, sb = b->links[0].p->number;
    if (sa != sb)
        return sa < sb ? -1 : 1;
    return compare_links(a, 0, b, 0);
}

// ---------------------------------------------------------------------------------------
// Best-tree list
// ---------------------------------------------------------------------------------------

namespace {

// Position of an equal topology among entries 1..validCount of byTopology, or where it belongs.
int find_by_topology(const bestTreeList *bt, const topology *tpl, bool *found) {
    int lo = 1, hi = bt->validCount;
    *found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = ell_compare_topologies(tpl, bt->byTopology[mid]);
        if (c == 0) {
            *found = true;
            return mid;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // lo ends at the first entry that sorts after tpl, which is 1 for an empty list and validCount
    // + 1 when tpl sorts last.
    return lo;
}

// Where a tree of this likelihood belongs among entries 1..validCount of byScore: higher
// likelihood first, a new tree before a held one of the same value.
int find_by_score(const bestTreeList *bt, double likelihood) {
    int lo = 1, hi = bt->validCount;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        // With held scores -10, -20, -30 and a new -20, the middle entry is not greater, so the
        // search moves left, passes -10 and returns 2.
        if (bt->byScore[mid]->likelihood > likelihood)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return lo;
}

// The ranks let remove_held find a tree in both arrays without a search, so they have to be
// renewed after a change before the next removal.
void renumber(bestTreeList *bt) {
    for (int i = 1; i <= bt->validCount; i++) {
        bt->byScore[i]->scoreRank = i;
        bt->byTopology[i]->topologyRank = i;
    }
}

// Relies on the ranks stored in tpl and frees nothing: the caller decides what happens to the
// snapshot, and the remaining ranks are stale until renumber runs.
void remove_held(bestTreeList *bt, topology *tpl) {
    for (int i = tpl->scoreRank; i < bt->validCount; i++)
        bt->byScore[i] = bt->byScore[i + 1];
    for (int i = tpl->topologyRank; i < bt->validCount; i++)
        bt->byTopology[i] = bt->byTopology[i + 1];
    bt->validCount--;
}

void update_worst(bestTreeList *bt) {
    // Below capacity the threshold stays unset; only a full list gives saveBestTree a score to
    // reject trees by.
    bt->worstLikelihood =
        bt->validCount >= bt->keepCount && bt->validCount > 0 ? bt->byScore[bt->validCount]->likelihood : ELL_LOGL_UNSET;
}

} // namespace

int initBestTree(bestTreeList *bt, int newkeep, int numsp) {
    // This count decides whether the list is already set up, so a new structure must have it
    // zeroed before the first call.
    if (bt->allocatedCount <= 0) {
        bt->startTopology = setupTopol(numsp);
        if (!bt->startTopology)
            return 0;
        bt->bestLikelihood = ELL_LOGL_UNSET;
        bt->worstLikelihood = ELL_LOGL_UNSET;
        bt->validCount = 0;
        bt->treeCount = 0;
        bt->improvedFlag = 0;
        bt->allocatedCount = -1;
        bt->byScore = static_cast<topology **>(calloc(newkeep + 1, sizeof(topology *)));
        bt->byTopology = static_cast<topology **>(calloc(newkeep + 1, sizeof(topology *)));
        if (!bt->byScore || !bt->byTopology) {
            printf("initBestTree: malloc failure\n");
            free(bt->byScore);
            free(bt->byTopology);
            bt->byScore = bt->byTopology = nullptr;
            freeTopol(bt->startTopology);
            bt->startTopology = nullptr;
            bt->allocatedCount = 0;
            return 0;
        }
        for (int i = 0; i <= newkeep; i++) {
            bt->byScore[i] = setupTopol(numsp);
            if (!bt->byScore[i])
                break;
            // Ends at the last index that got memory, and since index 0 is the scratch this equals
            // the number of trees that can be kept: a failure at i = 6 leaves 5.
            bt->allocatedCount = i;
        }
        bt->keepCount = newkeep < bt->allocatedCount ? newkeep : bt->allocatedCount;
        return bt->keepCount > 0 ? bt->keepCount : 0;
    }
    // A list already set up: its arrays do not grow, so the capacity stays within what it has.
    const int magnitude = abs(newkeep);
    int keep = magnitude < bt->allocatedCount ? magnitude : bt->allocatedCount;
    // A value below 1 also empties the list and uses its magnitude as the capacity: -5 with 10
    // allocated keeps 5, and 0 keeps 1.
    if (newkeep < 1) {
        bt->keepCount = keep > 0 ? keep : 1;
        resetBestTree(bt);
        return bt->keepCount;
    }
    if (bt->validCount >= keep) {
        // Trees past the new capacity leave both orders.
        while (bt->validCount > keep) {
            // Removing the last-ranked tree shifts nothing in byScore, so its snapshot stays just
            // past the held ones, where saveBestTree later picks it up for reuse.
            remove_held(bt, bt->byScore[bt->validCount]);
            renumber(bt);
        }
    }
    bt->keepCount = keep;
    update_worst(bt);
    return bt->keepCount;
}

void resetBestTree(bestTreeList *bt) {
    bt->bestLikelihood = ELL_LOGL_UNSET;
    bt->worstLikelihood = ELL_LOGL_UNSET;
    bt->validCount = 0;
    bt->improvedFlag = 0;
}

void freeBestTree(bestTreeList *bt) {
    // byScore owns the snapshots, the scratch at 0 included; byTopology points at the same ones,
    // so only its array is freed.
    for (int i = bt->allocatedCount; i >= 0; i--)
        freeTopol(bt->byScore[i]);
    free(bt->byScore);
    free(bt->byTopology);
    freeTopol(bt->startTopology);
    bt->byScore = bt->byTopology = nullptr;
    bt->startTopology = nullptr;
    bt->allocatedCount = 0;
    bt->validCount = 0;
}

int saveBestTree(bestTreeList *bt, ellInstance *tr, int numBranches) {
    topology *tpl = bt->byScore[0];
    saveTree(tr, tpl, numBranches);
    bool found = false;
    const int topologyPosition = find_by_topology(bt, tpl, &found);
    topology *replaced;
    if (found) {
        // The held copy gives way whatever its score, which keeps a topology from being listed
        // twice.
        replaced = bt->byTopology[topologyPosition];
        remove_held(bt, replaced);
    } else {
        if (tr->likelihood < bt->worstLikelihood)
            return 0;
        if (bt->validCount < bt->keepCount) {
            // The unused snapshot right after the held ones becomes the next scratch.
            replaced = bt->byScore[bt->validCount + 1];
        } else {
            replaced = bt->byScore[bt->validCount];
            remove_held(bt, replaced);
        }
    }
    // The held trees close up behind the removed entry; the new one moves into both orders.
    const int scorePosition = find_by_score(bt, tpl->likelihood);
    for (int i = bt->validCount; i >= scorePosition; i--)
        bt->byScore[i + 1] = bt->byScore[i];
    bt->byScore[scorePosition] = tpl;
    bool again = false;
    // The position is searched again because a removal may have shifted byTopology since the first
    // search.
    const int position = find_by_topology(bt, tpl, &again);
    for (int i = bt->validCount; i >= position; i--)
        bt->byTopology[i + 1] = bt->byTopology[i];
    bt->byTopology[position] = tpl;
    bt->validCount++;
    renumber(bt);
    // Snapshots swap roles rather than being copied or allocated. With capacity 3 and scores -10,
    // -20, -30, a new -15 takes rank 2, the list becomes -10, -15, -20 and the snapshot of -30
    // turns into the scratch.
    bt->byScore[0] = replaced;
    if (scorePosition == 1)
        bt->bestLikelihood = tpl->likelihood;
    update_worst(bt);
    return scorePosition;
}

int recallBestTree(bestTreeList *bt, int rank, ellInstance *tr, partitionList *pr) {
    // Out-of-range ranks are clamped: 9 with four trees held recalls rank 4, and an empty list
    // gives 0 and leaves the tree untouched.
    if (rank < 1)
        rank = 1;
    if (rank > bt->validCount)
        rank = bt->validCount;
    if (rank > 0)
        restoreTree(bt->byScore[rank], tr, pr);
    return rank;
}

// ---------------------------------------------------------------------------------------
// Inner-node order
// ---------------------------------------------------------------------------------------

namespace {

void rectify(ellInstance *tr, nodeptr p, nodeptr *copy, int *count) {
    if (isTip(p->number, tr->mxtips))
        return;
    bool found = false;
    // The lookup uses the copy because tr->nodep is overwritten during this same walk; the table
    // may hold any of the three ring records.
    for (int i = 0; i < tr->mxtips - 1 && !found; i++) {
        nodeptr s = copy[i];
        if (s && (s == p || s->next == p || s->next->next == p))
            found = true;
    }
    ELL_ASSERT("ell/topologies", found != 0);
    // The entry becomes the record facing tip 1, placed in pre-order. p->number is left alone, so
    // an inner node's table index and its number may differ afterwards.
    tr->nodep[tr->mxtips + 1 + *count] = p;
    (*count)++;
    rectify(tr, p->next->back, copy, count);
    rectify(tr, p->next->next->back, copy, count);
}

} // namespace

void nodeRectifier(ellInstance *tr) {
    tr->start = tr->nodep[1];
    tr->rooted = 0;
    nodeptr *copy = static_cast<nodeptr *>(ell_calloc(tr->mxtips - 1, sizeof(nodeptr)));
    for (int i = 0; i < tr->mxtips - 1; i++)
        copy[i] = tr->nodep[tr->mxtips + 1 + i];
    int count = 0;
    rectify(tr, tr->start->back, copy, &count);
    free(copy);
}
