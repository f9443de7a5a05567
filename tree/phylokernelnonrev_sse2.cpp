// The non-reversible kernels of the SSE2 build (two patterns per vector).
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec2d.h"

#include "tree/phylokernelnonrev.h"
#include "tree/phylokernel_units.h"

// The reversible step kernels, compiled in tree/phylokernelstep_sse2.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec2d, false);

void bind_nonrev_kernels_sse2(PhyloTree &tree) { bind_nonrev_kernels<Vec2d, false>(tree); }
