// The eight-lane vectorised builders for processors with AVX and FMA (kernel level 8, which
// includes AVX processors with FMA3 but without AVX2). Their scan is the AVX one, compiled
// with the fused multiply-add of the level.
#include "starttree/vectorizedmatrix.h"
#include "utils/simd/vec8f.h"

StartTree::BuilderInterface *simd_fma::create_vectorized_builder_unit(StartTree::VectorizedAlgorithm algorithm,
                                                                  const char *name, const char *description) {
    return StartTree::create_vectorized_builder<Vec8f, Vec8fb>(algorithm, name, description);
}
