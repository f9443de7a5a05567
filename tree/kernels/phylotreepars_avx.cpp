// The Vec8ui instances of the Fitch and Sankoff parsimony kernels (AVX unit). The unit includes
// only the vector type and the kernels: the tree's side of every call is baseline code
// (tree/phylotreepars_fitch.h, tree/phylotreepars_sankoff.h).
#include "utils/simd/vec8ui.h"

#include "tree/kernels/parsimonykernels.h"
#include "tree/kernels/phylokernel_units.h"

ParsimonyTable simd_avx::parsimony_kernels() { return parsimony_table<Vec8ui>(); }
