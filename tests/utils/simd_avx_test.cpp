// The vector types of the AVX units (no AVX2, no FMA: Vec8ui works on 128-bit halves, the
// multiply-adds round twice), and the SSE2 types compiled with AVX encodings.
#include "tests/utils/simd_checks.h"
#include "utils/banner.h"
#include "utils/simd/vec2d.h"
#include "utils/simd/vec4d.h"
#include "utils/simd/vec4f.h"
#include "utils/simd/vec4ui.h"
#include "utils/simd/vec8f.h"
#include "utils/simd/vec8ui.h"
#include "utils/simd/vectormath.h"

bool unit_runs_here() { return instrset_detect() >= 7; }

namespace simd_checks {
using FloatVectorTypes = ::testing::Types<Vec4d, Vec8f, Vec2d, Vec4f>;
INSTANTIATE_TYPED_TEST_SUITE_P(AVX, FloatVectorTest, FloatVectorTypes);
using UnsignedVectorTypes = ::testing::Types<Vec8ui, Vec4ui>;
INSTANTIATE_TYPED_TEST_SUITE_P(AVX, UnsignedVectorTest, UnsignedVectorTypes);
using VectorMathTypes = ::testing::Types<Vec4d, Vec2d>;
INSTANTIATE_TYPED_TEST_SUITE_P(AVX, VectorMathTest, VectorMathTypes);
} // namespace simd_checks
