// Kernel level of the run header.
#include "main/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(KernelLevel, CappedByWhatTheProcessorRuns) {
    struct Case {
        int requested, detected;
        bool fma3;
        const char *printed;
    } cases[] = {
        {9, 8, true, "AVX+FMA"},   // -lk AVX512 on an AVX2 processor
        {8, 9, true, "AVX+FMA"},   // default on an AVX-512 processor
        {9, 9, true, "AVX-512"},
        {8, 7, true, "AVX+FMA"},   // AVX with FMA3 counts as 8
        {8, 7, false, "AVX"},
        {8, 6, false, "SSE2"},
        {7, 8, true, "AVX"},
        {2, 8, true, "SSE2"},
        {0, 8, true, "x86"},
        {8, 2, false, "SSE2"},
    };
    for (const Case &c : cases) {
        const int kernel = std::min(c.requested, usable_kernel_level(c.detected, c.fma3));
        EXPECT_EQ(std::string(kernel_name(kernel)), c.printed)
            << "requested " << c.requested << ", detected " << c.detected << ", FMA3 " << c.fma3;
    }
}
