// Compressed representation of all trees of a terrace: leaves, unconstrained leaf sets, joins
// of two parts and choices among alternatives.
#ifndef TERRACOUNT_LIB_MULTITREE_H
#define TERRACOUNT_LIB_MULTITREE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "terracount/lib/checked_uint.h"
#include "terracount/lib/tree_enumerator.h"
#include "terracount/lib/types.h"

namespace terraces {

// The tag tells which union member of multitree_node holds the data. unexplored has its own member
// but shares the index range layout of unconstrained.
enum class multitree_kind : std::uint32_t {
    single_leaf = 0,
    two_leaves = 1,
    unconstrained = 2,
    inner_node = 3,
    alternative_array = 4,
    unexplored = 5,
};

struct multitree_node;

// A non-owning half-open range [first, last): the array behind it must outlive the view, and first
// == last means empty.
struct index_array_view {
    const index *first;
    const index *last;

    const index *begin() const { return first; }
    const index *end() const { return last; }
    index size() const { return index(last - first); }
};

namespace multitree_nodes {

struct two_leaves {
    index left_leaf;
    index right_leaf;
};

using unconstrained = index_array_view;

struct inner_node {
    multitree_node *left;
    multitree_node *right;
};

// The alternatives lie side by side as whole nodes, not as pointers to nodes, so stepping a plain
// pointer from first to last visits them in turn.
struct alternative_array {
    multitree_node *first;
    multitree_node *last;

    multitree_node *begin() const { return first; }
    multitree_node *end() const { return last; }
    index size() const;
};

} // namespace multitree_nodes

// A tagged union: type and the matching member must be written together, since nothing here checks
// a read against the tag. Child pointers are plain, so destroying a node frees no other node.
struct multitree_node {
    multitree_kind type = multitree_kind::single_leaf;
    index num_leaves = 0;
    checked_uint<true> num_trees = 0;
    union {
        index single_leaf;
        multitree_nodes::two_leaves two_leaves;
        multitree_nodes::unconstrained unconstrained;
        multitree_nodes::inner_node inner_node;
        multitree_nodes::alternative_array alternative_array;
        multitree_nodes::unconstrained unexplored;
    };

    multitree_node() : two_leaves{none, none} {}
};

// Defined only here because subtracting multitree_node pointers needs the complete type, which is
// merely declared where alternative_array is defined.
inline index multitree_nodes::alternative_array::size() const { return index(last - first); }

namespace multitree_impl {

template <typename T>
struct array_deleter {
    void operator()(T *array) const { delete[] array; }
};

template <typename T>
std::unique_ptr<T[], array_deleter<T>> make_unique_array(index size) {
    // The trailing parentheses value-initialise the array, so numbers start at 0 instead of being
    // indeterminate.
    return std::unique_ptr<T[], array_deleter<T>>(new T[size]());
}

// Invariant: used <= capacity, and entries from used onwards have not been handed out. Moving a
// block moves just the owning pointer, so the array keeps its address.
template <typename T>
struct storage_block {
    std::unique_ptr<T[], array_deleter<T>> entries;
    index used;
    index capacity;

    explicit storage_block(index size)
        : entries(make_unique_array<T>(size)), used(0), capacity(size) {}
};

// Entries never move once handed out, so pointers between nodes stay valid until the storage
// dies.
template <typename T>
class storage {
public:
    explicit storage(index block_size) : m_block_size(block_size) {}

    T *get() { return get_range(1); }

    // A range is never split between blocks. A range that does not fit into the last block
    // gets a block of its own, placed before the last one, which keeps serving later requests.
    T *get_range(index count) {
        // Subtracting cannot wrap because used stays within capacity, whereas used + count could
        // for a huge count.
        if (!m_blocks.empty() && m_blocks.back().capacity - m_blocks.back().used >= count) {
            storage_block<T> &last = m_blocks.back();
            T *result = last.entries.get() + last.used;
            last.used += count;
            return result;
        }
        // With block size 1024 and 1000 entries used, a request for 30 skips this branch and gets
        // a block of exactly 30, leaving 24 entries free in the last block. A first request for
        // 2000 makes a block of 2000 that is full at once.
        if (count == 1 || m_blocks.empty()) {
            m_blocks.emplace_back(std::max(count, m_block_size));
            m_blocks.back().used = count;
            return m_blocks.back().entries.get();
        }
        // Insertion shifts the last block and may reallocate the vector, so references to blocks
        // taken earlier are invalid afterwards. The new block ends up second to last.
        m_blocks.emplace(m_blocks.end() - 1, count);
        storage_block<T> &own = m_blocks[m_blocks.size() - 2];
        own.used = count;
        return own.entries.get();
    }

    const std::vector<storage_block<T>> &blocks() const { return m_blocks; }

private:
    std::vector<storage_block<T>> m_blocks;
    index m_block_size;
};

} // namespace multitree_impl

namespace variants {

class multitree_callback {
public:
    using result_type = multitree_node *;
    using join_type = multitree_node;

    multitree_callback() : m_nodes(1024), m_indices(1024) {}

    multitree_node *on_single_leaf(const ranked_bitvector &leaves);
    multitree_node *on_two_leaves(const ranked_bitvector &leaves);
    multitree_node *base_unconstrained(const ranked_bitvector &leaves);
    bool fast_return(const bipartitions &) { return false; }
    multitree_node *fast_return_value(const bipartitions &) { return nullptr; }
    multitree_node *begin_iteration(const bipartitions &bip);
    multitree_node join_sides(multitree_node *left, multitree_node *right);
    multitree_node *accumulate(multitree_node *array, const multitree_node &alternative);
    bool keep_iterating(multitree_node *) { return true; }

    // The largest unconstrained leaf set among the nodes made so far.
    index largest_unconstrained() const;

private:
    multitree_impl::storage<multitree_node> m_nodes;
    multitree_impl::storage<index> m_indices;
};

} // namespace variants

// Keeps a reference to the names, so the map must outlive this value.
struct newick_multitree_t {
    const multitree_node *root;
    const name_map &names;
};

void print_multitree_node(std::ostream &out, const multitree_node *node, const name_map &names);
std::ostream &operator<<(std::ostream &out, const newick_multitree_t &value);

class multitree_enumerator : public tree_enumerator<variants::multitree_callback> {
public:
    using tree_enumerator<variants::multitree_callback>::run;
    // Declaring run here would hide the inherited overloads, which the using-declaration keeps
    // callable.
    multitree_node *run(index num_leaves, const constraints &list, index root_taxon);
};

struct multitree_iterator_choicepoint {
    const multitree_node *alternatives = nullptr;
    const multitree_node *current = nullptr;
};

struct small_bipartition {
    index mask = 1;
    index left = 1;

    static small_bipartition full_set(index num_leaves);
};

class multitree_iterator {
public:
    explicit multitree_iterator(const multitree_node *root);

    bool next() { return next(0); }
    // Refers to the iterator's own tree, so a caller that wants to keep one result while iterating
    // on must copy it.
    const terraces::tree &tree() const { return m_tree; }

private:
    void init(index i);
    void build_unconstrained(index i);
    bool next(index i);
    bool next_children(index i);
    bool next_unconstrained(index i);
    void reset(index i);
    static multitree_iterator_choicepoint unwrap(const multitree_node *node);

    terraces::tree m_tree;
    std::vector<multitree_iterator_choicepoint> m_choices;
    std::vector<small_bipartition> m_unconstrained;
};

} // namespace terraces

#endif
