// The kernel helpers and the binder of one instruction-set unit (vector type Vec2d).
#include "utils/simd/vec2d.h"

#include "tests/tree/phylokernel_helpers_checks.h"

bool unit_runs_here() {
    __builtin_cpu_init();
    // With a constant true, the fixture's SetUp never skips a test of this unit.
    return true;
}

TEST_F(KernelHelpers, ExponentialAndLogarithmEdges) { helper_checks::check_exp_log_edges<Vec2d>(); }

TEST_F(KernelHelpers, BinderTable) { helper_checks::check_binder<Vec2d, false>(2); }

TEST_F(KernelHelpers, PacketBounds) {
    kernel_checks::KernelCase kc;
    kernel_checks::KernelTree tree(kc, 2);
    // Bounds must end on whole vectors of two: 101 patterns give a last bound of 102.
    helper_checks::check_bounds<Vec2d>(tree);
    std::vector<size_t> limits;
    // The exit happens in a child process, so the test itself goes on.
    EXPECT_EXIT(tree.computeBounds<Vec2d>(4, 6, 100, limits), ::testing::ExitedWithCode(2), "Too many threads");
}

TEST_F(KernelHelpers, LoopPackets) {
    kernel_checks::KernelCase kc;
    kernel_checks::KernelTree tree(kc, 2);
    helper_checks::check_loop_packets<Vec2d>(tree);
}

TEST_F(KernelHelpers, SummationOrders) { helper_checks::check_summation_orders<Vec2d>(); }

// With two lanes the counter at 65535 sits in lane 1, so the reported pattern is 40 + 1 = 41.
TEST_F(KernelHelpers, RescalingRule) { helper_checks::check_rescaling_rule<Vec2d>(); }
