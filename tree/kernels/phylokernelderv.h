// The member templates of the likelihood tree over one instance's derivative, from-buffer and
// site-model branch calls, and the pieces the non-reversible kernels share with them. The calls
// themselves run on the tree's side at baseline flags through the instance's kernel table
// (tree/phylotree_dervside.cpp); these members only name the instance. A state count of 0
// stands for the count read from the alignment at run time.
#ifndef MORVANE_TREE_PHYLOKERNELDERV_H
#define MORVANE_TREE_PHYLOKERNELDERV_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/kernels/kernelslots.h"
#include "tree/kernels/phylokernelderivative.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "tree/kernels/phylokernelfrombuffer.h"
#include "tree/kernels/phylokernelnew.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

namespace kernel_derv {

// Models' descriptions on standard output before a derivative is reported as not finite.
inline void describe_models(PhyloTree &tree) {
    tree.model->writeInfo(std::cout);
    tree.site_rate->writeInfo(std::cout);
}

// A derivative that is not finite: the models are described, and the fast kernels, which do
// not rescale, stop and point to the safe ones.
template <bool SAFE_NUMERIC> inline void check_derivative(PhyloTree &tree, double df) {
    if (is_finite_value(df))
        return;
    describe_models(tree);
    if (!SAFE_NUMERIC)
        outError("Numerical underflow (lh-derivative). Run again with the safe likelihood kernel via `-safe` "
                 "option");
}

} // namespace kernel_derv

// The reversible derivative, from-buffer and site-model branch calls of one instance run on
// the tree's side through its kernel table (tree/phylotree_dervside.cpp).
template <class VectorClass, const bool SAFE_NUMERIC, const int NSTATES, const bool FMA, const bool SITE_MODEL>
void PhyloTree::computeLikelihoodDervSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    runLikelihoodDerv(kernel_branch::kernel_table<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(), SITE_MODEL, dad_branch,
                      dad, df, ddf);
}

template <class VectorClass, const bool SAFE_NUMERIC, const int NSTATES, const bool FMA, const bool SITE_MODEL>
void PhyloTree::computeLikelihoodDervMixlenSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double &df, double &ddf) {
    runLikelihoodDervMixlen(kernel_branch::kernel_table<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(), SITE_MODEL,
                            dad_branch, dad, df, ddf);
}

template <class VectorClass, const int NSTATES, const bool FMA, const bool SITE_MODEL>
double PhyloTree::computeLikelihoodFromBufferSIMD() {
    // the buffer's sums do not depend on numerical safety: the safe instance serves
    return runLikelihoodFromBuffer(kernel_branch::kernel_table<VectorClass, true, NSTATES, FMA>(), SITE_MODEL);
}

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
double PhyloTree::computeSiteLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    return runSiteLikelihoodBranch(kernel_branch::kernel_table<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(), dad_branch,
                                   dad, log_per_pattern);
}

#endif
