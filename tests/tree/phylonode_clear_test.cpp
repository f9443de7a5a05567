// Invalidating the partial likelihoods that a changed branch makes stale: exactly the records
// whose subtree holds the branch, found here from distances in the tree; the index of a branch
// pass clears the same records as the walks.
#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <random>
#include <sstream>
#include <vector>

#include "tests/tree/random_newick.h"
#include "tree/branchrecords.h"
#include "tree/phylonode.h"
#include "tree/phylotree.h"

namespace {

// Number of branches from start to every node.
std::map<Node *, int> distances_from(Node *start) {
    std::map<Node *, int> distance{{start, 0}};
    std::queue<Node *> pending;
    pending.push(start);
    while (!pending.empty()) {
        Node *node = pending.front();
        pending.pop();
        for (Neighbor *nei : node->neighbors)
            if (distance.emplace(nei->node, distance[node] + 1).second)
                pending.push(nei->node);
    }
    return distance;
}

// Reads a random unrooted tree of ntaxa leaves into tree; its nodes with their distances from
// the root.
std::map<Node *, int> read_random_tree(PhyloTree &tree, int ntaxa, std::mt19937 &rng) {
    random_newick::Tree shape = random_newick::random_tree(ntaxa, rng);
    std::istringstream in(shape.newick());
    bool rooted = false;
    tree.readTree(in, rooted);
    return distances_from(tree.root);
}

// f(node1, node2) for every branch, from each of its ends.
template <class F> void for_each_directed_branch(const std::map<Node *, int> &nodes, F f) {
    for (auto &entry : nodes)
        for (Neighbor *branch : entry.first->neighbors)
            f(static_cast<PhyloNode *>(entry.first), static_cast<PhyloNode *>(branch->node));
}

void mark_all(const std::map<Node *, int> &nodes) {
    for (auto &entry : nodes)
        for (Neighbor *nei : entry.first->neighbors) {
            static_cast<PhyloNeighbor *>(nei)->computed_flags = 3;
            static_cast<PhyloNeighbor *>(nei)->size = 7;
        }
}

TEST(PhyloNodeClear, ReversePartialsAreTheRecordsWhoseSubtreeHoldsTheBranch) {
    std::mt19937 rng(5);
    for (int ntaxa : {3, 4, 9, 30}) {
        SCOPED_TRACE(std::to_string(ntaxa) + " taxa");
        PhyloTree tree;
        const std::map<Node *, int> nodes = read_random_tree(tree, ntaxa, rng);
        ASSERT_EQ(static_cast<int>(nodes.size()), 2 * ntaxa - 2);
        for_each_directed_branch(nodes, [&](PhyloNode *node1, PhyloNode *node2) {
            mark_all(nodes);
            node1->clearReversePartialLh(node2);
            std::map<Node *, int> to1 = distances_from(node1), to2 = distances_from(node2);
            for (auto &other : nodes) {
                Node *x = other.first;
                for (Neighbor *nei : x->neighbors) {
                    // x lies beyond node1 (away from node2) and the record points to
                    // node1
                    const bool stale = x != node1 && to2[x] == to1[x] + 1 && to1[nei->node] == to1[x] - 1;
                    auto *record = static_cast<PhyloNeighbor *>(nei);
                    EXPECT_EQ(record->computed_flags, stale ? 0 : 3)
                        << "record " << x->id << " -> " << nei->node->id << " after the branch " << node1->id << " -> "
                        << node2->id;
                    EXPECT_EQ(record->size, stale ? 0 : 7);
                }
            }
        });
    }
}

// computed_flags and size of every record, in a fixed order of the nodes and
// their lists.
std::vector<std::pair<int, int>> record_states(const std::map<Node *, int> &nodes) {
    std::vector<std::pair<int, int>> states;
    for (auto &entry : nodes)
        for (Neighbor *nei : entry.first->neighbors)
            states.push_back(
                {static_cast<PhyloNeighbor *>(nei)->computed_flags, static_cast<PhyloNeighbor *>(nei)->size});
    return states;
}

TEST(PhyloNodeClear, IndexClearsWhatTheWalksFromBothEndsClear) {
    std::mt19937 rng(11);
    for (int ntaxa : {3, 4, 9, 30, 120}) {
        SCOPED_TRACE(std::to_string(ntaxa) + " taxa");
        PhyloTree tree;
        const std::map<Node *, int> nodes = read_random_tree(tree, ntaxa, rng);
        BranchRecordIndex index;
        ASSERT_TRUE(index.build(static_cast<PhyloNode *>(tree.root)));
        // every branch from each end, one index for all: its scratch must be clean
        // after each
        int branches = 0;
        for_each_directed_branch(nodes, [&](PhyloNode *node1, PhyloNode *node2) {
            mark_all(nodes);
            node1->clearReversePartialLh(node2);
            node2->clearReversePartialLh(node1);
            const auto walked = record_states(nodes);
            mark_all(nodes);
            ASSERT_TRUE(index.clearTowardBranch(node1, node2));
            EXPECT_EQ(record_states(nodes), walked) << "branch " << node1->id << " - " << node2->id;
            branches++;
        });
        EXPECT_EQ(branches, 2 * (2 * ntaxa - 3));
    }
}

TEST(PhyloNodeClear, IndexRefusesWhatItCannotServe) {
    std::mt19937 rng(3);
    PhyloTree tree;
    const std::map<Node *, int> nodes = read_random_tree(tree, 6, rng);
    BranchRecordIndex index;
    ASSERT_TRUE(index.build(static_cast<PhyloNode *>(tree.root)));
    // two nodes that are not the ends of one branch: nothing changes
    auto *leaf = static_cast<PhyloNode *>(tree.root);
    PhyloNode *far = nullptr;
    for (auto &entry : nodes)
        if (entry.second == 3)
            far = static_cast<PhyloNode *>(entry.first);
    ASSERT_NE(far, nullptr);
    mark_all(nodes);
    const auto before = record_states(nodes);
    EXPECT_FALSE(index.clearTowardBranch(leaf, far));
    EXPECT_EQ(record_states(nodes), before);
    // two nodes with one id: no index
    far->id = leaf->id;
    EXPECT_FALSE(index.build(static_cast<PhyloNode *>(tree.root)));
    EXPECT_FALSE(index.built());
}

} // namespace
