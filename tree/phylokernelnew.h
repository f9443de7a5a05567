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

inline size_t rounded_up(size_t count, size_t multiple) { return (count + multiple - 1) / multiple * multiple; }

// Multiply-adds of a packet loop over `patterns` patterns of `block` values each: every
// pending step carries two or more children across their branches and returns to the eigen
// basis (about 3 x nstates per value), and the loop's own work costs `own` per value.
inline double kernel_work(size_t patterns, size_t block, size_t nstates, size_t steps, double own) {
    return static_cast<double>(patterns) * static_cast<double>(block) * (3.0 * nstates * steps + own);
}

// The most packets per thread a team's loop is cut into, and the fewest: a member that comes
// late to a loop has the back of its block taken by the others, so even a loop of one chunk
// per thread waits for a quarter of a share at most.
constexpr size_t team_loop_packets = 8, team_min_packets = 4;

// The packets of one loop: a single packet over the whole pattern axis when one thread runs
// the loop alone. A team's loop is cut into equal packets, as many per thread as give each
// packet two chunks, within team_min_packets and team_loop_packets: every kind of loop then
// splits the pattern axis at the same thread boundaries, so the patterns a thread wrote in one
// call are those it reads in the next, from its own cache; a thread whose core the system
// shares with other work has its later packets taken by the others, so the loop waits for one
// small packet at most. A packet's values are those of its own patterns and every sum has one
// slot per pattern group, so only the bookkeeping changes.
template <class VectorClass> inline int loop_packets(PhyloTree &tree, std::vector<size_t> &limits, int team) {
    constexpr size_t V = VectorClass::size();
    if (team == 1 && limits.size() > 2) {
        limits = {limits.front(), limits.back()};
    } else if (team > 1) {
        const size_t padded = limits.back(), groups = padded / V;
        const size_t block = tree.getNumLikelihoodClasses() * static_cast<size_t>(tree.aln->num_states);
        const size_t per_thread = padded / (static_cast<size_t>(team) * 2 * step_chunk<VectorClass>(block));
        limits.clear();
        const size_t packets =
            static_cast<size_t>(team) * std::max<size_t>(team_min_packets, std::min(team_loop_packets, per_thread));
        for (size_t k = 0; k <= packets; k++)
            limits.push_back(k * groups / packets * V);
    }
    return static_cast<int>(limits.size()) - 1;
}

// The packets of a team's loop, in one contiguous block per member: a member takes its own
// packets from the front of its block, and a member done with its own takes those of another
// block from the back. Front and back of a block share one word, so a packet is claimed once;
// each block has a cache line of its own, so a member claiming its own packets never touches a
// line that another member writes.
class PacketBlocks {
public:
    PacketBlocks(int members, int packets) : count(members), blocks(new Block[members]) {
        for (int m = 0; m < members; m++) {
            const uint64_t first = static_cast<uint64_t>(static_cast<long>(packets) * m / members);
            const uint64_t last = static_cast<uint64_t>(static_cast<long>(packets) * (m + 1) / members);
            blocks[m].range.store(first << 32 | last, std::memory_order_relaxed);
        }
    }
    // Every packet member m runs: its own in order, then the others' not yet begun.
    template <class Body> void runMember(int m, Body &body) {
        for (int packet; (packet = takeFront(blocks[m])) >= 0;)
            body(packet, m);
        for (int k = 1; k < count; k++) {
            Block &other = blocks[(m + k) % count];
            for (int packet; (packet = takeBack(other)) >= 0;)
                body(packet, m);
        }
    }

private:
    struct alignas(64) Block {
        std::atomic<uint64_t> range; // first packet not begun << 32 | one past the last
    };
    static int takeFront(Block &block) {
        uint64_t range = block.range.load(std::memory_order_relaxed);
        while ((range >> 32) < (range & 0xffffffffu))
            if (block.range.compare_exchange_weak(range, range + (uint64_t(1) << 32), std::memory_order_relaxed))
                return static_cast<int>(range >> 32);
        return -1;
    }
    static int takeBack(Block &block) {
        uint64_t range = block.range.load(std::memory_order_relaxed);
        while ((range >> 32) < (range & 0xffffffffu))
            if (block.range.compare_exchange_weak(range, range - 1, std::memory_order_relaxed))
                return static_cast<int>((range & 0xffffffffu) - 1);
        return -1;
    }
    int count;
    std::unique_ptr<Block[]> blocks;
};

// The packet loop of every kernel: body(packet, slot), on the process's spin team (no OpenMP
// region per loop: its start and end cost as much as a tenth of a short call). Member t of the
// team owns the contiguous packets [t P / team, (t + 1) P / team), so with loop_packets' equal
// cut a thread keeps the same pattern range across the steps of a call and across calls of
// every kind, and its slice of the partial likelihoods stays in its own cache. A member done
// with its own packets takes those not yet begun of the others, the last first: a thread that
// the system holds back delays the call by a small packet at most. One loop per call: the
// pending partial steps and the work that follows them run in the same packet. A packet's
// values do not depend on the thread that runs it. `slot` is the running member's number (0
// alone): it selects the per-packet scratch area, which no two packets running at once then
// share (packet_count, the number of areas, is at least the team).
template <class Body> inline void run_packets(int team, int packets, Body body) {
    if (team <= 1 || packets <= 1) {
        for (int packet = 0; packet < packets; packet++)
            body(packet, 0);
        return;
    }
    team = std::min(team, packets);
    PacketBlocks blocks(team, packets);
    SpinTeam::shared().run(team, [&](int member, int members) {
        if (members == 1) {
            // the team was taken (another thread's loop, or a loop inside one): all of it here
            for (int packet = 0; packet < packets; packet++)
                body(packet, 0);
            return;
        }
        blocks.runMember(member, body);
    });
}

// The same, timed on the tree's team clock (loops of `work` multiply-adds).
template <class Body>
inline void run_packets(PhyloTree::KernelTeamClock &clock, double work, int team, int packets, Body body) {
    const double start = omp_get_wtime();
    run_packets(team, packets, body);
    clock.record(team, work, omp_get_wtime() - start);
}

// The layout of every kernel call: the counts, pattern ranges and scratch areas of the tree
// for the instance's vector width.
template <class VectorClass> inline KernelLayout kernel_layout(PhyloTree &tree) {
    return tree.kernelLayout(VectorClass::size());
}

// The reader of a leaf's tip codes over the pattern ranges of a layout (that of the tree's
// last traversal, for the same vector width).
inline LeafStates leaf_states(PhyloTree &tree, const KernelLayout &layout, int leaf_id) {
    ASSERT(tree.kernel_record.layout.vector_size == layout.vector_size);
    ASSERT(tree.kernel_record.sequences || tree.kernel_record.pattern_codes ||
           static_cast<size_t>(leaf_id) >= tree.kernel_record.sequence_count);
    return tree.kernel_record.leafStates(leaf_id);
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

// The first work of every branch and derivative kernel: the branch is turned so that a leaf
// end, when there is one, is node (the far end of dad_branch); the tree's storage is made when
// it is still missing, and the pending partial likelihoods of both sides are planned. Returns
// node's record of dad.
template <class VectorClass, int NSTATES>
inline PhyloNeighbor *orient_and_plan(PhyloTree &tree, PhyloNeighbor *&dad_branch, PhyloNode *&dad, PhyloNode *&node) {
    node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    if (!node->isLeaf()) {
        std::swap(dad, node);
        std::swap(dad_branch, node_branch);
    }
    if (!tree.central_partial_lh)
        tree.initializeAllPartialLh();
    tree.computeTraversalInfo<VectorClass, NSTATES>(dad, node, false);
    return node_branch;
}

// The branch factors of the branch and from-buffer kernels: for every class c,
// exp(eigenvalue x (rate x length)) x (category proportion x mixture weight) at out + c x
// nstates, with the class's component, rate and the branch's length for its category.
template <class VectorClass>
inline void class_branch_factors(PhyloTree &tree, PhyloNeighbor *branch, const KernelLayout &shape, double *out) {
    constexpr size_t V = VectorClass::size();
    const size_t nstates = shape.nstates;
    const double *eval = tree.model->getEigenvalues();
    ASSERT(eval);
    for (size_t c = 0; c < shape.nclass; c++) {
        const size_t m = shape.componentOf(c), cat = c % shape.ncat;
        const double t = tree.site_rate->getRate(cat) * branch->getLength(cat);
        const double w = tree.site_rate->getProp(cat) * tree.model->getMixtureWeight(m);
        const double *ev = eval + m * shape.stride;
        double *row = out + c * nstates;
        if (nstates % V == 0) {
            for (size_t x = 0; x < nstates; x += V)
                (vectorExp(VectorClass().load(ev + x) * VectorClass(t)) * VectorClass(w)).store(row + x);
        } else {
            for (size_t x = 0; x < nstates; x++)
                row[x] = std::exp(ev[x] * t) * w;
        }
    }
}

// Per-pattern likelihoods stored without their logarithm are only asked for where no robust
// mode and no ascertainment correction needs the logarithms.
inline void check_plain_pattern_lh(const Params &settings, bool asc_lewis, bool asc_holder) {
    ASSERT(!(settings.robust_phy_keep < 1.0));
    ASSERT(!(settings.robust_median));
    ASSERT(!asc_holder);
    ASSERT(!asc_lewis);
}

// The per-group sums of one branch call, where a KernelBranch writes them, and the tree's
// per-pattern arrays as that branch's outputs.
template <class VectorClass> struct GroupSums {
    static constexpr size_t V = VectorClass::size();
    GroupSums(PhyloTree &tree, const KernelLayout &shape, bool log_per_pattern, KernelBranch &branch)
        : padded_count(shape.padded_count), group_lh(rounded_up(shape.total_count, V) / V, 0.0),
          group_const(shape.asc_lewis ? group_lh.size() : 0, 0.0) {
        branch.pattern_freq = tree.ptn_freq;
        branch.log_per_pattern = log_per_pattern;
        branch.pattern_lh = tree.ptn_lh;
        branch.pattern_scale = tree.ptn_lh_scale;
        branch.class_lh = tree.ptn_lh_cat;
        branch.group_lh = group_lh.data();
        branch.group_const = group_const.data();
    }
    // The sums of the slots in group order: the result does not depend on the packets.
    void totals(double &tree_lh, double &all_prob_const) const {
        for (size_t g = 0; g < padded_count / V; g++)
            tree_lh += group_lh[g];
        for (size_t g = padded_count / V; g < group_const.size(); g++)
            all_prob_const += group_const[g];
    }

    size_t padded_count;
    std::vector<double> group_lh, group_const;
};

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
    constexpr size_t V = VectorClass::size();
    if (compute_partial_lh)
        preparePatternRates();
    if (!(tip_tables_computed & 1))
        computeTipPartialLikelihood();
    traversal_steps.clear();
    const Params &settings = Params::getInstance();
    // A buffer made before the buffer-saving setting or the kernel family changed has the
    // other layout.
    if (kernel_scratch && (kernel_step_tables == settings.buffer_mem_save || kernel_nonrev_areas != usesNonrevKernels()))
        allocateKernelScratch();
    const KernelLayout layout = kernel_layout<VectorClass>(*this);
    const size_t nstates = layout.nstates, block = layout.block, unknown = layout.unknown;
    double *cursor = kernel_scratch + layout.stepsBegin();
    const bool mem_save = settings.lh_mem_save == 1;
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
    fillKernelRecord(V);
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
        if (!settings.buffer_mem_save) {
            const int steps = static_cast<int>(traversal_steps.size());
            // per step and child: one matrix per class, and the leaf tables
            const double work = double(steps) * block * nstates * (3.0 + unknown);
            const int threads = team_clock.team(num_threads, thread_work_threshold, work);
            double *exp_area = cursor;
            // one packet per step, in one contiguous block of steps per member
            run_packets(team_clock, work, threads, steps, [&](int s, int slot) {
                const KernelStep &step = kernel_steps[s];
                kernel_partial::step_tables<VectorClass, NSTATES>(kernel_record, step, exp_area + layout.stepExponentials(slot),
                                                                  step.child_factors, step.leaf_tables);
            });
        }
    }
    if (compute_partial_lh) {
        // Every pending partial likelihood over all patterns, packet by packet.
        std::vector<size_t> limits;
        const size_t observed_count = aln->size();
        const size_t unobserved = model_factory ? model_factory->unobservable_patterns.size() : 0;
        const size_t total_count = rounded_up(observed_count, V) + unobserved;
        computeBounds<VectorClass>(std::max(num_threads, 1), packet_count, total_count, limits);
        const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), 0.0);
        const int team = team_clock.team(num_threads, thread_work_threshold, work);
        const int packets = loop_packets<VectorClass>(*this, limits, team);
        run_packets(team_clock, work, team, packets, [&](int packet, int slot) {
            kernel_partial::run_pending_steps<VectorClass>(*this, limits[packet], limits[packet + 1], slot);
        });
        reportKernelStatus();
        traversal_steps.clear();
        kernel_record.step_count = 0;
    }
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
    // Orientation (a leaf end, when there is one, is node), storage and traversal.
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = kernel_branch::orient_and_plan<VectorClass, NSTATES>(*this, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    // Counts and checks.
    const KernelLayout shape = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, ncat = shape.ncat, nmixture = shape.nmixture, nclass = shape.nclass;
    const size_t block = shape.block, unknown = shape.unknown;
    const bool fused = shape.fused;
    const bool asc_lewis = shape.asc_lewis, asc_holder = shape.asc_holder;
    const Params &settings = params ? *params : Params::getInstance();
    if (!log_per_pattern)
        kernel_branch::check_plain_pattern_lh(settings, asc_lewis, asc_holder);
    const size_t total_count = shape.total_count;

    // Branch factors: exp(eigenvalue x rate x length) x class weight.
    double *branch_factors = kernel_scratch;
    kernel_branch::class_branch_factors<VectorClass>(*this, node_branch, shape, branch_factors);

    // What the kernel reads of the branch, and where it writes.
    KernelBranch branch;
    const kernel_branch::GroupSums<VectorClass> sums(*this, shape, log_per_pattern, branch);
    std::vector<size_t> limits;
    computeBounds<VectorClass>(num_threads, packet_count, total_count, limits);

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
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    const int packets = loop_packets<VectorClass>(*this, limits, team);
    run_packets(team_clock, work, team, packets, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernel_partial::run_pending_steps<VectorClass>(*this, begin, end, slot);
        kernel_branch::branch_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA>(kernel_record, branch, begin, end, slot);
    });
    reportKernelStatus();

    double tree_lh = 0.0, all_prob_const = 0.0;
    sums.totals(tree_lh, all_prob_const);
    // Repairs, robust modes and the ascertainment corrections.
    return finishLikelihoodBranch(tree_lh, all_prob_const, shape, log_per_pattern,
                                  &kernel_branch::holder_log_correction<VectorClass, false>);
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
