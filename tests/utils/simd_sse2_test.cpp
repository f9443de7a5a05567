// The baseline vector types, which every x86-64 processor runs.
#include "tests/utils/simd_checks.h"
#include "utils/simd/vec2d.h"
#include "utils/simd/vec4f.h"
#include "utils/simd/vec4ui.h"
#include "utils/simd/vectormath.h"

// Constant, since these types need no processor feature beyond the x86-64 baseline.
bool unit_runs_here() { return true; }

namespace simd_checks {
using FloatVectorTypes = ::testing::Types<Vec2d, Vec4f>;
// The prefix goes into the test names, so SSE2/FloatVectorTest/0 is Vec2d here, apart from the
// tests instantiated under another prefix.
INSTANTIATE_TYPED_TEST_SUITE_P(SSE2, FloatVectorTest, FloatVectorTypes);
using UnsignedVectorTypes = ::testing::Types<Vec4ui>;
INSTANTIATE_TYPED_TEST_SUITE_P(SSE2, UnsignedVectorTest, UnsignedVectorTypes);
using VectorMathTypes = ::testing::Types<Vec2d>;
INSTANTIATE_TYPED_TEST_SUITE_P(SSE2, VectorMathTest, VectorMathTypes);
} // namespace simd_checks
