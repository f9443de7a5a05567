// Stacks for recursive walks of trees 10^6 levels deep: the work thread and the OpenMP workers.
#include "utils/threadstack.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>

namespace {

// One level of a recursive walk: a few hundred bytes of frame, as tree walks have.
int recurse(int depth) {
    volatile char frame[200];
    frame[0] = 1;
    if (depth == 0)
        return frame[0];
    return recurse(depth - 1) + frame[0];
}

const int TREE_DEPTH = 1000000;

TEST(ThreadStack, WorkThreadHoldsAWalkOfAMillionLevels) {
    // about 250 MB of stack: far beyond the 8 MB of an ordinary main thread
    int result = run_on_large_stack([] { return recurse(TREE_DEPTH); });
    EXPECT_EQ(result, TREE_DEPTH + 1);
}

TEST(ThreadStack, OpenMPWorkersHoldAWalkOfAMillionLevels) {
    // as the entry does, before the runtime starts its workers; the workers then run on the
    // large stack whatever thread started them
    ASSERT_GT(reserve_thread_stacks(), 0u);
    std::atomic<int> finished{0};
    int result = run_on_large_stack([&] {
#pragma omp parallel num_threads(3)
        {
            if (recurse(TREE_DEPTH) == TREE_DEPTH + 1)
                finished++;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(finished.load(), 3);
}

} // namespace
