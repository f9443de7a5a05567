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

#ifdef _OPENMP
#include <omp.h>
#endif

namespace StartTree {

// The loops over the rows of a matrix run in parallel only from these sizes on: below them a
// parallel region costs more than it saves, and far more on a busy machine or inside another
// parallel region. Results do not depend on them.
struct ParallelismThresholds {
    size_t scanRows = 256;    // loops over the whole matrix (scans, fills, sorts)
    size_t updateRows = 1024; // loops touching one entry per row (the updates of one join)
};
inline ParallelismThresholds parallelismThresholds;

// The threads worth starting for a loop over the given number of matrix entries: one per
// 16 x scanRows^2 entries (a million at the usual threshold, a few milliseconds of scanning),
// at most the OpenMP thread count. Starting a region and waiting for its last thread costs
// about a millisecond on a busy machine, whose threads sleep or are descheduled while the
// others wait for them: so a join's short loops run on one thread and each scan takes no more
// threads than its work repays, and more threads are never slower than one.
inline int threads_for_entries(double entries) {
#ifdef _OPENMP
    const double perThread = std::max(1.0, 16.0 * double(parallelismThresholds.scanRows) * double(parallelismThresholds.scanRows));
    const double worth = std::floor(entries / perThread);
    return int(std::max(1.0, std::min(double(omp_get_max_threads()), worth)));
#else
    (void)entries;
    return 1;
#endif
}

// Learns, over the scans of one build, whether scanning on several threads beats one thread on
// this machine as it is loaded now, by the wall time per entry of each: a busy machine
// deschedules threads, and every scan then waits for its slowest one. The first scans run on
// several threads, the next ones on one; then the cheaper way is taken, with every 64th scan
// the other way so that its figure follows the matrix as it shrinks and the load as it changes.
class ScanPacer {
public:
    bool chooseParallel() {
        ++scans;
        if (scans <= 2)
            return true;
        if (scans <= 4)
            return false;
        const bool parallelIsCheaper = secondsPerEntry[1] < secondsPerEntry[0];
        return scans % 64 == 0 ? !parallelIsCheaper : parallelIsCheaper;
    }
    void record(bool parallel, double seconds, double entries) {
        const double cost = seconds / std::max(1.0, entries);
        const int way = parallel ? 1 : 0;
        double &figure = secondsPerEntry[way];
        // A figure from many scans ago is stale: the fresh one replaces it.
        const bool stale = figure == 0 || scans - lastRecorded[way] > 8;
        figure = stale ? cost : 0.75 * figure + 0.25 * cost;
        lastRecorded[way] = scans;
    }

private:
    double secondsPerEntry[2] = {0, 0}; // one thread, several threads
    unsigned lastRecorded[2] = {0, 0};
    unsigned scans = 0;
};

// Runs scanRow(r) for every row r = 1 .. rank-1 of a lower triangle, in parallel from
// parallelismThresholds.scanRows rows on (on as many threads as the triangle keeps busy). Handing out single rows costs an atomic step per row,
// which a vectorised scan of a short row does not repay; so the rows are cut into a few runs
// per thread, each of about as many triangle entries, handed out longest rows first. Each row
// is scanned exactly once, by one thread, so results never depend on the threads.
// With a pacer, the scan runs on one thread whenever the pacer has found that cheaper.
template <class F> void for_each_triangle_row(size_t rank, ScanPacer *pacer, F scanRow) {
    if (rank < 2)
        return;
    const double entries = double(rank) * double(rank - 1) / 2;
    int threads = rank >= parallelismThresholds.scanRows ? threads_for_entries(entries) : 1;
    // Only a scan that could run on several threads has a choice to learn from.
    const bool paced = pacer && threads > 1;
    if (paced && !pacer->chooseParallel())
        threads = 1;
    const bool parallel = threads > 1;
#ifdef _OPENMP
    const double start = paced ? omp_get_wtime() : 0.0;
#endif
    size_t runs = 1;
    if (parallel)
        runs = std::min(rank - 1, size_t(4) * size_t(threads));
    // Run k holds the rows from starts[k] to starts[k+1]-1; rows 1..r-1 hold r(r-1)/2 entries.
    std::vector<size_t> starts(runs + 1);
    starts[0] = 1;
    for (size_t k = 1; k < runs; ++k) {
        size_t r = size_t(0.5 + std::sqrt(2.0 * entries * double(k) / double(runs)));
        starts[k] = std::min(rank, std::max(starts[k - 1], r));
    }
    starts[runs] = rank;
    const int64_t count = int64_t(runs);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (parallel)
    for (int64_t k = count - 1; k >= 0; --k)
        for (size_t r = starts[size_t(k)]; r < starts[size_t(k) + 1]; ++r)
            scanRow(r);
#ifdef _OPENMP
    if (paced)
        pacer->record(parallel, omp_get_wtime() - start, entries);
#endif
}

template <class F> void for_each_triangle_row(size_t rank, F scanRow) { for_each_triangle_row(rank, nullptr, scanRow); }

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
