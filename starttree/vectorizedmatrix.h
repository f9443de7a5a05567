// Vectorised row scans for NJ, BIONJ and UPGMA: eight candidate columns at a time, with the
// scaled row totals and the column numbers copied into 64-byte aligned arrays before each scan.
// The joins and the joining loop are the base matrices'. SCANS gives the scans of one
// instruction set (UnitRowScans of starttree/rowscan.h): the matrices are baseline code, and
// only the scans are compiled with the unit's instructions.
#ifndef MORVANE_STARTTREE_VECTORIZEDMATRIX_H
#define MORVANE_STARTTREE_VECTORIZEDMATRIX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "starttree/builder.h"
#include "starttree/njmatrix.h"
#include "starttree/rowscan.h"
#include "starttree/starttree.h"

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

// Fills the matrix's rowMinima by the vectorised scan of every row (in runs of rows shared out
// among the build's team): value best - offsets[r] (the best itself without SUBTRACT), with the
// leaf-count gap of the pair's clusters. columns holds each column number as a float.
template <class SCANS, bool SUBTRACT, class M>
void fill_vectorized_row_minima(const M &matrix, const float *offsets, float *columns) {
    const size_t rank = matrix.n;
    for (size_t i = 0; i < rank; ++i)
        columns[i] = float(i);
    auto &rowMinima = matrix.rowMinima;
    rowMinima.resize(rank);
    if (rank == 0)
        return;
    rowMinima[0] = Position<float>(0, 0, INFINITE_DISTANCE, 0);
    const RowScanTable &scans = SCANS::table();
    auto scan = SUBTRACT ? scans.with_offsets : scans.plain;
    for_each_triangle_row(matrix.team, rank, [&](size_t r) {
        float best;
        size_t column;
        scan(matrix.rows[r], offsets, columns, r, best, column);
        size_t a = matrix.clusters[matrix.clusterOfRow[r]].leafCount;
        size_t b = matrix.clusters[matrix.clusterOfRow[column]].leafCount;
        rowMinima[r] = Position<float>(r, column, SUBTRACT ? best - offsets[r] : best, a > b ? a - b : b - a);
    });
}

template <class T, class SUPER, class SCANS> class VectorizedMatrix : public SUPER {
    static_assert(std::is_same<T, float>::value, "the vectorised scans work on float lanes");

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
        fill_vectorized_row_minima<SCANS, true>(*this, totals, alignedColumnNumbers.data());
    }
};

template <class T, class SCANS> class VectorizedUPGMA_Matrix : public UPGMA_Matrix<T> {
    static_assert(std::is_same<T, float>::value, "the vectorised scans work on float lanes");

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
        fill_vectorized_row_minima<SCANS, false>(*this, nullptr, alignedColumnNumbers.data());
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

// The builder of the algorithm over the scans SCANS.
template <class SCANS>
BuilderInterface *create_vectorized_builder(VectorizedAlgorithm algorithm, const char *name, const char *description) {
    switch (algorithm) {
    case VectorizedAlgorithm::NJ:
        return new Builder<VectorizedMatrix<float, NJMatrix<float>, SCANS>>(name, description);
    case VectorizedAlgorithm::BIONJ:
        return new Builder<VectorizedMatrix<float, BIONJMatrix<float>, SCANS>>(name, description);
    case VectorizedAlgorithm::UPGMA:
        break;
    }
    return new Builder<VectorizedUPGMA_Matrix<float, SCANS>>(name, description);
}

// The scans of each instruction set.
using AVXRowScans = UnitRowScans<&simd_avx::row_scans>;
using FMARowScans = UnitRowScans<&simd_fma::row_scans>;
using SSE2RowScans = UnitRowScans<&simd_sse2::row_scans>;

} // namespace StartTree

#endif
