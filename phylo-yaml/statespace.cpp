/*
 * Turns a YAML definition into lookup tables between symbols and numeric codes, and converts text
 * with them. initStateSpace finds a built-in definition by name and hands it to parseStateSpace,
 * which fills the tables in a fixed order, since equates look up symbols stored before them and
 * the translation is checked against the number of states. The conversions only read these tables,
 * so a definition must have been parsed first. A bad definition raises a YAML::Exception, an
 * unknown symbol a std::string.
 */
#include "phylo-yaml/statespace.h"

#include <algorithm>
#include <iostream>

#include <yaml-cpp/yaml.h>

#include "phylo-yaml/builtinstatespaces.h"
#include "phylo-yaml/symbollist.h"
#include "utils/tools.h"

namespace PML {

// Several symbols can share a code, so a round trip may change the text: in DNA, U becomes T, and
// N becomes "-".
std::string StateSpace::toString(StateType state) const {
    auto it = raw_states.find(state);
    ASSERT(it != raw_states.end());
    return it->second;
}

StateType StateSpace::toState(std::string symbol) const {
    auto it = symbol_to_state.find(symbol);
    if (it == symbol_to_state.end())
        throw symbol + " is not a valid state symbol";
    return it->second;
}

// With the DNA space, "ACN-" appends 0, 1, 4, 4. Because the shortest match wins, a symbol that
// begins with another symbol is never reached. Codes appended before a failure stay in `codes`.
void StateSpace::toState(std::string &text, std::vector<StateType> &codes) const {
    size_t pos = 0;
    while (pos < text.size()) {
        bool found = false;
        // an empty symbol (a definition may declare one) would match forever without moving on
        for (int len = std::max(min_symbol_len, 1); len <= max_symbol_len && !found; len++) {
            // Near the end substr returns fewer than len characters, but any such shorter piece
            // was already tried or is below the minimum length, so a match never moves pos past
            // the end.
            auto it = symbol_to_state.find(text.substr(pos, len));
            if (it != symbol_to_state.end()) {
                codes.push_back(it->second);
                pos += len;
                found = true;
            }
        }
        if (!found)
            throw text.substr(pos, max_symbol_len) + " is not a valid state symbol";
    }
}

void StateSpace::resetStateSpace() {
    space_name.clear();
    symbol_to_state.clear();
    raw_states.clear();
    equate_sets.clear();
    translate_table.clear();
    num_states = 0;
    num_all_states = 0;
}

void StateSpace::parseStateSpace(YAML::Node node) {
    if (!node.IsMap())
        throw YAML::Exception(node.Mark(), "'key: value' pairs expected");
    if (!node["datatype"])
        throw YAML::Exception(node.Mark(), "'datatype: XXX' declaration not found");
    // The two checks above leave the old space intact; an error after this point leaves a partly
    // filled one.
    resetStateSpace();
    space_name = node["datatype"].Scalar();

    // definite states: symbol i has code i
    if (!node["state"])
        throw YAML::Exception(node.Mark(), "datatype does not have 'state: [...]'");
    std::vector<std::string> states;
    parseStringList(node["state"], states, false);
    if (states.size() < 2)
        throw YAML::Exception(node["state"].Mark(), "state space must have at least 2 states");
    for (size_t i = 0; i < states.size(); i++) {
        symbol_to_state[states[i]] = static_cast<StateType>(i);
        raw_states[static_cast<StateType>(i)] = states[i];
    }
    num_states = static_cast<int>(states.size());
    if (verbose_mode >= 2)
        std::cout << symbol_to_state.size() << " state" << std::endl;

    // missing and gap symbols share the unknown code; the last one read names it
    const StateType unknown = static_cast<StateType>(num_states);
    // For DNA the unknown code is 4: N and ? are stored first, then "-" overwrites them as its
    // text. A symbol that is also listed as a state loses its state code here.
    for (const char *key : {"missing", "gap"}) {
        if (!node[key])
            continue;
        std::vector<std::string> symbols;
        parseStringList(node[key], symbols, false);
        for (const std::string &symbol : symbols) {
            symbol_to_state[symbol] = unknown;
            raw_states[unknown] = symbol;
        }
    }

    StateType next_code = unknown + 1;
    if (node["equate"]) {
        YAML::Node equates = node["equate"];
        if (!equates.IsMap())
            throw YAML::Exception(equates.Mark(), "'key: value' pairs expected");
        for (const auto &entry : equates) {
            std::string key = entry.first.Scalar();
            std::vector<std::string> members;
            parseStringList(entry.second, members, false);
            // The lookup creates the set under next_code, and member_codes refers into the map, so
            // its single member must be copied out before the erase below.
            std::vector<StateType> &member_codes = equate_sets[next_code];
            for (const std::string &member : members) {
                // A member must already be a key: a state, a missing or gap symbol, or an earlier
                // alias of one state.
                auto it = symbol_to_state.find(member);
                if (it == symbol_to_state.end())
                    throw YAML::Exception(entry.second.Mark(), "undefined state");
                member_codes.push_back(it->second);
            }
            if (member_codes.size() == 1) {
                // an alias of one state
                symbol_to_state[key] = member_codes[0];
                // next_code does not advance, so the number is free for the next set: in DNA, U: T
                // uses up no code.
                equate_sets.erase(next_code);
            } else {
                raw_states[next_code] = key;
                next_code++;
            }
        }
        if (verbose_mode >= 2)
            std::cout << equate_sets.size() << " ambiguous states" << std::endl;
    }

    if (node["translate"]) {
        parseStringList(node["translate"], translate_table, true);
        // Entry i translates state i, so the lengths must agree.
        if (static_cast<int>(translate_table.size()) != num_states)
            throw YAML::Exception(node["translate"].Mark(), "translate length different from #states");
    }

    // Codes run from 0 without gaps, so the next free code is also their count: for DNA 4 states +
    // 1 unknown + 10 ambiguity sets = 15.
    num_all_states = static_cast<int>(next_code);
    // The map cannot be empty here, because at least two states were required above.
    min_symbol_len = max_symbol_len = static_cast<int>(symbol_to_state.begin()->first.size());
    for (const auto &entry : symbol_to_state) {
        int len = static_cast<int>(entry.first.size());
        if (len < min_symbol_len)
            min_symbol_len = len;
        if (len > max_symbol_len)
            max_symbol_len = len;
    }
}

void StateSpace::initStateSpace(SeqType seq_type) {
    std::string name;
    switch (seq_type) {
    case SEQ_DNA:
        name = "DNA";
        break;
    case SEQ_PROTEIN:
        name = "AA";
        break;
    case SEQ_BINARY:
        name = "BIN";
        break;
    case SEQ_MORPH:
        name = "MORPH";
        break;
    case SEQ_MULTISTATE:
        // No built-in definition has this name, so the search below ends without parsing anything.
        name = "MULTI";
        break;
    case SEQ_CODON:
        // Selects the standard code only; the CODONn definitions are not reached from here.
        name = "CODON";
        break;
    case SEQ_POMO:
        outError("Unhandled POMO state space");
        break;
    default:
        ASSERT(0 && "unknown sequence type");
    }
    try {
        // The whole text is parsed on each call, which also resolves the codon entries' aliases to
        // the DNA anchors.
        YAML::Node spaces = YAML::Load(builtin_state_spaces);
        if (!spaces.IsSequence())
            throw YAML::Exception(spaces.Mark(), "list '[...]' expected");
        for (const YAML::Node &space : spaces) {
            if (!space["datatype"])
                continue;
            if (space["datatype"].Scalar() == name) {
                parseStateSpace(space);
                // Stops at the first match, so a repeated definition is not parsed again.
                break;
            }
        }
    } catch (const YAML::Exception &e) {
        outError(e.what());
    }
}

} // namespace PML
