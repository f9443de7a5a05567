// Neighbour joining and its variance-weighted form BIONJ, over the joining loop of
// UPGMA_Matrix. Row totals are kept up to date through every join, never recomputed.
#ifndef MORVANE_STARTTREE_NJMATRIX_H
#define MORVANE_STARTTREE_NJMATRIX_H

#include <string>
#include <vector>

#include "starttree/upgmamatrix.h"

namespace StartTree {

template <class T> class NJMatrix : public UPGMA_Matrix<T> {
public:
    using super = UPGMA_Matrix<T>;

    // Per live row: its row total times 1 / (n - 2) (0 when n < 3).
    mutable std::vector<T> scaledRowTotals;

    NJMatrix();
    ~NJMatrix() override;

    void calculateRowTotals() const override;
    std::string getAlgorithmName() const override;
    // Each row's best candidate by the criterion D[r][c] - m totals[c] - m totals[r].
    void getRowMinima() const override;
    void cluster(size_t a, size_t b) override;
    virtual void calculateScaledRowTotals() const;

protected:
    bool usesRowTotals() const override { return true; }
    // The three-point rule: on additive distances it gives the generating lengths.
    bool finishClustering(progress_display &) override {
        this->finishClusteringByThreePoints();
        return true;
    }
    // 1 / (n - 2) in the precision of T; 0 when n < 3.
    T multiplier() const { return this->n < 3 ? T(0) : T(1) / T(this->n - 2); }
    // The two branch lengths of joining rows a and b.
    void branchLengthsOfJoin(size_t a, size_t b, T &lengthA, T &lengthB) const;
    // Row a's total as the sum of its entries to every live row other than a and b.
    T totalOfJoinedRow(size_t a, size_t b) const;
    // For every live row i other than a and b, on the calling thread: the
    // distance of row a's new cluster to i becomes joinedDistance(D[a][i], D[b][i]) (in both
    // triangles, and row i's total follows it), then alsoForRow(i) does what else the method
    // keeps per row. Afterwards row a's total is summed afresh.
    template <class F, class G> void updateRowsOfJoin(size_t a, size_t b, F joinedDistance, G alsoForRow);
};

template <class T> class BIONJMatrix : public NJMatrix<T> {
public:
    using super = NJMatrix<T>;

    // Variances of the distances; every variance starts equal to its distance.
    Matrix<T> variances;

    BIONJMatrix();
    ~BIONJMatrix() override;

    std::string getAlgorithmName() const override;
    bool loadMatrix(const std::vector<std::string> &names, const double *matrix) override;
    void cluster(size_t a, size_t b) override;
    virtual bool loadMatrixFromFile(const std::string &distanceMatrixFilePath);

protected:
    // Makes the variances a copy of the distances and their row totals.
    void copyDistancesToVariances();
    // The weight of row a's cluster in the join (in [0, 1]).
    T lambdaOfJoin(size_t a, size_t b) const;
};

extern template class NJMatrix<float>;
extern template class NJMatrix<double>;
extern template class BIONJMatrix<float>;
extern template class BIONJMatrix<double>;

} // namespace StartTree

#endif
