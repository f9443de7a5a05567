// The kernel helpers and the binder of one instruction-set unit (vector type Vec4d).
#include "utils/simd/vec4d.h"

#include "tests/tree/phylokernel_helpers_checks.h"

bool unit_runs_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

TEST_F(KernelHelpers, ExponentialAndLogarithmEdges) { helper_checks::check_exp_log_edges<Vec4d>(); }

TEST_F(KernelHelpers, BinderTable) { helper_checks::check_binder<Vec4d, true>(8); }
