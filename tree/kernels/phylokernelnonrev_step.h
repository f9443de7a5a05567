// The partial-likelihood step of models that need not be reversible: each child enters through
// its full transition matrix per class (transposed when the child lies towards the root), not
// through an eigen system, so the vectors are kept in state space. The root leaf of a rooted
// tree enters as the state frequencies of each class's component: its leaf table holds them in
// every row, whatever the root's (unknown) code. Works from the kernel record alone, like the
// reversible steps, and is compiled in the same instruction-set units.
//
// The step's tables (filled by the tree before the packets run): per child and class the
// matrix M[x][y], the probability of the child's state y given the node's state x (row-major,
// block x nstates doubles per child); per leaf child (unknown + 1) rows of block doubles, row s
// entry (c, x) = sum over y of M_c[x][y] x tip(s, y), the unknown row all ones.
#ifndef MORVANE_TREE_PHYLOKERNELNONREV_STEP_H
#define MORVANE_TREE_PHYLOKERNELNONREV_STEP_H

#include "tree/kernels/phylokernelpartial.h"

namespace kernel_nonrev {

// Lane k of the row_size vectors at out (aligned; row_size a multiple of the vector size)
// receives the product of the rows of `left` and `right` for the states of pattern ptn + k in
// the two leaves: the rows are transposed in registers and multiplied there, as gather_rows
// twice and a product would, without the round trip through memory.
template <class VectorClass>
KERNEL_INLINE void gather_product(VectorClass *out, const double *left, const double *right, size_t row_size,
                                  const LeafStates &left_leaf, const LeafStates &right_leaf, size_t ptn) {
    constexpr size_t V = VectorClass::size();
    const double *left_rows[V], *right_rows[V];
    int codes[V];
    left_leaf.group(ptn, V, codes);
    for (size_t k = 0; k < V; k++)
        left_rows[k] = left + static_cast<size_t>(codes[k]) * row_size;
    right_leaf.group(ptn, V, codes);
    for (size_t k = 0; k < V; k++)
        right_rows[k] = right + static_cast<size_t>(codes[k]) * row_size;
    for (size_t i = 0; i < row_size; i += V) {
        VectorClass a[V], b[V];
        for (size_t k = 0; k < V; k++) {
            a[k].load(left_rows[k] + i);
            b[k].load(right_rows[k] + i);
        }
        transpose_lanes(a);
        transpose_lanes(b);
        for (size_t k = 0; k < V; k++)
            out[i + k] = a[k] * b[k];
    }
}

// A step of the non-reversible kind over the patterns [packet_begin, packet_end) of one packet.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void nonrev_step(const KernelRecord &record, const KernelStep &step, size_t packet_begin, size_t packet_end,
                 int packet_index) {
    using kernel_partial::gather_rows;
    using kernel_partial::row_dot;
    using kernel_rescale::max_abs_of;
    using kernel_rescale::rescale_lanes;
    constexpr size_t V = VectorClass::size();
    const kernel_partial::StepChildren child = kernel_partial::step_children(record, step);
    const size_t nchild = child.count;
    const KernelLayout &layout = record.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : layout.nstates, nclass = layout.nclass;
    const size_t block = layout.block, unknown = layout.unknown;
    const double *ptn_invar_lh = record.ptn_invar_lh;
    KernelStatus *status = record.status;
    double *packet_scratch = slot_area(record, packet_index);
    const double *factors = step.child_factors, *tables = step.leaf_tables;
    const size_t counts_per_pattern = SAFE_NUMERIC ? nclass : 1;
    uint16_t *counts = step.scale_counts;
    auto vectors = [](double *p) KERNEL_ALWAYS_INLINE { return reinterpret_cast<VectorClass *>(p); };
    auto const_vectors = [](const double *p) KERNEL_ALWAYS_INLINE { return reinterpret_cast<const VectorClass *>(p); };
    auto factor_row = [&](size_t k, size_t c, size_t x)
                          KERNEL_ALWAYS_INLINE { return factors + k * block * nstates + (c * nstates + x) * nstates; };
    auto child_sum = [&](const double *row, const VectorClass *coords)
                         KERNEL_ALWAYS_INLINE { return row_dot<VectorClass, NSTATES, FMA>(row, coords, nstates); };
    // The rescaling test of a finished group: per class with safe numerics, else per pattern.
    auto rescale = [&](VectorClass *out, size_t ptn, uint16_t *group_counts) KERNEL_ALWAYS_INLINE {
        if (SAFE_NUMERIC) {
            for (size_t c = 0; c < nclass; c++)
                rescale_lanes(out + c * nstates, nstates, max_abs_of(out + c * nstates, nstates), ptn_invar_lh + ptn,
                              group_counts + c, nclass, ptn, status);
        } else {
            rescale_lanes(out, block, max_abs_of(out, block), ptn_invar_lh + ptn, group_counts, 1, ptn, status);
        }
    };
    // Four states: the values of class c, made in registers by class_values(c, values) (the
    // children's coordinates read once per class, not once per row: stores to the output could
    // alias them otherwise), are stored with the largest absolute value tracked on the way;
    // safe kernels test the class at once, the others the whole group after its last class.
    // The same values and tests as `rescale` after the group.
    auto four_state_group = [&](VectorClass *out, size_t ptn, uint16_t *group_counts,
                                auto &&class_values) KERNEL_ALWAYS_INLINE {
        VectorClass mx(0.0);
        for (size_t c = 0; c < nclass; c++) {
            VectorClass values[4];
            class_values(c, values);
            VectorClass class_max(0.0);
            for (size_t x = 0; x < 4; x++) {
                out[4 * c + x] = values[x];
                class_max = max(class_max, abs(values[x]));
            }
            if (SAFE_NUMERIC)
                rescale_lanes(out + 4 * c, 4, class_max, ptn_invar_lh + ptn, group_counts + c, nclass, ptn, status);
            else
                mx = max(mx, class_max);
        }
        if (!SAFE_NUMERIC)
            rescale_lanes(out, block, mx, ptn_invar_lh + ptn, group_counts, 1, ptn, status);
    };
    auto add_counts = [&](uint16_t *to, const uint16_t *from, size_t ptn) KERNEL_ALWAYS_INLINE {
        for (size_t j = 0; j < V * counts_per_pattern; j++)
            to[j] = add_scale_counts(to[j], from[j], ptn + j / counts_per_pattern, status);
    };

    size_t left = 0, right = nchild - 1;
    bool left_leaf = child[left].isLeaf(), right_leaf = child[right].isLeaf();
    if (!left_leaf && right_leaf) {
        std::swap(left, right);
        std::swap(left_leaf, right_leaf);
    }
    // Leaf tables are in neighbour order: the first leaf's comes first.
    const size_t table_rows = (unknown + 1) * block;
    auto leaf_table = [&](size_t k) KERNEL_ALWAYS_INLINE {
        size_t before = 0;
        for (size_t j = 0; j < k; j++)
            before += child[j].isLeaf();
        return tables + before * table_rows;
    };

    if (nchild == 2 && left_leaf && right_leaf) {
        // Two leaves: counters zero, no rescaling test.
        std::fill(counts + packet_begin * counts_per_pattern, counts + packet_end * counts_per_pattern, 0);
        const LeafStates a = record.leafStates(child[0].leaf), b = record.leafStates(child[1].leaf);
        double *a_rows = packet_scratch, *b_rows = packet_scratch + block * V;
        for (size_t ptn = packet_begin; ptn < packet_end; ptn += V) {
            VectorClass *out = vectors(step.partial_lh + ptn * block);
            if (block % V == 0) {
                gather_product<VectorClass>(out, tables, tables + table_rows, block, a, b, ptn);
                continue;
            }
            gather_rows<VectorClass>(a_rows, tables, block, a, ptn);
            gather_rows<VectorClass>(b_rows, tables + table_rows, block, b, ptn);
            const VectorClass *av = vectors(a_rows), *bv = vectors(b_rows);
            for (size_t i = 0; i < block; i++)
                out[i] = av[i] * bv[i];
        }
    } else if (nchild == 2 && left_leaf) {
        const KernelChild &inner = child[right];
        copy_scale_counts(counts, inner.scale_counts, packet_begin, packet_end, counts_per_pattern);
        const LeafStates leaf = record.leafStates(child[left].leaf);
        const double *table = leaf_table(left);
        double *leaf_rows = packet_scratch;
        for (size_t ptn = packet_begin; ptn < packet_end; ptn += V) {
            gather_rows<VectorClass>(leaf_rows, table, block, leaf, ptn);
            VectorClass *out = vectors(step.partial_lh + ptn * block);
            const VectorClass *in = const_vectors(inner.partial_lh + ptn * block);
            const VectorClass *lv = vectors(leaf_rows);
            if constexpr (NSTATES == 4) {
                four_state_group(out, ptn, counts + ptn * counts_per_pattern, [&](size_t c, VectorClass *values) {
                    const VectorClass coords[4] = {in[4 * c], in[4 * c + 1], in[4 * c + 2], in[4 * c + 3]};
                    const VectorClass leaf_values[4] = {lv[4 * c], lv[4 * c + 1], lv[4 * c + 2], lv[4 * c + 3]};
                    for (size_t x = 0; x < 4; x++)
                        values[x] = child_sum(factor_row(right, c, x), coords) * leaf_values[x];
                });
                continue;
            }
            for (size_t c = 0; c < nclass; c++)
                for (size_t x = 0; x < nstates; x++)
                    out[c * nstates + x] = child_sum(factor_row(right, c, x), in + c * nstates) * lv[c * nstates + x];
            rescale(out, ptn, counts + ptn * counts_per_pattern);
        }
    } else if (nchild == 2) {
        const KernelChild &a = child[0], &b = child[1];
        for (size_t ptn = packet_begin; ptn < packet_end; ptn += V) {
            uint16_t *group_counts = counts + ptn * counts_per_pattern;
            std::memcpy(group_counts, a.scale_counts + ptn * counts_per_pattern,
                        V * counts_per_pattern * sizeof(uint16_t));
            add_counts(group_counts, b.scale_counts + ptn * counts_per_pattern, ptn);
            VectorClass *out = vectors(step.partial_lh + ptn * block);
            const VectorClass *av = const_vectors(a.partial_lh + ptn * block),
                              *bv = const_vectors(b.partial_lh + ptn * block);
            if constexpr (NSTATES == 4) {
                four_state_group(out, ptn, group_counts, [&](size_t c, VectorClass *values) {
                    const VectorClass left_coords[4] = {av[4 * c], av[4 * c + 1], av[4 * c + 2], av[4 * c + 3]};
                    const VectorClass right_coords[4] = {bv[4 * c], bv[4 * c + 1], bv[4 * c + 2], bv[4 * c + 3]};
                    for (size_t x = 0; x < 4; x++)
                        values[x] = child_sum(factor_row(0, c, x), left_coords) *
                                    child_sum(factor_row(1, c, x), right_coords);
                });
                continue;
            }
            for (size_t c = 0; c < nclass; c++)
                for (size_t x = 0; x < nstates; x++) {
                    if (NSTATES)
                        out[c * nstates + x] = child_sum(factor_row(0, c, x), av + c * nstates) *
                                               child_sum(factor_row(1, c, x), bv + c * nstates);
                    else
                        dotProductDualVec<VectorClass, double, FMA>(factor_row(0, c, x), av + c * nstates,
                                                                    factor_row(1, c, x), bv + c * nstates,
                                                                    out[c * nstates + x], nstates);
                }
            rescale(out, ptn, group_counts);
        }
    } else {
        // Three or more children: a running product, tested after each child.
        double *leaf_rows = packet_scratch;
        for (size_t ptn = packet_begin; ptn < packet_end; ptn += V) {
            VectorClass *run = vectors(step.partial_lh + ptn * block);
            for (size_t i = 0; i < block; i++)
                run[i] = VectorClass(1.0);
            uint16_t *group_counts = counts + ptn * counts_per_pattern;
            std::fill(group_counts, group_counts + V * counts_per_pattern, 0);
            const double *table = tables;
            for (size_t k = 0; k < nchild; k++) {
                if (child[k].isLeaf()) {
                    gather_rows<VectorClass>(leaf_rows, table, block, record.leafStates(child[k].leaf), ptn);
                    const VectorClass *lv = vectors(leaf_rows);
                    for (size_t i = 0; i < block; i++)
                        run[i] = run[i] * lv[i];
                    table += table_rows;
                } else {
                    add_counts(group_counts, child[k].scale_counts + ptn * counts_per_pattern, ptn);
                    const VectorClass *in = const_vectors(child[k].partial_lh + ptn * block);
                    for (size_t c = 0; c < nclass; c++)
                        for (size_t x = 0; x < nstates; x++)
                            run[c * nstates + x] =
                                run[c * nstates + x] * child_sum(factor_row(k, c, x), in + c * nstates);
                }
                rescale(run, ptn, group_counts);
            }
        }
    }
}

// Installs the non-reversible step of one vector type, safety, state count and fused
// multiply-add into a record.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA> void bind_nonrev_step(KernelRecord &record) {
    record.step_kernels[size_t(KernelStepKind::nonrev)] = &nonrev_step<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
}

} // namespace kernel_nonrev

#endif
