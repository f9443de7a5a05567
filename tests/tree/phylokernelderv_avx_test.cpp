// Sums of products of the derivative kernels over the four-double vectors of the AVX units.
#include "tests/tree/phylokernelderv_checks.h"
#include "utils/banner.h"
#include "utils/simd/vec2d.h"
#include "utils/simd/vec4d.h"

bool unit_runs_here() { return instrset_detect() >= 7; }

namespace derv_checks {
using Units = ::testing::Types<Unit<Vec4d, false>, Unit<Vec2d, false>>;
INSTANTIATE_TYPED_TEST_SUITE_P(AVX, DervSumsTest, Units);
} // namespace derv_checks
