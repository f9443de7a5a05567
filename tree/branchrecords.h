// The records that a changed branch length makes stale, found without walking the tree. A branch
// pass changes one length after another on a fixed topology, and a walk from each change would
// visit all nodes to reach the records pointing back to the branch: a chain of dependent reads
// through records scattered in memory, at 500 taxa a large part of the time outside the kernels.
// Rooted once at a leaf, every node's record toward its parent and its parent's record toward it
// are kept in arrays by node id; the stale records of a branch are then the upward records of all
// nodes but the branch's lower end and its ancestors, and the downward records along the path to
// the root, reached by a sweep of one array.
#ifndef MORVANE_TREE_BRANCHRECORDS_H
#define MORVANE_TREE_BRANCHRECORDS_H

#include <vector>

#include "tree/phylonode.h"

class BranchRecordIndex {
public:
    // Indexes the tree that holds root, a leaf. False (and nothing indexed) when the node ids are
    // not 0 .. n-1, each once: the walk serves such trees.
    bool build(PhyloNode *root);
    bool built() const { return !parent_.empty(); }
    // Marks not computed, with subtree size 0, exactly the records that
    // node1->clearReversePartialLh(node2) and node2->clearReversePartialLh(node1) mark, for the
    // topology indexed by build. False, with nothing changed, when node1 and node2 are not the two
    // ends of an indexed branch.
    bool clearTowardBranch(PhyloNode *node1, PhyloNode *node2);

private:
    std::vector<int> parent_;           // parent id by node id; -1 at the root
    std::vector<PhyloNeighbor *> up_;   // record of the node toward its parent (null at the root)
    std::vector<PhyloNeighbor *> down_; // record of the parent toward the node (null at the root)
    std::vector<PhyloNode *> node_of_;  // node by id
    std::vector<char> on_path_;         // scratch of clearTowardBranch, all zero between calls
};

#endif
