/*
 * Builds the records and nodes of the likelihood tree and runs the recursive walks that invalidate
 * or fill what the records cache. A branch has one record at each end, and its flags and leaf
 * count describe the subtree on the far side. The clearing walks differ in which of the two
 * records they reset, and the flags they zero cover likelihood and parsimony together. Each walk
 * is given the node it came from and skips it, which ends the recursion at the leaves.
 */
#include "tree/phylonode.h"

#include "utils/params.h"

PhyloNeighbor::PhyloNeighbor(Node *anode, double alength)
    : Neighbor(anode, alength), computed_flags(0), partial_lh(nullptr), scaling_total(0.0),
      scale_count(nullptr), partial_pars(nullptr), direction(UNDEFINED_DIRECTION), size(0) {}

PhyloNeighbor::PhyloNeighbor(Node *anode, double alength, int aid)
    : Neighbor(anode, alength, aid), computed_flags(0), partial_lh(nullptr), scaling_total(0.0),
      scale_count(nullptr), partial_pars(nullptr), direction(UNDEFINED_DIRECTION), size(0) {}

// The branch-test support is not taken over: it starts again at -1 through its member initialiser.
PhyloNeighbor::PhyloNeighbor(PhyloNeighbor *nei)
    : Neighbor(nei), computed_flags(0), partial_lh(nullptr), scaling_total(0.0), scale_count(nullptr),
      partial_pars(nullptr), direction(nei->direction), size(nei->size) {}

Neighbor *PhyloNeighbor::newNeighbor() { return new PhyloNeighbor(this); }

PhyloNeighbor::~PhyloNeighbor() {}

// dad must be the node that holds this record, otherwise the walk would turn back through it.
// Buffers and cached sizes stay.
void PhyloNeighbor::clearForwardPartialLh(Node *dad) {
    computed_flags = 0;
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            static_cast<PhyloNeighbor *>(nei)->clearForwardPartialLh(node);
}

PhyloNode::PhyloNode() : Node() {}

PhyloNode::PhyloNode(int aid) : Node(aid) {}

PhyloNode::PhyloNode(int aid, int aname) : Node(aid, aname) {}

PhyloNode::PhyloNode(int aid, const char *aname) : Node(aid, aname) {}

void PhyloNode::addNeighbor(Node *node, double length, int id) {
    neighbors.push_back(new PhyloNeighbor(node, length, id));
}

void PhyloNode::clearAllPartialLh(bool make_null, PhyloNode *dad, bool mem_save) {
    // dad must be a real neighbour, never null, because both ends of the branch are looked up.
    PhyloNeighbor *node_nei = static_cast<PhyloNeighbor *>(findNeighbor(dad));
    PhyloNeighbor *dad_nei = static_cast<PhyloNeighbor *>(dad->findNeighbor(this));
    for (PhyloNeighbor *nei : {node_nei, dad_nei}) {
        nei->computed_flags = 0;
        if (make_null) {
            nei->partial_lh = nullptr;
            nei->scale_count = nullptr;
        }
        // A size of 0 makes computeSize count this direction again.
        if (mem_save)
            nei->size = 0;
    }
    for (Neighbor *nei : neighbors)
        if (nei->node != dad)
            static_cast<PhyloNode *>(nei->node)->clearAllPartialLh(make_null, this, mem_save);
}

namespace {
// Clears the record of node that points to parent and every record beyond node that points
// back toward it. Each node's records are read once: the one toward parent is met on the way,
// so no record is searched for (the walk runs after every branch-length change).
void clear_records_toward(PhyloNode *node, PhyloNode *parent) {
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == parent) {
            PhyloNeighbor *record = static_cast<PhyloNeighbor *>(nei);
            record->computed_flags = 0;
            record->size = 0;
        } else {
            clear_records_toward(static_cast<PhyloNode *>(nei->node), node);
        }
    }
}
} // namespace

// The records held by this node keep their flags. In a chain dad, this, A, B, the records cleared
// are A's toward this and B's toward A.
void PhyloNode::clearReversePartialLh(PhyloNode *dad) {
    for (Neighbor *nei : neighbors)
        if (nei->node != dad)
            clear_records_toward(static_cast<PhyloNode *>(nei->node), this);
}

// A node with two leaves beyond it gives 1 + 1 = 2. The cached value is trusted while positive, so
// a change of topology must zero it first.
int PhyloNode::computeSize(Node *dad) {
    PhyloNeighbor *nei = static_cast<PhyloNeighbor *>(dad->findNeighbor(this));
    if (nei->size > 0)
        return nei->size;
    if (isLeaf()) {
        nei->size = 1;
        return 1;
    }
    nei->size = 0;
    for (Neighbor *child : neighbors)
        if (child->node != dad)
            nei->size += static_cast<PhyloNode *>(child->node)->computeSize(this);
    return nei->size;
}
