// A leaf's row in the tables of the full-matrix kernels: entry x = sum over y of M[x][y] x
// tip[y] for one code's tip vector. Each entry is summed over y in increasing order as a dot
// product would; a zero tip entry adds an exact zero and is skipped, so a tip vector of one
// state costs n, not n^2 (for codons 61 times less). Internal to each unit that includes it,
// so every instruction-set unit keeps its own compilation.
#ifndef MORVANE_TREE_PHYLOKERNELNONREV_ROWS_H
#define MORVANE_TREE_PHYLOKERNELNONREV_ROWS_H

#include <algorithm>
#include <cstddef>

namespace {

inline void nonrev_tip_row(const double *M, const double *tip, size_t n, double *row) {
    std::fill(row, row + n, 0.0);
    for (size_t y = 0; y < n; y++) {
        const double w = tip[y];
        if (w == 0.0)
            continue;
        for (size_t x = 0; x < n; x++)
            row[x] += M[x * n + y] * w;
    }
}

} // namespace

#endif
