/*
 * Holds the larger operations of a row-major bit matrix, which work cell by cell except for the
 * word-wise comparison.
 */
#include "terracount/lib/bitmatrix.h"

namespace terraces {

bitmatrix::bitmatrix(index rows, index cols) : m_rows(rows), m_cols(cols) {
    index bits = rows * cols;
    if (bits > 0) {
        // Rounds up to whole words; a matrix without cells keeps none.
        m_bits.assign((bits + 63) / 64, 0);
    }
}

void bitmatrix::row_or(index in1, index in2, index out) {
    for (index c = 0; c < m_cols; ++c) {
        set(out, c, get(in1, c) || get(in2, c));
    }
}

bitmatrix bitmatrix::get_cols(const std::vector<index> &cols) const {
    ASSERT(cols.size() <= this->cols());
    bitmatrix result(m_rows, cols.size());
    for (index r = 0; r < m_rows; ++r) {
        for (index j = 0; j < cols.size(); ++j) {
            result.set(r, j, get(r, cols[j]));
        }
    }
    return result;
}

// Bits past the last cell stay zero, so whole words can be compared.
bool bitmatrix::operator==(const bitmatrix &other) const {
    return m_rows == other.m_rows && m_cols == other.m_cols && m_bits == other.m_bits;
}

} // namespace terraces
