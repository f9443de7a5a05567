// The tree's side of the non-reversible calls (models that need not be reversible, and any
// model under --kernel-nonrev): the branch in the kernels' orientation, the class matrices and
// leaf tables, the packet loops and their sums, at baseline flags; the packets themselves come
// from the unit's kernel table (tree/kernels/phylokernelnonrev_calls.h).
//
// Orientation: a branch is turned so that `dad` is its end towards the root (the process runs
// from dad to node) and a leaf end, when there is one, is node; the root leaf is always node.
// With directions unset (an unrooted tree) every inner `node` end is exchanged.
//
// Sums never depend on the thread count: every pattern group writes its own slot, and the
// slots are added in group order on the calling thread.
#include <algorithm>
#include <cmath>
#include <iostream>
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
#include "tree/kernels/phylokernelnonrev_calls.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// The generators of the mixture components in compressed rows, for inner-branch derivatives:
// with P'(t) = P(t) Q and P''(t) = P(t) Q^2, a^T P'' b = (a^T P)(Q (Q b)), so the row products
// with P are made once and P', P'' enter through two sparse products with b (codon models
// change one nucleotide at a time: about 10 entries a row of 61). Q is the model's rate
// matrix; it is used only where it is the generator the model's own derivatives follow
// (checked on one class of each component: r P Q against the class's P'; a rate matrix of
// another scale would fail by far more than rounding). Returns false where that fails or Q is
// not sparse enough to save work: the three row products are then made as before.
struct SparseGenerators {
    std::vector<size_t> start; // component m's row y: entries start[m (n + 1) + y] .. of the next row
    std::vector<unsigned> column;
    std::vector<double> value;
};

bool nonrev_sparse_generators(PhyloTree &tree, const KernelLayout &shape, const double *matrices,
                                     SparseGenerators &out) {
    const size_t n = shape.nstates, nn = n * n, nclass = shape.nclass;
    size_t nmix = 0;
    for (size_t c = 0; c < nclass; c++)
        nmix = std::max(nmix, shape.componentOf(c) + 1);
    std::vector<double> Q(nn), product(nn);
    out.start.assign(nmix * (n + 1), 0);
    out.column.clear();
    out.value.clear();
    for (size_t m = 0; m < nmix; m++) {
        tree.model->getQMatrix(Q.data(), static_cast<int>(m));
        for (size_t y = 0; y < n; y++) {
            out.start[m * (n + 1) + y] = out.column.size();
            for (size_t z = 0; z < n; z++)
                if (Q[y * n + z] != 0.0) {
                    out.column.push_back(static_cast<unsigned>(z));
                    out.value.push_back(Q[y * n + z]);
                }
        }
        out.start[m * (n + 1) + n] = out.column.size();
    }
    // n^2 + 2 nnz + 3n against 3 n^2 multiply-adds per pattern and class
    if (2 * out.column.size() > nmix * nn)
        return false;
    std::vector<bool> checked(nmix, false);
    for (size_t c = 0; c < nclass; c++) {
        const size_t m = shape.componentOf(c);
        if (checked[m])
            continue;
        checked[m] = true;
        const double r = tree.site_rate->getRate(static_cast<int>(shape.categoryOf(c)));
        const double *P = matrices + c * nn, *P1 = matrices + (nclass + c) * nn;
        std::fill(product.begin(), product.end(), 0.0);
        for (size_t x = 0; x < n; x++)
            for (size_t y = 0; y < n; y++)
                for (size_t k = out.start[m * (n + 1) + y]; k < out.start[m * (n + 1) + y + 1]; k++)
                    product[x * n + out.column[k]] += P[x * n + y] * out.value[k];
        double largest = 0.0, residual = 0.0;
        for (size_t i = 0; i < nn; i++) {
            largest = std::max(largest, std::abs(P1[i]));
            residual = std::max(residual, std::abs(r * product[i] - P1[i]));
        }
        if (!(residual <= 1e-10 * largest))
            return false;
    }
    return true;
}

// The branch in the kernels' orientation (see the head of this file), the tree's storage made
// when still missing and the pending steps of both sides planned. Returns node's record of dad.
PhyloNeighbor *nonrev_orient_and_plan(PhyloTree &tree, const KernelTable &kernels, PhyloNeighbor *&dad_branch,
                                      PhyloNode *&dad, PhyloNode *&node) {
    node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    if (!node->isLeaf() && (dad_branch->direction != AWAYFROM_ROOT || (tree.rooted && dad == tree.root))) {
        std::swap(dad, node);
        std::swap(dad_branch, node_branch);
    }
    if (!tree.central_partial_lh)
        tree.initializeAllPartialLh();
    tree.runTraversal(kernels, dad, node, false);
    return node_branch;
}

// The class matrices of a branch for the branch (derivatives false) and derivative calls:
// per class c, w_c P(r_c t) with the derivatives by t, r_c w_c P'(r_c t) and r_c^2 w_c P''(r_c t),
// each set of nclass matrices of nstates x nstates after the other; on an unrooted tree the
// rows also carry the frequencies of the class's component (the root sits at dad).
void nonrev_class_matrices(PhyloTree &tree, PhyloNeighbor *branch, const KernelLayout &shape, double *out,
                           bool derivatives) {
    const size_t n = shape.nstates, nn = n * n, nclass = shape.nclass;
    std::vector<double> freq(n);
    for (size_t c = 0; c < nclass; c++) {
        const size_t m = shape.componentOf(c), cat = shape.categoryOf(c);
        const double r = tree.site_rate->getRate(static_cast<int>(cat));
        const double w =
            tree.site_rate->getProp(static_cast<int>(cat)) * tree.model->getMixtureWeight(static_cast<int>(m));
        const double t = r * branch->getLength(static_cast<int>(cat));
        double *P = out + c * nn, *P1 = out + (nclass + c) * nn, *P2 = out + (2 * nclass + c) * nn;
        if (derivatives)
            tree.getModelFactory()->computeTransDerv(t, P, P1, P2, static_cast<int>(m));
        else
            tree.getModelFactory()->computeTransMatrix(t, P, static_cast<int>(m), -1);
        if (!tree.rooted)
            tree.model->getStateFrequency(freq.data(), static_cast<int>(m));
        for (size_t x = 0; x < n; x++) {
            const double f = tree.rooted ? 1.0 : freq[x];
            for (size_t y = 0; y < n; y++) {
                P[x * n + y] *= w * f;
                if (derivatives) {
                    P1[x * n + y] *= r * w * f;
                    P2[x * n + y] *= r * (r * w) * f;
                }
            }
        }
    }
}

// The leaf table of `matrices` (nclass matrices): row s, entry (c, x) = sum over y of
// M_c[x][y] x tip(s, y), for every code up to the unknown one, summed by the unit. At the root
// leaf of a rooted tree every row is the weighted root frequencies instead (value table), or 0
// (derivative tables: the root leaf's branch does not enter the likelihood).
void nonrev_leaf_table(PhyloTree &tree, const KernelTable &kernels, const KernelLayout &shape,
                       const double *matrices, double *table, bool root_leaf, bool derivative) {
    const size_t n = shape.nstates, nclass = shape.nclass, block = shape.block, unknown = shape.unknown;
    std::vector<double> freq(n);
    for (size_t c = 0; c < nclass; c++) {
        const size_t m = shape.componentOf(c), cat = shape.categoryOf(c);
        const double *M = matrices + c * n * n;
        if (root_leaf) {
            tree.model->getStateFrequency(freq.data(), static_cast<int>(m));
            const double w =
                tree.site_rate->getProp(static_cast<int>(cat)) * tree.model->getMixtureWeight(static_cast<int>(m));
            for (size_t s = 0; s <= unknown; s++)
                for (size_t x = 0; x < n; x++)
                    table[s * block + c * n + x] = derivative ? 0.0 : freq[x] * w;
            continue;
        }
        for (size_t s = 0; s <= unknown; s++)
            kernels.nonrev_tip_row(M, tree.tip_state_lh + s * n, n, table + s * block + c * n);
    }
}

} // namespace

double PhyloTree::runNonrevLikelihoodBranch(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                            bool log_per_pattern) {
    const size_t V = kernels.vector_size;
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = nonrev_orient_and_plan(*this, kernels, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    const KernelLayout shape = kernelLayout(V);
    const size_t nstates = shape.nstates, nclass = shape.nclass, block = shape.block;
    const bool asc_lewis = shape.asc_lewis, asc_holder = shape.asc_holder;
    const Params &settings = likelihoodSettings();
    if (!log_per_pattern)
        check_plain_pattern_lh(settings, asc_lewis, asc_holder);
    const size_t total_count = shape.total_count;

    // Class matrices, and at a leaf end the table of every code.
    KernelNonrevBranch call;
    call.layout = shape;
    call.scratch = kernel_scratch;
    double *matrices = kernel_scratch;
    nonrev_class_matrices(*this, node_branch, shape, matrices, false);
    double *leaf_table = kernel_scratch + shape.nonrevTables();
    if (leaf_case) {
        nonrev_leaf_table(*this, kernels, shape, matrices, leaf_table, rooted && node == root, false);
        call.leaf = leaf_states(*this, shape, node->id);
    }
    // The FunDi term's root vector: per class the weighted frequencies of its component.
    const bool fundi = fundi_active && !leaf_case;
    std::vector<double> fundi_row(fundi ? block : 0);
    if (fundi) {
        std::vector<double> freq(nstates);
        for (size_t c = 0; c < nclass; c++) {
            const size_t m = shape.componentOf(c), cat = shape.categoryOf(c);
            model->getStateFrequency(freq.data(), static_cast<int>(m));
            const double w = site_rate->getProp(static_cast<int>(cat)) * model->getMixtureWeight(static_cast<int>(m));
            for (size_t x = 0; x < nstates; x++)
                fundi_row[c * nstates + x] = freq[x] * w;
        }
    }
    call.node_lh = node_branch->partial_lh;
    call.dad_lh = leaf_case ? nullptr : dad_branch->partial_lh;
    call.node_counts = node_branch->scale_counts;
    call.dad_counts = dad_branch->scale_counts;
    call.leaf_case = leaf_case;
    call.leaf_table = leaf_table;
    call.matrices = matrices;
    call.state_terms = ancestral_lh_buffer;
    call.class_lh = ptn_lh_cat;
    call.invar_lh = ptn_invar_lh;
    call.fundi = fundi;
    call.fundi_row = fundi_row.data();
    call.rho = settings.kelvar_fundi_proportion;

    KernelBranch outputs;
    const GroupSums sums(*this, shape, log_per_pattern, outputs);
    std::vector<size_t> limits;
    computePacketBounds(V, num_threads, packet_count, total_count, limits);
    const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), double(nstates));
    run_packet_loop(*this, V, limits, work, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernels.pending_steps(kernel_record, begin, end, slot);
        kernels.nonrev_branch_packet(call, outputs, begin, end, slot);
    });
    reportKernelStatus();

    double tree_lh = 0.0, all_prob_const = 0.0;
    sums.totals(tree_lh, all_prob_const);
    return finishLikelihoodBranch(tree_lh, all_prob_const, shape, log_per_pattern, kernels.holder_log);
}

void PhyloTree::runNonrevLikelihoodDerv(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                        double *df, double *ddf) {
    const size_t V = kernels.vector_size;
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = nonrev_orient_and_plan(*this, kernels, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    const KernelLayout shape = kernelLayout(V);
    const size_t nstates = shape.nstates, nclass = shape.nclass, block = shape.block;
    const size_t nn = nstates * nstates;
    const bool asc_lewis = shape.asc_lewis;
    if (shape.asc_holder)
        outError("Holder's ascertainment bias correction is not supported with non-reversible kernels");
    const size_t total_count = shape.total_count;

    KernelNonrevDerivative call;
    call.layout = shape;
    call.scratch = kernel_scratch;
    double *matrices = kernel_scratch;
    nonrev_class_matrices(*this, node_branch, shape, matrices, true);
    double *tables = kernel_scratch + shape.nonrevTables();
    const size_t table_size = (shape.unknown + 1) * block;
    if (leaf_case) {
        const bool root_leaf = rooted && node == root;
        for (size_t k = 0; k < 3; k++)
            nonrev_leaf_table(*this, kernels, shape, matrices + k * nclass * nn, tables + k * table_size, root_leaf,
                              k > 0);
        call.leaf = leaf_states(*this, shape, node->id);
    }
    call.node_lh = node_branch->partial_lh;
    call.dad_lh = leaf_case ? nullptr : dad_branch->partial_lh;
    call.node_counts = node_branch->scale_counts;
    call.dad_counts = leaf_case ? nullptr : dad_branch->scale_counts;
    call.leaf_case = leaf_case;
    call.tables = tables;
    call.table_size = table_size;
    call.matrices = matrices;
    call.invar_lh = ptn_invar_lh;
    call.ptn_freq = ptn_freq;
    // Inner branches of a sparse generator: the rows of P transposed, so that a^T P is made by
    // the same row products (only the units' kernels for any state count take this path).
    SparseGenerators generators;
    std::vector<double> transposed, class_rates;
    call.sparse_inner = nstates != 4 && nstates != 20 && nstates <= KernelNonrevDerivative::MAX_SPARSE_STATES && !leaf_case &&
                        nonrev_sparse_generators(*this, shape, matrices, generators);
    if (call.sparse_inner) {
        transposed.resize(nclass * nn);
        class_rates.resize(nclass);
        for (size_t c = 0; c < nclass; c++) {
            class_rates[c] = site_rate->getRate(static_cast<int>(shape.categoryOf(c)));
            for (size_t x = 0; x < nstates; x++)
                for (size_t y = 0; y < nstates; y++)
                    transposed[c * nn + y * nstates + x] = matrices[c * nn + x * nstates + y];
        }
        call.gen_start = generators.start.data();
        call.gen_column = generators.column.data();
        call.gen_value = generators.value.data();
        call.transposed = transposed.data();
        call.class_rates = class_rates.data();
    }

    const size_t groups = (total_count + V - 1) / V;
    kernel_derv::GroupSlots slots(groups, asc_lewis);
    call.slots.df = slots.df.data();
    call.slots.ddf = slots.ddf.data();
    call.slots.const_prob = slots.const_prob.data();
    call.slots.const_df = slots.const_df.data();
    call.slots.const_ddf = slots.const_ddf.data();
    std::vector<size_t> &limits = kernel_derv::GroupSlots::bounds();
    computePacketBounds(V, num_threads, packet_count, total_count, limits);
    const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), 3.0 * nstates);
    run_packet_loop(*this, V, limits, work, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernels.pending_steps(kernel_record, begin, end, slot);
        kernels.nonrev_derivative_packet(call, begin, end, slot);
    });
    reportKernelStatus();

    double sum_df = 0.0, sum_ddf = 0.0;
    for (size_t g = 0; g < shape.padded_count / V; g++) {
        sum_df += slots.df[g];
        sum_ddf += slots.ddf[g];
    }
    df[0] = sum_df;
    ddf[0] = sum_ddf;
    // A derivative that is not finite: the models are described, and the fast kernels, which do
    // not rescale, stop and point to the safe ones.
    if (!is_finite_value(df[0])) {
        model->writeInfo(std::cout);
        site_rate->writeInfo(std::cout);
        if (!kernels.safe_numeric)
            outError("Numerical underflow (lh-derivative). Run again with the safe likelihood kernel via `-safe` "
                     "option");
    }
    if (asc_lewis) {
        double prob = 0.0, pdf = 0.0, pddf = 0.0;
        for (size_t g = shape.padded_count / V; g < groups; g++) {
            prob += slots.const_prob[g];
            pdf += slots.const_df[g];
            pddf += slots.const_ddf[g];
        }
        const double q = 1.0 - prob;
        const double a = pdf / q, b = pddf / q;
        const double nsite = double(aln->getNSite());
        // the units with fused multiply-adds fuse these sums too
        if (kernels.fma) {
            df[0] = std::fma(nsite, a, df[0]);
            ddf[0] = std::fma(nsite, std::fma(a, a, b), ddf[0]);
        } else {
            df[0] += nsite * a;
            ddf[0] += nsite * (b + a * a);
        }
        if (!(prob >= 0.0 && prob < 1.0))
            df[0] = std::numeric_limits<double>::quiet_NaN();
    }
    if (!is_finite_value(df[0]) || !is_finite_value(ddf[0])) {
        outWarning("Numerical underflow for lh-derivative");
        df[0] = ddf[0] = std::numeric_limits<double>::quiet_NaN();
    }
}

double PhyloTree::boundNonrevLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    return runNonrevLikelihoodBranch(bound_kernels, dad_branch, dad, log_per_pattern);
}

void PhyloTree::boundNonrevLikelihoodDerv(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    runNonrevLikelihoodDerv(bound_kernels, dad_branch, dad, df, ddf);
}

void PhyloTree::bindNonrevKernels(UnitKernels unit) {
    if (isMixlen())
        outError("Branch lengths per class are not supported with non-reversible kernels");
    bound_kernels = unit(aln->num_states, safe_numeric);
    bound_site_model = false;
    bound_kernels.bind_nonrev_step(kernel_record);
    partial_lh_kernel = &PhyloTree::boundPartialLikelihood;
    branch_lh_kernel = &PhyloTree::boundNonrevLikelihoodBranch;
    derv_kernel = &PhyloTree::boundNonrevLikelihoodDerv;
    from_buffer_kernel = nullptr;
    derv_mixlen_kernel = nullptr;
}
