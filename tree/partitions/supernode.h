// Node and neighbour records of a partitioned tree: each directed branch of the whole tree
// keeps, per partition, the directed branch of the partition tree it stands for. Only the
// links are set by the partitioned tree (PhyloSuperTree) whenever the whole topology changes.
#ifndef MORVANE_TREE_SUPERNODE_H
#define MORVANE_TREE_SUPERNODE_H

#include <vector>

#include "tree/phylonode.h"

class SuperNeighbor : public PhyloNeighbor {
public:
    SuperNeighbor(Node *anode, double alength) : PhyloNeighbor(anode, alength) {}
    SuperNeighbor(Node *anode, double alength, int aid) : PhyloNeighbor(anode, alength, aid) {}

    // Whether this direction has a counterpart in the partition.
    bool hasLink(int partition) const {
        return partition >= 0 && partition < static_cast<int>(link_neighbors.size()) &&
               link_neighbors[partition] != nullptr;
    }

    // A copy the way a likelihood neighbour copies itself; links are not copied.
    Neighbor *newNeighbor() override { return new SuperNeighbor(this); }
    explicit SuperNeighbor(PhyloNeighbor *nei) : PhyloNeighbor(nei) {}

    // Entry i: the direction of partition tree i's branch that this direction stands for, or
    // null; empty until the trees are linked.
    std::vector<PhyloNeighbor *> link_neighbors;
};

class SuperNode : public PhyloNode {
public:
    SuperNode() : PhyloNode() {}
    explicit SuperNode(int aid) : PhyloNode(aid) {}
    SuperNode(int aid, int aname) : PhyloNode(aid, aname) {}
    SuperNode(int aid, const char *aname) : PhyloNode(aid, aname) {}

    void addNeighbor(Node *node, double length, int id = -1) override {
        neighbors.push_back(new SuperNeighbor(node, length, id));
    }
    using Node::addNeighbor;
};

#endif
