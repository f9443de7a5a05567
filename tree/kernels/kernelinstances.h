// The kernel table of one instance (tree/kernels/kerneltable.h): the addresses of its kernels, for the
// tree's side of a call. Each instruction-set unit fills the tables of its vector type here
// (tree/kernels/phylokernelstep_*.cpp) and hands them to the tree through its entry points
// (tree/kernels/phylokernel_units.h); it includes nothing of the tree.
#ifndef MORVANE_TREE_KERNELINSTANCES_H
#define MORVANE_TREE_KERNELINSTANCES_H

#include <cmath>
#include <cstddef>

#include "tree/kernels/kerneltable.h"
#include "tree/kernels/phylokernelbranch.h"
#include "tree/kernels/phylokernelcorrection.h"
#include "tree/kernels/phylokernelderivative.h"
#include "tree/kernels/phylokernelderv_sums.h"
#include "tree/kernels/phylokernelfrombuffer.h"
#include "tree/kernels/phylokernelpartial.h"
#include "utils/simd/vectormath.h"

namespace kernel_branch {

// One class's derivative factors (see KernelTable::derivative_factor_row): whole vectors when
// the state count is a multiple of the width, one state at a time otherwise.
template <class VectorClass>
void derivative_factor_row(const double *eval, double rate, double t, double w, size_t nstates, double *lh,
                           double *df, double *ddf) {
    const size_t V = VectorClass::size();
    if (nstates % V == 0) {
        for (size_t x = 0; x < nstates; x += V) {
            const VectorClass v = VectorClass(rate) * VectorClass().load(eval + x);
            const VectorClass e = vectorExp(v * VectorClass(t)) * VectorClass(w);
            const VectorClass d1 = v * e;
            e.store(lh + x);
            d1.store(df + x);
            (v * d1).store(ddf + x);
        }
        return;
    }
    for (size_t x = 0; x < nstates; x++) {
        const double v = rate * eval[x];
        lh[x] = std::exp(t * v) * w;
        df[x] = v * lh[x];
        ddf[x] = v * df[x];
    }
}

// The tables of one instance: those of a traversal alone, and those of every reversible call.
template <class VectorClass, int NSTATES> inline KernelTable traversal_table() {
    KernelTable k;
    k.vector_size = VectorClass::size();
    k.step_tables = &kernel_partial::step_tables<VectorClass, NSTATES>;
    k.pending_steps = &kernel_partial::run_pending_steps<VectorClass>;
    k.factor_row = &branch_factor_row<VectorClass>;
    return k;
}

template <class VectorClass, bool SAFE_NUMERIC, int NSTATES, bool FMA> inline KernelTable kernel_table() {
    KernelTable k = traversal_table<VectorClass, NSTATES>();
    k.safe_numeric = SAFE_NUMERIC;
    k.fma = FMA;
    k.bind_steps = &kernel_partial::bind_step_kernels<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.derivative_factor_row = &derivative_factor_row<VectorClass>;
    k.branch_packet = &branch_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.site_branch_packet = &site_branch_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA>;
    k.buffer_packet[0] = &kernel_derv::buffer_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA, false>;
    k.buffer_packet[1] = &kernel_derv::buffer_packet<VectorClass, SAFE_NUMERIC, NSTATES, FMA, true>;
    k.derivative_packet[0] = &kernel_derv::derivative_packet<VectorClass, NSTATES, FMA, false>;
    k.derivative_packet[1] = &kernel_derv::derivative_packet<VectorClass, NSTATES, FMA, true>;
    k.from_buffer_packet[0] = &kernel_derv::from_buffer_packet<VectorClass, NSTATES, FMA, false>;
    k.from_buffer_packet[1] = &kernel_derv::from_buffer_packet<VectorClass, NSTATES, FMA, true>;
    k.class_length_packet = &kernel_derv::class_length_packet<VectorClass, NSTATES, FMA>;
    k.class_length_totals = &class_length_totals<VectorClass>;
    k.current_class_packet = &kernel_derv::current_class_packet<VectorClass, NSTATES, FMA>;
    k.holder_log = &holder_log_correction<VectorClass, false>;
    k.holder_log_fused = &holder_log_correction<VectorClass, FMA>;
    k.holder_derivative = &holder_derivative_correction<VectorClass, FMA>;
    return k;
}

// The table of a unit for the alignment's state count: 4 and 20 states have instances of
// their own, any other count runs safe numerics only.
template <class VectorClass, bool FMA> KernelTable unit_kernel_table(int nstates, bool safe) {
    if (nstates == 4)
        return safe ? kernel_table<VectorClass, true, 4, FMA>() : kernel_table<VectorClass, false, 4, FMA>();
    if (nstates == 20)
        return safe ? kernel_table<VectorClass, true, 20, FMA>() : kernel_table<VectorClass, false, 20, FMA>();
    return kernel_table<VectorClass, true, 0, FMA>();
}

// The dot product of two arrays of `size` values (a multiple of the width, aligned).
template <class Numeric, class VectorClass> Numeric dot_product(Numeric *x, Numeric *y, int size) {
    constexpr int W = VectorClass::size();
    VectorClass acc = VectorClass().load_a(x) * VectorClass().load_a(y);
    for (int i = W; i < size; i += W)
        acc = kernel_derv::multiply_add<false>(VectorClass().load_a(x + i), VectorClass().load_a(y + i), acc);
    return horizontal_add(acc);
}

// The dot products of x with each of count arrays, every one summed in the order of
// dot_product and so equal to it to the bit: four at a time they fill the pipeline that one
// chain of additions leaves waiting.
template <class Numeric, class VectorClass>
void dot_products(const Numeric *x, Numeric *const *y, int count, int size, Numeric *out) {
    constexpr int W = VectorClass::size();
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const Numeric *y0 = y[k], *y1 = y[k + 1], *y2 = y[k + 2], *y3 = y[k + 3];
        VectorClass a = VectorClass().load_a(x);
        VectorClass acc0 = a * VectorClass().load_a(y0), acc1 = a * VectorClass().load_a(y1);
        VectorClass acc2 = a * VectorClass().load_a(y2), acc3 = a * VectorClass().load_a(y3);
        for (int i = W; i < size; i += W) {
            a = VectorClass().load_a(x + i);
            acc0 = kernel_derv::multiply_add<false>(a, VectorClass().load_a(y0 + i), acc0);
            acc1 = kernel_derv::multiply_add<false>(a, VectorClass().load_a(y1 + i), acc1);
            acc2 = kernel_derv::multiply_add<false>(a, VectorClass().load_a(y2 + i), acc2);
            acc3 = kernel_derv::multiply_add<false>(a, VectorClass().load_a(y3 + i), acc3);
        }
        out[k] = horizontal_add(acc0);
        out[k + 1] = horizontal_add(acc1);
        out[k + 2] = horizontal_add(acc2);
        out[k + 3] = horizontal_add(acc3);
    }
    for (; k < count; ++k)
        out[k] = dot_product<Numeric, VectorClass>(const_cast<Numeric *>(x), y[k], size);
}

} // namespace kernel_branch

#endif
