// Invalidating the partial likelihoods that a changed branch makes stale: exactly the records
// whose subtree holds the branch, found here from distances in the tree.
#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <random>
#include <sstream>
#include <vector>

#include "tests/tree/random_newick.h"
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
        random_newick::Tree shape = random_newick::random_tree(ntaxa, rng);
        PhyloTree tree;
        std::istringstream in(shape.newick());
        bool rooted = false;
        tree.readTree(in, rooted);
        const std::map<Node *, int> nodes = distances_from(tree.root);
        ASSERT_EQ(static_cast<int>(nodes.size()), 2 * ntaxa - 2);
        // every branch, from each of its ends
        for (auto &entry : nodes)
            for (Neighbor *branch : entry.first->neighbors) {
                auto *node1 = static_cast<PhyloNode *>(entry.first);
                auto *node2 = static_cast<PhyloNode *>(branch->node);
                mark_all(nodes);
                node1->clearReversePartialLh(node2);
                std::map<Node *, int> to1 = distances_from(node1), to2 = distances_from(node2);
                for (auto &other : nodes) {
                    Node *x = other.first;
                    for (Neighbor *nei : x->neighbors) {
                        // x lies beyond node1 (away from node2) and the record points to node1
                        const bool stale = x != node1 && to2[x] == to1[x] + 1 && to1[nei->node] == to1[x] - 1;
                        auto *record = static_cast<PhyloNeighbor *>(nei);
                        EXPECT_EQ(record->computed_flags, stale ? 0 : 3)
                            << "record " << x->id << " -> " << nei->node->id << " after the branch " << node1->id
                            << " -> " << node2->id;
                        EXPECT_EQ(record->size, stale ? 0 : 7);
                    }
                }
            }
    }
}

} // namespace
