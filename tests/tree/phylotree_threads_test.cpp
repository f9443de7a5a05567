// The AUTO thread count: the measured passes, the lines they print, the count chosen within
// the limit, and a count given as a number left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <omp.h>

#include "tests/tree/phylotree_fixtures.h"
#include "utils/random.h"

using namespace phylotree_test;

namespace {

// Runs the thread measurement on small reference trees and checks the chosen count, the printed
// report and the state left behind. A count of 0 requests the measurement. The tests touch
// process-wide state: Params, the OpenMP thread count and the random generator, which is seeded
// before measuring and released afterwards.
class PhyloTreeThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Params::getInstance().min_branch_length = 1e-6;
    }
    void TearDown() override { resetSettings(); }
};

TEST_F(PhyloTreeThreadsTest, AutoThreadCountEndsWithinTheLimit) {
    Params &params = Params::getInstance();
    params.num_threads = 0;
    params.num_threads_max = 2;
    BoundTree t(referenceCases()[1], LK_SSE2);
    PhyloTree &tree = *t.tree;
    // Taken before measuring, to be compared with the tree left afterwards.
    std::string before = tree.getTreeString();
    // The tree holds its own count apart from Params, so it is set to 0 as well once binding is
    // done.
    tree.num_threads = 0;
    init_random(3); // the random trees of the test
    testing::internal::CaptureStdout();
    int chosen = tree.ensureNumberOfThreadsIsSet(&params);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(chosen, 1);
    EXPECT_LE(chosen, 2);
    EXPECT_EQ(params.num_threads, chosen);
    EXPECT_EQ(tree.num_threads, chosen);
    // The choice must also reach the OpenMP runtime, not just the two stored fields.
    EXPECT_EQ(omp_get_max_threads(), chosen);
    EXPECT_THAT(out, testing::HasSubstr("Measuring multi-threading efficiency up to "));
    EXPECT_THAT(out, testing::ContainsRegex("[0-9]+ trees examined\n"));
    // One thread is the baseline of the report, so its speedup is 1 and its efficiency 100%; the
    // pattern accepts both "1" and "1.000".
    EXPECT_THAT(out, testing::ContainsRegex("Threads: 1 / Time: [0-9.]+ sec / Speedup: 1(\\.0+)? / Efficiency: 100% / "
                                            "LogL: -[0-9]+\n"));
    EXPECT_THAT(out, testing::HasSubstr("BEST NUMBER OF THREADS: " + std::to_string(chosen) + "\n\n"));
    // the starting tree is back
    EXPECT_EQ(tree.getTreeString(), before);
    // a count given as a number is only checked
    testing::internal::CaptureStdout();
    // The first call left a nonzero count in Params and in the tree, so this one returns it
    // without printing a report.
    EXPECT_EQ(tree.ensureNumberOfThreadsIsSet(&params), chosen);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The OpenMP setting outlives the test, so it is put back to one thread for those that follow.
    omp_set_num_threads(1);
    finish_random();
}

TEST_F(PhyloTreeThreadsTest, OneCoreIsMeasuredOnce) {
    Params &params = Params::getInstance();
    params.num_threads = 0;
    params.num_threads_max = 1;
    BoundTree t(referenceCases()[0], LK_SSE2);
    init_random(4);
    testing::internal::CaptureStdout();
    // Calls the measurement directly. With a limit of 1 there is no second count to try, hence no
    // "Threads: 2" line.
    EXPECT_EQ(t.tree->testNumThreads(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    finish_random();
    EXPECT_THAT(out, testing::HasSubstr("Measuring multi-threading efficiency up to 1 CPU cores\n"));
    EXPECT_THAT(out, testing::HasSubstr("Threads: 1 / Time: "));
    EXPECT_EQ(out.find("Threads: 2"), std::string::npos);
    EXPECT_THAT(out, testing::EndsWith("BEST NUMBER OF THREADS: 1\n\n"));
}

} // namespace
