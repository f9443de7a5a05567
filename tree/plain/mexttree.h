// A basic tree with random generators (six shapes, constrained trees, random lengths) and the
// editors of the stand-alone tree commands (low-support marking, clusters).
#ifndef MORVANE_TREE_MEXTTREE_H
#define MORVANE_TREE_MEXTTREE_H

#include <vector>

#include "tree/plain/mtree.h"
#include "utils/params.h"

// Writes random trees, random branch lengths on a given tree, a random circular split network
// or random taxon sets to files, as the random-tree settings ask.
void generateRandomTree(Params &params);

class MExtTree : public MTree {
public:
    MExtTree() : MTree() {}
    MExtTree(const char *userTreeFile, bool &is_rooted) : MTree(userTreeFile, is_rooted) {}
    ~MExtTree() override;

    // Builds a tree of the shape `type` with the settings' taxon count, or with the taxa of the
    // settings' alignment when one is named. Every shape is bifurcating; `binary` is kept for
    // the callers that pass it.
    void generateRandomTree(TreeGenType type, Params &params, bool binary = true);
    void generateYuleHarding(Params &params);
    void generateUniform(Params &params);
    void generateCaterpillar(Params &params);
    void generateBalanced(Params &params);
    void generateBirthDeath(Params &params);
    // Yule-Harding with every internal branch of length 0.
    void generateStarTree(Params &params);
    // A random tree over taxnames that contains the constraint tree.
    void generateConstrainedYuleHarding(Params &params, MTree *constraint, StrVector &taxnames);

    // Leaf i of the list gets id i and the name "T" followed by i + 1.
    void setLeavesName(NodeVector &myleaves);
    void generateRandomBranchLengths(Params &params, Node *node = nullptr, Node *dad = nullptr);
    void setZeroInternalBranches(int num_zero_len);
    // Gives length -1 to every internal branch whose label, read as numbers separated by '/',
    // has a number below its threshold.
    void collapseLowBranchSupport(DoubleVector &minsup, Node *node = nullptr, Node *dad = nullptr);
    // Appends, for every internal branch between two nodes of degree 3, the cluster number
    // of every taxon of `taxa`; names the branch's far node by the count of entries.
    void createCluster(NodeVector &taxa, std::vector<IntVector> &clusters, Node *node = nullptr,
                       Node *dad = nullptr);
    // Writes the cluster number into the height of every leaf below node.
    void createCluster(int clusterid, Node *node, Node *dad);

private:
    void join(Node *a, Node *b, double length);
    // Root, names, counts and numbering of a freshly generated tree.
    void finishRandomTree(NodeVector &myleaves);
    // The first three leaves around a new internal node.
    void startWithThreeLeaves(Params &params, NodeVector &myleaves);
    // Turns the leaf at position pos into a cherry: one new leaf takes its place, one is appended.
    void splitLeaf(Params &params, NodeVector &myleaves, size_t pos);
};

#endif
