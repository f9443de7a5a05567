// The topological constraint of a search: a possibly multifurcating tree on all or some of the
// taxa, with its non-trivial splits. It answers whether two groups of taxa, a whole tree or
// the tree an NNI would create contradict a split of the constraint. Without a constraint
// (no split stored, also for a star tree) every test answers true.
#ifndef MORVANE_TREE_CONSTRAINTTREE_H
#define MORVANE_TREE_CONSTRAINTTREE_H

#include <string>
#include <unordered_map>

#include "tree/plain/mtree.h"
#include "tree/plain/hashsplitset.h"

class NNIMove;

// The split map holds each non-trivial split of the topology, in the form that contains the
// taxon of index 0, mapped to 1; it owns the stored splits. Split bits are the taxon indices
// of taxname_index.
class ConstraintTree : public MTree, public SplitIntMap {
public:
    ConstraintTree();
    ConstraintTree(const ConstraintTree &) = delete;
    ConstraintTree &operator=(const ConstraintTree &) = delete;
    ~ConstraintTree() override;

    // Reads the constraint from a Newick file; every constraint taxon must be in all_taxa.
    void readConstraint(const char *constraint_file, StrVector &all_taxa);
    // Copies the constraint from another tree (unrooted first when it is rooted).
    void readConstraint(MTree &src_tree);
    // Unroots the topology, removes nodes of degree 2 and rebuilds the taxon index and splits.
    void initFromTree();

    // May the bipartition between the two groups exist in a tree that respects the
    // constraint? Names that are not constraint taxa are ignored. Only for a constraint in
    // force.
    bool isCompatible(StrVector &taxa1, StrVector &taxa2);
    // Does every inner branch of the tree respect the constraint?
    bool isCompatible(MTree *tree);
    // Does the central branch that the move creates respect the constraint?
    bool isCompatible(NNIMove &move);
    // Does the branch (node1, node2) of a tree respect the constraint?
    bool isCompatible(Node *node1, Node *node2);

    // Removes the named taxa from the constraint; returns the number removed.
    int removeTaxa(StrVector &names) override;

    // Whether no constraint is in force: no split stored.
    bool empty() const { return SplitIntMap::empty(); }

    // Taxon name to its index in the constraint (the split bit of the taxon).
    std::unordered_map<std::string, int> taxname_index;

private:
    void releaseSplits();
    // Joins the two branches of every internal node of degree 2; returns the number removed.
    int removeDegreeTwoNodes();
    // The constraint taxa among the names as a split; their number goes to count.
    void namesToSplit(StrVector &names, Split &split, int &count);
};

#endif
