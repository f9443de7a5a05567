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
    const size_t slack = 64 / sizeof(T);
    const size_t limit = std::numeric_limits<size_t>::max() / sizeof(T) - slack;
    // Entries of the whole block: rank rows of the square's stride, or the triangle's rows of
    // i entries each rounded up to whole 64-byte units.
    size_t entries = 0;
    if (lowerTriangleOnly) {
        // no more than rank rows of the longest row's stride
        if (strideFor(rank - 1) > limit / rank)
            throw std::bad_alloc();
        for (size_t i = 0; i < rank; ++i)
            entries += strideFor(i);
    } else {
        const size_t stride = strideFor(rank);
        if (stride > limit / rank)
            throw std::bad_alloc();
        entries = rank * stride;
    }
    try {
        block = static_cast<T *>(allocate_block((entries + slack) * sizeof(T)));
        rows = new T *[rank];
        rowTotals = new T[rank];
    } catch (...) {
        freeStorage();
        throw;
    }
    n = rank;
    shrinkAt = lowerTriangleOnly ? 0 : shrinkThreshold(rank);
    T *base = alignedBase();
    size_t offset = 0;
    for (size_t i = 0; i < rank; ++i) {
        rows[i] = base + offset;
        offset += lowerTriangleOnly ? strideFor(i) : strideFor(rank);
        rowTotals[i] = 0;
    }
    for_each_block(team, rank, 16, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i)
            std::fill(rows[i], rows[i] + storedInRow(i), T(0));
    });
}

template <class T> Matrix<T>::~Matrix() {
    n = 0;
    freeStorage();
}

template <class T> void Matrix<T>::calculateRowTotals() const {
    const int64_t count = int64_t(n);
    // Each row's entries before the diagonal, then those after it, in increasing order. A
    // triangle finds the latter down the row's column, in a second pass: the same additions
    // in the same order as in a square.
    for_each_block(team, n, 16, [&](size_t firstRow, size_t endRow) {
        for (int64_t i = int64_t(firstRow); i < int64_t(endRow); ++i) {
            const T *row = rows[i];
            T total = 0;
            for (int64_t j = 0; j < i; ++j)
                total += row[j];
            if (!lowerTriangleOnly)
                for (int64_t j = i + 1; j < count; ++j)
                    total += row[j];
            rowTotals[i] = total;
        }
    });
    if (!lowerTriangleOnly)
        return;
    // Column blocks are independent: each thread adds the rows below into its own totals.
    for_each_block(team, n, 512, [&](size_t firstColumn, size_t endColumn) {
        const int64_t first = int64_t(firstColumn), end = int64_t(endColumn);
        for (int64_t j = first + 1; j < count; ++j) {
            const T *row = rows[j];
            const int64_t stop = std::min(end, j);
            for (int64_t i = first; i < stop; ++i)
                rowTotals[i] += row[i];
        }
    });
}

template <class T> void Matrix<T>::removeRowAndColumn(size_t r) {
    const size_t last = n - 1;
    if (lowerTriangleOnly) {
        // Row r becomes the last row: its entries before column r come from the last row as
        // they are, those below it (column r of the later rows) from the rest of the last row.
        if (r != last) {
            std::memcpy(rows[r], rows[last], r * sizeof(T));
            const T *rowLast = rows[last];
            for (size_t i = r + 1; i < last; ++i)
                rows[i][r] = rowLast[i];
        }
        n = last;
        rowTotals[r] = rowTotals[last];
        rows[last] = nullptr;
        return;
    }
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
