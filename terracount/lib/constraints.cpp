/*
 * Turns trees into constraints of the form lca(left, shared) < lca(shared, right) and uses them to
 * group leaves. compute_constraints reads them off the trees and deduplicate_constraints brings
 * them into a normal order. For a given leaf set, filter_constraints picks those that lie wholly
 * inside it and apply_constraints merges the leaves they tie together. Selections of constraints
 * are bit sets of list positions, so the list must keep its order while they are in use.
 */
#include "terracount/lib/constraints.h"

#include <algorithm>

#include "terracount/lib/trees.h"

namespace terraces {

std::ostream &operator<<(std::ostream &out, const constraint &c) {
    return out << "lca(" << c.left << "," << c.shared << ") < lca(" << c.shared << ","
               << c.right << ")";
}

std::ostream &operator<<(std::ostream &out, const utils::named_output<constraint> &c) {
    const name_map &n = *c.names;
    return out << "lca(" << n[c.value.left] << "," << n[c.value.shared] << ") < lca("
               << n[c.value.shared] << "," << n[c.value.right] << ")";
}

constraints compute_constraints(const std::vector<tree> &trees) {
    constraints result;
    index largest = 0;
    for (const tree &t : trees) {
        largest = std::max<index>(largest, t.size());
    }
    // Outermost leaves (leftmost, rightmost) below each node, reused from tree to tree.
    std::vector<std::pair<index, index>> outer(largest, {none, none});
    for (const tree &t : trees) {
        walk_tree(t, 0, [&](index v, int state) {
            if (t[v].is_leaf()) {
                outer[v] = {v, v};
            } else if (state == 2) {
                // Both children are finished at state 2, so their outer pairs are ready.
                outer[v] = {outer[t[v].lchild()].first, outer[t[v].rchild()].second};
            }
        });
        // Emits one constraint per inner child: the child's own outermost leaves meet at the
        // child, while one of them meets the outer leaf on the far side only at v. For ((0,1),2)
        // the root has a = 0, b = 1 and d = 2, which gives lca(1,0) < lca(0,2).
        walk_tree(t, 0, [&](index v, int state) {
            if (state != 0 || t[v].is_leaf()) {
                return;
            }
            index l = t[v].lchild();
            index r = t[v].rchild();
            index a = t[outer[v].first].taxon();
            index b = t[outer[l].second].taxon();
            index c = t[outer[r].first].taxon();
            index d = t[outer[v].second].taxon();
            if (!t[l].is_leaf()) {
                result.push_back({b, a, d});
            }
            if (!t[r].is_leaf()) {
                result.push_back({c, d, a});
            }
        });
    }
    return result;
}

index deduplicate_constraints(constraints &list) {
    // left and shared both sit below the lower lca, so swapping them keeps the meaning, and
    // {1,0,2} and {0,1,2} become equal.
    for (constraint &c : list) {
        if (c.left > c.shared) {
            std::swap(c.left, c.shared);
        }
    }
    std::sort(list.begin(), list.end());
    index before = list.size();
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return before - list.size();
}

bitvector filter_constraints(const ranked_bitvector &leaves, const bitvector &c_occ,
                             const constraints &list, const utils::stack_allocator<index> &alloc) {
    bitvector result(c_occ.size(), alloc);
    for (index j = c_occ.first_member(); j < c_occ.size(); j = c_occ.next_set(j)) {
        const constraint &c = list[j];
        if (leaves.get(c.left) && leaves.get(c.shared) && leaves.get(c.right)) {
            result.set(j);
        }
    }
    return result;
}

// left and shared must stay on the same side of a split, so their groups are merged. The
// union-find works on ranks within leaves, hence each selected constraint needs its taxa in
// leaves, as filter_constraints ensures, and the ranks must be up to date.
union_find apply_constraints(const ranked_bitvector &leaves, const bitvector &c_occ,
                             const constraints &list, const utils::stack_allocator<index> &alloc) {
    union_find result(leaves.count(), alloc);
    for (index j = c_occ.first_member(); j < c_occ.size(); j = c_occ.next_set(j)) {
        result.merge(leaves.rank(list[j].left), leaves.rank(list[j].shared));
    }
    result.compress();
    return result;
}

constraints map_constraints(const ranked_bitvector &leaves, const constraints &list) {
    constraints result = list;
    for (constraint &c : result) {
        c = {leaves.rank(c.left), leaves.rank(c.shared), leaves.rank(c.right)};
    }
    return result;
}

ranked_bitvector leaf_occ(const tree &t, const utils::stack_allocator<index> &alloc) {
    ranked_bitvector result(t.size(), alloc);
    for (index v = 0; v < t.size(); ++v) {
        if (t[v].is_leaf()) {
            result.set(v);
        }
    }
    result.update_ranks();
    return result;
}

} // namespace terraces
