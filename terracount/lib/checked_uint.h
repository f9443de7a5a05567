// Tree counter with overflow detection: saturating (false) or throwing (true).
#ifndef TERRACOUNT_LIB_CHECKED_UINT_H
#define TERRACOUNT_LIB_CHECKED_UINT_H

#include <ostream>

#include "terracount/lib/errors.h"
#include "terracount/lib/types.h"

namespace terraces {

// A count whose sums and products notice when they leave the range of index. The saturating form
// uses the value none as its mark for "too large", so a count that lands on none exactly reads as
// clamped as well.
template <bool except>
class checked_uint {
public:
    checked_uint(index value = 0) : m_value(value) {}

    index value() const { return m_value; }
    bool is_clamped() const { return m_value == none; }

    // In the throwing form the wrapped sum is already stored when the exception leaves, so the old
    // value is gone.
    checked_uint &operator+=(checked_uint other) {
        index result;
        bool overflow = __builtin_add_overflow(m_value, other.m_value, &result);
        if (except) {
            m_value = result;
            if (overflow) {
                throw tree_count_overflow_error("Addition overflowed");
            }
        } else {
            m_value = overflow ? none : result;
        }
        return *this;
    }

    // A product with 0 does not overflow, so even a clamped count becomes 0 when multiplied by 0.
    checked_uint &operator*=(checked_uint other) {
        index result;
        bool overflow = __builtin_mul_overflow(m_value, other.m_value, &result);
        if (except) {
            m_value = result;
            if (overflow) {
                throw tree_count_overflow_error("Multiplication overflowed");
            }
        } else {
            m_value = overflow ? none : result;
        }
        return *this;
    }

    bool operator==(checked_uint other) const { return m_value == other.m_value; }
    bool operator!=(checked_uint other) const { return m_value != other.m_value; }

private:
    index m_value;
};

// Both operands are copies, so the compound operator leaves the caller's values alone.
template <bool except>
checked_uint<except> operator+(checked_uint<except> a, checked_uint<except> b) {
    return a += b;
}

template <bool except>
checked_uint<except> operator*(checked_uint<except> a, checked_uint<except> b) {
    return a *= b;
}

// A saturated count is only a lower bound and prints as one.
template <bool except>
std::ostream &operator<<(std::ostream &out, checked_uint<except> value) {
    if (value.is_clamped()) {
        out << ">= ";
    }
    return out << value.value();
}

} // namespace terraces

#endif
