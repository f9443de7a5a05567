// The tree of the multi-state parsimony command: a search tree that tells itself apart as a
// parsimony tree and bounds a pattern's cost from below by a minimum spanning tree over the
// states the pattern shows, under the tree's cost matrix.
#ifndef MORVANE_TREE_PARSTREE_H
#define MORVANE_TREE_PARSTREE_H

#include "tree/search/morvanetree.h"

class ParsTree : public MorvaneTree {
public:
    ParsTree();
    explicit ParsTree(Alignment *alignment);
    ~ParsTree() override;

    virtual bool isParsimonyTree() { return true; }

    // Nothing to report per pattern.
    void printPatternScore() {}
    // A lower bound of the parsimony cost of pattern ptn of the full pattern list: the weight of
    // a minimum spanning tree over its states, edge i-j costing cost[i][j] with i < j.
    UINT findMstScore(int ptn);

    // The cost matrix as in the likelihood tree, with the row length kept beside it.
    void initCostMatrix(CostMatrixType type);
    void loadCostMatrixFile(const char *file_name);

    // Row length of the cost matrix: the alignment's state count.
    UINT cost_nstates;
};

#endif
