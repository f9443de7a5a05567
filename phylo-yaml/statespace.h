// The alphabet of a data type: its symbols, the code of each symbol, the unknown (missing and
// gap) symbols, ambiguity sets and an optional translation of every state. Alignment derives
// from it and uses its first field, num_states, as its own number of definite states; the
// alignment readers code states with their own tables and never fill the rest.
//
// The rest is a self-contained facility: a space read from a YAML definition (or one of the
// built-in definitions) and the conversions between symbols and codes. Its codes differ from
// the alignment's own coding (for DNA, A C G T are 0 1 2 3 and the unknown state is 4).
#ifndef MORVANE_PHYLO_YAML_STATESPACE_H
#define MORVANE_PHYLO_YAML_STATESPACE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace YAML {
class Node;
}

namespace PML {

// A state code: 0 .. num_states - 1 definite, then ambiguity codes, then the unknown state.
typedef uint32_t StateType;

// The sequence types, numbered as the settings and the checkpoints store them.
enum SeqType {
    SEQ_DNA = 0,
    SEQ_PROTEIN = 1,
    SEQ_BINARY = 2,
    SEQ_MORPH = 3,
    SEQ_MULTISTATE = 4,
    SEQ_CODON = 5,
    SEQ_POMO = 6,
    SEQ_UNKNOWN = 7
};

class StateSpace {
public:
    StateSpace() = default;
    ~StateSpace() = default;

    // True for the unknown state (the code of every missing or gap symbol).
    bool isUnknown(StateType state) const { return state == static_cast<StateType>(num_states); }
    // The text of a code; a code without text is an internal error.
    std::string toString(StateType state) const;
    // The code of one symbol; throws the text (std::string) symbol + " is not a valid state
    // symbol" for an unknown one.
    StateType toState(std::string symbol) const;
    // Appends the codes of a text of concatenated symbols, taking at each position the
    // shortest symbol that matches; throws like the one-symbol form.
    void toState(std::string &text, std::vector<StateType> &codes) const;

    // Empties name, maps and table; no states.
    void resetStateSpace();
    // Replaces the space by the definition in a YAML map node; a bad definition throws
    // yaml-cpp's exception at the offending node.
    void parseStateSpace(YAML::Node node);
    // Loads the built-in definition of a sequence type (DNA, AA, BIN, MORPH, CODON; none for
    // multi-state data, which leaves the space unchanged). PoMo and a YAML error are fatal.
    void initStateSpace(SeqType seq_type);

    // Number of definite states; also the code of every missing or gap symbol.
    int num_states = 0;
    // The definition's "datatype".
    std::string space_name;
    // Codes in use after reading: num_states + 1 + the number of ambiguity codes.
    int num_all_states = 0;
    std::unordered_map<std::string, StateType> symbol_to_state;
    std::unordered_map<StateType, std::string> raw_states;
    std::unordered_map<StateType, std::vector<StateType>> equate_sets;
    // One translation per definite state (for codons: the amino-acid letter).
    std::vector<std::string> translate_table;
    // Lengths of the shortest and the longest key of symbol_to_state.
    int min_symbol_len = 0;
    int max_symbol_len = 0;
};

} // namespace PML

#endif
