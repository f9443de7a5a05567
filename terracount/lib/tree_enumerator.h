// Walks every rooted tree that satisfies a list of rooted-triple constraints: the constraints
// inside a leaf set join its leaves into groups, every split of the groups is a possible root,
// and each side is solved on its own. The callback decides what is made of the walk.
#ifndef TERRACOUNT_LIB_TREE_ENUMERATOR_H
#define TERRACOUNT_LIB_TREE_ENUMERATOR_H

#include <vector>

#include "terracount/lib/bipartitions.h"
#include "terracount/lib/checked_uint.h"
#include "terracount/lib/constraints.h"
#include "terracount/lib/stack_allocator.h"
#include "terracount/lib/union_find.h"

namespace terraces {

// The first run overload prepares the pools and the top split, then iterate and the second run
// call each other: run turns a leaf set into groups, iterate tries each split of them and hands
// both sides back to run. Callback supplies the answers for the base cases and the rules for
// joining them, and may cut the walk short.
template <typename Callback>
class tree_enumerator {
public:
    using result_type = typename Callback::result_type;

    explicit tree_enumerator(Callback callback = Callback()) : m_callback(std::move(callback)) {}

    Callback &callback() { return m_callback; }

    // The size is that of a set over the whole taxon range, however small the subset in hand, so
    // requests at every depth of the recursion ask for the same number of bytes.
    utils::stack_allocator<index> leaf_allocator() {
        return {m_leaf_pool, m_leaf_words * sizeof(index)};
    }
    utils::stack_allocator<index> c_occ_allocator() {
        return {m_c_occ_pool, m_c_occ_words * sizeof(index)};
    }
    utils::stack_allocator<index> union_find_allocator() {
        return {m_union_find_pool, m_union_find_entries * sizeof(index)};
    }

    // The whole taxon set; root_split is true exactly at the taxon that hangs alone below the
    // root.
    result_type run(index num_leaves, const constraints &list, const std::vector<bool> &root_split) {
        // Blocks left in the pools were sized for the previous run, so the pools are emptied
        // before the sizes change.
        m_leaf_pool.clear();
        m_c_occ_pool.clear();
        m_union_find_pool.clear();
        // With 64-bit words, 63 leaves take 63 / 64 + 1 = 1 word and 64 leaves take 2. The added
        // word keeps the size above zero, also for an empty constraint list below.
        m_leaf_words = num_leaves / bits::word_bits + 1;
        m_c_occ_words = list.size() / bits::word_bits + 1;
        m_union_find_entries = num_leaves;
        // Only the address is kept, so the list must stay alive and unchanged until the walk is
        // over.
        m_constraints = &list;
        ASSERT(root_split.size() == num_leaves && num_leaves > 2);
        ranked_bitvector leaves = full_ranked_set(num_leaves, leaf_allocator());
        bitvector c_occ(list.size(), c_occ_allocator());
        // Inverting the new set marks every constraint as active for the full leaf set.
        c_occ.invert();
        // The top split is given, not derived from constraints: the root taxon forms one group and
        // the remaining taxa the other, which leaves iterate a single split to try.
        union_find groups = union_find::make_bipartition(root_split, union_find_allocator());
        bipartitions bip(leaves, groups, leaf_allocator());
        return iterate(bip, c_occ);
    }

    // Solves one subset. c_occ holds the constraints active in the enclosing set, and the filter
    // narrows them to those that still matter inside leaves, so the list shrinks on the way down.
    result_type run(const ranked_bitvector &leaves, const bitvector &c_occ) {
        index k = leaves.count();
        ASSERT(k >= 1);
        // One leaf and two leaves each have a single rooted shape, so they are answered before any
        // set is allocated.
        if (k == 1) {
            return m_callback.on_single_leaf(leaves);
        }
        if (k == 2) {
            return m_callback.on_two_leaves(leaves);
        }
        bitvector inner = filter_constraints(leaves, c_occ, *m_constraints, c_occ_allocator());
        // Without an active constraint every tree on these leaves is valid, and the callback
        // answers for all of them at once instead of walking each split.
        if (inner.empty()) {
            return m_callback.base_unconstrained(leaves);
        }
        union_find groups = apply_constraints(leaves, inner, *m_constraints, union_find_allocator());
        bipartitions bip(leaves, groups, leaf_allocator());
        return iterate(bip, inner);
    }

    result_type iterate(const bipartitions &bip, const bitvector &c_occ) {
        // This is asked before begin_iteration, so a callback can answer from the number of splits
        // alone, without descending into either side.
        if (m_callback.fast_return(bip)) {
            return m_callback.fast_return_value(bip);
        }
        result_type result = m_callback.begin_iteration(bip);
        // When the constraints tie all leaves into one group there is no split to try, and the
        // value of begin_iteration stands: 0 trees for the counting callbacks.
        for (index b = bip.begin_bip(); b < bip.end_bip(); ++b) {
            ranked_bitvector set = bip.get_first_set(b, leaf_allocator());
            result_type left = run(set, c_occ);
            // The same set is turned into the other side in place. The left side must therefore be
            // finished before the flip, and no second set is needed.
            bip.flip_set(set);
            result_type right = run(set, c_occ);
            result = m_callback.accumulate(result, m_callback.join_sides(left, right));
            // The test follows accumulate, so the split that ends the loop is still part of the
            // result.
            if (!m_callback.keep_iterating(result)) {
                break;
            }
        }
        return result;
    }

private:
    Callback m_callback;
    utils::free_list m_leaf_pool;
    utils::free_list m_c_occ_pool;
    utils::free_list m_union_find_pool;
    // The sizes are set by the first run overload and read by the three allocator methods; they
    // must not change while sets of that run are in use.
    index m_leaf_words = 1;
    index m_c_occ_words = 1;
    index m_union_find_entries = 1;
    // Borrowed from the caller and null until the first run overload has been called, so a walk
    // has to start there and not with the recursive overload.
    const constraints *m_constraints = nullptr;
};

namespace variants {

// (2k - 3)!! rooted trees on k unconstrained leaves, in the arithmetic of Number.
template <typename Number>
Number count_unconstrained(index k) {
    Number result = 1;
    // For k = 4 the factors are 1, 3 and 5 at i = 3, 4, 5, which gives 15. For k = 1 the loop does
    // not run and the result is 1.
    for (index i = 3; i <= k + 1; ++i) {
        result *= Number(2 * i - 5);
    }
    return result;
}

// Counts exactly as far as Number can: splits are added up, and within a split the two sides are
// multiplied. As fast_return is false, fast_return_value is not consulted.
template <typename Number>
class count_callback {
public:
    using result_type = Number;
    using join_type = Number;

    Number on_single_leaf(const ranked_bitvector &) { return 1; }
    Number on_two_leaves(const ranked_bitvector &) { return 1; }
    Number base_unconstrained(const ranked_bitvector &leaves) {
        return count_unconstrained<Number>(leaves.count());
    }
    bool fast_return(const bipartitions &) { return false; }
    Number fast_return_value(const bipartitions &) { return 0; }
    Number begin_iteration(const bipartitions &) { return 0; }
    // Each tree of one side goes with each tree of the other, so 3 and 5 trees make 15.
    Number join_sides(Number left, Number right) { return left * right; }
    Number accumulate(Number sum, Number value) { return sum + value; }
    bool keep_iterating(const Number &) { return true; }
};

// keep_iterating here hides the base method and does not override a virtual one. That is enough
// because tree_enumerator holds the callback by its concrete type.
class clamped_count_callback : public count_callback<checked_uint<false>> {
public:
    // A clamped sum cannot grow any more.
    bool keep_iterating(const checked_uint<false> &sum) { return !sum.is_clamped(); }
};

// 0: no tree, 1: exactly one, 2 or more: more than one.
class check_callback {
public:
    using result_type = index;
    using join_type = index;

    index on_single_leaf(const ranked_bitvector &) { return 1; }
    index on_two_leaves(const ranked_bitvector &) { return 1; }
    // The enumerator gets here only with three or more leaves, where at least 3 trees exist; 2 is
    // enough to say more than one.
    index base_unconstrained(const ranked_bitvector &) { return 2; }
    // If some tree satisfies the constraints, each split of the groups can be completed to a tree,
    // so two splits already prove more than one.
    bool fast_return(const bipartitions &bip) { return bip.end_bip() - 1 >= 2; }
    index fast_return_value(const bipartitions &bip) { return bip.end_bip() - 1; }
    index begin_iteration(const bipartitions &) { return 0; }
    // A side without a tree makes the whole split worth 0, while 1 and 2 give 2.
    index join_sides(index left, index right) { return left * right; }
    index accumulate(index sum, index value) { return sum + value; }
    bool keep_iterating(index sum) { return sum < 2; }
};

} // namespace variants

} // namespace terraces

#endif
