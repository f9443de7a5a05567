/*
 * Runs one enumeration per call over the constraints of a supertree_data. The counting calls
 * choose a callback that fixes the arithmetic; the printing and listing calls first build a
 * multitree and read the trees or the compressed text from it. On both paths the root taxon stands
 * alone on one side of the top split. Overflow ends in two ways: count_terrace and
 * fast_count_terrace turn tree_count_overflow_error into none, while the other calls let it reach
 * the caller.
 */
#include "terracount/lib/terrace.h"

#include "terracount/lib/multitree.h"
#include "terracount/lib/trees.h"

namespace terraces {

namespace {

// The split is true only at data.root, which must lie below num_leaves: 4 leaves with root 2 give
// 0, 0, 1, 0.
std::vector<bool> root_split_of(const supertree_data &data) {
    std::vector<bool> split(data.num_leaves, false);
    split[data.root] = true;
    return split;
}

template <typename Callback>
typename Callback::result_type enumerate_counts(const supertree_data &data) {
    tree_enumerator<Callback> enumerator;
    return enumerator.run(data.num_leaves, data.constraints, root_split_of(data));
}

// Builds the multitree and walks its trees; a set too large for the iterator is refused
// before the first tree is handed out.
template <typename Visitor>
index iterate_terrace(const supertree_data &data, Visitor &&visit) {
    multitree_enumerator enumerator;
    multitree_node *root = enumerator.run(data.num_leaves, data.constraints, data.root);
    if (enumerator.callback().largest_unconstrained() >= bits::word_bits) {
        throw tree_count_overflow_error("Huge terrace encountered");
    }
    // The iterator already stands on a tree once it is built, so the visit has to come before the
    // first next(); testing next() first would lose that tree.
    multitree_iterator iterator(root);
    do {
        visit(iterator.tree());
    } while (iterator.next());
    return root->num_trees.value();
}

} // namespace

index count_terrace(const supertree_data &data) {
    try {
        return enumerate_counts<variants::clamped_count_callback>(data).value();
    } catch (const tree_count_overflow_error &) {
        return none;
    }
}

// The check callback stops as soon as its sum reaches 2, so a result above 1 is a sign of several
// trees and not their count.
index fast_count_terrace(const supertree_data &data) {
    try {
        return enumerate_counts<variants::check_callback>(data);
    } catch (const tree_count_overflow_error &) {
        return none;
    }
}

bool check_terrace(const supertree_data &data) { return fast_count_terrace(data) > 1; }

index count_terrace_bigint(const supertree_data &data) {
    return enumerate_counts<variants::count_callback<checked_uint<true>>>(data).value();
}

index print_terrace_compressed(const supertree_data &data, const name_map &names,
                               std::ostream &output) {
    multitree_enumerator enumerator;
    multitree_node *root = enumerator.run(data.num_leaves, data.constraints, data.root);
    print_multitree_node(output, root, names);
    return root->num_trees.value();
}

index print_terrace(const supertree_data &data, const name_map &names, std::ostream &output) {
    return iterate_terrace(data, [&](const tree &t) { output << as_newick(t, names) << "\n"; });
}

void enumerate_terrace(const supertree_data &data, std::function<void(const tree &)> callback) {
    iterate_terrace(data, [&](const tree &t) { callback(t); });
}

} // namespace terraces
