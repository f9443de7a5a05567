// The non-reversible kernels of one lane (levels 0 and 1, "-lk x86"): the reference the
// vectorised instances are checked against.
#include "utils/simd/vec1d.h"

#include "tree/phylokernelnonrev.h"
#include "tree/phylokernel_units.h"

// The reversible step kernels, compiled in tree/phylokernelstep_plain.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec1d, false);

void bind_nonrev_kernels_plain(PhyloTree &tree) { bind_nonrev_kernels<Vec1d, false>(tree); }
