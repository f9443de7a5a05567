// The distance-tree methods against an independent straightforward implementation, the bounded
// and vectorised variants against the plain ones, degenerate matrices, and the registry.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <regex>
#include <set>
#include <typeinfo>
#include <string>
#include <vector>

#include "starttree/boundingmatrix.h"
#include "starttree/njmatrix.h"
#include "starttree/starttree.h"
#include "starttree/upgmamatrix.h"
#include "starttree/vectorizedmatrix.h"
#include "tests/starttree/reference_trees.h"
#include "tests/utils/scratch_folder.h"
#include "utils/simd/vec4f.h"
#include "utils/tools.h"

using namespace StartTree;
using namespace reference_trees;

namespace {

// More than one thread, independent of how busy the machine is.
const int THREADS = [] {
    omp_set_num_threads(4);
    return 4;
}();

const size_t SIZES[] = {3, 4, 5, 9, 17, 40, 160};

// The double-precision classes join best pairs with the lengths of the plain method (from 150
// taxa on, the joins also go through the repacking of the storage). Their scans compare
// criteria rounded to single precision, hence the tie tolerance.
TEST(DistanceTrees, DoublePrecisionMethodsMatchTheStraightforwardOnes) {
    for (size_t n : SIZES)
        for (unsigned seed : {1u, 2u}) {
            DistanceMatrix m = random_matrix(n, seed * 100 + unsigned(n));
            SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed));
            const double tie = 1e-6;
            expect_joins_of_method(build_joins<NJMatrix<double>>(m), m, Method::NJ, 1e-9, tie);
            expect_joins_of_method(build_joins<BIONJMatrix<double>>(m), m, Method::BIONJ, 1e-9, tie);
            expect_joins_of_method(build_joins<UPGMA_Matrix<double>>(m), m, Method::UPGMA, 1e-9, tie);
            expect_joins_of_method(build_joins<BoundingMatrix<double, NJMatrix<double>>>(m), m, Method::NJ, 1e-9, tie);
            expect_joins_of_method(build_joins<BoundingMatrix<double, BIONJMatrix<double>>>(m), m, Method::BIONJ, 1e-9, tie);
        }
}

// The pairs of the first joins agree exactly (with four clusters left, neighbour joining has
// two pairs of equal criterion, and rounding picks one).
void expect_same_pairs(const std::vector<Join> &a, const std::vector<Join> &b, size_t count) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < count && k < a.size(); ++k) {
        std::set<LeafSet> pairA, pairB;
        for (const auto &child : a[k])
            pairA.insert(child.first);
        for (const auto &child : b[k])
            pairB.insert(child.first);
        EXPECT_EQ(pairA, pairB) << "join " << k;
    }
}

// The single-precision classes of the registry's builders join best pairs with lengths to
// single precision; the bounded and vectorised ones join the same pairs as their plain builder.
TEST(DistanceTrees, SinglePrecisionVariantsJoinTheSamePairs) {
    using VectorizedNJ = VectorizedMatrix<float, NJMatrix<float>, SSE2RowScans>;
    using VectorizedBIONJ = VectorizedMatrix<float, BIONJMatrix<float>, SSE2RowScans>;
    using VectorizedUPGMA = VectorizedUPGMA_Matrix<float, SSE2RowScans>;
    for (size_t n : SIZES) {
        DistanceMatrix m = rounded_to_float(random_matrix(n, 7 + unsigned(n)));
        SCOPED_TRACE("n = " + std::to_string(n));
        const double length = 1e-4, tie = 1e-5;
        const size_t beforeTie = n > 4 ? n - 4 : 0;
        auto nj = build_joins<NJMatrix<float>>(m), bionj = build_joins<BIONJMatrix<float>>(m),
             upgma = build_joins<UPGMA_Matrix<float>>(m);
        auto rapidNJ = build_joins<BoundingMatrix<float, NJMatrix<float>>>(m);
        auto rapidBIONJ = build_joins<BoundingMatrix<float, BIONJMatrix<float>>>(m);
        expect_joins_of_method(nj, m, Method::NJ, length, tie);
        expect_joins_of_method(bionj, m, Method::BIONJ, length, tie);
        expect_joins_of_method(upgma, m, Method::UPGMA, length, tie);
        expect_joins_of_method(rapidNJ, m, Method::NJ, length, tie);
        expect_joins_of_method(rapidBIONJ, m, Method::BIONJ, length, tie);
        expect_same_pairs(rapidNJ, nj, beforeTie);
        expect_same_pairs(rapidBIONJ, bionj, beforeTie);
        expect_same_joins(build_joins<VectorizedNJ>(m), nj, 0);
        expect_same_joins(build_joins<VectorizedBIONJ>(m), bionj, 0);
        expect_same_joins(build_joins<VectorizedUPGMA>(m), upgma, 0);
    }
}

// Distances of a tree with a little noise: many rows are abandoned early by the bound, yet
// every join must be of a best pair; and every method gives the same with one thread and with
// several.
TEST(DistanceTrees, BestPairsOnTreeLikeMatricesWithAnyNumberOfThreads) {
    const size_t n = 300;
    std::mt19937_64 engine(99);
    std::uniform_real_distribution<double> branch(0.01, 0.2), noise(0.0, 1e-3);
    // Leaves of a random caterpillar with random pendant and inner branches.
    std::vector<double> depth(n), pendant(n);
    double spine = 0;
    for (size_t i = 0; i < n; ++i) {
        spine += branch(engine);
        depth[i] = spine;
        pendant[i] = branch(engine);
    }
    DistanceMatrix m = random_matrix(n, 5);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            m.d[i * n + j] = m.d[j * n + i] = depth[i] - depth[j] + pendant[i] + pendant[j] + noise(engine);
    // One thread against the straightforward method; then several threads, with every loop
    // parallel however small, must make the very same joins (so they are of best pairs too).
    const ParallelismThresholds usual = parallelismThresholds;
    omp_set_num_threads(1);
    const auto rapidNJ = build_joins<BoundingMatrix<double, NJMatrix<double>>>(m);
    const auto rapidBIONJ = build_joins<BoundingMatrix<double, BIONJMatrix<double>>>(m);
    const auto nj = build_joins<NJMatrix<double>>(m), bionj = build_joins<BIONJMatrix<double>>(m),
               upgma = build_joins<UPGMA_Matrix<double>>(m);
    expect_joins_of_method(rapidNJ, m, Method::NJ, 1e-9, 1e-6);
    expect_joins_of_method(rapidBIONJ, m, Method::BIONJ, 1e-9, 1e-6);
    expect_joins_of_method(nj, m, Method::NJ, 1e-9, 1e-6);
    expect_joins_of_method(bionj, m, Method::BIONJ, 1e-9, 1e-6);
    expect_joins_of_method(upgma, m, Method::UPGMA, 1e-9, 1e-6);
    omp_set_num_threads(4);
    parallelismThresholds = ParallelismThresholds{1, 1};
    expect_same_joins(build_joins<BoundingMatrix<double, NJMatrix<double>>>(m), rapidNJ, 1e-12);
    expect_same_joins(build_joins<BoundingMatrix<double, BIONJMatrix<double>>>(m), rapidBIONJ, 1e-12);
    expect_same_joins(build_joins<NJMatrix<double>>(m), nj, 1e-12);
    expect_same_joins(build_joins<BIONJMatrix<double>>(m), bionj, 1e-12);
    expect_same_joins(build_joins<UPGMA_Matrix<double>>(m), upgma, 1e-12);
    parallelismThresholds = usual;
    omp_set_num_threads(THREADS);
}

TEST(DistanceTrees, UPGMAOnAHandComputedMatrix) {
    // a-b join at height 1 (lengths 1 each); c is 6 from a and 8 from b, so 7 from {a,b}; d is
    // 10 from a, 12 from b: 11 from {a,b}. {a,b} and c join at height 3.5: lengths 2.5 and 3.5.
    // d is (2 x 11 + 9) / 3 = 31/3 from {a,b,c}: UPGMA's root at 31/6 is left out, so d is the
    // third child of that join, 31/3 - 3.5 away.
    DistanceMatrix m;
    m.names = {"a", "b", "c", "d"};
    m.d = {0, 2, 6, 10, 2, 0, 8, 12, 6, 8, 0, 9, 10, 12, 9, 0};
    std::vector<Join> expected = {Join{{{"a"}, 1.0}, {{"b"}, 1.0}},
                                  Join{{{"a", "b"}, 2.5}, {{"c"}, 3.5}, {{"d"}, 31.0 / 3 - 3.5}}};
    expect_same_joins(build_joins<UPGMA_Matrix<double>>(m), expected, 1e-12);
    expect_same_joins(build_joins<UPGMA_Matrix<float>>(m), expected, 1e-6);
    // Three taxa: x-y at height 1.5, z (6 + 9) / 2 = 7.5 from them: the one join, z 6 away.
    DistanceMatrix three;
    three.names = {"x", "y", "z"};
    three.d = {0, 3, 6, 3, 0, 9, 6, 9, 0};
    expect_same_joins(build_joins<UPGMA_Matrix<double>>(three),
                      {Join{{{"x"}, 1.5}, {{"y"}, 1.5}, {{"z"}, 6.0}}}, 1e-12);
}

// A taxon at the sentinel distance or beyond from every other has no candidate: UPGMA adds it
// only as the third child of the last join. When no pair at all is below the sentinel, the tree
// is refused.
TEST(DistanceTrees, UPGMANeverJoinsARowWithoutCandidates) {
    DistanceMatrix m = random_matrix(6, 21);
    for (size_t i = 0; i < 5; ++i)
        m.d[i * 6 + 5] = m.d[5 * 6 + i] = 2e36;
    for (const auto &joins : {build_joins<UPGMA_Matrix<double>>(m), build_joins<UPGMA_Matrix<float>>(m)}) {
        ASSERT_EQ(joins.size(), 4u);
        for (size_t k = 0; k < 3; ++k)
            for (const auto &child : joins[k])
                EXPECT_EQ(child.first.count("t5"), 0u) << "join " << k;
        EXPECT_EQ(joins[3].size(), 3u);
        EXPECT_EQ(joins[3].count(LeafSet{"t5"}), 1u);
    }
    std::vector<double> far(25, 2e36);
    for (size_t i = 0; i < 5; ++i)
        far[i * 6] = 0;
    UPGMA_Matrix<float> upgma;
    upgma.loadMatrix({"a", "b", "c", "d", "e"}, far.data());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(upgma.constructTree());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot construct a tree: no pair of taxa can be joined (distances too large)\n");
}

// The algorithm names, which the progress titles of the joining loops show.
TEST(DistanceTrees, AlgorithmNamesOfEveryMatrixClass) {
    EXPECT_EQ(UPGMA_Matrix<float>().getAlgorithmName(), "UPGMA");
    EXPECT_EQ(NJMatrix<float>().getAlgorithmName(), "NJ");
    EXPECT_EQ(BIONJMatrix<double>().getAlgorithmName(), "BIONJ");
    EXPECT_EQ((BoundingMatrix<float, NJMatrix<float>>().getAlgorithmName()), "RapidNJ");
    EXPECT_EQ((BoundingMatrix<double, BIONJMatrix<double>>().getAlgorithmName()), "RapidBIONJ");
    EXPECT_EQ((VectorizedMatrix<float, BIONJMatrix<float>, SSE2RowScans>().getAlgorithmName()),
              "Vectorized-BIONJ");
}

// A scan of a matrix without rows finds nothing (and writes nothing).
TEST(DistanceTrees, ScansOfAnEmptyMatrixFindNothing) {
    UPGMA_Matrix<double> upgma;
    NJMatrix<float> nj;
    VectorizedMatrix<float, NJMatrix<float>, SSE2RowScans> vectorized;
    VectorizedUPGMA_Matrix<float, SSE2RowScans> vectorizedUPGMA;
    upgma.getRowMinima();
    nj.getRowMinima();
    vectorized.getRowMinima();
    vectorizedUPGMA.getRowMinima();
    EXPECT_TRUE(upgma.rowMinima.empty() && nj.rowMinima.empty() && vectorized.rowMinima.empty() &&
                vectorizedUPGMA.rowMinima.empty());
}

// Ties in the plain scans go to the first candidate met: the lower row, then the lower column.
TEST(DistanceTrees, PlainScansBreakTiesByRowThenColumn) {
    DistanceMatrix m;
    m.names = {"a", "b", "c", "d", "e"};
    // Smallest distance 1 at (2,0), (2,1) and (4,3): row 2, column 0 wins.
    m.d = {0, 5, 1, 5, 5, 5, 0, 1, 5, 5, 1, 1, 0, 5, 5, 5, 5, 5, 0, 1, 5, 5, 5, 1, 0};
    auto joins = build_joins<UPGMA_Matrix<double>>(m);
    ASSERT_FALSE(joins.empty());
    EXPECT_EQ(joins[0].begin()->first, LeafSet{"a"});
    EXPECT_EQ(std::next(joins[0].begin())->first, LeafSet{"c"});
    // In double precision a later column must be below the best rounded to single precision.
    UPGMA_Matrix<double> close;
    const double d[9] = {0, 0, 1.0000000001, 0, 0, 1.00000000005, 1.0000000001, 1.00000000005, 0};
    close.loadMatrix({"p", "q", "r"}, d);
    close.getRowMinima();
    EXPECT_EQ(close.rowMinima[2].column, 0u);
    EXPECT_EQ(close.rowMinima[2].value, double(1.0f));
}

TEST(DistanceTrees, BIONJWeightsClampAndFallBackToNeighbourJoining) {
    // Zero variance between the joined pair: lambda 1/2, the join is neighbour joining's.
    DistanceMatrix m = random_matrix(6, 3);
    BIONJMatrix<double> bionj;
    NJMatrix<double> nj;
    bionj.loadMatrix(m.names, m.d.data());
    nj.loadMatrix(m.names, m.d.data());
    nj.getRowMinima();
    Position<double> best;
    for (const auto &p : nj.rowMinima)
        if (p.row != p.column && (best.row == best.column || p.value < best.value))
            best = p;
    bionj.variances.rows[best.row][best.column] = bionj.variances.rows[best.column][best.row] = 0;
    bionj.cluster(best.column, best.row);
    nj.cluster(best.column, best.row);
    for (size_t i = 0; i < nj.n; ++i)
        for (size_t j = 0; j < nj.n; ++j)
            EXPECT_NEAR(bionj.rows[i][j], nj.rows[i][j], 1e-12);
    // A weight outside [0, 1] is clamped: with lambda 1 the new distances are D[a][i] - lengthA
    // and the new variances row a's old ones.
    BIONJMatrix<double> clamped;
    const double d[16] = {0, 1, 2, 3, 1, 0, 2.5, 3.5, 2, 2.5, 0, 4, 3, 3.5, 4, 0};
    clamped.loadMatrix({"a", "b", "c", "d"}, d);
    clamped.variances.rows[1][0] = clamped.variances.rows[0][1] = 0.01; // tiny Vab, large weight
    const double lengthA = 0.5 + (6.0 - 7.0) / 4;
    clamped.cluster(0, 1);
    EXPECT_NEAR(clamped.rows[0][1], 3 - lengthA, 1e-12); // row d moved into row 1
    EXPECT_NEAR(clamped.rows[0][2], 2 - lengthA, 1e-12);
    EXPECT_NEAR(clamped.variances.rows[0][2], 2, 1e-12);
    EXPECT_NEAR(clamped.variances.rows[0][1], 3, 1e-12);
}

// ---------------------------------------------------------------------------------------
// Bounded builder internals
// ---------------------------------------------------------------------------------------

TEST(BoundingMatrix, MirroredHeapSortsValuesWithTheirIndices) {
    std::mt19937 engine(11);
    for (size_t count : {2, 3, 4, 5, 8, 17, 100, 1000}) {
        std::vector<float> values(count + 6);
        std::vector<int> indices(count + 6);
        std::uniform_int_distribution<int> small(0, int(count) / 3 + 1);
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = float(small(engine)) * 0.5f;
            indices[i] = int(i) * 10;
        }
        std::vector<std::pair<float, int>> expected;
        for (size_t i = 3; i < 3 + count; ++i)
            expected.emplace_back(values[i], indices[i]);
        std::vector<float> before = values;
        constructMirroredHeap(values.data(), 3, 3 + count, indices.data());
        extractFromMirroredHeap(values.data(), 3, 3 + count, indices.data());
        std::vector<std::pair<float, int>> got;
        for (size_t i = 3; i < 3 + count; ++i) {
            got.emplace_back(values[i], indices[i]);
            EXPECT_EQ(values[i], float(indices[i] == 0 ? before[0] : before[size_t(indices[i] / 10)]))
                << "an index lost its value";
        }
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                   [](const auto &x, const auto &y) { return x.first < y.first; }));
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << count;
        for (size_t i : {size_t(0), size_t(1), size_t(2), count + 3, count + 5})
            EXPECT_EQ(values[i], before[i]) << "outside the range";
    }
}

TEST(BoundingMatrix, SetUpSortsEarlierColumnsAndTheFirstScanTakesRowsInOrder) {
    BoundingMatrix<double, NJMatrix<double>> m;
    DistanceMatrix input = random_matrix(7, 4);
    m.loadMatrix(input.names, input.d.data());
    m.sortedDistances.setSize(7);
    m.sortedClusters.setSize(7);
    for (size_t r = 0; r < 7; ++r)
        m.sortRow(r, r);
    EXPECT_EQ(m.sortedDistances.rows[0][0], double(INFINITE_DISTANCE));
    EXPECT_EQ(m.sortedClusters.rows[0][0], 0);
    for (size_t r = 1; r < 7; ++r) {
        std::vector<double> expected(input.d.begin() + long(r * 7), input.d.begin() + long(r * 7 + r));
        std::sort(expected.begin(), expected.end());
        for (size_t k = 0; k < r; ++k) {
            EXPECT_EQ(m.sortedDistances.rows[r][k], expected[k]);
            EXPECT_EQ(input.at(r, size_t(m.sortedClusters.rows[r][k])), expected[k]);
        }
        EXPECT_EQ(m.sortedDistances.rows[r][r], double(INFINITE_DISTANCE));
        EXPECT_EQ(m.sortedClusters.rows[r][r], int(r));
    }
    m.scanOrderTaken.assign(7, false);
    m.decideOnRowScanningOrder();
    EXPECT_EQ(m.scanOrder, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
}

// The scan order comes from the previous scan's minima: halving passes bring small values (then
// small leaf-count gaps) to the front without sorting fully; each entry up to the first sentinel
// names the row of its later cluster (a row gone since counts as cluster 0); the other live
// rows follow in order.
TEST(BoundingMatrix, ScanOrderStartsWithTheRowsOfThePreviousBestPairs) {
    BoundingMatrix<double, NJMatrix<double>> m;
    DistanceMatrix input = random_matrix(6, 8);
    m.loadMatrix(input.names, input.d.data());
    m.clusterOfRow = {8, 1, 7, 3, 6, 9};
    m.scanOrderTaken.assign(6, true);
    const double none = double(INFINITE_DISTANCE);
    // After the passes over 8, 4 and 2 entries: (4,3) (4,2) (3,1) (2,1) (4,3) (6,5), the
    // sentinel, then (1,7), which is not walked.
    m.rowMinima = {{3, 1, 0.5, 0}, {6, 5, 0.2, 0}, {0, 0, none, 0}, {2, 1, 0.2, 0},
                   {4, 3, 0.7, 0}, {4, 3, 0.1, 1}, {4, 2, 0.1, 2}, {1, 7, 0.8, 0}};
    m.decideOnRowScanningOrder();
    EXPECT_EQ(m.scanOrder, (std::vector<size_t>{4, 2, 3, 5, 0, 1}));
    EXPECT_EQ(m.rowMinima[0].leafCountGap, 1u);
    EXPECT_EQ(m.rowMinima[4].value, 0.7);
    EXPECT_EQ(m.rowMinima[5].row, 6u);
}

// ---------------------------------------------------------------------------------------
// Registry and builders
// ---------------------------------------------------------------------------------------

const std::vector<std::string> MATRIX_BUILDERS = {"BIONJ", "BIONJ-R", "BIONJ-V", "NJ",      "NJ-R",
                                                  "NJ-R-D", "NJ-V",   "RapidNJ", "UPGMA", "UPGMA-V"};

TEST(TreeBuilderRegistry, KnowsTwelveBuildersByExactNameWithRapidNJTheDefault) {
    EXPECT_EQ(Factory::getNameOfDefaultTreeBuilder(), "RapidNJ");
    Factory &registry = Factory::getInstance();
    EXPECT_EQ(registry.getBuilderCount(), 12u);
    BuilderInterface *rapid = Factory::getTreeBuilderByName("RapidNJ");
    BuilderInterface *njr = Factory::getTreeBuilderByName("NJ-R");
    ASSERT_NE(rapid, nullptr);
    ASSERT_NE(njr, nullptr);
    EXPECT_NE(rapid, njr);
    EXPECT_EQ(typeid(*rapid), typeid(*njr));
    EXPECT_EQ(registry.getBuilder("NJ-R"), njr);
    for (const char *unknown : {"rapidnj", "RapidNJ ", "", "NJ-", "Rapid"})
        EXPECT_EQ(Factory::getTreeBuilderByName(unknown), nullptr) << "'" << unknown << "'";

    std::string list = registry.getListOfTreeBuilders();
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(list.substr(start, end - start));
    const std::vector<std::string> order = {"BENCHMARK", "BIONJ", "BIONJ-R", "BIONJ-V", "BIONJ2009", "NJ",
                                            "NJ-R",      "NJ-R-D", "NJ-V",   "RapidNJ", "UPGMA",     "UPGMA-V"};
    ASSERT_EQ(lines.size(), order.size());
    EXPECT_EQ(lines[0], "BENCHMARK: Benchmark");
    EXPECT_EQ(lines[4], "BIONJ2009: The reference (2009) version of BIONJ (with OMP parallelization)");
    const std::regex citation(R"(^[^:]+: [A-Za-z -]+ \(([A-Z][a-z]+(, [A-Z][a-z]+)* \[\d{4}\](, )?)+\)( \(default\))?$)");
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, order[i].size() + 2), order[i] + ": ");
        if (order[i] != "BENCHMARK" && order[i] != "BIONJ2009" && order[i] != "NJ-R-D") {
            EXPECT_TRUE(std::regex_match(lines[i], citation)) << lines[i];
        }
    }
    // It builds BIONJ, and says so.
    EXPECT_EQ(registry.getBuilder("NJ-R-D")->getDescription(),
              "Double precision Rapid BIONJ (Gascuel [2009], Simonsen, Mailund, Pedersen [2011])");
    EXPECT_EQ(lines[9].substr(lines[9].size() - 10), " (default)");
}

// At process exit the registry deletes its builders: one entered under a second name, or
// replaced under its own while still held under another, is deleted once.
TEST(TreeBuilderRegistry, ABuilderUnderSeveralNamesIsDeletedOnceAtExit) {
    EXPECT_EXIT(
        {
            Factory &registry = Factory::getInstance();
            registry.addBuilder("NJ alias", registry.getBuilder("NJ"));
            registry.addBuilder("NJ", registry.getBuilder("UPGMA"));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Standard output without the texts of the progress meters (which print their final line even
// when the console is no terminal).
std::string without_progress(const std::string &out) {
    static const std::regex meter(
        "(Loading distance matrix|Constructing [A-Za-z-]+ tree|Setting up auxiliary I and S matrices): [^\n]*\n");
    return std::regex_replace(out, meter, "");
}

// Builders are shared by the whole process: once a test has silenced them (the benchmark does,
// and so does the test of degenerate matrices) they stay silent, whatever order the tests run in.
bool builders_silenced = false;

class TreeBuilders : public ScratchFolderTest {
protected:
    // The program's console is in fixed notation; every builder writes plain text (the
    // benchmark hands its gzip setting on to the builders it runs, and the helpers of these
    // tests read plain text only).
    void SetUp() override {
        ScratchFolderTest::SetUp();
        std::cout << std::fixed;
        for (BuilderInterface *builder : Factory::getInstance().getBuilders())
            builder->setZippedOutput(false);
    }
    void TearDown() override {
        std::cout.unsetf(std::ios::floatfield);
        std::cout.precision(6);
        ScratchFolderTest::TearDown();
    }
    std::string write_matrix(const DistanceMatrix &m, const std::string &name = "m.dist") {
        write_raw(path(name), matrix_file_text(m));
        return path(name);
    }
};

// Every matrix builder writes a tree of all taxa; the plain, bounded and vectorised forms of
// one method agree on the topology, and the timing line appears unless silenced.
TEST_F(TreeBuilders, EveryBuilderWritesTheTreeOfItsMethodFromFileAndMemory) {
    DistanceMatrix m = rounded_to_float(random_matrix(25, 42));
    const std::string file = write_matrix(m);
    auto shape_of = [&](const std::vector<Join> &joins) {
        // The splits of a reference tree: every join but the root's gives one.
        NewickShape shape;
        for (const std::string &name : m.names)
            shape.leaves.insert(name);
        for (size_t k = 0; k + 1 < joins.size(); ++k) {
            LeafSet group;
            for (const auto &child : joins[k])
                group.insert(child.first.begin(), child.first.end());
            if (group.count(*shape.leaves.begin())) {
                LeafSet complement;
                for (const std::string &leaf : shape.leaves)
                    if (!group.count(leaf))
                        complement.insert(leaf);
                group = complement;
            }
            if (group.size() > 1)
                shape.splits.insert(group);
        }
        return shape;
    };
    const NewickShape nj = shape_of(reference_joins(m, Method::NJ));
    const NewickShape bionj = shape_of(reference_joins(m, Method::BIONJ));
    const NewickShape upgma = shape_of(reference_joins(m, Method::UPGMA));
    for (const std::string &name : MATRIX_BUILDERS) {
        BuilderInterface *builder = Factory::getTreeBuilderByName(name);
        const NewickShape &expected = name.rfind("UPGMA", 0) == 0 ? upgma : name.rfind("BIONJ", 0) == 0 || name == "NJ-R-D" ? bionj : nj;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(builder->constructTree(file, path(name + ".tree"))) << name;
        std::string out = without_progress(testing::internal::GetCapturedStdout());
        if (builders_silenced) {
            EXPECT_EQ(out, "") << name;
        } else {
            EXPECT_TRUE(std::regex_match(out, std::regex("Computing " + name +
                                                         R"( tree took \d+\.\d{6} sec \(of wall-clock time\) \d+\.\d{6} sec \(of CPU time\)\n)")))
                << out;
            EXPECT_EQ(std::cout.precision(), 3);
        }
        NewickShape shape = shape_of_newick(read_raw(path(name + ".tree")));
        EXPECT_EQ(shape.leaves, expected.leaves) << name;
        EXPECT_EQ(shape.splits, expected.splits) << name;
        ASSERT_TRUE(builder->constructTreeInMemory(m.names, m.d.data(), path(name + ".memory.tree")));
        EXPECT_EQ(read_raw(path(name + ".memory.tree")), read_raw(path(name + ".tree"))) << name;
    }
    EXPECT_EQ(read_raw(path("NJ-V.tree")), read_raw(path("NJ.tree")));
    EXPECT_EQ(read_raw(path("BIONJ-V.tree")), read_raw(path("BIONJ.tree")));
    EXPECT_EQ(read_raw(path("UPGMA-V.tree")), read_raw(path("UPGMA.tree")));
    EXPECT_EQ(read_raw(path("RapidNJ.tree")), read_raw(path("NJ-R.tree")));
}

TEST_F(TreeBuilders, ZippedOutputSilenceAndAMissingFile) {
    DistanceMatrix m = random_matrix(6, 8);
    const std::string file = write_matrix(m);
    BuilderInterface *builder = Factory::getTreeBuilderByName("UPGMA");
    builder->setZippedOutput(true);
    ASSERT_TRUE(builder->constructTree(file, path("z.tree")));
    builder->setZippedOutput(false);
    EXPECT_EQ(read_raw(path("z.tree")).substr(0, 2), "\x1f\x8b");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(builder->constructTree(path("absent.dist"), path("never.tree")));
    EXPECT_EQ(without_progress(testing::internal::GetCapturedStdout()), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Load matrix failed"), std::string::npos);
    EXPECT_FALSE(fileExists(path("never.tree")));
}

// Degenerate matrices are built or refused with a message, by every builder, from a file and
// from memory.
TEST_F(TreeBuilders, DegenerateMatricesAreBuiltOrRefusedByEveryBuilder) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::vector<double> d;
        bool builds;
        const char *tree;    // the exact tree of the matrix builders, when given
        const char *message; // the start of the message line of a refusal
    };
    std::vector<double> zeros(36, 0.0), negative(36, -0.5);
    for (size_t i = 0; i < 6; ++i)
        negative[i * 7] = 0;
    std::vector<double> withNan = random_matrix(5, 1).d, withInf = random_matrix(5, 2).d;
    withNan[2 * 5 + 4] = nan;
    withInf[3] = withInf[15] = inf;
    const std::vector<std::string> six = {"a", "b", "c", "d", "e", "f"}, five = {"a", "b", "c", "d", "e"};
    const std::vector<Case> cases = {
        {"no taxa", {}, {}, false, nullptr, "Cannot construct a tree from a distance matrix without taxa"},
        {"one taxon", {"solo"}, {0}, true, "solo;\n", nullptr},
        {"two taxa", {"a", "b"}, {0, 0.75, 0.75, 0}, true, "(a:0.375,b:0.375);\n", nullptr},
        {"all zero", six, zeros, true, nullptr, nullptr},
        {"negative", six, negative, true, nullptr, nullptr},
        {"not a number", five, withNan, false, nullptr, "Cannot construct a tree: the distance between c and e is not a finite number"},
        {"infinite", five, withInf, false, nullptr, "Cannot construct a tree: the distance between a and d is not a finite number"},
    };
    for (const Case &c : cases)
        for (const std::string &name : MATRIX_BUILDERS) {
            SCOPED_TRACE(std::string(c.what) + " with " + name);
            BuilderInterface *builder = Factory::getTreeBuilderByName(name);
            builder->beSilent();
            builders_silenced = true;
            std::remove(path("t.tree").c_str());
            testing::internal::CaptureStderr();
            bool built = builder->constructTreeInMemory(c.names, c.d.data(), path("t.tree"));
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(built, c.builds);
            if (!c.builds) {
                EXPECT_EQ(err.substr(0, std::string(c.message).size()), c.message) << err;
                EXPECT_FALSE(fileExists(path("t.tree")));
                continue;
            }
            EXPECT_EQ(err, "");
            std::string tree = read_raw(path("t.tree"));
            if (c.tree) {
                EXPECT_EQ(tree, c.tree);
            }
            NewickShape shape = shape_of_newick(tree);
            EXPECT_EQ(shape.leaves, LeafSet(c.names.begin(), c.names.end()));
            for (double length : lengths_of_newick(tree))
                EXPECT_TRUE(std::isfinite(length)) << tree;
            if (c.d == zeros) {
                for (double length : lengths_of_newick(tree))
                    EXPECT_EQ(length, 0.0) << tree;
            }
        }
    // Distances whose sums overflow single precision: refused by the methods that sum them.
    std::vector<double> huge(25, 3e38);
    for (size_t i = 0; i < 5; ++i)
        huge[i * 6] = 0;
    for (const char *name : {"NJ", "NJ-V", "NJ-R", "BIONJ", "BIONJ-V", "BIONJ-R"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Factory::getTreeBuilderByName(name)->constructTreeInMemory(five, huge.data(), path("h.tree")));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Cannot construct a tree: the distances of a add up to more than the precision of the builder holds\n")
            << name;
    }
    EXPECT_TRUE(Factory::getTreeBuilderByName("NJ-R-D")->constructTreeInMemory(five, huge.data(), path("h.tree")));
    // From a file: a count of 0 is refused after loading, like the empty matrix in memory.
    write_raw(path("empty.dist"), "0\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Factory::getTreeBuilderByName("NJ")->constructTree(path("empty.dist"), path("e.tree")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot construct a tree from a distance matrix without taxa\n");
}

TEST_F(TreeBuilders, BenchmarkRunsEveryOtherBuilderAndLeavesTheLastOnesFile) {
    DistanceMatrix m = random_matrix(12, 21);
    const std::string file = write_matrix(m);
    BuilderInterface *benchmark = Factory::getTreeBuilderByName("BENCHMARK");
    ASSERT_NE(benchmark, nullptr);

    benchmark->setZippedOutput(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(benchmark->constructTree(file, path("bench.tree")));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: BIONJ2009 does not support gzip output (or input)"),
              std::string::npos);
    benchmark->setZippedOutput(false);
    BuilderInterface *last = Factory::getTreeBuilderByName("UPGMA-V");
    last->setZippedOutput(true);
    last->beSilent();
    ASSERT_TRUE(last->constructTree(file, path("upgma-v.tree")));
    last->setZippedOutput(false);
    EXPECT_EQ(read_raw(path("bench.tree")), read_raw(path("upgma-v.tree")));

    const int threads = omp_get_max_threads();
    omp_set_num_threads(2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(benchmark->constructTreeInMemory(m.names, m.d.data(), path("bench.tree")));
    builders_silenced = true;
    std::string out = without_progress(testing::internal::GetCapturedStdout());
    omp_set_num_threads(threads);
    std::vector<std::string> expected = {"BIONJ", "BIONJ-R", "BIONJ-V", "NJ",      "NJ-R",   "NJ-R-D",
                                         "NJ-V",  "RapidNJ", "UPGMA",   "UPGMA-V"};
    std::string pattern;
    for (const std::string &name : expected)
        pattern += name + R"( \t\d+\.\d{6}\t\d+\.\d{6}\n)";
    EXPECT_TRUE(std::regex_match(out, std::regex(pattern))) << out;
    // Every builder is silent now.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Factory::getTreeBuilderByName("NJ")->constructTree(file, path("quiet.tree")));
    EXPECT_EQ(without_progress(testing::internal::GetCapturedStdout()), "");
}

} // namespace

// The eight-lane scans of processors without AVX (two four-lane halves) keep the lanes, and so
// the tie rules, of the AVX builds.
#define EIGHT_LANE_SCAN EightLaneScanSSE2
#define EIGHT_LANE_LEVEL_MISSING false
#define EIGHT_LANE_SCANS SSE2RowScans
#include "tests/starttree/eight_lane_scan_cases.h"
