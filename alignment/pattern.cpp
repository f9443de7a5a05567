#include "alignment/pattern.h"

Pattern::Pattern(int n, int freq) : std::vector<PML::StateType>(n, 0), frequency(freq) {}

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
