// The vectorised row scan of the NJ, BIONJ and UPGMA matrices over one eight-lane float vector
// type, and the table in which each instruction-set unit hands its scans to the matrices. The
// matrices themselves (starttree/vectorizedmatrix.h) are baseline code: the units built with
// AVX instructions include this header and their vector types only.
#ifndef MORVANE_STARTTREE_ROWSCAN_H
#define MORVANE_STARTTREE_ROWSCAN_H

#include <cstddef>

// first: the SIMD layer declares its namespaces inline (utils/simd/simdbase.h)
#include "utils/simd/simdbase.h"

namespace StartTree {

// The sentinel of empty candidates and unset minima, in both precisions (as a double it reads
// 9.999999616903162e35).
constexpr float INFINITE_DISTANCE = 1e36f;

// The scans of one instruction set. A scan finds the best column of row r among columns 0
// to r-1, by the value row[c] - offsets[c] (with_offsets) or by the plain distance (plain).
struct RowScanTable {
    void (*with_offsets)(const float *row, const float *offsets, const float *columnNumbers, size_t r,
                         float &bestValue, size_t &bestColumn) = nullptr;
    void (*plain)(const float *row, const float *offsets, const float *columnNumbers, size_t r, float &bestValue,
                  size_t &bestColumn) = nullptr;
};

// The scans of the unit whose entry point is UNIT, fetched once.
template <RowScanTable (*UNIT)()> struct UnitRowScans {
    static const RowScanTable &table() {
        static const RowScanTable scans = UNIT();
        return scans;
    }
};

// Each lane keeps its smallest value and that value's column over the whole blocks ending
// below r (the first block wins a tie); the lanes are then reduced in lane order, and the
// remaining columns are compared one by one. Only strictly smaller values replace a best.
template <class V, class VB, bool SUBTRACT>
void scan_row_vectorized(const float *row, const float *offsets, const float *columnNumbers, size_t r,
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

template <class V, class VB> RowScanTable row_scan_table() {
    RowScanTable table;
    table.with_offsets = &scan_row_vectorized<V, VB, true>;
    table.plain = &scan_row_vectorized<V, VB, false>;
    return table;
}

} // namespace StartTree

// The scans of the AVX and FMA units (starttree/vectorizedbuilders_avx.cpp, _fma.cpp) and of the
// SSE2 halves (starttree/vectorizedbuilders.cpp), in the namespace of their vector types as
// everything those units define, so that no baseline code is ever linked to a copy built with
// their instructions.
namespace simd_fma {
// Only for processors with AVX and FMA (level 8 and above).
StartTree::RowScanTable row_scans();
} // namespace simd_fma
namespace simd_avx {
// Only for processors with AVX.
StartTree::RowScanTable row_scans();
} // namespace simd_avx
namespace simd_sse2 {
StartTree::RowScanTable row_scans();
} // namespace simd_sse2

#endif
