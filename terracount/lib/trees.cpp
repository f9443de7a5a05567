/*
 * Handles binary trees stored as node vectors with the root at position 0. The traversals, the
 * printers and the bipartitions pass a visitor to walk_tree and use its state to decide when to
 * act: on the way down, between the subtrees or after both. check_rooted_tree scans by position
 * instead, since a walk would follow the very links under test. Rooted isomorphism recurses over
 * pairs of children, while the unrooted test compares sorted bipartitions.
 */
#include "terracount/lib/trees.h"

#include <algorithm>
#include <stdexcept>

namespace terraces {

void check_rooted_tree(const tree &t) {
    if (t.empty()) {
        throw std::invalid_argument("tree is empty");
    }
    if (t.size() == 1 && (t[0].lchild() != none || t[0].rchild() != none || t[0].parent() != none)) {
        throw std::invalid_argument("invalid trivial tree");
    }
    index n = t.size();
    for (index i = 0; i < n; ++i) {
        const node &v = t[i];
        if (v.lchild() == none && v.rchild() == none) {
            if (v.parent() >= n) {
                throw std::invalid_argument("parent overflow");
            }
            const node &p = t[v.parent()];
            if (p.lchild() != i && p.rchild() != i) {
                throw std::invalid_argument("leaf's parent doesn't point to leaf");
            }
        } else {
            ASSERT(v.lchild() != none && v.rchild() != none);
            // Both range checks must come before the back-link test, which uses the child numbers
            // to index the tree.
            if (v.lchild() >= n) {
                throw std::invalid_argument("lchild overflow");
            }
            if (v.rchild() >= n) {
                throw std::invalid_argument("rchild overflow");
            }
            if (t[v.lchild()].parent() != i || t[v.rchild()].parent() != i) {
                throw std::invalid_argument("nodes children don't point to node");
            }
            // The back-link test cannot notice one node used as both children, because its parent
            // is i either way.
            if (v.lchild() == v.rchild()) {
                throw std::invalid_argument("lchild == rchild");
            }
        }
    }
    // Walks over the whole tree start at position 0, so a root stored elsewhere is refused even if
    // the links agree with each other.
    if (t[0].parent() != none) {
        throw std::invalid_argument("first node is not the root");
    }
}

std::vector<index> postorder(const tree &t) {
    std::vector<index> result;
    walk_tree(t, 0, [&](index v, int state) {
        // A leaf is reported only once, with state 0, so waiting for state 2 alone would lose it.
        // For ((a,b),c) the order is a, b, their parent, c, root.
        if (t[v].is_leaf() || state == 2) {
            result.push_back(v);
        }
    });
    return result;
}

std::vector<index> preorder(const tree &t) {
    std::vector<index> result;
    walk_tree(t, 0, [&](index v, int state) {
        // State 0 is the one report that leaves and inner nodes share, and it comes before
        // anything below the node.
        if (state == 0) {
            result.push_back(v);
        }
    });
    return result;
}

std::ostream &operator<<(std::ostream &out, const newick_t &value) {
    const tree &t = value.t;
    walk_tree(t, 0, [&](index v, int state) {
        if (t[v].is_leaf()) {
            // A leaf without a taxon is written as an empty name; the test also keeps none from
            // being used as a position in names.
            if (t[v].taxon() != none) {
                out << value.names[t[v].taxon()];
            }
            return;
        }
        // The three reports of an inner node supply the punctuation around its subtrees, so
        // ((a,b),c) needs no look at neighbouring nodes.
        out << (state == 0 ? "(" : state == 1 ? "," : ")");
    });
    return out << ";";
}

namespace {

void print_dot_subtree(const tree &t, const name_map &names, std::ostream &out, index start,
                       const char *edge) {
    walk_tree(t, start, [&](index v, int state) {
        if (state != 0) {
            return;
        }
        if (t[v].is_leaf()) {
            out << v << " [label=\"" << names[t[v].taxon()] << "\"];\n";
        } else {
            out << v << " [shape=point];\n";
            // Edges are written with the child first, so in the rooted form the arrows run from
            // child to parent. Dot accepts an edge before the statement of its node.
            out << t[v].lchild() << edge << v << ";\n";
            out << t[v].rchild() << edge << v << ";\n";
        }
    });
}

} // namespace

void print_tree_dot(const tree &t, const name_map &names, std::ostream &out, bool rooted) {
    const char *edge = rooted ? " -> " : " -- ";
    out << (rooted ? "digraph {\n" : "graph {\n");
    if (rooted) {
        print_dot_subtree(t, names, out, 0, edge);
    } else if (t[0].is_leaf()) {
        // A single leaf has no children to join, so it is printed the same way in both forms.
        print_dot_subtree(t, names, out, 0, edge);
    } else {
        // Without a root, node 0 would be a mere point in the middle of an edge. It is left out
        // and its two children are joined directly.
        print_dot_subtree(t, names, out, t[0].lchild(), edge);
        print_dot_subtree(t, names, out, t[0].rchild(), edge);
        out << t[0].lchild() << " -- " << t[0].rchild() << ";\n";
    }
    out << "}\n";
}

// Gives each node the set of taxa on one side of the edge above it, in a form that depends neither
// on node numbers nor on the place of the root.
std::vector<heap_bitvector> tree_bipartitions(const tree &t) {
    index n = num_leaves_from_nodes(t.size());
    std::allocator<index> alloc;
    std::vector<heap_bitvector> below(t.size(), heap_bitvector(n, alloc));
    walk_tree(t, 0, [&](index v, int state) {
        if (t[v].is_leaf()) {
            below[v].set(t[v].taxon());
        } else if (state == 2) {
            // State 2 comes after both subtrees, so the sets of the children are complete when
            // they are united.
            below[v].set_bitwise_or(below[t[v].lchild()], below[t[v].rchild()]);
        }
    });
    // Both edges at the root are one edge of the unrooted tree, so the right child would only
    // repeat the split of the left one.
    index skipped = t[0].is_leaf() ? 0 : t[0].rchild();
    std::vector<heap_bitvector> result(t.size(), heap_bitvector(n, alloc));
    for (index v = 1; v < t.size(); ++v) {
        if (v == skipped) {
            continue;
        }
        // A split can be written from either side; the side without taxon 0 is chosen. With 4
        // taxa, {0, 1} becomes {2, 3}.
        if (below[v].get(0)) {
            below[v].invert();
        }
        result[v] = below[v];
    }
    // Sorting removes the node order, so equal trees with different numbering give equal lists.
    // The entries of the root and of the skipped child stay empty and are part of the list.
    std::sort(result.begin(), result.end());
    return result;
}

namespace {

bool isomorphic_below(const tree &fst, const tree &snd, index a, index b) {
    bool leaf_a = fst[a].is_leaf();
    bool leaf_b = snd[b].is_leaf();
    if (leaf_a || leaf_b) {
        return leaf_a && leaf_b && fst[a].taxon() == snd[b].taxon();
    }
    // The order of children carries no meaning, so the crossed pairing is tried when the straight
    // one fails.
    return (isomorphic_below(fst, snd, fst[a].lchild(), snd[b].lchild()) &&
            isomorphic_below(fst, snd, fst[a].rchild(), snd[b].rchild())) ||
           (isomorphic_below(fst, snd, fst[a].lchild(), snd[b].rchild()) &&
            isomorphic_below(fst, snd, fst[a].rchild(), snd[b].lchild()));
}

} // namespace

bool is_isomorphic_rooted(const tree &fst, const tree &snd) {
    ASSERT(fst.size() == snd.size());
    return isomorphic_below(fst, snd, 0, 0);
}

bool is_isomorphic_unrooted(const tree &fst, const tree &snd) {
    ASSERT(fst.size() == snd.size());
    return tree_bipartitions(fst) == tree_bipartitions(snd);
}

} // namespace terraces
