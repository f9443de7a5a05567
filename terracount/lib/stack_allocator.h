// Pool of fixed-size blocks reused last-in first-out, so that the terrace recursion makes no
// heap calls once its pools are warm.
#ifndef TERRACOUNT_LIB_STACK_ALLOCATOR_H
#define TERRACOUNT_LIB_STACK_ALLOCATOR_H

#include <cstddef>
#include <memory>
#include <vector>

#include "terracount/lib/types.h"

namespace terraces {
namespace utils {

struct char_array_deleter {
    void operator()(char *block) const { delete[] block; }
};

using free_list = std::vector<std::unique_ptr<char, char_array_deleter>>;

template <typename T>
class stack_allocator {
public:
    using value_type = T;

    stack_allocator(free_list &pool, index expected_size)
        : m_pool(&pool), m_expected_size(expected_size) {}

    template <typename U>
    stack_allocator(const stack_allocator<U> &other)
        : m_pool(other.pool()), m_expected_size(other.expected_size()) {}

    T *allocate(std::size_t n) {
        ASSERT(n * sizeof(T) <= m_expected_size);
        if (!m_pool->empty()) {
            char *block = m_pool->back().release();
            m_pool->pop_back();
            return reinterpret_cast<T *>(block);
        }
        return reinterpret_cast<T *>(new char[m_expected_size]);
    }

    void deallocate(T *block, std::size_t) noexcept {
        try {
            m_pool->emplace_back(reinterpret_cast<char *>(block));
        } catch (...) {
            // No room to keep the block: give it back to the heap instead.
            delete[] reinterpret_cast<char *>(block);
        }
    }

    free_list *pool() const { return m_pool; }
    index expected_size() const { return m_expected_size; }

    template <typename U>
    bool operator==(const stack_allocator<U> &other) const {
        return m_pool == other.pool();
    }
    template <typename U>
    bool operator!=(const stack_allocator<U> &other) const {
        return m_pool != other.pool();
    }

private:
    free_list *m_pool;
    index m_expected_size;
};

} // namespace utils
} // namespace terraces

#endif
