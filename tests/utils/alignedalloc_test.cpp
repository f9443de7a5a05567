#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"

namespace {
template <class T> bool all_aligned(size_t alignment) {
    bool aligned = true;
    std::vector<T *> blocks;
    // Odd sizes, so that the allocator's own granularity does not align them by chance.
    for (uint64_t count : {1, 3, 17, 129, 1001, 4099}) {
        T *block = aligned_alloc<T>(count);
        block[count - 1] = T(); // the whole block is writable
        aligned = aligned && reinterpret_cast<uintptr_t>(block) % alignment == 0;
        blocks.push_back(block);
    }
    for (T *block : blocks)
        free(block);
    return aligned;
}
} // namespace

TEST(AlignedAlloc, AlignmentFollowsKernelLevel) {
    const int saved = kernel_config().level;
    const std::vector<std::pair<int, size_t>> levels = {{0, 16}, {2, 16}, {6, 16}, {7, 32}, {8, 32}, {9, 64}};
    for (const auto &level : levels) {
        set_kernel_config(level.first);
        EXPECT_EQ(aligned_alloc_alignment(), level.second) << level.first;
        EXPECT_TRUE(all_aligned<uint32_t>(level.second)) << level.first;
        EXPECT_TRUE(all_aligned<double>(level.second)) << level.first;
        EXPECT_TRUE(all_aligned<uint16_t>(level.second)) << level.first;
        EXPECT_TRUE(all_aligned<int>(level.second)) << level.first;
        EXPECT_TRUE(all_aligned<float>(level.second)) << level.first;
    }
    set_kernel_config(saved);
}

TEST(AlignedAlloc, UnsatisfiableRequestStopsWithTraceAndByteCount) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Not anchored at the start: a sanitizer may announce the failed request first.
    EXPECT_EXIT(aligned_alloc<double>(1000000000000ULL), ::testing::ExitedWithCode(2),
                "STACK TRACE FOR DEBUGGING:\n(.*\n)*ERROR: Not enough memory, allocation of 8000000000000 bytes failed "
                "\\(bad_alloc\\)\n$");
    // A byte count beyond 64 bits is reported in full rather than wrapped round.
    EXPECT_EXIT(aligned_alloc<double>(UINT64_MAX / 4), ::testing::ExitedWithCode(2),
                "Not enough memory, allocation of 36893488147419103224 bytes failed \\(bad_alloc\\)\n$");
}
