// Random trees checked draw by draw against a plain second implementation on an adjacency
// list that takes its random numbers from the global stream in the documented order.
#include "tree/plain/mexttree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "utils/distributions.h"
#include "utils/random.h"
#include "utils/shuffle.h"

namespace {

// A fresh global stream from the seed; the previous one is freed.
void reseed(int seed) {
    // Between two tests finish_random runs twice in a row, in TearDown and again here, so it has
    // to accept a stream that is already finished.
    finish_random();
    init_random(seed);
}

// Branch lengths keyed by the taxa of the side without `first`.
typedef std::map<std::string, double> SplitLengths;

// A branch can be described by the taxa on either of its sides. The side holding `first` is
// replaced by its complement, so both descriptions end in one key: with taxa T1 to T4, {T1,T2} and
// {T3,T4} both give "T3 T4 ". The sets are sorted, so the order in which taxa were collected has
// no effect.
std::string split_key(std::set<std::string> side, const std::set<std::string> &all, const std::string &first) {
    if (side.count(first)) {
        std::set<std::string> other;
        for (const std::string &name : all)
            if (!side.count(name))
                other.insert(name);
        side = other;
    }
    // The space after each name keeps different sets apart; without it {a,bc} and {ab,c} would
    // both read "abc".
    std::string key;
    for (const std::string &name : side)
        key += name + " ";
    return key;
}

// The result does not depend on the root, the node ids or the order of neighbours, so it can be
// compared by == with ReferenceGraph::splits. `first` must be a taxon of the tree, otherwise
// split_key has nothing to orient the sides by.
SplitLengths tree_splits(MTree &tree, const std::string &first = "T1") {
    NodeVector taxa;
    tree.getTaxa(taxa);
    std::set<std::string> all;
    for (Node *leaf : taxa)
        all.insert(leaf->name);
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    SplitLengths result;
    for (size_t i = 0; i < nodes1.size(); i++) {
        NodeVector side_nodes;
        tree.getTaxa(side_nodes, nodes2[i], nodes1[i]);
        std::set<std::string> side;
        for (Node *leaf : side_nodes)
            side.insert(leaf->name);
        double len = nodes1[i]->findNeighbor(nodes2[i])->length;
        // Each end of a branch has its own Neighbor record with a length, and both have to hold
        // the same value.
        EXPECT_EQ(len, nodes2[i]->findNeighbor(nodes1[i])->length);
        result[split_key(side, all, first)] = len;
    }
    return result;
}

// An undirected tree whose nodes are positions in `adj`. Nodes are added but not removed, so
// numbers handed out earlier stay valid; a node isolated by cut() has no neighbours and adds
// nothing to splits().
class ReferenceGraph {
public:
    int newNode() {
        adj.emplace_back();
        return static_cast<int>(adj.size()) - 1;
    }
    void join(int a, int b, double len) {
        adj[a][b] = len;
        adj[b][a] = len;
    }
    void cut(int a, int b) {
        adj[a].erase(b);
        adj[b].erase(a);
    }
    // Three lengths are drawn in the order of the leaf list. With sub_size 3 these are the only
    // draws of the Yule-Harding and birth-death references.
    void centre_with_three_leaves(Params &params, std::vector<int> &leaves) {
        int c = newNode();
        leaves.clear();
        for (int i = 0; i < 3; i++) {
            int leaf = newNode();
            join(c, leaf, randomLen(params));
            leaves.push_back(leaf);
        }
    }
    // Leaf k becomes an internal node; its first child takes over slot k and the second goes to
    // the end. From leaves {1,2,3} with k = 1, node 2 gets children 4 and 5 and the list becomes
    // {1,4,3,5}. The slots matter because later draws pick leaves by position and the final names
    // follow it.
    void split_leaf(Params &params, std::vector<int> &leaves, int k) {
        int node = leaves[k];
        int a = newNode();
        join(node, a, randomLen(params));
        leaves[k] = a;
        int b = newNode();
        join(node, b, randomLen(params));
        leaves.push_back(b);
    }
    // Leaves are named T1.. by their position in the list.
    SplitLengths splits(const std::vector<int> &leaves) {
        std::map<int, std::string> names;
        std::set<std::string> all;
        for (size_t i = 0; i < leaves.size(); i++) {
            names[leaves[i]] = "T" + std::to_string(i + 1);
            all.insert(names[leaves[i]]);
        }
        // A std::function lets the lambda call itself. Not going back to `dad` is enough to end
        // the recursion, since the graph has no cycles.
        std::function<void(int, int, std::set<std::string> &)> collect = [&](int node, int dad,
                                                                              std::set<std::string> &side) {
            if (names.count(node))
                side.insert(names[node]);
            for (auto &nei : adj[node])
                if (nei.first != dad)
                    collect(nei.first, node, side);
        };
        SplitLengths result;
        // Each edge is met from both ends, but split_key maps both sides to one key, so the second
        // visit writes the same length again.
        for (size_t a = 0; a < adj.size(); a++)
            for (auto &nei : adj[a]) {
                std::set<std::string> side;
                collect(nei.first, static_cast<int>(a), side);
                result[split_key(side, all, "T1")] = nei.second;
            }
        return result;
    }
    std::vector<std::map<int, double>> adj;
};

SplitLengths reference_yule_harding(Params &params) {
    ReferenceGraph g;
    std::vector<int> leaves;
    g.centre_with_three_leaves(params, leaves);
    // As an argument of split_leaf the index is drawn before the two lengths; i is the current
    // number of leaves.
    for (int i = 3; i < params.sub_size; i++)
        g.split_leaf(params, leaves, random_int(i));
    return g.splits(leaves);
}

SplitLengths reference_uniform(Params &params) {
    ReferenceGraph g;
    int a0 = g.newNode(), b0 = g.newNode();
    g.join(a0, b0, randomLen(params));
    std::vector<std::pair<int, int>> branches = {{a0, b0}};
    std::vector<int> leaves = {a0, b0};
    for (int i = 2; i < params.sub_size; i++) {
        // An unrooted bifurcating tree of i leaves has 2i - 3 branches, which is the current size
        // of `branches`: 1 for i = 2, 3 for i = 3, 5 for i = 4.
        int k = random_int(2 * i - 3);
        int a = branches[k].first, b = branches[k].second;
        int v = g.newNode();
        g.cut(a, b);
        g.join(a, v, randomLen(params));
        g.join(b, v, randomLen(params));
        int c = g.newNode();
        g.join(v, c, randomLen(params));
        // The half at `a` keeps slot k and the other two branches are appended in this order.
        // Later draws index this list, so another order would attach the next leaves elsewhere.
        branches[k] = {a, v};
        branches.push_back({v, b});
        branches.push_back({v, c});
        leaves.push_back(c);
    }
    return g.splits(leaves);
}

// `deaths` adds up over all attempts, the abandoned ones included. The random stream runs on from
// one attempt to the next, so a restart does not repeat the failed attempt.
SplitLengths reference_birth_death(Params &params, int &deaths) {
    double s = params.birth_rate / (params.birth_rate + params.death_rate);
    deaths = 0;
    for (int attempt = 0; attempt < 1000; attempt++) {
        ReferenceGraph g;
        std::vector<int> leaves;
        g.centre_with_three_leaves(params, leaves);
        while (static_cast<int>(leaves.size()) < params.sub_size) {
            int k = random_int(static_cast<int>(leaves.size()));
            int node = leaves[k];
            // A birth appends both children, and the erase below then takes their parent out of
            // position k: {1,2,3} with k = 0 becomes {2,3,4,5}. This differs from split_leaf,
            // where a child inherits the slot.
            if (random_double() <= s) {
                for (int j = 0; j < 2; j++) {
                    int child = g.newNode();
                    g.join(node, child, randomLen(params));
                    leaves.push_back(child);
                }
            } else {
                deaths++;
                // A leaf has one neighbour, its parent, and the parent has two others. Those two
                // are joined directly with a newly drawn length, which isolates the parent and
                // keeps three neighbours at the remaining internal nodes.
                int parent = g.adj[node].begin()->first;
                double len = randomLen(params);
                std::vector<int> siblings;
                for (auto &nei : g.adj[parent])
                    if (nei.first != node)
                        siblings.push_back(nei.first);
                g.cut(parent, node);
                for (int sib : siblings)
                    g.cut(parent, sib);
                g.join(siblings.front(), siblings.back(), len);
            }
            leaves.erase(leaves.begin() + k);
            if (leaves.size() <= 2)
                break;
        }
        if (static_cast<int>(leaves.size()) == params.sub_size)
            return g.splits(leaves);
    }
    return {};
}

class RandomTreeDrawsTest : public ::testing::Test {
protected:
    void SetUp() override {
        params.setDefaults();
        reseed(1);
    }
    void TearDown() override { finish_random(); }
    Params params;
};

TEST_F(RandomTreeDrawsTest, YuleHardingAndUniformFollowTheirDraws) {
    for (int n : {3, 4, 9, 30}) {
        params.sub_size = n;
        // The same seed before the reference and before the generator makes both read the same
        // numbers, so the lengths are compared exactly, without a tolerance. With n = 3 no leaf is
        // added to the start, with n = 4 one step runs.
        reseed(11 + n);
        SplitLengths expected = reference_yule_harding(params);
        reseed(11 + n);
        MExtTree tree;
        tree.generateYuleHarding(params);
        EXPECT_EQ(tree_splits(tree), expected) << n;

        reseed(5 + n);
        expected = reference_uniform(params);
        reseed(5 + n);
        MExtTree uniform;
        uniform.generateUniform(params);
        EXPECT_EQ(tree_splits(uniform), expected) << n;
    }
}

TEST_F(RandomTreeDrawsTest, BirthDeathFollowsItsDrawsThroughDeathsAndRestarts) {
    params.birth_rate = 0.6;
    params.death_rate = 0.4;
    params.sub_size = 25;
    int total_deaths = 0;
    for (int seed : {1, 2, 3}) {
        reseed(seed);
        int deaths = 0;
        SplitLengths expected = reference_birth_death(params, deaths);
        total_deaths += deaths;
        reseed(seed);
        MExtTree tree;
        tree.generateBirthDeath(params);
        EXPECT_EQ(tree_splits(tree), expected) << seed;
        EXPECT_EQ(tree.leafNum, 25);
    }
    EXPECT_GT(total_deaths, 0);  // the comparison went through the death step
}

TEST_F(RandomTreeDrawsTest, BirthDeathGivesUpAfterAThousandAttempts) {
    // nearly even rates: an attempt seldom climbs from 3 to 1000 leaves before dying out, and
    // with this seed none of the 1000 attempts does
    params.birth_rate = 0.5000001;
    params.death_rate = 0.4999999;
    params.sub_size = 1000;
    reseed(5);
    MExtTree tree;
    // The generator ends the process, so it runs in the child process of a death test; the message
    // is a regular expression, hence the escaped dots.
    EXPECT_EXIT(tree.generateBirthDeath(params), testing::ExitedWithCode(2),
                "Failed to generate the random tree after 1000 attempts\\. Please retry with other birth_rate "
                "and death_rate\\.");
}

TEST_F(RandomTreeDrawsTest, ZeroInternalBranchesAreDistinctDraws) {
    params.sub_size = 10;
    MExtTree tree;
    tree.generateYuleHarding(params);
    reseed(3);
    tree.setZeroInternalBranches(3);
    NodeVector nodes1, nodes2;
    // Ten taxa give seven internal branches. The drawn numbers index this list, so its order has
    // to be the one setZeroInternalBranches draws from.
    tree.generateNNIBraches(nodes1, nodes2);
    // a branch drawn twice is drawn again
    reseed(3);
    std::set<int> chosen;
    while (chosen.size() < 3)
        chosen.insert(random_int(static_cast<int>(nodes1.size())));
    for (size_t i = 0; i < nodes1.size(); i++) {
        double len = nodes1[i]->findNeighbor(nodes2[i])->length;
        // Comparing the two conditions checks both ways: a chosen branch must be zero and an
        // unchosen one must not be.
        EXPECT_EQ(len == 0.0, chosen.count(static_cast<int>(i)) == 1) << i;
    }
}

TEST_F(RandomTreeDrawsTest, RandomBranchLengthsInPreOrder) {
    MExtTree tree;
    std::istringstream in("((a,b),(c,(d,e)),f);");
    bool rooted = false;
    tree.readTree(in, rooted);
    reseed(19);
    tree.generateRandomBranchLengths(params);
    NodeVector nodes1, nodes2;
    tree.getBranches(nodes1, nodes2);
    reseed(19);
    // One draw belongs to each branch, in the order of getBranches, and goes to both of its
    // directions. A draw per direction would shift the values from the second branch on.
    for (size_t i = 0; i < nodes1.size(); i++) {
        double len = randomLen(params);
        EXPECT_EQ(nodes1[i]->findNeighbor(nodes2[i])->length, len);
        EXPECT_EQ(nodes2[i]->findNeighbor(nodes1[i])->length, len);
    }
}

TEST_F(RandomTreeDrawsTest, ConstrainedTreeShufflesTheAddedNamesFirst) {
    // a bifurcating constraint needs no resolving draws, so the shuffle draws come first
    MTree constraint;
    std::istringstream in("((A,B),C,(D,E));");
    bool rooted = false;
    constraint.readTree(in, rooted);
    StrVector taxnames = {"A", "F", "B", "C", "G", "D", "E", "H"};
    reseed(29);
    MExtTree tree;
    tree.generateConstrainedYuleHarding(params, &constraint, taxnames);
    EXPECT_EQ(tree.leafNum, 8);
    reseed(29);
    StrVector added = {"F", "G", "H"};
    my_random_shuffle(added.begin(), added.end());
    // Ids 5 to 7 come after the constraint's five taxa and go to the added names in their shuffled
    // order.
    for (int id = 5; id < 8; id++)
        EXPECT_EQ(tree.findNodeID(id)->name, added[id - 5]);
    // The splits are oriented by "A" because the default T1 is not a taxon of this tree.
    for (auto &split : tree_splits(tree, "A"))
        EXPECT_GE(split.second, params.min_len);
}

} // namespace
