// The distance file layouts of the Robinson-Foulds command and its input checks.
#include "main/treecommands.h"

#include <gtest/gtest.h>

#include <string>

#include "../utils/scratch_folder.h"

namespace {

// Fixture for tests that change the global Params: each test starts from a copy taken in SetUp and
// hands the settings back in TearDown, so no option leaks into a later test.
class RFDistFileTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        saved = Params::getInstance();
    }
    void TearDown() override {
        // Assigns through the reference getInstance returns, so the shared object itself is
        // overwritten, including user_file and rf_dist_mode set by Failures.
        Params::getInstance() = saved;
        ScratchFolderTest::TearDown();
    }
    // Writes the matrix to d.rfdist in the scratch folder and returns the file's text. Format and
    // same_pair are not arguments of printRFDist, so they go in through Params before the call.
    std::string print(double *values, int rows, int columns, int mode, int format, bool same_pair) {
        Params::getInstance().output_format = format;
        Params::getInstance().rf_same_pair = same_pair;
        std::string name = path("d.rfdist");
        testing::internal::CaptureStdout();
        printRFDist(name.c_str(), values, rows, columns, mode, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no announcement asked
        return read_raw(name);
    }
    Params saved;
};

TEST_F(RFDistFileTest, LayoutsUseSixSignificantDigits) {
    // normalised distances are fractions: the default notation of a fresh stream applies
    double values[] = {1.0 / 3, 1e-7, 12, 0.5, 2, 123456789};
    // The header quotes the output path, so it is built at run time and must name the same file as
    // print does.
    std::string csv_head = "# Robinson-Foulds distances\n"
                           "# This file can be read in MS Excel or in R with command:\n"
                           "#    dat=read.csv('" + path("d.rfdist") + "',comment.char='#')\n"
                           "# Columns are comma-separated with following meanings:\n"
                           "#    ID1:     Tree 1 ID\n"
                           "#    ID2:     Tree 2 ID\n"
                           "#    Dist:    Robinson-Foulds distance\n"
                           "ID1,ID2,Dist\n";
    // All cases share the values array and use its leading entries. A 2 by 3 table is read row by
    // row, so Tree1 starts at values[3], 0.5. Mode 1 pairs neighbours: two rows in CSV give 1,2
    // and 2,3. With same_pair, row i is paired with itself: 1,1 and 2,2.
    struct Case {
        int rows, columns, mode, format;
        bool same_pair;
        std::string expected;
    } cases[] = {
        {2, 3, 3, 0, false, "2 3\nTree0       0.333333 1e-07 12\nTree1       0.5 2 1.23457e+08\n"},
        {2, 3, 3, 2, false, "2 3\nTree0       0.333333 1e-07 12\nTree1       0.5 2 1.23457e+08\n"},
        {3, 3, 1, 0, false, "XXX        1 3\n 0.333333 1e-07 12\n"},
        {3, 1, 4, 0, true, "XXX        1 3\n 0.333333 1e-07 12\n"},
        {2, 2, 3, 1, false, csv_head + "1,1,0.333333\n1,2,1e-07\n2,1,12\n2,2,0.5\n"},
        {2, 2, 1, 1, false, csv_head + "1,2,0.333333\n2,3,1e-07\n"},
        {2, 1, 4, 1, true, csv_head + "1,1,0.333333\n2,2,1e-07\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print(values, c.rows, c.columns, c.mode, c.format, c.same_pair), c.expected)
            << c.mode << " " << c.format;
}

TEST_F(RFDistFileTest, Failures) {
    double values[] = {1};
    // The subfolder is not created here, so opening the file fails.
    std::string bad = path("missing/d.rfdist");
    // EXPECT_EXIT runs the call in a child process, so exit code 2 does not end the test program;
    // the pattern is matched against stderr.
    EXPECT_EXIT(printRFDist(bad.c_str(), values, 1, 1, 2), testing::ExitedWithCode(2),
                "Cannot write to file .*missing/d\\.rfdist");
    Params &params = Params::getInstance();
    params.user_file = nullptr;
    params.rf_dist_mode = 2;
    EXPECT_EXIT(computeRFDist(params), testing::ExitedWithCode(2), "User tree file not provided");
}

} // namespace
