// The eight-lane row scans: their tie rules and their agreement with the plain builders. Included
// by one test per instruction-set build of the scans, which defines EIGHT_LANE_SCAN (the fixture's
// name), EIGHT_LANE_LEVEL_MISSING (true where this processor cannot run that build) and
// EIGHT_LANE_SCANS (the scans of that build, as the program's builders take them).
#include <gtest/gtest.h>

#include <omp.h>

#include "starttree/njmatrix.h"
#include "starttree/vectorizedmatrix.h"
#include "tests/starttree/reference_trees.h"
#include "utils/banner.h"


using namespace StartTree;
using namespace reference_trees;

namespace {

using EightLaneNJ = VectorizedMatrix<float, NJMatrix<float>, EIGHT_LANE_SCANS>;
using EightLaneBIONJ = VectorizedMatrix<float, BIONJMatrix<float>, EIGHT_LANE_SCANS>;
using EightLaneUPGMA = VectorizedUPGMA_Matrix<float, EIGHT_LANE_SCANS>;

class EIGHT_LANE_SCAN : public ::testing::Test {
protected:
    void SetUp() override {
        if (EIGHT_LANE_LEVEL_MISSING)
            GTEST_SKIP() << "this processor cannot run the build";
        omp_set_num_threads(4);
    }
    void TearDown() override { parallelismThresholds = usual; }
    const ParallelismThresholds usual = parallelismThresholds;
};

// Row 17 of an 18-taxon matrix: blocks [0, 8) and [8, 16) go through the lanes, column 16 is
// the scalar tail.
DistanceMatrix ties_in_row_17(const std::vector<std::pair<size_t, double>> &entries) {
    DistanceMatrix m;
    for (int i = 0; i < 18; ++i)
        m.names.push_back("t" + std::to_string(i));
    m.d.assign(18 * 18, 5.0);
    for (size_t i = 0; i < 18; ++i)
        m.d[i * 18 + i] = 0;
    for (auto [column, value] : entries)
        m.d[17 * 18 + column] = m.d[column * 18 + 17] = value;
    return m;
}

TEST_F(EIGHT_LANE_SCAN, TiesGoToTheLowerLaneThenTheEarlierBlockAndTheTailOnlyWhenSmaller) {
    struct Case {
        std::vector<std::pair<size_t, double>> entries;
        size_t column;
    };
    const Case cases[] = {
        {{{2, 1.0}, {9, 1.0}}, 9},             // lane 1 (column 9) beats lane 2 (column 2)
        {{{1, 1.0}, {12, 1.0}}, 1},            // lane 1 (column 1) beats lane 4 (column 12)
        {{{3, 1.0}, {11, 1.0}}, 3},            // same lane: the earlier block
        {{{4, 1.0}, {16, 1.0}}, 4},            // the tail must be strictly smaller
        {{{4, 1.0}, {16, 0.5}}, 16},
        {{{15, 2.0}, {0, 2.5}}, 15},
    };
    for (const Case &c : cases) {
        DistanceMatrix m = ties_in_row_17(c.entries);
        EightLaneUPGMA upgma;
        upgma.loadMatrix(m.names, m.d.data());
        upgma.getRowMinima();
        EXPECT_EQ(upgma.rowMinima[17].column, c.column);
        EXPECT_EQ(upgma.rowMinima[17].row, 17u);
    }
    // Rows of up to eight candidates are scanned one by one: the lowest column wins a tie.
    DistanceMatrix m = ties_in_row_17({});
    m.d[8 * 18 + 6] = m.d[6 * 18 + 8] = 1.0;
    m.d[8 * 18 + 2] = m.d[2 * 18 + 8] = 1.0;
    EightLaneUPGMA upgma;
    upgma.loadMatrix(m.names, m.d.data());
    upgma.getRowMinima();
    EXPECT_EQ(upgma.rowMinima[8].column, 2u);
    EXPECT_EQ(upgma.rowMinima[8].value, 1.0f);
    EXPECT_EQ(upgma.getAlgorithmName(), "Vectorized-UPGMA");
}

TEST_F(EIGHT_LANE_SCAN, NeighbourJoiningScoresAndLeafCountGaps) {
    DistanceMatrix m = rounded_to_float(random_matrix(30, 12));
    EightLaneNJ vectorized;
    NJMatrix<float> plain;
    vectorized.loadMatrix(m.names, m.d.data());
    plain.loadMatrix(m.names, m.d.data());
    for (int join = 0; join < 5; ++join) {
        vectorized.getRowMinima();
        plain.getRowMinima();
        for (size_t r = 1; r < plain.n; ++r) {
            EXPECT_EQ(vectorized.rowMinima[r].column, plain.rowMinima[r].column);
            EXPECT_EQ(vectorized.rowMinima[r].value, plain.rowMinima[r].value);
            size_t a = vectorized.clusters[vectorized.clusterOfRow[r]].leafCount;
            size_t b = vectorized.clusters[vectorized.clusterOfRow[vectorized.rowMinima[r].column]].leafCount;
            EXPECT_EQ(vectorized.rowMinima[r].leafCountGap, a > b ? a - b : b - a);
        }
        vectorized.cluster(0, 1);
        plain.cluster(0, 1);
    }
    EXPECT_EQ(vectorized.getAlgorithmName(), "Vectorized-NJ");
}

TEST_F(EIGHT_LANE_SCAN, JoinsTheSamePairsAsThePlainBuilders) {
    for (size_t n : {4, 9, 17, 33, 200}) {
        DistanceMatrix m = rounded_to_float(random_matrix(n, 31 + unsigned(n)));
        SCOPED_TRACE("n = " + std::to_string(n));
        expect_same_joins(build_joins<EightLaneNJ>(m), build_joins<NJMatrix<float>>(m), 0);
        expect_same_joins(build_joins<EightLaneBIONJ>(m), build_joins<BIONJMatrix<float>>(m), 0);
        expect_same_joins(build_joins<EightLaneUPGMA>(m), build_joins<UPGMA_Matrix<float>>(m), 0);
    }
    // Every scan parallel however small, the rows in runs over several threads, against the
    // plain builders' joins (made once, as usual).
    DistanceMatrix m = rounded_to_float(random_matrix(150, 77));
    const auto nj = build_joins<NJMatrix<float>>(m), upgma = build_joins<UPGMA_Matrix<float>>(m);
    parallelismThresholds = ParallelismThresholds{1, 1};
    for (int threads : {3, 8}) {
        omp_set_num_threads(threads);
        SCOPED_TRACE("threads = " + std::to_string(threads));
        expect_same_joins(build_joins<EightLaneNJ>(m), nj, 0);
        expect_same_joins(build_joins<EightLaneUPGMA>(m), upgma, 0);
    }
}

} // namespace
