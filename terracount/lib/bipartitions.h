// Numbers every split of a leaf set into two non-empty sides that keeps each union-find group
// whole; split b puts group r (r >= 1) first when bit r - 1 of b is set.
#ifndef TERRACOUNT_LIB_BIPARTITIONS_H
#define TERRACOUNT_LIB_BIPARTITIONS_H

#include <utility>

#include "terracount/lib/bitvector.h"
#include "terracount/lib/union_find.h"

namespace terraces {

class bipartitions {
public:
    using allocator = utils::stack_allocator<index>;

    // Throws tree_count_overflow_error "Huge terrace encountered" at 64 groups or more.
    bipartitions(const ranked_bitvector &leaves, const union_find &groups,
                 const allocator &alloc);

    index begin_bip() const { return 1; }
    index end_bip() const { return m_bip_end; }
    const ranked_bitvector &leaf_set() const { return m_leaf_set; }
    index num_groups() const { return m_group_reps.count(); }

    bool in_left_partition(index bip, index rank) const;
    ranked_bitvector get_first_set(index bip, const allocator &alloc) const;
    void flip_set(ranked_bitvector &set) const;
    std::pair<ranked_bitvector, ranked_bitvector> get_both_sets(index bip,
                                                                const allocator &alloc) const;
    std::pair<ranked_bitvector, ranked_bitvector> get_both_sets_unsafe(index bip) const;

private:
    ranked_bitvector find_set_reps() const;

    allocator m_allocator;
    const ranked_bitvector &m_leaf_set;
    const union_find &m_groups;
    ranked_bitvector m_group_reps;
    index m_bip_end;
};

} // namespace terraces

#endif
