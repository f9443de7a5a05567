// The derivative, from-buffer and site-model branch kernels of the one-lane instances: the
// kernels of levels 0 and 1 ("-lk x86") and the reference the vectorised instances are
// checked against.

#include "utils/simd/vec1d.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernelderv.h"
#include "tree/phylokernel_units.h"

void bind_derivative_kernels_plain(PhyloTree &tree, int family) { tree.bindDervKernels<Vec1d, false>(family); }
