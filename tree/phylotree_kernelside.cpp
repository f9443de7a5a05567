// The tree's side of the likelihood kernels: the traversal's plan and step tables, the packet
// loops of the shared-model branch kernel with their sums, the packet bounds, and the last
// phase of the branch, from-buffer and derivative kernels (the repair of a sum that is not
// finite, the robust modes and the ascertainment-bias corrections). They read the tree and the
// model and print through the program's messages, so they run here, at baseline flags, for
// every kernel unit alike; what they compute over vectors comes from the unit that runs the
// call, through its kernel table (tree/kernels/kerneltable.h), so every value is that unit's own.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/kernels/kernelloops.h"
#include "tree/kernels/kernelslots.h"
#include "tree/kernels/kerneltable.h"
#include "tree/kernels/phylokernelbranch.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The log-likelihood a pattern counts with when its own is not finite (1024 times -ln 2).
constexpr double LOG_LH_OF_LOST_PATTERN = -709.782712893384;
// What a likelihood evaluation returns when its ascertainment correction has no finite value: far
// below any real tree, but finite, so optimisers reject the point instead of stopping.
constexpr double VERY_LOW_TREE_LH = -1e300;

const char *const LOST_PATTERNS_TEXT =
    " site patterns had a non-finite log-likelihood; each counts as -709.782712893384 (further cases are not "
    "reported)";
const char *const HOLDER_TEXT = "Holder's ascertainment bias correction has no finite value at these parameters; "
                                "the point is given a very low log-likelihood";
const char *const LEWIS_TEXT = "The probability of the unobservable patterns of the ascertainment bias correction "
                               "is out of range; the point is given a very low log-likelihood";

// Under Holder's correction each observed pattern's unobservable companions (one run of the
// unobserved patterns per state after the first) are summed into the first run; the lanes
// after the last observed pattern become zero.
void sum_unobserved_companions(double *unobserved, size_t run, size_t nstates, size_t observed_count,
                               size_t padded_count) {
    for (size_t k = 1; k < nstates; k++)
        for (size_t q = 0; q < padded_count; q++)
            unobserved[q] += unobserved[k * run + q];
    for (size_t q = observed_count; q < padded_count; q++)
        unobserved[q] = 0.0;
}

// Lewis's correction has no value when the probability of the unobservable patterns is not in
// [0, 1): the tree and its model are printed (unless that probability is NaN) and the warning
// is given once.
bool lewis_out_of_range(PhyloTree &tree, double all_prob_const) {
    if (all_prob_const >= 0.0 && all_prob_const < 1.0)
        return false;
    if (!std::isnan(all_prob_const)) {
        tree.printTree(std::cout, 133);
        tree.model->writeInfo(std::cout);
    }
    PhyloTree::warnLikelihoodKernelOnce(2, LEWIS_TEXT);
    return true;
}

} // namespace

void PhyloTree::computePacketBounds(size_t V, int threads, int packets, size_t elements,
                                    std::vector<size_t> &limits) {
    ASSERT(threads >= 1);
    limits.reserve(packets + 1);
    const size_t padded = rounded_up(elements, V);
    size_t stages = static_cast<size_t>(packets / threads);
    size_t begin = 0;
    while (stages > 0) {
        size_t remaining = padded - begin;
        size_t end = begin + (stages == 1 ? rounded_up(remaining, V) : rounded_up(3 * remaining / 4, V));
        for (int t = threads; t >= 1; t--) {
            limits.push_back(begin);
            begin += rounded_up((end - begin) / t, V);
        }
        stages--;
    }
    limits.push_back(padded);
    if (limits.size() != static_cast<size_t>(packets) + 1) {
        int setting = likelihoodSettings().num_threads;
        if (setting != 0)
            outError("Too many threads may slow down analysis [-nt option]. Reduce threads or use -nt AUTO to "
                     "automatically determine it");
        else
            outError("Too many threads may slow down analysis [-nt option]. Reduce threads");
    }
}

void PhyloTree::runTraversal(const KernelTable &kernels, PhyloNode *node, PhyloNode *dad, bool compute_partial_lh) {
    const size_t V = kernels.vector_size;
    if (compute_partial_lh)
        preparePatternRates();
    if (!(tip_tables_computed & 1))
        computeTipPartialLikelihood();
    traversal_steps.clear();
    // A buffer made before the buffer-saving setting or the kernel family changed has the
    // other layout.
    if (kernel_scratch && (kernel_step_tables == likelihoodSettings().buffer_mem_save || kernel_nonrev_areas != usesNonrevKernels()))
        allocateKernelScratch();
    const KernelLayout layout = kernelLayout(V);
    const size_t nstates = layout.nstates, block = layout.block, unknown = layout.unknown;
    double *cursor = kernel_scratch + layout.stepsBegin();
    const bool mem_save = likelihoodSettings().lh_mem_save == 1;
    if (mem_save && node->computeSize(dad) < dad->computeSize(node))
        std::swap(node, dad);
    PhyloNeighbor *dad_branch = dad->findNeighbor(node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    bool dad_locked = computeTraversalInfo(dad_branch, dad, cursor);
    bool node_locked = computeTraversalInfo(node_branch, node, cursor);
    if (mem_save) {
        if (dad_locked)
            lh_slot_pool.unlock(dad_branch);
        if (node_locked)
            lh_slot_pool.unlock(node_branch);
    }
    const bool nonrev = usesNonrevKernels();
    if (nonrev && !model->isSiteSpecificModel())
        fillNonrevStepTables();
    fillKernelRecord(layout);
    fillKernelSteps();
    // the branch kernels that follow read a leaf end when there is one
    if (node->isLeaf() || dad->isLeaf() || kernelStepsReadLeaves())
        fillKernelLeafCodes();
    if (verbose_mode > 3 && !traversal_steps.empty()) {
        Node *saved_root = root;
        root = dad;
        drawTree(std::cout, 24, 2e-6);
        root = saved_root;
    }
    if (traversal_steps.empty())
        return;
    if (!model->isSiteSpecificModel() && !pattern_rate_kernels && !nonrev) {
        if (verbose_mode > 3)
            writeTraversalOrder(std::cout);
        if (!likelihoodSettings().buffer_mem_save) {
            const int steps = static_cast<int>(traversal_steps.size());
            // per step and child: one matrix per class, and the leaf tables
            const double work = double(steps) * block * nstates * (3.0 + unknown);
            KERNEL_LOOP_KIND(step_tables);
            const int threads = team_clock.team(num_threads, thread_work_threshold, work);
            double *exp_area = cursor;
            // one packet per step, in one contiguous block of steps per member
            run_packets(team_clock, work, threads, steps, [&](int s, int slot) {
                const KernelStep &step = kernel_steps[s];
                kernels.step_tables(kernel_record, step, exp_area + layout.stepExponentials(slot), step.child_factors,
                                    step.leaf_tables);
            });
        }
    }
    if (compute_partial_lh) {
        // Every pending partial likelihood over all patterns, packet by packet.
        std::vector<size_t> limits;
        const size_t observed_count = aln->size();
        const size_t unobserved = model_factory ? model_factory->unobservable_patterns.size() : 0;
        const size_t total_count = rounded_up(observed_count, V) + unobserved;
        computePacketBounds(V, std::max(num_threads, 1), packet_count, total_count, limits);
        const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), 0.0);
        KERNEL_LOOP_KIND(traversal);
        run_packet_loop(*this, V, limits, work, [&](int packet, int slot) {
            kernels.pending_steps(kernel_record, limits[packet], limits[packet + 1], slot);
        });
        reportKernelStatus();
        traversal_steps.clear();
        kernel_record.step_count = 0;
    }
}


// The first work of every branch and derivative kernel: the branch is turned so that a leaf
// end, when there is one, is node (the far end of dad_branch); the tree's storage is made when
// it is still missing, and the pending partial likelihoods of both sides are planned (unless
// `plan` is false: a call that reads nothing but the derivative buffer). Returns node's record
// of dad.
PhyloNeighbor *PhyloTree::orientAndPlan(const KernelTable &kernels, PhyloNeighbor *&dad_branch, PhyloNode *&dad,
                                        PhyloNode *&node, bool plan) {
    node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    if (!node->isLeaf()) {
        std::swap(dad, node);
        std::swap(dad_branch, node_branch);
    }
    if (!plan)
        return node_branch;
    if (!central_partial_lh)
        initializeAllPartialLh();
    runTraversal(kernels, dad, node, false);
    return node_branch;
}

// The branch factors of the branch and from-buffer kernels: for every class c,
// exp(eigenvalue x (rate x length)) x (category proportion x mixture weight) at out + c x
// nstates, with the class's component, rate and the branch's length for its category.
void PhyloTree::fillBranchFactors(const KernelTable &kernels, PhyloNeighbor *branch, const KernelLayout &shape,
                                  double *out) {
    const size_t nstates = shape.nstates;
    const double *eval = model->getEigenvalues();
    ASSERT(eval);
    for (size_t c = 0; c < shape.nclass; c++) {
        const size_t m = shape.componentOf(c), cat = c % shape.ncat;
        const double t = site_rate->getRate(cat) * branch->getLength(cat);
        const double w = site_rate->getProp(cat) * model->getMixtureWeight(m);
        kernels.factor_row(eval + m * shape.stride, t, w, nstates, out + c * nstates);
    }
}

double PhyloTree::computeSharedLikelihoodBranch(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                                bool log_per_pattern) {
    // Orientation (a leaf end, when there is one, is node), storage and traversal.
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = orientAndPlan(kernels, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    // Counts and checks (the traversal just made the layout).
    const KernelLayout shape = kernel_record.layout;
    const size_t nstates = shape.nstates, ncat = shape.ncat, nmixture = shape.nmixture, nclass = shape.nclass;
    const size_t block = shape.block, unknown = shape.unknown;
    const bool fused = shape.fused;
    const bool asc_lewis = shape.asc_lewis, asc_holder = shape.asc_holder;
    const Params &settings = likelihoodSettings();
    if (!log_per_pattern)
        check_plain_pattern_lh(settings, asc_lewis, asc_holder);
    const size_t total_count = shape.total_count;

    // Branch factors: exp(eigenvalue x rate x length) x class weight.
    double *branch_factors = kernel_scratch;
    fillBranchFactors(kernels, node_branch, shape, branch_factors);

    // What the kernel reads of the branch, and where it writes.
    KernelBranch branch;
    const GroupSums sums(*this, shape, log_per_pattern, branch);
    std::vector<size_t> &limits = kernel_derv::GroupSlots::bounds();
    computePacketBounds(kernels.vector_size, num_threads, packet_count, total_count, limits);

    // Leaf table: tip coordinates times the branch factors.
    double *leaf_table = kernel_scratch + shape.branchLeafTable();
    if (leaf_case) {
        for (size_t s = 0; s <= unknown; s++)
            for (size_t c = 0; c < nclass; c++) {
                size_t m = fused ? c : c / ncat;
                const double *tip = tip_state_lh + (s * nmixture + m) * nstates;
                for (size_t x = 0; x < nstates; x++)
                    leaf_table[s * block + c * nstates + x] = tip[x] * branch_factors[c * nstates + x];
            }
        branch.leaf = leaf_states(*this, shape, node->id);
    }
    branch.node_lh = node_branch->partial_lh;
    branch.dad_lh = leaf_case ? nullptr : dad_branch->partial_lh;
    branch.node_counts = node_branch->scale_counts;
    branch.dad_counts = leaf_case ? nullptr : dad_branch->scale_counts;
    branch.leaf_case = leaf_case;
    branch.leaf_table = leaf_table;
    branch.branch_factors = branch_factors;

    // The packet loop.
    const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), 2.0);
    KERNEL_LOOP_KIND(branch);
    run_packet_loop(*this, kernels.vector_size, limits, work, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernels.pending_steps(kernel_record, begin, end, slot);
        kernels.branch_packet(kernel_record, branch, begin, end, slot);
    });
    reportKernelStatus();

    double tree_lh = 0.0, all_prob_const = 0.0;
    sums.totals(tree_lh, all_prob_const);
    // Repairs, robust modes and the ascertainment corrections.
    return finishLikelihoodBranch(tree_lh, all_prob_const, shape, log_per_pattern, kernels.holder_log);
}

double PhyloTree::finishLikelihoodBranch(double tree_lh, double all_prob_const, const KernelLayout &layout,
                                         bool log_per_pattern, HolderLogKernel holder) {
    const size_t nstates = layout.nstates;
    const size_t observed_count = aln->size();
    const size_t padded_count = layout.padded_count;
    const bool asc_lewis = layout.asc_lewis, asc_holder = layout.asc_holder;
    const Params &settings = likelihoodSettings();
    // A non-finite sum: every pattern whose log-likelihood is not finite counts as
    // LOG_LH_OF_LOST_PATTERN.
    if (!std::isfinite(tree_lh)) {
        tree_lh = 0.0;
        size_t repaired = 0;
        for (size_t q = 0; q < observed_count; q++) {
            double v = log_per_pattern ? ptn_lh[q] : std::log(ptn_lh[q]) + ptn_lh_scale[q];
            if (std::isfinite(v)) {
                tree_lh += v * ptn_freq[q];
                continue;
            }
            repaired++;
            if (log_per_pattern) {
                ptn_lh[q] = LOG_LH_OF_LOST_PATTERN;
            } else {
                ptn_lh[q] = 1.0;
                ptn_lh_scale[q] = LOG_LH_OF_LOST_PATTERN;
            }
            tree_lh += LOG_LH_OF_LOST_PATTERN * ptn_freq[q];
        }
        if (repaired > 0)
            warnLikelihoodKernelOnce(0, std::to_string(repaired) + LOST_PATTERNS_TEXT);
    }
    // Robust modes.
    const bool keep_mode = settings.robust_phy_keep < 1.0;
    if (keep_mode || settings.robust_median != 0.0) {
        if (asc_lewis || asc_holder)
            outError("+ASC not supported with robust phylo");
        const size_t sites = getAlnNSite();
        size_t site = 0;
        for (size_t q = 0; q < observed_count; q++)
            for (size_t copies = 0; copies < ptn_freq[q] && site < sites + 1; copies++) {
                if (site < sites)
                    robust_site_lh[site] = ptn_lh[q];
                site++;
            }
        ASSERT(site == sites);
        double *values = robust_site_lh;
        if (keep_mode) {
            size_t drop = static_cast<size_t>(std::floor((1.0 - settings.robust_phy_keep) * sites + 1e-9));
            if (sites != 0 && drop < sites)
                std::nth_element(values, values + drop, values + sites);
            tree_lh = 0.0;
            for (size_t i = drop; i < sites; i++)
                tree_lh += values[i];
        } else if (sites == 0) {
            tree_lh = 0.0;
        } else {
            size_t half = sites / 2;
            std::nth_element(values, values + half, values + sites);
            tree_lh = values[half];
            if (sites % 2 == 0)
                tree_lh = (*std::max_element(values, values + half) + values[half]) * 0.5;
        }
    }
    // Holder's correction: each pattern conditioned on not being one of its unobservable
    // companions.
    if (asc_holder) {
        const size_t run = model_factory->unobservable_patterns.size() / nstates;
        double *unobserved = ptn_lh + padded_count;
        sum_unobserved_companions(unobserved, run, nstates, observed_count, padded_count);
        tree_lh -= holder(ptn_lh, unobserved, ptn_freq, observed_count);
        if (!std::isfinite(tree_lh)) {
            warnLikelihoodKernelOnce(1, HOLDER_TEXT);
            return VERY_LOW_TREE_LH;
        }
    }
    // Lewis's correction: the tree conditioned on no unobservable pattern.
    if (asc_lewis) {
        if (lewis_out_of_range(*this, all_prob_const))
            return VERY_LOW_TREE_LH;
        double u = std::log(1.0 - all_prob_const);
        lewis_log_observable = u;
        for (size_t q = 0; q < padded_count; q++)
            ptn_lh[q] -= u;
        tree_lh -= aln->getNSite() * u;
        if (!std::isfinite(tree_lh)) {
            warnLikelihoodKernelOnce(2, LEWIS_TEXT);
            return VERY_LOW_TREE_LH;
        }
    }
    return tree_lh;
}

double PhyloTree::finishLikelihoodFromBuffer(double tree_lh, double all_prob_const, const KernelLayout &layout,
                                             bool fma, HolderLogKernel holder) {
    const size_t nstates = layout.nstates, observed_count = layout.observed_count;
    const size_t padded_count = layout.padded_count, total_count = layout.total_count;
    if (!is_finite_value(tree_lh)) {
        if (!safe_numeric)
            outError("Numerical underflow (lh-from-buffer). Run again with the safe likelihood kernel via `-safe` "
                     "option");
        tree_lh = 0.0;
        size_t repaired = 0;
        for (size_t p = 0; p < observed_count; p++) {
            if (!is_finite_value(ptn_lh[p])) {
                ptn_lh[p] = LOG_LH_OF_LOST_PATTERN;
                repaired++;
            }
            tree_lh = fma ? std::fma(ptn_lh[p], ptn_freq[p], tree_lh) : tree_lh + ptn_lh[p] * ptn_freq[p];
        }
        if (repaired > 0)
            warnLikelihoodKernelOnce(0, std::to_string(repaired) + LOST_PATTERNS_TEXT);
    }

    if (layout.asc_lewis) {
        if (lewis_out_of_range(*this, all_prob_const))
            return VERY_LOW_TREE_LH;
        const double v = std::log(1.0 - all_prob_const);
        lewis_log_observable = v;
        // the kernel's whole vectors: up to the padded count
        for (size_t p = 0; p < padded_count; p++)
            ptn_lh[p] -= v;
        const double nsite = double(aln->getNSite());
        tree_lh = fma ? std::fma(-nsite, v, tree_lh) : tree_lh - nsite * v;
    } else if (layout.asc_holder) {
        const size_t run = (total_count - padded_count) / nstates;
        double *unobserved = ptn_lh + padded_count;
        sum_unobserved_companions(unobserved, run, nstates, observed_count, padded_count);
        tree_lh -= holder(ptn_lh, unobserved, ptn_freq, observed_count);
    }
    if (layout.asc_holder && !is_finite_value(tree_lh)) {
        warnLikelihoodKernelOnce(1, HOLDER_TEXT);
        return VERY_LOW_TREE_LH;
    }
    if (layout.asc_lewis && !is_finite_value(tree_lh)) {
        warnLikelihoodKernelOnce(2, LEWIS_TEXT);
        return VERY_LOW_TREE_LH;
    }
    return tree_lh;
}

void PhyloTree::finishLikelihoodDerv(double *df, double *ddf, const KernelLayout &layout, bool safe, bool fma,
                                     const double lewis[3], double *holder_df, double *holder_ddf,
                                     HolderDerivativeKernel holder) {
    // A derivative that is not finite: the models are described, and the fast kernels, which
    // do not rescale, stop and point to the safe ones.
    if (!is_finite_value(df[0])) {
        model->writeInfo(std::cout);
        site_rate->writeInfo(std::cout);
        if (!safe)
            outError("Numerical underflow (lh-derivative). Run again with the safe likelihood kernel via `-safe` "
                     "option");
    }
    const size_t nstates = layout.nstates, observed_count = layout.observed_count;
    const size_t padded_count = layout.padded_count, total_count = layout.total_count;
    if (layout.asc_holder) {
        // per observed pattern: the summed probability K of its constant companions, K', K''
        const size_t run = (total_count - padded_count) / nstates;
        double *unobserved = ptn_lh + padded_count;
        sum_unobserved_companions(unobserved, run, nstates, observed_count, padded_count);
        sum_unobserved_companions(holder_df, run, nstates, observed_count, padded_count);
        sum_unobserved_companions(holder_ddf, run, nstates, observed_count, padded_count);
        holder(unobserved, holder_df, holder_ddf, ptn_freq, observed_count, df[0], ddf[0]);
    } else if (layout.asc_lewis) {
        const double q = 1.0 - lewis[0];
        const double a = lewis[1] / q;
        const double b = lewis[2] / q;
        const double nsite = double(aln->getNSite());
        if (fma) {
            df[0] = std::fma(nsite, a, df[0]);
            ddf[0] = std::fma(std::fma(a, a, b), nsite, ddf[0]);
        } else {
            df[0] = nsite * a + df[0];
            ddf[0] = (a * a + b) * nsite + ddf[0];
        }
    }
    if (!is_finite_value(df[0]) || !is_finite_value(ddf[0])) {
        outWarning("Numerical underflow for lh-derivative");
        df[0] = ddf[0] = std::numeric_limits<double>::quiet_NaN();
    }
}

void PhyloTree::writeTraversalOrder(std::ostream &out) {
    const bool mem_save = likelihoodSettings().lh_mem_save == 1;
    auto label = [](Node *n) { return n->isLeaf() ? n->name : std::to_string(n->id); };
    out << "traversal order:";
    for (TraversalInfo &step : traversal_steps) {
        out << "  " << label(step.dad) << "->" << label(step.dad_branch->node);
        if (mem_save) {
            bool computed = step.dad_branch->computed_bits != 0;
            out << (computed ? " [" : " (") << (lh_slot_pool.findNei(step.dad_branch) - lh_slot_pool.begin())
                << (computed ? "]" : ")");
        }
    }
    out << std::endl;
}

void PhyloTree::warnLikelihoodKernelOnce(int which, const std::string &text) {
    static std::atomic<bool> given[3];
    if (which < 0 || which > 2 || given[which].exchange(true))
        return;
    outWarning(text);
}
