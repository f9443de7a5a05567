// One run of a sparse likelihood list: a stretch of sites that are as the reference, one site
// in a certain state, a stretch without information, or one site with an explicit likelihood
// array.
#ifndef MORVANE_VERRIN_ALIGNMENT_SEQREGION_H
#define MORVANE_VERRIN_ALIGNMENT_SEQREGION_H

#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "verrin/alignment/mutation.h"

namespace verrin {

class SeqRegion : public Mutation {
public:
    enum SeqType { SEQ_DNA = 0, SEQ_PROTEIN = 1, SEQ_AUTO = 2, SEQ_UNKNOWN = 3 };

    // One likelihood per state; always exactly num_states entries.
    using LHType = std::vector<RealNumType>;

    // Branch length between the observation and the node owning the list; -1: absent.
    RealNumType obs_length_to_node = -1;
    // Branch length between the observation and the root side; -1: absent.
    RealNumType obs_length_to_root = -1;
    // Present only for TYPE_O runs.
    std::unique_ptr<LHType> likelihood;

    // `position` is the LAST site of the run.
    SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation = -1,
              RealNumType n_plength_from_root = -1, std::unique_ptr<LHType> n_likelihood = nullptr);
    SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation,
              RealNumType n_plength_from_root, const LHType &n_likelihood);
    // A run from an input code, converting ambiguity codes and gaps.
    SeqRegion(StateType n_type, PositionType n_position, SeqType seq_type, int max_num_states);
    SeqRegion(const Mutation *n_mutation, SeqType seq_type, int max_num_states);

    SeqRegion(const SeqRegion &other);
    SeqRegion &operator=(const SeqRegion &other);
    SeqRegion(SeqRegion &&) noexcept = default;
    SeqRegion &operator=(SeqRegion &&) noexcept = default;

    void convertAmbiguiousState(SeqType seq_type, int max_num_states);
    void convertAmbiguiousStateDNA(int max_num_states);
    void convertAmbiguiousStateAA(int max_num_states);

    // Makes the run a TYPE_O run holding a copy of the array.
    void computeLhAmbiguity(const LHType &new_lh);

    // Inline: the cost kernels read the array once per state of every such run.
    RealNumType getLH(int state) const {
        assert(type == TYPE_O);
        return (*likelihood)[state];
    }

    bool operator==(const SeqRegion &other) const;
    bool operator!=(const SeqRegion &other) const { return !(*this == other); }

    static SeqType parseSeqType(const std::string &n_seq_type_str);
};

} // namespace verrin

#endif
