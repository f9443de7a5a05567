// The kernel helpers and the binder of one instruction-set unit (vector type Vec1d).
#include "utils/simd/vec1d.h"

#include "tests/tree/phylokernel_helpers_checks.h"

bool unit_runs_here() {
    __builtin_cpu_init();
    return true;
}

TEST_F(KernelHelpers, ExponentialAndLogarithmEdges) { helper_checks::check_exp_log_edges<Vec1d>(); }

TEST_F(KernelHelpers, BinderTable) { helper_checks::check_binder<Vec1d, false>(0); }

TEST_F(KernelHelpers, SummationOrders) { helper_checks::check_summation_orders<Vec1d>(); }

TEST_F(KernelHelpers, RescalingRule) { helper_checks::check_rescaling_rule<Vec1d>(); }
