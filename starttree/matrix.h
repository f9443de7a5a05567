// Square matrix storage shared by the distance-tree builders: one allocation, rows on 64-byte
// boundaries and row strides padded to whole 64-byte units, so that vectorised scans can load
// whole aligned vectors. The joining algorithms shrink it one row and column at a time.
#ifndef MORVANE_STARTTREE_MATRIX_H
#define MORVANE_STARTTREE_MATRIX_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "starttree/workteam.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace StartTree {

// The loops over the rows of a matrix run in parallel only from these sizes on: below them a
// parallel region or a hand-out costs more than it saves (a triangle of fewer than about 2000
// rows is scanned from the processor's cache by one thread about as fast as by several, and
// starting or waking threads on a busy machine takes milliseconds). Results do not depend on
// them.
struct ParallelismThresholds {
    size_t scanRows = 2048;         // builds with threads, loops over whole matrices (fills, sorts)
    size_t entriesPerShare = 65536; // matrix entries of one share of a scan handed to a thread;
                                    // scans of fewer than 32 shares (2048 rows) run on the
                                    // calling thread
};
inline ParallelismThresholds parallelismThresholds;

// The threads a build of a matrix of the given rank runs on: all OpenMP threads from
// parallelismThresholds.scanRows rows on, else the calling thread alone.
inline int threads_for_build(size_t rank) {
#ifdef _OPENMP
    return rank >= parallelismThresholds.scanRows ? omp_get_max_threads() : 1;
#else
    (void)rank;
    return 1;
#endif
}

// Runs scanRow(r) for every row r = 1 .. rank-1 of a lower triangle. With a team and a triangle
// of 32 shares or more, the rows are cut into runs of about parallelismThresholds.entriesPerShare
// entries, handed out longest rows first; else the calling thread scans them in order. Each row
// is scanned exactly once, by one thread, so results never depend on the threads.
template <class F> void for_each_triangle_row(WorkTeam *team, size_t rank, F scanRow) {
    if (rank < 2)
        return;
    const double entries = double(rank) * double(rank - 1) / 2;
    const double perShare = double(std::max<size_t>(1, parallelismThresholds.entriesPerShare));
    size_t runs = 1;
    if (team && team->size() > 1 && entries >= 32 * perShare)
        runs = std::min({rank - 1, size_t(entries / perShare), size_t(64) * size_t(team->size())});
    if (runs <= 1) {
        for (size_t r = 1; r < rank; ++r)
            scanRow(r);
        return;
    }
    // Run k holds the rows from starts[k] to starts[k+1]-1; rows 1..r-1 hold r(r-1)/2 entries.
    std::vector<size_t> starts(runs + 1);
    starts[0] = 1;
    for (size_t k = 1; k < runs; ++k) {
        size_t r = size_t(0.5 + std::sqrt(2.0 * entries * double(k) / double(runs)));
        starts[k] = std::min(rank, std::max(starts[k - 1], r));
    }
    starts[runs] = rank;
    team->forEachShare(runs, [&](size_t share) {
        const size_t k = runs - 1 - share;
        for (size_t r = starts[k]; r < starts[k + 1]; ++r)
            scanRow(r);
    });
}

// Runs body(first, end) over consecutive blocks of [0, count) (of at least minimumBlock items):
// shared out among the team when it has several threads and count is at least
// parallelismThresholds.scanRows, else in one block on the calling thread.
template <class F> void for_each_block(WorkTeam *team, size_t count, size_t minimumBlock, F body) {
    if (count == 0)
        return;
    if (!team || team->size() < 2 || count < parallelismThresholds.scanRows) {
        body(size_t(0), count);
        return;
    }
    const size_t block = std::max<size_t>(std::max<size_t>(1, minimumBlock), count / (16 * size_t(team->size())));
    const size_t blocks = (count + block - 1) / block;
    team->forEachShare(blocks, [&](size_t k) { body(k * block, std::min(count, (k + 1) * block)); });
}

// Whether a distance-matrix text of at most maxLength characters (-1: not known) can hold
// rank rows of a name and rank numbers: every token takes a character and a separator. The
// loaders ask before they allocate for a count, which a small file may declare at any size.
bool distanceTextCanHold(uint64_t rank, int64_t maxLength);

template <class T> class Matrix {
public:
    size_t n = 0;        // rows and columns in use, 0 to n-1
    size_t shrinkAt = 0; // the n at which removeRowAndColumn next repacks the storage; 0 never
    T *block = nullptr;  // all rows, with 64 bytes of slack for the alignment of the first
    T **rows = nullptr;  // start of each row inside block
    T *rowTotals = nullptr; // per row, the sum of its entries off the diagonal
    // Whether only the entries below the diagonal are kept (set before setSize): row i holds
    // columns 0 .. i-1, the rows packed one after another, each on a 64-byte boundary. The
    // live triangle is then one compact stretch of memory, half the size of the square, that
    // the scans read as one stream; removing a row moves no other row, so it is never
    // repacked. The matrix is symmetric: entry (i, j) above the diagonal is entry (j, i).
    bool lowerTriangleOnly = false;
    // The threads of the build under way, if any: the loops over the rows share out through them.
    WorkTeam *team = nullptr;

    Matrix() = default;
    Matrix(const Matrix &) = delete;
    Matrix &operator=(const Matrix &) = delete;

    // Discards the contents and makes an rank x rank matrix of zeros with zero row totals.
    // A failed allocation leaves the matrix empty and propagates std::bad_alloc.
    virtual void setSize(size_t rank);
    virtual ~Matrix();
    // Recomputes every row total (the diagonal never counts).
    virtual void calculateRowTotals() const;
    // Removes row and column r: the last row and column take their place.
    void removeRowAndColumn(size_t r);

    // Entry (i, j), i != j, in either layout (as stored in a square; from below the diagonal in
    // a triangle).
    T &entry(size_t i, size_t j) const { return (lowerTriangleOnly && i < j) ? rows[j][i] : rows[i][j]; }
    // Sets entries (i, j) and (j, i), i != j, to value.
    void setSymmetric(size_t i, size_t j, T value) const {
        entry(i, j) = value;
        if (!lowerTriangleOnly)
            rows[j][i] = value;
    }
    // Entries kept in row i: i in a triangle, n in a square.
    size_t storedInRow(size_t i) const { return lowerTriangleOnly ? i : n; }

    // Entries per stored row: rank rounded up to whole 64-byte units of T.
    static size_t strideFor(size_t rank);

protected:
    // First 64-byte boundary inside block.
    T *alignedBase() const;
    void freeStorage();
    // Threshold of the next repacking for a matrix of the given size.
    static size_t shrinkThreshold(size_t rank) { return 2 * rank > 299 ? 2 * rank / 3 : 0; }
};

extern template class Matrix<float>;
extern template class Matrix<double>;
extern template class Matrix<int>;

} // namespace StartTree

#endif
