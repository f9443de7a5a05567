// The 4-state derivative, from-buffer and site-model branch kernels of the one-lane instances.

#include "utils/simd/vec1d.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernelderv.h"

// The step, branch and from-buffer kernels, compiled in tree/phylokernelstep_plain.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_FROM_BUFFER_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_DERIVATIVE_KERNEL_INSTANCES(extern, Vec1d, false);

template void bind_derivative_state_kernels<Vec1d, false, 4>(PhyloTree &tree, bool site);
