// Whole-tree operations of the terrace library: structural check, traversals, Newick and dot
// output, bipartitions and isomorphism.
#ifndef TERRACOUNT_LIB_TREES_H
#define TERRACOUNT_LIB_TREES_H

#include <ostream>
#include <vector>

#include "terracount/lib/bitvector.h"
#include "terracount/lib/types.h"

namespace terraces {

// Throws std::invalid_argument naming the first defect found.
void check_rooted_tree(const tree &t);

std::vector<index> postorder(const tree &t);
std::vector<index> preorder(const tree &t);

struct newick_t {
    const tree &t;
    const name_map &names;
};

inline newick_t as_newick(const tree &t, const name_map &names) { return {t, names}; }

std::ostream &operator<<(std::ostream &out, const newick_t &value);

void print_tree_dot(const tree &t, const name_map &names, std::ostream &out, bool rooted);

std::vector<heap_bitvector> tree_bipartitions(const tree &t);

bool is_isomorphic_rooted(const tree &fst, const tree &snd);
bool is_isomorphic_unrooted(const tree &fst, const tree &snd);

// Depth-first walk from node 0 with an explicit stack, left subtree first. The visitor gets
// (node number, state): a leaf is reported once with state 0; an inner node with state 0 on
// the way down, 1 between its subtrees and 2 after both.
template <typename Visitor>
void walk_tree(const tree &t, index start, Visitor &&visit) {
    std::vector<std::pair<index, int>> stack;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        auto [v, state] = stack.back();
        stack.pop_back();
        if (t[v].is_leaf()) {
            visit(v, 0);
            continue;
        }
        visit(v, state);
        if (state == 0) {
            stack.emplace_back(v, 1);
            stack.emplace_back(t[v].lchild(), 0);
        } else if (state == 1) {
            stack.emplace_back(v, 2);
            stack.emplace_back(t[v].rchild(), 0);
        }
    }
}

} // namespace terraces

#endif
