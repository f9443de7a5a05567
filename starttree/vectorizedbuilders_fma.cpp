// The eight-lane vectorised builders for processors with AVX2 and FMA. Their scan is the AVX
// one; compiled for AVX2, a blend on a comparison mask is a single instruction, where plain
// AVX has to combine the lanes bitwise.
#include "starttree/vectorizedmatrix.h"
#include "utils/simd/vec8f.h"

namespace StartTree {

BuilderInterface *createVectorizedBuilderFMA(VectorizedAlgorithm algorithm, const char *name,
                                             const char *description) {
    return create_vectorized_builder<Vec8f, Vec8fb>(algorithm, name, description);
}

} // namespace StartTree
