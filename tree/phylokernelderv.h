// Branch-length derivative kernels of the likelihood tree, the kernel that fills their buffer
// (the products of the two partial likelihoods facing each other across the branch), the
// log-likelihood re-evaluated from that buffer at a trial length.
//
// Everything is a template over the vector type of an instruction-set unit (and numerical
// safety, state count, fused multiply-add and site model); the units only instantiate it.
// A state count of 0 stands for the count read from the alignment at run time: the Generic
// members forward to that instance, so every kernel is written once.
//
// Orientation: every kernel of this file turns the branch so that a leaf end, when there is
// one, is `node` (the far end of `dad_branch`).
//
// Sums never depend on the thread count: every pattern group (V consecutive patterns) writes
// its own slot, and the slots are added in group order on the calling thread.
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
#include "tree/phylokernelderivative.h"
#include "tree/phylokernelderv_sums.h"
#include "tree/phylokernelfrombuffer.h"
#include "tree/phylokernelnew.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

// The kernels are member templates of the likelihood tree (declared in tree/phylotree.h). The
// partial-likelihood kernels, the traversal driver, computeBounds and dotProductVec come from
// tree/phylokernelnew.h, which the instruction-set units include before this file.

namespace kernel_derv {

// A value is finite when its magnitude is at most the largest double (NaN is not).
inline bool is_finite_value(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

// Sums of one call: one slot per pattern group, added in group order afterwards, so the result
// is the same whichever thread ran which packet. The slots live in storage of the calling thread,
// reused from call to call: at a few thousand patterns allocating, zeroing and freeing six vectors
// per call cost as much as a good share of the call's own sums. One GroupSlots per thread at a time.
// The first `written` slots of df, ddf and lh are left as the last call left them: the caller
// writes each of them before the sums read it, or never reads it. Clearing them would cost more
// than allocating: the team's threads wrote them last, so every line would come back from another
// core's cache.
struct GroupSlots {
    GroupSlots(size_t groups, bool lewis, size_t written = 0)
        : df(storage(0)), ddf(storage(1)), lh(storage(2)), const_prob(storage(3)), const_df(storage(4)),
          const_ddf(storage(5)) {
        written = std::min(written, groups);
        zeroed(df, groups, written);
        zeroed(ddf, groups, written);
        zeroed(lh, groups, written);
        zeroed(const_prob, lewis ? groups : 0, 0);
        zeroed(const_df, lewis ? groups : 0, 0);
        zeroed(const_ddf, lewis ? groups : 0, 0);
    }
    GroupSlots(const GroupSlots &) = delete;
    GroupSlots &operator=(const GroupSlots &) = delete;
    // The packet bounds of a derivative call, in the same reused storage.
    static std::vector<size_t> &bounds() {
        static thread_local std::vector<size_t> limits;
        limits.clear();
        return limits;
    }
    // The likelihood derivatives of the unobserved patterns under Holder's correction (which:
    // 0 the first, 1 the second), at least n values, in the same reused storage: every value
    // the correction reads is written by the call's packets first.
    static double *holder_rows(int which, size_t n) {
        static thread_local std::vector<double> rows[2];
        if (rows[which].size() < n)
            rows[which].resize(n);
        return rows[which].data();
    }
    // A slot is added to the running sum (slot + sum), from 0.0, in group order.
    static double total(const std::vector<double> &slots) {
        double sum = 0.0;
        for (double v : slots)
            sum = v + sum;
        return sum;
    }
    std::vector<double> &df, &ddf, &lh, &const_prob, &const_df, &const_ddf;

private:
    // n slots, those from `from` on +0.0 (all bits zero): one block clear, where a fill of the
    // vector's elements stores one double at a time
    static void zeroed(std::vector<double> &slots, size_t n, size_t from) {
        slots.resize(n);
        if (n > from)
            std::memset(slots.data() + from, 0, (n - from) * sizeof(double));
    }
    static std::vector<double> &storage(int which) {
        static thread_local std::vector<double> slots[6];
        return slots[which];
    }
};

// The packet loop of the derivative kernels on `team` threads: each packet first refills its
// share of the derivative buffer when the buffer is stale (fill, in the scratch area of the
// running thread's slot), then forms its sums (sums, given the packet's number), both over the
// packet's patterns [lower, upper).
template <class Fill, class Sums>
inline void derivative_packets(PhyloTree::KernelTeamClock &clock, double work, int team,
                               const std::vector<size_t> &bounds, int packets, bool refill, Fill fill, Sums sums) {
    run_packets(clock, work, team, packets, [&](int packet_id, int slot) {
        const size_t lower = bounds[packet_id], upper = bounds[packet_id + 1];
        if (refill)
            fill(lower, upper, slot);
        sums(lower, upper, packet_id);
    });
}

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

template <class VectorClass, const int NSTATES> void PhyloTree::planDervTraversal(PhyloNode *dad, PhyloNode *node) {
    if constexpr (NSTATES == 0)
        computeTraversalInfo<VectorClass>(dad, node, false);
    else
        computeTraversalInfo<VectorClass, NSTATES>(dad, node, false);
}

namespace kernel_derv {

// What every derivative call describes alike: the branch between dad and node (the leaf end
// when there is one; node_branch is node's record of dad), the tree's buffer, the tip rows a
// leaf end contributes, the three factor rows (from `factors`, a padded block apart) and the
// call's group slots.
template <bool SITE_MODEL>
inline void describe_call(PhyloTree &tree, const KernelLayout &n, PhyloNeighbor *dad_branch, PhyloNeighbor *node_branch,
                          PhyloNode *node, double *factors, GroupSlots &slots, KernelDerivative &call) {
    call.layout = n;
    call.lh_factor = factors + n.dervFactorRow(0);
    call.df_factor = factors + n.dervFactorRow(1);
    call.ddf_factor = factors + n.dervFactorRow(2);
    call.group_df = slots.df.data();
    call.group_ddf = slots.ddf.data();
    call.group_lh = slots.lh.data();
    call.group_const = slots.const_prob.data();
    call.group_const_df = slots.const_df.data();
    call.group_const_ddf = slots.const_ddf.data();
    call.tip_rows = tree.kernel_scratch + n.dervTipRows(0);
    call.tip_rows_step = n.dervTipRows(1) - n.dervTipRows(0);
    call.theta = tree.theta_all;
    call.theta_log_scale = tree.theta_log_scale;
    call.leaf_case = node->isLeaf();
    // the direction looking away from the leaf, and at an inner branch the other one too
    call.far_lh = node_branch->partial_lh;
    call.far_counts = node_branch->scale_counts;
    call.near_lh = call.leaf_case ? nullptr : dad_branch->partial_lh;
    call.near_counts = call.leaf_case ? nullptr : dad_branch->scale_counts;
    call.ptn_invar_lh = tree.ptn_invar_lh;
    call.pattern_freq = tree.ptn_freq;
    call.pattern_lh = tree.ptn_lh;
    if (!call.leaf_case)
        return;
    if (SITE_MODEL && !tree.pattern_rate_kernels) {
        call.leaf_rows = tree.tip_state_lh + size_t(node->id) * n.padded_count * n.nstates;
        return;
    }
    call.leaf_table = tree.tip_state_lh;
    call.leaf = leaf_states(tree, n, node->id);
}

// The refill of a packet's share of the derivative buffer: its share of every pending partial
// likelihood, then the buffer.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA, bool SITE_MODEL>
inline auto buffer_fill(PhyloTree &tree, const KernelDerivative &call) {
    return [&tree, &call](size_t lower, size_t upper, int slot) {
        kernel_partial::run_pending_steps<VectorClass>(tree, lower, upper, slot);
        buffer_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA, SITE_MODEL>(call, lower, upper, slot);
    };
}

} // namespace kernel_derv

// Branch-factor tables of one derivative call, three tables at the start of kernel_scratch at
// a padded block apart: lh = w exp(v t), df = v lh, ddf = v df with
// v = rate * eigenvalue, t the class's length and w its proportion times its mixture weight.
template <class VectorClass, const int NSTATES> void PhyloTree::fillDervFactors(PhyloNeighbor *node_branch) {
    const size_t V = VectorClass::size();
    const KernelLayout n = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, stride = n.padded(n.block);
    const size_t eval_stride = n.padded(nstates);
    const double *eval_all = model->getEigenvalues();
    double *lh_factor = kernel_scratch, *df_factor = lh_factor + stride, *ddf_factor = df_factor + stride;
    for (size_t r = 0; r < n.nclass; r++) {
        const int c = int(n.categoryOf(r)), m = int(n.componentOf(r));
        const double t = node_branch->getLength(c);
        const double w = site_rate->getProp(c) * model->getMixtureWeight(m);
        const double *eval = eval_all + size_t(m) * eval_stride;
        double *lh = lh_factor + r * nstates, *df = df_factor + r * nstates, *ddf = ddf_factor + r * nstates;
        if (nstates % V == 0) {
            const double rate = site_rate->getRate(c);
            for (size_t x = 0; x < nstates; x += V) {
                const VectorClass v = VectorClass(rate) * VectorClass().load(eval + x);
                const VectorClass e = vectorExp(v * VectorClass(t)) * VectorClass(w);
                const VectorClass d1 = v * e;
                e.store(lh + x);
                d1.store(df + x);
                (v * d1).store(ddf + x);
            }
        } else {
            for (size_t x = 0; x < nstates; x++) {
                const double v = site_rate->getRate(c) * eval[x];
                lh[x] = std::exp(t * v) * w;
                df[x] = v * lh[x];
                ddf[x] = v * df[x];
            }
        }
    }
}

// First and second derivative of the tree log-likelihood by the length of the branch between
// dad and dad_branch->node, for one model shared by all patterns (SITE_MODEL false) or one
// model per pattern (a site-specific model set). On a tree with one length per rate class, df
// receives the gradient over the class lengths and then the log-likelihood, ddf the Hessian
// (row-major).
//
// The first call after theta_computed was cleared fills the derivative buffer; later calls at
// other lengths of the same branch reuse it and compute no partial likelihood.
//
// A derivative that is not finite is reported and returned as NaN: the Newton step fails and
// the optimiser falls back, instead of reading a zero slope as convergence.
template <class VectorClass, const bool SAFE_NUMERIC, const int NSTATES, const bool FMA, const bool SITE_MODEL>
void PhyloTree::computeLikelihoodDervSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    using kernel_derv::multiply_add;
    const size_t V = VectorClass::size();
    if constexpr (!SITE_MODEL) {
        if (preparePatternRates())
            return computeLikelihoodDervSIMD<VectorClass, SAFE_NUMERIC, NSTATES, FMA, true>(dad_branch, dad, df, ddf);
    }
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = kernel_branch::orient_and_plan<VectorClass, NSTATES>(*this, dad_branch, dad, node);
    const int branch_id = dad_branch->id;

    const KernelLayout n = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, ncat = n.ncat, ptn_block = n.block;
    const size_t observed_count = n.observed_count, padded_count = n.padded_count, total_count = n.total_count;
    const bool asc_lewis = n.asc_lewis, asc_holder = n.asc_holder;
    const bool mixlen = isMixlen();
    const size_t nmixlen = mixlen ? size_t(getMixlen()) : 1;
    if (mixlen) {
        ASSERT(nmixlen == ncat);
        // refused where such models are built; the per-class sums have no unobserved patterns
        ASSERT(total_count == padded_count && !SITE_MODEL);
    }
    // a site model has members and tip vectors for the observed patterns only ("+SSF" with
    // "+ASC" is refused where the model is built)
    if (SITE_MODEL)
        ASSERT(total_count == padded_count);
    const double *eval = SITE_MODEL ? site_eigen(*this, nstates).eval : model->getEigenvalues();
    ASSERT(eval);
    std::vector<size_t> &packet_bounds = kernel_derv::GroupSlots::bounds();
    computeBounds<VectorClass>(num_threads, packet_count, total_count, packet_bounds);
    ASSERT(theta_all);

    std::vector<double> class_rate(SITE_MODEL ? ncat : 0), class_prop(SITE_MODEL ? ncat : 0); // site models only
    const double branch_length = node_branch->length;
    if constexpr (SITE_MODEL) {
        for (size_t c = 0; c < ncat; c++) {
            class_rate[c] = site_eigen(*this, nstates).categoryRate(site_rate, c);
            class_prop[c] = site_rate->getProp(int(c));
        }
    } else {
        fillDervFactors<VectorClass, NSTATES>(node_branch);
    }

    // likelihood and derivatives of every unobserved pattern (Holder's correction)
    double *holder_df = nullptr, *holder_ddf = nullptr;
    if (asc_holder) {
        const size_t holder_size = n.group_count * V - padded_count + V;
        holder_df = kernel_derv::GroupSlots::holder_rows(0, holder_size);
        holder_ddf = kernel_derv::GroupSlots::holder_rows(1, holder_size);
    }

    // group g has its df and ddf written when g * V < observed_count (its first pattern is
    // observed); a tree with one length per class writes lh in every group and df in none
    kernel_derv::GroupSlots slots(n.group_count, asc_lewis, mixlen ? 0 : (observed_count + V - 1) / V);
    // gradient and Hessian of the per-class path: one slot per packet, added in packet order
    const size_t class_vectors = mixlen ? nmixlen + nmixlen * nmixlen : 0;
    std::vector<VectorClass> packet_class_sums(size_t(packet_count) * class_vectors, VectorClass(0.0));
    const bool refill = !theta_computed;
    const size_t alloc_count = getPaddedPatternCount(size_t(model->num_states));
    double *pattern_df = branch_ptn_df ? branch_ptn_df + size_t(branch_id) * alloc_count : nullptr;
    const double own_work = (refill ? 1.0 : 0.0) + (SITE_MODEL ? 3.0 * nstates : 3.0);
    const double work = kernel_work(total_count, ptn_block, nstates, refill ? traversal_steps.size() : 0, own_work);
    const int team = team_clock.team(num_threads, thread_work_threshold, work);

    // the per-class sums of a tree with one length per class are added packet by packet
    const int packets = mixlen ? packet_count : loop_packets<VectorClass>(*this, packet_bounds, team);
    KernelDerivative call;
    kernel_derv::describe_call<SITE_MODEL>(*this, n, dad_branch, node_branch, node, kernel_scratch, slots, call);
    call.site_eval = eval;
    call.class_rate = class_rate.data();
    call.class_prop = class_prop.data();
    call.branch_length = branch_length;
    call.pattern_df = pattern_df;
    call.holder_df = holder_df;
    call.holder_ddf = holder_ddf;
    call.class_count = nmixlen;
    call.class_sums = reinterpret_cast<double *>(packet_class_sums.data());
    const auto fill = kernel_derv::buffer_fill<VectorClass, SAFE_NUMERIC, NSTATES, FMA, SITE_MODEL>(*this, call);
    kernel_derv::derivative_packets(team_clock, work, team, packet_bounds, packets, refill, fill,
                                    [&](size_t lower, size_t upper, int packet_id) {
                                        if (mixlen)
                                            kernel_derv::class_length_packet<VectorClass, NSTATES, FMA>(
                                                call, lower, upper, packet_id);
                                        else
                                            kernel_derv::derivative_packet<VectorClass, NSTATES, FMA, SITE_MODEL>(
                                                call, lower, upper);
                                    });
    reportKernelStatus();

    const double sum_df = kernel_derv::GroupSlots::total(slots.df);
    const double sum_ddf = kernel_derv::GroupSlots::total(slots.ddf);
    if (branch_df) {
        branch_df[branch_id] = sum_df;
        branch_ddf[branch_id] = sum_ddf;
    }
    theta_computed = true;

    if (mixlen) {
        kernel_branch::class_length_totals<VectorClass>(call.class_sums, size_t(packet_count), nmixlen, df, ddf);
        for (size_t i = 0; i < nmixlen; i++)
            if (!kernel_derv::is_finite_value(df[i]))
                outError("Numerical underflow (lh-derivative) of a class branch length. Run again with the safe "
                         "likelihood kernel via `-safe` option");
        df[nmixlen] = kernel_derv::GroupSlots::total(slots.lh);
        return;
    }

    df[0] = sum_df;
    ddf[0] = sum_ddf;
    // The check of the fast kernels and the ascertainment corrections.
    const double lewis[3] = {asc_lewis ? kernel_derv::GroupSlots::total(slots.const_prob) : 0.0,
                             asc_lewis ? kernel_derv::GroupSlots::total(slots.const_df) : 0.0,
                             asc_lewis ? kernel_derv::GroupSlots::total(slots.const_ddf) : 0.0};
    finishLikelihoodDerv(df, ddf, n, SAFE_NUMERIC, FMA, lewis, holder_df, holder_ddf,
                         &kernel_branch::holder_derivative_correction<VectorClass, FMA>);
}

// Derivatives by the length of the current class c* (getCurMixture) of a tree with one branch
// length per rate class, for its EM: F = sum of ptn_freq * log L*(p), with L* the pattern's
// likelihood over the rows of category c* alone (no category rate, no proportion) plus its
// invariable-site term; under Lewis's correction the derivatives of -n log(1 - P) are added.
template <class VectorClass, const bool SAFE_NUMERIC, const int NSTATES, const bool FMA, const bool SITE_MODEL>
void PhyloTree::computeLikelihoodDervMixlenSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double &df, double &ddf) {
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = kernel_branch::orient_and_plan<VectorClass, NSTATES>(*this, dad_branch, dad, node);
    const KernelLayout n = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, ptn_block = n.block;
    if (n.asc_holder)
        outError("Holder's ascertainment bias correction not supported for this mixlen model");
    const double *eval_all = model->getEigenvalues();
    ASSERT(eval_all);
    std::vector<size_t> packet_bounds;
    computeBounds<VectorClass>(num_threads, packet_count, n.total_count, packet_bounds);
    ASSERT(theta_all);

    const int category = getCurMixture();
    const double length = dad_branch->getLength(category);
    // the rows of category c*: one per mixture component, or the one fused row
    const size_t rows = n.fused ? 1 : n.nmixture;
    const size_t stride = n.padded(ptn_block), eval_stride = n.padded(nstates);
    double *lh_factor = kernel_scratch, *df_factor = lh_factor + stride, *ddf_factor = df_factor + stride;
    std::vector<size_t> row_of(rows);
    for (size_t m = 0; m < rows; m++) {
        const size_t component = n.fused ? size_t(category) : m;
        row_of[m] = n.fused ? size_t(category) : m * n.ncat + size_t(category);
        const double w = model->getMixtureWeight(int(component));
        const double *eval = eval_all + component * eval_stride;
        for (size_t x = 0; x < nstates; x++) {
            lh_factor[m * nstates + x] = std::exp(eval[x] * length) * w;
            df_factor[m * nstates + x] = eval[x] * lh_factor[m * nstates + x];
            ddf_factor[m * nstates + x] = eval[x] * df_factor[m * nstates + x];
        }
    }

    kernel_derv::GroupSlots slots(n.group_count, n.asc_lewis);
    const bool refill = !theta_computed;
    const double work =
        kernel_work(n.total_count, n.block, n.nstates, refill ? traversal_steps.size() : 0, refill ? 4.0 : 3.0);
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    KernelDerivative call;
    kernel_derv::describe_call<SITE_MODEL>(*this, n, dad_branch, node_branch, node, kernel_scratch, slots, call);
    call.row_count = rows;
    call.rows = row_of.data();
    const auto fill = kernel_derv::buffer_fill<VectorClass, SAFE_NUMERIC, NSTATES, FMA, SITE_MODEL>(*this, call);
    const int packets = loop_packets<VectorClass>(*this, packet_bounds, team);
    kernel_derv::derivative_packets(team_clock, work, team, packet_bounds, packets, refill, fill,
                                    [&](size_t lower, size_t upper, int) {
                                        kernel_derv::current_class_packet<VectorClass, NSTATES, FMA>(call, lower, upper);
                                    });
    reportKernelStatus();

    theta_computed = true;
    df = kernel_derv::GroupSlots::total(slots.df);
    ddf = kernel_derv::GroupSlots::total(slots.ddf);
    if (!SAFE_NUMERIC && !kernel_derv::is_finite_value(df))
        outError("Numerical underflow (lh-derivative-mixlen). Run again with the safe likelihood kernel via `-safe` "
                 "option");
    if (n.asc_lewis) {
        const double f = 1.0 / (1.0 - kernel_derv::GroupSlots::total(slots.const_prob));
        const double a = f * kernel_derv::GroupSlots::total(slots.const_df);
        const double b = f * kernel_derv::GroupSlots::total(slots.const_ddf);
        const double nsite = double(aln->getNSite());
        if constexpr (FMA) {
            df = std::fma(nsite, a, df);
            ddf = std::fma(nsite, std::fma(a, a, b), ddf);
        } else {
            df += nsite * a;
            ddf += nsite * (a * a + b);
        }
    }
    if (!kernel_derv::is_finite_value(df) || !kernel_derv::is_finite_value(ddf)) {
        outWarning("Numerical underflow for lh-derivative-mixlen");
        df = ddf = std::numeric_limits<double>::quiet_NaN();
    }
}

// The tree log-likelihood at the current length of the branch of current_it, from the
// derivative buffer alone: no traversal and no partial likelihood, one dot product (shared
// model) or ncat * nstates exponentials (site model) per pattern group.
template <class VectorClass, const int NSTATES, const bool FMA, const bool SITE_MODEL>
double PhyloTree::computeLikelihoodFromBufferSIMD() {
    using kernel_derv::multiply_add;
    const size_t V = VectorClass::size();
    ASSERT(theta_all && theta_computed);
    // the buffer was filled by the site-model members when the patterns have rates of their own
    if constexpr (!SITE_MODEL) {
        if (pattern_rate_kernels)
            return computeLikelihoodFromBufferSIMD<VectorClass, NSTATES, FMA, true>();
    }
    const KernelLayout n = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, ncat = n.ncat, ptn_block = n.block;
    const size_t padded_count = n.padded_count, total_count = n.total_count;
    const SiteEigen eigen = site_eigen(*this, nstates);
    KernelFromBuffer call;
    call.layout = n;
    call.eigenvalues = SITE_MODEL ? eigen.eval : model->getEigenvalues();
    ASSERT(call.eigenvalues);
    double *branch_factors = kernel_scratch;
    std::vector<double> class_length(ncat), class_weight(ncat);
    if constexpr (SITE_MODEL) {
        ASSERT(total_count == padded_count);
        for (size_t c = 0; c < ncat; c++) {
            class_length[c] = eigen.categoryRate(site_rate, c) * current_it->length;
            class_weight[c] = site_rate->getProp(int(c));
        }
    } else {
        fillBranchFactors(kernel_branch::traversal_table<VectorClass, NSTATES>(), current_it, n, branch_factors);
    }

    std::vector<double> group_lh(total_count / V + 1, 0.0);
    std::vector<double> group_prob_const(n.asc_lewis ? total_count / V + 1 : 0, 0.0);
    call.theta = theta_all;
    call.theta_log_scale = theta_log_scale;
    call.ptn_invar_lh = ptn_invar_lh;
    call.pattern_freq = ptn_freq;
    call.branch_factors = branch_factors;
    call.class_length = class_length.data();
    call.class_weight = class_weight.data();
    call.pattern_lh = ptn_lh;
    call.group_lh = group_lh.data();
    call.group_const = group_prob_const.data();
    // the packets of the derivative kernels, so each thread reads the part of the buffer it filled
    std::vector<size_t> packet_bounds;
    computeBounds<VectorClass>(num_threads, packet_count, total_count, packet_bounds);
    const double work = kernel_work(total_count, ptn_block, nstates, 0, SITE_MODEL ? 2.0 * nstates : 1.0);
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    const int packets = loop_packets<VectorClass>(*this, packet_bounds, team);
    run_packets(team_clock, work, team, packets, [&](int packet, int) {
        kernel_derv::from_buffer_packet<VectorClass, NSTATES, FMA, SITE_MODEL>(call, packet_bounds[packet],
                                                                              packet_bounds[packet + 1]);
    });

    // Repairs and the ascertainment corrections.
    return finishLikelihoodFromBuffer(kernel_derv::GroupSlots::total(group_lh),
                                      kernel_derv::GroupSlots::total(group_prob_const), n, FMA,
                                      &kernel_branch::holder_log_correction<VectorClass, FMA>);
}

// The tree log-likelihood across one branch under a site-specific model set: every pattern has
// its own eigen system (member p of the set serves pattern p), so the branch factors are raised
// per pattern group inside the packet loop instead of being tabulated once, and a leaf end
// contributes its tip vector for the pattern. Rescaling, storing, the group sums and the final
// phase are those of the shared-model kernel.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
double PhyloTree::computeSiteLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    // Orientation (a leaf end, when there is one, is node), storage and traversal.
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = kernel_branch::orient_and_plan<VectorClass, NSTATES>(*this, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    // Counts and checks.
    const KernelLayout n = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, ncat = n.ncat, block = n.block;
    const size_t padded_count = n.padded_count, total_count = n.total_count;
    if (!log_per_pattern)
        check_plain_pattern_lh(params ? *params : Params::getInstance(), n.asc_lewis, n.asc_holder);
    // the set has members and the leaves tip vectors for the observed patterns only
    ASSERT(total_count == padded_count);
    // Per-category lengths and weights; nothing is exponentiated here.
    const SiteEigen eigen = site_eigen(*this, nstates);
    const double *eval = eigen.eval;
    ASSERT(eval);
    std::vector<double> class_length(ncat), class_weight(ncat);
    for (size_t c = 0; c < ncat; c++) {
        class_length[c] = eigen.categoryRate(site_rate, c) * node_branch->length;
        class_weight[c] = site_rate->getProp(int(c));
    }
    // Group sums and packet bounds.
    KernelBranch outputs;
    const GroupSums sums(*this, n, log_per_pattern, outputs);
    std::vector<size_t> limits;
    computeBounds<VectorClass>(num_threads, packet_count, total_count, limits);
    // Leaf case: the leaf's own tip vectors, pattern group by pattern group, or under
    // per-pattern rates its rows of the shared tip table by state.
    if (leaf_case && !eigen.pattern_rates)
        outputs.leaf_rows = tip_state_lh + size_t(node->id) * padded_count * nstates;
    if (leaf_case && eigen.pattern_rates) {
        outputs.leaf_table = tip_state_lh;
        outputs.leaf = leaf_states(*this, n, node->id);
    }
    outputs.leaf_case = leaf_case;
    outputs.node_lh = node_branch->partial_lh;
    outputs.dad_lh = leaf_case ? nullptr : dad_branch->partial_lh;
    outputs.node_counts = node_branch->scale_counts;
    outputs.dad_counts = leaf_case ? nullptr : dad_branch->scale_counts;
    outputs.site_eval = eval;
    outputs.class_length = class_length.data();
    outputs.class_weight = class_weight.data();

    // The packet loop.
    const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), 2.0 * nstates);
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    const int packets = loop_packets<VectorClass>(*this, limits, team);
    run_packets(team_clock, work, team, packets, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernel_partial::run_pending_steps<VectorClass>(*this, begin, end, slot);
        kernel_branch::site_branch_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(kernel_record, outputs, begin, end);
    });
    reportKernelStatus();
    // Group sums in group order, then the repair and robust modes (no correction here).
    double tree_lh = 0.0, no_const = 0.0;
    sums.totals(tree_lh, no_const);
    return finishLikelihoodBranch(tree_lh, 0.0, n, log_per_pattern,
                                  &kernel_branch::holder_log_correction<VectorClass, false>);
}

// Installs the derivative, from-buffer, mixture-length derivative and site-model branch kernels
// of one vector type for the family the partial kernels were bound for; NSTATES 0 binds the
// instances for the alignment's state count (safe numerics only).
template <class VectorClass, const bool FMA, const int NSTATES, const bool SAFE, const bool SITE_MODEL>
void PhyloTree::bindDervKernelSet() {
    derv_kernel = &PhyloTree::computeLikelihoodDervSIMD<VectorClass, SAFE, NSTATES, FMA, SITE_MODEL>;
    from_buffer_kernel = &PhyloTree::computeLikelihoodFromBufferSIMD<VectorClass, NSTATES, FMA, SITE_MODEL>;
    if constexpr (SITE_MODEL) {
        branch_lh_kernel = &PhyloTree::computeLikelihoodBranchSIMD<VectorClass, SAFE, NSTATES, FMA, true>;
        derv_mixlen_kernel = nullptr;
    } else {
        derv_mixlen_kernel = &PhyloTree::computeLikelihoodDervMixlenSIMD<VectorClass, SAFE, NSTATES, FMA, false>;
    }
}

// The derivative kernels of one state count (0: the alignment's, safe numerics only), each
// count's instances compiled in a unit of their own (tree/phylokernelderv4_*.cpp,
// phylokernelderv20_*.cpp; the any-count ones beside the binder).
template <class VectorClass, bool FMA, int NSTATES> void bind_derivative_state_kernels(PhyloTree &tree, bool site) {
    auto bind = [&](auto with_site) {
        constexpr bool SITE_MODEL = decltype(with_site)::value;
        if constexpr (NSTATES == 0)
            tree.bindDervKernelSet<VectorClass, FMA, 0, true, SITE_MODEL>();
        else
            tree.safe_numeric ? tree.bindDervKernelSet<VectorClass, FMA, NSTATES, true, SITE_MODEL>()
                              : tree.bindDervKernelSet<VectorClass, FMA, NSTATES, false, SITE_MODEL>();
    };
    if (site)
        bind(std::true_type());
    else
        bind(std::false_type());
}

template <class VectorClass, const bool FMA> void PhyloTree::bindDervKernels(int family) {
    const int nstates = aln->num_states;
    const bool site = family == KERNEL_FAMILY_SITE_MODEL;
    if (nstates == 4)
        bind_derivative_state_kernels<VectorClass, FMA, 4>(*this, site);
    else if (nstates == 20)
        bind_derivative_state_kernels<VectorClass, FMA, 20>(*this, site);
    else
        bind_derivative_state_kernels<VectorClass, FMA, 0>(*this, site);
}

#endif
