// The 20-state partial-likelihood and branch kernels of the AVX instances (four patterns per
// vector).
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"

#include "tree/phylokernelnew.h"

// The step and branch kernels, compiled in tree/phylokernelstep_avx.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec4d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec4d, false);

template void bind_state_kernels<Vec4d, false, 20>(PhyloTree &tree, bool site_model);
