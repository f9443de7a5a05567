// UPGMA over a distance matrix, and the joining loop that NJ, BIONJ and the vectorised
// builders share: find the best pair over per-row candidates, join it, until three rows
// remain, then finish with three children at the top (UPGMA: the closest pair with the third
// row added to it; NJ: the three-point rule).
#ifndef MORVANE_STARTTREE_UPGMAMATRIX_H
#define MORVANE_STARTTREE_UPGMAMATRIX_H

#include <cstddef>
#include <string>
#include <vector>

#include "starttree/clustertree.h"
#include "starttree/matrix.h"
#include "starttree/rowscan.h" // INFINITE_DISTANCE

class progress_display;

namespace StartTree {

// The best candidate pair found for one row.
template <class T> struct Position {
    size_t row = 0;
    size_t column = 0;
    T value = 0;             // the candidate's score; INFINITE_DISTANCE: no candidate
    size_t leafCountGap = 0; // difference of the two clusters' leaf counts, where recorded
    Position() = default;
    Position(size_t r, size_t c, T v, size_t gap) : row(r), column(c), value(v), leafCountGap(gap) {}
};

} // namespace StartTree

// Instantiated once, in the baseline build, for every unit that uses the candidate lists.
extern template class std::vector<StartTree::Position<float>>;
extern template class std::vector<StartTree::Position<double>>;

namespace StartTree {

template <class T> class UPGMA_Matrix : public Matrix<T> {
public:
    using super = Matrix<T>;

    std::vector<size_t> clusterOfRow;            // per live row, its cluster in clusters
    ClusterTree<T> clusters;                     // leaves, then one cluster per join
    mutable std::vector<Position<T>> rowMinima;  // filled by getRowMinima
    bool zipOutput = false;

    // Defined with the explicit instantiations, so that no other unit emits its own copy.
    UPGMA_Matrix();
    ~UPGMA_Matrix() override;

    void setSize(size_t rank) override;
    virtual std::string getAlgorithmName() const;
    // Takes n names and n x n row-major distances; a square neither checks nor repairs
    // symmetry, a triangle keeps the mean of the two halves where they differ.
    virtual bool loadMatrix(const std::vector<std::string> &names, const double *matrix);
    // Builds the cluster tree, leaving n at 0; false (with a message) for a matrix no tree
    // can be built from.
    virtual bool constructTree();
    virtual void setZippedOutput(bool zipIt);
    virtual void getRowMinima() const;
    // Joins rows a < b into row a; row b is removed.
    virtual void cluster(size_t a, size_t b);

    // Reads the distance-matrix text format, plain or gzip; false (with a message) on failure.
    bool loadMatrixFromFile(const std::string &distanceMatrixFilePath);
    bool writeTreeFile(const std::string &treeFilePath) const { return clusters.writeTreeFile(zipOutput, treeFilePath); }

protected:
    // False, with a message line, for a matrix without taxa, with a distance that is not a
    // finite number, or (for methods that use them) with row totals beyond the number type.
    bool checkMatrixIsUsable() const;
    // Whether the method's criterion uses the row totals.
    virtual bool usesRowTotals() const { return false; }
    // The tree of fewer than three taxa: the leaf alone, or the two leaves at half their
    // distance each.
    bool constructTinyTree();
    // The entry of rowMinima with the strictly smallest value below the sentinel whose row
    // and column differ, the first one winning ties; false (with a message) when none.
    bool chooseBestPosition(Position<T> &best) const;
    // Fills rowMinima with each row's best earlier column by D[r][c] - offsets[c] (value: that
    // minus offsets[r]), or by the plain distance when offsets is null. Bests are kept rounded
    // to single precision; the lowest column wins a tie.
    void scanRowsForMinima(const T *offsets) const;
    // Joins best pairs while more than three rows remain; false (with a message) when no pair
    // can be joined.
    bool joinUntilThreeRemain(progress_display &progress) { return joinUntilRemaining(3, progress); }
    // The same down to the given number of rows.
    bool joinUntilRemaining(size_t remaining, progress_display &progress);
    // Ends the tree once three rows remain, with three children at the top: UPGMA joins the
    // closest pair and adds the third row to that join, the branch to it as long as the path
    // through the UPGMA root would be.
    virtual bool finishClustering(progress_display &progress);
    // Final join of rows 0, 1 and 2 with the lengths that reproduce their three distances
    // exactly (additive three-point rule).
    void finishClusteringByThreePoints();
    // The height of a cluster above its leaves: half the distance at which UPGMA joined it.
    T heightOfCluster(size_t clusterIndex) const;
    // Records the join of rows a and b with the given branch lengths in the cluster tree and
    // the row-to-cluster map, then removes row and column b.
    void recordJoin(size_t a, size_t b, T lengthA, T lengthB);
    // Joins the three remaining rows under one root with the given lengths; n becomes 0.
    void joinLastThree(T length0, T length1, T length2);
    double leafCountOfRow(size_t r) const { return double(clusters[clusterOfRow[r]].leafCount); }

public:
    // Runs body() with team set to the threads of one parallel region for a build of the given
    // rank (the current one by default); inside a build's region, body() just runs.
    template <class Body> void withTeam(Body body, size_t rank = 0) {
        if (this->team) {
            body();
            return;
        }
        with_work_team(threads_for_build(rank ? rank : this->n), [&](WorkTeam &threads) {
            this->team = &threads;
            try {
                body();
            } catch (...) {
                this->team = nullptr;
                throw;
            }
            this->team = nullptr;
        });
    }
};

extern template class UPGMA_Matrix<float>;
extern template class UPGMA_Matrix<double>;

} // namespace StartTree

#endif
