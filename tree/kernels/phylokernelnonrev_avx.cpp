// The AVX non-reversible kernels (four patterns per vector).
// They include only the vector types and the kernel headers: the unit holds no function of the
// tree.
// The kernels are the run's innermost loops: this unit is optimised for speed over size, so
// that their constant-length loops over states are unrolled into straight code.
#pragma GCC optimize("O3")

#include "utils/simd/vec4d.h"

#include "tree/kernels/phylokernel_units.h"
#include "tree/kernels/phylokernelnonrev_calls.h"

// The reversible step kernels, compiled in tree/kernels/phylokernelstep_avx.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec4d, false);

KernelTable simd_avx::nonrev_kernels(int nstates, bool safe) {
    return kernel_nonrev::unit_nonrev_table<Vec4d, false>(nstates, safe);
}
