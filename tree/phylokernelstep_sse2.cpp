// The SSE2 step, branch and from-buffer kernels (two patterns per vector).
// They include only the vector types and the kernel record: this unit compiles fast and holds
// no function of the tree.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec2d.h"

#include "tree/phylokernelbranch.h"
#include "tree/phylokernelderivative.h"
#include "tree/phylokernelfrombuffer.h"
#include "tree/phylokernelpartial.h"

MORVANE_STEP_KERNEL_INSTANCES(, Vec2d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(, Vec2d, false);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(, Vec2d, false);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(, Vec2d, false);
