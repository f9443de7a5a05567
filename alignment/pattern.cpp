/*
 * Counts special entries of a column and finds columns in a pattern list by hash. Both at and
 * emplace go through find, which settles equal hashes by comparing the stored columns, so two
 * different columns with one hash stay separate entries.
 */
#include "alignment/pattern.h"

#include <algorithm>
#include <stdexcept>

Pattern::Pattern(int n, int freq) : std::vector<PML::StateType>(n, 0), frequency(freq) {}

// Definite states are 0 to num_states - 1: with num_states 4, the column 0, 2, 4, 18 gives 2.
int Pattern::computeAmbiguousChar(int num_states) const {
    int count = 0;
    for (PML::StateType s : *this)
        if (s >= static_cast<PML::StateType>(num_states))
            count++;
    return count;
}

int Pattern::computeGapChar(int, int unknown) const {
    int count = 0;
    for (PML::StateType s : *this)
        if (s == static_cast<PML::StateType>(unknown))
            count++;
    return count;
}

PatternLookup::const_iterator PatternLookup::find(const std::vector<PML::StateType> &column) const {
    auto range = table.equal_range(hashPattern(column));
    for (auto it = range.first; it != range.second; ++it) {
        const size_t index = static_cast<size_t>(it->second);
        // An index at or past the list's end has no pattern to compare with yet, so the entry is
        // passed over.
        if (index < patterns->size()) {
            const std::vector<PML::StateType> &stored = (*patterns)[index];
            if (stored.size() == column.size() && std::equal(stored.begin(), stored.end(), column.begin()))
                return it;
        }
    }
    return table.end();
}

int PatternLookup::at(const std::vector<PML::StateType> &column) const {
    const_iterator found = find(column);
    if (found == table.end())
        throw std::out_of_range("PatternLookup::at: no pattern holds the column");
    return found->second;
}

std::pair<PatternLookup::const_iterator, bool> PatternLookup::emplace(const std::vector<PML::StateType> &column,
                                                                      int index) {
    const_iterator found = find(column);
    if (found != table.end())
        return {found, false};
    // A duplicate has already returned with the earlier index and an unchanged generation, so data
    // derived from the list is not marked stale.
    generation++;
    return {table.emplace(hashPattern(column), index), true};
}
