// The from-buffer kernel: the log-likelihood of every pattern at a trial length of one branch,
// from the derivative buffer alone (the products of the two partial likelihoods facing each
// other across the branch), over one packet of patterns. It works from a plain description of
// the call, so the units that compile it include only the vector types and kernel headers.
#ifndef MORVANE_TREE_PHYLOKERNELFROMBUFFER_H
#define MORVANE_TREE_PHYLOKERNELFROMBUFFER_H

#include <cmath>
#include <cstddef>

#include "tree/kernels/kernelrecord.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "tree/kernels/phylokernelpartial.h"
#include "utils/simd/vectormath.h"

// One from-buffer call as the kernel reads it. The shared model: per class the branch factors
// exp(eigenvalue x rate x length) x class weight. A site model (or rates per pattern): the
// eigenvalues of every pattern group, lane-interleaved, and per rate category its rate times the
// length and its proportion. The outputs are the log-likelihood of each observed pattern (the
// likelihood of each unobserved one under Holder's correction) and one slot per pattern group.
struct KernelFromBuffer {
    KernelLayout layout;
    const double *theta = nullptr, *theta_log_scale = nullptr;
    const double *ptn_invar_lh = nullptr, *pattern_freq = nullptr;
    const double *branch_factors = nullptr;
    const double *eigenvalues = nullptr, *class_length = nullptr, *class_weight = nullptr;
    double *pattern_lh = nullptr, *group_lh = nullptr, *group_const = nullptr;
};

namespace kernel_derv {

// Lanes of v at pattern indices from `end` on become 0 (the tail of the last group).
template <class VectorClass> inline VectorClass zero_lanes_from(VectorClass v, size_t first, size_t end) {
    const size_t V = VectorClass::size();
    if (first + V <= end)
        return v;
    alignas(64) double index[VectorClass::size()];
    for (size_t j = 0; j < V; j++)
        index[j] = double(first + j);
    return select(VectorClass().load_a(index) < VectorClass(double(end)), v, VectorClass(0.0));
}

// An unobserved pattern rescaled k times (log scaling k * LOG_RESCALE_STEP) enters the
// corrections at 2^(-256 k) of its stored value: its true probability.
template <class VectorClass> inline VectorClass rescale_unobserved(VectorClass v, VectorClass log_scale) {
    const size_t V = VectorClass::size();
    alignas(64) double lanes[VectorClass::size()], scale[VectorClass::size()];
    log_scale.store_a(scale);
    bool any = false;
    for (size_t j = 0; j < V; j++)
        any |= scale[j] != 0.0;
    if (!any)
        return v;
    v.store_a(lanes);
    for (size_t j = 0; j < V; j++)
        if (scale[j] != 0.0)
            lanes[j] = std::ldexp(lanes[j], -256 * int(std::lround(scale[j] / LOG_RESCALE_STEP)));
    return VectorClass().load_a(lanes);
}

// The patterns [begin, end) of one packet: per group the likelihood from the buffer (one dot
// product with the branch factors, or ncat x nstates exponentials under a site model), its
// logarithm with the buffer's log scaling and the group's weighted sum; past the observed
// patterns the unobserved ones at their true probability, for the ascertainment corrections.
template <class VectorClass, int NSTATES, bool FMA, bool SITE_MODEL>
void from_buffer_packet(const KernelFromBuffer &call, size_t begin, size_t end) {
    constexpr size_t V = VectorClass::size();
    const KernelLayout &n = call.layout;
    const size_t nstates = NSTATES ? size_t(NSTATES) : n.nstates, ncat = n.ncat, ptn_block = n.block;
    const size_t observed_count = n.observed_count, total_count = n.total_count;
    const double *theta_all = call.theta, *theta_log_scale = call.theta_log_scale;
    const double *ptn_invar_lh = call.ptn_invar_lh, *ptn_freq = call.pattern_freq;
    double *ptn_lh = call.pattern_lh;
    for (size_t ptn = begin; ptn < end; ptn += V) {
        const size_t g = ptn / V;
        const VectorClass *theta = reinterpret_cast<const VectorClass *>(theta_all + ptn * ptn_block);
        VectorClass lh;
        if constexpr (SITE_MODEL) {
            lh = VectorClass(0.0);
            const double *lambda = call.eigenvalues + ptn * nstates;
            for (size_t c = 0; c < ncat; c++) {
                const VectorClass length(call.class_length[c]);
                VectorClass sum = vectorExp(VectorClass().load_a(lambda) * length) * theta[c * nstates];
                for (size_t x = 1; x < nstates; x++)
                    sum = multiply_add<FMA>(vectorExp(VectorClass().load_a(lambda + x * V) * length),
                                            theta[c * nstates + x], sum);
                lh = multiply_add<FMA>(sum, VectorClass(call.class_weight[c]), lh);
            }
        } else {
            dotProductVec<VectorClass, double, FMA>(call.branch_factors, theta, lh, ptn_block);
        }
        lh = abs(lh) + VectorClass().load_a(ptn_invar_lh + ptn);
        if (ptn < observed_count) {
            const VectorClass log_lh = vectorLog(lh) + VectorClass().load_a(theta_log_scale + ptn);
            log_lh.store_a(ptn_lh + ptn);
            call.group_lh[g] = horizontal_add(log_lh * VectorClass().load_a(ptn_freq + ptn));
        } else {
            lh = rescale_unobserved(zero_lanes_from(lh, ptn, total_count), VectorClass().load_a(theta_log_scale + ptn));
            if (n.asc_holder)
                lh.store_a(ptn_lh + ptn);
            else if (n.asc_lewis)
                call.group_const[g] = horizontal_add(lh);
        }
    }
}

} // namespace kernel_derv

// The from-buffer instances of one vector type, compiled beside the step kernels by
// tree/phylokernelstep_<unit>.cpp (KEYWORD empty) and declared by the units that call them
// (KEYWORD extern).
#define MORVANE_FROM_BUFFER_KERNEL_INSTANCES(KEYWORD, V, FMA)                                                     \
    KEYWORD template void kernel_derv::from_buffer_packet<V, 4, FMA, false>(const KernelFromBuffer &, size_t,    \
                                                                            size_t);                             \
    KEYWORD template void kernel_derv::from_buffer_packet<V, 4, FMA, true>(const KernelFromBuffer &, size_t,     \
                                                                           size_t);                              \
    KEYWORD template void kernel_derv::from_buffer_packet<V, 20, FMA, false>(const KernelFromBuffer &, size_t,   \
                                                                             size_t);                            \
    KEYWORD template void kernel_derv::from_buffer_packet<V, 20, FMA, true>(const KernelFromBuffer &, size_t,    \
                                                                            size_t);                             \
    KEYWORD template void kernel_derv::from_buffer_packet<V, 0, FMA, false>(const KernelFromBuffer &, size_t,    \
                                                                            size_t);                             \
    KEYWORD template void kernel_derv::from_buffer_packet<V, 0, FMA, true>(const KernelFromBuffer &, size_t, size_t)

#endif
