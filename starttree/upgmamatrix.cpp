/*
 * Loads a distance matrix, from a file or from memory, and turns it into a tree by joining the
 * closest pair of rows again and again. constructTree checks the values, then repeats scan, choice
 * and join until few rows are left, and a finishing step ties those together. Rows 0 to n-1 are
 * the live clusters: clusterOfRow maps each one to its entry in clusters, and a join must update
 * both along with the matrix. Derived matrices replace the scan, the join and the finish but share
 * this loop and recordJoin.
 */
#include "starttree/upgmamatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>

#include "utils/gzstream.h"
#include "utils/progress.h"

template class std::vector<StartTree::Position<float>>;
template class std::vector<StartTree::Position<double>>;

namespace StartTree {

template <class T> UPGMA_Matrix<T>::UPGMA_Matrix() = default;

template <class T> UPGMA_Matrix<T>::~UPGMA_Matrix() = default;

template <class T> void UPGMA_Matrix<T>::setSize(size_t rank) {
    super::setSize(rank);
    // The file reader appends one entry per row, so the map has to start empty for entry i to
    // belong to row i.
    clusterOfRow.clear();
}

template <class T> std::string UPGMA_Matrix<T>::getAlgorithmName() const { return "UPGMA"; }

template <class T> void UPGMA_Matrix<T>::setZippedOutput(bool zipIt) { zipOutput = zipIt; }

template <class T> bool UPGMA_Matrix<T>::loadMatrixFromFile(const std::string &distanceMatrixFilePath) {
    // Declared outside the try block so that the out-of-memory message can still name the count.
    size_t rank = 0;
    try {
        igzstream in;
        // From here on a failed open or a value that does not parse throws, so the reading loop
        // needs no checks of its own and every such failure ends in the handler below.
        in.exceptions(std::ios::failbit | std::ios::badbit);
        in.open(distanceMatrixFilePath.c_str(), std::ios_base::in);
        // The unsigned read would take "-3" as a count near 2^64; a signed count does not parse.
        if ((in >> std::ws).peek() == '-')
            in.setstate(std::ios::failbit);
        in >> rank;
        // a count the file cannot hold fails as a file that ends early does
        if (!distanceTextCanHold(rank, in.rdbuf()->getMaximumDataLength()))
            throw std::ios_base::failure("the file cannot hold " + std::to_string(rank) + " taxa");
        // Allocation waits until the count has been held against the length of the file, so a
        // nonsensical count is refused before memory is requested for it.
        setSize(rank);
        progress_display progress(double(rank), "Loading distance matrix", "loaded", "row");
        for (size_t i = 0; i < rank; ++i) {
            std::string name;
            in >> name;
            clusters.emplace_back(name);
            T *row = this->rows[i];
            for (size_t j = 0; j < rank; ++j) {
                T value;
                in >> value;
                const bool triangle = this->lowerTriangleOnly;
                // Entries right of the diagonal arrive first and wait in the mirrored place until
                // row j is read. If (0, 1) reads 4 and (1, 0) later reads 6, both end up as 5. A
                // triangle has no place for the diagonal, so its value is read and dropped.
                if (j == i) {
                    if (!triangle)
                        row[j] = value;
                } else if (j > i) {
                    // a triangle keeps entry (i, j) where entry (j, i) goes, to compare them
                    if (triangle)
                        this->rows[j][i] = value;
                    else
                        row[j] = value;
                } else {
                    // Asymmetry (or a value that is not a number) is repaired silently.
                    T &mirror = triangle ? row[j] : this->rows[j][i];
                    // A NaN is unequal to everything, itself included, so one on either side takes
                    // this branch, and the mean makes both halves NaN.
                    if (value != mirror) {
                        T mean = (value + mirror) * T(0.5);
                        row[j] = mean;
                        mirror = mean;
                    } else {
                        row[j] = value;
                    }
                }
            }
            clusterOfRow.push_back(i);
            ++progress;
        }
        // the text after the matrix is read too, so that damage there is seen
        in.exceptions(std::ios::badbit);
        // Parse failures no longer throw at this point, so the result is tested and turned into
        // the exception that the handler below expects.
        if (!finish_reading(in))
            throw std::ios_base::failure("the file could not be read whole");
        progress.done();
    } catch (const std::ios_base::failure &) {
        // also a compressed file found cut off or damaged when it is closed
        std::cerr << "Load matrix failed: IO error" << " reading file: " << distanceMatrixFilePath << std::endl;
        return false;
    } catch (const std::bad_alloc &) {
        std::cerr << "Load matrix failed: " << "not enough memory for a distance matrix of " << rank << " taxa"
                  << std::endl;
        return false;
    } catch (const char *message) {
        std::cerr << "Load matrix failed: " << message << std::endl;
        return false;
    } catch (const std::string &message) {
        std::cerr << "Load matrix failed: " << message << std::endl;
        return false;
    }
    // Reached only after a complete load. The call is virtual, so NJ matrices fill their scaled
    // totals here as well.
    this->calculateRowTotals();
    return true;
}

// Reads names.size() squared values from matrix, row after row. Returns false only when setSize
// runs out of memory.
template <class T> bool UPGMA_Matrix<T>::loadMatrix(const std::vector<std::string> &names, const double *matrix) {
    const size_t rank = names.size();
    try {
        setSize(rank);
    } catch (const std::bad_alloc &) {
        std::cerr << "Load matrix failed: " << "not enough memory for a distance matrix of " << rank << " taxa"
                  << std::endl;
        return false;
    }
    clusters.clear();
    for (const std::string &name : names)
        clusters.emplace_back(name);
    // Row i starts as leaf i, which is also cluster i because clusters was emptied before the
    // names went in.
    clusterOfRow.resize(rank);
    for (size_t i = 0; i < rank; ++i)
        clusterOfRow[i] = i;
    const int64_t count = int64_t(rank);
    if (this->lowerTriangleOnly) {
        // A triangle keeps each pair once: where the two halves of the matrix differ (or one
        // is not a number) it keeps their mean, as the file reader does. Tiles keep the reads
        // of the upper half in cache.
        const int64_t tile = 64;
        // Rounds up so that a partial tile at the end counts: 130 rows give 193 / 64 = 3 tiles,
        // the last covering rows 128 and 129. Different tiles fill different rows, so blocks of
        // them can be worked on independently.
        const size_t tiles = (rank + size_t(tile) - 1) / size_t(tile);
        for_each_block(this->team, tiles, 1, [&](size_t firstTile, size_t endTile) {
            for (int64_t rowTile = int64_t(firstTile); rowTile < int64_t(endTile); ++rowTile) {
                const int64_t firstRow = rowTile * tile, endRow = std::min(count, firstRow + tile);
                for (int64_t columnTile = 0; columnTile <= rowTile; ++columnTile) {
                    const int64_t firstColumn = columnTile * tile;
                    for (int64_t i = firstRow; i < endRow; ++i) {
                        T *row = this->rows[i];
                        // On the diagonal tile this stops short of column i, so only entries below
                        // the diagonal are written: in the tile starting at 128, row 129 gets
                        // column 128 alone.
                        const int64_t endColumn = std::min(i, firstColumn + tile);
                        for (int64_t j = firstColumn; j < endColumn; ++j) {
                            const double below = matrix[i * count + j], above = matrix[j * count + i];
                            // The mean is formed in double and rounded to T once. A NaN on either
                            // side fails the comparison and so passes into the result.
                            row[j] = T(below == above ? below : (below + above) * 0.5);
                        }
                    }
                }
            }
        });
    } else {
        // The square form is copied as given, diagonal included.
        for_each_block(this->team, rank, 16, [&](size_t first, size_t end) {
            for (int64_t i = int64_t(first); i < int64_t(end); ++i) {
                T *row = this->rows[i];
                const double *source = matrix + i * count;
                for (int64_t j = 0; j < count; ++j)
                    row[j] = T(source[j]);
            }
        });
    }
    this->calculateRowTotals();
    return true;
}

// Rejects an empty matrix, a distance that is not finite and, for methods that use them, row
// totals that are not finite. Rows are examined in blocks that each write their own slots of
// firstBad, and the message is printed afterwards in row order, so it does not depend on which
// block finished first.
template <class T> bool UPGMA_Matrix<T>::checkMatrixIsUsable() const {
    const size_t rank = this->n;
    if (rank == 0) {
        std::cerr << "Cannot construct a tree from a distance matrix without taxa" << std::endl;
        return false;
    }
    // Per row, the first column holding a value that is not finite (rank when none).
    std::vector<size_t> firstBad(rank, rank);
    for_each_block(this->team, rank, 16, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            const T *row = this->rows[i];
            const size_t stored = this->storedInRow(i);
            for (size_t j = 0; j < stored; ++j)
                if (j != i && !std::isfinite(row[j])) {
                    firstBad[i] = j;
                    break;
                }
        }
    });
    // With bad pairs (2, 1) and (3, 0), the scan of a triangle meets row 2 first, while a square
    // would show (0, 3) in row 0. The second search reproduces the square's answer, so both
    // storage forms report the same pair. It runs only when something bad was found, because it
    // visits every pair.
    if (this->lowerTriangleOnly && std::find_if(firstBad.begin(), firstBad.end(), [&](size_t j) { return j < rank; }) != firstBad.end()) {
        // A triangle keeps each pair once: name the first pair in the order of a square.
        for (size_t i = 0; i < rank; ++i)
            for (size_t j = 0; j < rank && firstBad[i] == rank; ++j)
                if (j != i && !std::isfinite(this->entry(i, j)))
                    firstBad[i] = j;
    }
    for (size_t i = 0; i < rank; ++i)
        if (firstBad[i] < rank) {
            std::cerr << "Cannot construct a tree: the distance between " << clusters[clusterOfRow[i]].name
                      << " and " << clusters[clusterOfRow[firstBad[i]]].name << " is not a finite number"
                      << std::endl;
            return false;
        }
    // Finite distances can still overflow when added: two of 3e38 exceed the largest float.
    if (usesRowTotals())
        for (size_t i = 0; i < rank; ++i)
            if (!std::isfinite(this->rowTotals[i])) {
                std::cerr << "Cannot construct a tree: the distances of " << clusters[clusterOfRow[i]].name
                          << " add up to more than the precision of the builder holds" << std::endl;
                return false;
            }
    return true;
}

// Handles one or two taxa, as the check before it has refused none. Two taxa at distance 6 get
// branches of 3 each; a single taxon simply stays the only cluster.
template <class T> bool UPGMA_Matrix<T>::constructTinyTree() {
    if (this->n == 2) {
        T half = this->rows[1][0] * T(0.5);
        clusters.addCluster(clusterOfRow[0], half, clusterOfRow[1], half);
    }
    this->n = 0;
    return true;
}

template <class T> bool UPGMA_Matrix<T>::chooseBestPosition(Position<T> &best) const {
    T bestValue = T(INFINITE_DISTANCE);
    bool found = false;
    // The strict comparison lets the lowest row win a tie and turns away a NaN. A candidate whose
    // row equals its column is the placeholder of a row without a partner. Values of
    // INFINITE_DISTANCE or more are not joined even though they are finite, which is how the
    // search can come up empty.
    for (const Position<T> &candidate : rowMinima)
        if (candidate.value < bestValue && candidate.row != candidate.column) {
            bestValue = candidate.value;
            best = candidate;
            found = true;
        }
    if (!found)
        std::cerr << "Cannot construct a tree: no pair of taxa can be joined (distances too large)" << std::endl;
    return found;
}

template <class T> bool UPGMA_Matrix<T>::constructTree() {
    if (!checkMatrixIsUsable())
        return false;
    // The finishing steps read rows 0 and 1, or 0 to 2, and the joining loop would leave fewer
    // than three rows untouched, so such small matrices are settled here.
    if (this->n < 3)
        return constructTinyTree();
    const double rank = double(this->n);
    progress_display progress(rank * (rank + 1) / 2, "Constructing " + getAlgorithmName() + " tree");
    bool built = false;
    // The finish is skipped when a join fails, as the rows it relies on would not have been
    // reduced.
    withTeam([&] { built = joinUntilThreeRemain(progress) && finishClustering(progress); });
    if (!built)
        return false;
    progress.done();
    return true;
}

template <class T> bool UPGMA_Matrix<T>::finishClustering(progress_display &progress) {
    if (!joinUntilRemaining(2, progress))
        return false;
    // The last join made the last cluster, which one of the two rows now holds. UPGMA would
    // root the two at half their distance; the tree is written unrooted instead, with the other
    // row as a third child of that cluster, its branch the two branches below that root added
    // up, so that every path between two leaves keeps its UPGMA length.
    const size_t top = clusters.size() - 1;
    const size_t other = clusterOfRow[0] == top ? clusterOfRow[1] : clusterOfRow[0];
    const T distance = this->rows[1][0];
    // If the rows are 8 apart, top has height 3 and other is a leaf, the length is 8 - 3 - 0 = 5:
    // the branches of 1 and 4 below a root at height 4, added up.
    const T length = distance - heightOfCluster(top) - heightOfCluster(other);
    Cluster<T> &root = clusters[top];
    root.links.emplace_back(other, length);
    root.leafCount += clusters[other].leafCount;
    this->n = 0;
    return true;
}

// Returns 0 for a leaf, which has no links. The walk takes as many steps as the first-child path
// is deep.
template <class T> T UPGMA_Matrix<T>::heightOfCluster(size_t clusterIndex) const {
    // Every leaf under a UPGMA cluster is at its height: follow the first child down.
    T height = 0;
    for (const Cluster<T> *c = &clusters[clusterIndex]; !c->links.empty(); c = &clusters[c->links[0].clusterIndex])
        height += c->links[0].length;
    return height;
}

template <class T> bool UPGMA_Matrix<T>::joinUntilRemaining(size_t remaining, progress_display &progress) {
    while (this->n > remaining) {
        getRowMinima();
        Position<T> best;
        if (!chooseBestPosition(best))
            return false;
        // The scan of row r looks only at columns below r, so the column is the smaller index.
        // cluster can therefore count on a < b and find the distance at rows[b][a] even when only
        // the lower triangle is stored. Each call must reduce n by one, or this loop would not
        // end.
        cluster(best.column, best.row);
        progress += double(this->n);
    }
    return true;
}

template <class T> void UPGMA_Matrix<T>::getRowMinima() const { scanRowsForMinima(nullptr); }

namespace {
// SUBTRACT is fixed at compile time, so the plain scan never touches offsets and may be given
// null. The vector is sized before the rows are shared out, and each row then writes only its own
// element.
template <class T, bool SUBTRACT>
void scan_rows_for_minima(T *const *rows, size_t rank, const T *offsets, std::vector<Position<T>> &rowMinima,
                          WorkTeam *team) {
    rowMinima.resize(rank);
    if (rank == 0)
        return;
    // Row 0 has no columns to its left, so it gets a placeholder that chooseBestPosition passes
    // over.
    rowMinima[0] = Position<T>(0, 0, T(INFINITE_DISTANCE), 0);
    for_each_triangle_row(team, rank, [&](size_t r) {
        const T *row = rows[r];
        T best = T(INFINITE_DISTANCE);
        size_t bestColumn = 0;
        for (size_t c = 0; c < r; ++c) {
            T v = SUBTRACT ? row[c] - offsets[c] : row[c];
            if (v < best) {
                // For double matrices the running best is rounded to float, and later columns are
                // compared with that rounded value.
                best = T(float(v));
                bestColumn = c;
            }
        }
        // The row's own offset is the same for all its columns and cannot change which is best, so
        // it is taken off once at the end. A distance of 5 with column offset 4 and row offset 3
        // gives 1 in the loop and -2 here.
        T value = SUBTRACT ? T(float(best - offsets[r])) : best;
        rowMinima[r] = Position<T>(r, bestColumn, value, 0);
    });
}
} // namespace

template <class T> void UPGMA_Matrix<T>::scanRowsForMinima(const T *offsets) const {
    if (offsets)
        scan_rows_for_minima<T, true>(this->rows, this->n, offsets, rowMinima, this->team);
    else
        scan_rows_for_minima<T, false>(this->rows, this->n, offsets, rowMinima, this->team);
}

template <class T> void UPGMA_Matrix<T>::cluster(size_t a, size_t b) {
    const T distance = this->rows[b][a];
    const double weightA = leafCountOfRow(a), weightB = leafCountOfRow(b);
    // Each side counts by its leaves: with 2 leaves in a and 1 in b, distances 6 and 9 to another
    // row become 4 + 3 = 7.
    const double lambda = weightA / (weightA + weightB);
    const double mu = 1.0 - lambda;
    for (size_t i = 0; i < this->n; ++i)
        if (i != a && i != b)
            this->setSymmetric(a, i, T(lambda * this->entry(a, i) + mu * this->entry(b, i)));
    // A branch is the height of the new cluster above its child's.
    const T height = distance * T(0.5);
    // Both heights are looked up before recordJoin gives the two rows other clusters. A join at
    // distance 8 has height 4, so a child of height 3 gets a branch of 1.
    const T lengthA = height - heightOfCluster(clusterOfRow[a]);
    const T lengthB = height - heightOfCluster(clusterOfRow[b]);
    recordJoin(a, b, lengthA, lengthB);
}

// Row a takes the new cluster and row b the cluster of the last row. With n = 5 and b = 3, entry 4
// moves to 3 and the list shrinks to four. The matrix is reduced last, because the index of the
// last row is taken from n before it drops.
template <class T> void UPGMA_Matrix<T>::recordJoin(size_t a, size_t b, T lengthA, T lengthB) {
    clusters.addCluster(clusterOfRow[a], lengthA, clusterOfRow[b], lengthB);
    clusterOfRow[a] = clusters.size() - 1;
    clusterOfRow[b] = clusterOfRow[this->n - 1];
    clusterOfRow.pop_back();
    this->removeRowAndColumn(b);
}

// Makes the root from rows 0 and 1, then hangs row 2 on it as a third child. addCluster is given
// only two children, so the leaves of the third are added by hand.
template <class T> void UPGMA_Matrix<T>::joinLastThree(T length0, T length1, T length2) {
    const size_t third = clusterOfRow[2];
    Cluster<T> &root = clusters.addCluster(clusterOfRow[0], length0, clusterOfRow[1], length1);
    root.links.emplace_back(third, length2);
    root.leafCount += clusters[third].leafCount;
    this->n = 0;
}

template <class T> void UPGMA_Matrix<T>::finishClusteringByThreePoints() {
    T **rows = this->rows;
    // Distances d01 = 5, d02 = 7 and d12 = 6 give branches 3, 2 and 4, which add up to the same
    // three distances in pairs. Halving each term before adding keeps large distances from
    // overflowing T.
    const T d01 = rows[1][0], d02 = rows[2][0], d12 = rows[2][1];
    const T half = T(0.5);
    joinLastThree(half * d01 + half * d02 - half * d12, half * d01 + half * d12 - half * d02,
                  half * d02 + half * d12 - half * d01);
}

template class UPGMA_Matrix<float>;
template class UPGMA_Matrix<double>;

} // namespace StartTree
