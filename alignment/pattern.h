// One alignment column: the state code of every sequence at that column, how many sites of
// the alignment hold it, and its classification (constant, invariant, informative).
#ifndef MORVANE_ALIGNMENT_PATTERN_H
#define MORVANE_ALIGNMENT_PATTERN_H

#include <cstdint>
#include <vector>

#include "phylo-yaml/statespace.h"

// Bits of Pattern::flags.
const int PAT_CONST = 1;
const int PAT_INVARIANT = 2;
const int PAT_INFORMATIVE = 4;

class Pattern : public std::vector<PML::StateType> {
public:
    Pattern() = default;
    // n entries of state 0.
    Pattern(int n, int freq);
    Pattern(const Pattern &other) = default;
    Pattern &operator=(const Pattern &other) = default;
    virtual ~Pattern() = default;

    // Number of entries at or above num_states (ambiguous or unknown).
    int computeAmbiguousChar(int num_states) const;
    // Number of entries equal to unknown; the first argument is not used.
    int computeGapChar(int num_states, int unknown) const;

    bool isConst() const { return (flags & PAT_CONST) != 0; }
    bool isInvariant() const { return (flags & PAT_INVARIANT) != 0; }
    bool isInformative() const { return (flags & PAT_INFORMATIVE) != 0; }

    // Number of sites of the alignment that hold this column.
    int frequency = 0;
    // PAT_CONST | PAT_INVARIANT | PAT_INFORMATIVE.
    int flags = 0;
    // The state all sequences share when the column is constant (a definite state, an
    // ambiguity code or the unknown state); 255 in a new pattern; the unknown state + 1
    // (modulo 256) after classification when the column is not constant.
    uint8_t const_state = 255;
    // Number of different definite states in the column.
    int distinct_count = 0;
    // How many entries hold each definite state.
    std::vector<uint64_t> state_counts;
};

#endif
