// The Gram product on four-lane fused multiply-adds, laid out as a matrix product: the rows
// are packed column by column in panels of twelve, so that one step over a column takes
// twelve of them in three vectors, and a tile of four rows by twelve panel rows is summed in
// twelve registers without any sum across lanes (the loops over the tile's rows are unrolled
// so that the sums stay in registers). Every entry is one chain of fused multiply-adds in
// column order, whatever tile it falls in.
#include <algorithm>
#include <vector>

#include "utils/simd/vec4d.h"

#include "main/assessment/gramproduct.h"

namespace {

constexpr size_t PANEL = 12; // rows of a packed panel: three vectors

// Entries (j + i, k0 + m) for i < R, m < 12 of S S^T into out[i * 12 + m], from the packed
// panel (column p's twelve values at panel + p * 12) and the rows j .. j + R - 1.
template <int R>
inline void tile(const double *panel, const double *const *rows, size_t cols, double *out) {
    Vec4d acc[R][3];
#pragma GCC unroll 4
    for (int i = 0; i < R; i++)
        acc[i][0] = acc[i][1] = acc[i][2] = Vec4d(0.0);
    for (size_t p = 0; p < cols; p++) {
        Vec4d b0, b1, b2;
        b0.load(panel + p * PANEL);
        b1.load(panel + p * PANEL + 4);
        b2.load(panel + p * PANEL + 8);
#pragma GCC unroll 4
        for (int i = 0; i < R; i++) {
            const Vec4d a(rows[i][p]);
            acc[i][0] = mul_add(a, b0, acc[i][0]);
            acc[i][1] = mul_add(a, b1, acc[i][1]);
            acc[i][2] = mul_add(a, b2, acc[i][2]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < R; i++) {
        acc[i][0].store(out + i * PANEL);
        acc[i][1].store(out + i * PANEL + 4);
        acc[i][2].store(out + i * PANEL + 8);
    }
}

} // namespace

void simd_fma::negatedGramProduct(const double *S, size_t rows, size_t cols, size_t stride, double *out,
                                  int threads) {
    const long panels = static_cast<long>((rows + PANEL - 1) / PANEL);
    // a panel writes its own columns of the lower triangle: panels never share an entry
#pragma omp parallel num_threads(std::max(threads, 1)) if (threads > 1 && panels > 1)
    {
        std::vector<double> panel(cols * PANEL);
        double sums[4 * PANEL];
#pragma omp for schedule(dynamic, 1)
        for (long q = 0; q < panels; q++) {
            const size_t k0 = static_cast<size_t>(q) * PANEL, width = std::min(PANEL, rows - k0);
            // the panel's rows column by column, missing rows as zeros
            for (size_t p = 0; p < cols; p++)
                for (size_t m = 0; m < PANEL; m++)
                    panel[p * PANEL + m] = m < width ? S[(k0 + m) * stride + p] : 0.0;
            // every row from the panel's first on: the lower triangle's part in these columns
            for (size_t j = k0; j < rows; j += 4) {
                const size_t height = std::min<size_t>(4, rows - j);
                const double *block[4];
                for (size_t i = 0; i < height; i++)
                    block[i] = S + (j + i) * stride;
                switch (height) {
                case 4: tile<4>(panel.data(), block, cols, sums); break;
                case 3: tile<3>(panel.data(), block, cols, sums); break;
                case 2: tile<2>(panel.data(), block, cols, sums); break;
                default: tile<1>(panel.data(), block, cols, sums); break;
                }
                for (size_t i = 0; i < height; i++)
                    for (size_t m = 0; m < width && k0 + m <= j + i; m++)
                        out[(j + i) * rows + k0 + m] = -sums[i * PANEL + m];
            }
        }
    }
    for (size_t j = 0; j < rows; j++)
        for (size_t k = 0; k < j; k++)
            out[k * rows + j] = out[j * rows + k];
}
