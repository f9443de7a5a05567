// The member templates of the likelihood tree over one instance of the traversal, the partial
// and the branch-likelihood calls, written once over the vector type of an instruction-set
// unit (one value per pattern and lane), numerical safety, state count, fused multiply-add and
// site model. Each only names its instance: the call runs on the tree's side at baseline flags
// (tree/phylotree_kernelside.cpp, tree/phylotree_dervside.cpp) through the instance's kernel
// table (tree/kernels/kernelinstances.h), whose kernels the step units (tree/kernels/phylokernelstep_*.cpp)
// compile. The program binds the tables themselves (PhyloTree::bindLikelihoodKernels); these
// members serve the non-reversible kernels and the tests that run one instance.
//
// A state count of 0 stands for the count read from the alignment at run time: the Generic
// members forward to that instance, so the 4-state, 20-state and any-state kernels share one
// body and differ only in their constant trip counts and orders of summation.
//
// Layout of a partial-likelihood vector: patterns in groups of V (the vector width); a group
// holds nclass x nstates vectors, class by class and state by state, in the eigenbasis of the
// class's mixture component. Rescaling is by exact powers of two, counted in 16 bits.
#ifndef MORVANE_TREE_PHYLOKERNELNEW_H
#define MORVANE_TREE_PHYLOKERNELNEW_H

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/kernels/kernelinstances.h"
#include "tree/kernels/kernelloops.h"
#include "tree/kernels/kerneltable.h"
#include "tree/kernels/phylokernelbranch.h"
#include "tree/kernels/phylokernelcorrection.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "tree/kernels/phylokernelpartial.h"
#include "tree/phylotree.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/simd/vectormath.h"
#include "utils/spinteam.h"
#include "utils/tools.h"

namespace {

// The layout of every kernel call: the counts, pattern ranges and scratch areas of the tree
// for the instance's vector width.
template <class VectorClass> inline KernelLayout kernel_layout(PhyloTree &tree) {
    return tree.kernelLayout(VectorClass::size());
}

} // namespace

namespace kernel_partial {

// The pending steps of the tree's last traversal.
template <class VectorClass> inline void run_pending_steps(PhyloTree &tree, size_t begin, size_t end, int slot) {
    run_pending_steps<VectorClass>(tree.kernel_record, begin, end, slot);
}

} // namespace kernel_partial

namespace kernel_branch {

// The first work of every branch and derivative kernel (PhyloTree::orientAndPlan).
template <class VectorClass, int NSTATES>
inline PhyloNeighbor *orient_and_plan(PhyloTree &tree, PhyloNeighbor *&dad_branch, PhyloNode *&dad, PhyloNode *&node) {
    return tree.orientAndPlan(traversal_table<VectorClass, NSTATES>(), dad_branch, dad, node);
}

} // namespace kernel_branch

// ---------------------------------------------------------------- dot products

template <class Numeric, class VectorClass> Numeric PhyloTree::dotProductSIMD(Numeric *x, Numeric *y, int size) {
    return kernel_branch::dot_product<Numeric, VectorClass>(x, y, size);
}

// ---------------------------------------------------------------- traversal

template <class VectorClass>
void PhyloTree::computeTraversalInfo(PhyloNode *node, PhyloNode *dad, bool compute_partial_lh) {
    computeTraversalInfo<VectorClass, 0>(node, dad, compute_partial_lh);
}

template <class VectorClass, int NSTATES>
void PhyloTree::computeTraversalInfo(PhyloNode *node, PhyloNode *dad, bool compute_partial_lh) {
    runTraversal(kernel_branch::traversal_table<VectorClass, NSTATES>(), node, dad, compute_partial_lh);
}

// ---------------------------------------------------------------- partial likelihoods

// One step outside a traversal, through the step kernels of the instance alone.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA, bool SITE_MODEL>
void PhyloTree::computePartialLikelihoodSIMD(TraversalInfo &info, size_t packet_begin, size_t packet_end,
                                             int packet_index) {
    KernelTable steps;
    steps.vector_size = VectorClass::size();
    steps.bind_steps = &kernel_partial::bind_step_kernels<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    runPartialLikelihood(steps, SITE_MODEL, info, packet_begin, packet_end, packet_index);
}

template <class VectorClass, bool SAFE_NUMERIC, bool FMA, bool SITE_MODEL>
void PhyloTree::computePartialLikelihoodGenericSIMD(TraversalInfo &info, size_t packet_begin, size_t packet_end,
                                                    int packet_index) {
    computePartialLikelihoodSIMD<VectorClass, SAFE_NUMERIC, 0, FMA, SITE_MODEL>(info, packet_begin, packet_end,
                                                                              packet_index);
}

// ---------------------------------------------------------------- branch log-likelihood

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA, bool SITE_MODEL>
double PhyloTree::computeLikelihoodBranchSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    return runLikelihoodBranch(kernel_branch::kernel_table<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(), SITE_MODEL,
                               dad_branch, dad, log_per_pattern);
}

template <class VectorClass, bool SAFE_NUMERIC, bool FMA, bool SITE_MODEL>
double PhyloTree::computeLikelihoodBranchGenericSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    return computeLikelihoodBranchSIMD<VectorClass, SAFE_NUMERIC, 0, FMA, SITE_MODEL>(dad_branch, dad, log_per_pattern);
}

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
double PhyloTree::computeSharedLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    return computeSharedLikelihoodBranch(kernel_branch::kernel_table<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(),
                                         dad_branch, dad, log_per_pattern);
}

#endif
