// Nodes and neighbour records of the tree with one branch length per rate class: a record
// keeps one length per class beside the inherited single length, which then holds a mean of
// the class lengths. A record without class lengths behaves as an ordinary one.
#ifndef MORVANE_TREE_PHYLONODEMIXLEN_H
#define MORVANE_TREE_PHYLONODEMIXLEN_H

#include "tree/phylonode.h"

class PhyloNeighborMixlen : public PhyloNeighbor {
public:
    PhyloNeighborMixlen(Node *anode, double alength) : PhyloNeighbor(anode, alength) {}
    PhyloNeighborMixlen(Node *anode, double alength, int aid) : PhyloNeighbor(anode, alength, aid) {}
    // As the likelihood record's copy (no buffers shared), plus the class lengths.
    explicit PhyloNeighborMixlen(PhyloNeighborMixlen *nei)
        : PhyloNeighbor(nei), lengths(nei->lengths), partial_lengths(nei->partial_lengths) {}

    Neighbor *newNeighbor() override { return new PhyloNeighborMixlen(this); }
    ~PhyloNeighborMixlen() override {}

    double getLength(int c) override;
    // The class lengths; the single length when there are none, and only the selected class's
    // length while a copy of one class is made (copied_class).
    void getLength(DoubleVector &vec) override;
    void getLength(DoubleVector &vec, int start_pos) override;
    void setLength(int c, double len) override;
    void setLength(DoubleVector &vec) override { lengths = vec; }
    void setLength(Neighbor *nei) override;
    void setLength(DoubleVector &vec, int start_pos, int num_elem) override;

    // One length per class; empty while the branch has only its single length.
    DoubleVector lengths;
    // Class lengths read for fewer classes than the tree has: until the missing classes are
    // filled in, the branch behaves as one with their mean as its single length.
    DoubleVector partial_lengths;

    // The class whose lengths a copy of the tree takes (-1: all of them), set on the copying
    // thread for the time of the copy.
    static thread_local int copied_class;
};

class PhyloNodeMixlen : public PhyloNode {
public:
    PhyloNodeMixlen() : PhyloNode() {}
    explicit PhyloNodeMixlen(int aid) : PhyloNode(aid) {}
    PhyloNodeMixlen(int aid, int aname) : PhyloNode(aid, aname) {}
    PhyloNodeMixlen(int aid, const char *aname) : PhyloNode(aid, aname) {}

    // A link with this single length and no class lengths.
    void addNeighbor(Node *node, double length, int id = -1) override;
    // No value: single length -1; one value: that single length; more: the class lengths,
    // with their arithmetic mean as the single length.
    void addNeighbor(Node *node, DoubleVector &lens, int id = -1) override;
};

#endif
