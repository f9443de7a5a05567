// The reference BIONJ builder: its text format, its messages and its trees, against a plain
// double-precision computation with the same conventions (taxa numbered from 1, the higher
// index of a pair taking the join, ties within 1e-6 going to the first candidate).
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "starttree/bionj2009adapter.h"
#include "starttree/starttree.h"
#include "tests/starttree/reference_trees.h"
#include "tests/utils/scratch_folder.h"
#include "utils/tools.h"

using reference_trees::DistanceMatrix;
using reference_trees::matrix_file_text;
using reference_trees::random_matrix;
using reference_trees::rounded_to_float;

namespace {

const int THREADS = [] {
    omp_set_num_threads(4);
    return 4;
}();

std::string fixed8(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%10.8f", x);
    return text;
}

// The tree line of the reference computation in the number type T, with the operations in the
// order the method is defined with (so that in single precision the very same values come out).
template <class T> std::string plain_bionj_line(const DistanceMatrix &m) {
    const int n = int(m.n());
    std::vector<std::vector<T>> D(n + 1, std::vector<T>(n + 1)), V;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            D[i][j] = T(m.at(size_t(i - 1), size_t(j - 1)));
    V = D;
    std::vector<std::string> text(n + 1);
    std::vector<bool> active(n + 1, true);
    for (int i = 1; i <= n; ++i)
        text[i] = m.names[size_t(i - 1)];
    const T half = T(0.5);
    for (int r = n; r > 3; --r) {
        std::vector<T> S(n + 1, T(0));
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                if (active[i] && active[j] && i != j)
                    S[i] += D[i][j];
        double best = INFINITY;
        int a = 0, b = 0;
        for (int i = 2; i <= n; ++i) {
            if (!active[i])
                continue;
            T rowBest = T(INFINITY);
            int partner = 0;
            for (int j = 1; j < i; ++j) {
                T q = T(r - 2) * D[i][j] - S[i] - S[j];
                if (active[j] && double(q) < double(rowBest) - 1e-6) {
                    rowBest = q;
                    partner = j;
                }
            }
            if (partner != 0 && double(rowBest) < best - 1e-6) {
                best = double(rowBest);
                a = i;
                b = partner;
            }
        }
        const T la = ((S[a] - S[b]) / T(r - 2) + D[a][b]) * half;
        const T lb = ((S[b] - S[a]) / T(r - 2) + D[a][b]) * half;
        T lambda = half;
        if (V[a][b] != T(0)) {
            T sum = 0;
            for (int i = 1; i <= n; ++i)
                if (active[i] && i != a && i != b)
                    sum += V[b][i] - V[a][i];
            lambda = std::min(T(1), std::max(T(0), half + sum / (T(2) * T(r - 2) * V[a][b])));
        }
        const T mu = T(1) - lambda;
        for (int i = 1; i <= n; ++i)
            if (active[i] && i != a && i != b) {
                D[a][i] = D[i][a] = (D[b][i] - lb) * mu + (D[a][i] - la) * lambda;
                V[a][i] = V[i][a] = V[b][i] * mu + V[a][i] * lambda - mu * lambda * V[a][b];
            }
        text[a] = "(" + text[a] + ":" + fixed8(la) + "," + text[b] + ":" + fixed8(lb) + ")";
        active[b] = false;
    }
    std::vector<int> last;
    for (int i = 1; i <= n; ++i)
        if (active[i])
            last.push_back(i);
    int x = last[0], y = last[1], z = last[2];
    return "(" + text[x] + ":" + fixed8((D[x][z] + D[x][y] - D[y][z]) * half) + "," + text[y] + ":" +
           fixed8((D[y][z] + D[x][y] - D[x][z]) * half) + "," + text[z] + ":" +
           fixed8((D[x][z] + D[y][z] - D[x][y]) * half) + ");\n";
}

// Same text apart from the lengths, and lengths within the tolerance.
void expect_same_tree_line(const std::string &actual, const std::string &expected, double tolerance) {
    static const std::regex number(":-?\\d+\\.\\d{8}");
    EXPECT_EQ(std::regex_replace(actual, number, ":L"), std::regex_replace(expected, number, ":L"));
    auto a = reference_trees::lengths_of_newick(actual), e = reference_trees::lengths_of_newick(expected);
    ASSERT_EQ(a.size(), e.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], e[i], tolerance) << "length " << i;
}

class BIONJ2009 : public ScratchFolderTest {
protected:
    std::string run(const std::string &input, bool expectSuccess = true) {
        write_raw(path("in.dist"), input);
        EXPECT_EQ(adapter.constructTree(path("in.dist"), path("out.tree")), expectSuccess);
        return read_raw(path("out.tree"));
    }
    BIONJ2009Adapter adapter;
};

TEST_F(BIONJ2009, TreesMatchThePlainComputationWithEightDecimals) {
    for (size_t n : {4, 5, 12, 40}) {
        DistanceMatrix m = rounded_to_float(random_matrix(n, 50 + unsigned(n)));
        SCOPED_TRACE("n = " + std::to_string(n));
        std::string line = run(matrix_file_text(m));
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\(.*\);\n)")));
        expect_same_tree_line(line, plain_bionj_line<double>(m), 2e-5);
        EXPECT_EQ(line, plain_bionj_line<float>(m));
    }
    // From 240 taxa on the rows are divided in blocks of n / 120. In single precision the
    // criteria of so many taxa carry rounding errors beyond the tie window of 1e-6, so only the
    // computation in single precision makes the same choices.
    DistanceMatrix m = rounded_to_float(random_matrix(300, 350));
    EXPECT_EQ(run(matrix_file_text(m)), plain_bionj_line<float>(m));
}

TEST_F(BIONJ2009, SmallMatricesByHand) {
    struct Case {
        const char *input;
        const char *tree;
    };
    const Case cases[] = {
        // Tree-like distances: t2 and t3 tie with t1 and t4, and row 3 comes first; the tree's
        // own branch lengths come back.
        {"4\nt1 0 0.75 0.8125 0.625\nt2 0.75 0 0.5625 1.125\nt3 0.8125 0.5625 0 1.1875\nt4 0.625 1.125 1.1875 0\n",
         "(t1:0.12500000,(t3:0.31250000,t2:0.25000000):0.37500000,t4:0.50000000);\n"},
        // Three taxa: no join, the three-point lengths.
        {"3\na 0 3 6\nb 3 0 9\nc 6 9 0\n", "(a:0.00000000,b:3.00000000,c:6.00000000);\n"},
        // Fewer than three taxa.
        {"1\nsolo 0\n", "solo;\n"},
        {"2\nx 0 0.5\ny 0.5 0\n", "(x:0.25000000,y:0.25000000);\n"},
    };
    for (const Case &c : cases)
        expect_same_tree_line(run(c.input), c.tree, 1e-7);
    // All criteria equal: row 2 with partner 1 is joined first.
    std::string line = run("5\np 0 1 1 1 1\nq 1 0 1 1 1\nr 1 1 0 1 1\ns 1 1 1 0 1\nt 1 1 1 1 0\n");
    EXPECT_NE(line.find("(q:0.50000000,p:0.50000000)"), std::string::npos) << line;
    // All-zero and negative distances are joined like any others.
    for (const DistanceMatrix &m : {random_matrix(6, 3, 0.0, 0.0), random_matrix(7, 4, -1.0, -0.1)}) {
        DistanceMatrix exact = rounded_to_float(m);
        EXPECT_EQ(run(matrix_file_text(exact)), plain_bionj_line<float>(exact));
    }
}

TEST_F(BIONJ2009, OneLinePerMatrixEvenWhenALaterOneIsLarger) {
    DistanceMatrix small = rounded_to_float(random_matrix(4, 1)), large = rounded_to_float(random_matrix(9, 2));
    std::string out = run(matrix_file_text(small) + matrix_file_text(large) + matrix_file_text(small));
    EXPECT_EQ(out, plain_bionj_line<float>(small) + plain_bionj_line<float>(large) + plain_bionj_line<float>(small));
}

TEST_F(BIONJ2009, AsymmetryIsRepairedWithItsTwoMessages) {
    testing::internal::CaptureStdout();
    std::string repaired = run("4\na 0 1 2 3\nb 3 0 4 5\nc 2 4 0 6\nd 3 5 6 0\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The matrix is not symmetric\n The matrix  is not symmetric.\n ");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("4\na 0 2 2 3\nb 2 0 4 5\nc 2 4 0 6\nd 3 5 6 0\n"), repaired);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(BIONJ2009, RefusalsAndTheirMessages) {
    struct Case {
        std::string input;
        std::string message; // on the error stream, or (starting with "out:") on standard output
    };
    const Case cases[] = {
        {"4\na 0 1 2 nan\nb 1 0 4 5\nc 2 4 0 6\nd nan 5 6 0\n", ""},
        {"three\n", "Load matrix failed: no taxon count reading file: " + path("in.dist") + "\n"},
        {"", "Load matrix failed: no taxon count reading file: " + path("in.dist") + "\n"},
        {"0\n", "Cannot construct a tree from a distance matrix without taxa\n"},
        // Criteria that overflow single precision: no pair can be chosen.
        {"5\na 0 3e38 3e38 3e38 3e38\nb 3e38 0 3e38 3e38 3e38\nc 3e38 3e38 0 3e38 3e38\nd 3e38 3e38 3e38 0 3e38\n"
         "e 3e38 3e38 3e38 3e38 0\n",
         "Cannot construct a tree: no pair of taxa can be joined (distances too large)\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run(c.input, false);
        std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
        if (c.message.rfind("out:", 0) == 0)
            EXPECT_EQ(out, c.message.substr(4));
        else if (!c.message.empty())
            EXPECT_EQ(err, c.message);
        else
            EXPECT_NE(err.find("is not a finite number"), std::string::npos) << err;
    }

    write_raw(path("in.dist.gz"), "3\na 0 1 2\nb 1 0 3\nc 2 3 0\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(adapter.constructTree(path("in.dist.gz"), path("gz.tree")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BIONJ2009 cannot handle .gz inputs\n");
    EXPECT_FALSE(fileExists(path("gz.tree")));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(adapter.constructTree(path("missing.dist"), path("m.tree")));
    EXPECT_FALSE(adapter.constructTree(path("in.dist"), path("no/folder/m.tree")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("BIONJ2009 cannot read file: " + path("missing.dist")), std::string::npos) << err;
    EXPECT_NE(err.find("IO error opening/writing file: " + path("no/folder/m.tree")), std::string::npos) << err;

    EXPECT_FALSE(adapter.constructTreeInMemory({"a", "b", "c"}, nullptr, path("memory.tree")));
    EXPECT_FALSE(fileExists(path("memory.tree")));
    testing::internal::CaptureStderr();
    adapter.setZippedOutput(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: BIONJ2009 does not support gzip output (or input)\n");
    EXPECT_EQ(run("3\na 0 1 2\nb 1 0 3\nc 2 3 0\n").substr(0, 1), "(") << "the output stays plain";
}

// A text that is not rows of a name and as many numbers as the count says is refused as a
// load failure, never read as other taxa or ended from inside the builder.
TEST_F(BIONJ2009, MatricesThatDoNotReadAreLoadFailures) {
    const std::string full = "a 0 3 8 9\nb 3 0 9 10\nc 8 9 0 9\nd 9 10 9 0\n";
    const std::string padded = "a 0.0000 3.0000 8.0000 9.0000\nb 3.0000 0.0000 9.0000 10.000\n"
                               "c 8.0000 9.0000 0.0000 9.0000\nd 9.0000 10.000 9.0000 0.0000\n";
    struct Case {
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        // Lower triangles, without and with the diagonal (long enough for their count).
        {"4\na\nb 3.000000\nc 8.000000 9.000000\nd 9.000000 10.00000 9.000000\n",
         "distance 1 of taxon a (row 1 of 4) is missing or not a number"},
        {"4\na 0.000000\nb 3.000000 0.000000\nc 8.000000 9.000000 0.000000\nd 9 10 9 0\n",
         "distance 2 of taxon a (row 1 of 4) is missing or not a number"},
        {"4\na 0 3 8 9\nb 3 0 abc 10\nc 8 9 0 9\nd 9 10 9 0\n",
         "distance 3 of taxon b (row 2 of 4) is missing or not a number"},
        // An extra row: with a count of 3 the fourth number of a would be taxon 2's name.
        {"3\n" + full, "distance 1 of taxon 9 (row 2 of 3) is missing or not a number"},
        {"4\n" + full + "e 1 2 3 4\n", "text after the last matrix"},
        // More taxa declared than rows given (the file could hold them).
        {"5\n" + padded, "distance 5 of taxon a (row 1 of 5) is missing or not a number"},
        {"3\na 0.000 1.000 2.000\nb 1.000 0.000 3.000\n", "the file ends before the name of taxon 3 of 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run(c.input, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Load matrix failed: " + c.reason + " reading file: " + path("in.dist") + "\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // The registry's builder takes the same path.
    write_raw(path("lower.dist"), "4\na\nb 3.000000\nc 8.000000 9.000000\nd 9.000000 10.00000 9.000000\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(StartTree::Factory::getTreeBuilderByName("BIONJ2009")->constructTree(path("lower.dist"), path("l.tree")));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Load matrix failed: ", 0), 0u);
}

TEST_F(BIONJ2009, NamesBeyondTheBufferEndTheRunWithAnError) {
    const std::string longName(1200, 'x');
    write_raw(path("long.dist"), "3\n" + longName + " 0 1 2\nb 1 0 3\nc 2 3 0\n");
    EXPECT_EXIT(adapter.constructTree(path("long.dist"), path("long.tree")), testing::ExitedWithCode(2),
                "names may have at most 999 characters");
    const std::string longest(999, 'y');
    EXPECT_EQ(run("3\n" + longest + " 0 1 2\nb 1 0 3\nc 2 3 0\n"),
              "(" + longest + ":0.00000000,b:1.00000000,c:2.00000000);\n");
}

// A count that the file cannot hold is refused before its n^2 table is claimed.
TEST_F(BIONJ2009, CountsBeyondTheFileAreRefused) {
    for (const std::string input : {"40000\na 0 1\n", "3\na 0 1 2\nb 1 0 3\nc 2 3 0\n40000\na 0\n"}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run(input, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Distance file " + path("in.dist") + " declares 40000 taxa, more than it holds\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // exactly as many characters as the smallest matrix of its count
    EXPECT_EQ(run("3\na 0 1 2\nb 1 0 3\nc 2 3 0").substr(0, 1), "(");
}

TEST_F(BIONJ2009, CountsBeyondTheArraysEndTheRunAsMemoryExhausted) {
    // 2^32 + 1 must not be taken for 1, nor 2^31 - 1 overflow the array sizes.
    for (const char *input : {"4294967297\na 0\n", "2147483647\na 0\n"}) {
        write_raw(path("huge.dist"), input);
        EXPECT_EXIT(adapter.constructTree(path("huge.dist"), path("huge.tree")), testing::ExitedWithCode(2),
                    "Out of memories!!")
            << input;
    }
}

TEST(BIONJ2009Registry, IsRegisteredUnderItsName) {
    StartTree::BuilderInterface *builder = StartTree::Factory::getTreeBuilderByName("BIONJ2009");
    ASSERT_NE(builder, nullptr);
    EXPECT_NE(dynamic_cast<BIONJ2009Adapter *>(builder), nullptr);
    EXPECT_EQ(builder->getDescription(), "The reference (2009) version of BIONJ (with OMP parallelization)");
}

} // namespace
