/*
 * Turns the groups of a union-find over a leaf set into numbered two-way splits and builds the
 * leaf sets of both sides. The constructor gathers the group representatives and derives the range
 * of split numbers from their count; the set builders then read a split number as one bit per
 * group. Leaf set and groups are held by reference, so both must outlive the object.
 */
#include "terracount/lib/bipartitions.h"

#include <cassert>

#include "terracount/lib/errors.h"

namespace terraces {

bipartitions::bipartitions(const ranked_bitvector &leaves, const union_find &groups,
                           const allocator &alloc)
    : m_allocator(alloc), m_leaf_set(leaves), m_groups(groups), m_group_reps(find_set_reps()),
      m_bip_end(0) {
    index k = m_group_reps.count();
    if (k >= bits::word_bits) {
        throw tree_count_overflow_error("Huge terrace encountered");
    }
    // Group 0 stays second and the other k - 1 groups choose freely: 3 groups give an end of 4 and
    // the splits 1, 2 and 3.
    m_bip_end = k == 0 ? 1 : index(1) << (k - 1);
}

ranked_bitvector bipartitions::find_set_reps() const {
    index count = m_leaf_set.count();
    ranked_bitvector reps(count, m_allocator);
    for (index l = 0; l < count; ++l) {
        reps.set(m_groups.simple_find(l));
    }
    reps.update_ranks();
    return reps;
}

bool bipartitions::in_left_partition(index bip, index rank) const {
    return rank >= 1 && ((bip >> (rank - 1)) & 1u);
}

ranked_bitvector bipartitions::get_first_set(index bip, const allocator &alloc) const {
    ranked_bitvector set(m_leaf_set.size(), alloc);
    index l = 0;
    for (index j = m_leaf_set.first_member(); j < m_leaf_set.size();
         j = m_leaf_set.next_set(j), ++l) {
        // The union-find is indexed by rank in the leaf set, hence the counter l beside j.
        if (in_left_partition(bip, m_group_reps.rank(m_groups.simple_find(l)))) {
            set.set(j);
        }
    }
    set.update_ranks();
    return set;
}

void bipartitions::flip_set(ranked_bitvector &set) const {
    // The set must lie inside the leaf set; XOR then leaves exactly the other leaves.
    set.bitwise_xor(m_leaf_set);
    set.reset_sentinel();
    set.update_ranks();
}

std::pair<ranked_bitvector, ranked_bitvector>
bipartitions::get_both_sets(index bip, const allocator &alloc) const {
    ranked_bitvector first = get_first_set(bip, alloc);
    ranked_bitvector second = first;
    flip_set(second);
    return {std::move(first), std::move(second)};
}

std::pair<ranked_bitvector, ranked_bitvector> bipartitions::get_both_sets_unsafe(index bip) const {
    return get_both_sets(bip, m_allocator);
}

} // namespace terraces
