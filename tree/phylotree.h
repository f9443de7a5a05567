// The likelihood tree: a tree bound to an alignment and a substitution model. This is its
// minimal form, holding what the substitution models read of it (the alignment, the
// settings, the kernel vector width) and the hooks they call; partial likelihoods and the
// kernels come with the full likelihood engine.
#ifndef MORVANE_TREE_PHYLOTREE_H
#define MORVANE_TREE_PHYLOTREE_H

#include "tree/mtree.h"

class Alignment;

class PhyloTree : public MTree {
public:
    PhyloTree();
    explicit PhyloTree(Alignment *alignment);
    virtual ~PhyloTree();

    // Marks every partial-likelihood vector out of date; the minimal tree holds none.
    virtual void clearAllPartialLH(bool make_null = false);

    // Log-likelihood of the tree under its model. The minimal tree cannot compute one and
    // ends the run.
    virtual double computeLikelihood(double *pattern_lh = nullptr, bool save_log_value = true);

    // Adds the root leaf to an unrooted tree; not available in the minimal tree.
    void convertToRooted();

    // The alignment the tree is bound to (not owned).
    Alignment *aln;
    // Patterns per vector of the likelihood kernels: 1 plain, 2 SSE2, 4 AVX and AVX with FMA.
    int vector_size;
};

#endif
