// One sample: its name and its differences against the reference, in ascending position
// without overlap.
#ifndef MORVANE_VERRIN_ALIGNMENT_SEQUENCE_H
#define MORVANE_VERRIN_ALIGNMENT_SEQUENCE_H

#include <memory>
#include <string>
#include <vector>

#include "verrin/alignment/mutation.h"
#include "verrin/alignment/seqregion.h"

namespace verrin {

class SeqRegions;

class Sequence : public std::vector<Mutation> {
public:
    std::string seq_name;

    explicit Sequence(std::string &&n_seq_name) : seq_name(std::move(n_seq_name)) {}
    Sequence(std::string &&n_seq_name, std::vector<Mutation> &&n_mutations)
        : std::vector<Mutation>(std::move(n_mutations)), seq_name(std::move(n_seq_name)) {}

    // The sample's lower likelihood list: reference runs between its differences.
    std::unique_ptr<SeqRegions> getLowerLhVector(PositionType sequence_length, StateType num_states,
                                                 SeqRegion::SeqType seq_type) const;
};

} // namespace verrin

#endif
