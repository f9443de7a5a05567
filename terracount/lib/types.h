// Vocabulary of the terrace library: node numbers, trees, name tables.
#ifndef TERRACOUNT_LIB_TYPES_H
#define TERRACOUNT_LIB_TYPES_H

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/tools.h"

namespace terraces {

using index = std::uint64_t;

// No node, no taxon: every field that can be empty holds this value.
constexpr index none = std::numeric_limits<index>::max();

struct node {
    index data[4];

    node() : data{none, none, none, none} {}
    node(index parent, index lchild, index rchild, index taxon)
        : data{parent, lchild, rchild, taxon} {}

    index parent() const { return data[0]; }
    index &parent() { return data[0]; }
    index lchild() const { return data[1]; }
    index &lchild() { return data[1]; }
    index rchild() const { return data[2]; }
    index &rchild() { return data[2]; }
    index taxon() const { return data[3]; }
    index &taxon() { return data[3]; }

    // A leaf has no children; an inner node has two that differ. Anything else is a fault of
    // the code that built the node, never of the input.
    bool is_leaf() const {
        ASSERT((lchild() == none) == (rchild() == none));
        return lchild() == none;
    }

    bool operator==(const node &o) const {
        return data[0] == o.data[0] && data[1] == o.data[1] && data[2] == o.data[2] &&
               data[3] == o.data[3];
    }
    bool operator!=(const node &o) const { return !(*this == o); }
};

using tree = std::vector<node>;
using name_map = std::vector<std::string>;
using index_map = std::unordered_map<std::string, index>;

inline index num_leaves_from_nodes(index num_nodes) {
    ASSERT(num_nodes % 2 == 1);
    return (num_nodes + 1) / 2;
}

} // namespace terraces

#endif
