// The 4-state derivative, from-buffer and site-model branch kernels of the AVX instances with
// fused multiply-adds (four patterns per vector).
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernelderv.h"

// The step, branch and from-buffer kernels, compiled in tree/phylokernelstep_fma.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec4d, true);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec4d, true);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(extern, Vec4d, true);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(extern, Vec4d, true);

template void bind_derivative_state_kernels<Vec4d, true, 4>(PhyloTree &tree, bool site);
