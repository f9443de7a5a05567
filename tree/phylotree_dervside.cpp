// The tree's side of the reversible calls other than the traversal and the shared-model branch
// (tree/phylotree_kernelside.cpp): one partial likelihood outside a traversal, the site-model
// branch log-likelihood, the branch-length derivatives (shared model, site model, one length
// per class, the current class's length) and the log-likelihood from the derivative buffer.
// They read the tree and the model, plan, lay out the calls, run the packet loops and add up
// the sums at baseline flags; every value over vectors comes from the kernel table of the unit
// that runs the call (tree/kernels/kerneltable.h), so it is that unit's own.
//
// Sums never depend on the thread count: every pattern group (V consecutive patterns) writes
// its own slot, and the slots are added in group order on the calling thread.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/kernels/kernelloops.h"
#include "tree/kernels/kernelslots.h"
#include "tree/kernels/kerneltable.h"
#include "tree/kernels/phylokernelbranch.h"
#include "tree/kernels/phylokernelderivative.h"
#include "tree/kernels/phylokernelfrombuffer.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The eigen data the site-model calls read: a site-specific model set's joint block (one
// system per pattern), or, under per-pattern rates, each pattern's eigenvalues times its rate
// with one group of the shared model's eigenvectors serving every pattern group; leaf rows
// then come from the shared tip table by state, and the rate of the one category is folded
// into the eigenvalues.
struct SiteEigen {
    const double *eval, *evec, *inv_evec;
    bool pattern_rates;
    double categoryRate(RateHeterogeneity *rates, size_t c) const {
        return pattern_rates ? 1.0 : rates->getRate(static_cast<int>(c));
    }
};

SiteEigen site_eigen(PhyloTree &tree) {
    SiteEigen e;
    e.pattern_rates = tree.pattern_rate_kernels;
    if (e.pattern_rates) {
        e.eval = tree.pattern_rate_block.eigenvalues;
        e.evec = tree.pattern_rate_block.eigenvectors;
        e.inv_evec = tree.pattern_rate_block.inverse;
    } else {
        e.eval = tree.model->getEigenvalues();
        e.evec = tree.model->getEigenvectors();
        e.inv_evec = tree.model->getInverseEigenvectors();
    }
    return e;
}

// Storage for `count` vectors of `width` doubles, zeroed and aligned to a whole vector, as the
// kernels' aligned loads and stores of the per-packet class sums need.
class VectorSlots {
public:
    VectorSlots(size_t count, size_t width) : store(count ? count * width + width : 0, 0.0) {
        if (count == 0)
            return;
        const uintptr_t bytes = width * sizeof(double), at = reinterpret_cast<uintptr_t>(store.data());
        first = store.data() + ((bytes - at % bytes) % bytes) / sizeof(double);
    }
    double *data() const { return first; }

private:
    std::vector<double> store;
    double *first = nullptr;
};

// What every derivative call describes alike: the branch between dad and node (the leaf end
// when there is one; node_branch is node's record of dad), the tree's buffer, the tip rows a
// leaf end contributes, the three factor rows (from `factors`, a padded block apart) and the
// call's group slots.
void describe_call(PhyloTree &tree, bool site, const KernelLayout &n, PhyloNeighbor *dad_branch,
                   PhyloNeighbor *node_branch, PhyloNode *node, double *factors, kernel_derv::GroupSlots &slots,
                   KernelDerivative &call) {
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
    if (site && !tree.pattern_rate_kernels) {
        call.leaf_rows = tree.tip_state_lh + size_t(node->id) * n.padded_count * n.nstates;
        return;
    }
    call.leaf_table = tree.tip_state_lh;
    call.leaf = leaf_states(tree, n, node->id);
}

// The totals of the df and ddf group slots, each added as GroupSlots::total adds its slots (slot
// + sum, from 0.0, in group order), the two chains in one pass so that they overlap, and taken
// up as the packets of the loop are done: on a held team the additions over the parts done run
// while the calling thread waits for the others.
class RunningDervTotals {
public:
    RunningDervTotals(const kernel_derv::GroupSlots &slots, const std::vector<size_t> &bounds, size_t V)
        : df(slots.df), ddf(slots.ddf), bounds(bounds), V(V) {}
    // every group of packets 0 .. packets - 1 (the groups after the last packet at the end)
    void upTo(int packets) {
        const size_t groups = static_cast<size_t>(packets) + 1 >= bounds.size() ? df.size() : bounds[packets] / V;
        double first = sum_df, second = sum_ddf;
        for (; added < groups; added++) {
            first = df[added] + first;
            second = ddf[added] + second;
        }
        sum_df = first;
        sum_ddf = second;
    }
    double sum_df = 0.0, sum_ddf = 0.0;

private:
    const std::vector<double> &df, &ddf;
    const std::vector<size_t> &bounds;
    const size_t V;
    size_t added = 0;
};

// The packet loop of the derivative calls on `team` threads: each packet first refills its
// share of the derivative buffer when the buffer is stale (its share of every pending partial
// likelihood, then the buffer, in the scratch area of the running thread's slot), then forms
// its sums (sums, given the packet's number), both over the packet's patterns [lower, upper).
// totals takes up the df and ddf slots of the packets done, in order.
template <class Sums>
void derivative_packets(PhyloTree &tree, const KernelTable &kernels, bool site, const KernelDerivative &call,
                        double work, int team, const std::vector<size_t> &bounds, int packets, bool refill,
                        Sums sums, RunningDervTotals &totals) {
    run_packets(
        tree.team_clock, work, team, packets,
        [&](int packet_id, int slot) {
            const size_t lower = bounds[packet_id], upper = bounds[packet_id + 1];
            if (refill) {
                kernels.pending_steps(tree.kernel_record, lower, upper, slot);
                kernels.buffer_packet[site](call, lower, upper, slot);
            }
            sums(lower, upper, packet_id);
        },
        [&](int done) { totals.upTo(done); });
}

} // namespace

// One step outside a traversal: a record of that step alone, through the kernel of its kind.
void PhyloTree::runPartialLikelihood(const KernelTable &kernels, bool site, TraversalInfo &info, size_t packet_begin,
                                     size_t packet_end, int packet_index) {
    if (static_cast<PhyloNode *>(info.dad_branch->node)->isLeaf())
        return;
    fillKernelRecord(kernels.vector_size);
    std::vector<KernelStep> steps;
    std::vector<KernelChild> children;
    std::vector<double> rate_lengths;
    appendKernelStep(info, site || pattern_rate_kernels, steps, children, rate_lengths);
    if (steps[0].leaf_count > 0)
        fillKernelLeafCodes();
    KernelRecord record = kernel_record;
    kernels.bind_steps(record);
    link_rate_lengths(children, rate_lengths);
    record.steps = steps.data();
    record.step_count = steps.size();
    record.children = children.data();
    record.step_kernels[size_t(steps[0].kind)](record, steps[0], packet_begin, packet_end, packet_index);
    reportKernelStatus();
}

double PhyloTree::runLikelihoodBranch(const KernelTable &kernels, bool site, PhyloNeighbor *dad_branch,
                                      PhyloNode *dad, bool log_per_pattern) {
    if (preparePatternRates() || site)
        return runSiteLikelihoodBranch(kernels, dad_branch, dad, log_per_pattern);
    return computeSharedLikelihoodBranch(kernels, dad_branch, dad, log_per_pattern);
}

// The tree log-likelihood across one branch under a site-specific model set: every pattern has
// its own eigen system (member p of the set serves pattern p), so the branch factors are raised
// per pattern group inside the packet loop instead of being tabulated once, and a leaf end
// contributes its tip vector for the pattern. Rescaling, storing, the group sums and the final
// phase are those of the shared-model call.
double PhyloTree::runSiteLikelihoodBranch(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                          bool log_per_pattern) {
    // Orientation (a leaf end, when there is one, is node), storage and traversal.
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = orientAndPlan(kernels, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    const KernelLayout n = kernelLayout(kernels.vector_size);
    const size_t nstates = n.nstates, ncat = n.ncat, block = n.block;
    const size_t padded_count = n.padded_count, total_count = n.total_count;
    if (!log_per_pattern)
        check_plain_pattern_lh(likelihoodSettings(), n.asc_lewis, n.asc_holder);
    // the set has members and the leaves tip vectors for the observed patterns only
    ASSERT(total_count == padded_count);
    // Per-category lengths and weights; nothing is exponentiated here.
    const SiteEigen eigen = site_eigen(*this);
    ASSERT(eigen.eval);
    std::vector<double> class_length(ncat), class_weight(ncat);
    for (size_t c = 0; c < ncat; c++) {
        class_length[c] = eigen.categoryRate(site_rate, c) * node_branch->length;
        class_weight[c] = site_rate->getProp(int(c));
    }
    KernelBranch outputs;
    const GroupSums sums(*this, n, log_per_pattern, outputs);
    std::vector<size_t> &limits = kernel_derv::GroupSlots::bounds();
    computePacketBounds(kernels.vector_size, num_threads, packet_count, total_count, limits);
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
    outputs.site_eval = eigen.eval;
    outputs.class_length = class_length.data();
    outputs.class_weight = class_weight.data();

    const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), 2.0 * nstates);
    KERNEL_LOOP_KIND(branch);
    run_packet_loop(*this, kernels.vector_size, limits, work, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernels.pending_steps(kernel_record, begin, end, slot);
        kernels.site_branch_packet(kernel_record, outputs, begin, end);
    });
    reportKernelStatus();
    // Group sums in group order, then the repair and robust modes (no correction here).
    double tree_lh = 0.0, no_const = 0.0;
    sums.totals(tree_lh, no_const);
    return finishLikelihoodBranch(tree_lh, 0.0, n, log_per_pattern, kernels.holder_log);
}

void PhyloTree::fillDervFactors(const KernelTable &kernels, const KernelLayout &n, PhyloNeighbor *node_branch) {
    const size_t nstates = n.nstates, stride = n.padded(n.block), eval_stride = n.padded(nstates);
    const double *eval_all = model->getEigenvalues();
    double *lh_factor = kernel_scratch, *df_factor = lh_factor + stride, *ddf_factor = df_factor + stride;
    for (size_t r = 0; r < n.nclass; r++) {
        const int c = int(n.categoryOf(r)), m = int(n.componentOf(r));
        const double t = node_branch->getLength(c);
        const double w = site_rate->getProp(c) * model->getMixtureWeight(m);
        kernels.derivative_factor_row(eval_all + size_t(m) * eval_stride, site_rate->getRate(c), t, w, nstates,
                                      lh_factor + r * nstates, df_factor + r * nstates, ddf_factor + r * nstates);
    }
}

// First and second derivative of the tree log-likelihood by the length of the branch between
// dad and dad_branch->node, for one model shared by all patterns or one model per pattern (a
// site-specific model set). On a tree with one length per rate class, df receives the
// gradient over the class lengths and then the log-likelihood, ddf the Hessian (row-major).
//
// The first call after theta_computed was cleared fills the derivative buffer; later calls at
// other lengths of the same branch reuse it and compute no partial likelihood.
//
// A derivative that is not finite is reported and returned as NaN: the Newton step fails and
// the optimiser falls back, instead of reading a zero slope as convergence.
void PhyloTree::runLikelihoodDerv(const KernelTable &kernels, bool site, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                  double *df, double *ddf) {
    const size_t V = kernels.vector_size;
    if (!site && preparePatternRates())
        site = true;
    // A call from a filled buffer (the steps of a Newton solve after its first) reads the
    // buffer alone: no partial likelihood is pending, and the traversal that filled the buffer
    // left its layout in the record. Planning again would find nothing to do, at a cost of the
    // same order as the call's own loop on a team.
    const bool plan = !theta_computed || kernel_record.layout.vector_size != V;
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = orientAndPlan(kernels, dad_branch, dad, node, plan);
    const int branch_id = dad_branch->id;

    const KernelLayout n = kernel_record.layout; // that of the traversal that filled the buffer
    const size_t nstates = n.nstates, ncat = n.ncat, ptn_block = n.block;
    const size_t observed_count = n.observed_count, padded_count = n.padded_count, total_count = n.total_count;
    const bool asc_lewis = n.asc_lewis, asc_holder = n.asc_holder;
    const bool mixlen = isMixlen();
    const size_t nmixlen = mixlen ? size_t(getMixlen()) : 1;
    if (mixlen) {
        ASSERT(nmixlen == ncat);
        // refused where such models are built; the per-class sums have no unobserved patterns
        ASSERT(total_count == padded_count && !site);
    }
    // a site model has members and tip vectors for the observed patterns only ("+SSF" with
    // "+ASC" is refused where the model is built)
    if (site)
        ASSERT(total_count == padded_count);
    const double *eval = site ? site_eigen(*this).eval : model->getEigenvalues();
    ASSERT(eval);
    std::vector<size_t> &packet_bounds = kernel_derv::GroupSlots::bounds();
    computePacketBounds(V, num_threads, packet_count, total_count, packet_bounds);
    ASSERT(theta_all);

    std::vector<double> class_rate(site ? ncat : 0), class_prop(site ? ncat : 0); // site models only
    const double branch_length = node_branch->length;
    if (site) {
        const SiteEigen eigen = site_eigen(*this);
        for (size_t c = 0; c < ncat; c++) {
            class_rate[c] = eigen.categoryRate(site_rate, c);
            class_prop[c] = site_rate->getProp(int(c));
        }
    } else {
        fillDervFactors(kernels, n, node_branch);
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
    const VectorSlots packet_class_sums(size_t(packet_count) * class_vectors, V);
    const bool refill = !theta_computed;
    const size_t alloc_count = getPaddedPatternCount(size_t(model->num_states));
    double *pattern_df = branch_ptn_df ? branch_ptn_df + size_t(branch_id) * alloc_count : nullptr;
    const double own_work = (refill ? 1.0 : 0.0) + (site ? 3.0 * nstates : 3.0);
    const double work = kernel_work(total_count, ptn_block, nstates, refill ? traversal_steps.size() : 0, own_work);
    if (refill)
        KERNEL_LOOP_KIND(derivative_refill);
    else
        KERNEL_LOOP_KIND(derivative);
    // a Newton solve on a held team keeps every call of the solve on it, the refill too, so
    // each member reads the patterns it wrote
    HeldTeam *held = HeldTeam::current();
    const int team = held ? held->members() : team_clock.team(num_threads, thread_work_threshold, work);

    // the per-class sums of a tree with one length per class are added packet by packet
    const int packets = mixlen ? packet_count : loop_packets(*this, V, packet_bounds, team);
    KernelDerivative call;
    describe_call(*this, site, n, dad_branch, node_branch, node, kernel_scratch, slots, call);
    call.site_eval = eval;
    call.class_rate = class_rate.data();
    call.class_prop = class_prop.data();
    call.branch_length = branch_length;
    call.pattern_df = pattern_df;
    call.holder_df = holder_df;
    call.holder_ddf = holder_ddf;
    call.class_count = nmixlen;
    call.class_sums = packet_class_sums.data();
    RunningDervTotals totals(slots, packet_bounds, V);
    derivative_packets(
        *this, kernels, site, call, work, team, packet_bounds, packets, refill,
        [&](size_t lower, size_t upper, int packet_id) {
            if (mixlen)
                kernels.class_length_packet(call, lower, upper, packet_id);
            else
                kernels.derivative_packet[site](call, lower, upper);
        },
        totals);
    reportKernelStatus();

    const double sum_df = totals.sum_df, sum_ddf = totals.sum_ddf;
    if (branch_df) {
        branch_df[branch_id] = sum_df;
        branch_ddf[branch_id] = sum_ddf;
    }
    theta_computed = true;

    if (mixlen) {
        kernels.class_length_totals(call.class_sums, size_t(packet_count), nmixlen, df, ddf);
        for (size_t i = 0; i < nmixlen; i++)
            if (!is_finite_value(df[i]))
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
    finishLikelihoodDerv(df, ddf, n, kernels.safe_numeric, kernels.fma, lewis, holder_df, holder_ddf,
                         kernels.holder_derivative);
}

// Derivatives by the length of the current class c* (getCurMixture) of a tree with one branch
// length per rate class, for its EM: F = sum of ptn_freq * log L*(p), with L* the pattern's
// likelihood over the rows of category c* alone (no category rate, no proportion) plus its
// invariable-site term; under Lewis's correction the derivatives of -n log(1 - P) are added.
void PhyloTree::runLikelihoodDervMixlen(const KernelTable &kernels, bool site, PhyloNeighbor *dad_branch,
                                        PhyloNode *dad, double &df, double &ddf) {
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = orientAndPlan(kernels, dad_branch, dad, node);
    const KernelLayout n = kernelLayout(kernels.vector_size);
    const size_t nstates = n.nstates, ptn_block = n.block;
    if (n.asc_holder)
        outError("Holder's ascertainment bias correction not supported for this mixlen model");
    const double *eval_all = model->getEigenvalues();
    ASSERT(eval_all);
    std::vector<size_t> packet_bounds;
    computePacketBounds(kernels.vector_size, num_threads, packet_count, n.total_count, packet_bounds);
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
    if (refill)
        KERNEL_LOOP_KIND(derivative_refill);
    else
        KERNEL_LOOP_KIND(derivative);
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    KernelDerivative call;
    describe_call(*this, site, n, dad_branch, node_branch, node, kernel_scratch, slots, call);
    call.row_count = rows;
    call.rows = row_of.data();
    const int packets = loop_packets(*this, kernels.vector_size, packet_bounds, team);
    RunningDervTotals totals(slots, packet_bounds, kernels.vector_size);
    derivative_packets(
        *this, kernels, site, call, work, team, packet_bounds, packets, refill,
        [&](size_t lower, size_t upper, int) { kernels.current_class_packet(call, lower, upper); }, totals);
    reportKernelStatus();

    theta_computed = true;
    df = totals.sum_df;
    ddf = totals.sum_ddf;
    if (!kernels.safe_numeric && !is_finite_value(df))
        outError("Numerical underflow (lh-derivative-mixlen). Run again with the safe likelihood kernel via `-safe` "
                 "option");
    if (n.asc_lewis) {
        const double f = 1.0 / (1.0 - kernel_derv::GroupSlots::total(slots.const_prob));
        const double a = f * kernel_derv::GroupSlots::total(slots.const_df);
        const double b = f * kernel_derv::GroupSlots::total(slots.const_ddf);
        const double nsite = double(aln->getNSite());
        if (kernels.fma) {
            df = std::fma(nsite, a, df);
            ddf = std::fma(nsite, std::fma(a, a, b), ddf);
        } else {
            df += nsite * a;
            ddf += nsite * (a * a + b);
        }
    }
    if (!is_finite_value(df) || !is_finite_value(ddf)) {
        outWarning("Numerical underflow for lh-derivative-mixlen");
        df = ddf = std::numeric_limits<double>::quiet_NaN();
    }
}

// The tree log-likelihood at the current length of the branch of current_it, from the
// derivative buffer alone: no traversal and no partial likelihood, one dot product (shared
// model) or ncat * nstates exponentials (site model) per pattern group.
double PhyloTree::runLikelihoodFromBuffer(const KernelTable &kernels, bool site) {
    const size_t V = kernels.vector_size;
    ASSERT(theta_all && theta_computed);
    // the buffer was filled by the site-model calls when the patterns have rates of their own
    if (!site && pattern_rate_kernels)
        site = true;
    const KernelLayout n = kernelLayout(V);
    const size_t nstates = n.nstates, ncat = n.ncat, ptn_block = n.block;
    const size_t padded_count = n.padded_count, total_count = n.total_count;
    const SiteEigen eigen = site_eigen(*this);
    KernelFromBuffer call;
    call.layout = n;
    call.eigenvalues = site ? eigen.eval : model->getEigenvalues();
    ASSERT(call.eigenvalues);
    double *branch_factors = kernel_scratch;
    // Newton's method asks for this after every derivative call, so the storage is the calling
    // thread's, kept from call to call.
    struct FromBuffer;
    std::vector<double> &class_length = kernel_derv::kept_rows<FromBuffer, double, 4>(0);
    std::vector<double> &class_weight = kernel_derv::kept_rows<FromBuffer, double, 4>(1);
    std::vector<double> &group_lh = kernel_derv::kept_rows<FromBuffer, double, 4>(2);
    std::vector<double> &group_prob_const = kernel_derv::kept_rows<FromBuffer, double, 4>(3);
    class_length.assign(ncat, 0.0);
    class_weight.assign(ncat, 0.0);
    if (site) {
        ASSERT(total_count == padded_count);
        for (size_t c = 0; c < ncat; c++) {
            class_length[c] = eigen.categoryRate(site_rate, c) * current_it->length;
            class_weight[c] = site_rate->getProp(int(c));
        }
    } else {
        fillBranchFactors(kernels, current_it, n, branch_factors);
    }

    group_lh.assign(total_count / V + 1, 0.0);
    group_prob_const.assign(n.asc_lewis ? total_count / V + 1 : 0, 0.0);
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
    // the packets of the derivative calls, so each thread reads the part of the buffer it filled
    std::vector<size_t> &packet_bounds = kernel_derv::GroupSlots::bounds();
    computePacketBounds(V, num_threads, packet_count, total_count, packet_bounds);
    const double work = kernel_work(total_count, ptn_block, nstates, 0, site ? 2.0 * nstates : 1.0);
    KERNEL_LOOP_KIND(from_buffer);
    run_packet_loop(*this, V, packet_bounds, work, [&](int packet, int) {
        kernels.from_buffer_packet[site](call, packet_bounds[packet], packet_bounds[packet + 1]);
    });

    // Repairs and the ascertainment corrections.
    return finishLikelihoodFromBuffer(kernel_derv::GroupSlots::total(group_lh),
                                      kernel_derv::GroupSlots::total(group_prob_const), n, kernels.fma,
                                      kernels.holder_log_fused);
}

void PhyloTree::boundPartialLikelihood(TraversalInfo &info, size_t packet_begin, size_t packet_end,
                                       int packet_index) {
    runPartialLikelihood(bound_kernels, bound_site_model, info, packet_begin, packet_end, packet_index);
}

double PhyloTree::boundLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    return runLikelihoodBranch(bound_kernels, bound_site_model, dad_branch, dad, log_per_pattern);
}

void PhyloTree::boundLikelihoodDerv(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    runLikelihoodDerv(bound_kernels, bound_site_model, dad_branch, dad, df, ddf);
}

void PhyloTree::boundLikelihoodDervMixlen(PhyloNeighbor *dad_branch, PhyloNode *dad, double &df, double &ddf) {
    runLikelihoodDervMixlen(bound_kernels, bound_site_model, dad_branch, dad, df, ddf);
}

double PhyloTree::boundLikelihoodFromBuffer() { return runLikelihoodFromBuffer(bound_kernels, bound_site_model); }
