// The vector types of the AVX2-with-FMA units: fused multiply-adds and 256-bit integer lanes.
#include "tests/utils/simd_checks.h"
#include "utils/banner.h"
#include "utils/simd/vec2d.h"
#include "utils/simd/vec4d.h"
#include "utils/simd/vec4f.h"
#include "utils/simd/vec4ui.h"
#include "utils/simd/vec8f.h"
#include "utils/simd/vec8ui.h"
#include "utils/simd/vectormath.h"

// The level from instrset_detect() does not speak for FMA3, so that is asked for separately; a
// processor with only one of the two yields false.
bool unit_runs_here() { return instrset_detect() >= 8 && hasFMA3(); }

namespace simd_checks {
using FloatVectorTypes = ::testing::Types<Vec4d, Vec8f, Vec2d, Vec4f>;
// Each type's position in its list becomes its index in the test name, so FMA/FloatVectorTest/0
// runs Vec4d; reordering a list renames its tests.
INSTANTIATE_TYPED_TEST_SUITE_P(FMA, FloatVectorTest, FloatVectorTypes);
using UnsignedVectorTypes = ::testing::Types<Vec8ui, Vec4ui>;
INSTANTIATE_TYPED_TEST_SUITE_P(FMA, UnsignedVectorTest, UnsignedVectorTypes);
using VectorMathTypes = ::testing::Types<Vec4d, Vec2d>;
INSTANTIATE_TYPED_TEST_SUITE_P(FMA, VectorMathTest, VectorMathTypes);
} // namespace simd_checks
