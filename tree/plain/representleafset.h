// Representative leaves of a subtree for the important-quartet perturbation: up to a given
// number of its leaves nearest to the subtree's root, each with its distance in branches.
#ifndef MORVANE_TREE_REPRESENTLEAFSET_H
#define MORVANE_TREE_REPRESENTLEAFSET_H

#include <set>

#include "tree/plain/node.h"

// One representative: the leaf and the number of branches between it and the root of the
// subtree it represents (0 for a leaf representing itself).
struct RepLeaf {
    Node *leaf;
    int height;
    RepLeaf(Node *leaf, int height) : leaf(leaf), height(height) {}
};

// Ascending height.
struct nodeheightcmp {
    bool operator()(const RepLeaf *a, const RepLeaf *b) const { return a->height < b->height; }
};

// Ordered by height; an insertion among equal heights goes after them. Owns its records.
class RepresentLeafSet : public std::multiset<RepLeaf *, nodeheightcmp> {
public:
    RepresentLeafSet() = default;
    RepresentLeafSet(const RepresentLeafSet &) = delete;
    RepresentLeafSet &operator=(const RepresentLeafSet &) = delete;
    ~RepresentLeafSet() {
        for (RepLeaf *record : *this)
            delete record;
    }
};

#endif
