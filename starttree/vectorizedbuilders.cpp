// The vectorised builders of processors without AVX (eight lanes in two SSE2 halves), the
// choice between them and the AVX builders, and the scans' aligned arrays.
#include <cstdint>

#include "starttree/vectorizedmatrix.h"
#include "utils/kernelconfig.h"
#include "utils/simd/vec4f.h"

namespace StartTree {

AlignedFloatArray::AlignedFloatArray() : start(nullptr), count(0) {}

AlignedFloatArray::~AlignedFloatArray() = default;

void AlignedFloatArray::resize(size_t entries) {
    storage.assign(entries + 16, 0.0f);
    uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
    uintptr_t aligned = (address + 63) & ~uintptr_t(63);
    start = storage.data() + (aligned - address) / sizeof(float);
    count = entries;
}

std::string vectorized_algorithm_name(const std::string &baseName) { return "Vectorized-" + baseName; }

BuilderInterface *createVectorizedBuilderSSE2(VectorizedAlgorithm algorithm, const char *name,
                                              const char *description) {
    return create_vectorized_builder<Vec8fHalves, Vec8fbHalves>(algorithm, name, description);
}

BuilderInterface *createVectorizedBuilder(VectorizedAlgorithm algorithm, const char *name, const char *description) {
    // The run's kernel level, already capped by the processor, so that -lk chooses the
    // builders' instruction set as it chooses the likelihood kernels'.
    const int level = kernel_config().level;
    if (level >= LK_AVX_FMA)
        return createVectorizedBuilderFMA(algorithm, name, description);
    if (level >= LK_AVX)
        return createVectorizedBuilderAVX(algorithm, name, description);
    return createVectorizedBuilderSSE2(algorithm, name, description);
}

} // namespace StartTree
