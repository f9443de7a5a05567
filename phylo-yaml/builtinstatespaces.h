// The built-in YAML state-space definitions: DNA, AA, BIN, RY, MORPH and the codon spaces of
// every built-in genetic code (CODON for the standard code, with X in place of its stops, and
// CODONn for table n).
#ifndef MORVANE_PHYLO_YAML_BUILTINSTATESPACES_H
#define MORVANE_PHYLO_YAML_BUILTINSTATESPACES_H

#include <string>

namespace PML {

// One YAML text: a sequence of 25 definitions, each preceded by a comment line naming it.
extern const std::string builtin_state_spaces;

} // namespace PML

#endif
