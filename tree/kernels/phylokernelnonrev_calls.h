// The packet kernels of models that need not be reversible (and of any model under
// --kernel-nonrev): the two vectors facing each other across a branch are joined through the
// full transition matrix of each class, and the root's state frequencies enter at the root leaf
// of a rooted tree, or at `dad` on an unrooted one. The vectors are in state space (the step
// kernel of tree/kernels/phylokernelnonrev_step.h). Templates over the vector type, numerical safety,
// state count (0: the alignment's, read at run time) and fused multiply-add; the units
// tree/phylokernelnonrev_<level>.cpp instantiate them and hand them over in their kernel
// table. The tree's side of the calls (tree/phylotree_nonrevside.cpp) orients the branch,
// makes the class matrices and leaf tables, runs the packet loops and adds up the sums.
#ifndef MORVANE_TREE_PHYLOKERNELNONREV_CALLS_H
#define MORVANE_TREE_PHYLOKERNELNONREV_CALLS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tree/kernels/kernelinstances.h"
#include "tree/kernels/kernelrecord.h"
#include "tree/kernels/kerneltable.h"
#include "tree/kernels/phylokernelbranch.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "tree/kernels/phylokernelnonrev_rows.h"
#include "tree/kernels/phylokernelnonrev_step.h"
#include "tree/kernels/phylokernelpartial.h"

// What the branch kernel reads of a branch: the partial likelihoods of both ends (at a leaf end
// the leaf's rows of the class matrices' leaf table), their scale counts, the class matrices,
// where the per-state terms and per-class likelihoods go, and the FunDi term's root vector.
struct KernelNonrevBranch {
    KernelLayout layout;
    double *scratch = nullptr; // the tree's kernel scratch (the slots' tip rows)
    const double *node_lh = nullptr, *dad_lh = nullptr;
    const uint16_t *node_counts = nullptr, *dad_counts = nullptr;
    bool leaf_case = false;
    const double *leaf_table = nullptr;
    LeafStates leaf;
    const double *matrices = nullptr;
    double *state_terms = nullptr; // per-state terms of the ancestral states, or none
    double *class_lh = nullptr;    // per pattern and class
    const double *invar_lh = nullptr;
    bool fundi = false;
    const double *fundi_row = nullptr;
    double rho = 0.0;
};

// The group slots a derivative call's packets write.
struct KernelNonrevSlots {
    double *df = nullptr, *ddf = nullptr, *const_prob = nullptr, *const_df = nullptr, *const_ddf = nullptr;
};

// What the derivative kernel reads of a branch: as for the branch kernel, with the class
// matrices and their two derivatives (and at a leaf end their three leaf tables).
struct KernelNonrevDerivative {
    KernelLayout layout;
    double *scratch = nullptr;
    const double *node_lh = nullptr, *dad_lh = nullptr;
    const uint16_t *node_counts = nullptr, *dad_counts = nullptr;
    bool leaf_case = false;
    const double *tables = nullptr;
    size_t table_size = 0;
    LeafStates leaf;
    const double *matrices = nullptr;
    const double *invar_lh = nullptr, *ptn_freq = nullptr;
    KernelNonrevSlots slots;
    // Inner branches of a sparse generator (codon models): each component's rate matrix Q in
    // compressed rows (row y of component m: entries gen_start[m (n + 1) + y] up to the next
    // row's start), the class matrices P transposed and the classes' rates. With
    // P'(t) = r P Q and P''(t) = r^2 P Q^2, a^T P' b = r (a^T P)(Q b): the row products with P
    // are made once and the derivatives enter through two sparse products with b.
    // (at most MAX_SPARSE_STATES states: the packet keeps Q b and Q Q b on its stack)
    static constexpr size_t MAX_SPARSE_STATES = 256;
    bool sparse_inner = false;
    const size_t *gen_start = nullptr;
    const unsigned *gen_column = nullptr;
    const double *gen_value = nullptr;
    const double *transposed = nullptr;
    const double *class_rates = nullptr;
};

namespace kernel_nonrev {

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

// The branch log-likelihood's packet over patterns [begin, end) (slot: the running thread's
// scratch area): per pattern group the classes' sums, rescaled and stored through the call's
// group sink.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void nonrev_branch_packet(const KernelNonrevBranch &call, const KernelBranch &outputs, size_t begin, size_t end,
                          int slot) {
    using kernel_derv::multiply_add;
    constexpr size_t V = VectorClass::size();
    const KernelLayout &shape = call.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, nclass = shape.nclass, block = shape.block;
    double *const kernel_scratch = call.scratch;
    const bool leaf_case = call.leaf_case, fundi = call.fundi;
    const double *leaf_table = call.leaf_table, *matrices = call.matrices, *ptn_invar_lh = call.invar_lh;
    const LeafStates &leaf = call.leaf;
    double *state_terms = call.state_terms, *ptn_lh_cat = call.class_lh;
    const uint16_t *node_counts = call.node_counts, *dad_counts = call.dad_counts;
    const double rho = call.rho;
    const kernel_branch::GroupSink<VectorClass> sink(shape, outputs);
    double *rows = kernel_scratch + shape.nonrevTipRows(slot);
    kernel_branch::ClassValues<VectorClass> values(nclass);
    VectorClass *L = values.data();
    for (size_t ptn = begin; ptn < end; ptn += V) {
        // A: dad's side given the state at dad; B: node's side given the state at node.
        const VectorClass *A = reinterpret_cast<const VectorClass *>(call.node_lh + ptn * block);
        const VectorClass *B = nullptr;
        if (leaf_case) {
            kernel_partial::gather_rows<VectorClass>(rows, leaf_table, block, leaf, ptn);
            B = reinterpret_cast<const VectorClass *>(rows);
        } else {
            B = reinterpret_cast<const VectorClass *>(call.dad_lh + ptn * block);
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
            dotProductVec<VectorClass, double, FMA>(call.fundi_row, B, q, block);
            dotProductVec<VectorClass, double, FMA>(call.fundi_row, A, p, block);
            lh_sum = VectorClass(1.0 - rho) * lh_sum + VectorClass(rho) * q * p;
        }
        sink.store(ptn, abs(lh_sum) + VectorClass().load_a(ptn_invar_lh + ptn), scale_lanes);
    }
}

// The derivatives' packet over patterns [begin, end): per pattern group the likelihood and its
// two derivatives by the branch's length into the group slots.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void nonrev_derivative_packet(const KernelNonrevDerivative &call, size_t begin, size_t end, int slot) {
    using kernel_derv::multiply_add;
    constexpr size_t V = VectorClass::size();
    const KernelLayout &shape = call.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, nclass = shape.nclass, block = shape.block;
    const size_t nn = nstates * nstates;
    const size_t observed_count = shape.observed_count, total_count = shape.total_count;
    const bool asc_lewis = shape.asc_lewis;
    double *const kernel_scratch = call.scratch;
    const bool leaf_case = call.leaf_case;
    const double *tables = call.tables, *matrices = call.matrices;
    const double *ptn_invar_lh = call.invar_lh, *ptn_freq = call.ptn_freq;
    const size_t table_size = call.table_size;
    const LeafStates &leaf = call.leaf;
    const uint16_t *node_counts = call.node_counts, *dad_counts = call.dad_counts;
    const KernelNonrevSlots &slots = call.slots;
    double *rows = kernel_scratch + shape.nonrevTipRows(slot);
    const bool sparse_inner = NSTATES == 0 && !leaf_case && call.sparse_inner;
    VectorClass generator_products[NSTATES == 0 ? 2 * KernelNonrevDerivative::MAX_SPARSE_STATES : 1];
    // to[y] = sum over the entries z of row y of component m's generator of Q[y][z] x in[z]
    auto apply_generator = [&](size_t m, const VectorClass *in, VectorClass *to) {
        const size_t *start = call.gen_start + m * (nstates + 1);
        for (size_t y = 0; y < nstates; y++) {
            VectorClass sum(0.0);
            for (size_t k = start[y]; k < start[y + 1]; k++)
                sum = multiply_add<FMA>(VectorClass(call.gen_value[k]), in[call.gen_column[k]], sum);
            to[y] = sum;
        }
    };
    for (size_t ptn = begin; ptn < end; ptn += V) {
        const VectorClass *A = reinterpret_cast<const VectorClass *>(call.node_lh + ptn * block);
        const VectorClass *B[3];
        if (leaf_case) {
            for (size_t k = 0; k < 3; k++) {
                double *r = rows + k * block * V;
                kernel_partial::gather_rows<VectorClass>(r, tables + k * table_size, block, leaf, ptn);
                B[k] = reinterpret_cast<const VectorClass *>(r);
            }
        } else {
            B[0] = reinterpret_cast<const VectorClass *>(call.dad_lh + ptn * block);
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
                VectorClass *qb = generator_products, *qqb = qb + nstates;
                apply_generator(shape.componentOf(c), b, qb);
                apply_generator(shape.componentOf(c), qb, qqb);
                const double *T = call.transposed + c * nn;
                VectorClass f1(0.0), f2(0.0);
                for (size_t y = 0; y < nstates; y++) {
                    const VectorClass u = kernel_partial::row_dot<VectorClass, NSTATES, FMA>(T + y * nstates, a, nstates);
                    l = multiply_add<FMA>(u, b[y], l);
                    f1 = multiply_add<FMA>(u, qb[y], f1);
                    f2 = multiply_add<FMA>(u, qqb[y], f2);
                }
                e1 = f1 * VectorClass(call.class_rates[c]);
                e2 = f2 * VectorClass(call.class_rates[c] * call.class_rates[c]);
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
}

// A leaf's row of a leaf table (tree/kernels/phylokernelnonrev_rows.h), summed with the unit's flags (an
// instance of the unit's vector type, so that no unit of other flags defines it).
template <class VectorClass> void leaf_row(const double *M, const double *tip, size_t n, double *row) {
    nonrev_tip_row(M, tip, n, row);
}

// The table of one non-reversible instance: its step kernel, its branch and derivative packets
// and what the traversal and the partial call read (the reversible step kernels are those of
// the unit's step units).
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA> KernelTable nonrev_table() {
    KernelTable k = kernel_branch::traversal_table<VectorClass, NSTATES>();
    k.safe_numeric = SAFE_NUMERIC;
    k.fma = FMA;
    k.bind_steps = &kernel_partial::bind_step_kernels<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.bind_nonrev_step = &bind_nonrev_step<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.nonrev_tip_row = &leaf_row<VectorClass>;
    k.nonrev_branch_packet = &nonrev_branch_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.nonrev_derivative_packet = &nonrev_derivative_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.holder_log = &kernel_branch::holder_log_correction<VectorClass, false>;
    return k;
}

// The table of a unit for the alignment's state count (any count other than 4 and 20 runs safe
// numerics only).
template <class VectorClass, bool FMA> KernelTable unit_nonrev_table(int nstates, bool safe) {
    if (nstates == 4)
        return safe ? nonrev_table<VectorClass, true, 4, FMA>() : nonrev_table<VectorClass, false, 4, FMA>();
    if (nstates == 20)
        return safe ? nonrev_table<VectorClass, true, 20, FMA>() : nonrev_table<VectorClass, false, 20, FMA>();
    return nonrev_table<VectorClass, true, 0, FMA>();
}

} // namespace kernel_nonrev

#endif
