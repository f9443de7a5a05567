/*
 * Builds, compares and merges lists of sequence regions, where a region ends at an inclusive
 * position and is a reference run (R), an uninformative run (N), a certain state, or a likelihood
 * vector (O). Pairwise methods walk two lists together through getNextSharedSegment, one stretch
 * of constant types at a time, so both lists must cover the whole sequence in order. Lengths from
 * an observation to the node or root are negative when absent. The two-lowers merges share
 * merge_lowers, mergeUpperLower joins an upper and a lower list, and the root methods apply root
 * frequencies. An impossible merge leaves the output pointer null.
 */
#include "verrin/alignment/seqregions.h"

#include <cassert>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "verrin/alignment/alignment.h"
#include "verrin/alignment/lhkernels.h"
#include "verrin/alignment/sequence.h"
#include "verrin/model/model.h"
#include "verrin/utils/params.h"

namespace verrin {

using LHType = SeqRegion::LHType;

// Copies the regions through the vector base class and leaves n_regions owning its own list. A
// null pointer throws before anything is read from it.
SeqRegions::SeqRegions(const std::unique_ptr<SeqRegions> &n_regions) {
    if (!n_regions) throw std::invalid_argument("n_regions is null");
    static_cast<std::vector<SeqRegion> &>(*this) = *n_regions;
}

// Compares the lists region by region, so two lists that cover the same sites but split a run at
// different places are unequal. The size test comes first because the loop indexes both lists with
// the same i.
bool SeqRegions::operator==(const SeqRegions &other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i)
        if (!((*this)[i] == other[i])) return false;
    return true;
}

// Walks both lists once and counts the stretches they share. The count starts at one, so the
// result is one above the number of stretches, and it is 1 for a non-positive seq_length. The
// merges use it as the capacity to reserve for their output.
size_t SeqRegions::countSharedSegments(const SeqRegions &seq2_regions, PositionType seq_length) const {
    size_t count = 1;
    if (seq_length <= 0) return count;
    PositionType pos = 0, end_pos;
    size_t i1 = 0, i2 = 0;
    while (pos < seq_length) {
        getNextSharedSegment(pos, *this, seq2_regions, i1, i2, end_pos);
        ++count;
        pos = end_pos + 1;
    }
    return count;
}

// Ranks two sequences by how much they tell. The result is 1 when this list is at least as
// informative everywhere, equal lists included, -1 when sequence2 is strictly more informative,
// and 0 when they conflict or each wins somewhere. With check_identical, a differing type or an O
// entry more than 1e-10 apart also gives 0.
int SeqRegions::compareWithSample(const SeqRegions &sequence2, PositionType seq_length, const Alignment *aln,
                                  bool check_identical) const {
    assert(seq_length > 0);
    assert(sequence2.size() > 0);
    assert(size() > 0);
    assert(aln);
    assert(aln->ref_seq.size() == static_cast<size_t>(seq_length));
    bool seq1_more_info = false, seq2_more_info = false;
    PositionType pos = 0, end_pos;
    size_t i1 = 0, i2 = 0;
    const size_t num_states = aln->num_states;
    while (pos < seq_length) {
        getNextSharedSegment(pos, *this, sequence2, i1, i2, end_pos);
        const SeqRegion &r1 = (*this)[i1];
        const SeqRegion &r2 = sequence2[i2];
        if (r1.type == r2.type && r1.type != TYPE_O) {
            // nothing to compare
        } else if (r1.type == TYPE_O && r2.type == TYPE_O) {
            // A state that one vector all but excludes while the other still allows it counts as
            // extra information for the first. With a = 0.05 and b = 0.5 the first list knows
            // more; with 0.4 and 0.5 neither flag changes. An entry of exactly 0.1 sets no flag
            // either, since both tests are strict.
            for (size_t j = 0; j < num_states; ++j) {
                const RealNumType a = r1.likelihood[j], b = r2.likelihood[j];
                if (check_identical && std::fabs(a - b) > 1e-10) return 0;
                if (b > 0.1 && a < 0.1)
                    seq1_more_info = true;
                else if (a > 0.1 && b < 0.1)
                    seq2_more_info = true;
            }
        } else {
            if (check_identical) return 0;
            if (r1.type == TYPE_N) {
                seq2_more_info = true;
            } else if (r2.type == TYPE_N) {
                seq1_more_info = true;
            } else if (r1.type == TYPE_O) {
                // R has no state code that can index a likelihood vector, so it is first turned
                // into the reference state at this site. If the vector gives that state 0.1 or
                // less, the two sequences contradict each other and cannot be ranked; otherwise
                // the certain side is the more informative one.
                const StateType state2 = r2.type == TYPE_R ? aln->ref_seq[end_pos] : r2.type;
                if (r1.likelihood[state2] > 0.1)
                    seq2_more_info = true;
                else
                    return 0;
            } else if (r2.type == TYPE_O) {
                const StateType state1 = r1.type == TYPE_R ? aln->ref_seq[end_pos] : r1.type;
                if (r2.likelihood[state1] > 0.1)
                    seq1_more_info = true;
                else
                    return 0;
            } else {
                return 0;
            }
        }
        pos = end_pos + 1;
        // Once each side has won somewhere, later segments cannot change the answer. This early
        // exit is skipped on the last segment, so the same test is repeated after the loop.
        if (pos < seq_length && seq1_more_info && seq2_more_info) return 0;
    }
    if (seq1_more_info && seq2_more_info) return 0;
    if (seq2_more_info) return -1;
    return 1;
}

// Tells whether two lists differ by more than the tolerances in params. A null regions2 or a
// different number of regions counts as different at once, without looking at the content. The
// comparison stops at the first segment that differs.
bool SeqRegions::areDiffFrom(const std::unique_ptr<SeqRegions> &regions2, PositionType seq_length,
                             StateType num_states, const Params &params) const {
    assert(seq_length > 0);
    assert(num_states > 0);
    assert(size() > 0);
    if (!regions2 || size() != regions2->size()) return true;
    const RealNumType threshold = params.threshold_prob;
    PositionType pos = 0, end_pos;
    size_t i1 = 0, i2 = 0;
    while (pos < seq_length) {
        getNextSharedSegment(pos, *this, *regions2, i1, i2, end_pos);
        const SeqRegion &r1 = (*this)[i1];
        const SeqRegion &r2 = (*regions2)[i2];
        if (r1.type != r2.type) return true;
        // Certain runs compare both lengths, O runs compare the node length and the vector, and N
        // runs need only the matching type. An absent length is negative, so comparing -1 with 0
        // gives a gap of 1, which exceeds any threshold below 1.
        if (r1.type < num_states || r1.type == TYPE_R) {
            if (std::fabs(r1.obs_length_to_root - r2.obs_length_to_root) > threshold) return true;
            if (std::fabs(r1.obs_length_to_node - r2.obs_length_to_node) > threshold) return true;
        } else if (r1.type == TYPE_O) {
            if (std::fabs(r1.obs_length_to_node - r2.obs_length_to_node) > threshold) return true;
            for (StateType j = 0; j < num_states; ++j) {
                const RealNumType a = r1.likelihood[j], b = r2.likelihood[j];
                const RealNumType diff = std::fabs(a - b);
                if (diff > 0) {
                    // Zero means the state is ruled out, so zero against any non-zero value is a
                    // difference however small the gap is.
                    if (a == 0 || b == 0) return true;
                    if (diff > params.lh_diff_thresh) return true;
                    // Small entries are judged by ratio, since an absolute limit would miss them.
                    // With a = 0.001, b = 0.003 and a fold limit of 1.5, the gap 0.002 exceeds
                    // 0.0015 and the lists differ. Gaps at or below threshold are ignored, which
                    // stops rounding noise on tiny entries from counting.
                    if (diff > threshold &&
                        (diff > params.lh_diff_fold_thresh * a || diff > params.lh_diff_fold_thresh * b))
                        return true;
                }
            }
        }
        pos = end_pos + 1;
    }
    return false;
}

// Appends a run, or stretches the last one when both are R with nearly equal lengths. This keeps
// neighbouring R runs joined, so lists stay short. Other types are always appended as their own
// region, even next to an equal one.
void SeqRegions::addNonConsecutiveRRegion(SeqRegions &regions, StateType new_region_type,
                                          RealNumType plength_observation2node, RealNumType plength_observation2root,
                                          PositionType end_pos, RealNumType threshold_prob) {
    if (!regions.empty() && new_region_type == TYPE_R) {
        SeqRegion &last = regions.back();
        if (last.type == TYPE_R && std::fabs(last.obs_length_to_node - plength_observation2node) < threshold_prob &&
            std::fabs(last.obs_length_to_root - plength_observation2root) < threshold_prob) {
            // Moving the inclusive end position is enough to absorb the new run, as a region's
            // start is implied by the one before it. The lengths take the newer values, so the
            // next run is compared with these and not with the first run's.
            last.position = end_pos;
            last.obs_length_to_node = plength_observation2node;
            last.obs_length_to_root = plength_observation2root;
            return;
        }
    }
    regions.emplace_back(new_region_type, end_pos, plength_observation2node, plength_observation2root);
}

// Reduces a vector to a certain state when exactly one entry exceeds threshold_prob, and returns
// TYPE_O otherwise, also when no entry exceeds it. With a threshold of 1e-8, {1, 1e-9, 0, 0} gives
// state 0, or TYPE_R if the reference is state 0, while {0.9, 0.1, 0, 0} stays O. The entries
// should be normalised first, because the threshold is absolute.
StateType SeqRegions::simplifyO(const RealNumType *partial_lh, StateType ref_state, StateType num_states,
                                RealNumType threshold_prob) {
    assert(partial_lh);
    assert(num_states > 0);
    StateType max_index = 0;
    RealNumType max_prob = 0;
    StateType num_candidates = 0;
    for (StateType i = 0; i < num_states; ++i) {
        if (partial_lh[i] > max_prob) {
            max_prob = partial_lh[i];
            max_index = i;
        }
        if (partial_lh[i] > threshold_prob) ++num_candidates;
    }
    if (num_candidates == 1) return max_index == ref_state ? TYPE_R : max_index;
    return TYPE_O;
}

// Appends the vector as O with both lengths 0, or as a certain run with both lengths -1 if one
// state is left. The reference state is read at end_pos alone, so the vector must describe that
// single site. Simplifying to R also lets the site join a preceding R run.
void SeqRegions::addSimplifiedO(PositionType end_pos, const LHType &new_lh, const Alignment *aln,
                                RealNumType threshold_prob, SeqRegions &merged_regions) {
    assert(aln);
    const StateType ref_state = aln->ref_seq[end_pos];
    const StateType new_state =
        simplifyO(new_lh.data(), ref_state, static_cast<StateType>(new_lh.size()), threshold_prob);
    if (new_state == TYPE_O)
        merged_regions.emplace_back(TYPE_O, end_pos, 0, 0, new_lh);
    else
        addNonConsecutiveRRegion(merged_regions, new_state, -1, -1, end_pos, threshold_prob);
}

// Turns a list of mutations into regions that cover the whole sequence, filling the stretches
// between mutations with R. The mutations must be sorted by position and must not overlap. For
// length 10 and one mutation of length 1 at position 3, the regions end at 2, 3 and 9.
std::unique_ptr<SeqRegions> Sequence::getLowerLhVector(PositionType sequence_length, StateType num_states,
                                                       SeqRegion::SeqType seq_type) const {
    assert(sequence_length > 0);
    assert(num_states > 0);
    auto regions = std::make_unique<SeqRegions>();
    // In the worst case a mutation brings one R run before it, plus one R run after the last
    // mutation, so this capacity avoids any reallocation.
    regions->reserve(size() * 2 + 1);
    PositionType pos = 0;
    for (const Mutation &mutation : *this) {
        // No R run is added when a mutation starts at 0 or right after the previous one, which
        // would otherwise create an empty region.
        if (pos < mutation.position) regions->emplace_back(TYPE_R, mutation.position - 1);
        regions->emplace_back(&mutation, seq_type, num_states);
        pos = mutation.position + mutation.length;
    }
    if (pos < sequence_length) regions->emplace_back(TYPE_R, sequence_length - 1);
    return regions;
}

// ---------------------------------------------------------------------------------------
// Merges
// ---------------------------------------------------------------------------------------

namespace {

// Creates or empties the output list and reserves room for the merge.
void reset_output(std::unique_ptr<SeqRegions> &output, size_t capacity) {
    // An existing list is emptied before the merge reads its inputs, so the output pointer must
    // not own one of the lists being merged.
    if (output)
        output->clear();
    else
        output = std::make_unique<SeqRegions>();
    output->reserve(capacity);
}

// The length between a run's observation and the far end of its branch.
inline RealNumType total_length(RealNumType obs_length, RealNumType plength) {
    // A negative obs_length means no length is recorded and the result is plength itself, even if
    // that is zero or negative; callers test the total with > 0. For example, 0.002 and 0.003 give
    // 0.005, 0.002 and -1 give 0.002, and -1 and 0 give 0.
    if (obs_length >= 0) return plength > 0 ? obs_length + plength : obs_length;
    return plength;
}

// The node length of a run seen across a branch: -1 when neither length exists.
inline RealNumType grown_length(RealNumType obs_length, RealNumType plength) {
    // This differs from total_length only when no length is recorded and plength is not positive:
    // -1 and 0 give -1 here, so a stored region never gains a zero length from a zero branch.
    if (obs_length >= 0) return plength > 0 ? obs_length + plength : obs_length;
    return plength > 0 ? plength : -1;
}

// State codes run from 0 to num_states - 1, and R is certain too because the reference supplies
// its state.
inline bool is_certain(StateType type, StateType num_states) { return type == TYPE_R || type < num_states; }

// The reference is read at end_pos only, so an R segment passed here must cover one site.
inline StateType certain_state(const SeqRegion &region, const Alignment *aln, PositionType end_pos) {
    return region.type == TYPE_R ? aln->ref_seq[end_pos] : region.type;
}

// Scales the vector by 1 / sum, so sum must not be zero. The scale that is lost here matters to
// the likelihood, which is why the two-lowers merge records log(sum) beside it.
inline void normalise(LHType &lh, RealNumType sum) {
    const RealNumType factor = 1.0 / sum;
    for (RealNumType &value : lh) value *= factor;
}

// Where the log terms of a merge go: only the total, or also each site.
struct LogTerms {
    RealNumType &log_lh;
    bool collect;
    std::vector<RealNumType> *site_lh;

    // log_lh refers to the caller's running total, so a term counts as soon as it is added. A term
    // must describe exactly one site, since its full value goes to site_lh[site].
    void add(RealNumType term, PositionType site) {
        if (!collect) return;
        log_lh += term;
        if (site_lh) (*site_lh)[site] += term;
    }
};

} // namespace

// N says nothing about the site, so the vector of the other side is copied as it is. The branch is
// not applied to the vector but added to its node length, for a later merge to apply. No log term
// arises.
void merge_N_O_TwoLowers(const SeqRegion &seq2_region, PositionType end_pos, RealNumType plength2,
                         SeqRegions &merged_regions) {
    assert(seq2_region.type == TYPE_O);
    RealNumType node_length = seq2_region.obs_length_to_node;
    if (plength2 > 0) node_length = node_length >= 0 ? node_length + plength2 : plength2;
    merged_regions.emplace_back(TYPE_O, end_pos, node_length, seq2_region.obs_length_to_root, seq2_region.likelihood);
}

// Carries a certain run past an N run in the same lazy way: the branch is added to the node length
// and the root length is dropped. The run may still join a preceding R run with matching lengths.
void merge_N_RACGT_TwoLowers(const SeqRegion &seq2_region, PositionType end_pos, RealNumType plength2,
                             SeqRegions &merged_regions, RealNumType threshold_prob) {
    assert(seq2_region.type != TYPE_N && seq2_region.type != TYPE_O);
    SeqRegions::addNonConsecutiveRRegion(merged_regions, seq2_region.type,
                                         grown_length(seq2_region.obs_length_to_node, plength2), -1, end_pos,
                                         threshold_prob);
}

// Both children agree on the state, so the merged node takes it with no lengths left. The cost is
// the log-probability of no change along both branches, approximated to first order as rate times
// length.
void merge_identicalRACGT_TwoLowers(const SeqRegion &seq1_region, PositionType end_pos, RealNumType total_blength_1,
                                    RealNumType total_blength_2, PositionType pos, RealNumType threshold_prob,
                                    const ModelBase *model, const RealNumType *cumulative_rate, RealNumType &log_lh,
                                    SeqRegions &merged_regions, bool return_log_lh) {
    assert(seq1_region.type != TYPE_N && seq1_region.type != TYPE_O);
    assert(model);
    assert(cumulative_rate);
    SeqRegions::addNonConsecutiveRRegion(merged_regions, seq1_region.type, -1, -1, end_pos, threshold_prob);
    if (!return_log_lh) return;
    // Absent lengths are negative and are raised to zero, so that a -1 does not shorten the other
    // branch.
    const RealNumType t = std::max(total_blength_1, 0.0) + std::max(total_blength_2, 0.0);
    // cumulative_rate holds prefix sums with one entry more than there are sites, so the sum over
    // a run is one subtraction. A run from 10 to 19 uses entry 20 minus entry 10.
    if (seq1_region.type == TYPE_R)
        log_lh += t * (cumulative_rate[end_pos + 1] - cumulative_rate[pos]);
    else
        log_lh += t * model->diagonal_mut_mat[seq1_region.type];
}

namespace {

// The O and certain branches of the merge of two lower lists; false when impossible.
template <StateType num_states>
bool merge_lower_vectors(LHType &new_lh, const SeqRegion &seq2_region, RealNumType total_blength_2,
                         PositionType end_pos, const Alignment *aln, const ModelBase *model,
                         RealNumType threshold_prob, SeqRegions &merged_regions, LogTerms &terms,
                         bool check_zero_certain) {
    assert(seq2_region.type != TYPE_N);
    if (seq2_region.type == TYPE_O) {
        // The second vector is folded into new_lh, which already holds the first side. A sum of
        // zero means no state is possible on both sides, and it must be caught before normalise
        // divides by it and before its log is taken.
        const RealNumType sum =
            updateMultLHwithMat<num_states>(model->mutation_mat, seq2_region.likelihood.data(), new_lh, total_blength_2);
        if (sum == 0) return false;
        normalise(new_lh, sum);
        SeqRegions::addSimplifiedO(end_pos, new_lh, aln, threshold_prob, merged_regions);
        terms.add(std::log(sum), end_pos);
        return true;
    }
    const StateType state2 = certain_state(seq2_region, aln, end_pos);
    if (total_blength_2 > 0) {
        const RealNumType sum = applyStateTransition<num_states>(
            new_lh, state2, model->transposed_mut_mat + model->row_index[state2], total_blength_2);
        normalise(new_lh, sum);
        SeqRegions::addSimplifiedO(end_pos, new_lh, aln, threshold_prob, merged_regions);
        terms.add(std::log(sum), end_pos);
        return true;
    }
    // Without a branch the node must have state2, so the likelihood is simply what the first side
    // gives to that state: with {0.7, 0.1, 0.1, 0.1} and state 1 the term is log(0.1). The zero
    // test is needed only when the first side is an O vector, as merge_lowers has already refused
    // two certain runs without any length.
    if (check_zero_certain && new_lh[state2] == 0) return false;
    SeqRegions::addNonConsecutiveRRegion(merged_regions, seq2_region.type, -1, -1, end_pos, threshold_prob);
    terms.add(std::log(new_lh[state2]), end_pos);
    return true;
}

// Handles an O run on the first side against an O or certain run on the second. The first vector
// is brought to the merged node by its branch, or copied if there is none, and merge_lower_vectors
// adds the second side. Returns false if the two sides exclude each other.
template <StateType num_states>
bool merge_O_RACGT_TwoLowers(const SeqRegion &seq1_region, const SeqRegion &seq2_region, RealNumType total_blength_1,
                             RealNumType total_blength_2, PositionType end_pos, const Alignment *aln,
                             const ModelBase *model, RealNumType threshold_prob, SeqRegions &merged_regions,
                             LogTerms &terms) {
    assert(seq2_region.type != TYPE_N);
    LHType new_lh(num_states);
    if (total_blength_1 > 0)
        updateLHwithMat<num_states>(model->mutation_mat, seq1_region.likelihood.data(), new_lh, total_blength_1);
    else
        new_lh.assign(seq1_region.likelihood.begin(), seq1_region.likelihood.end());
    return merge_lower_vectors<num_states>(new_lh, seq2_region, total_blength_2, end_pos, aln, model, threshold_prob,
                                           merged_regions, terms, true);
}

// Handles a certain run on the first side against an O run or a different certain state on the
// second. It turns the certain state into a vector at the merged node, then continues exactly like
// the O case.
template <StateType num_states>
bool merge_RACGT_RACGT_TwoLowers(const SeqRegion &seq1_region, const SeqRegion &seq2_region,
                                 RealNumType total_blength_1, RealNumType total_blength_2, PositionType end_pos,
                                 const Alignment *aln, const ModelBase *model, RealNumType threshold_prob,
                                 SeqRegions &merged_regions, LogTerms &terms) {
    assert(seq2_region.type != TYPE_N);
    const StateType state1 = certain_state(seq1_region, aln, end_pos);
    LHType new_lh(num_states, 0);
    if (total_blength_1 > 0) {
        const RealNumType *column = model->transposed_mut_mat + model->row_index[state1];
        // Entry i is the first-order chance that state i at the merged node became state1 along
        // the branch. With a length of 0.01 and a rate of 0.3 into state1 it is 0.003; for state1
        // itself, a diagonal rate of -1 gives 1 - 0.01 = 0.99.
        for (StateType i = 0; i < num_states; ++i) new_lh[i] = total_blength_1 * column[i];
        new_lh[state1] += 1;
    } else {
        new_lh[state1] = 1;
    }
    return merge_lower_vectors<num_states>(new_lh, seq2_region, total_blength_2, end_pos, aln, model, threshold_prob,
                                           merged_regions, terms, false);
}

// The merge of two lower lists, shared by mergeTwoLowers and its per-site variant, which
// always collects the log terms and also adds each to its site.
template <StateType num_states>
RealNumType merge_lowers(const SeqRegions &seq1_regions, std::unique_ptr<SeqRegions> &merged_regions,
                         RealNumType plength1, const SeqRegions &seq2_regions, RealNumType plength2,
                         const Alignment *aln, const ModelBase *model, const RealNumType *cumulative_rate,
                         RealNumType threshold_prob, bool return_log_lh, std::vector<RealNumType> *site_lh) {
    // On success the result is the summed log terms, or 0 if they were not requested. If the lists
    // contradict each other it is MIN_NEGATIVE and merged_regions is null, so callers must check
    // before they use the list.
    assert(seq2_regions.size() > 0);
    assert(model);
    assert(aln);
    assert(cumulative_rate);
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    reset_output(merged_regions, seq1_regions.countSharedSegments(seq2_regions, seq_length));
    RealNumType log_lh = 0;
    LogTerms terms{log_lh, return_log_lh, site_lh};
    SeqRegions &merged = *merged_regions;
    PositionType pos = 0, end_pos;
    size_t i1 = 0, i2 = 0;
    auto impossible = [&]() {
        // This destroys the list that merged refers to, so the merge has to return at once. Terms
        // already added to site_lh stay there.
        merged_regions.reset();
        if (site_lh && verbose_mode > VB_MAX) outWarning("calculateSiteLhContributions() returns MIN_NEGATIVE!");
        return MIN_NEGATIVE;
    };
    while (pos < seq_length) {
        // i1 and i2 carry over from one segment to the next, so the lists are walked once from
        // left to right and pos must only move forward.
        SeqRegions::getNextSharedSegment(pos, seq1_regions, seq2_regions, i1, i2, end_pos);
        const SeqRegion &r1 = seq1_regions[i1];
        const SeqRegion &r2 = seq2_regions[i2];
        if (r1.type == TYPE_N && r2.type == TYPE_N) {
            merged.emplace_back(TYPE_N, end_pos);
        } else if (r1.type == TYPE_N) {
            if (r2.type == TYPE_O)
                merge_N_O_TwoLowers(r2, end_pos, plength2, merged);
            else
                merge_N_RACGT_TwoLowers(r2, end_pos, plength2, merged, threshold_prob);
        } else if (r2.type == TYPE_N) {
            // The case mirrors the one above: the helpers take whichever side carries information,
            // here r1 with plength1, although their parameters are named after the second list.
            if (r1.type == TYPE_O)
                merge_N_O_TwoLowers(r1, end_pos, plength1, merged);
            else
                merge_N_RACGT_TwoLowers(r1, end_pos, plength1, merged, threshold_prob);
        } else {
            // From here both sides are informative, so the recorded node length and the branch are
            // combined into one total for each side.
            const RealNumType total1 = total_length(r1.obs_length_to_node, plength1);
            const RealNumType total2 = total_length(r2.obs_length_to_node, plength2);
            if (r1.type == r2.type && r1.type != TYPE_O) {
                if (!site_lh) {
                    merge_identicalRACGT_TwoLowers(r1, end_pos, total1, total2, pos, threshold_prob, model,
                                                   cumulative_rate, log_lh, merged, return_log_lh);
                } else {
                    // calSiteLhs_identicalRACGT: the same log term, spread over the run's sites.
                    SeqRegions::addNonConsecutiveRRegion(merged, r1.type, -1, -1, end_pos, threshold_prob);
                    const RealNumType t = std::max(total1, 0.0) + std::max(total2, 0.0);
                    if (r1.type == TYPE_R) {
                        log_lh += t * (cumulative_rate[end_pos + 1] - cumulative_rate[pos]);
                        // The per-site shares are differences of neighbouring prefix sums, so over
                        // the run they add up to the total put into log_lh just before.
                        for (PositionType p = pos; p <= end_pos; ++p)
                            (*site_lh)[p] += t * (cumulative_rate[p + 1] - cumulative_rate[p]);
                    } else {
                        // A certain non-reference state is a single site, so the whole term
                        // belongs to pos.
                        const RealNumType term = t * model->diagonal_mut_mat[r1.type];
                        log_lh += term;
                        (*site_lh)[pos] += term;
                    }
                }
            } else if (r1.type == TYPE_O) {
                if (!merge_O_RACGT_TwoLowers<num_states>(r1, r2, total1, total2, end_pos, aln, model, threshold_prob,
                                                         merged, terms))
                    return impossible();
            } else {
                const bool both_certain = r2.type != TYPE_O;
                // Two different certain states cannot meet at a node with no length on either
                // side. The test also guarantees that, when the second length is not positive, the
                // first vector was built with a positive one.
                if (both_certain && total1 <= 0 && total2 <= 0) return impossible();
                if (!merge_RACGT_RACGT_TwoLowers<num_states>(r1, r2, total1, total2, end_pos, aln, model,
                                                             threshold_prob, merged, terms))
                    return impossible();
            }
        }
        pos = end_pos + 1;
    }
    return log_lh;
}

} // namespace

// Merges the lists of two children into the list of their parent. Without return_log_lh a
// successful merge returns 0, so success is then told by merged_regions not being null.
template <StateType num_states>
RealNumType SeqRegions::mergeTwoLowers(std::unique_ptr<SeqRegions> &merged_regions, RealNumType plength1,
                                       const SeqRegions &regions2, RealNumType plength2, const Alignment *aln,
                                       const ModelBase *model, const RealNumType *cumulative_rate,
                                       RealNumType threshold_prob, bool return_log_lh) const {
    return merge_lowers<num_states>(*this, merged_regions, plength1, regions2, plength2, aln, model, cumulative_rate,
                                    threshold_prob, return_log_lh, nullptr);
}

// Does the same merge as mergeTwoLowers but always collects the log terms. They are added to what
// site_lh_contributions already holds, which must have one entry per site; start from zeros to
// obtain the values of this merge alone.
template <StateType num_states>
RealNumType SeqRegions::calculateSiteLhContributions(std::vector<RealNumType> &site_lh_contributions,
                                                     std::unique_ptr<SeqRegions> &merged_regions,
                                                     RealNumType plength1, const SeqRegions &regions2,
                                                     RealNumType plength2, const Alignment *aln,
                                                     const ModelBase *model, const RealNumType *cumulative_rate,
                                                     RealNumType threshold_prob) const {
    assert(aln);
    assert(model);
    assert(cumulative_rate);
    const size_t seq_length = aln->ref_seq.size();
    assert(site_lh_contributions.size() == seq_length);
    return merge_lowers<num_states>(*this, merged_regions, plength1, regions2, plength2, aln, model, cumulative_rate,
                                    threshold_prob, true, &site_lh_contributions);
}

namespace {

// The upper side is uninformative, so the result comes from the lower vector, its total length and
// the model alone. The branch is now part of the vector, hence the stored lengths of 0.
template <StateType num_states>
void merge_N_O_Template(RealNumType total_lower, const SeqRegion &reg_o, const ModelBase *model, PositionType end_pos,
                        SeqRegions &merged_target) {
    assert(reg_o.type == TYPE_O);
    LHType new_lh(num_states);
    const RealNumType sum = updateLHwithModel<num_states>(model, reg_o.likelihood.data(), new_lh, total_lower);
    normalise(new_lh, sum);
    merged_target.emplace_back(TYPE_O, end_pos, 0, 0, new_lh);
}

// The lower side is uninformative, so the upper vector is carried down its branch by itself. Going
// from parent to child uses the transposed matrix, while lower vectors going up use mutation_mat.
// Without a positive length the vector is copied unchanged.
template <StateType num_states>
void merge_O_N_Template(const SeqRegion &reg_o, RealNumType total_upper, PositionType end_pos, const ModelBase *model,
                        SeqRegions &merged_target) {
    assert(reg_o.type == TYPE_O);
    if (total_upper <= 0) {
        merged_target.emplace_back(TYPE_O, end_pos, 0, 0, reg_o.likelihood);
        return;
    }
    LHType new_lh(num_states);
    const RealNumType sum = updateLHwithMat<num_states>(model->transposed_mut_mat, reg_o.likelihood.data(), new_lh, total_upper);
    normalise(new_lh, sum);
    merged_target.emplace_back(TYPE_O, end_pos, 0, 0, new_lh);
}

// Carries a certain lower run past an uninformative upper side. When a node length exists, the
// root length becomes 0, which later tells merge_RACGT_ORACGT to weigh the observation by the root
// frequencies. With no recorded length and a branch of 0.002 the lengths are 0.002 and 0; without
// a branch both are -1.
void merge_N_RACGT(const SeqRegion &reg_racgt, RealNumType lower_plength, PositionType end_pos,
                   RealNumType threshold_prob, SeqRegions &merged_target) {
    const RealNumType node_length = grown_length(reg_racgt.obs_length_to_node, lower_plength);
    SeqRegions::addNonConsecutiveRRegion(merged_target, reg_racgt.type, node_length, node_length >= 0 ? 0 : -1,
                                         end_pos, threshold_prob);
}

// Carries a certain upper run past an uninformative lower side. The branch extends the leg nearest
// to the node: the root length if there is one, otherwise the node length. Lengths 0.001 to the
// node and 0 to the root with a branch of 0.003 become 0.001 and 0.003.
void merge_RACGT_N(const SeqRegion &reg_n, RealNumType upper_plength, PositionType end_pos,
                   RealNumType threshold_prob, SeqRegions &merged_target) {
    assert(reg_n.type != TYPE_N && reg_n.type != TYPE_O);
    RealNumType node_length = reg_n.obs_length_to_node;
    RealNumType root_length = reg_n.obs_length_to_root;
    if (root_length >= 0) {
        if (upper_plength > 0) root_length += upper_plength;
    } else {
        root_length = -1;
        node_length = grown_length(reg_n.obs_length_to_node, upper_plength);
    }
    SeqRegions::addNonConsecutiveRRegion(merged_target, reg_n.type, node_length, root_length, end_pos, threshold_prob);
}

// Zero-length cases of two different non-N runs; false when the segment is not handled here.
bool merge_Zero_Distance(const SeqRegion &seq1_region, const SeqRegion &seq2_region, RealNumType total_blength_1,
                         RealNumType total_blength_2, PositionType end_pos, RealNumType threshold_prob,
                         StateType num_states, std::unique_ptr<SeqRegions> &merged_regions) {
    assert(num_states > 0);
    // A certain state with no length between it and the node fixes the node's state. The caller
    // has already dealt with equal certain types, so two fixed sides here always mean two
    // different states.
    const bool upper_certain_zero = is_certain(seq1_region.type, num_states) && total_blength_1 <= 0;
    if (is_certain(seq2_region.type, num_states) && total_blength_2 <= 0) {
        // True means that the segment is finished, not that it succeeded. After a contradiction
        // the list is null, and the caller must test for that before it continues.
        if (upper_certain_zero) {
            merged_regions.reset();
            return true;
        }
        SeqRegions::addNonConsecutiveRRegion(*merged_regions, seq2_region.type, -1, -1, end_pos, threshold_prob);
        return true;
    }
    if (upper_certain_zero) {
        SeqRegions::addNonConsecutiveRRegion(*merged_regions, seq1_region.type, -1, -1, end_pos, threshold_prob);
        return true;
    }
    return false;
}

// The lower side of a total list: the lower run seen across its total length.
template <StateType num_states>
RealNumType apply_lower_side(LHType &new_lh, const SeqRegion &seq2_region, RealNumType total_blength_2,
                             PositionType end_pos, const Alignment *aln, const ModelBase *model) {
    if (seq2_region.type == TYPE_O)
        return updateMultLHwithMat<num_states>(model->mutation_mat, seq2_region.likelihood.data(), new_lh, total_blength_2);
    const StateType state2 = certain_state(seq2_region, aln, end_pos);
    if (total_blength_2 > 0)
        return applyStateTransition<num_states>(new_lh, state2, model->transposed_mut_mat + model->row_index[state2],
                                                total_blength_2);
    for (StateType i = 0; i < num_states; ++i)
        if (i != state2) new_lh[i] = 0;
    return new_lh[state2];
}

// Combines an upper vector with an O or certain lower run at one site. The upper vector goes down
// its branch first, then the lower side is multiplied in and the result is normalised and
// simplified if one state dominates.
template <StateType num_states>
void merge_O_ORACGT(const SeqRegion &seq1_region, const SeqRegion &seq2_region, RealNumType total_blength_1,
                    RealNumType total_blength_2, PositionType end_pos, RealNumType threshold_prob,
                    const ModelBase *model, const Alignment *aln, SeqRegions &merged_target) {
    assert(seq2_region.type != TYPE_N);
    LHType new_lh(num_states);
    if (total_blength_1 > 0)
        updateLHwithMat<num_states>(model->transposed_mut_mat, seq1_region.likelihood.data(), new_lh, total_blength_1);
    else
        new_lh.assign(seq1_region.likelihood.begin(), seq1_region.likelihood.end());
    const RealNumType sum = apply_lower_side<num_states>(new_lh, seq2_region, total_blength_2, end_pos, aln, model);
    // Unlike the two-lowers merge, which reports a contradiction through a null list, this case
    // throws. The output list then still holds the segments merged so far.
    if (sum == 0) throw std::logic_error("Sum of new partital lh is zero.");
    normalise(new_lh, sum);
    SeqRegions::addSimplifiedO(end_pos, new_lh, aln, threshold_prob, merged_target);
}

// Combines a certain upper run with an O run or a different certain state below. It first builds
// the upper vector, in one of three ways that depend on the recorded lengths, then applies the
// lower side as merge_O_ORACGT does.
template <StateType num_states>
void merge_RACGT_ORACGT(const SeqRegion &seq1_region, const SeqRegion &seq2_region, RealNumType total_blength_1,
                        RealNumType total_blength_2, RealNumType upper_plength, PositionType end_pos,
                        RealNumType threshold_prob, const ModelBase *model, const Alignment *aln,
                        SeqRegions &merged_target) {
    assert(seq1_region.type != TYPE_N && seq1_region.type != TYPE_O);
    assert(seq2_region.type != TYPE_N);
    const StateType state1 = certain_state(seq1_region, aln, end_pos);
    LHType new_lh(num_states, 0);
    if (seq1_region.obs_length_to_root >= 0) {
        // The state was seen on the root side of an observation point.
        LHType root_lh(model->root_freqs, model->root_freqs + num_states);
        // The observation lies on another branch below the root, so its path has two legs. The
        // root frequencies are first weighted by the chance of reaching state1 over the node
        // length, which gives the state distribution at the root.
        applyStateTransition<num_states>(root_lh, state1, model->transposed_mut_mat + model->row_index[state1],
                                         seq1_region.obs_length_to_node);
        // The second leg runs from the root down to this node and includes the current branch.
        // This case uses the two legs separately, so total_blength_1, which is their sum, is not
        // needed.
        const RealNumType length_to_root =
            seq1_region.obs_length_to_root + (upper_plength > 0 ? upper_plength : 0);
        updateLHwithMat<num_states>(model->transposed_mut_mat, root_lh.data(), new_lh, length_to_root);
    } else if (total_blength_1 > 0) {
        // The path goes down from a known state, so this reads the rates out of state1, whereas
        // the two-lowers merge reads the rates into it.
        const RealNumType *row = model->mutation_mat + model->row_index[state1];
        for (StateType i = 0; i < num_states; ++i) new_lh[i] = total_blength_1 * row[i];
        new_lh[state1] += 1;
    } else {
        new_lh[state1] = 1;
    }
    const RealNumType sum = apply_lower_side<num_states>(new_lh, seq2_region, total_blength_2, end_pos, aln, model);
    normalise(new_lh, sum);
    // Only an O lower run may collapse to a certain state. Two different certain states stay an O
    // vector even when one of them dominates.
    if (seq2_region.type == TYPE_O)
        SeqRegions::addSimplifiedO(end_pos, new_lh, aln, threshold_prob, merged_target);
    else
        merged_target.emplace_back(TYPE_O, end_pos, 0, 0, new_lh);
}

} // namespace

// Joins this list, seen from above the node, with the list from below it, each across its own
// branch. There is no return value: a contradiction without any length leaves merged_regions null,
// so callers must check it.
template <StateType num_states>
void SeqRegions::mergeUpperLower(std::unique_ptr<SeqRegions> &merged_regions, RealNumType upper_plength,
                                 const SeqRegions &lower_regions, RealNumType lower_plength, const Alignment *aln,
                                 const ModelBase *model, RealNumType threshold_prob) const {
    assert(lower_regions.size() > 0);
    assert(model);
    assert(aln);
    const SeqRegions &upper_regions = *this;
    const PositionType seq_length = static_cast<PositionType>(aln->ref_seq.size());
    reset_output(merged_regions, countSharedSegments(lower_regions, seq_length));
    PositionType pos = 0, end_pos;
    size_t i1 = 0, i2 = 0;
    while (pos < seq_length) {
        getNextSharedSegment(pos, upper_regions, lower_regions, i1, i2, end_pos);
        const SeqRegion &upper = upper_regions[i1];
        const SeqRegion &lower = lower_regions[i2];
        SeqRegions &merged = *merged_regions;
        const RealNumType total_lower = total_length(lower.obs_length_to_node, lower_plength);
        if (upper.type == TYPE_N && lower.type == TYPE_N) {
            merged.emplace_back(TYPE_N, end_pos);
        } else if (upper.type == TYPE_N) {
            if (lower.type == TYPE_O)
                merge_N_O_Template<num_states>(total_lower, lower, model, end_pos, merged);
            else
                merge_N_RACGT(lower, lower_plength, end_pos, threshold_prob, merged);
        } else if (lower.type == TYPE_N) {
            if (upper.type == TYPE_O)
                merge_O_N_Template<num_states>(upper, total_length(upper.obs_length_to_node, upper_plength), end_pos,
                                               model, merged);
            else
                merge_RACGT_N(upper, upper_plength, end_pos, threshold_prob, merged);
        } else if (upper.type == lower.type && upper.type != TYPE_O) {
            // Both sides agree, so the state is taken as certain at the node and earlier lengths
            // are dropped.
            addNonConsecutiveRRegion(merged, upper.type, -1, -1, end_pos, threshold_prob);
        } else {
            // Adds up the whole path to the upper observation. For a certain run seen across the
            // root both legs count: 0.001 to the node, 0.002 to the root and a branch of 0.003
            // give 0.006. An O run leaves its root length out, and with no recorded length the
            // branch is used as it is.
            RealNumType total_upper = upper_plength;
            if (upper.obs_length_to_node >= 0) {
                total_upper = upper.obs_length_to_node + (upper_plength > 0 ? upper_plength : 0);
                if (upper.type != TYPE_O && upper.obs_length_to_root >= 0) total_upper += upper.obs_length_to_root;
            }
            if (merge_Zero_Distance(upper, lower, total_upper, total_lower, end_pos, threshold_prob, num_states,
                                    merged_regions)) {
                // merged refers to the destroyed list at this point, so the function must return
                // before anything is appended.
                if (!merged_regions) return;
            } else if (upper.type == TYPE_O) {
                merge_O_ORACGT<num_states>(upper, lower, total_upper, total_lower, end_pos, threshold_prob, model, aln,
                                           merged);
            } else {
                merge_RACGT_ORACGT<num_states>(upper, lower, total_upper, total_lower, upper_plength, end_pos,
                                               threshold_prob, model, aln, merged);
            }
        }
        pos = end_pos + 1;
    }
}

// ---------------------------------------------------------------------------------------
// Root likelihoods
// ---------------------------------------------------------------------------------------

namespace {

// The log-likelihood of a root list, adding each site's share into site_lh when given.
template <StateType num_states>
RealNumType root_log_likelihood(const SeqRegions &regions, const ModelBase *model,
                                const std::vector<std::vector<PositionType>> &cumulative_base,
                                std::vector<RealNumType> *site_lh) {
    // Reads only the type, position and vector of a region, not its lengths. N regions add
    // nothing, as an uninformative site has probability one.
    assert(model);
    assert(regions.size() > 0);
    RealNumType log_sum = 0, product = 1;
    PositionType pos = 0;
    for (const SeqRegion &region : regions) {
        if (region.type == TYPE_R) {
            // cumulative_base[p][i] counts state i in the reference before site p, so two rows
            // give the state counts of a run without visiting its sites. A run from 5 to 9 uses
            // rows 10 and 5.
            const std::vector<PositionType> &after = cumulative_base[region.position + 1];
            const std::vector<PositionType> &before = cumulative_base[pos];
            for (StateType i = 0; i < num_states; ++i) log_sum += (after[i] - before[i]) * model->root_log_freqs[i];
            if (site_lh) {
                for (PositionType p = pos; p <= region.position; ++p)
                    for (StateType i = 0; i < num_states; ++i)
                        (*site_lh)[p] += (cumulative_base[p + 1][i] - cumulative_base[p][i]) * model->root_log_freqs[i];
            }
        } else if (region.type < num_states) {
            log_sum += model->root_log_freqs[region.type];
            if (site_lh) (*site_lh)[pos] += model->root_log_freqs[region.type];
        } else if (region.type == TYPE_O) {
            RealNumType weighted = 0;
            // The site's likelihood is the vector averaged over the root frequencies. It goes into
            // a running product, which needs one logarithm at the end instead of one for each O
            // site; the per-site value takes its own logarithm.
            for (StateType i = 0; i < num_states; ++i) weighted += region.likelihood[i] * model->root_freqs[i];
            product *= weighted;
            if (site_lh) (*site_lh)[pos] += std::log(weighted);
        }
        if (product <= MIN_CARRY_OVER) {
            // An impossible list stays impossible rather than rescaling zero for ever.
            if (product == 0) return MIN_NEGATIVE;
            // Scaling the product up before it underflows and subtracting the logarithm of the
            // same factor leaves log_sum + log(product) unchanged.
            product *= MAX_POSITIVE;
            log_sum -= LOG_MAX_POSITIVE;
        }
        pos = region.position + 1;
    }
    return log_sum + std::log(product);
}

} // namespace

// Gives the log-likelihood of the whole sequence at the root. An O region that gives no state any
// weight makes it MIN_NEGATIVE.
template <StateType num_states>
RealNumType SeqRegions::computeAbsoluteLhAtRoot(const ModelBase *model,
                                                const std::vector<std::vector<PositionType>> &cumulative_base) const {
    return root_log_likelihood<num_states>(*this, model, cumulative_base, nullptr);
}

// Returns the same total as computeAbsoluteLhAtRoot and adds the share of a site to its entry in
// site_lh. The vector must already have an entry for every site covered by the list.
template <StateType num_states>
RealNumType SeqRegions::computeSiteLhAtRoot(std::vector<RealNumType> &site_lh, const ModelBase *model,
                                            const std::vector<std::vector<PositionType>> &cumulative_base) const {
    return root_log_likelihood<num_states>(*this, model, cumulative_base, &site_lh);
}

// Turns a lower list at the root into a total list by bringing in the model's root distribution.
// Regions are handled one to one, so the result keeps the same positions and types and needs no
// shared walk.
template <StateType num_states>
void SeqRegions::computeTotalLhAtRoot(std::unique_ptr<SeqRegions> &total_lh, const ModelBase *model,
                                      RealNumType blength) const {
    assert(model);
    assert(size() > 0);
    reset_output(total_lh, size());
    for (const SeqRegion &region : *this) {
        if (region.type == TYPE_N) {
            total_lh->emplace_back(TYPE_N, region.position, region.obs_length_to_node, region.obs_length_to_root);
        } else if (region.type == TYPE_O) {
            const RealNumType t = total_length(region.obs_length_to_node, blength);
            LHType new_lh(num_states);
            const RealNumType sum = updateLHwithModel<num_states>(model, region.likelihood.data(), new_lh, t);
            normalise(new_lh, sum);
            total_lh->emplace_back(TYPE_O, region.position, region.obs_length_to_node, region.obs_length_to_root,
                                   new_lh);
        } else {
            total_lh->emplace_back(region);
            SeqRegion &copy = total_lh->back();
            // A root length of 0 marks that the observation is seen through the root, which is
            // located at this point, so a later merge applies the root frequencies to it. A run
            // with neither a recorded length nor a positive blength is copied unchanged, with no
            // such mark.
            if (copy.obs_length_to_node >= 0) {
                if (blength > 0) copy.obs_length_to_node += blength;
                copy.obs_length_to_root = 0;
            } else if (blength > 0) {
                copy.obs_length_to_node = blength;
                copy.obs_length_to_root = 0;
            }
        }
    }
}

// The template bodies live in this source file, so other translation units can link only to the
// state counts instantiated here. A new public template method needs an entry in this macro, and a
// new state count needs another use of it below.
#define VERRIN_INSTANTIATE_MERGES(N)                                                                                  \
    template RealNumType SeqRegions::mergeTwoLowers<N>(std::unique_ptr<SeqRegions> &, RealNumType, const SeqRegions &, \
                                                       RealNumType, const Alignment *, const ModelBase *,              \
                                                       const RealNumType *, RealNumType, bool) const;                  \
    template void SeqRegions::mergeUpperLower<N>(std::unique_ptr<SeqRegions> &, RealNumType, const SeqRegions &,       \
                                                 RealNumType, const Alignment *, const ModelBase *, RealNumType) const; \
    template RealNumType SeqRegions::computeAbsoluteLhAtRoot<N>(                                                      \
        const ModelBase *, const std::vector<std::vector<PositionType>> &) const;                                     \
    template RealNumType SeqRegions::computeSiteLhAtRoot<N>(std::vector<RealNumType> &, const ModelBase *,            \
                                                            const std::vector<std::vector<PositionType>> &) const;    \
    template void SeqRegions::computeTotalLhAtRoot<N>(std::unique_ptr<SeqRegions> &, const ModelBase *, RealNumType)  \
        const;                                                                                                        \
    template RealNumType SeqRegions::calculateSiteLhContributions<N>(                                                 \
        std::vector<RealNumType> &, std::unique_ptr<SeqRegions> &, RealNumType, const SeqRegions &, RealNumType,      \
        const Alignment *, const ModelBase *, const RealNumType *, RealNumType) const;

VERRIN_INSTANTIATE_MERGES(4)
VERRIN_INSTANTIATE_MERGES(20)

} // namespace verrin
