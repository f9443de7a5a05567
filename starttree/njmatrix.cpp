/*
 * Supplies the joining step of NJ and BIONJ to the loop inherited from UPGMA_Matrix, which picks
 * two rows a and b and calls cluster on them. A join takes its branch lengths from the current row
 * totals, rewrites row a as the joined cluster while correcting the other totals, and drops row b
 * through recordJoin. BIONJ also keeps a matrix of variances, which has to shrink together with
 * the distances so that row numbers mean the same in both.
 */
#include "starttree/njmatrix.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace StartTree {

template <class T> NJMatrix<T>::NJMatrix() = default;

template <class T> NJMatrix<T>::~NJMatrix() = default;

template <class T> BIONJMatrix<T>::BIONJMatrix() = default;

template <class T> BIONJMatrix<T>::~BIONJMatrix() = default;

template <class T> void NJMatrix<T>::calculateRowTotals() const {
    super::calculateRowTotals();
    calculateScaledRowTotals();
}

template <class T> void NJMatrix<T>::calculateScaledRowTotals() const {
    // One entry per row, before every scan: on the calling thread.
    scaledRowTotals.resize(this->n);
    const T m = multiplier();
    for (size_t i = 0; i < this->n; ++i)
        scaledRowTotals[i] = this->rowTotals[i] * m;
}

template <class T> std::string NJMatrix<T>::getAlgorithmName() const { return "NJ"; }

template <class T> void NJMatrix<T>::getRowMinima() const {
    // The last join changed both n and the totals, so the scaled copies are stale until they are
    // rebuilt here.
    calculateScaledRowTotals();
    this->scanRowsForMinima(scaledRowTotals.data());
}

template <class T> void NJMatrix<T>::branchLengthsOfJoin(size_t a, size_t b, T &lengthA, T &lengthB) const {
    const size_t rank = this->n;
    const T half = this->entry(a, b) * T(0.5);
    // With n = 4, D[a][b] = 5 and totals 17 and 14, half is 2.5 and delta is 3 * 0.25 = 0.75,
    // giving lengths 3.25 and 1.75. They add up to D[a][b]; one turns negative when delta
    // outweighs half.
    const T delta = rank < 3 ? T(0) : (this->rowTotals[a] - this->rowTotals[b]) * (T(0.5) / T(rank - 2));
    lengthA = half + delta;
    lengthB = half - delta;
}

template <class T> T NJMatrix<T>::totalOfJoinedRow(size_t a, size_t b) const {
    T total = 0;
    for (size_t j = 0; j < this->n; ++j)
        if (j != a && j != b)
            total += this->entry(a, j);
    return total;
}

template <class T>
template <class F, class G>
void NJMatrix<T>::updateRowsOfJoin(size_t a, size_t b, F joinedDistance, G alsoForRow) {
    T *totals = this->rowTotals;
    // One entry per row (and its mirror): a parallel region per join costs more than it saves,
    // and far more on a busy machine.
    for (size_t i = 0; i < this->n; ++i) {
        if (i == a || i == b)
            continue;
        // Both old distances are read before setSymmetric overwrites D[a][i]; row i's total then
        // loses these two and gains the one that replaces them.
        const T distanceA = this->entry(a, i), distanceB = this->entry(b, i);
        const T joined = joinedDistance(distanceA, distanceB);
        this->setSymmetric(a, i, joined);
        totals[i] += joined - distanceA - distanceB;
        alsoForRow(i);
    }
    // Has to follow the loop, because it sums the entries of row a that the loop has just written.
    totals[a] = totalOfJoinedRow(a, b);
}

template <class T> void NJMatrix<T>::cluster(size_t a, size_t b) {
    T lengthA, lengthB;
    // Taken first, since updateRowsOfJoin changes the totals these lengths depend on. With lengths
    // 3.25 and 1.75, distances 7 and 6 to another row become 3.5 + 3 - 1.625 - 0.875 = 4.
    branchLengthsOfJoin(a, b, lengthA, lengthB);
    const T half = T(0.5);
    updateRowsOfJoin(
        a, b,
        [&](T distanceA, T distanceB) {
            return half * distanceA + half * distanceB - half * lengthA - half * lengthB;
        },
        [](size_t) {});
    this->recordJoin(a, b, lengthA, lengthB);
}

template <class T> std::string BIONJMatrix<T>::getAlgorithmName() const { return "BIONJ"; }

template <class T> void BIONJMatrix<T>::copyDistancesToVariances() {
    const size_t rank = this->n;
    // Set before setSize, so that variance rows are laid out like the distance rows and each can
    // be copied as one block.
    variances.lowerTriangleOnly = this->lowerTriangleOnly;
    variances.team = this->team;
    variances.setSize(rank);
    for_each_block(this->team, rank, 16, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            std::memcpy(variances.rows[i], this->rows[i], this->storedInRow(i) * sizeof(T));
            variances.rowTotals[i] = this->rowTotals[i];
        }
    });
    variances.team = nullptr;
}

template <class T> bool BIONJMatrix<T>::loadMatrixFromFile(const std::string &distanceMatrixFilePath) {
    bool loaded = super::loadMatrixFromFile(distanceMatrixFilePath);
    copyDistancesToVariances();
    return loaded;
}

template <class T> bool BIONJMatrix<T>::loadMatrix(const std::vector<std::string> &names, const double *matrix) {
    bool loaded = super::loadMatrix(names, matrix);
    copyDistancesToVariances();
    return loaded;
}

template <class T> T BIONJMatrix<T>::lambdaOfJoin(size_t a, size_t b) const {
    const size_t rank = this->n;
    const T varianceAB = variances.rows[b][a];
    if (varianceAB == T(0))
        return T(0.5);
    T sum = 0;
    for (size_t k = 0; k < rank; ++k)
        if (k != a && k != b)
            sum += variances.entry(b, k) - variances.entry(a, k);
    // The side with the smaller variances gets more weight: n = 4, varianceAB = 5 and sum = 2 give
    // 0.5 + 2 / (2 * 2 * 5) = 0.6 for row a. Needs n above 2.
    T lambda = T(0.5 + double(sum) / (2.0 * double(rank - 2) * double(varianceAB)));
    // A variance that is not a number gives no weighting to go by: weigh both sides equally,
    // as neighbour joining does.
    if (std::isnan(lambda))
        return T(0.5);
    if (lambda > T(1))
        lambda = T(1);
    if (lambda < T(0))
        lambda = T(0);
    return lambda;
}

template <class T> void BIONJMatrix<T>::cluster(size_t a, size_t b) {
    const T varianceAB = variances.rows[b][a];
    T lengthA, lengthB;
    this->branchLengthsOfJoin(a, b, lengthA, lengthB);
    // Computed before the update, which overwrites the variances of row a that it reads.
    const T lambda = lambdaOfJoin(a, b);
    const T mu = T(1) - lambda;
    this->updateRowsOfJoin(
        a, b,
        [&](T distanceA, T distanceB) {
            return lambda * distanceA + mu * distanceB - (lambda * lengthA + mu * lengthB);
        },
        [&](size_t i) {
            const T variance = lambda * variances.entry(a, i) + mu * variances.entry(b, i) - lambda * mu * varianceAB;
            variances.setSymmetric(a, i, variance);
        });
    variances.removeRowAndColumn(b);
    this->recordJoin(a, b, lengthA, lengthB);
}

template class NJMatrix<float>;
template class NJMatrix<double>;
template class BIONJMatrix<float>;
template class BIONJMatrix<double>;

} // namespace StartTree
