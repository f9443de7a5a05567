// Word-packed bit sets with a sentinel bit at position size(), so that a search for the next
// member always stops; the ranked form answers "members below i" in constant time.
#ifndef TERRACOUNT_LIB_BITVECTOR_H
#define TERRACOUNT_LIB_BITVECTOR_H

#include <cassert>
#include <memory>
#include <vector>

#include "terracount/lib/stack_allocator.h"
#include "terracount/lib/types.h"

namespace terraces {

namespace bits {

constexpr index word_bits = 64;

inline index popcount(index word) { return index(__builtin_popcountll(word)); }
// The builtin is undefined for 0, so callers test the word first; 0b1000 gives 3.
inline index trailing_zeros(index word) { return index(__builtin_ctzll(word)); }
inline index word_of(index i) { return i / word_bits; }
inline index bit_of(index i) { return i % word_bits; }
// Ones below the place of i in its word: i = 67 gives 0b111, a multiple of 64 gives 0.
inline index mask_below(index i) { return (index(1) << bit_of(i)) - 1; }

} // namespace bits

template <typename Allocator>
class basic_bitvector {
public:
    using allocator_type = Allocator;

    // The extra word gives the sentinel a place when size is a multiple of 64: a size of 64 takes
    // two words.
    basic_bitvector(index size, const Allocator &alloc)
        : m_size(size), m_words(size / bits::word_bits + 1, 0, alloc) {
        add_sentinel();
    }

    index size() const { return m_size; }

    void set(index i) {
        assert(i < m_size);
        m_words[bits::word_of(i)] |= index(1) << bits::bit_of(i);
    }

    bool get(index i) const {
        assert(i < m_size);
        return (m_words[bits::word_of(i)] >> bits::bit_of(i)) & 1u;
    }

    // next_set looks strictly above its argument, so bit 0 is tested here. An empty set yields
    // size(), the place of the sentinel.
    index first_member() const { return m_words[0] & 1u ? 0 : next_set(0); }

    // Returns the next member above i, or size() when there is none. i must be below size(), as no
    // sentinel lies further up to stop the scan. With members 3 and 70, next_set(3) finds nothing
    // more in word 0, moves to word 1 and returns 64 + 6 = 70.
    index next_set(index i) const {
        index next = i + 1;
        index word = bits::word_of(next);
        index shifted = m_words[word] >> bits::bit_of(next);
        if (shifted != 0) {
            return next + bits::trailing_zeros(shifted);
        }
        do {
            ++word;
        } while (m_words[word] == 0);
        return word * bits::word_bits + bits::trailing_zeros(m_words[word]);
    }

    bool empty() const {
        for (index w = 0; w + 1 < m_words.size(); ++w) {
            if (m_words[w] != 0) {
                return false;
            }
        }
        // The last word also holds the sentinel, so just its bits below size() count.
        return (m_words.back() & bits::mask_below(m_size)) == 0;
    }

    void invert() {
        for (index w = 0; w + 1 < m_words.size(); ++w) {
            m_words[w] = ~m_words[w];
        }
        // Flipping only below size() keeps the sentinel set and the bits above it zero.
        m_words.back() ^= bits::mask_below(m_size);
    }

    void bitwise_xor(const basic_bitvector &other) {
        assert(m_size == other.m_size);
        for (index w = 0; w < m_words.size(); ++w) {
            m_words[w] ^= other.m_words[w];
        }
        // Both operands carry the sentinel, so the XOR has just cleared it.
        add_sentinel();
    }

    void set_bitwise_or(const basic_bitvector &first, const basic_bitvector &second) {
        assert(m_size == first.m_size && m_size == second.m_size);
        for (index w = 0; w < m_words.size(); ++w) {
            m_words[w] = first.m_words[w] | second.m_words[w];
        }
    }

    bool operator==(const basic_bitvector &other) const {
        assert(m_size == other.m_size);
        return m_words == other.m_words;
    }
    bool operator!=(const basic_bitvector &other) const { return !(*this == other); }

    // The lowest differing word decides by its numeric value, so this is a strict order but not
    // one by smallest member.
    bool operator<(const basic_bitvector &other) const {
        assert(m_size == other.m_size);
        for (index w = 0; w < m_words.size(); ++w) {
            if (m_words[w] != other.m_words[w]) {
                return m_words[w] < other.m_words[w];
            }
        }
        return false;
    }

protected:
    void add_sentinel() { m_words[bits::word_of(m_size)] |= index(1) << bits::bit_of(m_size); }

    index m_size;
    std::vector<index, Allocator> m_words;
};

// Adds a running member count per word. Changes made through this type mark the counts stale, and
// update_ranks() must run before rank() or count() is used again. The mutators hide those of the
// base and do not override them, so the flag depends on calling them on the ranked type.
template <typename Allocator>
class basic_ranked_bitvector : public basic_bitvector<Allocator> {
    using base = basic_bitvector<Allocator>;

public:
    basic_ranked_bitvector(index size, const Allocator &alloc)
        : base(size, alloc), m_prefix_counts(this->m_words.size(), 0, alloc), m_count(0),
          m_ranks_dirty(true) {}

    void set(index i) {
        base::set(i);
        m_ranks_dirty = true;
    }
    void invert() {
        base::invert();
        m_ranks_dirty = true;
    }
    void bitwise_xor(const base &other) {
        base::bitwise_xor(other);
        m_ranks_dirty = true;
    }
    void set_bitwise_or(const base &first, const base &second) {
        base::set_bitwise_or(first, second);
        m_ranks_dirty = true;
    }
    // Puts the sentinel back after a change of the words from outside the base operations.
    void reset_sentinel() {
        this->add_sentinel();
        m_ranks_dirty = true;
    }

    // Stores for each word how many bits are set in the words before it. The total includes the
    // sentinel, so it is at least 1 even for an empty set, and count() takes that 1 off again.
    void update_ranks() {
        index total = 0;
        for (index w = 0; w < this->m_words.size(); ++w) {
            m_prefix_counts[w] = total;
            total += bits::popcount(this->m_words[w]);
        }
        assert(total >= 1);
        m_count = total;
        m_ranks_dirty = false;
    }

    // Counts the members strictly below i; i = size() is allowed and gives count(). For members 3,
    // 64 and 70, rank(70) is 1 from word 0 plus 1 from the low six bits of word 1.
    index rank(index i) const {
        assert(!m_ranks_dirty && i <= this->m_size);
        return m_prefix_counts[bits::word_of(i)] +
               bits::popcount(this->m_words[bits::word_of(i)] & bits::mask_below(i));
    }

    index count() const {
        assert(!m_ranks_dirty);
        return m_count - 1;
    }

    bool ranks_dirty() const { return m_ranks_dirty; }

private:
    std::vector<index, Allocator> m_prefix_counts;
    index m_count;
    bool m_ranks_dirty;
};

using bitvector = basic_bitvector<utils::stack_allocator<index>>;
using ranked_bitvector = basic_ranked_bitvector<utils::stack_allocator<index>>;
using heap_bitvector = basic_bitvector<std::allocator<index>>;

// Inverting a fresh set makes every position below size a member; the ranks are brought up to
// date, so count() can be called at once.
template <typename Allocator>
basic_ranked_bitvector<Allocator> full_ranked_set(index size, const Allocator &alloc) {
    basic_ranked_bitvector<Allocator> result(size, alloc);
    result.invert();
    result.update_ranks();
    return result;
}

} // namespace terraces

#endif
