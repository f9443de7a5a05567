// The vectorised builders of processors without AVX (eight lanes in two SSE2 halves), the
// choice between them and the AVX builders, and the scans' aligned arrays.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "starttree/vectorizedmatrix.h"
#include "utils/kernelconfig.h"
#include "utils/simd/vec4f.h"
#include "utils/simd/vec8fhalves.h"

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
    return create_vectorized_builder<SSE2RowScans>(algorithm, name, description);
}

BuilderInterface *createVectorizedBuilderForLevel(VectorizedAlgorithm algorithm, int level, const char *name,
                                                  const char *description) {
    switch (kernel_config_for(level).unit) {
    case KernelUnit::fma:
        return create_vectorized_builder<FMARowScans>(algorithm, name, description);
    case KernelUnit::avx:
        return create_vectorized_builder<AVXRowScans>(algorithm, name, description);
    default:
        return createVectorizedBuilderSSE2(algorithm, name, description);
    }
}

namespace {

// The registry is filled on first use, which may come before start-up has set the kernel
// level (the command-line defaults name the default builder). So the instruction set is
// chosen when a tree is built, from the run's kernel level, and every -lk choice holds.
class KernelLevelBuilder : public BuilderInterface {
public:
    KernelLevelBuilder(VectorizedAlgorithm algorithm, const char *name, const char *description)
        : algorithm(algorithm), name(name), description(description) {}

    void setZippedOutput(bool zipIt) override {
        zipped = zipIt;
        for (auto &builder : builders)
            if (builder)
                builder->setZippedOutput(zipIt);
    }
    bool constructTree(const std::string &distanceMatrixFilePath, const std::string &newickTreeFilePath) override {
        return current().constructTree(distanceMatrixFilePath, newickTreeFilePath);
    }
    bool constructTreeInMemory(const std::vector<std::string> &sequenceNames, const double *distanceMatrix,
                               const std::string &newickTreeFilePath) override {
        return current().constructTreeInMemory(sequenceNames, distanceMatrix, newickTreeFilePath);
    }
    const std::string &getName() override { return name; }
    const std::string &getDescription() override { return description; }
    void beSilent() override {
        silent = true;
        for (auto &builder : builders)
            if (builder)
                builder->beSilent();
    }

private:
    // 0: SSE2 halves (also below level 2), 1: AVX, 2: AVX with FMA.
    BuilderInterface &current() {
        const int level = kernel_config().level;
        const int slot = std::max(static_cast<int>(kernel_config().unit) - 1, 0);
        if (!builders[slot]) {
            builders[slot].reset(
                createVectorizedBuilderForLevel(algorithm, level, name.c_str(), description.c_str()));
            if (zipped)
                builders[slot]->setZippedOutput(true);
            if (silent)
                builders[slot]->beSilent();
        }
        return *builders[slot];
    }

    VectorizedAlgorithm algorithm;
    std::string name, description;
    bool zipped = false, silent = false;
    std::unique_ptr<BuilderInterface> builders[3];
};

} // namespace

BuilderInterface *createVectorizedBuilder(VectorizedAlgorithm algorithm, const char *name, const char *description) {
    return new KernelLevelBuilder(algorithm, name, description);
}

} // namespace StartTree

// Eight lanes as two four-lane SSE2 halves.
StartTree::RowScanTable simd_sse2::row_scans() { return StartTree::row_scan_table<Vec8fHalves, Vec8fbHalves>(); }
