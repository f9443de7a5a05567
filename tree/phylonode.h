// Nodes and neighbour records of the likelihood tree: every directed record also carries the
// partial-likelihood and parsimony buffers of its direction. The buffers belong to the
// likelihood tree; the records only point to them.
#ifndef MORVANE_TREE_PHYLONODE_H
#define MORVANE_TREE_PHYLONODE_H

#include <cstdint>

#include "tree/plain/node.h"

typedef uint32_t UINT;

// Orientation of a record with respect to the root.
enum RootDirection { UNDEFINED_DIRECTION = 0, TOWARD_ROOT = 1, AWAYFROM_ROOT = 2 };

// Bits of PhyloNeighbor::computed_flags.
const int LH_COMPUTED = 1;   // partial likelihood valid (or planned in the current traversal)
const int PARS_COMPUTED = 2; // partial parsimony valid

class PhyloNeighbor : public Neighbor {
public:
    PhyloNeighbor(Node *anode, double alength);
    PhyloNeighbor(Node *anode, double alength, int aid);
    // Neighbor fields, direction and size copied; no buffer, nothing valid.
    PhyloNeighbor(PhyloNeighbor *nei);
    // The aliases below refer to this record's own fields: a member-wise copy would not.
    PhyloNeighbor(const PhyloNeighbor &) = delete;
    PhyloNeighbor &operator=(const PhyloNeighbor &) = delete;

    Neighbor *newNeighbor() override;
    ~PhyloNeighbor() override;

    // Invalidates this direction and every direction below it, away from dad.
    void clearForwardPartialLh(Node *dad);

    bool isLikelihoodComputed() const { return (computed_flags & LH_COMPUTED) != 0; }
    void clearPartialLh() { computed_flags = 0; }

    int computed_flags;    // LH_COMPUTED, PARS_COMPUTED
    double *partial_lh;    // the direction's partial-likelihood vector, or null
    double scaling_total;  // negative when some pattern of the vector was rescaled
    uint16_t *scale_count; // 16-bit rescaling counters (per pattern, or pattern and class when safe)
    UINT *partial_pars;    // the direction's partial-parsimony block
    int direction;         // RootDirection
    int size;              // leaves behind this direction; 0 = not computed
    int alrt_support = -1; // SH-aLRT percentage of the branch from the branch tests (-1: not tested)

    // Names the kernel templates use for the same fields.
    int &computed_bits = computed_flags;
    int &subtree_size = size;
    uint16_t *&scale_counts = scale_count;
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
    void clearAllPartialLh(bool make_null, PhyloNode *dad, bool mem_save = false);
    // Invalidates every direction that points back towards the start of the walk.
    void clearReversePartialLh(PhyloNode *dad);
    // Leaves behind this node seen from dad, cached in dad's record for this node.
    int computeSize(Node *dad);
};

#endif
