// The eight-lane (AVX) vectorised builders. Only the vector scans and the builders over them
// are compiled here; the matrices' other operations come from the baseline build.
#include "starttree/vectorizedmatrix.h"
#include "utils/simd/vec8f.h"

StartTree::BuilderInterface *simd_avx::create_vectorized_builder_unit(StartTree::VectorizedAlgorithm algorithm,
                                                                  const char *name, const char *description) {
    return StartTree::create_vectorized_builder<Vec8f, Vec8fb>(algorithm, name, description);
}
