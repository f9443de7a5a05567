// Entry points of the terrace library: count, check, list and print the terrace of a tree.
#ifndef TERRACOUNT_LIB_TERRACE_H
#define TERRACOUNT_LIB_TERRACE_H

#include <functional>
#include <ostream>

#include "terracount/lib/supertree.h"
#include "terracount/lib/types.h"

namespace terraces {

// The number of trees; all bits set when it does not fit into 64 bits.
index count_terrace(const supertree_data &data);

// 0, 1, or any value of 2 or more for more than one tree.
index fast_count_terrace(const supertree_data &data);

// True when the tree does not stand alone on its terrace.
bool check_terrace(const supertree_data &data);

// The exact number of trees; throws tree_count_overflow_error when it does not fit.
index count_terrace_bigint(const supertree_data &data);

// Writes the compressed terrace (no line end) and returns its number of trees.
index print_terrace_compressed(const supertree_data &data, const name_map &names,
                               std::ostream &output);

// Writes every tree of the terrace in Newick, one a line; returns their number.
index print_terrace(const supertree_data &data, const name_map &names, std::ostream &output);

void enumerate_terrace(const supertree_data &data, std::function<void(const tree &)> callback);

} // namespace terraces

#endif
