// The traversal and the branch-likelihood kernels of the likelihood tree, written once as
// templates over the vector type of an instruction-set unit (one value per pattern and lane),
// numerical safety, state count, fused multiply-add and site model. The traversal plans the
// pending partial likelihoods and fills the tree's kernel record (tree/kernelrecord.h), whose
// step kernels (tree/phylokernelpartial.h, compiled in tree/phylokernelstep_*.cpp) compute
// them; the shared-model branch kernel likewise runs its packets through the record
// (tree/phylokernelbranch.h, compiled in the same units). The units tree/phylokernel_plain.cpp, _sse2, _avx and _fma include this file after
// their vector types and instantiate it: the vector types live in a namespace named after the
// instruction set, so every instance (and every helper template over the vector type) is a
// symbol of its own unit. Helpers that do not depend on the vector type have internal linkage
// here for the same reason.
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
#include "tree/kernelloops.h"
#include "tree/kerneltable.h"
#include "tree/phylokernelbranch.h"
#include "tree/phylokernelcorrection.h"
#include "tree/phylokernelderv_sums.h"
#include "tree/phylokernelpartial.h"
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

// The eigen data the site-model members read: a site-specific model set's joint block (one
// system per pattern), or, under per-pattern rates, each pattern's eigenvalues times its rate
// with one group of the shared model's eigenvectors serving every pattern group; leaf rows
// then come from the shared tip table by state, and the rate of the one category is folded
// into the eigenvalues.
struct SiteEigen {
    const double *eval, *evec, *inv_evec;
    size_t matrix_step; // doubles per pattern from one group's matrices to the next group's
    bool pattern_rates;
    double categoryRate(RateHeterogeneity *rates, size_t c) const {
        return pattern_rates ? 1.0 : rates->getRate(static_cast<int>(c));
    }
};

inline SiteEigen site_eigen(PhyloTree &tree, size_t nstates) {
    SiteEigen e;
    e.pattern_rates = tree.pattern_rate_kernels;
    if (e.pattern_rates) {
        e.eval = tree.pattern_rate_block.eigenvalues;
        e.evec = tree.pattern_rate_block.eigenvectors;
        e.inv_evec = tree.pattern_rate_block.inverse;
        e.matrix_step = 0;
    } else {
        e.eval = tree.model->getEigenvalues();
        e.evec = tree.model->getEigenvectors();
        e.inv_evec = tree.model->getInverseEigenvectors();
        e.matrix_step = nstates * nstates;
    }
    return e;
}

} // namespace

namespace kernel_partial {

// The pending steps of the tree's last traversal.
template <class VectorClass> inline void run_pending_steps(PhyloTree &tree, size_t begin, size_t end, int slot) {
    run_pending_steps<VectorClass>(tree.kernel_record, begin, end, slot);
}

} // namespace kernel_partial

namespace kernel_branch {

// The tables of one instance for the tree's side of its calls (tree/kerneltable.h): those of
// a traversal alone, and those of a whole branch call.
template <class VectorClass, int NSTATES> inline KernelTable traversal_table() {
    KernelTable k;
    k.vector_size = VectorClass::size();
    k.step_tables = &kernel_partial::step_tables<VectorClass, NSTATES>;
    k.pending_steps = &kernel_partial::run_pending_steps<VectorClass>;
    k.factor_row = &branch_factor_row<VectorClass>;
    return k;
}

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA> inline KernelTable kernel_table() {
    KernelTable k = traversal_table<VectorClass, NSTATES>();
    k.branch_packet = &branch_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.holder_log = &holder_log_correction<VectorClass, false>;
    return k;
}

// The first work of every branch and derivative kernel (PhyloTree::orientAndPlan).
template <class VectorClass, int NSTATES>
inline PhyloNeighbor *orient_and_plan(PhyloTree &tree, PhyloNeighbor *&dad_branch, PhyloNode *&dad, PhyloNode *&node) {
    return tree.orientAndPlan(traversal_table<VectorClass, NSTATES>(), dad_branch, dad, node);
}

} // namespace kernel_branch

// ---------------------------------------------------------------- dot products

template <class Numeric, class VectorClass> Numeric PhyloTree::dotProductSIMD(Numeric *x, Numeric *y, int size) {
    constexpr int W = VectorClass::size();
    VectorClass acc = VectorClass().load_a(x) * VectorClass().load_a(y);
    for (int i = W; i < size; i += W)
        acc = kernel_derv::multiply_add<false>(VectorClass().load_a(x + i), VectorClass().load_a(y + i), acc);
    return horizontal_add(acc);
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

// One step outside a traversal: a record of that step alone, through the kernel of its kind.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA, bool SITE_MODEL>
void PhyloTree::computePartialLikelihoodSIMD(TraversalInfo &info, size_t packet_begin, size_t packet_end,
                                             int packet_index) {
    if (static_cast<PhyloNode *>(info.dad_branch->node)->isLeaf())
        return;
    fillKernelRecord(VectorClass::size());
    std::vector<KernelStep> steps;
    std::vector<KernelChild> children;
    std::vector<double> rate_lengths;
    appendKernelStep(info, SITE_MODEL || pattern_rate_kernels, steps, children, rate_lengths);
    if (steps[0].leaf_count > 0)
        fillKernelLeafCodes();
    KernelRecord record = kernel_record;
    kernel_partial::bind_step_kernels<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(record);
    link_rate_lengths(children, rate_lengths);
    record.steps = steps.data();
    record.step_count = steps.size();
    record.children = children.data();
    record.step_kernels[size_t(steps[0].kind)](record, steps[0], packet_begin, packet_end, packet_index);
    reportKernelStatus();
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
    if (preparePatternRates() || SITE_MODEL)
        return computeSiteLikelihoodBranch<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(dad_branch, dad, log_per_pattern);
    return computeSharedLikelihoodBranch<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(dad_branch, dad, log_per_pattern);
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

// ---------------------------------------------------------------- binders

// Installs the partial and branch kernels of one state count (0: the alignment's, safe
// numerics only). The instances of each state count are compiled in a unit of their own
// (tree/phylokernel4_*.cpp, phylokernel20_*.cpp; the any-count ones beside the binder), so
// that no unit takes long to compile.
template <class VectorClass, bool FMA, int NSTATES> void bind_state_kernels(PhyloTree &tree, bool site_model) {
    using P = PhyloTree;
    const bool safe = tree.safe_numeric;
    if constexpr (NSTATES == 0)
        kernel_partial::bind_step_kernels<VectorClass, true, 0, FMA>(tree.kernel_record);
    else if (safe)
        kernel_partial::bind_step_kernels<VectorClass, true, NSTATES, FMA>(tree.kernel_record);
    else
        kernel_partial::bind_step_kernels<VectorClass, false, NSTATES, FMA>(tree.kernel_record);
    if (site_model) {
        tree.branch_lh_kernel = nullptr;
        if constexpr (NSTATES == 0)
            tree.partial_lh_kernel = &P::computePartialLikelihoodGenericSIMD<VectorClass, true, FMA, true>;
        else
            tree.partial_lh_kernel = safe ? &P::computePartialLikelihoodSIMD<VectorClass, true, NSTATES, FMA, true>
                                          : &P::computePartialLikelihoodSIMD<VectorClass, false, NSTATES, FMA, true>;
        return;
    }
    if constexpr (NSTATES == 0) {
        tree.partial_lh_kernel = &P::computePartialLikelihoodGenericSIMD<VectorClass, true, FMA, false>;
        tree.branch_lh_kernel = &P::computeLikelihoodBranchGenericSIMD<VectorClass, true, FMA, false>;
    } else {
        tree.partial_lh_kernel = safe ? &P::computePartialLikelihoodSIMD<VectorClass, true, NSTATES, FMA, false>
                                      : &P::computePartialLikelihoodSIMD<VectorClass, false, NSTATES, FMA, false>;
        tree.branch_lh_kernel = safe ? &P::computeLikelihoodBranchSIMD<VectorClass, true, NSTATES, FMA, false>
                                     : &P::computeLikelihoodBranchSIMD<VectorClass, false, NSTATES, FMA, false>;
    }
}

template <class VectorClass, bool FMA> int PhyloTree::bindLikelihoodKernels(void (PhyloTree::*bind_parsimony)()) {
    vector_size = VectorClass::size();
    const bool site_model = model_factory && model && model->isSiteSpecificModel();
    const bool force_nonrev = Params::getInstance().kernel_nonrev;
    if (site_model && (!model->isReversible() || force_nonrev))
        outError("Site-specific model is not yet supported for nonreversible models");
    if (bind_parsimony)
        (this->*bind_parsimony)();
    derv_mixlen_kernel = nullptr;
    derv_kernel = nullptr;
    from_buffer_kernel = nullptr;
    const bool reversible = (!model_factory || !model || model->isReversible()) && !force_nonrev;
    // the non-reversible kernels are bound by the level's own binder
    if (!site_model && !reversible)
        return KERNEL_FAMILY_NONREV;
    const int nstates = aln->num_states;
    if (nstates != 4 && nstates != 20)
        ASSERT(safe_numeric && "kernels for other state counts exist only with safe numerics");
    if (nstates == 4)
        bind_state_kernels<VectorClass, FMA, 4>(*this, site_model);
    else if (nstates == 20)
        bind_state_kernels<VectorClass, FMA, 20>(*this, site_model);
    else
        bind_state_kernels<VectorClass, FMA, 0>(*this, site_model);
    return site_model ? KERNEL_FAMILY_SITE_MODEL : KERNEL_FAMILY_REVERSIBLE;
}

#endif
