// Nodes and neighbour records of the likelihood tree: every directed record also carries the
// partial-likelihood and parsimony buffers of its direction. The buffers belong to the
// likelihood tree; the records only point to them.
#ifndef MORVANE_TREE_PHYLONODE_H
#define MORVANE_TREE_PHYLONODE_H

#include <cstdint>

#include "tree/node.h"

typedef uint32_t UINT;

// Orientation of a record with respect to the root.
enum RootDirection { UNDEFINED_DIRECTION = 0, TOWARD_ROOT = 1, AWAYFROM_ROOT = 2 };

class PhyloNeighbor : public Neighbor {
public:
    PhyloNeighbor(Node *anode, double alength);
    PhyloNeighbor(Node *anode, double alength, int aid);
    // Neighbor fields, direction and size copied; no buffer, nothing valid.
    PhyloNeighbor(PhyloNeighbor *nei);

    Neighbor *newNeighbor() override;
    ~PhyloNeighbor() override;

    // Invalidates this direction and every direction below it, away from dad.
    void clearForwardPartialLh(Node *dad);

    bool isLikelihoodComputed() const { return partial_lh_computed & 1; }
    void clearPartialLh() { partial_lh_computed = 0; }

    int partial_lh_computed; // 1: partial likelihood valid, 2: parsimony vector valid
    double *partial_lh;
    double lh_scale_factor;
    UINT *scale_num;
    UINT *partial_pars;
    int direction;
    int size; // leaves behind this direction; 0 = not computed
};

class PhyloNode : public Node {
public:
    PhyloNode();
    explicit PhyloNode(int aid);
    PhyloNode(int aid, int aname);
    PhyloNode(int aid, const char *aname);
    void init() {}

    void addNeighbor(Node *node, double length, int id = -1) override;
    using Node::addNeighbor;

    PhyloNeighbor *findNeighbor(Node *node) { return static_cast<PhyloNeighbor *>(Node::findNeighbor(node)); }

    // Invalidates the branch to dad in both directions and the whole subtree away from it.
    void clearAllPartialLh(bool make_null, PhyloNode *dad);
    // Invalidates every direction that points back towards the start of the walk.
    void clearReversePartialLh(PhyloNode *dad);
    // Leaves behind this node seen from dad, cached in dad's record for this node.
    int computeSize(Node *dad);
};

#endif
