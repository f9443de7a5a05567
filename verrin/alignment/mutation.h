// One difference of a sample against the reference: a state over one site, or an N, gap or
// reference run over consecutive sites.
#ifndef MORVANE_VERRIN_ALIGNMENT_MUTATION_H
#define MORVANE_VERRIN_ALIGNMENT_MUTATION_H

#include "verrin/utils/tools.h"

namespace verrin {

class Mutation {
public:
    // Number of consecutive sites covered; more than 1 only for N, gap or reference runs.
    LengthType length = 1;
    StateType type = TYPE_N;
    // 0-based position of the first site covered.
    PositionType position = 0;

    Mutation() = default;
    Mutation(StateType n_type, PositionType n_position) : type(n_type), position(n_position) {}
    // Refuses runs of other types and runs longer than the 16-bit length allows.
    Mutation(StateType n_type, PositionType n_position, LengthTypeLarge n_length);

    LengthType getLength() const { return length; }
};

} // namespace verrin

#endif
