/*
 * Builds a neighbour-joining tree while reading only part of the distances at each join. Beside
 * the base class's matrix it keeps, for each row, a list of distances in ascending order with
 * their cluster numbers, so that a scan can stop once a bound shows that no later entry beats the
 * best pair known. constructTree sorts the rows, getRowMinima scans them in the order set by
 * decideOnRowScanningOrder, and cluster updates lists and totals after a join. The lists name
 * clusters, not rows, so they outlive row moves; rowOfCluster translates, with -1 for a cluster
 * already joined.
 */
#include "starttree/boundingmatrix.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "utils/progress.h"

namespace StartTree {

namespace {
// Moves the larger children up into the hole at relative position k of a mirrored heap of count
// positions while they are strictly larger than the value, then puts the value (and its index)
// into the final hole.
template <class V, class I> void sift_into_hole(V *values, I *indices, size_t k, size_t count, V value, I index) {
    for (;;) {
        // The children of k are 2k+2 and 2k+3, which gives the heap two roots: 0 has children 2
        // and 3, and 1 has 4 and 5.
        size_t child = 2 * k + 2;
        if (child >= count)
            break;
        // The second child only when strictly larger, chosen without a branch.
        if (child + 1 < count)
            child += size_t(values[child + 1] > values[child]);
        if (!(values[child] > value))
            break;
        values[k] = values[child];
        indices[k] = indices[child];
        k = child;
    }
    values[k] = value;
    indices[k] = index;
}
} // namespace

// Sifts from the middle down to position 0, so both subtrees of a position are heaps before it is
// handled. The range must hold at least one entry, because position 0 is read in any case.
template <class V, class I> void constructMirroredHeap(V *values, size_t start, size_t stop, I *indices) {
    const size_t count = stop - start;
    V *heap = values + start;
    I *heapIndices = indices + start;
    for (size_t k = count / 2 + 1; k-- > 0;)
        sift_into_hole(heap, heapIndices, k, count, heap[k], heapIndices[k]);
}

// Sorts a finished heap in ascending order by moving the larger root to the end of a shrinking
// range. From 3,1,2 the first pass gives 2,1,3 and the second 1,2,3.
template <class V, class I> void extractFromMirroredHeap(V *values, size_t start, size_t stop, I *indices) {
    V *heap = values + start;
    I *heapIndices = indices + start;
    for (size_t end = stop - start; end-- > 1;) {
        const V taken = heap[end];
        const I takenIndex = heapIndices[end];
        // With end at 1 the only root left is 0, since position 1 is the entry being replaced.
        const size_t root = (end > 1 && heap[1] > heap[0]) ? 1 : 0;
        if (heap[root] > taken) {
            heap[end] = heap[root];
            heapIndices[end] = heapIndices[root];
            sift_into_hole(heap, heapIndices, root, end, taken, takenIndex);
        }
    }
}

template <class T, class SUPER> std::string BoundingMatrix<T, SUPER>::getAlgorithmName() const {
    return "Rapid" + super::getAlgorithmName();
}

// Rebuilds the sorted list of row r from the clusters numbered below clusterLimit, leaving out the
// row itself.
template <class T, class SUPER> void BoundingMatrix<T, SUPER>::sortRow(size_t r, size_t clusterLimit) {
    const T *row = this->rows[r];
    T *values = sortedDistances.rows[r];
    int *clusterIndices = sortedClusters.rows[r];
    size_t kept = 0;
    for (size_t j = 0; j < this->n; ++j) {
        // Written before the test and overwritten by the next candidate when kept does not
        // advance. Row r itself is not kept, so kept stays below n and the sentinel still fits.
        values[kept] = row[j];
        clusterIndices[kept] = int(this->clusterOfRow[j]);
        if (this->clusterOfRow[j] < clusterLimit && j != r)
            ++kept;
    }
    values[kept] = T(INFINITE_DISTANCE);
    clusterIndices[kept] = int(this->clusterOfRow[r]);
    if (kept >= 2) {
        constructMirroredHeap(values, 0, kept, clusterIndices);
        extractFromMirroredHeap(values, 0, kept, clusterIndices);
    }
}

// Drops row b by swapping row pointers with the last row, matching the move of the last row into b
// in the main matrix. No distances are copied.
template <class T, class SUPER> void BoundingMatrix<T, SUPER>::removeSortedRow(size_t b) {
    const size_t last = sortedDistances.n - 1;
    std::swap(sortedDistances.rows[b], sortedDistances.rows[last]);
    std::swap(sortedClusters.rows[b], sortedClusters.rows[last]);
    sortedDistances.n = last;
    sortedClusters.n = last;
}

template <class T, class SUPER> bool BoundingMatrix<T, SUPER>::constructTree() {
    if (!this->checkMatrixIsUsable())
        return false;
    if (this->n < 3)
        return this->constructTinyTree();
    const size_t rank = this->n;
    rowOfCluster.resize(rank);
    clusterTotals.resize(rank);
    scaledClusterTotals.assign(rank, T(0));
    earlierTotalBound.assign(rank, T(0));
    scanOrderTaken.assign(rank, false);
    scanOrder.resize(rank);
    for (size_t i = 0; i < rank; ++i) {
        rowOfCluster[i] = int(i);
        clusterTotals[i] = this->rowTotals[i];
    }
    sortedDistances.setSize(rank);
    sortedClusters.setSize(rank);
    sortedDistances.shrinkAt = 0;
    sortedClusters.shrinkAt = 0;
    bool built = false;
    this->withTeam([&] {
        {
            progress_display progress(double(rank), "Setting up auxiliary I and S matrices", "sorting", "row");
            for_each_block(this->team, rank, 1, [&](size_t first, size_t end) {
                for (size_t r = first; r < end; ++r) {
                    // Rows and clusters have the same numbers at this point, so limit r stores
                    // each pair once, in the row of the higher cluster. The scan bound relies on
                    // this.
                    sortRow(r, r);
                    ++progress;
                }
            });
            progress.done();
        }
        // With no earlier minima, the first scan takes the rows in plain order.
        this->rowMinima.clear();
        entriesReadByLastScan = 0;
        progress_display progress(double(rank) * double(rank + 1) / 2,
                                  "Constructing " + getAlgorithmName() + " tree");
        if (!this->joinUntilThreeRemain(progress))
            return;
        this->finishClusteringByThreePoints();
        progress.done();
        built = true;
    });
    return built;
}

// Puts rows that gave small values in the previous scan first, so that the bound tightens early.
// The result holds each current row exactly once, as getRowMinima needs.
template <class T, class SUPER> void BoundingMatrix<T, SUPER>::decideOnRowScanningOrder() const {
    auto &minima = this->rowMinima;
    const size_t rank = this->n;
    if (minima.size() >= 2) {
        // Halving passes bring small values to the front (the list is not fully sorted).
        size_t m = minima.size();
        // Each pass compares entry k with entry k + half: 5,3,4,1 becomes 4,1,5,3 and then
        // 1,4,5,3. The smallest ends in front; the rest is only roughly ordered.
        while (m != 1) {
            const size_t half = (m + 1) / 2;
            for (size_t k = 0; k < m / 2; ++k) {
                Position<T> &early = minima[k], &late = minima[k + half];
                if (late.value < early.value || (late.value == early.value && late.leafCountGap < early.leafCountGap))
                    std::swap(early, late);
            }
            m = half;
        }
    }
    for (size_t r = 0; r < rank; ++r)
        scanOrderTaken[r] = false;
    scanOrder.clear();
    // The minima predate the last join, so a row number may now lie past the end; it counts as
    // cluster 0 here and is dropped below unless the column replaces it.
    auto clusterOf = [&](size_t row) { return row < rank ? this->clusterOfRow[row] : size_t(0); };
    for (const Position<T> &entry : minima) {
        if (!(entry.value < T(INFINITE_DISTANCE)))
            break;
        size_t row = entry.row;
        // The pair is listed in the row of its higher-numbered cluster, so that is the row worth
        // scanning early.
        if (entry.column < rank && clusterOf(row) < this->clusterOfRow[entry.column])
            row = entry.column;
        if (row < rank && !scanOrderTaken[row]) {
            scanOrder.push_back(row);
            scanOrderTaken[row] = true;
        }
    }
    for (size_t r = 0; r < rank; ++r)
        if (!scanOrderTaken[r])
            scanOrder.push_back(r);
}

template <class T, class SUPER> void BoundingMatrix<T, SUPER>::getRowMinima() const {
    const size_t rank = this->n;
    const T m = rank < 3 ? T(0) : T(1) / T(rank - 2);
    T runningMaximum = -T(INFINITE_DISTANCE);
    for (size_t c = 0; c < clusterTotals.size(); ++c) {
        scaledClusterTotals[c] = clusterTotals[c] * m;
        // The largest scaled total among live clusters numbered below c, which covers every live
        // partner that the row of c can list.
        earlierTotalBound[c] = runningMaximum;
        if (rowOfCluster[c] >= 0 && scaledClusterTotals[c] > runningMaximum)
            runningMaximum = scaledClusterTotals[c];
    }
    decideOnRowScanningOrder();
    auto &rowMinima = this->rowMinima;
    rowMinima.resize(rank);
    // A stale read only loosens a row's bound, so the lock is taken only to lower it.
    std::atomic<T> sharedBest{T(INFINITE_DISTANCE)};
    std::atomic<size_t> entriesRead{0};
    auto scanPositions = [&](size_t first, size_t end) {
        size_t read = 0;
        for (size_t p = first; p < end; ++p) {
            const size_t r = scanOrder[p];
            const int c = int(this->clusterOfRow[r]);
            const T startingBest = sharedBest.load(std::memory_order_relaxed);
            T best = startingBest;
            const T rowTerm = this->rowTotals[r] * m;
            const T earlier = earlierTotalBound[c];
            // A distance at or above this bound cannot give a value below best. With best -10,
            // earlier 7 and rowTerm 6 the bound is 3, and a distance of 3 gives at least 3 - 7 - 6
            // = -10.
            T bound = earlier + best + rowTerm;
            T rowBest = T(INFINITE_DISTANCE);
            size_t pairRow = r, pairColumn = 0;
            const T *distances = sortedDistances.rows[r];
            const int *clusterIndices = sortedClusters.rows[r];
            // The sentinel (1e36, with the row's own cluster index) ends every row.
            size_t k = 0;
            // The index test ends the scan at the sentinel even if the bound lies above it.
            for (; bound > distances[k] && clusterIndices[k] != c; ++k) {
                const int other = clusterIndices[k];
                const T v = distances[k] - scaledClusterTotals[other] - rowTerm;
                if (v < rowBest) {
                    const int otherRow = rowOfCluster[other];
                    // Lists keep entries of joined clusters. Their total of -1e36 is scaled by m,
                    // so with 4 rows v is near 5e35, still below the initial rowBest; only this
                    // test rejects them.
                    if (otherRow < 0)
                        continue;
                    pairRow = std::max(r, size_t(otherRow));
                    pairColumn = std::min(r, size_t(otherRow));
                    if (v < best) {
                        best = v;
                        bound = earlier + v + rowTerm;
                    }
                    rowBest = v;
                }
            }
            read += k + 1;
            // Stored by scan position, not by row, so each slot has one writer. A row cut short by
            // the bound may report an infinite value or one that is not its true minimum.
            rowMinima[p] = Position<T>(pairRow, pairColumn, rowBest, 0);
            if (rowBest < startingBest) {
#pragma omp critical(checkmin)
                // Tested again under the lock, because another thread may have stored a lower
                // value since startingBest was read.
                if (rowBest < sharedBest.load(std::memory_order_relaxed))
                    sharedBest.store(rowBest, std::memory_order_relaxed);
            }
        }
        entriesRead.fetch_add(read, std::memory_order_relaxed);
    };
    // The bound leaves most of each sorted row unread: the entries the previous scan read tell
    // how many shares this one is worth (the first scan assumes the whole triangle). The
    // shares are taken in scan order, so the most promising rows are scanned first.
    const double expected = entriesReadByLastScan > 0 ? entriesReadByLastScan : 0.5 * double(rank) * double(rank);
    const double perShare = double(std::max<size_t>(1, parallelismThresholds.entriesPerShare));
    WorkTeam *team = this->team;
    size_t shares = 1;
    if (team && team->size() > 1 && expected >= 32 * perShare)
        shares = std::min({rank, size_t(expected / perShare), size_t(64) * size_t(team->size())});
    if (shares <= 1) {
        scanPositions(0, rank);
    } else {
        // Rounded up, so there may be fewer parts than shares: 1000 rows in 300 shares make 250
        // parts of 4 rows.
        const size_t perPart = (rank + shares - 1) / shares;
        team->forEachShare((rank + perPart - 1) / perPart,
                           [&](size_t k) { scanPositions(k * perPart, std::min(rank, (k + 1) * perPart)); });
    }
    entriesReadByLastScan = double(entriesRead.load());
}

template <class T, class SUPER> void BoundingMatrix<T, SUPER>::cluster(size_t a, size_t b) {
    // Cluster numbers must be read before the base class joins the rows, since the join renumbers
    // them.
    const size_t clusterA = this->clusterOfRow[a], clusterB = this->clusterOfRow[b];
    const size_t clusterLast = this->clusterOfRow[this->n - 1];
    rowOfCluster[clusterA] = -1;
    rowOfCluster[clusterB] = -1;
    clusterTotals[clusterA] = -T(INFINITE_DISTANCE);
    clusterTotals[clusterB] = -T(INFINITE_DISTANCE);
    super::cluster(a, b);
    // When b was the last row, nothing moved into its place.
    if (b < this->n)
        rowOfCluster[clusterLast] = int(b);
    // The new cluster takes the next number and lives in row a; the arrays indexed by cluster grow
    // by one with it.
    rowOfCluster.push_back(int(a));
    clusterTotals.push_back(T(0));
    scaledClusterTotals.push_back(T(0));
    earlierTotalBound.push_back(T(0));
    removeSortedRow(b);
    for (T &total : clusterTotals)
        total = -T(INFINITE_DISTANCE);
    // Only clusters that still have a row get a total back, so joined ones cannot raise the bound.
    for (size_t r = 0; r < this->n; ++r)
        clusterTotals[this->clusterOfRow[r]] = this->rowTotals[r];
    // The limit lies above all existing cluster numbers, so the new row lists every other live
    // cluster. Older rows need no entry for the new one.
    sortRow(a, this->clusters.size());
}

// The member templates are defined in this source file, so other sources can link only against the
// combinations instantiated here.
template class BoundingMatrix<float, NJMatrix<float>>;
template class BoundingMatrix<float, BIONJMatrix<float>>;
template class BoundingMatrix<double, NJMatrix<double>>;
template class BoundingMatrix<double, BIONJMatrix<double>>;

template void constructMirroredHeap(float *, size_t, size_t, int *);
template void constructMirroredHeap(double *, size_t, size_t, int *);
template void extractFromMirroredHeap(float *, size_t, size_t, int *);
template void extractFromMirroredHeap(double *, size_t, size_t, int *);

} // namespace StartTree
