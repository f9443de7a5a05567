// Symbol lists of YAML state-space definitions: a scalar is one symbol (or a range x..y of
// single characters), a sequence of scalars is the concatenation of their expansions, and a
// sequence holding a sequence is the product of its elements (every concatenation of one
// alternative per element, the first element varying slowest).
#ifndef MORVANE_PHYLO_YAML_SYMBOLLIST_H
#define MORVANE_PHYLO_YAML_SYMBOLLIST_H

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace PML {

// Appends the expansion of one scalar: "x..y" with single characters x < y (blanks around
// them ignored) gives every character from x to y; any other text is appended unchanged.
void parseRange(std::string text, std::vector<std::string> &out);

// Appends the symbols of a scalar or sequence node; with split_chars, a result of exactly
// one string is replaced by its characters. Anything else throws "string or list [...]
// expected" at the node.
void parseStringList(YAML::Node node, std::vector<std::string> &out, bool split_chars);

// Appends the product of the elements in [first, last), each a scalar or a sequence of
// scalars.
void parseList(YAML::const_iterator first, YAML::const_iterator last, std::vector<std::string> &out);

} // namespace PML

#endif
