// The non-reversible kernels of the AVX build with fused multiply-adds (four patterns per vector).
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"

#include "tree/phylokernelnonrev.h"
#include "tree/phylokernel_units.h"

// The reversible step kernels, compiled in tree/phylokernelstep_fma.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec4d, true);

void simd_fma::bind_nonrev_unit(PhyloTree &tree) { bind_nonrev_kernels<Vec4d, true>(tree); }
