// Matrix storage and its shrinking, the distance-matrix loaders and the Newick writer.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "starttree/clustertree.h"
#include "starttree/matrix.h"
#include "starttree/njmatrix.h"
#include "starttree/upgmamatrix.h"
#include "tests/utils/scratch_folder.h"
#include "tests/utils/truncated_gzip.h"
#include "utils/gzstream.h"
#include "utils/tools.h"

using namespace StartTree;

namespace {

// The lambda runs while the program's globals are initialised, before any test body, so tests that
// set no count of their own start from four threads. Tests that change the count set it back to
// four at their end.
const int THREADS = [] {
    omp_set_num_threads(4);
    return 4;
}();

// 64 bytes hold 16 floats or 8 doubles, which is why the strides expected below are multiples of
// 16 and of 8.
template <class T> bool is_64_byte_aligned(const T *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

// Fills entry (i, j) with a value that names its original row and column.
template <class T> void fill_with_positions(Matrix<T> &m) {
    // The values stay distinct while m.n is at most 1000. A float also holds them exactly at the
    // sizes used here: the largest entry of a 150-row matrix is 149149, far below 2^24.
    for (size_t i = 0; i < m.n; ++i)
        for (size_t j = 0; j < m.n; ++j)
            m.rows[i][j] = T(i * 1000 + j);
}

// Strides round the row length up to a whole number of 64-byte blocks, so 17 entries take 32
// floats or 24 doubles. A shrink threshold appears only from 150 rows on, at two thirds of the
// size: 149 rows give 0, 150 give 100.
TEST(Matrix, SetSizeLaysOutAlignedZeroRowsAndItsShrinkThreshold) {
    struct Case {
        size_t n;
        size_t shrinkAt;
        size_t floatStride;
        size_t doubleStride;
    };
    for (const Case &c : {Case{1, 0, 16, 8}, Case{17, 0, 32, 24}, Case{149, 0, 160, 152}, Case{150, 100, 160, 152}}) {
        Matrix<float> f;
        Matrix<double> d;
        f.setSize(c.n);
        d.setSize(c.n);
        EXPECT_EQ(f.shrinkAt, c.shrinkAt) << c.n;
        EXPECT_EQ(Matrix<float>::strideFor(c.n), c.floatStride);
        EXPECT_EQ(Matrix<double>::strideFor(c.n), c.doubleStride);
        // Both the alignment of each row and its distance from the row before are checked, since
        // aligned rows alone could still be spaced wrongly. Row 0 has no row before it.
        for (size_t i = 0; i < c.n; ++i) {
            EXPECT_TRUE(is_64_byte_aligned(f.rows[i]) && is_64_byte_aligned(d.rows[i])) << "row " << i;
            if (i > 0) {
                EXPECT_EQ(size_t(f.rows[i] - f.rows[i - 1]), c.floatStride);
                EXPECT_EQ(size_t(d.rows[i] - d.rows[i - 1]), c.doubleStride);
            }
            // The totals have to be zero straight after setSize, before calculateRowTotals has
            // run.
            EXPECT_EQ(f.rowTotals[i], 0.0f);
            for (size_t j = 0; j < c.n; ++j)
                ASSERT_EQ(f.rows[i][j], 0.0f);
        }
    }
    // Size zero is allowed and leaves no row table at all, so rows is null and must not be
    // dereferenced.
    Matrix<int> empty;
    empty.setSize(0);
    EXPECT_EQ(empty.n, 0u);
    EXPECT_EQ(empty.rows, nullptr);
}

TEST(Matrix, RowTotalsLeaveOutTheDiagonal) {
    Matrix<double> m;
    m.setSize(3);
    // The 9s on the diagonal are there to be noticed: row 0 must total 1 + 2 = 3, and would give
    // 12 if its diagonal entry were added.
    const double values[3][3] = {{9, 1, 2}, {1, 9, 3}, {2, 3, 9}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.rows[i][j] = values[i][j];
    m.calculateRowTotals();
    EXPECT_EQ(m.rowTotals[0], 3);
    EXPECT_EQ(m.rowTotals[1], 4);
    EXPECT_EQ(m.rowTotals[2], 5);
}

// Removal against a plain model of the matrix (the last row and column take the removed
// place), through repeated repackings, with one and with several threads; and the same in a
// triangle, whose rows never move. A square's entries name their row and column; a triangle's,
// being symmetric, name the pair.
TEST(Matrix, RemovalsMatchAPlainModelThroughEveryRepacking) {
    // The thresholds are a global shared with the other tests, so the usual ones are kept here and
    // put back after the last run.
    const ParallelismThresholds usual = parallelismThresholds;
    for (bool triangle : {false, true})
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(triangle ? "triangle" : "square") + ", threads " + std::to_string(threads));
            omp_set_num_threads(threads);
            // With several threads every loop runs in parallel, however small the matrix.
            parallelismThresholds = threads > 1 ? ParallelismThresholds{1, 1} : usual;
            Matrix<float> m;
            // The flag has to be set before setSize, which lays the rows out as a square or as a
            // triangle.
            m.lowerTriangleOnly = triangle;
            m.setSize(400);
            std::vector<std::vector<float>> model(400, std::vector<float>(400));
            std::vector<float> totals(400);
            for (size_t i = 0; i < 400; ++i) {
                // These totals are labels, not sums of the rows. Removal is expected to move the
                // last row's total into the freed place and not to recompute or adjust any total,
                // and labels show exactly which one moved.
                m.rowTotals[i] = float(i);
                totals[i] = float(i);
                // The diagonal is left out because a triangle stores none; the model keeps 0 there
                // and the comparison below skips it. In a square, entries (2, 5) and (5, 2) are
                // 2005 and 5002; in a triangle both are 5002, so writing the shared place twice
                // does no harm.
                for (size_t j = 0; j < 400; ++j)
                    if (j != i) {
                        model[i][j] = triangle ? float(std::max(i, j) * 1000 + std::min(i, j)) : float(i * 1000 + j);
                        m.entry(i, j) = model[i][j];
                    }
            }
            // Row 0 of a triangle has no entries, so row 1 is the first with storage. Its address
            // must last through all removals, even when row 1 itself is removed, because the last
            // row's values are then copied into its place.
            const float *const firstRow = m.rows[1];
            // The engine is seeded anew in each of the four runs, so all of them remove the same
            // rows in the same order.
            std::mt19937 engine(7);
            // A repacking is recognised from outside by a changed shrinkAt, so the starting value
            // has to be taken before the first removal.
            size_t repackings = 0, lastShrinkAt = m.shrinkAt;
            while (m.n > 1) {
                size_t r = std::uniform_int_distribution<size_t>(0, m.n - 1)(engine);
                // At every size divisible by 7 the last row itself goes, the case in which nothing
                // has to be moved into the gap.
                if (m.n % 7 == 0)
                    r = m.n - 1;
                m.removeRowAndColumn(r);
                size_t last = model.size() - 1;
                // The column is moved before the row. The last row's own diagonal 0 thereby lands
                // in its column r, and copying that row to place r then gives the new diagonal
                // entry. With r equal to last both copies change nothing and only the cutting to
                // size remains.
                for (auto &row : model)
                    row[r] = row[last];
                model[r] = model[last];
                model[r].resize(last);
                model.pop_back();
                for (auto &row : model)
                    row.resize(last);
                totals[r] = totals[last];
                totals.pop_back();
                if (m.shrinkAt != lastShrinkAt) {
                    ++repackings;
                    lastShrinkAt = m.shrinkAt;
                    // A repacking moves the rows to a narrower stride, so alignment and spacing
                    // are checked again for the new size: at 266 rows the stride becomes 272
                    // floats, down from 400.
                    for (size_t i = 0; i < m.n; ++i)
                        ASSERT_TRUE(is_64_byte_aligned(m.rows[i]));
                    if (m.n > 1) {
                        EXPECT_EQ(size_t(m.rows[1] - m.rows[0]), Matrix<float>::strideFor(m.n));
                    }
                }
                ASSERT_EQ(m.n, model.size());
                if (triangle && m.n > 1) {
                    ASSERT_EQ(m.rows[1], firstRow);
                }
                // every entry after every removal, compared in plain loops (an assertion per
                // entry made this test take most of a minute); the first difference is reported
                for (size_t i = 0; i < m.n; ++i) {
                    ASSERT_EQ(m.rowTotals[i], totals[i]) << "n " << m.n;
                    size_t j = 0;
                    // The test for i == j comes first so that entry is never asked for a diagonal
                    // place, which a triangle does not have.
                    while (j < m.n && (i == j || m.entry(i, j) == model[i][j]))
                        ++j;
                    if (j < m.n) {
                        ASSERT_EQ(m.entry(i, j), model[i][j]) << "n " << m.n << " entry " << i << "," << j;
                    }
                }
            }
            // Each threshold is two thirds of the size at the last packing, rounded down: 400
            // gives 266, 266 gives 177 and 177 gives 118. Since 118 is under 150, no further one
            // is set and shrinkAt ends at 0. A triangle has no threshold from the start.
            EXPECT_EQ(repackings, triangle ? 0u : 3u); // at 266, 177 and 118 rows
            EXPECT_EQ(m.shrinkAt, 0u);
        }
    parallelismThresholds = usual;
    omp_set_num_threads(4);
}

// A triangle packs row i's i entries on 64-byte boundaries, one row after another, and adds its
// row totals in the order of a square (the entries before the diagonal, then those after it),
// so that its totals are the square's to the last bit.
TEST(Matrix, TrianglesPackTheirRowsAndTotalThemAsSquaresDo) {
    const ParallelismThresholds usual = parallelismThresholds;
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        parallelismThresholds = threads > 1 ? ParallelismThresholds{1, 1} : usual;
        // Seeding inside the loop gives the runs with one and with four threads the same values.
        std::mt19937 engine(3);
        // Random fractions make the float sums round, so a different order of addition can show in
        // the last bits. Small whole numbers would add up exactly in any order and hide it.
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        const size_t n = 1100;
        Matrix<float> square, triangle;
        triangle.lowerTriangleOnly = true;
        square.setSize(n);
        triangle.setSize(n);
        // Running sum of the strides of the rows before row i. Row 1 takes 16 floats, so row 2
        // starts 16 after it; row 17 takes 32, so row 18 starts 32 after it.
        size_t offset = 0;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(is_64_byte_aligned(triangle.rows[i]));
            EXPECT_EQ(size_t(triangle.rows[i] - triangle.rows[0]), offset) << i;
            offset += Matrix<float>::strideFor(i);
            for (size_t j = 0; j < i; ++j) {
                // The zero has to be checked before setSymmetric fills this place.
                ASSERT_EQ(triangle.rows[i][j], 0.0f);
                const float x = value(engine);
                square.setSymmetric(i, j, x);
                triangle.setSymmetric(i, j, x);
            }
        }
        square.calculateRowTotals();
        triangle.calculateRowTotals();
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(triangle.rowTotals[i], square.rowTotals[i]) << "row " << i;
    }
    parallelismThresholds = usual;
    omp_set_num_threads(THREADS);
}

TEST(Matrix, RepackingAt150RowsUsesTheNewStrideAndSetsNoFurtherThreshold) {
    Matrix<float> m;
    m.setSize(150);
    fill_with_positions(m);
    EXPECT_EQ(m.shrinkAt, 100u);
    // Removing the last row each time moves no entry, so after the repacking every value must
    // still name the place where it stands. The fiftieth removal brings the matrix to its
    // threshold of 100.
    for (int k = 0; k < 50; ++k)
        m.removeRowAndColumn(m.n - 1);
    EXPECT_EQ(m.n, 100u);
    EXPECT_EQ(m.shrinkAt, 0u);
    // 100 floats round up to 112; the stride laid out for 150 rows was 160.
    for (size_t i = 1; i < 100; ++i)
        EXPECT_EQ(size_t(m.rows[i] - m.rows[i - 1]), 112u);
    for (size_t i = 0; i < 100; ++i)
        for (size_t j = 0; j < 100; ++j)
            ASSERT_EQ(m.rows[i][j], float(i * 1000 + j));
}

// ---------------------------------------------------------------------------------------
// Loaders
// ---------------------------------------------------------------------------------------

class MatrixLoading : public ScratchFolderTest {};

TEST_F(MatrixLoading, ReadsNamesRowsAndTotalsAndRepairsAsymmetrySilently) {
    struct Case {
        const char *text;
        std::vector<std::string> names;
        std::vector<double> entries;
    };
    const Case cases[] = {
        {"3\na 0 1 2\nb 1 0 3\nc 2 3 0\n", {"a", "b", "c"}, {0, 1, 2, 1, 0, 3, 2, 3, 0}},
        // Entries (0, 1) and (1, 0) read 1 and 3: both become 2. Line breaks carry no meaning.
        {"3 a 0 1 2 b 3 0 3\n c 2 3 0", {"a", "b", "c"}, {0, 2, 2, 2, 0, 3, 2, 3, 0}},
        {"  2\n\tx\t0 0.25\ny 0.25\n0\n", {"x", "y"}, {0, 0.25, 0.25, 0}},
    };
    // Also into a triangle (the vectorised builders' layout), which keeps no diagonal.
    for (bool triangle : {false, true})
        for (const Case &c : cases) {
            write_raw(path("m.dist"), c.text);
            UPGMA_Matrix<double> m;
            m.lowerTriangleOnly = triangle;
            // Standard error is captured around the load alone, and must stay empty even for the
            // case whose two halves disagree.
            testing::internal::CaptureStderr();
            ASSERT_TRUE(m.loadMatrixFromFile(path("m.dist"))) << c.text;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            ASSERT_EQ(m.n, c.names.size());
            for (size_t i = 0; i < m.n; ++i) {
                EXPECT_EQ(m.clusters[i].name, c.names[i]);
                EXPECT_EQ(m.clusters[i].leafCount, 1u);
                EXPECT_EQ(m.clusterOfRow[i], i);
                // The expected total is summed from the repaired entries. In the second case row a
                // must total 2 + 2 = 4, not the 1 + 2 = 3 written in the file, so the loader has
                // to total after averaging.
                double total = 0;
                for (size_t j = 0; j < m.n; ++j) {
                    if (j == i && triangle)
                        continue;
                    // In a square the diagonal is read through rows directly; entry serves the
                    // places off the diagonal, in either layout.
                    EXPECT_EQ(j == i ? m.rows[i][j] : m.entry(i, j), c.entries[i * m.n + j])
                        << c.text << " entry " << i << "," << j << (triangle ? " (triangle)" : "");
                    if (j != i)
                        total += c.entries[i * m.n + j];
                }
                EXPECT_EQ(m.rowTotals[i], total);
            }
        }
}

TEST_F(MatrixLoading, GzipCompressedFilesLoadLikePlainOnes) {
    const std::string text = "3\na 0 1 2\nb 1 0 3\nc 2 3 0\n";
    {
        ogzstream out(path("m.dist.gz").c_str());
        out << text;
        // The stream must be closed before the file is loaded, or the compressed data may not have
        // reached the disk in full.
        out.close();
    }
    write_raw(path("m.dist"), text);
    UPGMA_Matrix<float> plain, zipped;
    ASSERT_TRUE(plain.loadMatrixFromFile(path("m.dist")));
    ASSERT_TRUE(zipped.loadMatrixFromFile(path("m.dist.gz")));
    // The loop below reads three rows of both matrices, so a wrong size ends the test here.
    ASSERT_EQ(zipped.n, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(zipped.clusters[i].name, plain.clusters[i].name);
        EXPECT_EQ(zipped.rowTotals[i], plain.rowTotals[i]);
    }
}

TEST_F(MatrixLoading, BadFilesFailWithTheReadErrorLine) {
    const char *bad[] = {
        "4\na 0 1 2 3\nb 1 0 3 4\nc 2 3 0 5\n", // the count promises a fourth row
        "3\na 0 1 2\nb 1 0 3\nc 2 3\n",          // long enough for its count, one number short
        "3\na 0 1 2\nb 1 0 x\nc 2 3 0\n",       // a number that does not parse
        "three\n",                              // no count
        "2\na 0 nan\nb nan 0\n",                // not a number at all
        "-3\na 0\n",                             // a negative count is no count
    };
    for (const char *text : bad) {
        write_raw(path("bad.dist"), text);
        UPGMA_Matrix<float> m;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(m.loadMatrixFromFile(path("bad.dist"))) << text;
        // The whole captured text is compared, so one line naming the file must appear and nothing
        // else. A new capture is started for every file.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Load matrix failed: IO error reading file: " + path("bad.dist") + "\n");
    }
    // A file that does not exist gives the same line as one that cannot be parsed.
    UPGMA_Matrix<float> m;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.loadMatrixFromFile(path("missing.dist")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Load matrix failed: IO error reading file: " + path("missing.dist") + "\n");
}

// The storage follows what the file can hold: a count beyond it fails as a short file does,
// before the n^2 matrix is claimed, plain or compressed.
TEST_F(MatrixLoading, ACountTheFileCannotHoldIsRefusedWithAMessage) {
    // 40000 rows would need 1.6 billion floats, about 6.4 GB, while the square of the larger count
    // does not even fit in 64 bits. Neither may be allocated for a file of a few bytes.
    for (const std::string count : {"4000000000000", "40000"}) {
        for (bool gzip : {false, true}) {
            const std::string file = path(gzip ? "huge.dist.gz" : "huge.dist");
            const std::string text = count + "\na 0 1\nb 1 0\n";
            if (gzip) {
                // The stream closes when it goes out of scope at the end of this branch, which
                // completes the file before the load.
                ogzstream out(file.c_str());
                out << text;
            } else {
                write_raw(file, text);
            }
            UPGMA_Matrix<float> m;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(m.loadMatrixFromFile(file));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "Load matrix failed: IO error reading file: " + file + "\n");
            // A refused load leaves the matrix empty, not sized to the count it read.
            EXPECT_EQ(m.n, 0u);
        }
    }
    // a compressed file cut off after a complete matrix is a read error
    const std::string cut = path("cut.dist.gz");
    // All three rows can be read in full, so the failure cannot come from a missing number; it has
    // to come from the damaged end of the compressed stream.
    ASSERT_TRUE(write_gzip_cut_after(cut, "3\na 0 1 2\nb 1 0 3\nc 2 3 0\n", "\n\n\n"));
    UPGMA_Matrix<float> m;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.loadMatrixFromFile(cut));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Load matrix failed: IO error reading file: " + cut + "\n");
}

TEST(MatrixInMemory, CopiesTheDistancesAsGivenAndBIONJStartsItsVariancesFromThem) {
    const std::vector<std::string> names = {"p", "q", "r", "s"};
    // Deliberately asymmetric: the in-memory loader neither checks nor repairs.
    const double d[16] = {0, 1, 2, 3, 1.5, 0, 4, 5, 2, 4, 0, 6, 3, 5, 6, 0};
    BIONJMatrix<double> m;
    ASSERT_TRUE(m.loadMatrix(names, d));
    ASSERT_EQ(m.n, 4u);
    ASSERT_EQ(m.variances.n, 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.clusters[i].name, names[i]);
        EXPECT_EQ(m.clusterOfRow[i], i);
        for (size_t j = 0; j < 4; ++j) {
            EXPECT_EQ(m.rows[i][j], d[i * 4 + j]);
            EXPECT_EQ(m.variances.rows[i][j], d[i * 4 + j]);
        }
        EXPECT_EQ(m.variances.rowTotals[i], m.rowTotals[i]);
        // With four taxa the divisor is n - 2 = 2, the one neighbour joining uses in its
        // criterion.
        EXPECT_EQ(m.scaledRowTotals[i], m.rowTotals[i] / 2);
    }
    // The asymmetry tells rows from columns: row 1 adds up to 10.5, column 1 only to 10.
    EXPECT_EQ(m.rowTotals[1], 1.5 + 4 + 5);
}

// ---------------------------------------------------------------------------------------
// Newick writer
// ---------------------------------------------------------------------------------------

class NewickWriting : public ScratchFolderTest {
protected:
    // Builds a tree with one inner node. The names become clusters 0, 1, 2 and so on, so a name's
    // index is also its cluster index. Needs at least two names and a length for each.
    template <class T> ClusterTree<T> star(const std::vector<std::string> &names, const std::vector<T> &lengths) {
        ClusterTree<T> tree;
        for (const std::string &name : names)
            tree.emplace_back(name);
        // addCluster joins exactly two children. Further ones are appended to its links by hand,
        // and leafCount must then be raised by hand too, as appending a link does not touch it.
        Cluster<T> &root = tree.addCluster(0, lengths[0], 1, lengths[1]);
        for (size_t i = 2; i < names.size(); ++i) {
            root.links.emplace_back(i, lengths[i]);
            root.leafCount += 1;
        }
        return tree;
    }
};

TEST_F(NewickWriting, WritesEightSignificantDigitsOfTheWidenedLengths) {
    struct Case {
        std::vector<std::string> names;
        std::vector<double> lengths;
        const char *asFloat;
        const char *asDouble;
    };
    // As a float, 0.3 is about 0.300000012, which eight digits show as 0.30000001; 0.1 and 0.2 are
    // off by too little to show. Names are written as they stand, without quotes, even when they
    // hold Newick punctuation.
    const Case cases[] = {
        {{"a", "b", "c"}, {0.1, 0.2, 0.3}, "(a:0.1,b:0.2,c:0.30000001);\n", "(a:0.1,b:0.2,c:0.3);\n"},
        {{"a", "b", "c"}, {0.00001234, -0.05, 123456789.0},
         "(a:1.234e-05,b:-0.050000001,c:1.2345679e+08);\n", "(a:1.234e-05,b:-0.05,c:1.2345679e+08);\n"},
        {{"x:1", "y (z)", "w,v"}, {1, 2, 3}, "(x:1:1,y (z):2,w,v:3);\n", "(x:1:1,y (z):2,w,v:3);\n"},
    };
    for (const Case &c : cases) {
        std::vector<float> floats(c.lengths.begin(), c.lengths.end());
        ASSERT_TRUE(star<float>(c.names, floats).writeTreeFile(false, path("f.tree")));
        EXPECT_EQ(read_raw(path("f.tree")), c.asFloat);
        ASSERT_TRUE(star<double>(c.names, c.lengths).writeTreeFile(false, path("d.tree")));
        EXPECT_EQ(read_raw(path("d.tree")), c.asDouble);
    }
}

TEST_F(NewickWriting, NestedClustersAndASingleLeaf) {
    ClusterTree<double> tree;
    for (const char *name : {"a", "b", "c", "d"})
        tree.emplace_back(name);
    // The four leaves are clusters 0 to 3, so this join becomes cluster 4, which the next call
    // takes as a child.
    tree.addCluster(0, 0.5, 1, 0.25);
    Cluster<double> &root = tree.addCluster(4, 1.5, 2, 2);
    root.links.emplace_back(3, 3);
    // The count is 3 although four leaves hang below the root: addCluster added 2 for cluster 4
    // and 1 for leaf c, and the link to d was appended without raising it.
    EXPECT_EQ(root.leafCount, 3u);
    ASSERT_TRUE(tree.writeTreeFile(false, path("t")));
    EXPECT_EQ(read_raw(path("t")), "((a:0.5,b:0.25):1.5,c:2,d:3);\n");

    ClusterTree<float> single;
    // A lone leaf has no links, so it is written without brackets or a length.
    single.emplace_back("only");
    ASSERT_TRUE(single.writeTreeFile(false, path("one")));
    EXPECT_EQ(read_raw(path("one")), "only;\n");

    // The tree holds four leaves and two joins, indices 0 to 5, so a child index of 9 must be
    // refused.
    EXPECT_THROW(tree.addCluster(0, 1, 9, 1), std::out_of_range);
}

TEST_F(NewickWriting, ZippedOutputHoldsTheSameTextUnderExactlyThePathGiven) {
    auto tree = star<float>({"a", "b", "c"}, {0.1f, 0.2f, 0.3f});
    ASSERT_TRUE(tree.writeTreeFile(true, path("z.tree")));
    igzstream in(path("z.tree").c_str());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "(a:0.1,b:0.2,c:0.30000001);\n");
    // Reading back through igzstream does not prove compression, since zlib passes plain text
    // through unchanged. The raw file must therefore begin with the two bytes that mark gzip data.
    EXPECT_EQ(read_raw(path("z.tree")).substr(0, 2), "\x1f\x8b");
    EXPECT_FALSE(fileExists(path("z.tree.gz")));
}

TEST_F(NewickWriting, AnUnwritablePathFailsWithTheIOErrorLine) {
    auto tree = star<double>({"a", "b", "c"}, {1, 2, 3});
    // Plain and zipped output go through different streams, yet a missing folder must give the
    // same line for both.
    for (bool zipped : {false, true}) {
        const std::string target = path("no/such/folder/t.tree");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(tree.writeTreeFile(zipped, target));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "IO error opening/writing file: " + target + "\n");
    }
    // Here the path can be written; it is the tree without clusters that makes the call fail, with
    // a message of its own.
    ClusterTree<double> empty;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(empty.writeTreeFile(false, path("empty")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Writing newick file failed: the tree has no taxa\n");
}

} // namespace
