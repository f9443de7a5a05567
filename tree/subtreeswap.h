// The elementary step of an NNI: two subtrees change places across an inner branch.
#ifndef MORVANE_TREE_SUBTREESWAP_H
#define MORVANE_TREE_SUBTREESWAP_H

#include "tree/phylonode.h"

// Swaps the subtree behind node1's record at it1 with the subtree behind node2's record at it2.
// The records keep their list positions, so a second call with the same arguments undoes it.
inline void swap_subtrees(PhyloNode *node1, PhyloNode *node2, NeighborVec::iterator it1, NeighborVec::iterator it2) {
    Neighbor *nei1 = *it1;
    Neighbor *nei2 = *it2;
    Node *subtree1 = nei1->node;
    Node *subtree2 = nei2->node;
    node1->updateNeighbor(it1, nei2);
    subtree2->findNeighbor(node2)->node = node1;
    node2->updateNeighbor(it2, nei1);
    subtree1->findNeighbor(node1)->node = node2;
}

#endif
