// Robinson-Foulds distances of every tree command against a split count made here on plain sets
// of taxon names, on random rooted and unrooted trees, with equal and with differing taxon sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../utils/scratch_folder.h"
#include "main/treecommands.h"
#include "utils/params.h"

namespace {

using Taxa = std::set<std::string>;

// A random tree over the names: its Newick text (no lengths) and the leaf set under every inner
// node but the root. Rooted trees have a root of two children, unrooted ones of three.
struct RandomTree {
    std::string newick;
    std::vector<Taxa> clusters;
    Taxa taxa;
};

RandomTree random_tree(std::vector<std::string> names, bool rooted, std::mt19937 &rng) {
    std::shuffle(names.begin(), names.end(), rng);
    RandomTree tree;
    tree.taxa = Taxa(names.begin(), names.end());
    // Writes names[first, end) as a subtree cut at random places into `parts` groups.
    struct Writer {
        const std::vector<std::string> &names;
        std::mt19937 &rng;
        RandomTree &tree;
        std::string write(size_t first, size_t end, size_t parts, bool isRoot) {
            if (end - first == 1)
                return names[first];
            parts = std::min(parts, end - first);
            std::vector<size_t> cuts = {first, end};
            while (cuts.size() < parts + 1) {
                const size_t cut = std::uniform_int_distribution<size_t>(first + 1, end - 1)(rng);
                if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end())
                    cuts.push_back(cut);
            }
            std::sort(cuts.begin(), cuts.end());
            std::string text = "(";
            for (size_t k = 0; k + 1 < cuts.size(); ++k)
                text += (k ? "," : "") + write(cuts[k], cuts[k + 1], 2, false);
            if (!isRoot)
                tree.clusters.push_back(Taxa(names.begin() + long(first), names.begin() + long(end)));
            return text + ")";
        }
    } writer{names, rng, tree};
    tree.newick = writer.write(0, names.size(), rooted ? 2 : 3, true) + ";";
    return tree;
}

// Unrooted splits restricted to the given taxa: each cluster as the side without the first
// taxon, trivial ones left out, each counted once.
std::set<Taxa> splits_on(const RandomTree &tree, const Taxa &taxa) {
    std::set<Taxa> splits;
    for (const Taxa &cluster : tree.clusters) {
        Taxa side, rest;
        for (const std::string &name : taxa)
            (cluster.count(name) ? side : rest).insert(name);
        if (side.count(*taxa.begin()))
            std::swap(side, rest);
        if (side.size() >= 2 && rest.size() >= 2)
            splits.insert(side);
    }
    return splits;
}

template <class S> double symmetric_difference(const S &a, const S &b) {
    size_t shared = 0;
    for (const auto &x : a)
        shared += b.count(x);
    return double(a.size() + b.size() - 2 * shared);
}

// The unrooted distance on the taxa both trees have.
double unrooted_rf(const RandomTree &a, const RandomTree &b) {
    Taxa common;
    std::set_intersection(a.taxa.begin(), a.taxa.end(), b.taxa.begin(), b.taxa.end(),
                          std::inserter(common, common.end()));
    if (common.size() < 4)
        return 0;
    return symmetric_difference(splits_on(a, common), splits_on(b, common));
}

// The rooted distance: clusters of two leaves or more that the other tree lacks.
double rooted_rf(const RandomTree &a, const RandomTree &b) {
    auto clusters = [](const RandomTree &t) {
        std::set<Taxa> set;
        for (const Taxa &c : t.clusters)
            if (c.size() >= 2)
                set.insert(c);
        return set;
    };
    return symmetric_difference(clusters(a), clusters(b));
}

std::vector<std::string> names_from(int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i)
        names.push_back("taxon" + std::to_string(i));
    return names;
}

class RobinsonFouldsCommands : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        saved = Params::getInstance();
        Params &params = Params::getInstance();
        params.is_rooted = false;
        params.tree_burnin = 0;
        params.tree_max_count = 1000000;
        params.split_weight_threshold = -1000;
        params.output_format = 0;
        params.rf_same_pair = false;
        params.second_tree = nullptr;
    }
    void TearDown() override {
        Params::getInstance() = saved;
        ScratchFolderTest::TearDown();
    }
    std::string write_trees(const std::string &name, const std::vector<RandomTree> &trees) {
        std::string text;
        for (const RandomTree &t : trees)
            text += t.newick + "\n";
        write_raw(path(name), text);
        return path(name);
    }
    // Runs the command and returns the numbers of its result file (the header's left out).
    std::vector<double> run(int mode, const std::string &first, const std::string &second = "",
                            bool samePair = false) {
        Params &params = Params::getInstance();
        firstFile = first;
        secondFile = second;
        prefix = path("out");
        params.user_file = &firstFile[0];
        params.second_tree = second.empty() ? nullptr : &secondFile[0];
        params.out_prefix = &prefix[0];
        params.rf_dist_mode = mode;
        params.rf_same_pair = samePair;
        testing::internal::CaptureStdout();
        computeRFDist(params);
        testing::internal::GetCapturedStdout();
        std::istringstream in(read_raw(prefix + ".rfdist"));
        std::string header;
        std::getline(in, header);
        std::vector<double> values;
        std::string token;
        while (in >> token)
            if (token.rfind("Tree", 0) != 0)
                values.push_back(std::stod(token));
        return values;
    }
    Params saved;
    std::string firstFile, secondFile, prefix;
};

TEST_F(RobinsonFouldsCommands, AllPairsAdjacentPairsAndTwoSetsOnRootedAndUnrootedTrees) {
    std::mt19937 rng(20);
    const std::vector<std::string> names = names_from(0, 14);
    // All rooted, all unrooted, and both kinds in one file (compared as unrooted trees).
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind == 0 ? "unrooted" : kind == 1 ? "rooted" : "mixed");
        std::vector<RandomTree> trees, others;
        for (int k = 0; k < 7; ++k)
            trees.push_back(random_tree(names, kind == 1 || (kind == 2 && k % 2 == 0), rng));
        trees.push_back(trees[2]); // a repeated tree is at distance 0
        for (int k = 0; k < 4; ++k)
            others.push_back(random_tree(names, kind == 1, rng));
        auto expected = [&](const RandomTree &a, const RandomTree &b) {
            return kind == 1 ? rooted_rf(a, b) : unrooted_rf(a, b);
        };
        const std::string file = write_trees("set.tre", trees), otherFile = write_trees("others.tre", others);
        const size_t n = trees.size();
        const std::vector<double> all = run(2, file);
        ASSERT_EQ(all.size(), n * n);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                EXPECT_EQ(all[i * n + j], i == j ? 0.0 : expected(trees[i], trees[j])) << "trees " << i << "," << j;
        EXPECT_EQ(all[2 * n + (n - 1)], 0.0);
        const std::vector<double> adjacent = run(1, file);
        ASSERT_EQ(adjacent.size(), n - 1);
        for (size_t i = 0; i + 1 < n; ++i)
            EXPECT_EQ(adjacent[i], expected(trees[i], trees[i + 1])) << "trees " << i << "," << i + 1;
        if (kind == 2)
            continue; // two files of different kinds are not one collection
        const std::vector<double> between = run(3, file, otherFile);
        ASSERT_EQ(between.size(), n * others.size());
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < others.size(); ++j)
                EXPECT_EQ(between[i * others.size() + j], expected(trees[i], others[j])) << "trees " << i << "," << j;
    }
}

// Trees of the second file on parts of the first trees' taxa: compared on the taxa both trees
// have; rooted trees as rooted ones (their root a taxon of both), a rooted tree against an
// unrooted one as unrooted trees. A taxon of its own ends the run naming it.
TEST_F(RobinsonFouldsCommands, TreesOnDifferingTaxaAreComparedOnTheirCommonTaxa) {
    std::mt19937 rng(21);
    for (bool rooted : {false, true}) {
        SCOPED_TRACE(rooted ? "rooted" : "unrooted");
        std::vector<RandomTree> first, second;
        for (int k = 0; k < 4; ++k)
            first.push_back(random_tree(names_from(0, 16), rooted, rng));
        for (int k = 0; k < 4; ++k) {
            // 4 to 16 of the first trees' taxa
            std::vector<std::string> pool = names_from(0, 16);
            std::shuffle(pool.begin(), pool.end(), rng);
            pool.resize(size_t(std::uniform_int_distribution<int>(4, 16)(rng)));
            second.push_back(random_tree(pool, rooted, rng));
        }
        auto expected = [&](RandomTree a, RandomTree b) {
            if (rooted) {
                a.taxa.insert("__root__");
                b.taxa.insert("__root__");
            }
            return unrooted_rf(a, b);
        };
        const std::string firstFile = write_trees("first.tre", first), secondFile = write_trees("second.tre", second);
        const std::vector<double> extended = run(4, firstFile, secondFile);
        ASSERT_EQ(extended.size(), first.size() * second.size());
        for (size_t i = 0; i < first.size(); ++i)
            for (size_t j = 0; j < second.size(); ++j)
                EXPECT_EQ(extended[i * second.size() + j], expected(first[i], second[j])) << "trees " << i << "," << j;
        const std::vector<double> samePair = run(3, firstFile, secondFile, true);
        ASSERT_EQ(samePair.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i)
            EXPECT_EQ(samePair[i], expected(first[i], second[i])) << "tree " << i;
    }
    std::vector<std::string> withOwn = names_from(0, 6);
    withOwn.push_back("taxon110");
    const RandomTree unrooted = random_tree(names_from(0, 16), false, rng);
    const std::string firstFile = write_trees("first.tre", {unrooted});
    const std::string ownFile = write_trees("own.tre", {random_tree(withOwn, false, rng)});
    EXPECT_EXIT(run(4, firstFile, ownFile), testing::ExitedWithCode(2), "Taxon not found in full tree: taxon110");
    EXPECT_EXIT(run(3, firstFile, ownFile, true), testing::ExitedWithCode(2), "Taxon not found in full tree: taxon110");
    std::vector<RandomTree> rooted;
    for (int k = 0; k < 4; ++k)
        rooted.push_back(random_tree(names_from(0, 4 + 4 * k), true, rng));
    const std::vector<double> mixed = run(4, firstFile, write_trees("rooted.tre", rooted));
    ASSERT_EQ(mixed.size(), rooted.size());
    for (size_t j = 0; j < rooted.size(); ++j)
        EXPECT_EQ(mixed[j], unrooted_rf(unrooted, rooted[j])) << "rooted tree " << j;
}

} // namespace
