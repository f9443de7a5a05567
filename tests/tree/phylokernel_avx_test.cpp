// The kernel helpers and the binder of one instruction-set unit (vector type Vec4d).
#include "utils/simd/vec4d.h"

#include "tests/tree/phylokernel_helpers_checks.h"

bool unit_runs_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

TEST_F(KernelHelpers, ExponentialAndLogarithmEdges) { helper_checks::check_exp_log_edges<Vec4d>(); }

TEST_F(KernelHelpers, BinderTable) { helper_checks::check_binder<Vec4d, false>(7); }

TEST_F(KernelHelpers, PacketBounds) {
    kernel_checks::KernelCase kc;
    kernel_checks::KernelTree tree(kc, 7);
    helper_checks::check_bounds<Vec4d>(tree, 1, 1, 10, {0, 12});
    helper_checks::check_bounds<Vec4d>(tree, 2, 4, 100, {0, 40, 76, 88, 100});
    helper_checks::check_bounds<Vec4d>(tree, 4, 8, 1000, {0, 188, 376, 564, 752, 816, 880, 940, 1000});
    helper_checks::check_bounds<Vec4d>(tree, 3, 6, 37, {0, 12, 24, 32, 36, 40, 40});
    helper_checks::check_bounds<Vec4d>(tree, 8, 16, 5, {0, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8});
    helper_checks::check_bounds<Vec4d>(tree, 2, 4, 0, {0, 0, 0, 0, 0});
    Params::getInstance().num_threads = 3;
    std::vector<size_t> limits;
    EXPECT_EXIT(tree.computeBounds<Vec4d>(3, 4, 100, limits), ::testing::ExitedWithCode(2),
                "Reduce threads or use -nt AUTO to automatically determine it");
    Params::getInstance().num_threads = 0;
    EXPECT_EXIT(tree.computeBounds<Vec4d>(4, 2, 100, limits), ::testing::ExitedWithCode(2),
                "Too many threads may slow down analysis \\[-nt option\\]. Reduce threads\n");
}

// A loop on one thread is one packet over the whole range; a team's loop is cut into equal
// packets (whole vectors), as many per thread as give each two chunks (256 patterns of 4
// states and 4 categories each), at least four and at most eight.
TEST_F(KernelHelpers, LoopPackets) {
    kernel_checks::KernelCase kc;
    kernel_checks::KernelTree tree(kc, 7);
    std::vector<size_t> limits = {0, 40, 76, 88, 100};
    EXPECT_EQ(loop_packets<Vec4d>(tree, limits, 1), 1);
    EXPECT_EQ(limits, (std::vector<size_t>{0, 100}));
    // 250 vectors, under two chunks per thread: four packets each, k x 250 / 16 vectors
    limits = {0, 1000};
    EXPECT_EQ(loop_packets<Vec4d>(tree, limits, 4), 16);
    EXPECT_EQ(limits, (std::vector<size_t>{0, 60, 124, 184, 248, 312, 372, 436, 500, 560, 624, 684, 748, 812, 872,
                                           936, 1000}));
    // two vectors on four threads: all packets but two stay empty
    limits = {0, 8};
    EXPECT_EQ(loop_packets<Vec4d>(tree, limits, 4), 16);
    EXPECT_EQ(limits, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 8}));
    // 12 chunks per thread on 2 threads: 6 packets each
    limits = {0, 6144};
    EXPECT_EQ(loop_packets<Vec4d>(tree, limits, 2), 12);
    for (size_t k = 0; k <= 12; k++)
        EXPECT_EQ(limits[k], 512 * k);
    // no more than 8 per thread: 10000 vectors in 16 packets
    limits = {0, 40000};
    EXPECT_EQ(loop_packets<Vec4d>(tree, limits, 2), 16);
    for (size_t k = 0; k <= 16; k++)
        EXPECT_EQ(limits[k], 2500 * k);
}

TEST_F(KernelHelpers, SummationOrders) { helper_checks::check_summation_orders<Vec4d>(); }

TEST_F(KernelHelpers, RescalingRule) { helper_checks::check_rescaling_rule<Vec4d>(); }
