// Readers of the terrace library: Newick trees and the occurrence-matrix text table.
#ifndef TERRACOUNT_LIB_PARSER_H
#define TERRACOUNT_LIB_PARSER_H

#include <functional>
#include <istream>
#include <string>

#include "terracount/lib/bitmatrix.h"
#include "terracount/lib/types.h"

namespace terraces {

struct named_tree {
    terraces::tree tree;
    name_map names;
    index_map indices;
};

struct named_bitmatrix {
    bitmatrix matrix;
    name_map names;
    index_map indices;
};

namespace parsing {

enum class token_kind { lparen = 0, rparen = 1, name = 2, separator = 3, eof = 4 };

struct token {
    token_kind kind;
    std::string name;
};

struct parser_state {
    index parent;
    index self;
};

using iterator = std::string::const_iterator;

token next_token(iterator &position, iterator end);

// Names a leaf from its Newick name; the reader differ only in this step.
using name_callback = std::function<index(const std::string &)>;

tree parse_nwk_impl(const std::string &text, const name_callback &callback);

} // namespace parsing

// Leaf names must be keys of indices, numbered 0 .. size - 1.
tree parse_nwk(const std::string &text, const index_map &indices);

// Leaves are numbered in the order their names first appear.
named_tree parse_new_nwk(const std::string &text);

named_bitmatrix parse_bitmatrix(std::istream &input);

} // namespace terraces

#endif
