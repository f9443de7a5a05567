// The derivative, from-buffer and site-model branch kernels of the AVX instances with fused
// multiply-adds (four patterns per vector), used at levels 8 and above.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernelderv.h"
#include "tree/phylokernel_units.h"

// The step, branch and from-buffer kernels, compiled in tree/phylokernelstep_fma.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec4d, true);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec4d, true);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(extern, Vec4d, true);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(extern, Vec4d, true);

// Compiled in tree/phylokernelderv4_fma.cpp and phylokernelderv20_fma.cpp.
extern template void bind_derivative_state_kernels<Vec4d, true, 4>(PhyloTree &tree, bool site);
extern template void bind_derivative_state_kernels<Vec4d, true, 20>(PhyloTree &tree, bool site);

void simd_fma::bind_derivative_unit(PhyloTree &tree, int family) { tree.bindDervKernels<Vec4d, true>(family); }
