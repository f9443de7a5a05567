// An independent check that a tree respects a topological constraint, on plain sets of taxon
// names: every bipartition of the tree, restricted to the constraint's taxa, must be
// compatible with every bipartition of the constraint (one of the four intersections empty).
#ifndef MORVANE_TESTS_TREE_CONSTRAINT_SPLIT_CHECK_H
#define MORVANE_TESTS_TREE_CONSTRAINT_SPLIT_CHECK_H

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tree/plain/mtree.h"

namespace constraint_check {

typedef std::set<std::string> NameSet;

// Names of the leaves reachable from node without passing dad, by a walk of its own.
inline void collect_names(Node *node, Node *dad, NameSet &out) {
    std::vector<std::pair<Node *, Node *>> stack = {{node, dad}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        // the extra root leaf of a rooted tree is no taxon
        if (n->neighbors.size() <= 1 && n->name != ROOT_NAME)
            out.insert(n->name);
        for (Neighbor *nei : n->neighbors)
            if (nei->node != d)
                stack.push_back({nei->node, n});
    }
}

// Every bipartition of the tree as (one side, the other side), leaf branches included.
inline std::vector<std::pair<NameSet, NameSet>> bipartitions(MTree &tree) {
    std::vector<std::pair<NameSet, NameSet>> result;
    std::vector<std::pair<Node *, Node *>> stack = {{tree.root, nullptr}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        for (Neighbor *nei : n->neighbors) {
            if (nei->node == d)
                continue;
            NameSet near, far;
            collect_names(nei->node, n, far);
            collect_names(n, nei->node, near);
            result.push_back({near, far});
            stack.push_back({nei->node, n});
        }
    }
    return result;
}

inline NameSet restrict_to(const NameSet &side, const NameSet &taxa) {
    NameSet out;
    for (const std::string &name : side)
        if (taxa.count(name))
            out.insert(name);
    return out;
}

inline bool disjoint(const NameSet &a, const NameSet &b) {
    for (const std::string &name : a)
        if (b.count(name))
            return false;
    return true;
}

// Whether the bipartition a | b can stand beside the bipartition c | d.
inline bool compatible(const NameSet &a, const NameSet &b, const NameSet &c, const NameSet &d) {
    return disjoint(a, c) || disjoint(a, d) || disjoint(b, c) || disjoint(b, d);
}

// Whether the bipartition side1 | side2 (names of a tree that may hold more taxa) respects
// every bipartition of the constraint.
inline bool respects(const NameSet &side1, const NameSet &side2,
                     const std::vector<std::pair<NameSet, NameSet>> &constraint, const NameSet &constraint_taxa) {
    NameSet a = restrict_to(side1, constraint_taxa), b = restrict_to(side2, constraint_taxa);
    for (auto &split : constraint)
        if (!compatible(a, b, split.first, split.second))
            return false;
    return true;
}

// Whether every branch of the tree respects the constraint tree.
inline bool tree_respects_constraint(MTree &tree, MTree &constraint) {
    auto constraint_splits = bipartitions(constraint);
    NameSet constraint_taxa;
    for (auto &split : constraint_splits) {
        constraint_taxa.insert(split.first.begin(), split.first.end());
        constraint_taxa.insert(split.second.begin(), split.second.end());
    }
    for (auto &split : bipartitions(tree))
        if (!respects(split.first, split.second, constraint_splits, constraint_taxa))
            return false;
    return true;
}

inline bool tree_respects_constraint(const std::string &tree_text, const std::string &constraint_text) {
    MTree tree, constraint;
    std::istringstream tin(tree_text), cin(constraint_text);
    bool rooted = false;
    tree.readTree(tin, rooted);
    rooted = false;
    constraint.readTree(cin, rooted);
    return tree_respects_constraint(tree, constraint);
}

} // namespace constraint_check

#endif
