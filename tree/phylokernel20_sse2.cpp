// The 20-state partial-likelihood and branch kernels of the SSE2 instances (two patterns per
// vector).
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec2d.h"

#include "tree/phylokernelnew.h"

// The step and branch kernels, compiled in tree/phylokernelstep_sse2.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec2d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec2d, false);

template void bind_state_kernels<Vec2d, false, 20>(PhyloTree &tree, bool site_model);
