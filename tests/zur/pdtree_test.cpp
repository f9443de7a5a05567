#include "zur/pdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "utils/random.h"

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

// Runs one search; the result points into the tree, which the caller keeps alive.
void runSearch(const Search &search, Params &params, Greedy &greedy, Pruning &pruning, PDTaxaSetList &result) {
    if (search.pruning) {
        pruning.init(params);
        pruning.run(params, result);
    } else {
        greedy.init(params);
        greedy.run(params, result);
    }
}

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
                    runSearch(search, params, greedy, pruning, result);
                    ASSERT_EQ(rooted, params.is_rooted);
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

namespace {

std::string writeText(const std::string &name, const std::string &text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// Largest PD over the k-subsets that hold every taxon of `forced`.
double bestPDWith(const PlainTree &t, int k, bool rooted, const std::vector<int> &forced) {
    std::vector<int> pick(t.n, 0);
    std::fill(pick.begin(), pick.begin() + k, 1);
    double best = -1.0;
    do {
        std::vector<int> set;
        bool ok = true;
        for (int f : forced)
            ok = ok && pick[f];
        if (!ok)
            continue;
        for (int i = 0; i < t.n; i++)
            if (pick[i])
                set.push_back(i);
        best = std::max(best, t.pd(set, rooted));
    } while (std::prev_permutation(pick.begin(), pick.end()));
    return best;
}

// Split of the named leaves of a tree, by leaf id.
Split leafSplit(PDTree &tree, const std::vector<int> &leaves) {
    std::map<std::string, Node *> by_name;
    tree.buildLeafMapName(by_name);
    Split sp(tree.leafNum);
    for (int leaf : leaves)
        sp.addTaxon(by_name.at("t" + std::to_string(leaf))->id);
    return sp;
}

} // namespace

// Taxa that must be included, given as a file (-if) or as the root taxon (-o), hold in every
// set, and greedy and pruning still reach the best set that contains them.
TEST(PDTreeTest, ForcedTaxaSearchesReachConstrainedOptimum) {
    std::mt19937 rng(4242);
    for (bool rooted : {true, false}) {
        for (int trial = 0; trial < 4; trial++) {
            const int n = 6 + trial * 2;
            PlainTree plain = PlainTree::random(n, rooted, rng);
            const std::string path = writeTree(plain, "forced.tree");
            std::vector<int> leaves(n);
            for (int i = 0; i < n; i++)
                leaves[i] = i;
            std::shuffle(leaves.begin(), leaves.end(), rng);
            // one forced taxon exercises the single-start path, three the spanning subtree
            for (int nforced : {1, 3}) {
                std::vector<int> forced(leaves.begin(), leaves.begin() + nforced);
                std::string names;
                for (int f : forced)
                    names += "t" + std::to_string(f) + "\n";
                const std::string init_file = writeText("forced.init", names);
                const std::string root_name = "t" + std::to_string(forced[0]);
                // -o only on unrooted trees; a rooted one refuses it
                for (bool use_root : {false, true}) {
                    if (use_root && (rooted || nforced > 1))
                        continue;
                    for (Search search : {Search{"greedy", false}, Search{"pruning", true}}) {
                        for (int k = std::max(2, nforced); k <= n; k++) {
                            SCOPED_TRACE(std::string(search.name) + (rooted ? " rooted" : " unrooted") +
                                         (use_root ? " -o" : " -if") + " n=" + std::to_string(n) +
                                         " forced=" + std::to_string(nforced) + " k=" + std::to_string(k));
                            Params params;
                            params.user_file = const_cast<char *>(path.c_str());
                            if (use_root)
                                params.root = const_cast<char *>(root_name.c_str());
                            else
                                params.pdtaxa_file = const_cast<char *>(init_file.c_str());
                            params.sub_size = k;
                            PDTaxaSetList result;
                            Pruning pruning;
                            Greedy greedy;
                            runSearch(search, params, greedy, pruning, result);
                            ASSERT_EQ(1u, result.size());
                            std::vector<int> ids = leafIds(result[0]);
                            ASSERT_EQ(static_cast<size_t>(k), ids.size());
                            for (int f : forced)
                                EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), f)) << "missing t" << f;
                            expectNear(bestPDWith(plain, k, rooted, forced), result[0].pdScore);
                            expectNear(plain.pd(ids, rooted), result[0].pdScore);
                        }
                    }
                }
            }
        }
    }
}

// An internal node named in the initial-taxa file stands for its nearest leaf in branches,
// the first in stored order on ties; unknown names and repeats leave the run going.
TEST(PDTreeTest, InitialSetResolvesInternalNodesAndRepeats) {
    const std::string path =
        writeText("inner.tree", "(d:1,((a:5,(b:1,c:1)X:2)Y:1,e:1):1,f:1);\n");
    const std::string init_file = writeText("inner.init", "X Y nosuch b\n");
    Params params;
    params.user_file = const_cast<char *>(path.c_str());
    params.pdtaxa_file = const_cast<char *>(init_file.c_str());
    params.sub_size = 4;
    Greedy tree;
    ::testing::internal::CaptureStdout();
    tree.init(params);
    std::vector<std::string> names;
    for (Node *node : tree.initialset)
        names.push_back(node->name);
    // X: b and c are both one branch away; Y: a is one branch away; b named again is one taxon
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), names);
    PDTaxaSetList result;
    tree.run(params, result);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Replace internal node X by taxon b (1 branches away)")) << out;
    EXPECT_NE(std::string::npos, out.find("Replace internal node Y by taxon a (1 branches away)")) << out;
    EXPECT_NE(std::string::npos, out.find("WARNING: Find no taxon with name nosuch")) << out;
    EXPECT_NE(std::string::npos, out.find("Duplicated b")) << out;
    EXPECT_NE(std::string::npos, out.find("2 distinct taxa included, adding 2 more taxa")) << out;
    // b, a forced span 5 + 2 + 1 = 8; d or f then adds 1 + 1 + 1, and any further taxon 1
    ASSERT_EQ(1u, result.size());
    std::vector<std::string> got;
    for (Node *node : result[0].taxa)
        got.push_back(node->name);
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("b", got[0]);
    EXPECT_EQ("a", got[1]);
    expectNear(12.0, result[0].pdScore);
    std::vector<bool> chosen(tree.nodeNum, false);
    for (Node *node : result[0].taxa)
        chosen[node->id] = true;
    expectNear(tree.calcPD(chosen), result[0].pdScore);

    // one taxon named twice is one forced taxon: b, then a (8), then d or f (3)
    const std::string twice = writeText("twice.init", "b\nb\n");
    Params again;
    again.user_file = const_cast<char *>(path.c_str());
    again.pdtaxa_file = const_cast<char *>(twice.c_str());
    again.sub_size = 3;
    Greedy single;
    ::testing::internal::CaptureStdout();
    single.init(again);
    PDTaxaSetList forced;
    single.run(again, forced);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, said.find("Duplicated b")) << said;
    EXPECT_NE(std::string::npos, said.find("1 initial taxa")) << said;
    ASSERT_EQ(1u, single.initialset.size());
    ASSERT_EQ(1u, forced.size());
    std::vector<std::string> members;
    for (Node *node : forced[0].taxa)
        members.push_back(node->name);
    std::sort(members.begin(), members.end());
    ASSERT_EQ(3u, members.size());
    EXPECT_EQ(1, std::count(members.begin(), members.end(), "b"));
    EXPECT_EQ("a", members[0]);
    expectNear(11.0, forced[0].pdScore);
}

// The weight file scales every branch and adds a taxon's weight to its pendant branch, in
// both directions; -scale replaces the file's factor and scales the weights by 1 - factor.
TEST(PDTreeTest, WeightFileRescalesBranches) {
    const std::string path = writeText("weights.tree", "((a:1,b:2):1,c:3,d:4);\n");
    const std::string weights = writeText("weights.txt", "0.5\na 1\nc 2\n");
    struct Case {
        double scaling_factor;
        std::map<std::string, double> pendant;
        double inner;
    };
    const Case cases[] = {
        {-1.0, {{"a", 0.5 + 1}, {"b", 1.0}, {"c", 1.5 + 2}, {"d", 2.0}}, 0.5},
        {0.2, {{"a", 0.2 + 0.8}, {"b", 0.4}, {"c", 0.6 + 1.6}, {"d", 0.8}}, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scaling_factor));
        Params params;
        params.user_file = const_cast<char *>(path.c_str());
        params.scaling_file = const_cast<char *>(weights.c_str());
        params.scaling_factor = c.scaling_factor;
        params.sub_size = 2;
        PDTree tree;
        tree.init(params);
        double total = c.inner;
        for (const auto &p : c.pendant) {
            Node *leaf = tree.findLeafName(p.first);
            ASSERT_NE(nullptr, leaf);
            expectNear(p.second, leaf->neighbors[0]->length);
            expectNear(p.second, leaf->neighbors[0]->node->findNeighbor(leaf)->length);
            total += p.second;
        }
        expectNear(total, tree.treeLength());
    }
}

// PD, exclusive PD, endemism and complementarity of leaf sets equal direct sums over the
// branches of random trees.
TEST(PDTreeTest, SetMeasuresMatchDirectComputation) {
    std::mt19937 rng(99);
    for (bool rooted : {true, false}) {
        PlainTree plain = PlainTree::random(9, rooted, rng);
        const std::string path = writeTree(plain, "measures.tree");
        Params params;
        params.user_file = const_cast<char *>(path.c_str());
        params.sub_size = 2;
        PDTree tree;
        tree.init(params);
        std::vector<int> all(plain.n);
        for (int i = 0; i < plain.n; i++)
            all[i] = i;
        const double total = plain.pd(all, true);
        expectNear(total, tree.treeLength());
        const std::vector<std::vector<int>> areas = {{0, 3}, {1, 3, 5}, {7}, {2, 4, 8}, {}};
        PDTaxaSetList area_set(areas.size());
        std::map<std::string, Node *> by_name;
        tree.buildLeafMapName(by_name);
        for (size_t i = 0; i < areas.size(); i++) {
            SCOPED_TRACE("area " + std::to_string(i));
            Split sp = leafSplit(tree, areas[i]);
            tree.calcPD(sp);
            expectNear(plain.pd(areas[i], rooted), sp.getWeight());
            Split excl = leafSplit(tree, areas[i]);
            tree.calcExclusivePD(excl);
            std::vector<int> others;
            for (int leaf : all)
                if (!std::count(areas[i].begin(), areas[i].end(), leaf))
                    others.push_back(leaf);
            expectNear(total - plain.pd(others, rooted), excl.getWeight());
            area_set[i].setName = "A" + std::to_string(i);
            for (int leaf : areas[i])
                area_set[i].taxa.push_back(by_name.at("t" + std::to_string(leaf)));
        }
        auto unite = [&](const std::vector<size_t> &which) {
            std::vector<int> u;
            for (size_t w : which)
                u.insert(u.end(), areas[w].begin(), areas[w].end());
            std::sort(u.begin(), u.end());
            u.erase(std::unique(u.begin(), u.end()), u.end());
            return u;
        };
        std::vector<double> endem, compl_pd;
        tree.calcPDEndemism(area_set, endem);
        ASSERT_EQ(areas.size(), endem.size());
        const double pd_all = plain.pd(unite({0, 1, 2, 3, 4}), rooted);
        for (size_t i = 0; i < areas.size(); i++) {
            std::vector<size_t> rest;
            for (size_t j = 0; j < areas.size(); j++)
                if (j != i)
                    rest.push_back(j);
            expectNear(pd_all - plain.pd(unite(rest), rooted), endem[i]);
        }
        tree.calcPDComplementarity(area_set, "A0,A2", compl_pd);
        ASSERT_EQ(areas.size(), compl_pd.size());
        const double pd_base = plain.pd(unite({0, 2}), rooted);
        for (size_t i = 0; i < areas.size(); i++)
            expectNear(plain.pd(unite({i, 0, 2}), rooted) - pd_base, compl_pd[i]);
    }
}

TEST(PDTreeDeathTest, BadSettingsAreRefused) {
    const std::string unrooted = writeText("bad.tree", "((a:1,b:2):1,c:1,d:2);\n");
    const std::string rooted = writeText("badr.tree", "((a:1,b:2):1,c:1);\n");
    const std::string init3 = writeText("bad.init", "a b c\n");
    const std::string weights = writeText("bad.weights", "1\na 1\nzz 2\n");
    const std::string weights_ok = writeText("ok.weights", "1\na 1\n");
    struct Case {
        const char *name;
        std::string tree;
        const char *root;
        std::string init;
        std::string weight;
        double scaling_factor;
        int k;
        const char *message;
    };
    const Case cases[] = {
        {"-o on rooted", rooted, "a", "", "", -1, 2, "Tree is already rooted, -o a is not allowed\\."},
        {"unknown root", unrooted, "zz", "", "", -1, 2, "Root taxon not found: zz"},
        {"unknown weight", unrooted, nullptr, "", weights, -1, 2, "Find no taxon with name zz"},
        {"scale above 1", unrooted, nullptr, "", weights_ok, 1.5, 2, "Scaling factor must be between 0 and 1"},
        {"too small k", unrooted, nullptr, init3, "", -1, 2, "Too small k"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Params params;
        params.user_file = const_cast<char *>(c.tree.c_str());
        params.root = const_cast<char *>(c.root);
        params.pdtaxa_file = c.init.empty() ? nullptr : const_cast<char *>(c.init.c_str());
        params.scaling_file = c.weight.empty() ? nullptr : const_cast<char *>(c.weight.c_str());
        params.scaling_factor = c.scaling_factor;
        params.sub_size = c.k;
        EXPECT_EXIT(
            {
                Greedy tree;
                tree.init(params);
                PDTaxaSetList result;
                tree.run(params, result);
            },
            ::testing::ExitedWithCode(2), c.message);
    }
}

// User sets, from a plain file or a NEXUS SETS block, score the PD of the set together with
// the initial taxa, and the exclusive PD of the set alone.
TEST(PDTreeTest, UserSetsScoreLikeDirectComputation) {
    std::mt19937 rng(5);
    for (bool rooted : {true, false}) {
        PlainTree plain = PlainTree::random(8, rooted, rng);
        const std::string path = writeTree(plain, "user.tree");
        const std::vector<std::vector<int>> sets = {{0, 2, 5}, {7}, {1, 3, 4, 6}};
        const std::vector<int> initial = {6};
        std::string flat, nexus = "#NEXUS\nbegin sets;\n";
        for (size_t i = 0; i < sets.size(); i++) {
            flat += std::to_string(sets[i].size());
            nexus += "taxset S" + std::to_string(i) + " =";
            for (int leaf : sets[i]) {
                flat += " t" + std::to_string(leaf);
                nexus += " t" + std::to_string(leaf);
            }
            flat += "\n";
            nexus += ";\n";
        }
        nexus += "end;\n";
        const std::string init_file = writeText("user.init", "t6\n");
        for (bool use_nexus : {false, true}) {
            SCOPED_TRACE(std::string(rooted ? "rooted" : "unrooted") + (use_nexus ? " nexus" : " plain"));
            const std::string sets_file =
                use_nexus ? writeText("user.nex", nexus) : writeText("user.sets", flat);
            Params params;
            params.user_file = const_cast<char *>(path.c_str());
            params.taxa_sets_file = const_cast<char *>(sets_file.c_str());
            params.pdtaxa_file = const_cast<char *>(init_file.c_str());
            params.exclusive_pd = true;
            params.sub_size = 2;
            PDTree tree;
            tree.init(params);
            PDTaxaSetList result;
            PDRelatedMeasures measures;
            tree.computePD(params, result, measures);
            ASSERT_EQ(sets.size(), result.size());
            ASSERT_EQ(sets.size(), measures.pdScores.size());
            ASSERT_EQ(sets.size(), measures.exclusivePds.size());
            std::vector<int> all(plain.n);
            for (int i = 0; i < plain.n; i++)
                all[i] = i;
            const double total = plain.pd(all, true);
            for (size_t i = 0; i < sets.size(); i++) {
                const std::string name = use_nexus ? "S" + std::to_string(i) : std::to_string(i + 1);
                EXPECT_EQ(name, result[i].setName);
                EXPECT_EQ(name, measures.setNames[i]);
                std::vector<int> with_initial = sets[i];
                with_initial.insert(with_initial.end(), initial.begin(), initial.end());
                std::sort(with_initial.begin(), with_initial.end());
                with_initial.erase(std::unique(with_initial.begin(), with_initial.end()), with_initial.end());
                EXPECT_EQ(with_initial, leafIds(result[i]));
                expectNear(plain.pd(with_initial, rooted), result[i].pdScore);
                expectNear(result[i].pdScore, measures.pdScores[i]);
                std::vector<int> others;
                for (int leaf : all)
                    if (!std::binary_search(with_initial.begin(), with_initial.end(), leaf))
                        others.push_back(leaf);
                expectNear(total - plain.pd(others, rooted), measures.exclusivePds[i]);
            }
        }
    }
}

TEST(PDTreeDeathTest, BadUserSetFilesAreRefused) {
    const std::string path = writeText("userbad.tree", "((a:1,b:2):1,c:1,d:2);\n");
    const std::pair<const char *, const char *> cases[] = {
        {"2 a zz\n", "Find no taxon with name zz"},
        {"0\n", "Number of taxa must be > 0"},
        {"3 a b\n", "Unexpected end of file while reading taxon names"},
        {"\n", "No set found, you must specify at least 1 set"},
        {"x a\n", "Expecting integer, but found \"x\" instead"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        const std::string sets_file = writeText("bad.sets", c.first);
        Params params;
        params.user_file = const_cast<char *>(path.c_str());
        params.taxa_sets_file = const_cast<char *>(sets_file.c_str());
        params.sub_size = 2;
        EXPECT_EXIT(
            {
                PDTree tree;
                tree.init(params);
                PDTaxaSetList result;
                PDRelatedMeasures measures;
                tree.computePD(params, result, measures);
            },
            ::testing::ExitedWithCode(2), c.second);
    }
}

// A set turns into a split of its node ids weighted by its PD, and its files leave out the
// root leaf; a set whose subtree was never computed still writes its (empty) tree file.
TEST(PDTreeTest, TaxaSetSplitAndFiles) {
    std::vector<Node> nodes;
    for (int id : {0, 4, 7})
        nodes.emplace_back(id, ("n" + std::to_string(id)).c_str());
    nodes.emplace_back(9, ROOT_NAME);
    PDTaxaSet set;
    for (Node &node : nodes)
        set.taxa.push_back(&node);
    set.pdScore = 3.25;
    Split sp;
    set.makeIDSet(10, sp);
    EXPECT_EQ(10, sp.getNTaxa());
    IntVector ids;
    sp.getTaxaList(ids);
    EXPECT_EQ((IntVector{0, 4, 7, 9}), ids);
    EXPECT_DOUBLE_EQ(3.25, sp.getWeight());

    const std::string taxa_file = ::testing::TempDir() + "set.taxa";
    const std::string tree_file = ::testing::TempDir() + "set.tree";
    ::testing::internal::CaptureStdout();
    set.printTaxa(taxa_file);
    set.printTree(tree_file);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Taxa list was printed to " + taxa_file));
    EXPECT_NE(std::string::npos, out.find("Tree was printed to " + tree_file));
    std::ifstream taxa_in(taxa_file), tree_in(tree_file);
    std::stringstream taxa_text, tree_text;
    taxa_text << taxa_in.rdbuf();
    tree_text << tree_in.rdbuf();
    EXPECT_EQ("n0\nn4\nn7\n", taxa_text.str());
    EXPECT_TRUE(tree_in.is_open());
    EXPECT_EQ("", tree_text.str());
}

TEST(PDTreeDeathTest, UnwritableSetFileIsReported) {
    PDTaxaSet set;
    const std::string dir = ::testing::TempDir();
    EXPECT_EXIT(set.printTaxa(dir), ::testing::ExitedWithCode(2), "Cannot write to file ");
}

// A root taxon that is an internal node counts as one of the k taxa, and greedy must offer
// every branch at it: here the best second leaf (b, 9 away) hangs off the root's side away
// from its longest path (to f, 3 + 2 + 5).
TEST(PDTreeTest, GreedyFromInternalRootTaxonOffersAllItsBranches) {
    const std::string path = writeText("inner_root.tree", "((a:1,b:9)X:3,(c:4,d:1.5):1,(e:2,f:5):2);\n");
    Params params;
    params.user_file = const_cast<char *>(path.c_str());
    params.root = const_cast<char *>("X");
    params.sub_size = 3;
    Greedy tree;
    tree.init(params);
    PDTaxaSetList result;
    tree.run(params, result);
    ASSERT_EQ(1u, result.size());
    std::vector<std::string> names;
    for (Node *node : result[0].taxa)
        names.push_back(node->name);
    EXPECT_EQ((std::vector<std::string>{"X", "f", "b"}), names);
    expectNear(10.0 + 9.0, result[0].pdScore);
}

void calcDistribution(Params &params);

// Every value of the random-set distribution is the PD of some set of its line's size; the
// branch lengths are halves so that the printed values are exact.
TEST(PDTreeTest, RandomSetDistributionHoldsPDsOfSetsOfEachSize) {
    std::mt19937 rng(31);
    PlainTree plain = PlainTree::random(7, false, rng);
    for (double &len : plain.length)
        len = static_cast<double>(1 + rng() % 8) / 2;
    const std::string path = writeTree(plain, "dist.tree");
    const std::string prefix = ::testing::TempDir() + "dist";
    Params params;
    params.user_file = const_cast<char *>(path.c_str());
    params.out_prefix = const_cast<char *>(prefix.c_str());
    params.min_size = 2;
    params.sub_size = 4;
    params.step_size = 1;
    params.sample_size = 20;
    init_random(31);
    ::testing::internal::CaptureStdout();
    calcDistribution(params);
    ::testing::internal::GetCapturedStdout();
    std::ifstream in(prefix + ".randompd");
    std::string line;
    int expected_size = 2;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int size = 0;
        fields >> size;
        EXPECT_EQ(expected_size, size);
        std::vector<double> possible;
        std::vector<int> pick(plain.n, 0);
        std::fill(pick.begin(), pick.begin() + size, 1);
        do {
            std::vector<int> set;
            for (int i = 0; i < plain.n; i++)
                if (pick[i])
                    set.push_back(i);
            possible.push_back(plain.pd(set, false));
        } while (std::prev_permutation(pick.begin(), pick.end()));
        int values = 0;
        for (double pd; fields >> pd; values++)
            EXPECT_TRUE(std::any_of(possible.begin(), possible.end(),
                                    [pd](double p) { return std::abs(p - pd) < 1e-9; }))
                << "size " << size << " PD " << pd;
        EXPECT_EQ(20, values);
        expected_size++;
    }
    EXPECT_EQ(5, expected_size);
}
