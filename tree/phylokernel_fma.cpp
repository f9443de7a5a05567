// The AVX instances with fused multiply-adds (four patterns per vector), used at levels 8 and
// above.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"
#include "utils/simd/vec8f.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernel_units.h"

// The step and branch kernels, compiled in tree/phylokernelstep_fma.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec4d, true);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec4d, true);

// Compiled in tree/phylokernel4_fma.cpp and phylokernel20_fma.cpp.
extern template void bind_state_kernels<Vec4d, true, 4>(PhyloTree &tree, bool site_model);
extern template void bind_state_kernels<Vec4d, true, 20>(PhyloTree &tree, bool site_model);

namespace simd_fma {

void bind_likelihood_unit(PhyloTree &tree) {
    int family = tree.bindLikelihoodKernels<Vec4d, true>();
    if (family == PhyloTree::KERNEL_FAMILY_NONREV)
        bind_nonrev_unit(tree);
    else
        bind_derivative_unit(tree, family);
}

void bind_dot_product_unit(PhyloTree &tree) {
    tree.dot_float_kernel = &PhyloTree::dotProductSIMD<float, Vec8f>;
    tree.dot_double_kernel = &PhyloTree::dotProductSIMD<double, Vec4d>;
}

} // namespace simd_fma
