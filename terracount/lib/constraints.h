// Rooted-triple constraints lca(left, shared) < lca(shared, right) and their use on leaf sets.
#ifndef TERRACOUNT_LIB_CONSTRAINTS_H
#define TERRACOUNT_LIB_CONSTRAINTS_H

#include <ostream>
#include <vector>

#include "terracount/lib/bitvector.h"
#include "terracount/lib/types.h"
#include "terracount/lib/union_find.h"

namespace terraces {

// left and shared can trade places without changing the meaning, but the comparisons tell them
// apart, so equal statements match only after deduplicate_constraints has ordered them.
struct constraint {
    index left;
    index shared;
    index right;

    bool operator==(const constraint &o) const {
        return left == o.left && shared == o.shared && right == o.right;
    }
    bool operator!=(const constraint &o) const { return !(*this == o); }
    // Compares left, then shared, then right, in line with ==, so sorting puts equal constraints
    // side by side for std::unique.
    bool operator<(const constraint &o) const {
        if (left != o.left) {
            return left < o.left;
        }
        if (shared != o.shared) {
            return shared < o.shared;
        }
        return right < o.right;
    }
};

using constraints = std::vector<constraint>;

std::ostream &operator<<(std::ostream &out, const constraint &c);

namespace utils {

// Pairs a value with the names to print it by. It owns neither, so both must live until the output
// is written.
template <typename T>
struct named_output {
    const T &value;
    const name_map *names;
};

} // namespace utils

std::ostream &operator<<(std::ostream &out, const utils::named_output<constraint> &c);

constraints compute_constraints(const std::vector<tree> &trees);

// Normalises (left < shared), sorts and drops repeats; returns how many were dropped.
index deduplicate_constraints(constraints &list);

bitvector filter_constraints(const ranked_bitvector &leaves, const bitvector &c_occ,
                             const constraints &list, const utils::stack_allocator<index> &alloc);

union_find apply_constraints(const ranked_bitvector &leaves, const bitvector &c_occ,
                             const constraints &list, const utils::stack_allocator<index> &alloc);

// Renumbers taxa to their ranks in leaves: with leaves {2, 5, 7}, taxon 5 becomes 1. The list may
// name members of leaves only.
constraints map_constraints(const ranked_bitvector &leaves, const constraints &list);

// Marks node numbers of t, not taxon numbers; the ranks are ready for use.
ranked_bitvector leaf_occ(const tree &t, const utils::stack_allocator<index> &alloc);

} // namespace terraces

#endif
