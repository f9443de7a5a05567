/*
 * Turns input state codes into runs of a sparse likelihood list, and manages the heap block behind
 * a run's explicit likelihoods. A run built from an input code passes through a conversion chosen
 * by sequence type: definite, reference and N codes stay, a gap becomes N, and a DNA ambiguity
 * code becomes a TYPE_O run with its own array. Codes that cannot be converted raise
 * std::logic_error. Runs can also be compared, with a tiny tolerance on their numbers.
 */
#include "verrin/alignment/seqregion.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace verrin {

LhArray::LhArray(const RealNumType *values, size_t count) { copyFrom(values, count); }

void LhArray::copyFrom(const RealNumType *values, size_t count) {
    if (values_ && size() == count) {
        std::copy(values, values + count, values_);
        return;
    }
    // The count sits in the slot before the values; state counts are exact in a double.
    RealNumType *block = new RealNumType[count + 1];
    // The old block is released only after the new one is filled, so a failed allocation leaves
    // the array unchanged and `values` may point into the old block.
    block[0] = static_cast<RealNumType>(count);
    std::copy(values, values + count, block + 1);
    reset();
    values_ = block + 1;
}

void LhArray::reset() noexcept {
    // The pointer given to delete[] must be the one new[] returned, which is one slot before the
    // values.
    if (values_) delete[] (values_ - 1);
    values_ = nullptr;
}

SeqRegion::SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation,
                     RealNumType n_plength_from_root)
    : Mutation(n_type, n_position), obs_length_to_node(n_plength_observation),
      obs_length_to_root(n_plength_from_root) {}

// The type is taken as given, so the caller must pass TYPE_O for getLH to accept the run.
SeqRegion::SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation,
                     RealNumType n_plength_from_root, const LHType &n_likelihood)
    : Mutation(n_type, n_position), obs_length_to_node(n_plength_observation),
      obs_length_to_root(n_plength_from_root), likelihood(n_likelihood.data(), n_likelihood.size()) {}

SeqRegion::SeqRegion(StateType n_type, PositionType n_position, RealNumType n_plength_observation,
                     RealNumType n_plength_from_root, const LhArray &n_likelihood)
    : Mutation(n_type, n_position), obs_length_to_node(n_plength_observation),
      obs_length_to_root(n_plength_from_root), likelihood(n_likelihood) {}

SeqRegion::SeqRegion(StateType n_type, PositionType n_position, SeqType seq_type, int max_num_states)
    : Mutation(n_type, n_position) {
    convertAmbiguiousState(seq_type, max_num_states);
}

// A mutation stores its first site but a run stores its last: position 10 with length 5 gives 14.
SeqRegion::SeqRegion(const Mutation *n_mutation, SeqType seq_type, int max_num_states)
    : Mutation(n_mutation->type, n_mutation->position + n_mutation->length - 1) {
    convertAmbiguiousState(seq_type, max_num_states);
}

void SeqRegion::convertAmbiguiousState(SeqType seq_type, int max_num_states) {
    assert(type >= 0 && type < TYPE_INVALID);
    assert(max_num_states > 0);
    // SEQ_AUTO must be resolved to a concrete type before this call.
    assert(seq_type == verrin::SeqRegion::SEQ_DNA || seq_type == verrin::SeqRegion::SEQ_PROTEIN);
    if (seq_type == SEQ_DNA)
        convertAmbiguiousStateDNA(max_num_states);
    else
        convertAmbiguiousStateAA(max_num_states);
}

namespace {

[[noreturn]] void invalid_entry() {
    throw std::logic_error("Invalid character for a genome entry. Please check and try again!");
}

// Definite states, reference and N runs stay; a gap becomes N. False when the code is left
// for the caller to convert.
bool keep_or_gap_to_n(StateType &type, int max_num_states) {
    assert(type >= 0 && type < TYPE_INVALID);
    assert(max_num_states > 0);
    if (type < max_num_states || type == TYPE_R || type == TYPE_N) return true;
    if (type == TYPE_GAP) {
        type = TYPE_N;
        return true;
    }
    return false;
}

} // namespace

void SeqRegion::convertAmbiguiousStateDNA(int max_num_states) {
    // Handles the codes that need no array, so the switch sees only what is left.
    if (keep_or_gap_to_n(type, max_num_states)) return;
    switch (type) {
    case 6: case 8: case 9: case 10: case 12: case 13: case 14: case 15: case 16: case 17: {
        // The code is 3 plus the bit set of the nucleotides it stands for (A 1, C 2, G 4, T 8).
        const int mask = type - 3;
        int members = 0;
        for (int i = 0; i < 4; ++i)
            if (mask & (1 << i)) ++members;
        // The likelihood is shared evenly among the possible nucleotides. Code 8 gives mask 5,
        // that is A and G, hence {0.5, 0, 0.5, 0}. Indices up to 3 are written, so max_num_states
        // must be at least 4.
        LHType new_lh(max_num_states, 0);
        for (int i = 0; i < 4; ++i)
            if (mask & (1 << i)) new_lh[i] = 1.0 / members;
        computeLhAmbiguity(new_lh);
        return;
    }
    default:
        invalid_entry();
    }
}

void SeqRegion::convertAmbiguiousStateAA(int max_num_states) {
    // Proteins have no expansion into an array: a code that is not kept or turned into N throws.
    if (!keep_or_gap_to_n(type, max_num_states)) invalid_entry();
}

void SeqRegion::computeLhAmbiguity(const LHType &new_lh) {
    // Type and array change together, because getLH asserts TYPE_O before reading; position and
    // branch lengths stay.
    type = TYPE_O;
    likelihood.copyFrom(new_lh.data(), new_lh.size());
}

bool SeqRegion::operator==(const SeqRegion &other) const {
    if (type != other.type || position != other.position) return false;
    // At ordinary magnitudes a tolerance of 1e-50 amounts to exact equality.
    if (std::fabs(obs_length_to_node - other.obs_length_to_node) > 1e-50) return false;
    if (std::fabs(obs_length_to_root - other.obs_length_to_root) > 1e-50) return false;
    // Two absent arrays match, but an absent one never equals a present one.
    if (!likelihood && !other.likelihood) return true;
    if (!likelihood || !other.likelihood) return false;
    if (likelihood.size() != other.likelihood.size()) return false;
    for (size_t i = 0; i < likelihood.size(); ++i)
        if (std::fabs(likelihood[i] - other.likelihood[i]) > 1e-50) return false;
    return true;
}

SeqRegion::SeqType SeqRegion::parseSeqType(const std::string &n_seq_type_str) {
    std::string text = n_seq_type_str;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (text == "DNA") return SEQ_DNA;
    if (text == "AA") return SEQ_PROTEIN;
    if (text == "AUTO") return SEQ_AUTO;
    // Unrecognised text is reported through the return value, not by an exception, so callers must
    // test for it.
    return SEQ_UNKNOWN;
}

} // namespace verrin
