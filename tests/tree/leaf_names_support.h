// Leaf-name sets of the subtrees of a tree, for checks that compare trees by the taxa on each
// side of a branch.
#ifndef MORVANE_TESTS_TREE_LEAF_NAMES_SUPPORT_H
#define MORVANE_TESTS_TREE_LEAF_NAMES_SUPPORT_H

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "tree/plain/node.h"

namespace leaf_names_test {

typedef std::set<std::string> Names;

// The names of the leaves below node, away from dad (node itself when it is a leaf).
inline Names leaves_below(Node *node, Node *dad) {
    Names names;
    if (node->isLeaf())
        names.insert(node->name);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad) {
            Names below = leaves_below(nei->node, node);
            names.insert(below.begin(), below.end());
        }
    return names;
}

// The names in both sets.
inline Names intersect(const Names &a, const Names &b) {
    Names both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
    return both;
}

} // namespace leaf_names_test

#endif
