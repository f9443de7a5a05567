// The SSE2 instances of the likelihood kernels (two patterns per vector), used at levels 2 to 6.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec2d.h"
#include "utils/simd/vec4f.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernel_units.h"

// The step and branch kernels, compiled in tree/phylokernelstep_sse2.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec2d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec2d, false);

// Compiled in tree/phylokernel4_sse2.cpp and phylokernel20_sse2.cpp.
extern template void bind_state_kernels<Vec2d, false, 4>(PhyloTree &tree, bool site_model);
extern template void bind_state_kernels<Vec2d, false, 20>(PhyloTree &tree, bool site_model);

void PhyloTree::setLikelihoodKernelSSE() {
    int family = bindLikelihoodKernels<Vec2d, false>(&PhyloTree::setParsimonyKernelSSE);
    if (family == KERNEL_FAMILY_NONREV)
        bind_nonrev_kernels_sse2(*this);
    else
        bind_derivative_kernels_sse2(*this, family);
}

void PhyloTree::setDotProductSSE() {
    dot_float_kernel = &PhyloTree::dotProductSIMD<float, Vec4f>;
    dot_double_kernel = &PhyloTree::dotProductSIMD<double, Vec2d>;
}
