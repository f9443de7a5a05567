// Counting, checking, listing and printing terraces, checked against brute force: every
// unrooted binary tree on a small taxon set is generated and kept when it induces the species
// tree's subtree on every locus.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>

#include "terracount/lib/errors.h"
#include "tests/terracount/brute_force.h"
#include "terracount/lib/multitree.h"
#include "terracount/lib/parser.h"
#include "terracount/lib/supertree.h"
#include "terracount/lib/terrace.h"
#include "terracount/lib/trees.h"

namespace terraces {
namespace {

using namespace brute_force;

// Compares the terrace functions with small cases worked out by hand and with an exhaustive
// search. splits_of turns a rooted tree into a normalised list of splits, so trees that were
// parsed, enumerated or expanded from the compressed form can be held in sets and compared without
// regard to root or child order. taxon_names and taxon_indices are inverse to each other, so
// printed trees read back with the same taxon numbers. In the brute-force test, locus and occ
// carry the same presence data, one for the search and one for the library.
SplitList splits_of(const tree &t, int n) {
    std::vector<Mask> below(t.size(), 0);
    std::vector<Mask> sides;
    // Children have to come before their parent, because an inner node's mask is built from both
    // of theirs.
    for (index v : postorder(t)) {
        if (t[v].is_leaf()) {
            below[v] = Mask(1) << t[v].taxon();
        } else {
            below[v] = below[t[v].lchild()] | below[t[v].rchild()];
        }
        // The root has no edge above it and so no split. Its two children describe the same
        // unrooted edge from opposite sides, which normalise has to bring to one form.
        if (v != 0) {
            sides.push_back(below[v]);
        }
    }
    return normalise(sides, n);
}

name_map taxon_names(int n) {
    name_map names;
    for (int i = 0; i < n; ++i) {
        names.push_back("t" + std::to_string(i));
    }
    return names;
}

index_map taxon_indices(int n) {
    index_map indices;
    for (int i = 0; i < n; ++i) {
        indices["t" + std::to_string(i)] = i;
    }
    return indices;
}

// With the root taxon fixed, the other taxa - 1 leaves are free, which gives (2 * taxa - 5)!!
// trees: 3 for 4 taxa and 15 for 5.
supertree_data unconstrained_data(index taxa, index root) { return {{}, taxa, root}; }

} // namespace

TEST(TerraceCount, SmallCasesOverflowAndHugeTerraces) {
    struct Case {
        supertree_data data;
        index count;
    };
    // Constraint {0, 1, 2} on 5 taxa with root 4 leaves 5 trees: of the 15 rooted trees on leaves
    // 0 to 3, a third join 0 and 1 before 2.
    const Case cases[] = {
        {unconstrained_data(4, 0), 3},
        {{{{0, 1, 2}}, 4, 3}, 1},
        {unconstrained_data(5, 2), 15},
        {{{{0, 1, 2}}, 5, 4}, 5},
        {unconstrained_data(19, 18), double_factorial(33)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(count_terrace(c.data), c.count);
        EXPECT_EQ(count_terrace_bigint(c.data), c.count);
        EXPECT_EQ(check_terrace(c.data), c.count > 1);
        EXPECT_EQ(fast_count_terrace(c.data) > 1, c.count > 1);
    }

    // 35!! does not fit into 64 bits.
    supertree_data big = unconstrained_data(20, 0);
    // On overflow count_terrace returns none and count_terrace_bigint throws. fast_count_terrace
    // still answers 2, which is not the count but shows that there is more than one tree.
    EXPECT_EQ(count_terrace(big), none);
    EXPECT_EQ(fast_count_terrace(big), 2u);
    try {
        count_terrace_bigint(big);
        FAIL();
    } catch (const tree_count_overflow_error &e) {
        EXPECT_STREQ(e.what(), "Multiplication overflowed");
    }

    // One constraint beside 63 free taxa: 64 groups below the root.
    supertree_data huge{{{0, 1, 2}}, 66, 65};
    EXPECT_EQ(count_terrace(huge), none);
    EXPECT_EQ(fast_count_terrace(huge), none);
    try {
        count_terrace_bigint(huge);
        FAIL();
    } catch (const tree_count_overflow_error &e) {
        EXPECT_STREQ(e.what(), "Huge terrace encountered");
    }

    // A leaf set joined into one group has no tree.
    tree_enumerator<variants::count_callback<checked_uint<true>>> enumerator;
    // The first constraint joins 0 with 1 and the second 1 with 2. Leaves 0 to 2 then cannot be
    // split, which counts as 0 trees and is not an error.
    constraints joined{{0, 1, 2}, {1, 2, 0}, {0, 2, 1}};
    EXPECT_EQ(enumerator.run(4, joined, {false, false, false, true}).value(), 0u);
}

TEST(TerraceMultitree, CompressedFormsAndListingOrder) {
    name_map names = taxon_names(66);
    struct Case {
        supertree_data data;
        const char *compressed;
        index count;
    };
    // Braces stand for all trees on the listed leaves, and | separates alternatives. In the last
    // case the groups {t0,t1}, {t2} and {t3} split in three ways: the one with {t0,t1,t3} left
    // free counts 3 and the other two count 1 each, 5 in total.
    const Case cases[] = {
        {unconstrained_data(4, 3), "(t3,{t0,t1,t2})", 3},
        {unconstrained_data(4, 0), "({t1,t2,t3},t0)", 3},
        {{{{0, 1, 2}}, 4, 3}, "(t3,(t2,(t0,t1)))", 1},
        {{{{0, 1, 2}}, 5, 4}, "(t4,(t2,{t0,t1,t3})|(t3,(t2,(t0,t1)))|((t2,t3),(t0,t1)))", 5},
    };
    for (const Case &c : cases) {
        std::ostringstream out;
        EXPECT_EQ(print_terrace_compressed(c.data, names, out), c.count);
        EXPECT_EQ(out.str(), c.compressed);
        std::ostringstream listed;
        EXPECT_EQ(print_terrace(c.data, names, listed), c.count);
        std::string lines = listed.str();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), long(c.count));
    }

    std::ostringstream listed;
    print_terrace(unconstrained_data(4, 3), names, listed);
    EXPECT_EQ(listed.str(), "(t3,(t0,(t1,t2)));\n(t3,(t1,(t0,t2)));\n(t3,((t0,t1),t2));\n");

    // Too many free leaves to list: refused before the first tree, still printable compressed.
    supertree_data wide = unconstrained_data(66, 65);
    std::ostringstream refused;
    EXPECT_THROW(print_terrace(wide, names, refused), tree_count_overflow_error);
    EXPECT_TRUE(refused.str().empty());
    index calls = 0;
    EXPECT_THROW(enumerate_terrace(wide, [&](const tree &) { ++calls; }),
                 tree_count_overflow_error);
    EXPECT_EQ(calls, 0u);
    std::ostringstream compressed;
    print_terrace_compressed(wide, names, compressed);
    EXPECT_EQ(compressed.str().substr(0, 9), "(t65,{t0,");
    // An empty std::function throws when it is called, and enumerate_terrace lets that exception
    // through.
    EXPECT_THROW(enumerate_terrace(unconstrained_data(4, 3), {}), std::bad_function_call);
}

TEST(TerraceBruteForce, CountListAndCompressedFormMatchEveryDisplayingTree) {
    // The seed is fixed and the standard defines the sequence of mt19937, so the same cases come
    // up on each run. Taking % of the raw numbers keeps this true across standard libraries, whose
    // distributions may differ.
    std::mt19937 random(20261227);
    std::set<index> sizes_seen;
    for (int n = 5; n <= 9; ++n) {
        SCOPED_TRACE("taxa " + std::to_string(n));
        std::vector<SplitList> every;
        all_unrooted(first_three(n), 3, every);
        ASSERT_EQ(every.size(), double_factorial(2 * n - 5));
        name_map names = taxon_names(n);
        index_map indices = taxon_indices(n);
        for (int round = 0; round < 4; ++round) {
            Unrooted species = first_three(n);
            for (int taxon = 3; taxon < n; ++taxon) {
                species = insert_taxon(species, random() % species.edges.size(), taxon);
            }
            int loci = 2 + random() % 3;
            bool comprehensive = round != 3;
            int root = random() % n;
            std::vector<Mask> locus(loci, 0);
            bitmatrix occ(n, loci);
            for (int l = 0; l < loci; ++l) {
                for (int t = 0; t < n; ++t) {
                    // A taxon is in a locus with a chance of about 6 in 10, but in rounds 0 to 2
                    // root is in all of them. In round 3 taxon t is taken out of locus t % loci:
                    // with 3 loci, taxon 4 misses locus 1.
                    bool present = (comprehensive && t == root) || random() % 10 < 6;
                    if (!comprehensive && t % loci == l) {
                        present = false; // no taxon is in every locus
                    }
                    occ.set(t, l, present);
                    locus[l] |= Mask(present) << t;
                }
            }
            std::string text = newick_of(species);
            SCOPED_TRACE(text);
            tree t = parse_nwk(text, indices);
            if (!comprehensive) {
                EXPECT_THROW(create_supertree_data(t, occ), no_usable_root_error);
                continue;
            }
            SplitList species_splits = splits_of(species);
            std::set<SplitList> expected;
            for (const SplitList &candidate : every) {
                bool displays = true;
                for (int l = 0; l < loci && displays; ++l) {
                    displays = induced(candidate, locus[l]) == induced(species_splits, locus[l]);
                }
                if (displays) {
                    expected.insert(candidate);
                }
            }
            // The species tree displays its own subtrees, so its absence would point to the search
            // and not to the library.
            ASSERT_TRUE(expected.count(species_splits));
            sizes_seen.insert(expected.size());

            supertree_data data = create_supertree_data(t, occ);
            EXPECT_EQ(count_terrace(data), expected.size());
            EXPECT_EQ(count_terrace_bigint(data), expected.size());
            EXPECT_EQ(check_terrace(data), expected.size() > 1);

            std::ostringstream listed;
            EXPECT_EQ(print_terrace(data, names, listed), expected.size());
            std::set<SplitList> printed;
            std::istringstream lines(listed.str());
            std::string line;
            index line_count = 0;
            while (std::getline(lines, line)) {
                ++line_count;
                printed.insert(splits_of(parse_nwk(line, indices), n));
            }
            // printed is a set and hides repeats, so the number of lines is checked too. Both
            // together show that each expected tree is printed exactly once.
            EXPECT_EQ(line_count, expected.size());
            EXPECT_EQ(printed, expected);

            std::set<SplitList> enumerated;
            enumerate_terrace(data, [&](const tree &each) { enumerated.insert(splits_of(each, n)); });
            EXPECT_EQ(enumerated, expected);

            std::ostringstream compressed;
            print_terrace_compressed(data, names, compressed);
            std::string form = compressed.str();
            CompressedReader reader{form};
            std::vector<Rooted> expanded = reader.alternatives();
            // The reader has to end at the last character, or part of the compressed form was left
            // unread.
            EXPECT_EQ(reader.pos, form.size());
            std::set<SplitList> from_compressed;
            for (const Rooted &r : expanded) {
                from_compressed.insert(normalise(r.clusters, n));
            }
            EXPECT_EQ(expanded.size(), expected.size());
            EXPECT_EQ(from_compressed, expected);
        }
    }
    // The random cases must include trees alone on their terrace and real terraces.
    EXPECT_TRUE(sizes_seen.count(1));
    EXPECT_GE(sizes_seen.size(), 4u);
    std::ostringstream seen;
    for (index s : sizes_seen) {
        seen << s << " ";
    }
    RecordProperty("terrace_sizes", seen.str());
}

} // namespace terraces
