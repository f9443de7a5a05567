// The branch and derivative kernels of models that need not be reversible (and of any model
// under --kernel-nonrev): the two vectors facing each other across a branch are joined through
// the full transition matrix of each class, and the root's state frequencies enter at the root
// leaf of a rooted tree, or at `dad` on an unrooted one. The vectors are in state space (the
// step kernel of tree/phylokernelnonrev_step.h). Templates over the vector type, numerical
// safety, state count (0: the alignment's, read at run time) and fused multiply-add; the
// units tree/phylokernelnonrev_<level>.cpp instantiate them and their binder.
//
// Orientation: a branch is turned so that `dad` is its end towards the root (the process runs
// from dad to node) and a leaf end, when there is one, is node; the root leaf is always node.
// With directions unset (an unrooted tree) every inner `node` end is exchanged.
//
// Sums never depend on the thread count: every pattern group writes its own slot, and the
// slots are added in group order on the calling thread.
#ifndef MORVANE_TREE_PHYLOKERNELNONREV_H
#define MORVANE_TREE_PHYLOKERNELNONREV_H

#include "tree/phylokernelderv.h"
#include "tree/phylokernelnew.h"
#include "tree/phylokernelnonrev_rows.h"
#include "tree/phylokernelnonrev_step.h"

namespace {

// The branch in the kernels' orientation (see the head of this file), the tree's storage made
// when still missing and the pending steps of both sides planned. Returns node's record of dad.
template <class VectorClass, int NSTATES>
PhyloNeighbor *nonrev_orient_and_plan(PhyloTree &tree, PhyloNeighbor *&dad_branch, PhyloNode *&dad, PhyloNode *&node) {
    node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    if (!node->isLeaf() && (dad_branch->direction != AWAYFROM_ROOT || (tree.rooted && dad == tree.root))) {
        std::swap(dad, node);
        std::swap(dad_branch, node_branch);
    }
    if (!tree.central_partial_lh)
        tree.initializeAllPartialLh();
    tree.computeTraversalInfo<VectorClass, NSTATES>(dad, node, false);
    return node_branch;
}

// The class matrices of a branch for the branch (derivatives false) and derivative kernels:
// per class c, w_c P(r_c t) with the derivatives by t, r_c w_c P'(r_c t) and r_c^2 w_c P''(r_c t),
// each set of nclass matrices of nstates x nstates after the other; on an unrooted tree the
// rows also carry the frequencies of the class's component (the root sits at dad).
inline void nonrev_class_matrices(PhyloTree &tree, PhyloNeighbor *branch, const KernelLayout &shape, double *out,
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

// The dot products of three matrix rows with the same class coordinates, each summed exactly as
// row_dot sums it (for 4 states: dot4; else dotProductVec's four running sums over j mod 4, the
// last N mod 4 products added to the first three, (s0 + s1) + (s2 + s3)), so the values are
// the same to the last bit; but each coordinate is loaded once for the three rows.
template <class VectorClass, int NSTATES, bool FMA>
KERNEL_INLINE void row_dots3(const double *r0, const double *r1, const double *r2, const VectorClass *b,
                             size_t nstates, VectorClass &x0, VectorClass &x1, VectorClass &x2) {
    using kernel_derv::multiply_add;
    if (NSTATES == 4 || nstates < 4) {
        x0 = kernel_partial::row_dot<VectorClass, NSTATES, FMA>(r0, b, nstates);
        x1 = kernel_partial::row_dot<VectorClass, NSTATES, FMA>(r1, b, nstates);
        x2 = kernel_partial::row_dot<VectorClass, NSTATES, FMA>(r2, b, nstates);
        return;
    }
    const double *rows[3] = {r0, r1, r2};
    VectorClass s[3][4];
    for (size_t m = 0; m < 3; m++)
        for (size_t i = 0; i < 4; i++)
            s[m][i] = VectorClass(rows[m][i]) * b[i];
    const size_t whole = nstates & ~size_t(3);
    for (size_t j = 4; j < whole; j += 4) {
        const VectorClass b0 = b[j], b1 = b[j + 1], b2 = b[j + 2], b3 = b[j + 3];
        for (size_t m = 0; m < 3; m++) {
            s[m][0] = multiply_add<FMA>(VectorClass(rows[m][j]), b0, s[m][0]);
            s[m][1] = multiply_add<FMA>(VectorClass(rows[m][j + 1]), b1, s[m][1]);
            s[m][2] = multiply_add<FMA>(VectorClass(rows[m][j + 2]), b2, s[m][2]);
            s[m][3] = multiply_add<FMA>(VectorClass(rows[m][j + 3]), b3, s[m][3]);
        }
    }
    for (size_t j = whole; j < nstates; j++)
        for (size_t m = 0; m < 3; m++)
            s[m][j - whole] = multiply_add<FMA>(VectorClass(rows[m][j]), b[j], s[m][j - whole]);
    x0 = (s[0][0] + s[0][1]) + (s[0][2] + s[0][3]);
    x1 = (s[1][0] + s[1][1]) + (s[1][2] + s[1][3]);
    x2 = (s[2][0] + s[2][1]) + (s[2][2] + s[2][3]);
}

// The leaf table of `matrices` (nclass matrices): row s, entry (c, x) = sum over y of
// M_c[x][y] x tip(s, y), for every code up to the unknown one. At the root leaf of a rooted
// tree every row is the weighted root frequencies instead (value table), or 0 (derivative
// tables: the root leaf's branch does not enter the likelihood).
inline void nonrev_leaf_table(PhyloTree &tree, const KernelLayout &shape, const double *matrices, double *table,
                              bool root_leaf, bool derivative) {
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
            nonrev_tip_row(M, tree.tip_state_lh + s * n, n, table + s * block + c * n);
    }
}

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

inline bool nonrev_sparse_generators(PhyloTree &tree, const KernelLayout &shape, const double *matrices,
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

} // namespace

// ---------------------------------------------------------------- branch log-likelihood

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
double PhyloTree::computeNonrevLikelihoodBranchSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
    using kernel_derv::multiply_add;
    constexpr size_t V = VectorClass::size();
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = nonrev_orient_and_plan<VectorClass, NSTATES>(*this, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    const KernelLayout shape = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, nclass = shape.nclass, block = shape.block;
    const bool asc_lewis = shape.asc_lewis, asc_holder = shape.asc_holder;
    const Params &settings = params ? *params : Params::getInstance();
    if (!log_per_pattern)
        check_plain_pattern_lh(settings, asc_lewis, asc_holder);
    const size_t total_count = shape.total_count;

    // Class matrices, and at a leaf end the table of every code.
    double *matrices = kernel_scratch;
    nonrev_class_matrices(*this, node_branch, shape, matrices, false);
    double *leaf_table = kernel_scratch + shape.nonrevTables();
    LeafStates leaf;
    if (leaf_case) {
        nonrev_leaf_table(*this, shape, matrices, leaf_table, rooted && node == root, false);
        leaf = leaf_states(*this, shape, node->id);
    }
    // The FunDi term's root vector: per class the weighted frequencies of its component.
    const bool fundi = fundi_active && !leaf_case;
    const double rho = settings.kelvar_fundi_proportion;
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
    const uint16_t *dad_counts = dad_branch->scale_counts;
    const uint16_t *node_counts = node_branch->scale_counts;
    double *state_terms = ancestral_lh_buffer;

    KernelBranch outputs;
    const GroupSums sums(*this, shape, log_per_pattern, outputs);
    const kernel_branch::GroupSink<VectorClass> sink(shape, outputs);
    std::vector<size_t> limits;
    computeBounds<VectorClass>(num_threads, packet_count, total_count, limits);
    const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), double(nstates));
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    const int packets = loop_packets<VectorClass>(*this, limits, team);
    run_packets(team_clock, work, team, packets, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernel_partial::run_pending_steps<VectorClass>(*this, begin, end, slot);
        double *rows = kernel_scratch + shape.nonrevTipRows(slot);
        kernel_branch::ClassValues<VectorClass> values(nclass);
        VectorClass *L = values.data();
        for (size_t ptn = begin; ptn < end; ptn += V) {
            // A: dad's side given the state at dad; B: node's side given the state at node.
            const VectorClass *A = reinterpret_cast<const VectorClass *>(node_branch->partial_lh + ptn * block);
            const VectorClass *B = nullptr;
            if (leaf_case) {
                kernel_partial::gather_rows<VectorClass>(rows, leaf_table, block, leaf, ptn);
                B = reinterpret_cast<const VectorClass *>(rows);
            } else {
                B = reinterpret_cast<const VectorClass *>(dad_branch->partial_lh + ptn * block);
            }
            VectorClass *terms = state_terms ? reinterpret_cast<VectorClass *>(state_terms + ptn * block) : nullptr;
            for (size_t c = 0; c < nclass; c++) {
                const VectorClass *a = A + c * nstates, *b = B + c * nstates;
                VectorClass sum(0.0);
                for (size_t x = 0; x < nstates; x++) {
                    const VectorClass across = leaf_case ? b[x]
                                                         : kernel_partial::row_dot<VectorClass, NSTATES, FMA>(
                                                               matrices + (c * nstates + x) * nstates, b, nstates);
                    if (terms)
                        terms[c * nstates + x] = a[x] * across;
                    sum = multiply_add<FMA>(a[x], across, sum);
                }
                L[c] = sum;
            }
            alignas(64) double scale_lanes[V];
            VectorClass lh_sum = kernel_branch::sum_classes<VectorClass, SAFE_NUMERIC>(
                L, nclass, node_counts, leaf_case ? nullptr : dad_counts, ptn, scale_lanes);
            double *cat_out = ptn_lh_cat + ptn * nclass;
            for (size_t c = 0; c < nclass; c++)
                L[c].store_a(cat_out + c * V);
            if (fundi) {
                VectorClass q, p;
                dotProductVec<VectorClass, double, FMA>(fundi_row.data(), B, q, block);
                dotProductVec<VectorClass, double, FMA>(fundi_row.data(), A, p, block);
                lh_sum = VectorClass(1.0 - rho) * lh_sum + VectorClass(rho) * q * p;
            }
            sink.store(ptn, abs(lh_sum) + VectorClass().load_a(ptn_invar_lh + ptn), scale_lanes);
        }
    });
    reportKernelStatus();

    double tree_lh = 0.0, all_prob_const = 0.0;
    sums.totals(tree_lh, all_prob_const);
    return finishLikelihoodBranch(tree_lh, all_prob_const, shape, log_per_pattern,
                                  &kernel_branch::holder_log_correction<VectorClass, false>);
}

// ---------------------------------------------------------------- derivatives

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void PhyloTree::computeNonrevLikelihoodDervSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
    using kernel_derv::multiply_add;
    constexpr size_t V = VectorClass::size();
    PhyloNode *node = nullptr;
    PhyloNeighbor *node_branch = nonrev_orient_and_plan<VectorClass, NSTATES>(*this, dad_branch, dad, node);
    const bool leaf_case = node->isLeaf();
    const KernelLayout shape = kernel_layout<VectorClass>(*this);
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, nclass = shape.nclass, block = shape.block;
    const size_t nn = nstates * nstates;
    const bool asc_lewis = shape.asc_lewis;
    if (shape.asc_holder)
        outError("Holder's ascertainment bias correction is not supported with non-reversible kernels");
    const size_t observed_count = shape.observed_count, total_count = shape.total_count;

    double *matrices = kernel_scratch;
    nonrev_class_matrices(*this, node_branch, shape, matrices, true);
    double *tables = kernel_scratch + shape.nonrevTables();
    const size_t table_size = (shape.unknown + 1) * block;
    LeafStates leaf;
    if (leaf_case) {
        const bool root_leaf = rooted && node == root;
        for (size_t k = 0; k < 3; k++)
            nonrev_leaf_table(*this, shape, matrices + k * nclass * nn, tables + k * table_size, root_leaf, k > 0);
        leaf = leaf_states(*this, shape, node->id);
    }
    const uint16_t *dad_counts = leaf_case ? nullptr : dad_branch->scale_counts;
    const uint16_t *node_counts = node_branch->scale_counts;

    // Inner branches of a sparse generator: the rows of P transposed, so that a^T P is made by
    // the same row products.
    SparseGenerators generators;
    const bool sparse_inner =
        NSTATES == 0 && !leaf_case && nonrev_sparse_generators(*this, shape, matrices, generators);
    std::vector<double> transposed(sparse_inner ? nclass * nn : 0), class_rates(nclass);
    for (size_t c = 0; c < nclass && sparse_inner; c++) {
        class_rates[c] = site_rate->getRate(static_cast<int>(shape.categoryOf(c)));
        for (size_t x = 0; x < nstates; x++)
            for (size_t y = 0; y < nstates; y++)
                transposed[c * nn + y * nstates + x] = matrices[c * nn + x * nstates + y];
    }

    const size_t groups = rounded_up(total_count, V) / V;
    kernel_derv::GroupSlots slots(groups, asc_lewis);
    std::vector<size_t> &limits = kernel_derv::GroupSlots::bounds();
    computeBounds<VectorClass>(num_threads, packet_count, total_count, limits);
    const double work = kernel_work(total_count, block, nstates, traversal_steps.size(), 3.0 * nstates);
    const int team = team_clock.team(num_threads, thread_work_threshold, work);
    const int packets = loop_packets<VectorClass>(*this, limits, team);
    run_packets(team_clock, work, team, packets, [&](int packet, int slot) {
        const size_t begin = limits[packet], end = limits[packet + 1];
        kernel_partial::run_pending_steps<VectorClass>(*this, begin, end, slot);
        double *rows = kernel_scratch + shape.nonrevTipRows(slot);
        std::vector<VectorClass> generator_products(sparse_inner ? 2 * nstates : 0);
        // to[y] = sum over the entries z of row y of component m's generator of Q[y][z] x in[z]
        auto apply_generator = [&](size_t m, const VectorClass *in, VectorClass *to) {
            const size_t *start = generators.start.data() + m * (nstates + 1);
            const unsigned *column = generators.column.data();
            const double *value = generators.value.data();
            for (size_t y = 0; y < nstates; y++) {
                VectorClass sum(0.0);
                for (size_t k = start[y]; k < start[y + 1]; k++)
                    sum = multiply_add<FMA>(VectorClass(value[k]), in[column[k]], sum);
                to[y] = sum;
            }
        };
        for (size_t ptn = begin; ptn < end; ptn += V) {
            const VectorClass *A = reinterpret_cast<const VectorClass *>(node_branch->partial_lh + ptn * block);
            const VectorClass *B[3];
            if (leaf_case) {
                for (size_t k = 0; k < 3; k++) {
                    double *r = rows + k * block * V;
                    kernel_partial::gather_rows<VectorClass>(r, tables + k * table_size, block, leaf, ptn);
                    B[k] = reinterpret_cast<const VectorClass *>(r);
                }
            } else {
                B[0] = reinterpret_cast<const VectorClass *>(dad_branch->partial_lh + ptn * block);
            }
            // Per lane the scale count of the pattern (the least class count of both sides
            // with safe numerics: a class above it counts at 2^(-256 d), as in the branch kernel).
            alignas(64) double scale_lanes[V];
            VectorClass lh(0.0), d1(0.0), d2(0.0);
            for (size_t k = 0; k < V; k++) {
                auto count = [&](size_t index) {
                    return unsigned(node_counts[index]) + (dad_counts ? unsigned(dad_counts[index]) : 0u);
                };
                if (!SAFE_NUMERIC) {
                    scale_lanes[k] = count(ptn + k);
                    continue;
                }
                unsigned least = 0xFFFFFFFFu;
                for (size_t c = 0; c < nclass; c++)
                    least = std::min(least, count((ptn + k) * nclass + c));
                scale_lanes[k] = least;
            }
            for (size_t c = 0; c < nclass; c++) {
                const VectorClass *a = A + c * nstates;
                VectorClass l(0.0), e1(0.0), e2(0.0);
                if (leaf_case) {
                    const VectorClass *b0 = B[0] + c * nstates, *b1 = B[1] + c * nstates, *b2 = B[2] + c * nstates;
                    for (size_t x = 0; x < nstates; x++) {
                        l = multiply_add<FMA>(a[x], b0[x], l);
                        e1 = multiply_add<FMA>(a[x], b1[x], e1);
                        e2 = multiply_add<FMA>(a[x], b2[x], e2);
                    }
                } else if (sparse_inner) {
                    const VectorClass *b = B[0] + c * nstates;
                    VectorClass *qb = generator_products.data(), *qqb = qb + nstates;
                    apply_generator(shape.componentOf(c), b, qb);
                    apply_generator(shape.componentOf(c), qb, qqb);
                    const double *T = transposed.data() + c * nn;
                    VectorClass f1(0.0), f2(0.0);
                    for (size_t y = 0; y < nstates; y++) {
                        const VectorClass u =
                            kernel_partial::row_dot<VectorClass, NSTATES, FMA>(T + y * nstates, a, nstates);
                        l = multiply_add<FMA>(u, b[y], l);
                        f1 = multiply_add<FMA>(u, qb[y], f1);
                        f2 = multiply_add<FMA>(u, qqb[y], f2);
                    }
                    e1 = f1 * VectorClass(class_rates[c]);
                    e2 = f2 * VectorClass(class_rates[c] * class_rates[c]);
                } else {
                    const VectorClass *b = B[0] + c * nstates;
                    const double *P = matrices + c * nn, *P1 = matrices + (nclass + c) * nn,
                                 *P2 = matrices + (2 * nclass + c) * nn;
                    for (size_t x = 0; x < nstates; x++) {
                        VectorClass t0, t1, t2;
                        row_dots3<VectorClass, NSTATES, FMA>(P + x * nstates, P1 + x * nstates, P2 + x * nstates, b,
                                                             nstates, t0, t1, t2);
                        l = multiply_add<FMA>(a[x], t0, l);
                        e1 = multiply_add<FMA>(a[x], t1, e1);
                        e2 = multiply_add<FMA>(a[x], t2, e2);
                    }
                }
                if (SAFE_NUMERIC) {
                    alignas(64) double factor[V];
                    bool changed = false;
                    for (size_t k = 0; k < V; k++) {
                        const size_t index = (ptn + k) * nclass + c;
                        const unsigned kc =
                            unsigned(node_counts[index]) + (dad_counts ? unsigned(dad_counts[index]) : 0u);
                        factor[k] = scale_step_factor(kc - static_cast<unsigned>(scale_lanes[k]));
                        changed |= factor[k] != 1.0;
                    }
                    if (changed) {
                        const VectorClass f = VectorClass().load_a(factor);
                        l = l * f;
                        e1 = e1 * f;
                        e2 = e2 * f;
                    }
                }
                lh += l;
                d1 += e1;
                d2 += e2;
            }
            lh = lh + VectorClass().load_a(ptn_invar_lh + ptn);
            const size_t group = ptn / V;
            if (ptn < observed_count) {
                const VectorClass inv = VectorClass(1.0) / lh;
                const VectorClass fa = VectorClass().load_a(ptn_freq + ptn) * (d1 * inv);
                slots.df[group] = horizontal_add(fa);
                slots.ddf[group] = horizontal_add(VectorClass().load_a(ptn_freq + ptn) * (d2 * inv) - fa * (d1 * inv));
            } else if (asc_lewis && ptn >= shape.padded_count) {
                alignas(64) double lanes[3][V];
                lh.store_a(lanes[0]);
                d1.store_a(lanes[1]);
                d2.store_a(lanes[2]);
                for (size_t k = 0; k < V; k++)
                    for (size_t j = 0; j < 3; j++) {
                        if (ptn + k >= total_count)
                            lanes[j][k] = 0.0;
                        else if (scale_lanes[k] != 0.0)
                            lanes[j][k] = std::ldexp(lanes[j][k], -256 * static_cast<int>(scale_lanes[k]));
                    }
                slots.const_prob[group] = horizontal_add(VectorClass().load_a(lanes[0]));
                slots.const_df[group] = horizontal_add(VectorClass().load_a(lanes[1]));
                slots.const_ddf[group] = horizontal_add(VectorClass().load_a(lanes[2]));
            }
        }
    });
    reportKernelStatus();

    double sum_df = 0.0, sum_ddf = 0.0;
    for (size_t g = 0; g < shape.padded_count / V; g++) {
        sum_df += slots.df[g];
        sum_ddf += slots.ddf[g];
    }
    df[0] = sum_df;
    ddf[0] = sum_ddf;
    kernel_derv::check_derivative<SAFE_NUMERIC>(*this, df[0]);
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
        df[0] += nsite * a;
        ddf[0] += nsite * (b + a * a);
        if (!(prob >= 0.0 && prob < 1.0))
            df[0] = std::numeric_limits<double>::quiet_NaN();
    }
    if (!kernel_derv::is_finite_value(df[0]) || !kernel_derv::is_finite_value(ddf[0])) {
        outWarning("Numerical underflow for lh-derivative");
        df[0] = ddf[0] = std::numeric_limits<double>::quiet_NaN();
    }
}

// ---------------------------------------------------------------- binder

// Installs the non-reversible partial, branch and derivative kernels of one state count (0: the
// alignment's, safe numerics only); there is no from-buffer kernel for them.
template <class VectorClass, bool FMA, int NSTATES, bool SAFE> void bind_nonrev_kernel_set(PhyloTree &tree) {
    using P = PhyloTree;
    kernel_nonrev::bind_nonrev_step<VectorClass, SAFE, NSTATES, FMA>(tree.kernel_record);
    tree.partial_lh_kernel = &P::computePartialLikelihoodSIMD<VectorClass, SAFE, NSTATES, FMA, false>;
    tree.branch_lh_kernel = &P::computeNonrevLikelihoodBranchSIMD<VectorClass, SAFE, NSTATES, FMA>;
    tree.derv_kernel = &P::computeNonrevLikelihoodDervSIMD<VectorClass, SAFE, NSTATES, FMA>;
    tree.from_buffer_kernel = nullptr;
    tree.derv_mixlen_kernel = nullptr;
}

template <class VectorClass, bool FMA> void bind_nonrev_kernels(PhyloTree &tree) {
    if (tree.isMixlen())
        outError("Branch lengths per class are not supported with non-reversible kernels");
    const int nstates = tree.aln->num_states;
    const bool safe = tree.safe_numeric;
    if (nstates == 4) {
        if (safe)
            bind_nonrev_kernel_set<VectorClass, FMA, 4, true>(tree);
        else
            bind_nonrev_kernel_set<VectorClass, FMA, 4, false>(tree);
    } else if (nstates == 20) {
        if (safe)
            bind_nonrev_kernel_set<VectorClass, FMA, 20, true>(tree);
        else
            bind_nonrev_kernel_set<VectorClass, FMA, 20, false>(tree);
    } else {
        bind_nonrev_kernel_set<VectorClass, FMA, 0, true>(tree);
    }
}

#endif
