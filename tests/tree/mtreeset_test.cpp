// Tree collections: reading, consistency, split counts and Robinson-Foulds distances.
#include "tree/plain/mtreeset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/tree/random_newick.h"
#include "tests/utils/truncated_gzip.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "tree/plain/splitgraph.h"

namespace {

// The stream closes when the function returns, so the content is on disk before a reader opens the
// path. Removing the file is left to the caller.
std::string temp_file(const std::string &name, const std::string &content) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream out(path);
    out << content;
    return path;
}

// One tree goes on each line in vector order, so tree i of a set read from the file corresponds to
// entry i of the vector.
std::string trees_text(const std::vector<random_newick::Tree> &trees) {
    std::string text;
    for (auto &tree : trees)
        text += tree.newick() + "\n";
    return text;
}

TEST(MTreeSetTest, BurninAndMaximumCount) {
    std::string content;
    // Each tree has a leaf of its own, t0 to t9, which tells which trees were loaded and makes the
    // taxon sets differ.
    for (int i = 0; i < 10; i++)
        content += "(a,b,(c,t" + std::to_string(i) + "));\n";
    std::string file = temp_file("burnin.tre", content);
    bool rooted = false;
    testing::internal::CaptureStdout();
    // Skipping three trees and taking at most five leaves those with t3 to t7.
    MTreeSet trees(file.c_str(), rooted, 3, 5);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(trees.size(), 5u);
    EXPECT_NE(trees[0]->findLeafName("t3"), nullptr);
    EXPECT_NE(trees[4]->findLeafName("t7"), nullptr);
    EXPECT_NE(out.find("3 beginning tree(s) discarded\n"), std::string::npos);
    EXPECT_NE(out.find("5 tree(s) loaded (0 rooted and 5 unrooted)\n"), std::string::npos);
    EXPECT_FALSE(trees.equal_taxon_set);
    // Without a weight file every tree weighs 1, so the sum equals the number of trees.
    EXPECT_EQ(trees.sumTreeWeights(), 5);

    // A maximum of 0 loads nothing; it does not mean that there is no limit.
    MTreeSet none(file.c_str(), rooted, 0, 0);
    EXPECT_TRUE(none.empty());
    EXPECT_EXIT(MTreeSet(file.c_str(), rooted, 11, 5), ::testing::ExitedWithCode(2), "Burnin value is too large.");
    // A burn-in equal to the ten trees in the file is refused like a larger one, because no tree
    // would be left.
    EXPECT_EXIT(MTreeSet(file.c_str(), rooted, 10, 5), ::testing::ExitedWithCode(2), "Burnin value is too large.");

    // weights after the same burn-in and maximum
    std::string weights = temp_file("weights.txt", "9 9 9 1 2 3 4 5 6 7");
    MTreeSet weighted(file.c_str(), rooted, 3, 5, weights.c_str());
    // The three leading 9s belong to the discarded trees. Reading stops after five weights, so 6
    // and 7 are never used.
    EXPECT_EQ(weighted.tree_weights, (IntVector{1, 2, 3, 4, 5}));
    // Reading ends at the x, which leaves two weights, 1 and 2, for five trees.
    std::string short_weights = temp_file("short.txt", "9 9 9 1 2 x 4 5");
    EXPECT_EXIT(MTreeSet(file.c_str(), rooted, 3, 5, short_weights.c_str()), ::testing::ExitedWithCode(2),
                "Tree file and tree weight file have different number of entries");
    IntVector values;
    // Called directly, the reader skips one value and treats the x as the end of the list without
    // an error; comparing the count is the caller's task.
    readIntVector(short_weights.c_str(), 1, 100, values);
    EXPECT_EQ(values, (IntVector{9, 9, 1, 2}));
    EXPECT_EXIT(readIntVector("/nonexistent-dir/w.txt", 0, 5, values), ::testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again. /nonexistent-dir/w.txt");
    EXPECT_EXIT(MTreeSet("/nonexistent-dir/t.tre", rooted, 0, 5), ::testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again. /nonexistent-dir/t.tre");
    for (const std::string &f : {file, weights, short_weights})
        std::remove(f.c_str());
}

TEST(MTreeSetTest, GzipInputAndConsistency) {
    std::string path = ::testing::TempDir() + "/consistent.tre.gz";
    {
        // The inner block closes the compressed stream, which has to happen before the file is
        // opened for reading.
        ogzstream out(path.c_str());
        out << "(d,c,(b,a));\n((a,b),c,d);\n(a,b,(c,e));\n";
    }
    bool rooted = false;
    testing::internal::CaptureStdout();
    MTreeSet trees(path.c_str(), rooted, 0, 100);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(trees.size(), 3u);
    // The third tree has e in place of d.
    EXPECT_FALSE(trees.equal_taxon_set);
    EXPECT_NE(out.find("Trees have different taxa sets\n"), std::string::npos);
    // the first two trees share one numbering by name order
    for (int t = 0; t < 2; t++)
        for (const char *name : {"a", "b", "c", "d"})
            EXPECT_EQ(trees[t]->findLeafName(name)->id, name[0] - 'a');
    std::remove(path.c_str());

    // a compressed weight file is read like a plain one
    std::string weights = ::testing::TempDir() + "/weights.txt.gz";
    {
        ogzstream out(weights.c_str());
        // Line ends separate values like blanks do. One value is skipped and at most two are
        // taken, so 7 stays unread.
        out << "4 5 6\n7\n";
    }
    IntVector values;
    readIntVector(weights.c_str(), 1, 2, values);
    EXPECT_EQ(values, (IntVector{5, 6}));
    std::remove(weights.c_str());

    IntVector category;
    MTreeSet same;
    StrVector texts{"(0,1,(2,3));", "(1,0,(3,2));", "(0,2,(1,3));"};
    bool r = false;
    same.init(texts, r);
    // The second text is the first with its leaves turned around, so both fall into one category.
    // Categories are numbered in order of first appearance, which gives 0, 0, 1.
    EXPECT_EQ(same.categorizeDistinctTrees(category), 2);
    EXPECT_EQ(category, (IntVector{0, 0, 1}));
    EXPECT_FALSE(same.isRooted());
}

// A compressed tree file cut off after a complete tree is a read error, not a shorter file.
TEST(MTreeSetTest, CutOffCompressedFileIsAReadError) {
    // The 25 whole trees in head could pass for a complete file, so the run must end with an error
    // and not return a set of 25.
    std::string head, tail;
    for (int i = 0; i < 50; i++)
        (i < 25 ? head : tail) += "(a,b,(c,t" + std::to_string(i) + "));\n";
    const std::string path = ::testing::TempDir() + "/cut.tre.gz";
    // The broken file is a precondition of the check below; without it the same exit would come
    // from a missing file.
    ASSERT_TRUE(write_gzip_cut_after(path, head, tail));
    bool rooted = false;
    EXPECT_EXIT(MTreeSet(path.c_str(), rooted, 0, 100), ::testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again. " + path);
    std::remove(path.c_str());
}

TEST(MTreeSetTest, BuiltFromTexts) {
    // The empty text in the middle is skipped, so three texts make two trees.
    StrVector texts{"((1,0),(2,3));", "", "(0,1,(2,3));"};
    bool rooted = false;
    MTreeSet numbered;
    numbered.init(texts, rooted);
    ASSERT_EQ(numbered.size(), 2u);
    EXPECT_TRUE(numbered[0]->rooted);
    // The added root leaf is numbered behind the taxa 0 to 3, and the numeric names still serve as
    // ids.
    EXPECT_EQ(numbered[0]->findLeafName(ROOT_NAME)->id, 4);
    EXPECT_EQ(numbered[0]->findLeafName("0")->id, 0);
    // A rooted tree among the texts does not change the caller's flag.
    EXPECT_FALSE(rooted);

    StrVector named{"(x,y,(z,w));"};
    StrVector order{"w", "z", "y", "x"};
    MTreeSet by_names;
    // The order list decides the ids: x is written first in the tree but stands last in the list,
    // so it gets 3.
    by_names.init(named, order, rooted);
    EXPECT_EQ(by_names[0]->findLeafName("w")->id, 0);
    EXPECT_EQ(by_names[0]->findLeafName("x")->id, 3);

    StringIntMap by_text{{"(0,1,(2,3));", 0}, {"(0,2,(1,3));", 1}};
    IntVector weights{0, 7};
    MTreeSet weighted;
    // The tree with weight 0 is left out altogether, so one tree of weight 7 remains.
    weighted.init(by_text, rooted, weights);
    ASSERT_EQ(weighted.size(), 1u);
    EXPECT_EQ(weighted.tree_weights[0], 7);
}

TEST(MTreeSetTest, DistinctTextsGiveTheSplitsOfEveryCopy) {
    // three topologies of six taxa in copies 3, 2 and 1, mixed and with empty texts between;
    // the last holds a split {1,2} that neither of the others has
    const std::string a = "(0,1,((2,3),(4,5)));", b = "(0,2,((1,3),(4,5)));", c = "(0,3,((1,2),(4,5)));";
    // Without the two empty texts six trees remain: a three times, b twice and c once.
    StrVector texts{a, b, "", a, c, b, "", a};
    bool rooted = false;
    MTreeSet every, distinct;
    every.init(texts, rooted);
    // Copies are recognised by their text and kept once, with the number of copies as the weight.
    distinct.initDistinct(texts, rooted);
    ASSERT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct.tree_weights, (IntVector{3, 2, 1}));
    EXPECT_EQ(distinct.sumTreeWeights(), every.sumTreeWeights());
    // first copies in order: the third tree is c's
    EXPECT_EQ(distinct[2]->findLeafName("3")->neighbors[0]->node, distinct[2]->findLeafName("0")->neighbors[0]->node);
    EXPECT_EQ(distinct[0]->findLeafName("4")->id, 4);

    std::vector<std::string> names{"0", "1", "2", "3", "4", "5"};
    SplitGraph sg_every, sg_distinct;
    SplitIntMap hash_every, hash_distinct;
    // The threshold of -1 is below every weight here, so no split is dropped from either graph.
    every.convertSplits(names, sg_every, hash_every, 1, -1, nullptr, false);
    distinct.convertSplits(names, sg_distinct, hash_distinct, 1, -1, nullptr, false);
    // the same splits, in the same order, with the same weights and counts
    ASSERT_EQ(sg_distinct.size(), sg_every.size());
    // Six splits are trivial, one for each taxon. Each topology has three others, of which {4,5}
    // is common to all: 1 + 3 * 2 = 7.
    EXPECT_EQ(sg_every.size(), 6u + 7u);
    for (size_t j = 0; j < sg_every.size(); ++j) {
        EXPECT_TRUE(*sg_every[j] == *sg_distinct[j]) << j;
        EXPECT_EQ(sg_every[j]->getWeight(), sg_distinct[j]->getWeight()) << j;
        // The start values differ on purpose: if neither lookup set its count, the comparison
        // would still fail.
        int count_every = -1, count_distinct = -2;
        hash_every.findSplit(sg_every[j], count_every);
        hash_distinct.findSplit(sg_distinct[j], count_distinct);
        EXPECT_EQ(count_every, count_distinct) << j;
    }
    // This split occurs in c alone, which was given once.
    Split ab(6, 0.0, IntVector{1, 2});
    int count = 0;
    ASSERT_NE(hash_distinct.findSplit(&ab, count), nullptr);
    EXPECT_EQ(count, 1);
    Split ef(6, 0.0, IntVector{4, 5});
    ASSERT_NE(hash_distinct.findSplit(&ef, count), nullptr);
    // The count adds up copies and not distinct trees: 3 + 2 + 1 = 6.
    EXPECT_EQ(count, 6);
}

TEST(MTreeSetTest, SplitCountsAndWeights) {
    // ten trees; the split {a,b} is in all of them with lengths 1..10, {d,e} only in the first
    // six, {c,e} in the other four
    std::string content;
    // The length of the branch above a and b equals the tree's number, so a sum or a mean over the
    // trees gives a value that can be checked by hand.
    for (int i = 1; i <= 10; i++) {
        if (i <= 6)
            content += "((a:1,b:1):" + std::to_string(i) + ",c:1,(d:1,e:1):1);\n";
        else
            content += "((a:1,b:1):" + std::to_string(i) + ",d:1,(c:1,e:1):1);\n";
    }
    std::string file = temp_file("splits.tre", content);
    bool rooted = false;
    MTreeSet trees(file.c_str(), rooted, 0, 100);
    std::remove(file.c_str());

    // The types differ in how a split gets its weight: 1 counts trees, 2 sums the lengths to 55, 3
    // divides the sum by all ten trees, and 4 divides it by the trees that have the split.
    struct Case {
        int type;
        double ab_weight;
    } cases[] = {{1, 10}, {2, 55}, {3, 5.5}, {4, 5.5}};
    for (const Case &c : cases) {
        SplitGraph sg;
        SplitIntMap hash;
        // The threshold of -1000 keeps every split whatever its weight.
        trees.convertSplits(sg, hash, c.type, -1000);
        Split ab(5, 0.0, IntVector{0, 1});
        int count;
        Split *found = hash.findSplit(&ab, count);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(count, 10);
        EXPECT_DOUBLE_EQ(found->getWeight(), c.ab_weight) << c.type;
        Split de(5, 0.0, IntVector{3, 4});
        // The split {a,b} is in all ten trees, so types 3 and 4 agree on it. {d,e} tells them
        // apart: six lengths of 1 give 6 / 10 = 0.6 or 6 / 6 = 1.
        found = hash.findSplit(&de, count);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(count, 6);
        if (c.type == 3) {
            EXPECT_DOUBLE_EQ(found->getWeight(), 0.6);
        }
        if (c.type == 4) {
            EXPECT_DOUBLE_EQ(found->getWeight(), 1.0);
        }
        // Five trivial splits come with {a,b}, {d,e} and {c,e}.
        EXPECT_EQ(sg.getNSplits(), 5 + 3);
    }
    SplitGraph tagged;
    SplitIntMap tag_hash;
    // The names are listed in reverse, yet {0,1} below still means a and b, found in all ten
    // trees. Splits follow the leaf ids of the trees and not the order of this list.
    std::vector<std::string> taxname{"e", "d", "c", "b", "a"};
    // The tag is a writable array because the parameter takes a plain char pointer. With "ALL" the
    // label of a split lists the numbers of its trees, counted from 1.
    char tag[] = "ALL";
    trees.convertSplits(taxname, tagged, tag_hash, 1, 6.5, tag);
    // the weight threshold drops {c,e} (4) and {d,e} (6), keeps {a,b} and the trivial splits (10)
    EXPECT_EQ(tagged.getNSplits(), 6);
    Split ab(5, 0.0, IntVector{0, 1});
    ASSERT_NE(tag_hash.findSplit(&ab), nullptr);
    EXPECT_EQ(tag_hash.findSplit(&ab)->label, "@1@2@3@4@5@6@7@8@9@10");

    SplitGraph frequent;
    testing::internal::CaptureStdout();
    // Here the bound applies to the share of trees: {c,e} has 4 / 10 and goes, {d,e} has 6 / 10
    // and stays, so 8 - 1 = 7 splits remain.
    trees.convertSplits(frequent, 0.5, 1, -1000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("1 split(s) discarded because frequency <= 0.5"), std::string::npos);
    EXPECT_EQ(frequent.getNSplits(), 7);
}

// The parameter is passed on to random_tree and also picks the seed, so the two runs work on
// different trees that are the same on each run.
class RobinsonFouldsTest : public ::testing::TestWithParam<bool> {};

TEST_P(RobinsonFouldsTest, AllPairsAgreeWithBruteForce) {
    std::mt19937 rng(GetParam() ? 11 : 7);
    // Four taxa allow a single inner branch, the smallest case with a distance at all; 40 taxa
    // exercise larger splits.
    for (int ntaxa : {4, 9, 40}) {
        std::vector<random_newick::Tree> reference;
        for (int i = 0; i < 12; i++)
            reference.push_back(random_newick::random_tree(ntaxa, rng, GetParam()));
        // a repeated tree gives distance 0
        reference.push_back(reference[3]);
        std::string file = temp_file("rf.tre", trees_text(reference));
        bool rooted = false;
        testing::internal::CaptureStdout();
        MTreeSet trees(file.c_str(), rooted, 0, 1000);
        testing::internal::GetCapturedStdout();
        int n = static_cast<int>(trees.size());
        // The brute-force count is given the same threshold, so both sides leave out the same
        // branches.
        for (double threshold : {-1000.0, 0.5}) {
            // No distance can be -7, so an entry that was not written shows up. All pairs need n *
            // n entries, neighbouring trees n - 1; the streamed vectors start empty because that
            // function sizes them itself.
            std::vector<double> all(n * n, -7.0), adjacent(n - 1, -7.0), streamed_all, streamed_adjacent;
            testing::internal::CaptureStdout();
            // The mode 2 fills the full matrix and 1 the distances between each tree and the next.
            trees.computeRFDist(all.data(), 2, threshold);
            trees.computeRFDist(adjacent.data(), 1, threshold);
            // the same distances from the file read one tree at a time
            EXPECT_EQ(computeRFDistOfTreeFile(file.c_str(), false, 0, 1000, 2, threshold, streamed_all), n);
            EXPECT_EQ(computeRFDistOfTreeFile(file.c_str(), false, 0, 1000, 1, threshold, streamed_adjacent), n);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(streamed_all.size(), static_cast<size_t>(n * n));
            ASSERT_EQ(streamed_adjacent.size(), static_cast<size_t>(n - 1));
            // The two ways differ on the diagonal: the streamed matrix holds 0 there, while the
            // in-memory call leaves those entries as they were.
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    EXPECT_EQ(streamed_all[i * n + j], i == j ? 0.0 : all[i * n + j]);
            EXPECT_EQ(streamed_adjacent, adjacent);
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(all[i * n + i], -7.0); // the diagonal is the caller's
                for (int j = 0; j < n; j++)
                    if (i != j) {
                        EXPECT_EQ(all[i * n + j], random_newick::brute_force_rf(reference[i], reference[j], threshold))
                            << ntaxa << " taxa, trees " << i << "," << j;
                    }
            }
            for (int i = 0; i + 1 < n; i++)
                EXPECT_EQ(adjacent[i], random_newick::brute_force_rf(reference[i], reference[i + 1], threshold));
            // The last tree is the copy of tree 3 added above, so this pair must have distance 0
            // under both thresholds.
            EXPECT_EQ(all[3 * n + (n - 1)], 0.0);
        }
        // The file has to outlive both thresholds, since the streamed calls read it anew each
        // time.
        std::remove(file.c_str());
    }
}

TEST_P(RobinsonFouldsTest, BetweenSetsAgreeWithBruteForce) {
    std::mt19937 rng(GetParam() ? 5 : 3);
    const int ntaxa = 15;
    std::vector<random_newick::Tree> first, second;
    for (int i = 0; i < 5; i++)
        first.push_back(random_newick::random_tree(ntaxa, rng, GetParam()));
    for (int j = 0; j < 6; j++)
        second.push_back(random_newick::random_tree(ntaxa, rng, GetParam()));
    // One tree is shared by the two sets, which fixes a known zero at row 1, column 2.
    second[2] = first[1];
    std::string f1 = temp_file("set1.tre", trees_text(first)), f2 = temp_file("set2.tre", trees_text(second));
    bool rooted = false;
    testing::internal::CaptureStdout();
    MTreeSet set1(f1.c_str(), rooted, 0, 100), set2(f2.c_str(), rooted, 0, 100);
    std::vector<double> dist(5 * 6), incomp(5 * 6), diag(5);
    // Rows are trees of this set and columns trees of the other, so pair i, j is at i * 6 + j. The
    // last array receives the counts of incompatible splits.
    set1.computeRFDist(dist.data(), &set2, false, nullptr, nullptr, incomp.data());
    // With this flag tree i is compared with tree i of the other set alone. Five results are
    // enough, and the sixth tree of set2 is not used.
    set1.computeRFDist(diag.data(), &set2, true);
    // the first set's trees carry the settings that ask for normalised distances
    for (MTree *tree : set1)
        tree->mtree_settings.normalize_tree_dist = true;
    std::vector<double> normalized(5 * 6);
    set1.computeRFDist(normalized.data(), &set2, false);
    testing::internal::GetCapturedStdout();
    std::remove(f1.c_str());
    std::remove(f2.c_str());
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 6; j++) {
            auto sa = first[i].bipartitions(), sb = second[j].bipartitions();
            int expected = random_newick::brute_force_rf(first[i], second[j], -1000);
            EXPECT_EQ(dist[i * 6 + j], expected);
            // Each tree contains one trivial split per taxon, and these can never differ. Two
            // bifurcating trees of 15 taxa have 27 splits each, so 54 - 30 = 24 is the largest
            // distance possible. With no other splits at all the expected value is 0 instead of a
            // division by zero.
            int nontrivial = static_cast<int>(sa.size() + sb.size()) - 2 * ntaxa;
            EXPECT_NEAR(normalized[i * 6 + j], nontrivial ? double(expected) / nontrivial : 0.0, 1e-12);
            // incompatible splits by the four-intersection rule on name sets
            auto incompatible = [&](const std::vector<std::pair<std::string, double>> &x,
                                    const std::vector<std::pair<std::string, double>> &y) {
                // A split is given as the names on one side, joined by commas.
                auto to_set = [](const std::string &key) {
                    std::set<std::string> s;
                    std::stringstream in(key);
                    std::string name;
                    while (std::getline(in, name, ','))
                        s.insert(name);
                    return s;
                };
                // A split of x counts once however many splits of y it conflicts with, which is
                // why the inner loop breaks at the first.
                int count = 0;
                for (auto &sx : x)
                    for (auto &sy : y) {
                        std::set<std::string> a = to_set(sx.first), b = to_set(sy.first);
                        // Two splits conflict when all four overlaps of their sides are filled.
                        // For 15 taxa {A,B} and {B,C} give 1, 1, 1 and 12 and conflict; {A,B} and
                        // {A,B,C} leave only_a at 0 and fit on one tree.
                        int both = 0, only_a = 0, only_b = 0;
                        for (auto &t : a)
                            (b.count(t) ? both : only_a)++;
                        for (auto &t : b)
                            only_b += !a.count(t);
                        int neither = ntaxa - both - only_a - only_b;
                        if (both && only_a && only_b && neither) {
                            count++;
                            break;
                        }
                    }
                return count;
            };
            // The count is not symmetric, so the expected value adds the conflicting splits of
            // both trees.
            EXPECT_EQ(incomp[i * 6 + j], incompatible(sa, sb) + incompatible(sb, sa));
        }
        // The pairwise call must agree with the diagonal entries of the full matrix.
        EXPECT_EQ(diag[i], dist[i * 6 + i]);
    }
    EXPECT_EQ(dist[1 * 6 + 2], 0.0);
}

// Both values of the flag are run, so each test above is executed twice.
INSTANTIATE_TEST_SUITE_P(BifurcatingOrNot, RobinsonFouldsTest, ::testing::Bool());

TEST(MTreeSetTest, SplitOccurrenceFiles) {
    // The inner branches carry the names x for {2,3} and y for {1,3}, two splits that the other
    // tree lacks.
    StrVector texts1{"(0:1,1:1,(2:1,3:1)x:1,4:1);"}, texts2{"(0:1,2:1,(1:1,3:1)y:1,4:1);"};
    bool rooted = false;
    MTreeSet set1, set2;
    set1.init(texts1, rooted);
    set2.init(texts2, rooted);
    std::string info = ::testing::TempDir() + "/rf.info", tree = ::testing::TempDir() + "/rf.trees";
    std::vector<double> dist(1);
    testing::internal::CaptureStdout();
    set1.computeRFDist(dist.data(), &set2, false, info.c_str(), tree.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // One split is missing on each side, which makes 2.
    EXPECT_EQ(dist[0], 2.0);
    std::ifstream in_info(info), in_tree(tree);
    std::stringstream info_text, tree_text;
    info_text << in_info.rdbuf();
    tree_text << in_tree.rdbuf();
    // A leading minus marks a split of the first set that does not occur in the second; the same
    // mark goes before the label in the written tree.
    EXPECT_EQ(info_text.str(), " -x\n");
    EXPECT_EQ(tree_text.str(), "(0:1.0000000000,1:1.0000000000,(2:1.0000000000,3:1.0000000000)-x:1.0000000000,4:1.0000000000);\n");
    // The mark belongs to the output alone: the node in the set still has its plain name
    // afterwards.
    EXPECT_EQ(set1[0]->findNodeName("x")->name, "x");
    EXPECT_NE(out.find("Detailed split occurrences printed to " + info), std::string::npos);
    std::remove(info.c_str());
    std::remove(tree.c_str());
}

} // namespace

// Rooted trees among unrooted ones are compared as unrooted trees, and trees on other taxa
// end the run naming the taxa, for the within-set and the between-sets distances alike.
TEST(RobinsonFouldsTaxaTest, RootedAmongUnrootedAndOtherTaxa) {
    // The second tree has two subtrees at the top and is therefore read as rooted; without its
    // root it has the same splits as the first.
    std::string file = temp_file("mixed.tre", "((A,B),(C,D),(E,F));\n(((A,B),(C,D)),(E,F));\n((A,C),(B,D),(E,F));\n");
    bool rooted = false;
    testing::internal::CaptureStdout();
    MTreeSet trees(file.c_str(), rooted, 0, 100);
    // The diagonal is not written by the in-memory call, so it is set to 0 here to match the
    // expected matrix.
    std::vector<double> all(9, 0.0);
    trees.computeRFDist(all.data(), 2, -1000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NOTE: Rooted and unrooted trees are compared as unrooted trees"), std::string::npos);
    // The third tree shares {E,F} with the others but has {A,C} and {B,D} where they have {A,B}
    // and {C,D}: 2 + 2 = 4.
    EXPECT_EQ(all, (std::vector<double>{0, 0, 4, 0, 0, 4, 4, 4, 0}));
    std::vector<double> streamed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(computeRFDistOfTreeFile(file.c_str(), false, 0, 100, 2, -1000, streamed), 3);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("NOTE: Rooted and unrooted trees are compared as unrooted trees"), std::string::npos);
    // The counts are taken after the root has been removed, so the second tree is listed as
    // unrooted.
    EXPECT_NE(out.find("3 tree(s) loaded (0 rooted and 3 unrooted)"), std::string::npos);
    EXPECT_EQ(streamed, all);
    std::remove(file.c_str());

    // Both files replace F by another name in one tree. The message names the taxa found on one
    // side only and counts trees from 1.
    std::string other = temp_file("other.tre", "((A,B),(C,D),(E,F));\n((A,B),(C,D),(E,X));\n");
    std::string second = temp_file("second.tre", "((A,B),(C,D),(E,Y));\n");
    EXPECT_EXIT(
        {
            bool r = false;
            MTreeSet set(other.c_str(), r, 0, 100);
            std::vector<double> d(4);
            set.computeRFDist(d.data(), 2, -1000);
        },
        ::testing::ExitedWithCode(2), "Tree 2 and the first tree have different taxa: F, X");
    // The streamed way has to find the difference as well, although it does not hold all trees at
    // once, and must give the same message.
    EXPECT_EXIT(
        {
            std::vector<double> d;
            computeRFDistOfTreeFile(other.c_str(), false, 0, 100, 1, -1000, d);
        },
        ::testing::ExitedWithCode(2), "Tree 2 and the first tree have different taxa: F, X");
    std::string same = temp_file("same.tre", "((A,B),(C,D),(E,F));\n");
    // EXPECT_EXIT runs the lambda in a child process, so its sets and the exit do not touch this
    // test. The files have to exist until then.
    auto between_sets = [&] {
        bool r = false;
        MTreeSet set1(same.c_str(), r, 0, 100);
        MTreeSet set2(second.c_str(), r, 0, 100);
        std::vector<double> d(1);
        set1.computeRFDist(d.data(), &set2, false);
    };
    EXPECT_EXIT(between_sets(), ::testing::ExitedWithCode(2), "Tree 1 of the second tree file and the first tree have different taxa: F, Y");
    std::remove(other.c_str());
    std::remove(second.c_str());
    std::remove(same.c_str());
}
