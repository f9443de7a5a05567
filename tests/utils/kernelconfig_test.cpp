#include <gtest/gtest.h>

#include <vector>

#include "utils/kernelconfig.h"

namespace {
struct Expected {
    int requested;
    int level;
    int vector_size;
    int pattern_padding;
    size_t alignment;
    KernelUnit unit;
};
} // namespace

// Every level against the numbers of its kernels: no vector kernels below SSE2, two doubles
// for the SSE levels, four for AVX and AVX+FMA (AVX-512 runs the AVX+FMA kernels), padding and
// alignment by register width, the unit whose kernels run; levels outside the scale are clamped.
TEST(KernelConfig, EveryLevelGivesItsWidthPaddingAndAlignment) {
    const int saved = kernel_config().level;
    const std::vector<Expected> cases = {
        {-3, 0, 1, 2, 16, KernelUnit::plain}, {0, 0, 1, 2, 16, KernelUnit::plain}, {1, 1, 1, 2, 16, KernelUnit::plain},
        {2, 2, 2, 2, 16, KernelUnit::sse2},   {3, 3, 2, 2, 16, KernelUnit::sse2},  {6, 6, 2, 2, 16, KernelUnit::sse2},
        {7, 7, 4, 4, 32, KernelUnit::avx},    {8, 8, 4, 4, 32, KernelUnit::fma},   {9, 9, 4, 8, 64, KernelUnit::fma},
        {11, 9, 4, 8, 64, KernelUnit::fma},
    };
    for (const Expected &c : cases) {
        set_kernel_config(c.requested);
        const KernelConfig &config = kernel_config();
        EXPECT_EQ(config.level, c.level) << c.requested;
        EXPECT_EQ(config.vector_size, c.vector_size) << c.requested;
        EXPECT_EQ(config.pattern_padding, c.pattern_padding) << c.requested;
        EXPECT_EQ(config.alignment, c.alignment) << c.requested;
        EXPECT_EQ(config.unit, c.unit) << c.requested;
        // the record of a level is the one the run would get at that level
        EXPECT_EQ(kernel_config_for(c.requested).unit, c.unit) << c.requested;
        EXPECT_EQ(kernel_config_for(c.requested).pattern_padding, c.pattern_padding) << c.requested;
        // The padding always holds whole vectors, and a buffer start holds a whole vector.
        EXPECT_EQ(config.pattern_padding % config.vector_size, 0) << c.requested;
        EXPECT_GE(config.alignment, config.vector_size * sizeof(double)) << c.requested;
    }
    set_kernel_config(saved);
}
