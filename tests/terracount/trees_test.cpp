// Tree checks, traversals, output, rerooting and induced locus subtrees of the terrace library.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "terracount/lib/errors.h"
#include "tests/terracount/terrace_fixtures.h"
#include "terracount/lib/parser.h"
#include "terracount/lib/subtree_extraction.h"
#include "terracount/lib/trees.h"

namespace terraces {
namespace {

// Checks how trees are validated, walked, printed, compared, rerooted and cut down to loci. Most
// tests read a short Newick text over the taxa a to d and compare node numbers, a printed form or
// an isomorphism result. ABCD and ABCD_INDEX are inverse to each other, so read and newick agree
// on taxon numbers. The expected node numbers rely on the parser numbering nodes in pre-order with
// the root at 0, so "((a,b),c);" has (a,b) at 1, a at 2, b at 3 and c at 4.
const name_map ABCD = {"a", "b", "c", "d"};
const index_map ABCD_INDEX = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}};

tree read(const std::string &text) { return parse_nwk(text, ABCD_INDEX); }

std::string newick(const tree &t) {
    std::ostringstream out;
    out << as_newick(t, ABCD);
    return out.str();
}

// Returns an empty string for a tree that passes, so accepted and rejected trees go through the
// same comparison. Exceptions other than std::invalid_argument are not caught and fail the test.
std::string check_message(const tree &t) {
    try {
        check_rooted_tree(t);
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(TerraceTreeCheck, NamesTheFirstDefect) {
    struct Case {
        tree t;
        const char *message;
    };
    // The arguments of node are parent, left child, right child and taxon. The order of the checks
    // matters where a tree has two defects: in the case with children 1, 1 and a node 1 whose
    // parent is 2, the broken link back to the parent is reported before the equal children. A
    // root stored at index 2 is refused even if its links agree, since the root has to be node 0.
    const Case cases[] = {
        {{}, "tree is empty"},
        {{node(0, none, none, 0)}, "invalid trivial tree"},
        {{node(none, 1, 2, none)}, "invalid trivial tree"},
        {{node(none, none, none, 0)}, "parent overflow"},
        {{node(2, none, none, 0), node(2, none, none, 1), node(none, 0, 1, none)},
         "first node is not the root"},
        {{node(none, 1, 1, none), node(0, none, none, 0), node(0, none, none, 1)},
         "lchild == rchild"},
        {{node(none, 1, 1, none), node(2, none, none, 0), node(0, none, none, 1)},
         "nodes children don't point to node"},
        {{node(none, 1, 7, none), node(0, none, none, 0), node(0, none, none, 1)},
         "rchild overflow"},
        {{node(none, 9, 2, none), node(0, none, none, 0), node(0, none, none, 1)},
         "lchild overflow"},
        {{node(none, 1, 2, none), node(0, none, none, 0), node(0, none, none, 1),
          node(1, none, none, 2)},
         "leaf's parent doesn't point to leaf"},
        {read("((a,b),c);"), ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(check_message(c.t), c.message);
    }
}

TEST(TerraceTreeWalks, TraversalsNewickAndDot) {
    tree t = read("((a,b),c);");
    EXPECT_EQ(postorder(t), (std::vector<index>{2, 3, 1, 4, 0}));
    EXPECT_EQ(preorder(t), (std::vector<index>{0, 1, 2, 3, 4}));
    EXPECT_EQ(newick(t), "((a,b),c);");
    tree unnamed = t;
    unnamed[2].taxon() = none;
    EXPECT_EQ(newick(unnamed), "((,b),c);");

    std::ostringstream unrooted;
    // Unrooted output leaves out node 0 and joins its two children directly, here as 1 -- 4.
    // Rooted output keeps node 0 and draws arrows from child to parent.
    print_tree_dot(t, ABCD, unrooted, false);
    EXPECT_EQ(unrooted.str(), "graph {\n1 [shape=point];\n2 -- 1;\n3 -- 1;\n"
                              "2 [label=\"a\"];\n3 [label=\"b\"];\n4 [label=\"c\"];\n1 -- 4;\n}\n");
    std::ostringstream rooted;
    print_tree_dot(t, ABCD, rooted, true);
    EXPECT_EQ(rooted.str(), "digraph {\n0 [shape=point];\n1 -> 0;\n4 -> 0;\n1 [shape=point];\n"
                            "2 -> 1;\n3 -> 1;\n2 [label=\"a\"];\n3 [label=\"b\"];\n"
                            "4 [label=\"c\"];\n}\n");
}

TEST(TerraceTreeCompare, BipartitionsAndIsomorphism) {
    tree t = read("((a,b),(c,d));");
    std::vector<heap_bitvector> bips = tree_bipartitions(t);
    ASSERT_EQ(bips.size(), 7u);
    int empty = 0;
    for (const heap_bitvector &b : bips) {
        empty += b.empty();
        // An empty entry may have size 0, so the size is tested before bit 0 is read.
        EXPECT_FALSE(b.size() > 0 && b.get(0)); // the side without taxon 0
    }
    // In an unrooted tree the edges to the root's two children are one edge. It is kept at the
    // left child, and the right child's entry stays empty so that the split is not listed twice.
    EXPECT_EQ(empty, 2); // the root and its right child
    // The edge above (a,b) is stored as the side without taxon 0: {c, d}.
    std::vector<unsigned> masks;
    for (const heap_bitvector &b : bips) {
        unsigned mask = 0;
        for (index i = b.first_member(); i < b.size(); i = b.next_set(i)) {
            mask |= 1u << i;
        }
        masks.push_back(mask);
    }
    // Sorted; leaves b, c, d give their own bit, a gives {b, c, d}.
    EXPECT_EQ(masks, (std::vector<unsigned>{0, 0, 2, 4, 8, 12, 14}));
    // Leaf a (taxon 0) below the root's left child contributes all other taxa.
    tree c = read("(a,((b,c),d));");
    bool all_others = false;
    for (const heap_bitvector &b : tree_bipartitions(c)) {
        all_others |= b.get(1) && b.get(2) && b.get(3);
    }
    EXPECT_TRUE(all_others);

    struct Case {
        const char *fst;
        const char *snd;
        bool rooted;
        bool unrooted;
    };
    // Child order matters in neither comparison. The second pair differs only in where the root
    // sits, as both trees have the single inner split ab|cd; the last two pairs set ac|bd against
    // ab|cd.
    const Case cases[] = {
        {"((a,b),(c,d));", "((c,d),(b,a));", true, true},
        {"((a,b),(c,d));", "(((a,b),c),d);", false, true},
        {"((a,c),(b,d));", "((a,b),(c,d));", false, false},
        {"((a,c),(b,d));", "(((a,b),c),d);", false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.fst) + " " + k.snd);
        EXPECT_EQ(is_isomorphic_rooted(read(k.fst), read(k.snd)), k.rooted);
        EXPECT_EQ(is_isomorphic_unrooted(read(k.fst), read(k.snd)), k.unrooted);
    }
}

TEST(TerraceRerooting, InPlaceAtATaxonKeepsNodeNumbers) {
    tree t = read("((a,b),(c,d));");
    tree rerooted = t;
    reroot_at_taxon_inplace(rerooted, 3);
    ASSERT_EQ(rerooted.size(), t.size());
    // Taxon 3 is node 6, below node 4. It moves up to become the root's right child, node 4
    // becomes the left child, and node 4 takes over the root's old left child 1 in place of 6. No
    // node is added or renumbered.
    EXPECT_EQ(rerooted[0], node(none, 4, 6, none));
    EXPECT_EQ(rerooted[4], node(0, 1, 5, none));
    EXPECT_EQ(rerooted[1].parent(), 4u);
    EXPECT_EQ(rerooted[6].parent(), 0u);
    EXPECT_EQ(newick(rerooted), "(((a,b),c),d);");
    EXPECT_TRUE(is_isomorphic_unrooted(t, rerooted));

    tree unchanged = read("((a,b),c);");
    tree copy = unchanged;
    reroot_at_taxon_inplace(copy, 2);
    EXPECT_EQ(copy, unchanged);
    tree swapped = read("(c,(a,b));");
    // The taxon already hangs below the root but on the left, so the two children only change
    // places.
    reroot_at_taxon_inplace(swapped, 2);
    EXPECT_EQ(newick(swapped), "((a,b),c);");

    // A deep caterpillar: every taxon in turn, topology kept.
    tree deep = parse_new_nwk("(((((((t0,t1),t2),t3),t4),t5),t6),t7);").tree;
    for (index taxon = 0; taxon < 8; ++taxon) {
        tree r = deep;
        reroot_at_taxon_inplace(r, taxon);
        EXPECT_EQ(r[r[0].rchild()].taxon(), taxon);
        EXPECT_NO_THROW(check_rooted_tree(r));
        EXPECT_TRUE(is_isomorphic_unrooted(deep, r));
    }
}

TEST(TerraceRerooting, CopyOnTheEdgeAboveANode) {
    tree t = parse_new_nwk("((t0,(t1,t2)),((t3,t4),t5));").tree;
    // Node 1 is the root's left child, so the root already lies on the edge above it and the tree
    // comes back unchanged.
    EXPECT_EQ(reroot_at_node(t, 1), t);
    try {
        reroot_at_node(t, 0);
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "can't reroot at the root");
    }
    for (index v = 1; v < t.size(); ++v) {
        tree r = reroot_at_node(t, v);
        EXPECT_TRUE(is_isomorphic_unrooted(t, r));
        // v hangs below the new root.
        EXPECT_EQ(r[v].parent(), 0u);
    }
    // The split marks the taxa below the root's right child, t3 to t5, so taxon 0 is not in it.
    heap_bitvector split = root_split(t, 6);
    for (index taxon = 0; taxon < 6; ++taxon) {
        EXPECT_EQ(split.get(taxon), taxon >= 3);
    }
}

TEST(TerraceSubtrees, InducedOnEachLocus) {
    tree t = read("((a,b),(c,d));");
    // Loci: {a, c}, {b}, all taxa.
    bitmatrix occ = occurrence({"101", "011", "101", "001"});
    std::vector<tree> loci = subtrees(t, occ);
    ASSERT_EQ(loci.size(), 3u);
    // Inner nodes left with a single child are dropped, so a and c hang directly below the root.
    // Nodes are renumbered, but taxa keep their numbers: c is still 2.
    EXPECT_EQ(loci[0], (tree{node(none, 1, 2, none), node(0, none, none, 0),
                             node(0, none, none, 2)}));
    // A locus with one taxon gives a lone leaf without a parent.
    EXPECT_EQ(loci[1], tree{node(none, none, none, 1)});
    EXPECT_EQ(loci[2], t); // the reader already numbers in pre-order

    tree caterpillar = read("(((a,b),c),d);");
    auto [node_occ, counts] = compute_node_occ(caterpillar, occ);
    // counts holds the number of taxa present in each locus, the column sums of occ.
    EXPECT_EQ(counts, (std::vector<index>{2, 1, 4}));
    // The induced root is the lowest node above all taxa of the locus. With b alone, that is the
    // leaf itself.
    EXPECT_EQ(induced_lca(caterpillar, node_occ, 1), 4u); // leaf b
    tree all = subtree(caterpillar, node_occ, counts, 2);
    EXPECT_EQ(newick(all), "(((a,b),c),d);");
    EXPECT_EQ(preorder(all), (std::vector<index>{0, 1, 2, 3, 4, 5, 6}));

    try {
        subtrees(parse_nwk("((a,b),(c,d));", ABCD_INDEX), occurrence({"1", "1", "1"}));
        FAIL();
    } catch (const bad_input_error &e) {
        EXPECT_EQ(e.type(), bad_input_error_type::tree_bitmatrix_size_mismatch);
        EXPECT_STREQ(e.what(), "Mismatching size between tree and bitmatrix");
    }
    tree unnamed = read("((a,b),(c,d));");
    // Node 5 is leaf c. Without a taxon number it has no row in the matrix, so the tree is
    // refused.
    unnamed[5].taxon() = none;
    try {
        subtrees(unnamed, occ);
        FAIL();
    } catch (const bad_input_error &e) {
        EXPECT_EQ(e.type(), bad_input_error_type::tree_unnamed_leaf);
    }
}

} // namespace terraces
