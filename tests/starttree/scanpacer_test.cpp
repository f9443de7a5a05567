// The choice between one thread and several for the triangle scans: it follows the measured
// cost per entry, keeps checking the other way now and then, and never changes which rows are
// scanned.
#include <gtest/gtest.h>

#include <omp.h>

#include <vector>

#include "starttree/matrix.h"

using namespace StartTree;

namespace {

TEST(ScanPacer, TakesTheCheaperWayAndRechecksTheOther) {
    ScanPacer pacer;
    // Two scans on several threads, two on one, to measure both.
    std::vector<bool> first;
    for (int k = 0; k < 4; ++k) {
        const bool parallel = pacer.chooseParallel();
        first.push_back(parallel);
        pacer.record(parallel, parallel ? 3.0 : 1.0, 1.0); // several threads three times dearer
    }
    EXPECT_EQ(first, (std::vector<bool>{true, true, false, false}));
    // Then one thread, except every 64th scan, which tries several again.
    for (unsigned scan = 5; scan <= 200; ++scan) {
        const bool parallel = pacer.chooseParallel();
        EXPECT_EQ(parallel, scan % 64 == 0) << "scan " << scan;
        pacer.record(parallel, parallel ? 3.0 : 1.0, 1.0);
    }
    // When several threads become cheaper, their next check moves the choice over.
    ScanPacer turning;
    for (int k = 0; k < 4; ++k) {
        const bool parallel = turning.chooseParallel();
        turning.record(parallel, parallel ? 3.0 : 1.0, 1.0);
    }
    unsigned switchedAt = 0;
    for (unsigned scan = 5; scan <= 300 && !switchedAt; ++scan) {
        const bool parallel = turning.chooseParallel();
        if (parallel && scan % 64 != 0)
            switchedAt = scan;
        turning.record(parallel, parallel ? 0.1 : 1.0, 1.0);
    }
    EXPECT_EQ(switchedAt, 65u);
}

TEST(ScanPacer, EveryRowIsScannedOnceWhicheverWayIsTaken) {
    const ParallelismThresholds usual = parallelismThresholds;
    parallelismThresholds = ParallelismThresholds{1, 1};
    omp_set_num_threads(4);
    ScanPacer pacer;
    const size_t rank = 300;
    for (int scan = 0; scan < 70; ++scan) {
        std::vector<int> visits(rank, 0);
        for_each_triangle_row(rank, &pacer, [&](size_t r) { visits[r] += 1; });
        EXPECT_EQ(visits[0], 0);
        for (size_t r = 1; r < rank; ++r)
            ASSERT_EQ(visits[r], 1) << "scan " << scan << ", row " << r;
    }
    parallelismThresholds = usual;
}

} // namespace
