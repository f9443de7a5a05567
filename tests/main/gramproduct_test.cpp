// The negated Gram product behind the exported Hessian: both units against sums formed here
// in long double, on shapes that leave every remainder of the blocking (rows not a multiple
// of four or twelve, a row stride wider than a row), and the same numbers on several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "main/assessment/gramproduct.h"
#include "utils/kernelconfig.h"

namespace {

void expectGram(void (*product)(const double *, size_t, size_t, size_t, double *, int), const char *unit) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> value(0.0, 1.0);
    const size_t shapes[][3] = {{1, 1, 1}, {3, 5, 5}, {4, 4, 6}, {5, 257, 260}, {9, 600, 600}, {37, 513, 515}, {16, 7, 7}};
    for (const auto &shape : shapes) {
        const size_t rows = shape[0], cols = shape[1], stride = shape[2];
        std::vector<double> S(rows * stride);
        for (double &x : S)
            x = value(random);
        std::vector<double> out(rows * rows, 99.0);
        product(S.data(), rows, cols, stride, out.data(), 1);
        std::vector<double> threaded(rows * rows, -99.0);
        product(S.data(), rows, cols, stride, threaded.data(), 3);
        EXPECT_EQ(out, threaded) << unit << " " << rows << "x" << cols << " on three threads";
        for (size_t j = 0; j < rows; j++)
            for (size_t k = 0; k < rows; k++) {
                long double sum = 0, scale = 0;
                for (size_t p = 0; p < cols; p++) {
                    sum += static_cast<long double>(S[j * stride + p]) * S[k * stride + p];
                    scale += std::fabs(S[j * stride + p] * S[k * stride + p]);
                }
                EXPECT_NEAR(out[j * rows + k], -static_cast<double>(sum), 1e-13 * static_cast<double>(scale) + 1e-300)
                    << unit << " " << rows << "x" << cols << " at " << j << "," << k;
                EXPECT_EQ(out[j * rows + k], out[k * rows + j]) << unit << " not symmetric";
            }
    }
}

TEST(GramProduct, BothUnitsEqualTheSumsAndAreSymmetric) {
    const KernelConfig saved = kernel_config();
    set_kernel_config(LK_SSE2);
    expectGram(negatedGramProduct, "rank update");
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma")) {
        expectGram(simd_fma::negatedGramProduct, "fma");
        set_kernel_config(LK_AVX_FMA);
        expectGram(negatedGramProduct, "dispatched fma");
    }
    set_kernel_config(saved.level);
}

} // namespace
