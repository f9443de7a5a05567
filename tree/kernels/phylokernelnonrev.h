// The member templates of the likelihood tree over one non-reversible instance (models that need
// not be reversible, and any model under --kernel-nonrev). Each only names its instance: the
// call runs on the tree's side at baseline flags (tree/phylotree_nonrevside.cpp) through the
// instance's kernel table (tree/kernels/phylokernelnonrev_calls.h). A state count of 0 stands for the
// count read from the alignment at run time.
#ifndef MORVANE_TREE_PHYLOKERNELNONREV_H
#define MORVANE_TREE_PHYLOKERNELNONREV_H

#include "tree/kernels/phylokernelnew.h"
#include "tree/kernels/phylokernelnonrev_calls.h"
#include "tree/phylotree.h"

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
double PhyloTree::computeNonrevLikelihoodBranchSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    return runNonrevLikelihoodBranch(kernel_nonrev::nonrev_table<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(), dad_branch,
                                     dad, log_per_pattern);
}

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void PhyloTree::computeNonrevLikelihoodDervSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    runNonrevLikelihoodDerv(kernel_nonrev::nonrev_table<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(), dad_branch, dad,
                            df, ddf);
}

#endif
