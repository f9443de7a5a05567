// The derivative kernels: over one packet of patterns, the fill of the derivative buffer (the
// products of the two partial likelihoods facing each other across a branch) and the sums of
// the first and second derivatives of the log-likelihood by the branch's length, for one length
// per branch, one length per rate class, or the current class of a per-class length fit. They
// work from a plain description of the call, so the units that compile them include only the
// vector types and kernel headers.
//
// Orientation: a leaf end, when there is one, is the far end (`far_lh` looks away from it and
// `near_lh` is null).
//
// Sums never depend on the thread count: every pattern group (V consecutive patterns) writes
// its own slot, and the caller adds the slots in group order.
#ifndef MORVANE_TREE_PHYLOKERNELDERIVATIVE_H
#define MORVANE_TREE_PHYLOKERNELDERIVATIVE_H

#include <cstddef>
#include <cstdint>

#include "tree/kernels/kernelrecord.h"
#include "tree/kernels/phylokernelbranch.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "tree/kernels/phylokernelfrombuffer.h"
#include "tree/kernels/phylokernelpartial.h"
#include "utils/simd/vectormath.h"

// One derivative call as the kernels read it.
struct KernelDerivative {
    KernelLayout layout;
    // The gathered tip rows of slot s, at tip_rows + s x tip_rows_step in the tree's scratch.
    double *tip_rows = nullptr;
    size_t tip_rows_step = 0;
    // The buffer and its log scaling per pattern.
    double *theta = nullptr, *theta_log_scale = nullptr;
    // The fill: the two directions' partial likelihoods and rescaling counts (near_* null at a
    // leaf end). A leaf end gives the shared tip table (a row of nstates per state and
    // component) read through `leaf`, or under a site model its own tip vectors (leaf_rows, a
    // row of nstates per pattern).
    const double *far_lh = nullptr, *near_lh = nullptr;
    const uint16_t *far_counts = nullptr, *near_counts = nullptr;
    bool leaf_case = false;
    const double *leaf_table = nullptr, *leaf_rows = nullptr;
    LeafStates leaf;
    // The sums. Shared model: per class the factors of the likelihood and its two derivatives
    // (w exp(v t), v w exp(v t), v^2 w exp(v t)). Site model: the eigenvalues of every pattern
    // group, lane-interleaved, per rate category its rate and proportion, and the length.
    const double *lh_factor = nullptr, *df_factor = nullptr, *ddf_factor = nullptr;
    const double *site_eval = nullptr, *class_rate = nullptr, *class_prop = nullptr;
    double branch_length = 0.0;
    const double *ptn_invar_lh = nullptr, *pattern_freq = nullptr;
    // Outputs: the first derivative of each observed pattern (when asked), the likelihood and
    // derivatives of each unobserved pattern under Holder's correction (pattern_lh, holder_df,
    // holder_ddf from the first unobserved pattern), and the slots of every pattern group.
    double *pattern_df = nullptr, *pattern_lh = nullptr, *holder_df = nullptr, *holder_ddf = nullptr;
    double *group_df = nullptr, *group_ddf = nullptr, *group_lh = nullptr;
    double *group_const = nullptr, *group_const_df = nullptr, *group_const_ddf = nullptr;
    // One length per rate class: `class_count` classes; per packet a gradient (class_count
    // vectors) and a Hessian (class_count^2 vectors, row-major) in class_sums.
    size_t class_count = 0;
    double *class_sums = nullptr;
    // The current class of a per-class length fit: its rows of the buffer, one per mixture
    // component (or the one fused row), and their factors at consecutive rows of nstates.
    size_t row_count = 0;
    const size_t *rows = nullptr;
};

namespace kernel_derv {

// The buffer over the patterns [begin, end) of one packet, in the scratch area of `slot`.
// Entry (class c, coordinate x) of a pattern is the product of the two directions' values; a
// leaf end contributes its tip row. The safe kernels reduce the per-class rescaling counts to
// their minimum k: a class at k + d is multiplied by 2^(-256 d), and the pattern's log scaling
// is k * LOG_RESCALE_STEP.
// FMA only tells the instances of the AVX and FMA units apart: the fill adds nothing.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA, bool SITE_MODEL>
void buffer_packet(const KernelDerivative &call, size_t begin, size_t end, int slot) {
    constexpr size_t V = VectorClass::size();
    const KernelLayout &n = call.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, nclass = n.nclass, ptn_block = n.block;
    const bool leaf_case = call.leaf_case;
    const double *far_lh = call.far_lh, *near_lh = call.near_lh;
    const uint16_t *far_scale = call.far_counts, *near_scale = call.near_counts;
    double *theta_all = call.theta;
    // tip rows of the group, lane-interleaved (shared tip table), in the running thread's area
    const size_t tip_row = nstates * n.nmixture;
    const bool own_rows = SITE_MODEL && call.leaf_rows;
    double *tip_area = leaf_case && !own_rows ? call.tip_rows + size_t(slot) * call.tip_rows_step : nullptr;
    // (in storage of vectors, so that the unit instantiates nothing outside the SIMD namespaces)
    kernel_branch::ClassValues<VectorClass> count_storage(SAFE_NUMERIC ? nclass : 0);
    uint16_t *per_class = reinterpret_cast<uint16_t *>(count_storage.data());

    for (size_t ptn = begin; ptn < end; ptn += V) {
        VectorClass *theta = reinterpret_cast<VectorClass *>(theta_all + ptn * ptn_block);
        const VectorClass *far = reinterpret_cast<const VectorClass *>(far_lh + ptn * ptn_block);
        if (leaf_case) {
            if (own_rows) {
                const VectorClass *tip = reinterpret_cast<const VectorClass *>(call.leaf_rows + ptn * nstates);
                for (size_t c = 0; c < nclass; c++)
                    for (size_t x = 0; x < nstates; x++)
                        theta[c * nstates + x] = far[c * nstates + x] * tip[x];
            } else {
                kernel_partial::gather_rows<VectorClass>(tip_area, call.leaf_table, tip_row, call.leaf, ptn);
                const VectorClass *tip = reinterpret_cast<const VectorClass *>(tip_area);
                for (size_t c = 0; c < nclass; c++) {
                    const VectorClass *tip_class = tip + (n.fused ? c : c / n.ncat) * nstates; // its component's row
                    for (size_t x = 0; x < nstates; x++)
                        theta[c * nstates + x] = far[c * nstates + x] * tip_class[x];
                }
            }
        } else {
            const VectorClass *near = reinterpret_cast<const VectorClass *>(near_lh + ptn * ptn_block);
            for (size_t k = 0; k < ptn_block; k++)
                theta[k] = near[k] * far[k];
        }

        // one rescaling count per pattern
        alignas(64) double counts[VectorClass::size()];
        for (size_t j = 0; j < V; j++) {
            const size_t p = ptn + j;
            if constexpr (!SAFE_NUMERIC) {
                counts[j] = double(unsigned(far_scale[p]) + (near_scale ? unsigned(near_scale[p]) : 0u));
            } else {
                uint16_t minimum = 0;
                for (size_t c = 0; c < nclass; c++) {
                    per_class[c] = uint16_t(far_scale[p * nclass + c] + (near_scale ? near_scale[p * nclass + c] : 0));
                    if (c == 0 || per_class[c] < minimum)
                        minimum = per_class[c];
                }
                double *lane = theta_all + ptn * ptn_block + j;
                for (size_t c = 0; c < nclass; c++) {
                    if (per_class[c] == minimum)
                        continue;
                    const double factor = scale_step_factor(unsigned(per_class[c]) - minimum);
                    for (size_t x = 0; x < nstates; x++)
                        lane[(c * nstates + x) * V] *= factor;
                }
                counts[j] = double(minimum);
            }
        }
        (VectorClass().load_a(counts) * VectorClass(LOG_RESCALE_STEP)).store_a(call.theta_log_scale + ptn);
    }
}

// The derivative sums of one length per branch over the patterns [begin, end): per group the
// likelihood and its two derivatives from the buffer (three dot products with the factors, or
// ncat x nstates exponentials under a site model); an observed group's slots get the weighted
// sums of L'/L and L''/L - (L'/L)^2, an unobserved one enters the ascertainment correction at
// its true probability.
template <class VectorClass, int NSTATES, bool FMA, bool SITE_MODEL>
void derivative_packet(const KernelDerivative &call, size_t begin, size_t end) {
    constexpr size_t V = VectorClass::size();
    const KernelLayout &n = call.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, ncat = n.ncat, ptn_block = n.block;
    const size_t observed_count = n.observed_count, padded_count = n.padded_count, total_count = n.total_count;
    const double *theta_all = call.theta, *theta_log_scale = call.theta_log_scale;
    const double *ptn_invar_lh = call.ptn_invar_lh, *ptn_freq = call.pattern_freq;
    double *pattern_df = call.pattern_df;
    // An observed group's sums to its slots.
    auto observed_sums = [&](size_t ptn, VectorClass lh, VectorClass d1, VectorClass d2) {
        lh = abs(lh) + VectorClass().load_a(ptn_invar_lh + ptn);
        const size_t group = ptn / V;
        const VectorClass inv = VectorClass(1.0) / lh;
        const VectorClass a = d1 * inv, b = d2 * inv;
        if (pattern_df)
            a.store(pattern_df + ptn);
        const VectorClass f = VectorClass().load_a(ptn_freq + ptn);
        const VectorClass fa = f * a;
        call.group_df[group] = horizontal_add(fa);
        call.group_ddf[group] = horizontal_add(FMA ? nmul_add(fa, a, b * f) : b * f - fa * a);
    };
    size_t ptn = begin;
    if constexpr (!SITE_MODEL) {
        // two observed groups a pass: their multiply-add chains overlap
        for (; ptn + 2 * V <= end && ptn + 2 * V <= observed_count; ptn += 2 * V) {
            const VectorClass *theta = reinterpret_cast<const VectorClass *>(theta_all + ptn * ptn_block);
            VectorClass first[3], second[3];
            dotProductTriplePair<VectorClass, double, FMA>(call.lh_factor, call.df_factor, call.ddf_factor, theta,
                                                           theta + ptn_block, first, second, ptn_block, ptn_block);
            observed_sums(ptn, first[0], first[1], first[2]);
            observed_sums(ptn + V, second[0], second[1], second[2]);
        }
    }
    for (; ptn < end; ptn += V) {
        const VectorClass *theta = reinterpret_cast<const VectorClass *>(theta_all + ptn * ptn_block);
        VectorClass lh, d1, d2;
        if constexpr (SITE_MODEL) {
            // per-pattern eigenvalues: vector x of the group holds eigenvalue x of its patterns
            lh = d1 = d2 = VectorClass(0.0);
            const double *lambda = call.site_eval + ptn * nstates;
            for (size_t c = 0; c < ncat; c++) {
                const VectorClass rate(call.class_rate[c]), weight(call.class_prop[c]);
                VectorClass lh_c(0.0), df_c(0.0), ddf_c(0.0);
                for (size_t x = 0; x < nstates; x++) {
                    const VectorClass scaled = VectorClass().load_a(lambda + x * V) * rate;
                    const VectorClass v = vectorExp(scaled * VectorClass(call.branch_length)) * theta[c * nstates + x];
                    const VectorClass v_scaled = v * scaled;
                    lh_c = lh_c + v;
                    df_c = df_c + v_scaled;
                    ddf_c = multiply_add<FMA>(v_scaled, scaled, ddf_c);
                }
                lh = multiply_add<FMA>(lh_c, weight, lh);
                d1 = multiply_add<FMA>(df_c, weight, d1);
                d2 = multiply_add<FMA>(ddf_c, weight, d2);
            }
        } else {
            dotProductTriple<VectorClass, double, FMA, false>(call.lh_factor, call.df_factor, call.ddf_factor, theta,
                                                             lh, d1, d2, ptn_block, ptn_block);
        }
        if (ptn < observed_count) {
            observed_sums(ptn, lh, d1, d2);
        } else {
            lh = abs(lh) + VectorClass().load_a(ptn_invar_lh + ptn);
            const size_t group = ptn / V;
            const VectorClass log_scale = VectorClass().load_a(theta_log_scale + ptn);
            lh = rescale_unobserved(zero_lanes_from(lh, ptn, total_count), log_scale);
            d1 = rescale_unobserved(zero_lanes_from(d1, ptn, total_count), log_scale);
            d2 = rescale_unobserved(zero_lanes_from(d2, ptn, total_count), log_scale);
            if (n.asc_holder) {
                lh.store_a(call.pattern_lh + ptn);
                d1.store(call.holder_df + (ptn - padded_count));
                d2.store(call.holder_ddf + (ptn - padded_count));
            } else if (n.asc_lewis) {
                call.group_const[group] = horizontal_add(lh);
                call.group_const_df[group] = horizontal_add(d1);
                call.group_const_ddf[group] = horizontal_add(d2);
            }
        }
    }
}

// The sums of one length per rate class over the patterns [begin, end) of packet `packet`:
// the packet's gradient and Hessian over the class lengths (in its share of class_sums), and
// per group the weighted log-likelihood. Every pattern is observed.
template <class VectorClass, int NSTATES, bool FMA>
void class_length_packet(const KernelDerivative &call, size_t begin, size_t end, int packet) {
    constexpr size_t V = VectorClass::size();
    const KernelLayout &n = call.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, nclass = n.nclass, ptn_block = n.block;
    const size_t nmixlen = call.class_count, class_vectors = nmixlen + nmixlen * nmixlen;
    const double *lh_factor = call.lh_factor, *df_factor = call.df_factor, *ddf_factor = call.ddf_factor;
    VectorClass *gradient = reinterpret_cast<VectorClass *>(call.class_sums) + size_t(packet) * class_vectors;
    VectorClass *hessian = gradient + nmixlen;
    kernel_branch::ClassValues<VectorClass> first_values(nmixlen), second_values(nmixlen);
    VectorClass *first = first_values.data(), *second = second_values.data();
    for (size_t ptn = begin; ptn < end; ptn += V) {
        const VectorClass *theta = reinterpret_cast<const VectorClass *>(call.theta + ptn * ptn_block);
        VectorClass lh(0.0);
        for (size_t k = 0; k < nmixlen; k++)
            first[k] = second[k] = VectorClass(0.0);
        for (size_t r = 0; r < nclass; r++) {
            const size_t c = r % n.ncat; // its rate category
            dotProductTriple<VectorClass, double, FMA, true>(lh_factor + r * nstates, df_factor + r * nstates,
                                                            ddf_factor + r * nstates, theta + r * nstates, lh,
                                                            first[c], second[c], nstates, nstates);
        }
        lh = abs(lh) + VectorClass().load_a(call.ptn_invar_lh + ptn);
        const VectorClass inv = VectorClass(1.0) / lh, f = VectorClass().load_a(call.pattern_freq + ptn);
        for (size_t k = 0; k < nmixlen; k++) {
            first[k] = inv * first[k];
            second[k] = inv * second[k];
            gradient[k] = multiply_add<FMA>(first[k], f, gradient[k]);
        }
        for (size_t j = 0; j < nmixlen; j++) {
            VectorClass &diagonal = hessian[j * nmixlen + j];
            const VectorClass curvature = FMA ? nmul_add(first[j], first[j], second[j]) : second[j] - first[j] * first[j];
            diagonal = multiply_add<FMA>(curvature, f, diagonal);
            for (size_t k = 0; k < nmixlen; k++) {
                if (k == j)
                    continue;
                VectorClass &entry = hessian[j * nmixlen + k];
                const VectorClass product = first[k] * first[j];
                entry = FMA ? nmul_add(product, f, entry) : entry - product * f;
            }
        }
        const VectorClass log_lh = vectorLog(lh) + VectorClass().load_a(call.theta_log_scale + ptn);
        call.group_lh[ptn / V] = horizontal_add(log_lh * f);
    }
}

// The sums by the length of the current class of a per-class length fit over the patterns
// [begin, end): the likelihood over that class's rows alone, and its derivatives; an observed
// group's slots get the weighted sums of L'/L and L''/L - (L'/L)^2, an unobserved group its
// true probability and derivatives under Lewis's correction.
template <class VectorClass, int NSTATES, bool FMA>
void current_class_packet(const KernelDerivative &call, size_t begin, size_t end) {
    constexpr size_t V = VectorClass::size();
    const KernelLayout &n = call.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, ptn_block = n.block;
    const size_t rows = call.row_count;
    const double *lh_factor = call.lh_factor, *df_factor = call.df_factor, *ddf_factor = call.ddf_factor;
    for (size_t ptn = begin; ptn < end; ptn += V) {
        const VectorClass *theta = reinterpret_cast<const VectorClass *>(call.theta + ptn * ptn_block);
        VectorClass lh(0.0), d1(0.0), d2(0.0);
        for (size_t m = 0; m < rows; m++)
            dotProductTriple<VectorClass, double, FMA, true>(lh_factor + m * nstates, df_factor + m * nstates,
                                                            ddf_factor + m * nstates, theta + call.rows[m] * nstates,
                                                            lh, d1, d2, nstates, nstates);
        lh = abs(lh) + VectorClass().load_a(call.ptn_invar_lh + ptn);
        const size_t group = ptn / V;
        if (ptn < n.observed_count) {
            const VectorClass inv = VectorClass(1.0) / lh;
            const VectorClass a = d1 * inv, b = d2 * inv;
            const VectorClass f = VectorClass().load_a(call.pattern_freq + ptn);
            call.group_df[group] = horizontal_add(a * f);
            call.group_ddf[group] = horizontal_add((FMA ? nmul_add(a, a, b) : b - a * a) * f);
        } else if (n.asc_lewis) {
            const VectorClass log_scale = VectorClass().load_a(call.theta_log_scale + ptn);
            call.group_const[group] = horizontal_add(rescale_unobserved(zero_lanes_from(lh, ptn, n.total_count), log_scale));
            call.group_const_df[group] =
                horizontal_add(rescale_unobserved(zero_lanes_from(d1, ptn, n.total_count), log_scale));
            call.group_const_ddf[group] =
                horizontal_add(rescale_unobserved(zero_lanes_from(d2, ptn, n.total_count), log_scale));
        }
    }
}

} // namespace kernel_derv

// The derivative-kernel instances of one vector type, compiled beside the step kernels by
// tree/phylokernelstep_<unit>.cpp (KEYWORD empty) and declared by the units that call them
// (KEYWORD extern). Any state count runs safe numerics only.
#define MORVANE_DERIVATIVE_BUFFER_INSTANCES(KEYWORD, V, FMA, SAFE, NSTATES)                                       \
    KEYWORD template void kernel_derv::buffer_packet<V, SAFE, NSTATES, FMA, false>(const KernelDerivative &,      \
                                                                                  size_t, size_t, int);          \
    KEYWORD template void kernel_derv::buffer_packet<V, SAFE, NSTATES, FMA, true>(const KernelDerivative &,       \
                                                                                 size_t, size_t, int)
#define MORVANE_DERIVATIVE_SUM_INSTANCES(KEYWORD, V, FMA, NSTATES)                                                \
    KEYWORD template void kernel_derv::derivative_packet<V, NSTATES, FMA, false>(const KernelDerivative &,       \
                                                                                size_t, size_t);                 \
    KEYWORD template void kernel_derv::derivative_packet<V, NSTATES, FMA, true>(const KernelDerivative &, size_t, \
                                                                               size_t);                          \
    KEYWORD template void kernel_derv::class_length_packet<V, NSTATES, FMA>(const KernelDerivative &, size_t,    \
                                                                           size_t, int);                         \
    KEYWORD template void kernel_derv::current_class_packet<V, NSTATES, FMA>(const KernelDerivative &, size_t,   \
                                                                            size_t)
#define MORVANE_DERIVATIVE_KERNEL_INSTANCES(KEYWORD, V, FMA)                                                      \
    MORVANE_DERIVATIVE_BUFFER_INSTANCES(KEYWORD, V, FMA, true, 4);                                                    \
    MORVANE_DERIVATIVE_BUFFER_INSTANCES(KEYWORD, V, FMA, false, 4);                                                   \
    MORVANE_DERIVATIVE_BUFFER_INSTANCES(KEYWORD, V, FMA, true, 20);                                                   \
    MORVANE_DERIVATIVE_BUFFER_INSTANCES(KEYWORD, V, FMA, false, 20);                                                  \
    MORVANE_DERIVATIVE_BUFFER_INSTANCES(KEYWORD, V, FMA, true, 0);                                                    \
    MORVANE_DERIVATIVE_SUM_INSTANCES(KEYWORD, V, FMA, 4);                                                        \
    MORVANE_DERIVATIVE_SUM_INSTANCES(KEYWORD, V, FMA, 20);                                                       \
    MORVANE_DERIVATIVE_SUM_INSTANCES(KEYWORD, V, FMA, 0)

#endif
