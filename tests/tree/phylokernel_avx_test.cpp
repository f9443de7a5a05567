// The kernel helpers and the binder of one instruction-set unit (vector type Vec4d).
#include "utils/simd/vec4d.h"

#include "tests/tree/phylokernel_helpers_checks.h"

// Tells whether the processor has AVX, which Vec4d code needs. The feature data is initialised
// first so that the query also holds when asked before static constructors have run.
bool unit_runs_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

TEST_F(KernelHelpers, ExponentialAndLogarithmEdges) { helper_checks::check_exp_log_edges<Vec4d>(); }

TEST_F(KernelHelpers, BinderTable) { helper_checks::check_binder<Vec4d, false>(7); }

TEST_F(KernelHelpers, PacketBounds) {
    kernel_checks::KernelCase kc;
    kernel_checks::KernelTree tree(kc, 7);
    helper_checks::check_bounds<Vec4d>(tree);
    Params::getInstance().num_threads = 3;
    std::vector<size_t> limits;
    // EXPECT_EXIT runs the call in a child process, so the exit with code 2 leaves this test
    // running and `limits` here untouched.
    EXPECT_EXIT(tree.computeBounds<Vec4d>(3, 4, 100, limits), ::testing::ExitedWithCode(2),
                "Reduce threads or use -nt AUTO to automatically determine it");
    Params::getInstance().num_threads = 0;
    // With the thread setting at 0 a different message is expected. The text is matched as a
    // regular expression, hence the escaped brackets.
    EXPECT_EXIT(tree.computeBounds<Vec4d>(4, 2, 100, limits), ::testing::ExitedWithCode(2),
                "Too many threads may slow down analysis \\[-nt option\\]. Reduce threads\n");
}

TEST_F(KernelHelpers, LoopPackets) {
    kernel_checks::KernelCase kc;
    kernel_checks::KernelTree tree(kc, 7);
    helper_checks::check_loop_packets<Vec4d>(tree);
}

TEST_F(KernelHelpers, SummationOrders) { helper_checks::check_summation_orders<Vec4d>(); }

TEST_F(KernelHelpers, RescalingRule) { helper_checks::check_rescaling_rule<Vec4d>(); }
