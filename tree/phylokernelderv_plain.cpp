// The derivative, from-buffer and site-model branch kernels of the one-lane instances: the
// kernels of levels 0 and 1 ("-lk x86") and the reference the vectorised instances are
// checked against.

#include "utils/simd/vec1d.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernelderv.h"
#include "tree/phylokernel_units.h"

// The step, branch and from-buffer kernels, compiled in tree/phylokernelstep_plain.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(extern, Vec1d, false);

// Compiled in tree/phylokernelderv4_plain.cpp and phylokernelderv20_plain.cpp.
extern template void bind_derivative_state_kernels<Vec1d, false, 4>(PhyloTree &tree, bool site);
extern template void bind_derivative_state_kernels<Vec1d, false, 20>(PhyloTree &tree, bool site);

void bind_derivative_kernels_plain(PhyloTree &tree, int family) { tree.bindDervKernels<Vec1d, false>(family); }
