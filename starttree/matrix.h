// Square matrix storage shared by the distance-tree builders: one allocation, rows on 64-byte
// boundaries and row strides padded to whole 64-byte units, so that vectorised scans can load
// whole aligned vectors. The joining algorithms shrink it one row and column at a time.
#ifndef MORVANE_STARTTREE_MATRIX_H
#define MORVANE_STARTTREE_MATRIX_H

#include <cstddef>

namespace StartTree {

// The loops over the rows of a matrix run in parallel only from these sizes on: below them a
// parallel region costs more than it saves, and far more on a busy machine or inside another
// parallel region. Results do not depend on them.
struct ParallelismThresholds {
    size_t scanRows = 256;    // loops over the whole matrix (scans, fills, sorts)
    size_t updateRows = 2048; // loops touching one entry per row (the updates of one join)
};
inline ParallelismThresholds parallelismThresholds;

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
