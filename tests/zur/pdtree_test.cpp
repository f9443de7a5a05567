#include "zur/pdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A tree kept as parent links, independent of the tree classes under test. Leaves are
// nodes 0..n-1, named t0, t1, ...; the top node has no parent.
struct PlainTree {
    std::vector<int> parent;
    std::vector<double> length;  // of the branch to the parent
    std::vector<std::vector<int>> children;
    int n = 0;
    int top = -1;

    // Random tree: clusters joined two at a time; with `rooted` false the last three
    // clusters meet at one top node, so the tree reads as unrooted.
    static PlainTree random(int n, bool rooted, std::mt19937 &rng) {
        PlainTree t;
        t.n = n;
        std::uniform_real_distribution<double> len(0.01, 1.0);
        std::vector<int> clusters;
        for (int i = 0; i < n; i++)
            clusters.push_back(t.addNode(len(rng)));
        const size_t stop = rooted ? 1 : 3;
        while (clusters.size() > stop) {
            std::shuffle(clusters.begin(), clusters.end(), rng);
            int a = clusters.back();
            clusters.pop_back();
            int b = clusters.back();
            clusters.pop_back();
            int node = t.addNode(len(rng));
            t.link(node, a);
            t.link(node, b);
            clusters.push_back(node);
        }
        if (rooted) {
            t.top = clusters[0];
        } else {
            t.top = t.addNode(0.0);
            for (int c : clusters)
                t.link(t.top, c);
        }
        t.parent[t.top] = -1;
        return t;
    }

    int addNode(double l) {
        parent.push_back(-1);
        length.push_back(l);
        children.emplace_back();
        return static_cast<int>(parent.size()) - 1;
    }
    void link(int p, int c) {
        parent[c] = p;
        children[p].push_back(c);
    }

    std::string newick(int node) const {
        std::ostringstream out;
        out.precision(17);
        if (children[node].empty()) {
            out << "t" << node;
        } else {
            out << "(";
            for (size_t i = 0; i < children[node].size(); i++)
                out << (i ? "," : "") << newick(children[node][i]);
            out << ")";
        }
        if (node != top)
            out << ":" << length[node];
        return out.str();
    }

    // PD of a set of leaves: a branch counts when the set has leaves below it and, on an
    // unrooted tree, also elsewhere.
    double pd(const std::vector<int> &set, bool rooted) const {
        std::vector<int> below(parent.size(), 0);
        for (int leaf : set)
            for (int v = leaf; v != -1; v = parent[v])
                below[v]++;
        double sum = 0.0;
        for (size_t v = 0; v < parent.size(); v++)
            if (static_cast<int>(v) != top && below[v] > 0 &&
                (rooted || below[v] < static_cast<int>(set.size())))
                sum += length[v];
        return sum;
    }

    // Largest PD over all k-subsets of the leaves.
    double bestPD(int k, bool rooted) const {
        std::vector<int> pick(n, 0);
        std::fill(pick.begin(), pick.begin() + k, 1);
        double best = -1.0;
        do {
            std::vector<int> set;
            for (int i = 0; i < n; i++)
                if (pick[i])
                    set.push_back(i);
            best = std::max(best, pd(set, rooted));
        } while (std::prev_permutation(pick.begin(), pick.end()));
        return best;
    }
};

std::string writeTree(const PlainTree &t, const std::string &name) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << t.newick(t.top) << ";" << std::endl;
    return path;
}

// Leaf numbers of a result, without the root leaf.
std::vector<int> leafIds(const PDTaxaSet &set) {
    std::vector<int> ids;
    for (const Node *node : set.taxa)
        if (node->name != ROOT_NAME)
            ids.push_back(std::stoi(node->name.substr(1)));
    std::sort(ids.begin(), ids.end());
    return ids;
}

void expectNear(double expected, double actual) {
    EXPECT_NEAR(expected, actual, 1e-9 * std::max(1.0, std::abs(expected)));
}

struct Search {
    const char *name;
    bool pruning;
};

} // namespace

// Greedy and pruning both reach the best k-set found by enumeration, for every k, on rooted
// and unrooted trees; the reported score is the PD of the reported taxa.
TEST(PDTreeTest, SearchesReachBruteForceOptimum) {
    std::mt19937 rng(20261227);
    for (bool rooted : {true, false}) {
        for (int trial = 0; trial < 6; trial++) {
            const int n = 4 + trial * 2;  // up to 14 leaves
            PlainTree plain = PlainTree::random(n, rooted, rng);
            const std::string path = writeTree(plain, "pd.tree");
            for (Search search : {Search{"greedy", false}, Search{"pruning", true}}) {
                for (int k = 2; k <= n; k++) {
                    SCOPED_TRACE(std::string(search.name) + (rooted ? " rooted" : " unrooted") +
                                 " n=" + std::to_string(n) + " k=" + std::to_string(k));
                    Params params;
                    params.user_file = const_cast<char *>(path.c_str());
                    params.sub_size = k;
                    // the result points into the tree, which must outlive the checks
                    PDTaxaSetList result;
                    Pruning pruning;
                    Greedy greedy;
                    if (search.pruning) {
                        pruning.init(params);
                        ASSERT_EQ(rooted, params.is_rooted);
                        pruning.run(params, result);
                    } else {
                        greedy.init(params);
                        greedy.run(params, result);
                    }
                    ASSERT_EQ(1u, result.size());
                    std::vector<int> ids = leafIds(result[0]);
                    ASSERT_EQ(static_cast<size_t>(k), ids.size());
                    // the root leaf is in every rooted set and only there
                    EXPECT_EQ(rooted ? k + 1 : k, static_cast<int>(result[0].taxa.size()));
                    expectNear(plain.bestPD(k, rooted), result[0].pdScore);
                    expectNear(plain.pd(ids, rooted), result[0].pdScore);
                }
            }
        }
    }
}

// With a range of k, greedy gives one nested set per size, each optimal.
TEST(PDTreeTest, GreedyRangeGivesNestedOptimalSets) {
    std::mt19937 rng(7);
    for (bool rooted : {true, false}) {
        PlainTree plain = PlainTree::random(11, rooted, rng);
        const std::string path = writeTree(plain, "range.tree");
        Params params;
        params.user_file = const_cast<char *>(path.c_str());
        params.min_size = 3;
        params.sub_size = 8;
        Greedy tree;
        tree.init(params);
        PDTaxaSetList result;
        tree.run(params, result);
        ASSERT_EQ(6u, result.size());
        std::vector<int> previous;
        for (size_t j = 0; j < result.size(); j++) {
            const int k = 3 + static_cast<int>(j);
            std::vector<int> ids = leafIds(result[j]);
            ASSERT_EQ(static_cast<size_t>(k), ids.size());
            EXPECT_TRUE(std::includes(ids.begin(), ids.end(), previous.begin(), previous.end()));
            expectNear(plain.bestPD(k, rooted), result[j].pdScore);
            expectNear(plain.pd(ids, rooted), result[j].pdScore);
            EXPECT_FALSE(result[j].subtreeNewick.empty());
            previous = ids;
        }
    }
}

// Pruning of a small tree by hand: ((a:1,b:5):1,(c:2,d:3):4,e:0.5); to k = 3. The shortest
// pendant is e (0.5), whose removal joins the two cherries by one branch of 1 + 4; then a (1),
// whose removal joins b to the c-d cherry by 5 + 5; left are b, c and d with PD 10 + 2 + 3.
TEST(PDTreeTest, PruningMergesSiblingBranch) {
    const std::string path = ::testing::TempDir() + "hand.tree";
    std::ofstream(path) << "((a:1,b:5):1,(c:2,d:3):4,e:0.5);" << std::endl;
    Params params;
    params.user_file = const_cast<char *>(path.c_str());
    params.sub_size = 3;
    Pruning tree;
    tree.init(params);
    PDTaxaSetList result;
    tree.run(params, result);
    ASSERT_EQ(1u, result.size());
    std::vector<std::string> names;
    for (const Node *node : result[0].taxa)
        names.push_back(node->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), names);
    EXPECT_DOUBLE_EQ(15.0, result[0].pdScore);
}

TEST(PDTreeDeathTest, SubsetLargerThanTreeIsRefused) {
    const std::string path = ::testing::TempDir() + "small.tree";
    std::ofstream(path) << "((a:1,b:2):1,c:1);" << std::endl;
    Params params;
    params.user_file = const_cast<char *>(path.c_str());
    // a rooted tree: the root leaf is not counted in the message
    params.sub_size = 4;
    Greedy tree;
    EXPECT_EXIT(tree.init(params),
        ::testing::ExitedWithCode(2), "Subset size k = 4 is greater than the number of taxa = 3");
}
