// Rapid (bounded) neighbour joining and BIONJ: each row keeps its distances to earlier
// clusters sorted, and a row scan stops at the first distance that a bound proves can no
// longer beat the best criterion known. The join itself is the base matrix's.
#ifndef MORVANE_STARTTREE_BOUNDINGMATRIX_H
#define MORVANE_STARTTREE_BOUNDINGMATRIX_H

#include <cstddef>
#include <string>
#include <vector>

#include "starttree/njmatrix.h"

namespace StartTree {

// Heap sort over values[start..stop-1] in two halves, moving each index with its value. The
// heap is a forest of two max-heaps rooted at relative positions 0 and 1, the children of k
// being 2k + 2 and 2k + 3.
template <class V, class I> void constructMirroredHeap(V *values, size_t start, size_t stop, I *indices);
// Takes the largest remaining value to the end, repeatedly: the range ends ascending.
template <class V, class I> void extractFromMirroredHeap(V *values, size_t start, size_t stop, I *indices);

template <class T, class SUPER> class BoundingMatrix : public SUPER {
public:
    using super = SUPER;

    std::vector<int> rowOfCluster;               // per cluster index: its row, -1 once joined
    std::vector<T> clusterTotals;                // per cluster index: its row total, -1e36 once joined
    mutable std::vector<T> scaledClusterTotals;  // clusterTotals times 1 / (n - 2)
    mutable std::vector<T> earlierTotalBound;    // largest scaled total of a live earlier cluster
    Matrix<T> sortedDistances;                   // per row: distances to earlier clusters, ascending
    Matrix<int> sortedClusters;                  // the cluster index of each sorted distance
    mutable std::vector<size_t> scanOrder;       // the rows in the order the next scan takes them
    mutable std::vector<bool> scanOrderTaken;
    mutable double entriesReadByLastScan = 0;    // sorted entries the last scan read (0: none yet)

    BoundingMatrix() = default;
    ~BoundingMatrix() override = default;

    std::string getAlgorithmName() const override;
    bool constructTree() override;
    // rowMinima in scan order: per scan position its row's best pair (larger row first).
    void getRowMinima() const override;
    void cluster(size_t a, size_t b) override;

    void decideOnRowScanningOrder() const;
    // Rebuilds row r of the sorted matrices from distance row r, keeping the columns whose
    // cluster index is below clusterLimit.
    void sortRow(size_t r, size_t clusterLimit);

protected:
    // Drops row b of the sorted matrices, the last row taking its place. Sorted rows hold
    // entries of clusters joined since, so they may be longer than the live row count: they
    // are moved whole and never repacked.
    void removeSortedRow(size_t b);
};

extern template class BoundingMatrix<float, NJMatrix<float>>;
extern template class BoundingMatrix<float, BIONJMatrix<float>>;
extern template class BoundingMatrix<double, NJMatrix<double>>;
extern template class BoundingMatrix<double, BIONJMatrix<double>>;

} // namespace StartTree

#endif
