// Observed and Jukes-Cantor distances, state-pair counts, and the distance-matrix file.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"
#include "tests/utils/scratch_folder.h"
#include "utils/params.h"

// The third sequence takes no part in the distance, yet it decides whether a gapped column counts.
// A, -, A is constant and compared as equal, giving 1 of 10; A, -, C is variable and skipped,
// giving 1 of 9.
TEST(ObservedDistance, ComparedSitesAndDifferences) {
    struct Case {
        std::vector<std::string> rows;
        double d12;
        const char *why;
    } cases[] = {
        {{"ACGTACGTAC", "CCGT-CGTAC", "ACGTACGTAC"}, 1.0 / 10, "gap in an otherwise constant column: compared, equal"},
        {{"ACGTACGTAC", "CCGT-CGTAC", "ACGTCCGTAC"}, 1.0 / 9, "gap in a variable column: skipped"},
        {{"ACGTACGTAC", "CCGTRCGTAC", "ACGTCCGTAC"}, 1.0 / 9, "ambiguity in a variable column: skipped"},
        {{"AAAA", "CCCA", "AGTC"}, 3.0 / 4, "three of four differ"},
        {{"AACC", "ACCA", "GGTT"}, 2.0 / 4, "two of four differ"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Alignment> aln = alignment_from_rows(c.rows, "DNA");
        EXPECT_DOUBLE_EQ(aln->computeObsDist(0, 1), c.d12) << c.why;
        // The distance must not depend on the order of the two sequences.
        EXPECT_DOUBLE_EQ(aln->computeObsDist(1, 0), c.d12) << c.why;
        EXPECT_EQ(aln->computeObsDist(0, 0), 0.0) << c.why;
        // Jukes-Cantor: -ln(1 - d z) / z with z = 4/3, 9 when undefined.
        const double x = 1.0 - c.d12 * 4.0 / 3.0;
        // The case with three of four differing sites reaches the limit: 1 - 3/4 * 4/3 is 0, which
        // has no finite logarithm, so 9 is expected.
        const double jc = x <= 0.0 ? 9.0 : -0.75 * std::log(x);
        EXPECT_NEAR(aln->computeDist(0, 1), jc, 1e-12) << c.why;
        EXPECT_NEAR(aln->computeJCDist(0, 1), jc, 1e-12) << c.why;
    }
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AACC", "ACCA", "GGTT"}, "DNA");
    // The same formula worked by hand: d = 2/4 leaves 1 - 2/3 = 1/3 under the logarithm.
    EXPECT_NEAR(aln->computeDist(0, 1), -0.75 * std::log(1.0 / 3.0), 1e-12);
    EXPECT_EQ(aln->computeJCDistanceFromObservedDistance(0.75), 9.0);
    // An observed distance of 9, the mark for nothing to compare, makes the argument of the
    // logarithm negative and so comes out as 9 again.
    EXPECT_EQ(aln->computeJCDistanceFromObservedDistance(9.0), 9.0);
    // Protein: z = 20/19.
    std::unique_ptr<Alignment> protein = alignment_from_rows({"ACDE", "ACDF", "WWWW"}, "AA");
    // One of the four sites differs, E against F, so d is 0.25.
    EXPECT_NEAR(protein->computeDist(0, 1), -(19.0 / 20.0) * std::log(1.0 - 0.25 * 20.0 / 19.0), 1e-12);
}

TEST(ObservedDistance, NothingToCompare) {
    // s1 is known only in the first two columns and s2 only in the last two, so no column has
    // both.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AC--", "--AC", "CAGT"}, "DNA");
    // The distance is 9 at both levels; only the warning depends on verbosity and starts at level
    // 2.
    for (int verbosity : {1, 2}) {
        const int saved = verbose_mode;
        verbose_mode = verbosity;
        testing::internal::CaptureStdout();
        const double d = aln->computeObsDist(0, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        verbose_mode = saved;
        EXPECT_EQ(d, 9.0);
        EXPECT_EQ(out.find("WARNING: No overlapping characters between s1 and s2") != std::string::npos,
                  verbosity >= 2)
            << out;
    }
    EXPECT_EQ(aln->computeDist(0, 1), 9.0);
    // Every column constant, but s1 and s2 never both hold a state: nothing to compare, not
    // identical.
    std::unique_ptr<Alignment> apart = alignment_from_rows({"A-C-", "-A-C", "AACC"}, "DNA");
    EXPECT_EQ(apart->computeObsDist(0, 1), 9.0);
    EXPECT_EQ(apart->computeDist(1, 0), 9.0);
    // s1 and s3 share the columns 0 and 2 and agree in both, so this pair has a true distance of
    // 0.
    EXPECT_EQ(apart->computeObsDist(0, 2), 0.0);
}

// Identical sequences are at distance +0, and a negative zero is written as 0.
TEST(ObservedDistance, IdenticalSequencesAreAtPlusZero) {
    // The third row makes the last column variable, so the pair is compared over both constant and
    // variable columns.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ACGT", "ACGT", "ACGA"}, "DNA");
    EXPECT_EQ(aln->computeDist(0, 1), 0.0);
    // The sign is tested on its own because 0.0 == -0.0 holds, and -0.75 * ln(1) by itself yields
    // the negative zero.
    EXPECT_FALSE(std::signbit(aln->computeDist(0, 1)));
    EXPECT_FALSE(std::signbit(aln->computeJCDistanceFromObservedDistance(0.0)));
    Params::getInstance().min_branch_length = 0.0;
    // Negative zeros stand both on the diagonal and beside it, so both kinds of entry must lose
    // the sign when written.
    double matrix[9] = {-0.0, -0.0, 0.25, -0.0, 0, 0.25, 0.25, 0.25, 0};
    std::ostringstream out;
    aln->printDist(out, matrix);
    EXPECT_EQ(out.str().find("-0"), std::string::npos) << out.str();
}

TEST(DivergenceMatrix, PairCountsWithinColumns) {
    // Patterns AACG (two sites) and AC-T (one site).
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AAA", "AAC", "CC-", "GGT"}, "DNA");
    // The caller supplies the space: 4 x 4 pair counts stored row by row, and 4 state counts.
    std::vector<double> pair(16), state(4);
    aln->computeDivergenceMatrix(pair.data(), state.data(), false);
    // AACG twice: A-A 1 pair, A-C 2, A-G 2, C-G 1, each times 2. ACT- once: A-C, A-T, C-T.
    const std::vector<double> expected_pair = {2, 5, 4, 1, 5, 0, 2, 1, 4, 2, 0, 0, 1, 1, 0, 0};
    // A pair of different states is entered on both sides of the diagonal, so A-C appears as 5 in
    // row A and again in row C. A pair of equal states is entered once, as with the 2 for A-A.
    EXPECT_EQ(pair, expected_pair);
    // State counts once per pattern: A 2 + 1, C 1 + 1, G 1, T 1.
    EXPECT_EQ(state, (std::vector<double>{3, 2, 1, 1}));
    aln->computeDivergenceMatrix(pair.data(), state.data(), true);
    // With the last argument true, state counts become shares of their total, 3 + 2 + 1 + 1 = 7.
    EXPECT_NEAR(state[0], 3.0 / 7.0, 1e-15);
    // Pair counts are divided by the sum of their own row, not of the matrix: row A has 2 + 5 + 4
    // + 1 = 12.
    EXPECT_NEAR(pair[0 * 4 + 1], 5.0 / 12.0, 1e-15);
    // Row T holds only A-T and C-T, one each, so its share is 1/2 although the counts are small.
    EXPECT_NEAR(pair[3 * 4 + 0], 1.0 / 2.0, 1e-15);
    EXPECT_DEATH(aln->computeDivergenceMatrix(nullptr, state.data(), false), "pair_freq");
}

// Gives each test a scratch folder, three named sequences and a matching matrix. The tests change
// min_branch_length, a global setting that affects the number of digits printDist writes, so the
// fixture saves it and puts it back.
class DistanceFile : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        saved_blen = Params::getInstance().min_branch_length;
        aln = alignment_from_rows({"ACGT", "ACGA", "TCGA"}, "DNA", {"alpha", "b", "gamma"});
    }
    void TearDown() override {
        Params::getInstance().min_branch_length = saved_blen;
        ScratchFolderTest::TearDown();
    }
    std::unique_ptr<Alignment> aln;
    double saved_blen = 0.0;
    // Symmetric, stored row by row in the order alpha, b, gamma; the largest entry is 0.3.
    double matrix[9] = {0, 0.1, 0.25, 0.1, 0, 0.3, 0.25, 0.3, 0};
};

TEST_F(DistanceFile, LayoutAndPrecision) {
    struct Case {
        double min_blen;
        int digits;
    } cases[] = {{0.0, 6}, {1e-3, 6}, {1e-6, 7}, {1e-8, 9}};
    for (const Case &c : cases) {
        Params::getInstance().min_branch_length = c.min_blen;
        std::ostringstream out;
        aln->printDist(out, matrix);
        std::ostringstream expected;
        expected << "3\n";
        // Short names are padded to ten characters, and one more space separates them from the
        // first value.
        const char *names[] = {"alpha     ", "b         ", "gamma     "};
        for (int i = 0; i < 3; i++) {
            expected << names[i] << " ";
            for (int j = 0; j < 3; j++) {
                char value[32];
                // The space belongs to each value, so every row ends with one before its line
                // break.
                std::snprintf(value, sizeof(value), "%.*f ", c.digits, matrix[3 * i + j]);
                expected << value;
            }
            expected << "\n";
        }
        EXPECT_EQ(out.str(), expected.str()) << c.min_blen;
    }
    // The longest name sets the width.
    std::unique_ptr<Alignment> named = alignment_from_rows({"AC", "AG"}, "DNA", {"a", "fifteen_chars_x"});
    Params::getInstance().min_branch_length = 0.0;
    double two[4] = {0, 1.5, 1.5, 0};
    named->printDist(path("two.dist").c_str(), two);
    // The second name has 15 characters, more than the ten used above, so the name a is padded to
    // 15 as well.
    EXPECT_EQ(read_raw(path("two.dist")),
              "2\na               0.000000 1.500000 \nfifteen_chars_x 1.500000 0.000000 \n");
    EXPECT_EXIT(named->printDist(path("none/x.dist").c_str(), two), ::testing::ExitedWithCode(2),
                literal("Cannot write to file " + path("none/x.dist")));
}

TEST_F(DistanceFile, ReadBackInTheAlignmentsOrder) {
    // The file lists gamma, alpha, b, and its columns follow that same order, so both rows and
    // columns have to be rearranged. A line break after a name and the form 3e-1 must read like
    // ordinary spacing and 0.3.
    write_raw(path("m.dist"), "3\ngamma 0 0.25 0.3\nalpha\n0.25 0 0.1\nb 3e-1 0.1 0\n");
    double read[9];
    testing::internal::CaptureStdout();
    const double longest = aln->readDist(path("m.dist").c_str(), read);
    const std::string out = testing::internal::GetCapturedStdout();
    for (int k = 0; k < 9; k++)
        EXPECT_DOUBLE_EQ(read[k], matrix[k]) << k;
    // The return value is the largest distance in the matrix, here between b and gamma.
    EXPECT_DOUBLE_EQ(longest, 0.3);
    EXPECT_EQ(out, "Distance matrix was read from " + path("m.dist") + "\n");
    // What printDist writes reads back unchanged.
    aln->printDist(path("round.dist").c_str(), matrix);
    // The second read reports to standard output again; capturing it keeps the test log free of
    // that message.
    testing::internal::CaptureStdout();
    aln->readDist(path("round.dist").c_str(), read);
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < 9; k++)
        EXPECT_DOUBLE_EQ(read[k], matrix[k]) << k;
}

// Each case is a small file with one kind of fault and the message it must produce. readDist runs
// in a child process that exits with code 2, so one case cannot affect the next.
TEST_F(DistanceFile, BadFilesEndTheRun) {
    struct Case {
        const char *name;
        const char *content;
        std::string message;
    } cases[] = {
        {"count.dist", "2\nalpha 0 1\nb 1 0\n", "Distance file has different number of taxa"},
        {"diag.dist", "3\nalpha 0 0.1 0.2\nb 0.1 0 0.3\ngamma 0.2 0.3 0.5\n",
         "Diagonal elements of distance matrix is not ZERO"},
        {"sym.dist", "3\nalpha 0 0.1 0.2\nb 0.10000001 0 0.3\ngamma 0.2 0.3 0\n",
         "Distance between alpha and b is not symmetric"},
        {"name.dist", "3\nalpha 0 0.1 0.2\nbeta 0.1 0 0.3\ngamma 0.2 0.3 0\n", "Could not find taxa name b"},
        // A repeated name maps to its last row, so another name is missing.
        {"twice.dist", "3\nalpha 0 0.1 0.2\nalpha 0.1 0 0.3\ngamma 0.2 0.3 0\n", "Could not find taxa name b"},
        {"short.dist", "3\nalpha 0 0.1 0.2\nb 0.1 0\n", "File not found or incorrect input, pls check it again."},
        {"word.dist", "3\nalpha 0 x 0.2\nb 0.1 0 0.3\ngamma 0.2 0.3 0\n",
         "File not found or incorrect input, pls check it again."},
        // A count too large for a 32-bit number still differs from the alignment's.
        {"huge.dist", "99999999999\n", "Distance file has different number of taxa"},
        {"minus.dist", "-3\nalpha 0 0.1 0.2\nb 0.1 0 0.3\ngamma 0.2 0.3 0\n",
         "Distance file has different number of taxa"},
        {"negative.dist", "3\nalpha 0 0.1 0.2\nb 0.1 0 -0.3\ngamma 0.2 -0.3 0\n",
         "Distance between b and gamma is negative"},
        {"empty.dist", "", "File not found or incorrect input, pls check it again."},
        {"blank.dist", " \n\n", "File not found or incorrect input, pls check it again."},
        {"header.dist", "3\n", "File not found or incorrect input, pls check it again."},
        {"nan.dist", "3\nalpha 0 nan 0.2\nb nan 0 0.3\ngamma 0.2 0.3 0\n",
         "File not found or incorrect input, pls check it again."},
        {"inf.dist", "3\nalpha 0 inf 0.2\nb inf 0 0.3\ngamma 0.2 0.3 0\n",
         "File not found or incorrect input, pls check it again."},
        {"overflow.dist", "3\nalpha 0 1e999 0.2\nb 1e999 0 0.3\ngamma 0.2 0.3 0\n",
         "File not found or incorrect input, pls check it again."},
    };
    double read[9];
    for (const Case &c : cases) {
        write_raw(path(c.name), c.content);
        std::string expected = literal(c.message);
        // Only the message for unreadable input is followed by the path; the others end with their
        // own text. rfind with position 0 tests whether the message starts with these words.
        if (c.message.rfind("File not found", 0) == 0)
            expected = literal(c.message + " " + path(c.name));
        EXPECT_EXIT(aln->readDist(path(c.name).c_str(), read), ::testing::ExitedWithCode(2), expected) << c.name;
    }
    // A file that does not exist gives the same message as one with malformed content.
    EXPECT_EXIT(aln->readDist(path("missing.dist").c_str(), read), ::testing::ExitedWithCode(2),
                literal("File not found or incorrect input, pls check it again. " + path("missing.dist")));
    // The stream form throws the message text.
    std::istringstream five("5\n");
    try {
        aln->readDist(five, read);
        // Reached only if the call returns normally; without it, a count that was accepted would
        // let the test pass unnoticed.
        ADD_FAILURE() << "a count of 5 must be refused";
    } catch (const std::string &message) {
        // The exception is a plain std::string, and here the caller keeps running, unlike with the
        // path form, which ends the program.
        EXPECT_EQ(message, "Distance file has different number of taxa");
    }
}
