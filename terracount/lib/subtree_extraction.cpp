/*
 * Moves the root of a binary tree and cuts out, for each locus, the subtree of the taxa with data
 * there. subtrees drives the second task: compute_node_occ marks once, from the leaves up, which
 * nodes have a locus below them, then subtree takes its start from induced_lca and copies what
 * remains in one preorder walk. The two rerooting functions keep the unrooted shape, one by
 * rotating in place and the other by building a new tree of equal size. Node 0 is the root
 * throughout.
 */
#include "terracount/lib/subtree_extraction.h"

#include <stdexcept>

#include "terracount/lib/errors.h"
#include "terracount/lib/trees.h"

namespace terraces {

// The taxon must occur on exactly one leaf. The work is done in two passes: first the path to that
// leaf is turned to the right, then the root is rotated along it.
void reroot_at_taxon_inplace(tree &t, index taxon) {
    index leaf = none;
    for (index i = 0; i < t.size(); ++i) {
        if (t[i].is_leaf() && t[i].taxon() == taxon) {
            ASSERT(leaf == none);
            leaf = i;
        }
    }
    ASSERT(leaf != none);
    check_rooted_tree(t);
    // Turn the path from the root down to the leaf into right children only.
    for (index v = leaf; t[v].parent() != none; v = t[v].parent()) {
        node &p = t[t[v].parent()];
        if (p.lchild() == v) {
            std::swap(p.lchild(), p.rchild());
        }
    }
    // Each rotation moves the root one edge down that path.
    while (t[0].rchild() != leaf) {
        // With root (d, c) and c = (e, x), the step gives root (x's side last) (c, x) and c = (d,
        // e). The parents of c and e do not change, so only those of d and x are rewritten.
        index c = t[0].rchild();
        index d = t[0].lchild();
        index e = t[c].lchild();
        index x = t[c].rchild();
        t[0].lchild() = c;
        t[0].rchild() = x;
        t[c].lchild() = d;
        t[c].rchild() = e;
        t[d].parent() = c;
        t[x].parent() = 0;
    }
}

namespace {

// Copies nodes to the same indices. A node's parent link is written when its parent is visited, so
// the link of start itself is left for the caller to set.
void copy_subtree(const tree &in, tree &out, index start) {
    walk_tree(in, start, [&](index v, int state) {
        if (state != 0) {
            return;
        }
        const node &src = in[v];
        out[v].lchild() = src.lchild();
        out[v].rchild() = src.rchild();
        if (src.is_leaf()) {
            out[v].taxon() = src.taxon();
        } else {
            out[v].taxon() = none;
            out[src.lchild()].parent() = v;
            out[src.rchild()].parent() = v;
        }
    });
}

// Sets the children of f: `replaced` takes the place of the child a, the other child s of f
// stays on its own side.
void set_children_replacing(const tree &in, tree &out, index f, index a, index replaced) {
    const node &src = in[f];
    index s = src.lchild() == a ? src.rchild() : src.lchild();
    if (src.lchild() == a) {
        out[f].lchild() = replaced;
        out[f].rchild() = s;
    } else {
        out[f].lchild() = s;
        out[f].rchild() = replaced;
    }
    out[f].taxon() = none;
    out[replaced].parent() = f;
    out[s].parent() = f;
    copy_subtree(in, out, s);
}

} // namespace

tree reroot_at_node(const tree &t, index v) {
    if (v == 0) {
        throw std::invalid_argument("can't reroot at the root");
    }
    check_rooted_tree(t);
    // The root already lies on the edge above v, so a plain copy is the answer.
    if (t[v].parent() == 0) {
        return t;
    }
    tree out(t.size());
    copy_subtree(t, out, v);
    // Index 0 is reused for the new root, placed between v and its former parent b, with v staying
    // on the side it had under b.
    index b = t[v].parent();
    if (t[b].rchild() == v) {
        out[0] = node(none, b, v, none);
    } else {
        out[0] = node(none, v, b, none);
    }
    out[v].parent() = 0;
    out[b].parent() = 0;
    index a = v;
    index f = b;
    // Climbs from b to the old root and reverses each edge: the former parent g of f takes the
    // place of the child a from which the climb came.
    while (t[f].parent() != 0) {
        index g = t[f].parent();
        set_children_replacing(t, out, f, a, g);
        a = f;
        f = g;
    }
    const node &old_root = t[0];
    // The old root vanishes and its two children become neighbours. For 0 = (1, 2), 1 = (3, 4) and
    // v = 3, f is 1 and r is 2, giving 0 = (3, 1) and 1 = (2, 4).
    index r = old_root.lchild() == f ? old_root.rchild() : old_root.lchild();
    set_children_replacing(t, out, f, a, r);
    copy_subtree(t, out, r);
    check_rooted_tree(out);
    ASSERT(is_isomorphic_unrooted(t, out));
    return out;
}

// Marks the taxa below the root's right child; those on the left stay unset.
heap_bitvector root_split(const tree &t, index num_leaves) {
    heap_bitvector result(num_leaves, std::allocator<index>());
    walk_tree(t, t[0].rchild(), [&](index v, int) {
        if (t[v].is_leaf()) {
            result.set(t[v].taxon());
        }
    });
    return result;
}

// Rows of occ are taxa, but rows of the result are tree nodes. The second result counts the taxa
// present per locus, which subtree uses to size its output.
std::pair<bitmatrix, std::vector<index>> compute_node_occ(const tree &t, const bitmatrix &occ) {
    if (t.size() != 2 * occ.rows() - 1) {
        throw bad_input_error(bad_input_error_type::tree_bitmatrix_size_mismatch);
    }
    check_rooted_tree(t);
    bitmatrix node_occ(t.size(), occ.cols());
    std::vector<index> leaf_counts(occ.cols(), 0);
    walk_tree(t, 0, [&](index v, int state) {
        if (t[v].is_leaf()) {
            index taxon = t[v].taxon();
            if (taxon == none) {
                throw bad_input_error(bad_input_error_type::tree_unnamed_leaf);
            }
            for (index c = 0; c < occ.cols(); ++c) {
                bool present = occ.get(taxon, c);
                node_occ.set(v, c, present);
                leaf_counts[c] += present;
            }
        } else if (state == 2) {
            // In state 2 both children have been visited, so their rows are complete and can be
            // combined.
            node_occ.row_or(t[v].lchild(), t[v].rchild(), v);
        }
    });
    return {std::move(node_occ), std::move(leaf_counts)};
}

// Descends while only one child has the locus and stops where both do, or at a leaf if a single
// taxon has it.
index induced_lca(const tree &t, const bitmatrix &node_occ, index locus) {
    index lca = 0;
    while (true) {
        if (t[lca].is_leaf()) {
            return lca;
        }
        ASSERT(node_occ.get(lca, locus));
        bool left = node_occ.get(t[lca].lchild(), locus);
        bool right = node_occ.get(t[lca].rchild(), locus);
        if (left && right) {
            return lca;
        }
        lca = left ? t[lca].lchild() : t[lca].rchild();
    }
}

tree subtree(const tree &t, const bitmatrix &node_occ, const std::vector<index> &leaf_counts,
             index locus) {
    index root = induced_lca(t, node_occ, locus);
    if (t[root].is_leaf()) {
        return tree{node(none, none, none, t[root].taxon())};
    }
    tree out;
    out.reserve(2 * leaf_counts[locus] - 1);
    out.emplace_back();
    // Nodes of out that still lack a child, innermost last. Preorder fills the left child first,
    // and filling the right one removes the node.
    std::vector<index> boundary{0};
    auto present = [&](index v) { return node_occ.get(v, locus); };
    walk_tree(t, root, [&](index v, int state) {
        if (state != 0) {
            return;
        }
        const node &src = t[v];
        bool inner = !src.is_leaf();
        // An inner node is kept only if both children have the locus. In ((a,b),c) with data for a
        // and c, the node above a and b is skipped and a is attached directly to the root, giving
        // 3 = 2 * 2 - 1 nodes.
        if (inner ? !(present(src.lchild()) && present(src.rchild())) : !present(v)) {
            return;
        }
        if (v != root) {
            ASSERT(!boundary.empty());
            index parent = boundary.back();
            index self = out.size();
            out.emplace_back(parent, none, none, inner ? none : src.taxon());
            if (out[parent].lchild() == none) {
                out[parent].lchild() = self;
            } else {
                ASSERT(out[parent].rchild() == none);
                out[parent].rchild() = self;
                boundary.pop_back();
            }
        }
        if (inner) {
            boundary.push_back(v == root ? 0 : out.size() - 1);
        }
    });
    return out;
}

std::vector<tree> subtrees(const tree &t, const bitmatrix &occ) {
    auto [node_occ, leaf_counts] = compute_node_occ(t, occ);
    std::vector<tree> result;
    result.reserve(occ.cols());
    for (index locus = 0; locus < occ.cols(); ++locus) {
        result.push_back(subtree(t, node_occ, leaf_counts, locus));
    }
    return result;
}

} // namespace terraces
