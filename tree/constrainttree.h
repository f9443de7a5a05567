// The topological constraint of a likelihood tree: a possibly multifurcating tree on a subset
// of the taxa. Without a constraint (the tree is empty) every tree and every move respects it.
#ifndef MORVANE_TREE_CONSTRAINTTREE_H
#define MORVANE_TREE_CONSTRAINTTREE_H

#include <string>
#include <unordered_map>

#include "tree/mtree.h"

class NNIMove;

class ConstraintTree : public MTree {
public:
    ConstraintTree() = default;

    // Whether a constraint is set: its taxon index holds at least one taxon.
    bool empty() const { return taxname_index.empty(); }
    // Only an empty constraint can be held until its reader exists: every NNI is compatible.
    bool isCompatible(NNIMove &move) { return true; }
    // Without a constraint nothing is removed.
    int removeTaxa(StrVector &names) override { return empty() ? 0 : MTree::removeTaxa(names); }

    // Taxon name to its index in the constraint.
    std::unordered_map<std::string, int> taxname_index;
};

#endif
