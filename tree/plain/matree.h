// A tree compared branch by branch with every tree of a collection, and summarised by its
// branch lengths.
#ifndef MORVANE_TREE_MATREE_H
#define MORVANE_TREE_MATREE_H

#include <ostream>
#include <vector>

#include "tree/plain/mtree.h"

class MTreeSet;

class MaTree : public MTree {
public:
    MaTree() : MTree() {}
    MaTree(const char *userTreeFile, bool &is_rooted) : MTree(userTreeFile, is_rooted) {}
    ~MaTree() override;

    // Enters every branch split of the subtree, inverted to hold taxonID, with the lower node's
    // id (the root's own id for the root's branch); resp collects the taxa below node.
    void convertSplitIntMap(SplitIntMap &hash, Split *resp, int taxonID, Node *node = nullptr,
                            Node *dad = nullptr);
    // Per tree of the collection: the other tree's length of every keyed branch (-1 when it
    // lacks the split, -2 for the id that keys no branch), the Robinson-Foulds count and the
    // sum of squared length differences.
    void comparedTo(MTreeSet &trees, std::vector<DoubleVector> &brfreq, IntVector &rfdist, DoubleVector &brlen);
    void printBrInfo(std::ostream &out);
};

#endif
