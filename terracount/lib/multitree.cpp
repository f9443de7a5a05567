/*
 * Builds, prints and walks a compact description of many trees. The callback methods create its
 * nodes from pools: leaves and unconstrained sets at the bottom, joins of two sides above them,
 * and arrays of alternatives where several splits are possible. The iterator expands that
 * description into one concrete tree at a time, stored in a fixed array, and next() changes it in
 * place to the following tree. Per tree position it remembers the chosen alternative and, for
 * unconstrained sets, the current split.
 */
#include "terracount/lib/multitree.h"

#include <stdexcept>

namespace terraces {
namespace variants {

multitree_node *multitree_callback::on_single_leaf(const ranked_bitvector &leaves) {
    multitree_node *result = m_nodes.get();
    result->type = multitree_kind::single_leaf;
    result->num_leaves = 1;
    result->num_trees = 1;
    result->single_leaf = leaves.first_member();
    return result;
}

multitree_node *multitree_callback::on_two_leaves(const ranked_bitvector &leaves) {
    multitree_node *result = m_nodes.get();
    index first = leaves.first_member();
    result->type = multitree_kind::two_leaves;
    result->num_leaves = 2;
    result->num_trees = 1;
    // The set must hold exactly two leaves; next_set then finds the second.
    result->two_leaves = {first, leaves.next_set(first)};
    return result;
}

// The taxa are written in ascending order to a range of the index pool, and the node refers to
// that range instead of to the leaf set.
multitree_node *multitree_callback::base_unconstrained(const ranked_bitvector &leaves) {
    index k = leaves.count();
    index *range = m_indices.get_range(k);
    index *out = range;
    for (index j = leaves.first_member(); j < leaves.size(); j = leaves.next_set(j)) {
        *out++ = j;
    }
    multitree_node *result = m_nodes.get();
    result->type = multitree_kind::unconstrained;
    result->num_leaves = k;
    // Beyond 64 bits the set keeps the largest count; joining it with anything larger than
    // one then overflows in the throwing arithmetic of the joins.
    result->num_trees = count_unconstrained<checked_uint<false>>(k).value();
    result->unconstrained = {range, range + k};
    return result;
}

// Reserves one slot for each split from 1 to end_bip() - 1; three groups give an end of 4 and so
// three slots. The array starts empty, with both its ends at the first slot, and accumulate moves
// the far end.
multitree_node *multitree_callback::begin_iteration(const bipartitions &bip) {
    index splits = bip.end_bip() - 1;
    multitree_node *alternatives = m_nodes.get_range(splits);
    multitree_node *result = m_nodes.get();
    result->type = multitree_kind::alternative_array;
    result->num_leaves = bip.leaf_set().count();
    result->num_trees = 0;
    result->alternative_array = {alternatives, alternatives};
    return result;
}

// Each tree of the left side goes with each tree of the right, so the counts multiply: 3 and 15
// trees give 45. The children are kept by pointer and must outlive the joined node.
multitree_node multitree_callback::join_sides(multitree_node *left, multitree_node *right) {
    multitree_node result;
    result.type = multitree_kind::inner_node;
    result.num_leaves = left->num_leaves + right->num_leaves;
    result.num_trees = left->num_trees * right->num_trees;
    result.inner_node = {left, right};
    return result;
}

// Fills the next slot reserved by begin_iteration, so it may run at most once per split. Different
// splits give different trees, which is why the counts add up.
multitree_node *multitree_callback::accumulate(multitree_node *array,
                                               const multitree_node &alternative) {
    ASSERT(alternative.num_leaves == array->num_leaves);
    *array->alternative_array.last++ = alternative;
    array->num_trees += alternative.num_trees;
    return array;
}

// Scans the used entries of each pool block and returns 0 if no unconstrained node exists. The
// result matters for iteration: small_bipartition keeps a set in one word and takes fewer than 64
// leaves.
index multitree_callback::largest_unconstrained() const {
    index largest = 0;
    for (const auto &block : m_nodes.blocks()) {
        for (index i = 0; i < block.used; ++i) {
            const multitree_node &n = block.entries[i];
            if (n.type == multitree_kind::unconstrained) {
                largest = std::max(largest, n.num_leaves);
            }
        }
    }
    return largest;
}

} // namespace variants

namespace {

void print_names(std::ostream &out, const index_array_view &range, const name_map &names) {
    bool first = true;
    for (index taxon : range) {
        if (!first) {
            out << ",";
        }
        out << names[taxon];
        first = false;
    }
}

} // namespace

// Recurses through the description in a Newick-like form: braces hold an unconstrained set, square
// brackets an unexplored one, and bars part alternatives, which get no brackets of their own.
// (A,{B,C,D}) thus stands for three trees, one for each way to resolve B, C and D.
void print_multitree_node(std::ostream &out, const multitree_node *node, const name_map &names) {
    switch (node->type) {
    case multitree_kind::single_leaf:
        out << names[node->single_leaf];
        return;
    case multitree_kind::two_leaves:
        out << "(" << names[node->two_leaves.left_leaf] << ","
            << names[node->two_leaves.right_leaf] << ")";
        return;
    case multitree_kind::unconstrained:
        out << "{";
        print_names(out, node->unconstrained, names);
        out << "}";
        return;
    case multitree_kind::inner_node:
        out << "(";
        print_multitree_node(out, node->inner_node.left, names);
        out << ",";
        print_multitree_node(out, node->inner_node.right, names);
        out << ")";
        return;
    case multitree_kind::alternative_array: {
        bool first = true;
        for (const multitree_node &alternative : node->alternative_array) {
            if (!first) {
                out << "|";
            }
            print_multitree_node(out, &alternative, names);
            first = false;
        }
        return;
    }
    case multitree_kind::unexplored:
        out << "[";
        print_names(out, node->unexplored, names);
        out << "]";
        return;
    }
    throw std::logic_error("Unknown node type in multitree");
}

std::ostream &operator<<(std::ostream &out, const newick_multitree_t &value) {
    print_multitree_node(out, value.root, value.names);
    return out;
}

multitree_node *multitree_enumerator::run(index num_leaves, const constraints &list,
                                          index root_taxon) {
    // One flag per leaf describes the root split; with a single flag set, root_taxon stands alone
    // against the rest. root_taxon must be below num_leaves.
    std::vector<bool> root_split(num_leaves, false);
    root_split[root_taxon] = true;
    return tree_enumerator<variants::multitree_callback>::run(num_leaves, list, root_split);
}

// Starts with the lowest taxon alone on the first side: 3 leaves give the mask 0b111 and the left
// side 0b001. The limit keeps the shift below the width of the word.
small_bipartition small_bipartition::full_set(index num_leaves) {
    ASSERT(num_leaves < bits::word_bits);
    return {(index(1) << num_leaves) - 1, 1};
}

// A rooted binary tree with n leaves has 2n - 1 nodes, so the arrays get their final size here and
// later trees reuse them.
multitree_iterator::multitree_iterator(const multitree_node *root)
    : m_tree(2 * root->num_leaves - 1), m_choices(m_tree.size()),
      m_unconstrained(m_tree.size()) {
    m_choices[0] = unwrap(root);
    init(0);
}

// Steps from an array to its first alternative. The array itself is remembered only if it has a
// second one, so a null alternatives pointer tells next() that there is nothing to switch to.
multitree_iterator_choicepoint multitree_iterator::unwrap(const multitree_node *node) {
    if (node->type != multitree_kind::alternative_array) {
        return {nullptr, node};
    }
    const multitree_node *first = node->alternative_array.begin();
    return {node->alternative_array.size() > 1 ? node : nullptr, first};
}

// Writes the first tree of the node chosen at position i into the subtree there. The parent link
// of i is left alone; whoever places the children sets it.
void multitree_iterator::init(index i) {
    const multitree_node *current = m_choices[i].current;
    node &self = m_tree[i];
    switch (current->type) {
    case multitree_kind::single_leaf:
        self.lchild() = self.rchild() = none;
        self.taxon() = current->single_leaf;
        return;
    case multitree_kind::two_leaves:
        self.lchild() = i + 1;
        self.rchild() = i + 2;
        self.taxon() = none;
        m_tree[i + 1] = node(i, none, none, current->two_leaves.left_leaf);
        m_tree[i + 2] = node(i, none, none, current->two_leaves.right_leaf);
        return;
    case multitree_kind::unconstrained:
        m_unconstrained[i] = small_bipartition::full_set(current->num_leaves);
        build_unconstrained(i);
        return;
    case multitree_kind::inner_node: {
        index left = i + 1;
        // Nodes lie in preorder, and a left side with L leaves fills 2L - 1 positions after i.
        // With i = 0 and L = 2, the left side takes 1 to 3 and the right starts at 4.
        index right = i + 2 * current->inner_node.left->num_leaves;
        self.lchild() = left;
        self.rchild() = right;
        self.taxon() = none;
        m_tree[left].parent() = i;
        m_tree[right].parent() = i;
        m_choices[left] = unwrap(current->inner_node.left);
        m_choices[right] = unwrap(current->inner_node.right);
        init(left);
        init(right);
        return;
    }
    case multitree_kind::alternative_array:
        throw std::logic_error("Malformed multitree: Nested alternative_arrays");
    case multitree_kind::unexplored:
        throw std::logic_error("Must not use multitree_iterator with unexplored nodes");
    }
    throw std::logic_error("Unknown node type in multitree");
}

// Position i holds the taxa of its mask, split by its current first side.
void multitree_iterator::build_unconstrained(index i) {
    const multitree_node *current = m_choices[i].current;
    const index *taxa = current->unconstrained.begin();
    const small_bipartition &part = m_unconstrained[i];
    index count = bits::popcount(part.mask);
    node &self = m_tree[i];
    if (count == 1) {
        self.lchild() = self.rchild() = none;
        self.taxon() = taxa[bits::trailing_zeros(part.mask)];
        return;
    }
    if (count == 2) {
        index low = bits::trailing_zeros(part.mask);
        // Clearing the lowest set bit leaves the other one to be found.
        index high = bits::trailing_zeros(part.mask & (part.mask - 1));
        self.lchild() = i + 1;
        self.rchild() = i + 2;
        self.taxon() = none;
        m_tree[i + 1] = node(i, none, none, taxa[low]);
        m_tree[i + 2] = node(i, none, none, taxa[high]);
        return;
    }
    index left = i + 1;
    index right = i + 2 * bits::popcount(part.left);
    self.lchild() = left;
    self.rchild() = right;
    self.taxon() = none;
    index rest = part.mask & ~part.left;
    m_tree[left].parent() = i;
    m_tree[right].parent() = i;
    // Both sides share the same unconstrained node, since their masks index the same taxa array;
    // the masks alone tell them apart.
    m_choices[left] = {nullptr, current};
    m_choices[right] = {nullptr, current};
    // x & (~x + 1) isolates the lowest set bit, so each side begins with its lowest taxon alone:
    // 0b0110 gives 0b0010.
    m_unconstrained[left] = {part.left, part.left & (~part.left + 1)};
    m_unconstrained[right] = {rest, rest & (~rest + 1)};
    build_unconstrained(left);
    build_unconstrained(right);
}

// Moves the subtree at i to its next tree, or returns false when its trees are used up. After
// false the position may hold an end state, so it must be reset or built again before the next
// call.
bool multitree_iterator::next(index i) {
    const multitree_node *current = m_choices[i].current;
    switch (current->type) {
    case multitree_kind::single_leaf:
    case multitree_kind::two_leaves:
        return false;
    case multitree_kind::unconstrained:
        return next_unconstrained(i);
    case multitree_kind::inner_node: {
        if (next_children(i)) {
            return true;
        }
        multitree_iterator_choicepoint &choice = m_choices[i];
        if (choice.alternatives == nullptr) {
            return false;
        }
        // The children have run through their combinations under this alternative, so the next one
        // is taken and its subtree built from the start.
        ++choice.current;
        if (choice.current == choice.alternatives->alternative_array.end()) {
            return false;
        }
        init(i);
        return true;
    }
    default:
        throw std::logic_error("Malformed multitree: Nested alternative_arrays");
    }
}

// The left child varies fastest; when the right one advances the left starts again.
bool multitree_iterator::next_children(index i) {
    if (next(m_tree[i].lchild())) {
        return true;
    }
    if (next(m_tree[i].rchild())) {
        reset(m_tree[i].lchild());
        return true;
    }
    return false;
}

bool multitree_iterator::next_unconstrained(index i) {
    small_bipartition &part = m_unconstrained[i];
    // One or two taxa have a single tree. Returning here also matters because the child positions
    // of a pair have no entry in m_choices set for them.
    if (bits::popcount(part.mask) <= 2) {
        return false;
    }
    if (next_children(i)) {
        return true;
    }
    // Steps to the next larger subset of the mask; the subtraction carries across the gaps. With
    // mask 0b1011, the left side goes 0b0001, 0b0010, 0b0011 and then 0b1000.
    part.left = (part.left - part.mask) & part.mask;
    index highest = index(1) << (bits::word_bits - 1 - __builtin_clzll(part.mask));
    // The highest taxon stays on the right, so a split and its mirror image are not both visited.
    // In the example 0b1000 ends the run after three splits, as many as three taxa allow.
    if (part.left & highest) {
        return false;
    }
    build_unconstrained(i);
    return true;
}

// Returns the subtree at i to its first tree, which next_children needs for the left side each
// time the right side advances.
void multitree_iterator::reset(index i) {
    multitree_iterator_choicepoint &choice = m_choices[i];
    if (choice.alternatives != nullptr) {
        choice.current = choice.alternatives->alternative_array.begin();
    }
    if (choice.current->type == multitree_kind::unconstrained) {
        // The mask must be kept: init would start again from the full set of the node, while a
        // position deeper in an unconstrained subtree holds just a part of it.
        small_bipartition &part = m_unconstrained[i];
        part.left = part.mask & (~part.mask + 1);
        build_unconstrained(i);
        return;
    }
    init(i);
}

} // namespace terraces
