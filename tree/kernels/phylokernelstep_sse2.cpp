// The SSE2 step, branch and from-buffer kernels (two patterns per vector).
// They include only the vector types and the kernel record: this unit compiles fast and holds
// no function of the tree.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec2d.h"
#include "utils/simd/vec4f.h"

#include "tree/kernels/kernelinstances.h"
#include "tree/kernels/phylokernel_units.h"

MORVANE_STEP_KERNEL_INSTANCES(, Vec2d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(, Vec2d, false);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(, Vec2d, false);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(, Vec2d, false);

namespace simd_sse2 {

KernelTable likelihood_kernels(int nstates, bool safe) {
    return kernel_branch::unit_kernel_table<Vec2d, false>(nstates, safe);
}

const DotFloatsEntry dot_floats_entry = {&kernel_branch::dot_product<float, Vec4f>,
                                         &kernel_branch::dot_products<float, Vec4f>};

DotProductTable dot_products() {
    DotProductTable table;
    table.dot_float = &kernel_branch::dot_product<float, Vec4f>;
    table.dot_double = &kernel_branch::dot_product<double, Vec2d>;
    return table;
}

} // namespace simd_sse2
