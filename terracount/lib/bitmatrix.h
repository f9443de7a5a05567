// Dense bit matrix, row-major: taxon-by-locus occurrence or node-by-locus presence.
#ifndef TERRACOUNT_LIB_BITMATRIX_H
#define TERRACOUNT_LIB_BITMATRIX_H

#include <vector>

#include "terracount/lib/types.h"

namespace terraces {

class bitmatrix {
public:
    bitmatrix(index rows, index cols);

    index rows() const { return m_rows; }
    index cols() const { return m_cols; }

    bool get(index row, index col) const {
        ASSERT(row < m_rows && col < m_cols);
        index bit = row * m_cols + col;
        return (m_bits[bit / 64] >> (bit % 64)) & 1u;
    }

    void set(index row, index col, bool value) {
        ASSERT(row < m_rows && col < m_cols);
        index bit = row * m_cols + col;
        index mask = index(1) << (bit % 64);
        if (value) {
            m_bits[bit / 64] |= mask;
        } else {
            m_bits[bit / 64] &= ~mask;
        }
    }

    // Row out becomes row in1 OR row in2; the three rows may coincide.
    void row_or(index in1, index in2, index out);

    // A matrix of the same rows made of the listed columns (repeats and any order allowed).
    bitmatrix get_cols(const std::vector<index> &cols) const;

    bool operator==(const bitmatrix &other) const;
    bool operator!=(const bitmatrix &other) const { return !(*this == other); }

private:
    index m_rows;
    index m_cols;
    std::vector<index> m_bits;
};

} // namespace terraces

#endif
