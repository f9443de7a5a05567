// Sums of products of the derivative kernels with fused multiply-adds (AVX2 and FMA3 units).
#include "tests/tree/phylokernelderv_checks.h"
#include "utils/banner.h"
#include "utils/simd/vec4d.h"

bool unit_runs_here() { return instrset_detect() >= 8; }

namespace derv_checks {
using Units = ::testing::Types<Unit<Vec4d, true>>;
INSTANTIATE_TYPED_TEST_SUITE_P(FMA, DervSumsTest, Units);
} // namespace derv_checks
