// The Vec4ui instances of the Fitch and Sankoff parsimony kernels (SSE2 unit).
#include "utils/simd/vec4ui.h"

#include "tree/kernels/parsimonykernels.h"
#include "tree/kernels/phylokernel_units.h"

ParsimonyTable simd_sse2::parsimony_kernels() { return parsimony_table<Vec4ui>(); }
