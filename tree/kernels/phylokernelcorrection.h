// The vector parts of the ascertainment-bias corrections that close the branch, from-buffer and
// derivative kernels. The rest of those corrections runs at baseline flags on the tree's side
// (tree/phylotree_kernelside.cpp) and calls these through the kernel table of the unit that
// ran the call: Holder's correction sums lane by lane in pattern-group order, so its result
// depends on the vector width and on fused multiply-adds, as the kernels' own sums do.
// Templates over the vector type of an instruction-set unit; no tree.
#ifndef MORVANE_TREE_PHYLOKERNELCORRECTION_H
#define MORVANE_TREE_PHYLOKERNELCORRECTION_H

#include <cstddef>

#include "tree/kernels/phylokernelderv_sums.h"
#include "utils/simd/vectormath.h"

namespace kernel_branch {

// Holder's correction of the observed patterns' log-likelihoods: each becomes log L - log(1 - K),
// K the summed likelihood of its unobservable companions (`unobserved`, one per observed
// pattern, the lanes after the last observed pattern zero). Returns the tree's correction, the
// sum of frequency x log(1 - K).
template <class VectorClass, bool FMA>
double holder_log_correction(double *pattern_lh, const double *unobserved, const double *pattern_freq,
                             size_t observed_count) {
    constexpr size_t V = VectorClass::size();
    VectorClass correction(0.0);
    for (size_t p = 0; p < observed_count; p += V) {
        const VectorClass u = vectorLog(VectorClass(1.0) - VectorClass().load(unobserved + p));
        (VectorClass().load_a(pattern_lh + p) - u).store_a(pattern_lh + p);
        correction = kernel_derv::multiply_add<FMA>(u, VectorClass().load_a(pattern_freq + p), correction);
    }
    return horizontal_add(correction);
}

// Holder's correction of the branch-length derivatives: with K, K' and K'' the summed
// likelihood of each observed pattern's unobservable companions and its two derivatives (laid
// out as for holder_log_correction), adds sum f K'/(1 - K) to gradient and
// sum f ((K'/(1 - K))^2 + K''/(1 - K)) to curvature.
template <class VectorClass, bool FMA>
void holder_derivative_correction(const double *unobserved, const double *holder_df, const double *holder_ddf,
                                  const double *pattern_freq, size_t observed_count, double &gradient,
                                  double &curvature) {
    constexpr size_t V = VectorClass::size();
    using kernel_derv::multiply_add;
    VectorClass g(0.0), c(0.0);
    for (size_t e = 0; e < observed_count; e += V) {
        const VectorClass f = VectorClass().load_a(pattern_freq + e);
        const VectorClass q = VectorClass(1.0) - VectorClass().load(unobserved + e);
        const VectorClass a = VectorClass().load(holder_df + e) / q;
        g = multiply_add<FMA>(a, f, g);
        c = multiply_add<FMA>(multiply_add<FMA>(a, a, VectorClass().load(holder_ddf + e) / q), f, c);
    }
    gradient = horizontal_add(g) + gradient;
    curvature = horizontal_add(c) + curvature;
}

// The gradient and Hessian of a tree with one length per rate class (k classes), from the
// sums of every packet (packets x (k + k x k) vectors, packet by packet): each vector is added
// over the packets in packet order, then across its lanes; gradient gets the first k, hessian
// the k x k after them.
template <class VectorClass>
void class_length_totals(const double *packet_sums, size_t packets, size_t k, double *gradient, double *hessian) {
    constexpr size_t V = VectorClass::size();
    const size_t count = k + k * k;
    for (size_t i = 0; i < count; i++) {
        VectorClass total(0.0);
        for (size_t p = 0; p < packets; p++)
            total = VectorClass().load_a(packet_sums + (p * count + i) * V) + total;
        (i < k ? gradient[i] : hessian[i - k]) = horizontal_add(total);
    }
}

} // namespace kernel_branch

#endif
