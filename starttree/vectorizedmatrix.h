// Vectorised row scans for NJ, BIONJ and UPGMA: V::size() candidate columns at a time, with
// the scaled row totals and the column numbers copied into 64-byte aligned arrays before each
// scan. The joins and the joining loop are the base matrices'. V is an eight-lane float vector
// type (Vec8f in AVX units, Vec8fHalves elsewhere) and VB its mask.
#ifndef MORVANE_STARTTREE_VECTORIZEDMATRIX_H
#define MORVANE_STARTTREE_VECTORIZEDMATRIX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "starttree/builder.h"
#include "starttree/njmatrix.h"
#include "starttree/starttree.h"
#include "utils/simd/vec8fhalves.h"

namespace StartTree {

// A float array whose usable part starts on a 64-byte boundary.
class AlignedFloatArray {
public:
    AlignedFloatArray();
    ~AlignedFloatArray();
    AlignedFloatArray(const AlignedFloatArray &) = delete;
    AlignedFloatArray &operator=(const AlignedFloatArray &) = delete;
    // count usable entries, all 0.
    void resize(size_t count);
    float *data() const { return start; }
    size_t size() const { return count; }

private:
    std::vector<float> storage;
    float *start;
    size_t count;
};

// "Vectorized-" followed by the base algorithm's name.
std::string vectorized_algorithm_name(const std::string &baseName);

// The best column of row r among columns 0 to r-1, by the value row[c] - offsets[c] (by the
// plain distance without SUBTRACT). Each lane keeps its smallest value and that value's column
// over the whole blocks ending below r (the first block wins a tie); the lanes are then
// reduced in lane order, and the remaining columns are compared one by one. Only strictly
// smaller values replace a best.
template <class V, class VB, bool SUBTRACT>
inline void scan_row_vectorized(const float *row, const float *offsets, const float *columnNumbers, size_t r,
                                float &bestValue, size_t &bestColumn) {
    constexpr size_t width = V::size();
    // Two chains of lane minima (even and odd blocks) keep the processor busy; merged lane by
    // lane, with the earlier block (the lower column) winning a tie, they give exactly the
    // minima of one chain over all blocks.
    V minima(INFINITE_DISTANCE), oddMinima(INFINITE_DISTANCE);
    V minimumColumns(-1.0f), oddMinimumColumns(-1.0f);
    auto take_block = [&](size_t start, V &lowest, V &lowestColumns) {
        V values = V().load_a(row + start);
        if (SUBTRACT)
            values = values - V().load_a(offsets + start);
        VB smaller = values < lowest;
        // min(values, lowest) is values < lowest ? values : lowest, in one instruction.
        lowest = min(values, lowest);
        lowestColumns = select(smaller, V().load_a(columnNumbers + start), lowestColumns);
    };
    // The scan is bound by memory: fetching a little ahead keeps more of the row on its way.
    // The rows of a triangle follow one another, so near its end this fetches the next row.
    constexpr size_t AHEAD = 512;
    size_t b = 0;
    for (; b + 2 * width < r; b += 2 * width) {
        prefetch_for_reading(row + b + AHEAD);
        take_block(b, minima, minimumColumns);
        take_block(b + width, oddMinima, oddMinimumColumns);
    }
    if (b + width < r) {
        take_block(b, minima, minimumColumns);
        b += width;
    }
    VB oddWins = (oddMinima < minima) | ((oddMinima == minima) & (oddMinimumColumns < minimumColumns));
    minima = select(oddWins, oddMinima, minima);
    minimumColumns = select(oddWins, oddMinimumColumns, minimumColumns);
    alignas(64) float laneValues[width];
    alignas(64) float laneColumns[width];
    minima.store_a(laneValues);
    minimumColumns.store_a(laneColumns);
    float best = INFINITE_DISTANCE;
    size_t column = 0;
    for (size_t lane = 0; lane < width; ++lane)
        if (laneValues[lane] < best) {
            best = laneValues[lane];
            column = size_t(laneColumns[lane]);
        }
    for (size_t c = b; c < r; ++c) {
        float v = SUBTRACT ? row[c] - offsets[c] : row[c];
        if (v < best) {
            best = v;
            column = c;
        }
    }
    bestValue = best;
    bestColumn = column;
}

// Fills the matrix's rowMinima by the vectorised scan of every row (in runs of rows shared out
// among the build's team): value best - offsets[r] (the best itself without SUBTRACT), with the
// leaf-count gap of the pair's clusters. columns holds each column number as a float.
template <class V, class VB, bool SUBTRACT, class M>
void fill_vectorized_row_minima(const M &matrix, const float *offsets, float *columns) {
    const size_t rank = matrix.n;
    for (size_t i = 0; i < rank; ++i)
        columns[i] = float(i);
    auto &rowMinima = matrix.rowMinima;
    rowMinima.resize(rank);
    if (rank == 0)
        return;
    rowMinima[0] = Position<float>(0, 0, INFINITE_DISTANCE, 0);
    for_each_triangle_row(matrix.team, rank, [&](size_t r) {
        float best;
        size_t column;
        scan_row_vectorized<V, VB, SUBTRACT>(matrix.rows[r], offsets, columns, r, best, column);
        size_t a = matrix.clusters[matrix.clusterOfRow[r]].leafCount;
        size_t b = matrix.clusters[matrix.clusterOfRow[column]].leafCount;
        rowMinima[r] = Position<float>(r, column, SUBTRACT ? best - offsets[r] : best, a > b ? a - b : b - a);
    });
}

template <class T, class SUPER, class V, class VB> class VectorizedMatrix : public SUPER {
    static_assert(std::is_same<T, float>::value && std::is_same<typename V::value_type, float>::value,
                  "the vectorised scans work on float lanes");

public:
    using super = SUPER;

    mutable AlignedFloatArray alignedTotals;        // scaled row totals during a scan
    mutable AlignedFloatArray alignedColumnNumbers; // column numbers, as floats (so n < 2^24)

    // The scans read the live triangle only: it is kept compact, without the square's other half.
    VectorizedMatrix() { this->lowerTriangleOnly = true; }
    ~VectorizedMatrix() override = default;

    std::string getAlgorithmName() const override { return vectorized_algorithm_name(super::getAlgorithmName()); }

    void calculateRowTotals() const override {
        super::calculateRowTotals();
        alignedTotals.resize(this->n + 16);
        alignedColumnNumbers.resize(this->n + 16);
    }

    void getRowMinima() const override {
        const size_t rank = this->n;
        if (alignedTotals.size() < rank + 16)
            calculateRowTotals();
        const T m = rank < 3 ? T(0) : T(1) / T(rank - 2);
        float *totals = alignedTotals.data();
        for (size_t i = 0; i < rank; ++i)
            totals[i] = this->rowTotals[i] * m;
        fill_vectorized_row_minima<V, VB, true>(*this, totals, alignedColumnNumbers.data());
    }
};

template <class T, class V, class VB> class VectorizedUPGMA_Matrix : public UPGMA_Matrix<T> {
    static_assert(std::is_same<T, float>::value && std::is_same<typename V::value_type, float>::value,
                  "the vectorised scans work on float lanes");

public:
    using super = UPGMA_Matrix<T>;

    mutable AlignedFloatArray alignedColumnNumbers;

    VectorizedUPGMA_Matrix() { this->lowerTriangleOnly = true; }
    ~VectorizedUPGMA_Matrix() override = default;

    std::string getAlgorithmName() const override { return vectorized_algorithm_name(super::getAlgorithmName()); }

    // UPGMA needs no row totals.
    void calculateRowTotals() const override { alignedColumnNumbers.resize(this->n + 16); }

    void getRowMinima() const override {
        const size_t rank = this->n;
        if (alignedColumnNumbers.size() < rank + 16)
            calculateRowTotals();
        fill_vectorized_row_minima<V, VB, false>(*this, nullptr, alignedColumnNumbers.data());
    }
};

enum class VectorizedAlgorithm { NJ, BIONJ, UPGMA };

// The builder of the vectorised variant for the run's kernel level (utils/kernelconfig.h) at
// the time each tree is built, always over eight float lanes: AVX vectors (compiled for AVX
// with FMA from level 8), or pairs of SSE2 vectors.
BuilderInterface *createVectorizedBuilder(VectorizedAlgorithm algorithm, const char *name, const char *description);
// The builder of one kernel level's instruction set (the choice behind createVectorizedBuilder).
BuilderInterface *createVectorizedBuilderForLevel(VectorizedAlgorithm algorithm, int level, const char *name,
                                                  const char *description);
// Eight lanes as two four-lane SSE2 halves.
BuilderInterface *createVectorizedBuilderSSE2(VectorizedAlgorithm algorithm, const char *name, const char *description);

// The builder of the algorithm over the vector type V with mask VB.
template <class V, class VB>
BuilderInterface *create_vectorized_builder(VectorizedAlgorithm algorithm, const char *name, const char *description) {
    switch (algorithm) {
    case VectorizedAlgorithm::NJ:
        return new Builder<VectorizedMatrix<float, NJMatrix<float>, V, VB>>(name, description);
    case VectorizedAlgorithm::BIONJ:
        return new Builder<VectorizedMatrix<float, BIONJMatrix<float>, V, VB>>(name, description);
    case VectorizedAlgorithm::UPGMA:
        break;
    }
    return new Builder<VectorizedUPGMA_Matrix<float, V, VB>>(name, description);
}

} // namespace StartTree

// The eight-lane builders of the AVX and FMA units (starttree/vectorizedbuilders_avx.cpp,
// _fma.cpp), in the namespace of their vector types as everything those units define, so that
// no baseline code is ever linked to a copy built with their instructions.
namespace simd_fma {
// Only for processors with AVX and FMA (level 8 and above).
StartTree::BuilderInterface *create_vectorized_builder_unit(StartTree::VectorizedAlgorithm algorithm,
                                                            const char *name, const char *description);
} // namespace simd_fma
namespace simd_avx {
// Only for processors with AVX.
StartTree::BuilderInterface *create_vectorized_builder_unit(StartTree::VectorizedAlgorithm algorithm,
                                                            const char *name, const char *description);
} // namespace simd_avx

#endif
