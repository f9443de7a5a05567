// The 20-state partial-likelihood and branch kernels of the one-lane instances.

#include "utils/simd/vec1d.h"

#include "tree/phylokernelnew.h"

// The step and branch kernels, compiled in tree/phylokernelstep_plain.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec1d, false);

template void bind_state_kernels<Vec1d, false, 20>(PhyloTree &tree, bool site_model);
