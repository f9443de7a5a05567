// The one-lane non-reversible kernels (levels 0 and 1).
// They include only the vector types and the kernel headers: the unit holds no function of the
// tree.

#include "utils/simd/vec1d.h"

#include "tree/kernels/phylokernel_units.h"
#include "tree/kernels/phylokernelnonrev_calls.h"

// The reversible step kernels, compiled in tree/kernels/phylokernelstep_plain.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec1d, false);

KernelTable simd_sse2::nonrev_kernels_plain(int nstates, bool safe) {
    return kernel_nonrev::unit_nonrev_table<Vec1d, false>(nstates, safe);
}
