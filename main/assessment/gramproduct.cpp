/*
 * Fills out with -S S^T, through the simd_fma unit when the configured kernel unit is fma and
 * through Eigen otherwise, where the threads argument has no effect.
 */
#include "main/assessment/gramproduct.h"

#include <Eigen/Dense>

#include "utils/kernelconfig.h"

void negatedGramProduct(const double *S, size_t rows, size_t cols, size_t stride, double *out, int threads) {
    if (kernel_config().unit == KernelUnit::fma) {
        simd_fma::negatedGramProduct(S, rows, cols, stride, out, threads);
        return;
    }
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Index n = static_cast<Eigen::Index>(rows);
    const Eigen::Map<const RowMajor, 0, Eigen::OuterStride<>> s(S, n, static_cast<Eigen::Index>(cols),
                                                                  Eigen::OuterStride<>(static_cast<Eigen::Index>(stride)));
    Eigen::MatrixXd lower = Eigen::MatrixXd::Zero(n, n);
    // Only the lower triangle is computed; the assignment below expands it to both, so mirrored
    // entries are identical.
    lower.selfadjointView<Eigen::Lower>().rankUpdate(s, -1.0);
    Eigen::Map<RowMajor>(out, n, n) = lower.selfadjointView<Eigen::Lower>();
}
