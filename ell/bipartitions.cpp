// Bipartitions of the library tree as bit vectors over the taxa, kept for the last two trees of
// a search in a hash table with one membership bit per tree, and the relative Robinson-Foulds
// distance between those two trees, which lets the search stop when its best tree settles.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ell/ell.h"
#include "ell/ell_internal.h"

unsigned int **initBitVector(int mxtips, unsigned int *vectorLength) {
    // Vectors are indexed by node number: 1 to mxtips are tips, the rest up to 2 * mxtips - 1 are
    // inner nodes, and entry 0 stays null.
    unsigned int **bitVectors = static_cast<unsigned int **>(calloc(2 * mxtips, sizeof(unsigned int *)));
    ELL_ASSERT("ell/bipartitions", bitVectors);
    *vectorLength = mxtips / 32 + (mxtips % 32 ? 1 : 0);
    for (int i = 1; i <= mxtips; i++) {
        bitVectors[i] = static_cast<unsigned int *>(calloc(*vectorLength, sizeof(unsigned int)));
        ELL_ASSERT("ell/bipartitions", bitVectors[i]);
        // Tip n owns bit n - 1, so tip 34 sets word 1 with mask 1. With 33 taxa a vector already
        // takes two words.
        bitVectors[i][(i - 1) / 32] |= mask32[(i - 1) % 32];
    }
    for (int i = mxtips + 1; i < 2 * mxtips; i++) {
        // Inner vectors can start uninitialised because newviewBipartitions writes every word
        // before they are read.
        bitVectors[i] = static_cast<unsigned int *>(malloc(*vectorLength * sizeof(unsigned int)));
        ELL_ASSERT("ell/bipartitions", bitVectors[i]);
    }
    return bitVectors;
}

void freeBitVectors(unsigned int **bitVectors, int n) {
    // n is one past the last node number, 2 * mxtips for everything initBitVector made. The
    // pointer array itself stays with the caller.
    for (int i = 1; i < n; i++)
        free(bitVectors[i]);
}

void ell_free_bipartition_entry(void *item) {
    bipartitionEntry *e = static_cast<bipartitionEntry *>(item);
    if (!e)
        return;
    // Arrays that were never allocated are null here, such as supportVector in entries made by
    // insert_bipartition, and free accepts null.
    free(e->bitVector);
    free(e->treeVector);
    free(e->supportVector);
    free(e);
}

void newviewBipartitions(unsigned int **bitVectors, nodeptr p, int numsp, unsigned int vectorLength, int processID) {
    if (isTip(p->number, numsp))
        return;
    ELL_ASSERT("ell/bipartitions", processID == 0);
    // The node's vector now describes the side facing away from p.
    if (!p->xBips) {
        // One of a node's three records carries xBips, marking the direction its shared vector
        // describes. The flag is moved rather than copied, so exactly one record holds it
        // afterwards.
        if (p->next->xBips) {
            p->next->xBips = 0;
        } else {
            ELL_ASSERT("ell/bipartitions", p->next->next->xBips);
            p->next->next->xBips = 0;
        }
        p->xBips = 1;
    }
    nodeptr q = p->next->back, r = p->next->next->back;
    // XOR makes the hash independent of the order of the children. Their hashes are read before
    // the loop below, so they must be set already; bitVectorInitravSpecial ensures this by walking
    // the children first.
    p->splitHash = q->splitHash ^ r->splitHash;
    // Only a child whose vector faces another way is recomputed. The call sets its xBips, which
    // ends the loop after one round.
    for (nodeptr child : {q, r})
        if (!isTip(child->number, numsp))
            while (!child->xBips)
                newviewBipartitions(bitVectors, child, numsp, vectorLength, processID);
    unsigned int *v = bitVectors[p->number];
    const unsigned int *left = bitVectors[q->number], *right = bitVectors[r->number];
    for (unsigned int i = 0; i < vectorLength; i++)
        v[i] = left[i] | right[i];
}

namespace {

// Enters one inner branch's bipartition into the table with the tree's membership bit.
void insert_bipartition(ellHashTable *h, const unsigned int *v, unsigned int hash, unsigned int vectorLength,
                        int treeNumber, int treeVectorLength) {
    // The hash only picks the bucket. Different splits can share one, so the full vectors are
    // compared before an entry counts as the same split.
    const unsigned int bucket = hash % h->size;
    for (ellHashItem *item = h->table[bucket]; item; item = item->next) {
        bipartitionEntry *e = static_cast<bipartitionEntry *>(item->data);
        if (memcmp(e->bitVector, v, vectorLength * sizeof(unsigned int)) == 0) {
            e->treeVector[treeNumber / 32] |= mask32[treeNumber % 32];
            return;
        }
    }
    bipartitionEntry *e = static_cast<bipartitionEntry *>(ell_calloc(1, sizeof(bipartitionEntry)));
    e->bitVector = static_cast<unsigned int *>(ell_aligned_calloc(vectorLength, sizeof(unsigned int)));
    // The vector is copied because the node's own one is overwritten when the next tree is walked.
    memcpy(e->bitVector, v, vectorLength * sizeof(unsigned int));
    e->treeVector = static_cast<unsigned int *>(ell_calloc(treeVectorLength, sizeof(unsigned int)));
    e->treeVector[treeNumber / 32] |= mask32[treeNumber % 32];
    // The insertion happens inside the condition, which ELL_ASSERT evaluates unconditionally. The
    // entry has no string key, as its identity is the bit vector.
    ELL_ASSERT("ell/bipartitions", ellHashAdd(h, bucket, nullptr, e));
}

} // namespace

void bitVectorInitravSpecial(unsigned int **bitVectors, nodeptr p, int numsp, unsigned int vectorLength,
                             ellHashTable *h, int treeNumber, int function, branchInfo *bInf, int *countBranches,
                             int treeVectorLength, bool traverseOnly, bool computeWRF, int processID) {
    (void)bInf;
    if (isTip(p->number, numsp))
        return;
    // Both subtrees are finished before p, so their vectors and hashes are ready when p's are
    // formed.
    for (nodeptr q = p->next; q != p; q = q->next)
        bitVectorInitravSpecial(bitVectors, q->back, numsp, vectorLength, h, treeNumber, function, bInf,
                                countBranches, treeVectorLength, traverseOnly, computeWRF, processID);
    newviewBipartitions(bitVectors, p, numsp, vectorLength, processID);
    ELL_ASSERT("ell/bipartitions", p->xBips);
    ELL_ASSERT("ell/bipartitions", !traverseOnly);
    // A branch to a tip splits off a single taxon and occurs in every tree, so it is not entered.
    // A binary tree of 10 taxa adds 7 to countBranches, which the caller must initialise.
    if (isTip(p->back->number, numsp))
        return;
    const unsigned int *v = bitVectors[p->number];
    // The walk starts next to tip 1, so tip 1 is on the other side of every branch.
    ELL_ASSERT("ell/bipartitions", !(v[0] & 1));
    ELL_ASSERT("ell/bipartitions", !computeWRF);
    ELL_ASSERT("ell/bipartitions", function == 4);
    insert_bipartition(h, v, p->splitHash, vectorLength, treeNumber, treeVectorLength);
    (*countBranches)++;
}

// Frees one of the two tree numbers for reuse: state 0 erases tree 0 and keeps bit 2, state 1
// erases tree 1 and keeps bit 1. Splits that belong to neither tree afterwards are deleted.
void cleanupHashTable(ellHashTable *h, int state) {
    ELL_ASSERT("ell/bipartitions", state == 0 || state == 1);
    const unsigned int keep = state == 1 ? 1u : 2u;
    unsigned int entryCount = 0, removed = 0;
    for (unsigned int k = 0; k < h->size; k++) {
        // link points at the pointer leading to the current item, so the head of a bucket and
        // later items are unlinked alike. After a removal it stays put, because it already leads
        // to the next item.
        ellHashItem **link = &h->table[k];
        while (*link) {
            ellHashItem *item = *link;
            bipartitionEntry *e = static_cast<bipartitionEntry *>(item->data);
            entryCount++;
            e->treeVector[0] &= keep;
            if (e->treeVector[0] == 0) {
                *link = item->next;
                ell_free_bipartition_entry(e);
                free(item->key);
                free(item);
                removed++;
            } else {
                link = &item->next;
            }
        }
    }
    // The count includes the removed items, so it is checked against the old total before that is
    // reduced.
    ELL_ASSERT("ell/bipartitions", entryCount == h->entries);
    h->entries -= removed;
}

double convergenceCriterion(ellHashTable *h, int mxtips) {
    int rf = 0;
    unsigned int entryCount = 0;
    for (unsigned int k = 0; k < h->size; k++)
        for (ellHashItem *item = h->table[k]; item; item = item->next) {
            const unsigned int bits = static_cast<bipartitionEntry *>(item->data)->treeVector[0] & 3u;
            entryCount++;
            // A value of 1 or 2 means the split is in just one of the trees, 3 means both share
            // it, and 0 is ignored.
            if (bits == 1u || bits == 2u)
                rf++;
        }
    ELL_ASSERT("ell/bipartitions", entryCount == h->entries);
    // Each tree has mxtips - 3 inner branches, so the divisor is the largest possible distance and
    // the result runs from 0 to 1. With 10 taxa and 5 of 7 splits shared, rf is 4 and the result 4
    // / 14, about 0.29. More than three taxa are needed.
    return static_cast<double>(rf) / static_cast<double>(2 * mxtips - 6);
}
