// The AVX step, branch, from-buffer and derivative kernels with fused multiply-adds (four patterns per vector).
// They include only the vector types and the kernel record: this unit compiles fast and holds
// no function of the tree.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"
#include "utils/simd/vec8f.h"

#include "tree/kernels/kernelinstances.h"
#include "tree/kernels/phylokernel_units.h"

MORVANE_STEP_KERNEL_INSTANCES(, Vec4d, true);
MORVANE_BRANCH_KERNEL_INSTANCES(, Vec4d, true);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(, Vec4d, true);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(, Vec4d, true);

namespace simd_fma {

KernelTable likelihood_kernels(int nstates, bool safe) { return kernel_branch::unit_kernel_table<Vec4d, true>(nstates, safe); }

const DotFloatsEntry dot_floats_entry = {&kernel_branch::dot_product<float, Vec8f>,
                                         &kernel_branch::dot_products<float, Vec8f>};

DotProductTable dot_products() {
    DotProductTable table;
    table.dot_float = &kernel_branch::dot_product<float, Vec8f>;
    table.dot_double = &kernel_branch::dot_product<double, Vec4d>;
    return table;
}

} // namespace simd_fma
