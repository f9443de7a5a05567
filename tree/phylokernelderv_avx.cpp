// The derivative, from-buffer and site-model branch kernels of the AVX instances (four
// patterns per vector), used at level 7.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernelderv.h"
#include "tree/phylokernel_units.h"

// The step, branch and from-buffer kernels, compiled in tree/phylokernelstep_avx.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec4d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec4d, false);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(extern, Vec4d, false);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(extern, Vec4d, false);

// Compiled in tree/phylokernelderv4_avx.cpp and phylokernelderv20_avx.cpp.
extern template void bind_derivative_state_kernels<Vec4d, false, 4>(PhyloTree &tree, bool site);
extern template void bind_derivative_state_kernels<Vec4d, false, 20>(PhyloTree &tree, bool site);

void simd_avx::bind_derivative_unit(PhyloTree &tree, int family) { tree.bindDervKernels<Vec4d, false>(family); }
