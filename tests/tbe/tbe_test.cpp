// The transfer bootstrap: its reader on the documented example, its taxon sets, the transfer
// distances against a brute-force comparison of every pair of branches on random trees, the
// supports against the mean of those distances, and malformed input refused with exit 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tbe/tbe.h"

namespace {

// ------------------------------------------------------------------ reader and sets

TEST(TbeReader, TheDocumentedExample) {
    // With an empty table the parser fills it with the taxa in reading order. Branches are
    // numbered in reading order too: t1 is 0, t2 is 1, the inner branch 2, t3 is 3 and t4 is 4.
    // The six nodes are the four leaves, the root and the inner node.
    std::vector<std::string> table;
    auto tree = complete_parse_nh("(t1:0.1,t2:0.2,(t3:0.3,t4:0.4)95:0.5);", table);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->nb_taxa, 4);
    EXPECT_EQ(tree->a_nodes.size(), 6u);
    EXPECT_EQ(tree->a_edges.size(), 5u);
    EXPECT_EQ(table, std::vector<std::string>({"t1", "t2", "t3", "t4"}));
    // Three neighbours are the parent and the two children. The depth is the size of the smaller
    // side of the split, here 2 of 4 taxa.
    const tbe_edge &inner = tree->a_edges[2];
    EXPECT_EQ(tree->a_nodes[inner.right].neighbour_count(), 3);
    EXPECT_TRUE(inner.has_support);
    EXPECT_EQ(inner.support, 95.0);
    EXPECT_EQ(inner.topo_depth, 2);
    EXPECT_EQ(tree->a_nodes[tree->a_edges[3].right].name, "t3");
    std::string out;
    write_nh_tree(*tree, out);
    EXPECT_EQ(out, "(t1:0.100000,t2:0.200000,(t3:0.300000,t4:0.400000)95:0.500000);\n");
}

TEST(TbeReader, NamesLengthsAndRefusedTexts) {
    // Accepted texts are checked through what is written back: a missing or negative length
    // becomes 0, quotes and bracketed comments go, and the root's label and length are not
    // written. The refused ones lack the outer parentheses or the semicolon, have a node with a
    // single child, or have a leaf without a name.
    struct Case {
        const char *text;
        const char *written; // null: refused
    } cases[] = {
        {"(a,b,(c,d));", "(a:0.000000,b:0.000000,(c:0.000000,d:0.000000):0.000000);\n"},
        {"('q a':1,b:-2,(c[x]:1,d:2)lab[&c]:3)top:9;", "(q a:1.000000,b:0.000000,(c:1.000000,d:2.000000)lab:3.000000);\n"},
        {"a,b;", nullptr},
        {"(a,b)", nullptr},
        {"(a);", nullptr},
        {"(a,((b,c)));", nullptr},
        {"(a,b,:1);", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<std::string> table;
        // A refusal of this kind returns a null tree to the caller instead of ending the process;
        // the capture keeps its messages out of the test log.
        testing::internal::CaptureStderr();
        auto tree = complete_parse_nh(c.text, table);
        testing::internal::GetCapturedStderr();
        if (!c.written) {
            EXPECT_FALSE(tree) << c.text;
            continue;
        }
        ASSERT_TRUE(tree) << c.text;
        std::string out;
        write_nh_tree(*tree, out);
        EXPECT_EQ(out, c.written);
    }
    // These errors end the process. EXPECT_EXIT runs the statement in a child process, so the
    // names it adds to the table are not seen here and the table is still empty for the next
    // check.
    std::vector<std::string> table;
    EXPECT_EXIT(complete_parse_nh("(a,b,a);", table), ::testing::ExitedWithCode(2), "ERROR: Fatal error: duplicate taxon a.\n$");
    EXPECT_EXIT(complete_parse_nh("(a,,b);", table), ::testing::ExitedWithCode(2), "ERROR: .*begin > end");
    EXPECT_EXIT(complete_parse_nh("(a:x,b,c);", table), ::testing::ExitedWithCode(2), "ERROR: .*unable to parse a number");
    // A table that already holds names fixes the taxon set: a name outside it is fatal rather than
    // added.
    table = {"a", "b", "c"};
    EXPECT_EXIT(complete_parse_nh("(a,b,z);", table), ::testing::ExitedWithCode(2), "ERROR: .*taxon z not found");
}

TEST(TbeBitSet, CountsAndWidths) {
    // The widths lie around the 64-bit word boundary: 63 and 64 taxa need one word, 65 need two
    // and 130 need three.
    for (int n : {63, 64, 65, 130}) {
        id_hash_table set = create_id_hash_table(n);
        EXPECT_EQ(set.words.size(), static_cast<size_t>((n + 63) / 64));
        // add_id returns 0 for a new taxon and 2 for one already present, which must not raise
        // num_items again.
        EXPECT_EQ(add_id(set, 3), 0);
        EXPECT_EQ(add_id(set, 3), 2);
        EXPECT_EQ(add_id(set, n - 1), 0);
        EXPECT_EQ(set.num_items, 2);
        id_hash_table complement = create_id_hash_table(n);
        complement_id_hashtable(complement, set, n);
        // The complement counts n - 2 taxa, so the unused high bits of the last word must stay out
        // of it: with n = 65, 63 of that word's 64 bits belong to no taxon.
        EXPECT_EQ(complement.num_items, n - 2);
        EXPECT_EQ(lookup_id(complement, 3), 0);
        EXPECT_EQ(lookup_id(complement, 4), 1);
        // The first set is merged into the second. Merging a set into itself changes nothing, and
        // {0, 3} merged into {3, n - 1} gives three items because the shared 3 counts once.
        update_id_hashtable(set, set);
        EXPECT_EQ(set.num_items, 2);
        id_hash_table other = create_id_hash_table(n);
        add_id(other, 3);
        add_id(other, 0);
        update_id_hashtable(other, set);
        EXPECT_EQ(set.num_items, 3);
        EXPECT_EXIT(lookup_id(set, n), ::testing::ExitedWithCode(2), "ERROR: .*lookup_id: taxon ID");
    }
}

// ------------------------------------------------------------------ brute force

// A random binary unrooted tree on taxa t0 .. t(n-1) with names in shuffled order.
// With `triple`, the first join takes three subtrees, so the tree has an inner node of four
// branches.
std::string random_tree(int n, std::mt19937 &rng, bool triple = false) {
    // Each part is the text of a finished subtree. Joining two parts shortens the list by one
    // until three are left, which become the root's children, so n must be at least 3.
    std::vector<std::string> parts;
    for (int i = 0; i < n; i++)
        parts.push_back("t" + std::to_string(i));
    std::shuffle(parts.begin(), parts.end(), rng);
    // Joining three parts removes two from the list, so five taxa are the fewest that still leave
    // three for the root. With four taxa the request is ignored and the tree is binary.
    if (triple && n >= 5) {
        std::string joined = "(" + parts[0] + ":0.1," + parts[1] + ":0.1," + parts[2] + ":0.1)";
        parts.erase(parts.begin(), parts.begin() + 3);
        parts.push_back(joined);
    }
    while (parts.size() > 3) {
        std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
        size_t a = pick(rng), b = pick(rng);
        if (a == b)
            continue;
        std::string joined = "(" + parts[a] + ":0.1," + parts[b] + ":0.2)";
        // The larger index goes first, since erasing shifts everything behind it: with a = 1 and b
        // = 4, erasing 1 first would move the part at 4 to 3.
        parts.erase(parts.begin() + std::max(a, b));
        parts.erase(parts.begin() + std::min(a, b));
        parts.push_back(joined);
    }
    return "(" + parts[0] + ":0.1," + parts[1] + ":0.1," + parts[2] + ":0.1);";
}

// The taxon names below every branch, by a plain walk.
std::vector<std::set<std::string>> sides(const tbe_tree &tree) {
    // The result is indexed like a_edges and holds the taxa on the side away from the root.
    std::vector<std::set<std::string>> below(tree.a_edges.size());
    std::function<std::set<std::string>(int)> walk = [&](int node) {
        const tbe_node &n = tree.a_nodes[node];
        std::set<std::string> s;
        if (n.neighbour_count() == 1)
            s.insert(n.name);
        // Neighbour 0 of a node other than the root is its parent, so the walk starts at 1 there;
        // starting at 0 would climb back up and not end. At the root every neighbour is a child.
        for (int k = node == tree.root ? 0 : 1; k < n.neighbour_count(); k++) {
            std::set<std::string> c = walk(n.neighbours[k]);
            below[n.br[k]] = c;
            s.insert(c.begin(), c.end());
        }
        return s;
    };
    walk(tree.root);
    return below;
}

// A branch splits the taxa in two and either side may be the one given, so the distance to the
// complement, n - h, counts as well. With n = 5, {t1, t2} against {t3, t4, t5} gives h = 5 and a
// distance of 0: it is the same split.
int transfer_distance(const std::set<std::string> &a, const std::set<std::string> &b, int n) {
    std::vector<std::string> diff;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff));
    int h = static_cast<int>(diff.size());
    return std::min(h, n - h);
}

TEST(TransferDistances, MatchEveryPairComparedDirectly) {
    std::mt19937 rng(42);
    for (int n : {4, 5, 7, 12, 20}) {
        for (int round = 0; round < 6; round++) {
            std::vector<std::string> table;
            // The first parse fills the table and the second looks its names up there, so both
            // trees use the same taxon ids.
            auto ref = complete_parse_nh(random_tree(n, rng), table);
            // every other bootstrap tree with a polytomy
            auto boot = complete_parse_nh(random_tree(n, rng, round % 2 == 1), table);
            ASSERT_TRUE(ref && boot);
            const int m = static_cast<int>(ref->a_edges.size());
            // An unrooted binary tree on n taxa has 2n - 2 nodes and 2n - 3 branches, 8 and 7 for
            // n = 5. A bootstrap tree with a node of four branches has one fewer of each.
            TransferMatrices matrices = reset_matrices(n, m, 2 * n - 2);
            // Both passes work on the same matrices, and the minima are read after the second.
            update_all_i_c_post_order_ref_tree(*ref, *boot, matrices);
            update_all_i_c_post_order_boot_tree(*ref, *boot, matrices);
            auto ref_sides = sides(*ref), boot_sides = sides(*boot);
            for (int e = 0; e < m; e++) {
                // No distance exceeds n / 2, so n is a safe start for the minimum.
                int best = n;
                for (const auto &b : boot_sides)
                    best = std::min(best, transfer_distance(ref_sides[e], b, n));
                EXPECT_EQ(matrices.min_dist[e], best) << "n " << n << " branch " << e;
                // the branch named as the closest is at that distance
                EXPECT_EQ(transfer_distance(ref_sides[e], boot_sides[matrices.min_dist_boot_edge[e]], n), best);
                // The taxa to move are what separates the two splits, so their number must equal
                // the distance.
                std::vector<int> moved = species_to_move(ref->a_edges[e], boot->a_edges[matrices.min_dist_boot_edge[e]],
                                                         best, n);
                EXPECT_EQ(static_cast<int>(moved.size()), best);
            }
        }
    }
}

TEST(TransferSupport, MeanDistancesAndAtLeastTheBootstrapProportion) {
    std::mt19937 rng(7);
    const int n = 14;
    std::vector<std::string> table;
    const std::string ref_text = random_tree(n, rng);
    auto ref = complete_parse_nh(ref_text, table);
    // The reference itself is the first of ten replicates, which gives each branch at least one
    // exact match; hence the weights of one tenth below.
    std::vector<std::string> boots = {ref_text};
    for (int i = 0; i < 9; i++)
        boots.push_back(random_tree(n, rng));
    auto ref_sides = sides(*ref);
    std::vector<double> mean(ref->a_edges.size(), 0.0), proportion(ref->a_edges.size(), 0.0);
    for (const std::string &text : boots) {
        // Parsing gets a copy, so the table later handed to tbe is exactly the one the reference
        // filled.
        std::vector<std::string> scratch = table;
        auto boot = complete_parse_nh(text, scratch);
        auto boot_sides = sides(*boot);
        for (size_t e = 0; e < ref_sides.size(); e++) {
            int best = n;
            for (const auto &b : boot_sides)
                best = std::min(best, transfer_distance(ref_sides[e], b, n));
            mean[e] += best / 10.0;
            // Distance 0 means that the replicate contains the branch, so this sums to the
            // ordinary bootstrap proportion.
            proportion[e] += best == 0 ? 0.1 : 0.0;
        }
    }
    std::string stats;
    testing::internal::CaptureStderr();
    tbe(*ref, nullptr, boots, table, &stats, 0.3, true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stats.rfind("EdgeId\tDepth\tMeanMinDist\n", 0), 0u);
    for (const tbe_edge &e : ref->a_edges) {
        // Branches to a leaf have depth 1, and the formula below would divide by zero.
        if (ref->a_nodes[e.right].neighbour_count() == 1)
            continue;
        // The mean distance is scaled by depth - 1: a depth of 3 and a mean of 0.5 give 1 - 0.5 /
        // 2 = 0.75.
        const double expected = 1.0 - mean[e.id] / (e.topo_depth - 1);
        EXPECT_NEAR(e.support, expected, 1e-12) << "branch " << e.id;
        EXPECT_GE(e.support, proportion[e.id] - 1e-12) << "branch " << e.id;
        char line[64];
        std::snprintf(line, sizeof(line), "%d\t%d\t%f\n", e.id, e.topo_depth, mean[e.id]);
        EXPECT_NE(stats.find(line), std::string::npos) << line;
        EXPECT_EQ(ref->a_nodes[e.right].name, std::to_string(e.support).substr(0, ref->a_nodes[e.right].name.size()));
    }
}

TEST(TransferSupport, FourTaxonCases) {
    const char *ref_text = "(t1:1,t2:1,(t3:1,t4:1):1);";
    // The inner branch has depth 2, so its support is 1 minus the mean distance. The tree that
    // groups t2 with t4 has no such split, but its branch to t4 is one taxon away from {t3, t4}:
    // distance 1, support 0. Averaged with an exact match, this gives 0.5.
    struct Case {
        std::vector<std::string> boots;
        const char *label;
    } cases[] = {
        {{ref_text}, "1.000000"},
        {{"(t1:1,t3:1,(t2:1,t4:1):1);"}, "0.000000"},
        {{ref_text, "(t1:1,t3:1,(t2:1,t4:1):1);"}, "0.500000"},
        {{}, ""}, // nothing compared: the label stays as read
    };
    for (const Case &c : cases) {
        std::vector<std::string> table;
        auto ref = complete_parse_nh(ref_text, table);
        testing::internal::CaptureStderr();
        tbe(*ref, nullptr, c.boots, table, nullptr, 0.3, true);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ref->a_nodes[ref->a_edges[2].right].name, c.label);
    }
}

// ------------------------------------------------------------------ files

std::string temp(const std::string &name) { return ::testing::TempDir() + "tbe_" + name; }
// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next one runs. Opening truncates, so a name can be reused.
void write(const std::string &name, const std::string &text) { std::ofstream(name) << text; }
std::string read(const std::string &name) {
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MainTbe, WritesTheTreeRawTreeAndStatistics) {
    write(temp("ref"), "(t1:1,t2:1,(t3:1,t4:1)100:1);\n");
    // The second tree is the first with its children swapped, which is the same set of splits. The
    // blank line is skipped. Had the last text been counted, the mean distance would be 1/3 and
    // not 0.
    write(temp("boot"), "(t1:1,t2:1,(t3:1,t4:1):1);\n(t2:1,t1:1,(t4:1,t3:1):1);\n  \n(t1:1,t3:1,(t2:1,t4:1):1");
    testing::internal::CaptureStderr();
    main_tbe(temp("ref").c_str(), temp("boot").c_str(), temp("out").c_str(), temp("raw").c_str(),
             temp("stat").c_str(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Num trees: 2\n"), std::string::npos); // the text without ';' is no tree
    // The computed support replaces the label 100 of the input.
    EXPECT_EQ(read(temp("out")), "(t1:1.000000,t2:1.000000,(t3:1.000000,t4:1.000000)1.000000:1.000000);\n");
    EXPECT_EQ(read(temp("raw")), "(t1:1.000000,t2:1.000000,(t3:1.000000,t4:1.000000)2|0.000000|2:1.000000);\n");
    EXPECT_EQ(read(temp("stat")), "EdgeId\tDepth\tMeanMinDist\n2\t2\t0.000000\nTaxon\ttIndex\nt1\t0.000000\n"
                                  "t2\t0.000000\nt3\t0.000000\nt4\t0.000000\n");
}

TEST(MainTbe, MalformedReferenceEndsWithTheFatalErrorAndNoOutput) {
    struct Case {
        const char *reference;
        const char *message;
    } cases[] = {
        {"(t1,t2,(t3,t4)", "ERROR: Unexpected EOF while parsing the reference tree! Aborting.\n$"},
        {"t1,t2;", "ERROR: The reference tree in .* is not a syntactically correct NH tree.\n$"},
        {"(t1,t1,t2);", "ERROR: Fatal error: duplicate taxon t1.\n$"},
    };
    write(temp("boots"), "(t1,t2,(t3,t4));\n");
    for (const Case &c : cases) {
        write(temp("bad"), c.reference);
        // The file is removed first, so that finding it afterwards could only mean that this run
        // wrote it. The child process shares the file system, which lets the parent check.
        std::remove(temp("badout").c_str());
        EXPECT_EXIT(main_tbe(temp("bad").c_str(), temp("boots").c_str(), temp("badout").c_str(), nullptr, nullptr, 1),
                    ::testing::ExitedWithCode(2), c.message);
        EXPECT_FALSE(std::ifstream(temp("badout")).good()) << c.reference;
    }
    EXPECT_EXIT(main_tbe(temp("absent").c_str(), temp("boots").c_str(), temp("badout").c_str(), nullptr, nullptr, 1),
                ::testing::ExitedWithCode(2), "ERROR: File .*absent not found or impossible to access media. Aborting.\n$");
    // a NUL byte in the reference or in a replicate would end its tree unseen
    std::ofstream(temp("nulref"), std::ios::binary) << std::string("(t1,t2,(t3,\0t4));\n", 18);
    // The string is built with its length, 18, because a plain literal would stop at the NUL.
    // Eleven characters precede it, hence column 12.
    EXPECT_EXIT(main_tbe(temp("nulref").c_str(), temp("boots").c_str(), temp("badout").c_str(), nullptr, nullptr, 1),
                ::testing::ExitedWithCode(2), "nulref, line 1, column 12: a NUL byte \\(character code 0\\)");
    write(temp("ref"), "(t1,t2,(t3,t4));\n");
    std::ofstream(temp("nulboots"), std::ios::binary) << std::string("(t1,t2,(t3,t4));\n(t1,\0t3,(t2,t4));\n", 35);
    EXPECT_EXIT(main_tbe(temp("ref").c_str(), temp("nulboots").c_str(), temp("badout").c_str(), nullptr, nullptr, 1),
                ::testing::ExitedWithCode(2), "nulboots, line 2, column 5: a NUL byte \\(character code 0\\)");
}

} // namespace
