// One alignment column: the state code of every sequence at that column, how many sites of
// the alignment hold it, and its classification (constant, invariant, informative).
#ifndef MORVANE_ALIGNMENT_PATTERN_H
#define MORVANE_ALIGNMENT_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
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
    // Moves never throw, so that a growing pattern list moves its columns instead of holding
    // every column twice while it copies them.
    Pattern(Pattern &&other) noexcept = default;
    Pattern &operator=(Pattern &&other) noexcept = default;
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

// The polynomial hash h = h * 65599 + entry over a state vector (unsigned 64-bit, wrapping).
uint64_t hashPattern(const std::vector<PML::StateType> &pattern);

// Index of the pattern that holds each distinct column of a pattern list. Only the hash of
// each column is kept beside its index: a lookup compares the candidates of equal hash with the
// patterns of the list itself, so the columns are not stored a second time as keys.
//
// The lookup belongs to one pattern list (its alignment) for its whole life. An entry
// (column, index) must describe pattern `index` of that list by the time it is looked up.
class PatternLookup {
    typedef std::unordered_multimap<uint64_t, int> Table;

public:
    // Entries are (hash of the column, index of its pattern).
    typedef Table::const_iterator const_iterator;
    typedef Table::const_iterator iterator;

    explicit PatternLookup(const std::vector<Pattern> &patterns) : patterns(&patterns) {}
    PatternLookup(const PatternLookup &) = delete;
    // Takes over the entries of another lookup; this one keeps its own pattern list, which
    // must hold the same columns at the same indices (a copy of the other list).
    PatternLookup &operator=(const PatternLookup &other) {
        table = other.table;
        generation++;
        return *this;
    }

    // The entry of the pattern equal to the column, or end().
    const_iterator find(const std::vector<PML::StateType> &column) const;
    // Index of the pattern equal to the column; std::out_of_range when there is none.
    int at(const std::vector<PML::StateType> &column) const;
    // Records that pattern `index` holds the column, unless a pattern equal to it is
    // recorded already; says whether it was recorded.
    std::pair<const_iterator, bool> emplace(const std::vector<PML::StateType> &column, int index);

    const_iterator begin() const { return table.begin(); }
    const_iterator end() const { return table.end(); }
    size_t size() const { return table.size(); }
    bool empty() const { return table.empty(); }
    void clear() {
        table.clear();
        generation++;
    }
    // Grows with every change of the entries: whatever is derived from the pattern list
    // (the tip-state store) is stale once it differs.
    uint64_t getGeneration() const { return generation; }

private:
    const std::vector<Pattern> *patterns;
    Table table;
    uint64_t generation = 0;
};

#endif
