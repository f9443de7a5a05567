// Sums of products of the derivative kernels over the two-double vectors of the SSE2 units.
#include "tests/tree/phylokernelderv_checks.h"
#include "utils/simd/vec2d.h"

bool unit_runs_here() { return true; }

namespace derv_checks {
using Units = ::testing::Types<Unit<Vec2d, false>>;
INSTANTIATE_TYPED_TEST_SUITE_P(SSE2, DervSumsTest, Units);
} // namespace derv_checks
