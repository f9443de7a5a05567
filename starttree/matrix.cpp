#include "starttree/matrix.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace StartTree {

template <class T> size_t Matrix<T>::strideFor(size_t rank) {
    const size_t perUnit = 64 / sizeof(T);
    return (rank + perUnit - 1) / perUnit * perUnit;
}

namespace {
// A matrix is read whole at every join. Blocks of two huge pages or more are asked to live on
// huge pages, which spares the processor most of its page-table walks while it streams them
// and while it updates one column across all rows.
const size_t HUGE_PAGE_BYTES = size_t(2) << 20;

void *allocate_block(size_t bytes) {
    const bool large = bytes >= 2 * HUGE_PAGE_BYTES;
    void *memory = nullptr;
    if (posix_memalign(&memory, large ? HUGE_PAGE_BYTES : 64, bytes) != 0 || !memory)
        throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (large)
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}
} // namespace

bool distanceTextCanHold(uint64_t rank, int64_t maxLength) {
    if (maxLength < 0 || rank == 0)
        return true;
    // rank * (rank + 1) tokens of two characters each, less the separator after the last
    const double needed = 2.0 * double(rank) * double(rank + 1) - 1.0;
    return needed <= double(maxLength);
}

template <class T> T *Matrix<T>::alignedBase() const {
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    uintptr_t aligned = (address + 63) & ~uintptr_t(63);
    return block + (aligned - address) / sizeof(T);
}

template <class T> void Matrix<T>::freeStorage() {
    std::free(block);
    delete[] rows;
    delete[] rowTotals;
    block = nullptr;
    rows = nullptr;
    rowTotals = nullptr;
}

template <class T> void Matrix<T>::setSize(size_t rank) {
    n = 0;
    freeStorage();
    if (rank == 0) {
        shrinkAt = 0;
        return;
    }
    const size_t stride = strideFor(rank);
    const size_t slack = 64 / sizeof(T);
    if (stride > (std::numeric_limits<size_t>::max() / sizeof(T) - slack) / rank)
        throw std::bad_alloc();
    try {
        block = static_cast<T *>(allocate_block((rank * stride + slack) * sizeof(T)));
        rows = new T *[rank];
        rowTotals = new T[rank];
    } catch (...) {
        freeStorage();
        throw;
    }
    n = rank;
    shrinkAt = shrinkThreshold(rank);
    T *base = alignedBase();
    for (size_t i = 0; i < rank; ++i) {
        rows[i] = base + i * stride;
        rowTotals[i] = 0;
    }
    const int64_t count = int64_t(rank);
#pragma omp parallel for schedule(static) if (rank >= parallelismThresholds.scanRows)
    for (int64_t i = 0; i < count; ++i) {
        T *row = rows[i];
        for (int64_t j = 0; j < count; ++j)
            row[j] = 0;
    }
}

template <class T> Matrix<T>::~Matrix() {
    n = 0;
    freeStorage();
}

template <class T> void Matrix<T>::calculateRowTotals() const {
    const int64_t count = int64_t(n);
#pragma omp parallel for schedule(static) if (n >= parallelismThresholds.scanRows)
    for (int64_t i = 0; i < count; ++i) {
        const T *row = rows[i];
        T total = 0;
        for (int64_t j = 0; j < i; ++j)
            total += row[j];
        for (int64_t j = i + 1; j < count; ++j)
            total += row[j];
        rowTotals[i] = total;
    }
}

template <class T> void Matrix<T>::removeRowAndColumn(size_t r) {
    const size_t last = n - 1;
    // One entry per row, at every join: never worth a parallel region.
    for (size_t i = 0; i < n; ++i)
        if (i != r)
            rows[i][r] = rows[i][last];
    n = last;
    rowTotals[r] = rowTotals[last];
    T *rowR = rows[r];
    T *rowLast = rows[last];
    rows[last] = nullptr;
    if (r != last) {
        // rows[last][r] already holds the old diagonal entry of the last row.
        std::memmove(rowR, rowLast, n * sizeof(T));
    }
    if (shrinkAt != 0 && n == shrinkAt) {
        if (n > 1) {
            // Every row moves down (or stays); moving in increasing order never overwrites a
            // row that has still to move, and memmove copes with a row overlapping itself.
            const size_t stride = strideFor(n);
            T *base = alignedBase();
            for (size_t i = 1; i < n; ++i) {
                T *destination = base + i * stride;
                if (destination != rows[i])
                    std::memmove(destination, rows[i], n * sizeof(T));
                rows[i] = destination;
            }
            shrinkAt = shrinkThreshold(n);
        } else {
            shrinkAt = 0;
        }
    }
}

template class Matrix<float>;
template class Matrix<double>;
template class Matrix<int>;

} // namespace StartTree
