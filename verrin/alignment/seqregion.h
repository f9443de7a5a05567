// One run of a sparse likelihood list: a stretch of sites that are as the reference, one site
// in a certain state, a stretch without information, or one site with an explicit likelihood
// array.
#ifndef MORVANE_VERRIN_ALIGNMENT_SEQREGION_H
#define MORVANE_VERRIN_ALIGNMENT_SEQREGION_H

#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

#include "verrin/alignment/mutation.h"

namespace verrin {

// The stored likelihood array of a TYPE_O run: one heap block holding its count, then exactly
// that many likelihoods. The run keeps the pointer to the values itself, so reading an entry
// takes one dependent load from the run; the cost kernels do that for every state of every
// such run, and the two loads of a pointer to a separate array header cost more than the
// arithmetic. Null until assigned. Copies are deep.
class LhArray {
public:
    using value_type = RealNumType;
    using iterator = RealNumType *;
    using const_iterator = const RealNumType *;

    LhArray() noexcept = default;
    LhArray(const RealNumType *values, size_t count);
    LhArray(const LhArray &other) : LhArray() {
        if (other) copyFrom(other.values_, other.size());
    }
    LhArray(LhArray &&other) noexcept : values_(other.values_) { other.values_ = nullptr; }
    LhArray &operator=(const LhArray &other) {
        if (this != &other) {
            if (!other)
                reset();
            else
                copyFrom(other.values_, other.size());
        }
        return *this;
    }
    LhArray &operator=(LhArray &&other) noexcept {
        if (this != &other) {
            reset();
            values_ = other.values_;
            other.values_ = nullptr;
        }
        return *this;
    }
    ~LhArray() { reset(); }

    explicit operator bool() const noexcept { return values_ != nullptr; }
    size_t size() const noexcept { return values_ ? static_cast<size_t>(values_[-1]) : 0; }
    RealNumType *data() noexcept { return values_; }
    const RealNumType *data() const noexcept { return values_; }
    RealNumType &operator[](size_t i) {
        assert(i < size());
        return values_[i];
    }
    RealNumType operator[](size_t i) const {
        assert(i < size());
        return values_[i];
    }
    iterator begin() noexcept { return values_; }
    iterator end() noexcept { return values_ + size(); }
    const_iterator begin() const noexcept { return values_; }
    const_iterator end() const noexcept { return values_ + size(); }

    // Overwrites the values, keeping the block when the count is the same.
    void copyFrom(const RealNumType *values, size_t count);
    void reset() noexcept;

private:
    // Points just past the count slot of the block (new[] of count + 1 doubles).
    RealNumType *values_ = nullptr;
};

class SeqRegion : public Mutation {
public:
    enum SeqType { SEQ_DNA = 0, SEQ_PROTEIN = 1, SEQ_AUTO = 2, SEQ_UNKNOWN = 3 };

    // One likelihood per state; always exactly num_states entries. The working form of an
    // array: what the merges compute into and what a TYPE_O run is made from.
    using LHType = std::vector<RealNumType>;

    // Branch length between the observation and the node owning the list; -1: absent.
    RealNumType obs_length_to_node = -1;
    // Branch length between the observation and the root side; -1: absent.
    RealNumType obs_length_to_root = -1;
    // Present only for TYPE_O runs.
    LhArray likelihood;

    // `position` is the LAST site of the run.
    SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation = -1,
              RealNumType n_plength_from_root = -1);
    SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation,
              RealNumType n_plength_from_root, const LHType &n_likelihood);
    SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation,
              RealNumType n_plength_from_root, const LhArray &n_likelihood);
    // A run from an input code, converting ambiguity codes and gaps.
    SeqRegion(StateType n_type, PositionType n_position, SeqType seq_type, int max_num_states);
    SeqRegion(const Mutation *n_mutation, SeqType seq_type, int max_num_states);

    SeqRegion(const SeqRegion &other) = default;
    SeqRegion &operator=(const SeqRegion &other) = default;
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
        return likelihood[state];
    }

    bool operator==(const SeqRegion &other) const;
    bool operator!=(const SeqRegion &other) const { return !(*this == other); }

    static SeqType parseSeqType(const std::string &n_seq_type_str);
};

} // namespace verrin

#endif
