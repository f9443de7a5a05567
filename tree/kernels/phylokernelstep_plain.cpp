// The one-lane step, branch, from-buffer and derivative kernels (levels 0 and 1, and the reference of the vectorised ones).
// They include only the vector types and the kernel record: this unit compiles fast and holds
// no function of the tree.

#include "utils/simd/vec1d.h"

#include "tree/kernels/kernelinstances.h"
#include "tree/kernels/phylokernel_units.h"

MORVANE_STEP_KERNEL_INSTANCES(, Vec1d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(, Vec1d, false);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(, Vec1d, false);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(, Vec1d, false);

namespace simd_sse2 {

KernelTable likelihood_kernels_plain(int nstates, bool safe) {
    return kernel_branch::unit_kernel_table<Vec1d, false>(nstates, safe);
}

} // namespace simd_sse2
