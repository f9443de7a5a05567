// The branch kernel: the likelihood of every pattern across one branch, from the partial
// likelihoods of its two directions (or one direction and a leaf's tip table), over one packet
// of patterns. It works from the plain record of tree/kernels/kernelrecord.h and a description of the
// branch alone, so the units that compile it include only the vector types and kernel headers.
#ifndef MORVANE_TREE_PHYLOKERNELBRANCH_H
#define MORVANE_TREE_PHYLOKERNELBRANCH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tree/kernels/kernelrecord.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "tree/kernels/phylokernelpartial.h"
#include "utils/simd/vectormath.h"

// One branch as the branch kernel reads it. node_lh is the direction towards node (the leaf
// end, when there is one); at a leaf end dad_lh and dad_counts are null and the kernel reads
// the leaf's codes and leaf_table (per state a row of `block`: tip coordinates times the branch
// factors). The outputs are per pattern (and per pattern and class for class_lh) and per
// pattern group.
struct KernelBranch {
    const double *node_lh = nullptr, *dad_lh = nullptr;
    const uint16_t *node_counts = nullptr, *dad_counts = nullptr;
    bool leaf_case = false;
    const double *leaf_table = nullptr;
    LeafStates leaf;
    // per class, exp(eigenvalue x rate x length) x class weight
    const double *branch_factors = nullptr;
    const double *pattern_freq = nullptr;
    bool log_per_pattern = false;
    double *pattern_lh = nullptr, *pattern_scale = nullptr, *class_lh = nullptr;
    double *group_lh = nullptr, *group_const = nullptr;
    // Site models (one eigen system per pattern, or the shared one with a rate per pattern):
    // per pattern group the eigenvalues, lane-interleaved; per rate category its rate times the
    // length and its proportion. A leaf end gives its own tip vectors (leaf_rows, a row of
    // nstates per pattern) or, under rates per pattern, the shared tip table (leaf_table, a row
    // per state) read through `leaf`.
    const double *site_eval = nullptr, *class_length = nullptr, *class_weight = nullptr;
    const double *leaf_rows = nullptr;
};

namespace {

// The factor that brings a class rescaled `above` more times than the least class of its
// pattern to that class's scale: 2^(-256 above). It underflows to 0 only where the class's
// contribution lies below the range of a double, so no class that still counts is dropped.
inline double scale_step_factor(unsigned above) {
    return above == 0 ? 1.0 : (above > 4 ? 0.0 : std::ldexp(1.0, -256 * static_cast<int>(above)));
}

} // namespace

namespace kernel_branch {

// The pattern likelihood of the branch kernels on one pattern group: the rescaling counts of the two ends
// (dad_counts null at a leaf end) and the sum of the class values L. Plain kernels: one count
// per pattern, the classes summed in order. Safe kernels: the per-class counts are reduced to
// their minimum per pattern; a class d counts above it is multiplied by 2^(-256 d), which is 0
// only where its contribution underflows (scale_step_factor); four running sums over c mod 4
// are combined as (s0 + s2) + (s1 + s3) and the other classes added in order. The counts used
// go to scale_lanes, lane by lane.
template <class VectorClass, bool SAFE_NUMERIC>
inline VectorClass sum_classes(VectorClass *L, size_t nclass, const uint16_t *node_counts, const uint16_t *dad_counts,
                               size_t ptn, double *scale_lanes) {
    constexpr size_t V = VectorClass::size();
    auto count = [&](size_t index) { return unsigned(node_counts[index]) + (dad_counts ? unsigned(dad_counts[index]) : 0u); };
    VectorClass sum;
    if (!SAFE_NUMERIC) {
        for (size_t k = 0; k < V; k++)
            scale_lanes[k] = count(ptn + k);
        sum = L[0];
        for (size_t c = 1; c < nclass; c++)
            sum += L[c];
        return sum;
    }
    for (size_t k = 0; k < V; k++) {
        unsigned least = 0xFFFFFFFFu;
        for (size_t c = 0; c < nclass; c++)
            least = std::min(least, count((ptn + k) * nclass + c));
        scale_lanes[k] = least;
    }
    for (size_t c = 0; c < nclass; c++) {
        alignas(64) double lanes[V];
        bool changed = false;
        for (size_t k = 0; k < V; k++) {
            const unsigned kc = count((ptn + k) * nclass + c), least = static_cast<unsigned>(scale_lanes[k]);
            lanes[k] = scale_step_factor(kc - least);
            changed |= kc != least;
        }
        if (changed)
            L[c] = L[c] * VectorClass().load_a(lanes);
    }
    const size_t whole = nclass & ~size_t(3);
    if (whole > 0) {
        VectorClass s0 = L[0], s1 = L[1], s2 = L[2], s3 = L[3];
        for (size_t c = 4; c < whole; c += 4) {
            s0 += L[c];
            s1 += L[c + 1];
            s2 += L[c + 2];
            s3 += L[c + 3];
        }
        sum = (s0 + s2) + (s1 + s3);
        for (size_t c = whole; c < nclass; c++)
            sum += L[c];
    } else {
        sum = L[0];
        for (size_t c = 1; c < nclass; c++)
            sum += L[c];
    }
    return sum;
}

// The class values of one pattern group (or any short per-packet row): on the stack up to 64
// entries, beyond on the heap.
template <class VectorClass> class ClassValues {
public:
    explicit ClassValues(size_t nclass) {
        if (nclass > 64)
            heap.resize(nclass);
    }
    ClassValues(const ClassValues &) = delete;
    ClassValues &operator=(const ClassValues &) = delete;
    VectorClass *data() { return heap.empty() ? local : heap.data(); }

private:
    VectorClass local[64];
    std::vector<VectorClass> heap;
};

// The per-pattern results of a branch kernel and its slot per pattern group, as the branch
// names them. An observed group stores its log-likelihoods (or, without logarithms, the
// likelihoods and their scale terms) and its weighted sum; an unobserved group enters the
// ascertainment correction at its true probability: each lane rescaled k times is multiplied by
// 2^(-256 k), lanes past the unobserved patterns are 0.
template <class VectorClass> struct GroupSink {
    static constexpr size_t V = VectorClass::size();
    GroupSink(const KernelLayout &shape, const KernelBranch &branch)
        : ptn_lh(branch.pattern_lh), ptn_lh_scale(branch.pattern_scale), ptn_freq(branch.pattern_freq),
          group_lh(branch.group_lh), group_const(branch.group_const), padded_count(shape.padded_count),
          total_count(shape.total_count), log_per_pattern(branch.log_per_pattern), asc_lewis(shape.asc_lewis),
          asc_holder(shape.asc_holder) {}

    void store(size_t ptn, VectorClass lh, const double *scale_lanes) const {
        if (ptn < padded_count) {
            const VectorClass scale_term = VectorClass().load_a(scale_lanes) * VectorClass(LOG_RESCALE_STEP);
            const VectorClass log_lh = vectorLog(lh) + scale_term;
            if (log_per_pattern) {
                log_lh.store_a(ptn_lh + ptn);
            } else {
                lh.store_a(ptn_lh + ptn);
                scale_term.store_a(ptn_lh_scale + ptn);
            }
            group_lh[ptn / V] = horizontal_add(log_lh * VectorClass().load_a(ptn_freq + ptn));
            return;
        }
        alignas(64) double lanes[V];
        lh.store_a(lanes);
        for (size_t k = 0; k < V; k++) {
            if (ptn + k >= total_count)
                lanes[k] = 0.0;
            else if (scale_lanes[k] != 0.0)
                lanes[k] = std::ldexp(lanes[k], -256 * static_cast<int>(scale_lanes[k]));
        }
        lh = VectorClass().load_a(lanes);
        if (asc_holder)
            lh.store_a(ptn_lh + ptn);
        else if (asc_lewis)
            group_const[ptn / V] = horizontal_add(lh);
    }

    double *ptn_lh, *ptn_lh_scale;
    const double *ptn_freq;
    double *group_lh, *group_const;
    size_t padded_count, total_count;
    bool log_per_pattern, asc_lewis, asc_holder;
};

// The branch's pattern likelihoods over the patterns [begin, end) of one packet, in the
// scratch rows of `slot`: per group the class values (into class_lh), the pattern likelihood
// with its rescaling (pattern_lh, and pattern_scale unless logarithms are asked for) and the
// group's weighted log-likelihood (group_lh); past the observed patterns the unobserved
// ascertainment patterns' likelihoods, unscaled (pattern_lh under Holder's correction, the
// group's sum in group_const under Lewis's).
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void branch_packet(const KernelRecord &record, const KernelBranch &branch, size_t begin, size_t end, int slot) {
    using kernel_derv::multiply_add;
    constexpr size_t V = VectorClass::size();
    const KernelLayout &shape = record.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, nclass = shape.nclass, block = shape.block;
    const bool leaf_case = branch.leaf_case;
    const double *branch_factors = branch.branch_factors, *leaf_table = branch.leaf_table;
    const uint16_t *node_counts = branch.node_counts, *dad_counts = branch.dad_counts;
    const double *ptn_invar_lh = record.ptn_invar_lh;
    double *ptn_lh_cat = branch.class_lh;
    const GroupSink<VectorClass> sink(shape, branch);
    double *rows = record.scratch + shape.branchRows(size_t(slot));
    ClassValues<VectorClass> values(nclass);
    VectorClass *L = values.data();
    for (size_t ptn = begin; ptn < end; ptn += V) {
        // Class values of the group.
        const VectorClass *N = reinterpret_cast<const VectorClass *>(branch.node_lh + ptn * block);
        const VectorClass *D = nullptr;
        if (leaf_case) {
            kernel_partial::gather_rows<VectorClass>(rows, leaf_table, block, branch.leaf, ptn);
            D = reinterpret_cast<const VectorClass *>(rows);
        } else {
            D = reinterpret_cast<const VectorClass *>(branch.dad_lh + ptn * block);
        }
        for (size_t c = 0; c < nclass; c++) {
            const VectorClass *d = D + c * nstates, *n = N + c * nstates;
            const double *bf = branch_factors + c * nstates;
            if (NSTATES) {
                // Four running sums over x mod 4, combined as (s3 + s2) + (s1 + s0).
                VectorClass s[4];
                for (size_t r = 0; r < 4; r++)
                    s[r] = leaf_case ? n[r] * d[r] : (VectorClass(bf[r]) * d[r]) * n[r];
                for (size_t x = 4; x < nstates; x++)
                    s[x % 4] = leaf_case ? multiply_add<FMA>(n[x], d[x], s[x % 4])
                                         : multiply_add<FMA>(VectorClass(bf[x]) * d[x], n[x], s[x % 4]);
                L[c] = (s[3] + s[2]) + (s[1] + s[0]);
            } else if (leaf_case) {
                dotProductVec<VectorClass, VectorClass, FMA>(d, n, L[c], nstates);
            } else {
                dotProduct3Vec<VectorClass, double, FMA>(bf, d, n, L[c], nstates);
            }
        }
        // Rescaling and the pattern likelihood.
        alignas(64) double scale_lanes[V];
        const VectorClass sum = sum_classes<VectorClass, SAFE_NUMERIC>(
            L, nclass, node_counts, leaf_case ? nullptr : dad_counts, ptn, scale_lanes);
        double *cat_out = ptn_lh_cat + ptn * nclass;
        for (size_t c = 0; c < nclass; c++)
            L[c].store_a(cat_out + c * V);
        sink.store(ptn, abs(sum) + VectorClass().load_a(ptn_invar_lh + ptn), scale_lanes);
    }
}

// The same under a site model: the branch factors are raised per pattern group (one
// exponential per state and category), so nothing is tabulated before the loop. Every group is
// observed: a site model has no unobserved ascertainment pattern.
template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA>
void site_branch_packet(const KernelRecord &record, const KernelBranch &branch, size_t begin, size_t end) {
    using kernel_derv::multiply_add;
    constexpr size_t V = VectorClass::size();
    const KernelLayout &shape = record.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : shape.nstates, ncat = shape.ncat, nclass = shape.nclass;
    const size_t block = shape.block;
    const bool leaf_case = branch.leaf_case;
    double *ptn_lh_cat = branch.class_lh;
    const GroupSink<VectorClass> sink(shape, branch);
    // a plain loop: the library's fill may stay a call, a function outside the SIMD namespaces in this unit
    for (size_t i = begin * nclass; i < end * nclass; i++)
        ptn_lh_cat[i] = 0.0;
    // classes past the rate categories (a site model's mixture) stay 0
    ClassValues<VectorClass> class_values(nclass), gathered_rows(nstates);
    VectorClass *L = class_values.data(), *gathered = gathered_rows.data();
    for (size_t c = 0; c < nclass; c++)
        L[c] = VectorClass(0.0);
    for (size_t ptn = begin; ptn < end; ptn += V) {
        // Class values: one exponential per state and category.
        const VectorClass *N = reinterpret_cast<const VectorClass *>(branch.node_lh + ptn * block);
        const VectorClass *A = nullptr;
        if (leaf_case && branch.leaf_rows) {
            A = reinterpret_cast<const VectorClass *>(branch.leaf_rows + ptn * nstates);
        } else if (leaf_case) {
            kernel_partial::gather_rows<VectorClass>(reinterpret_cast<double *>(gathered), branch.leaf_table, nstates,
                                                     branch.leaf, ptn);
            A = gathered;
        } else {
            A = reinterpret_cast<const VectorClass *>(branch.dad_lh + ptn * block);
        }
        const double *lambda = branch.site_eval + ptn * nstates;
        for (size_t c = 0; c < ncat; c++) {
            const VectorClass length(branch.class_length[c]);
            const VectorClass *a = leaf_case ? A : A + c * nstates, *nc = N + c * nstates;
            VectorClass sum;
            if constexpr (NSTATES != 0) {
                sum = (vectorExp(length * VectorClass().load_a(lambda)) * a[0]) * nc[0];
                for (size_t x = 1; x < nstates; x++)
                    sum = multiply_add<FMA>(vectorExp(length * VectorClass().load_a(lambda + x * V)) * a[x], nc[x], sum);
            } else {
                sum = (vectorExp(length * VectorClass().load_a(lambda)) * a[0]) * nc[0];
                for (size_t x = 1; x < nstates; x++)
                    sum = multiply_add<FMA>(vectorExp(length * VectorClass().load_a(lambda + x * V)), nc[x] * a[x], sum);
            }
            L[c] = VectorClass(branch.class_weight[c]) * sum;
        }
        // Rescaling and the pattern likelihood.
        alignas(64) double scale_lanes[V];
        const VectorClass sum = sum_classes<VectorClass, SAFE_NUMERIC>(L, nclass, branch.node_counts,
                                                                       branch.dad_counts, ptn, scale_lanes);
        for (size_t c = 0; c < ncat; c++)
            L[c].store_a(ptn_lh_cat + ptn * nclass + c * V);
        sink.store(ptn, abs(sum) + VectorClass().load_a(record.ptn_invar_lh + ptn), scale_lanes);
    }
}

// One class's branch factors: row[x] = exp(eigenvalues[x] x t) x w, over whole vectors when
// the state count allows.
template <class VectorClass>
void branch_factor_row(const double *eigenvalues, double t, double w, size_t nstates, double *row) {
    constexpr size_t V = VectorClass::size();
    if (nstates % V == 0) {
        for (size_t x = 0; x < nstates; x += V)
            (vectorExp(VectorClass().load(eigenvalues + x) * VectorClass(t)) * VectorClass(w)).store(row + x);
    } else {
        for (size_t x = 0; x < nstates; x++)
            row[x] = std::exp(eigenvalues[x] * t) * w;
    }
}

} // namespace kernel_branch

// The branch-kernel instances of one vector type, compiled beside the step kernels by
// tree/phylokernelstep_<unit>.cpp (KEYWORD empty) and declared by the units that call them
// (KEYWORD extern).
#define MORVANE_BRANCH_KERNEL_INSTANCES(KEYWORD, V, FMA)                                                         \
    KEYWORD template void kernel_branch::branch_packet<V, true, 4, FMA>(const KernelRecord &, const KernelBranch &, \
                                                                        size_t, size_t, int);                     \
    KEYWORD template void kernel_branch::branch_packet<V, false, 4, FMA>(const KernelRecord &,                    \
                                                                         const KernelBranch &, size_t, size_t, int); \
    KEYWORD template void kernel_branch::branch_packet<V, true, 20, FMA>(const KernelRecord &,                    \
                                                                         const KernelBranch &, size_t, size_t, int); \
    KEYWORD template void kernel_branch::branch_packet<V, false, 20, FMA>(const KernelRecord &,                   \
                                                                          const KernelBranch &, size_t, size_t, int); \
    KEYWORD template void kernel_branch::branch_packet<V, true, 0, FMA>(const KernelRecord &, const KernelBranch &, \
                                                                        size_t, size_t, int);                     \
    KEYWORD template void kernel_branch::branch_packet<V, false, 0, FMA>(const KernelRecord &,                    \
                                                                         const KernelBranch &, size_t, size_t, int); \
    KEYWORD template void kernel_branch::site_branch_packet<V, true, 4, FMA>(const KernelRecord &,                \
                                                                             const KernelBranch &, size_t, size_t); \
    KEYWORD template void kernel_branch::site_branch_packet<V, false, 4, FMA>(const KernelRecord &,               \
                                                                              const KernelBranch &, size_t, size_t); \
    KEYWORD template void kernel_branch::site_branch_packet<V, true, 20, FMA>(const KernelRecord &,               \
                                                                              const KernelBranch &, size_t, size_t); \
    KEYWORD template void kernel_branch::site_branch_packet<V, false, 20, FMA>(const KernelRecord &,              \
                                                                               const KernelBranch &, size_t, size_t); \
    KEYWORD template void kernel_branch::site_branch_packet<V, true, 0, FMA>(const KernelRecord &,                \
                                                                             const KernelBranch &, size_t, size_t); \
    KEYWORD template void kernel_branch::site_branch_packet<V, false, 0, FMA>(const KernelRecord &,               \
                                                                              const KernelBranch &, size_t, size_t)

#endif
