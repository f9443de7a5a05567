// Bit vectors, union-find, bipartitions, constraints and supertree data of the terrace library.
#include <gtest/gtest.h>

#include <sstream>

#include "terracount/lib/bipartitions.h"
#include "terracount/lib/constraints.h"
#include "terracount/lib/errors.h"
#include "tests/terracount/terrace_fixtures.h"
#include "terracount/lib/parser.h"
#include "terracount/lib/supertree.h"

namespace terraces {
namespace {

// Checks the terrace library's building blocks from the bottom up, from bit sets to the data a
// count starts from. Pools gives a test its own free list and allocator, and members turns a bit
// set into a list that can be compared. The pieces feed one another: constraints decide which leaf
// positions a union-find merges, and bipartitions splits a ranked leaf set along those groups.
// After set, invert or bitwise_xor, update_ranks has to run before count or rank is read.
struct Pools {
    utils::free_list pool;
    // alloc works on pool by reference, as the pool sizes checked below show, so pool has to be
    // declared first: members are constructed in declaration order and destroyed in reverse.
    utils::stack_allocator<index> alloc{pool, 8 * sizeof(index)};
};

std::vector<index> members(const basic_bitvector<utils::stack_allocator<index>> &set) {
    std::vector<index> result;
    // first_member and next_set return size() when no member is left, so the loop needs no
    // separate end test, and an empty set gives an empty list.
    for (index i = set.first_member(); i < set.size(); i = set.next_set(i)) {
        result.push_back(i);
    }
    return result;
}

} // namespace

TEST(TerraceBitvector, SentinelIterationRankAndPoolReuse) {
    Pools p;
    ranked_bitvector empty(0, p.alloc);
    empty.update_ranks();
    EXPECT_EQ(empty.first_member(), 0u);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.count(), 0u);

    ranked_bitvector full(64, p.alloc);
    full.invert();
    full.update_ranks();
    EXPECT_EQ(full.count(), 64u);
    EXPECT_EQ(full.rank(64), 64u);
    EXPECT_EQ(full.next_set(63), 64u);

    // Members across word boundaries, checked against a plain list.
    ranked_bitvector set(300, p.alloc);
    std::vector<index> expected = {0, 1, 63, 64, 65, 127, 128, 250, 299};
    for (index i : expected) {
        set.set(i);
    }
    set.update_ranks();
    EXPECT_EQ(members(set), expected);
    // rank(i) counts the members strictly below i, and i = 300, one past the last position, is
    // still a valid argument. For i = 64 the members 0, 1 and 63 count, which gives 3.
    for (index i = 0; i <= 300; ++i) {
        index below = 0;
        for (index e : expected) {
            below += e < i;
        }
        ASSERT_EQ(set.rank(i), below) << i;
    }
    ranked_bitvector complement = set;
    complement.invert();
    complement.update_ranks();
    EXPECT_EQ(complement.count(), 300 - expected.size());
    complement.bitwise_xor(set);
    complement.update_ranks();
    EXPECT_EQ(complement.count(), 300u);

    // Blocks go back to the pool and are handed out again last-in first-out.
    Pools q;
    {
        bitvector a(100, q.alloc);
    }
    EXPECT_EQ(q.pool.size(), 1u);
    {
        bitvector b(100, q.alloc);
        EXPECT_EQ(q.pool.size(), 0u);
    }
    EXPECT_EQ(q.pool.size(), 1u);
}

TEST(TerraceUnionFind, RanksRepresentativesAndTwoSidedGroups) {
    Pools p;
    union_find uf(5, p.alloc);
    // The ranks are equal here, and the first argument becomes the representative. In the next
    // merge 3 already stands for two elements, so it wins although 0 comes first.
    uf.merge(3, 1);
    EXPECT_EQ(uf.find(1), 3u);
    uf.merge(0, 1);
    EXPECT_EQ(uf.find(0), 3u); // the larger rank stays representative
    uf.compress();
    EXPECT_EQ(uf.simple_find(0), 3u);
    EXPECT_TRUE(uf.is_representative(3));
    EXPECT_TRUE(uf.is_representative(4));
    EXPECT_FALSE(uf.is_representative(1));

    union_find two = union_find::make_bipartition({false, true, true, false}, p.alloc);
    EXPECT_TRUE(two.is_compressed());
    EXPECT_EQ(two.simple_find(3), 0u);
    EXPECT_EQ(two.simple_find(2), 1u);
    union_find one = union_find::make_bipartition({false, false, false}, p.alloc);
    EXPECT_EQ(one.simple_find(2), 0u);
}

TEST(TerraceBipartitions, NumbersEverySplitOfTheGroupsOnce) {
    Pools p;
    utils::stack_allocator<index> &alloc = p.alloc;
    // Leaf set {1, 3, 4, 6, 8}, groups by position {0, 3}, {1}, {2, 4}.
    ranked_bitvector leaves(10, alloc);
    for (index i : {1, 3, 4, 6, 8}) {
        leaves.set(i);
    }
    leaves.update_ranks();
    // The union-find works on positions within leaves, not on taxon numbers: position 0 is leaf 1
    // and position 3 is leaf 6. The merges give the leaf groups {1, 6}, {3} and {4, 8}.
    union_find groups(5, alloc);
    groups.merge(0, 3);
    groups.merge(2, 4);
    groups.compress();
    bipartitions bip(leaves, groups, alloc);
    EXPECT_EQ(bip.end_bip(), 4u);
    std::vector<std::vector<index>> firsts;
    // Three groups give 2^(3-1) = 4 numbers, and 0 is skipped because it would leave the first
    // side empty. The bits of b choose among the groups that lack the first leaf: 1 picks {3}, 2
    // picks {4, 8}, 3 picks both.
    for (index b = 1; b < bip.end_bip(); ++b) {
        ranked_bitvector side = bip.get_first_set(b, alloc);
        firsts.push_back(members(side));
        bip.flip_set(side);
        std::vector<index> rest = members(side);
        EXPECT_EQ(firsts.back().size() + rest.size(), 5u);
        // flip_set has to leave the ranks current, as count is read here without a call to
        // update_ranks.
        EXPECT_EQ(side.count(), rest.size());
        EXPECT_EQ(rest.front(), 1u); // the first leaf stays on the second side
    }
    EXPECT_EQ(firsts, (std::vector<std::vector<index>>{{3}, {4, 8}, {3, 4, 8}}));
    auto both = bip.get_both_sets_unsafe(2);
    EXPECT_EQ(members(both.second), (std::vector<index>{1, 3, 6}));

    // 63 groups still fit, 64 do not.
    Pools sets;
    utils::free_list parents;
    utils::stack_allocator<index> wide(parents, 64 * sizeof(index));
    for (index n : {1, 63, 64}) {
        ranked_bitvector all = full_ranked_set(n, sets.alloc);
        union_find singles(n, wide);
        if (n < 64) {
            bipartitions many(all, singles, sets.alloc);
            EXPECT_EQ(many.end_bip(), index(1) << (n - 1));
        } else {
            try {
                bipartitions many(all, singles, sets.alloc);
                FAIL();
            } catch (const tree_count_overflow_error &e) {
                EXPECT_STREQ(e.what(), "Huge terrace encountered");
            }
        }
    }
}

TEST(TerraceConstraints, DerivedFromLocusTreesAndDeduplicated) {
    named_tree locus = parse_new_nwk("(((t0,t1),t2),t3);");
    // A constraint {left, shared, right} says that lca(left, shared) lies below lca(shared,
    // right). An inner child and its sibling yield one: ((t0,t1),t2) beside t3 gives {2, 0, 3},
    // and (t0,t1) beside t2 gives {1, 0, 2}.
    constraints list = compute_constraints({locus.tree});
    EXPECT_EQ(list, (constraints{{2, 0, 3}, {1, 0, 2}}));
    // Swapping left and shared keeps the meaning, so deduplication puts the smaller one first,
    // sorts the list and returns how many entries it dropped.
    EXPECT_EQ(deduplicate_constraints(list), 0u);
    EXPECT_EQ(list, (constraints{{0, 1, 2}, {0, 2, 3}}));

    constraints twice{{2, 0, 3}, {0, 2, 3}};
    EXPECT_EQ(deduplicate_constraints(twice), 1u);
    EXPECT_EQ(twice, (constraints{{0, 2, 3}}));

    // Both children inner: one constraint each.
    constraints balanced = compute_constraints({parse_new_nwk("((t0,t1),(t2,t3));").tree});
    EXPECT_EQ(balanced, (constraints{{1, 0, 3}, {2, 3, 0}}));
    EXPECT_TRUE(compute_constraints({parse_new_nwk("(t0,t1);").tree, tree{node()}}).empty());

    std::ostringstream out;
    name_map names{"gorilla", "human", "mouse"};
    out << constraint{0, 1, 2} << " " << utils::named_output<constraint>{{0, 1, 2}, &names};
    EXPECT_EQ(out.str(), "lca(0,1) < lca(1,2) lca(gorilla,human) < lca(human,mouse)");

    Pools p;
    utils::stack_allocator<index> &alloc = p.alloc;
    ranked_bitvector leaves(5, alloc);
    for (index i : {0, 1, 3}) {
        leaves.set(i);
    }
    leaves.update_ranks();
    constraints cs{{0, 1, 2}, {0, 1, 3}, {1, 3, 4}};
    // c_occ holds constraint indices, all three at the start. Taxa 2 and 4 are not in leaves,
    // which rules out the first and the last constraint.
    bitvector c_occ(3, alloc);
    c_occ.invert();
    EXPECT_EQ(members(filter_constraints(leaves, c_occ, cs, alloc)), (std::vector<index>{1}));
    // An active constraint merges its left and shared taxa, here 0 and 1. Taxon 3 has position 2
    // in leaves and stays by itself.
    union_find groups = apply_constraints(leaves, filter_constraints(leaves, c_occ, cs, alloc), cs,
                                          alloc);
    EXPECT_EQ(groups.simple_find(0), groups.simple_find(1));
    EXPECT_NE(groups.simple_find(0), groups.simple_find(2));
    bitvector none_set(3, alloc);
    union_find singles = apply_constraints(leaves, none_set, cs, alloc);
    for (index i = 0; i < 3; ++i) {
        EXPECT_TRUE(singles.is_representative(i));
    }
    // Taxa are renamed to their rank in leaves, so taxon 3 becomes 2.
    EXPECT_EQ(map_constraints(leaves, {{0, 1, 3}}), (constraints{{0, 1, 2}}));
    ranked_bitvector leafs = leaf_occ(parse_new_nwk("((a,b),c);").tree, alloc);
    EXPECT_EQ(members(leafs), (std::vector<index>{2, 3, 4}));
}

TEST(TerraceSupertree, RootChoiceAndRefusals) {
    index_map names{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}};
    tree five = parse_nwk("((a,b),((c,d),e));", names);
    bitmatrix occ = occurrence({"11", "10", "11", "01", "11"});
    EXPECT_EQ(find_comprehensive_taxon(occ), 0u); // the lowest of several
    supertree_data data = create_supertree_data(five, occ);
    EXPECT_EQ(data.root, 0u);
    EXPECT_EQ(data.num_leaves, 5u);
    // Rooted at a, locus 0 = (b,(c,e)) and locus 1 = ((c,d),e) below a. The triples that do
    // not name the root are {c,e}|b and {c,d}|e; each locus adds one more naming the root
    // (which any tree rooted at a meets).
    constraints away_from_root;
    index naming_root = 0;
    for (const constraint &c : data.constraints) {
        EXPECT_LT(c.left, c.shared);
        if (c.right == data.root) {
            ++naming_root;
        } else {
            away_from_root.push_back(c);
        }
    }
    EXPECT_EQ(away_from_root, (constraints{{2, 3, 4}, {2, 4, 1}}));
    EXPECT_EQ(naming_root, 2u);

    struct Case {
        tree t;
        bitmatrix occ;
        const char *message;
    };
    index_map three{{"a", 0}, {"b", 1}, {"c", 2}};
    // The order of the checks shows in the three-taxon cases: too few taxa is reported only where
    // some row is all ones. The last case has no such row and reports that instead.
    const Case cases[] = {
        {five, occurrence({"1", "1", "1", "1"}), "Mismatching size between tree and bitmatrix"},
        {parse_nwk("((a,b),c);", three), occurrence({"1", "1", "1"}), "Less than 4 taxa in nwk tree"},
        {parse_nwk("((a,b),c);", three), occurrence({"10", "01", "11"}),
         "Less than 4 taxa in nwk tree"},
        {parse_nwk("((a,b),c);", three), occurrence({"10", "01", "01"}),
         "No comprehensive taxon found"},
    };
    for (const Case &c : cases) {
        try {
            create_supertree_data(c.t, c.occ);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(create_supertree_data(five, occurrence({"10", "10", "01", "01", "01"})),
                 no_usable_root_error);

    bitmatrix columns = maximum_comprehensive_columnset(occurrence({"101", "111", "010"}));
    EXPECT_EQ(columns, occurrence({"101", "111", "010"}));
    // No row is all ones, so the row with the most ones decides, the first of them on a tie. Row 0
    // keeps columns 0 and 2, which cuts "011" to "01" and "110" to "10".
    EXPECT_EQ(maximum_comprehensive_columnset(occurrence({"101", "011", "110"})),
              occurrence({"11", "01", "10"}));
}

} // namespace terraces
