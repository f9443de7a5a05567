// A sparse likelihood list: contiguous runs covering the sites 0..L-1, with the merges of
// two lists across branches and the root likelihoods.
#ifndef MORVANE_VERRIN_ALIGNMENT_SEQREGIONS_H
#define MORVANE_VERRIN_ALIGNMENT_SEQREGIONS_H

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

#include "verrin/alignment/seqregion.h"

namespace verrin {

class Alignment;
class ModelBase;
class Params;

class SeqRegions : public std::vector<SeqRegion> {
public:
    SeqRegions() = default;
    // Deep copy of an owned list; a null list is refused.
    explicit SeqRegions(const std::unique_ptr<SeqRegions> &n_regions);
    SeqRegions(SeqRegions &&) noexcept = default;
    SeqRegions &operator=(SeqRegions &&) noexcept = default;
    SeqRegions(const SeqRegions &) = default;
    SeqRegions &operator=(const SeqRegions &) = default;

    bool operator==(const SeqRegions &other) const;
    bool operator!=(const SeqRegions &other) const { return !(*this == other); }

    // One step of the walk over two lists by shared segments: moves the indexes to the runs
    // that cover current_pos and sets end_pos to the end of the shared segment. Inline: every
    // kernel walks its lists with it, once per segment.
    static void getNextSharedSegment(PositionType current_pos, const SeqRegions &seq1_region,
                                     const SeqRegions &seq2_region, size_t &i1, size_t &i2,
                                     PositionType &end_pos) {
        assert(seq1_region.size() > i1);
        assert(seq2_region.size() > i2);
        if (seq1_region[i1].position < current_pos) ++i1;
        if (seq2_region[i2].position < current_pos) ++i2;
        end_pos = std::min(seq1_region[i1].position, seq2_region[i2].position);
    }

    // Shared segments of the two lists over 0..seq_length-1, plus one (a capacity hint).
    size_t countSharedSegments(const SeqRegions &seq2_regions, PositionType seq_length) const;

    // 1: the sample adds nothing to this list; -1: this list is less informative than the
    // sample; 0: neither.
    int compareWithSample(const SeqRegions &sequence2, PositionType seq_length, const Alignment *aln,
                          bool check_identical = false) const;

    // Whether the lists differ enough to be worth propagating.
    bool areDiffFrom(const std::unique_ptr<SeqRegions> &regions2, PositionType seq_length,
                     StateType num_states, const Params &params) const;

    // Appends a run, extending the last reference run when its lengths are the same.
    static void addNonConsecutiveRRegion(SeqRegions &regions, StateType new_region_type,
                                         RealNumType plength_observation2node,
                                         RealNumType plength_observation2root, PositionType end_pos,
                                         RealNumType threshold_prob);

    // One state, TYPE_R or TYPE_O for a one-site likelihood array.
    static StateType simplifyO(const RealNumType *partial_lh, StateType ref_state, StateType num_states,
                               RealNumType threshold_prob);

    static void addSimplifiedO(PositionType end_pos, const SeqRegion::LHType &new_lh, const Alignment *aln,
                               RealNumType threshold_prob, SeqRegions &merged_regions);

    // Lower list of the parent of this list (seen across plength1) and regions2 (across
    // plength2); returns the log-likelihood term when asked, MIN_NEGATIVE with a null output
    // when the two are incompatible.
    template <StateType num_states>
    RealNumType mergeTwoLowers(std::unique_ptr<SeqRegions> &merged_regions, RealNumType plength1,
                               const SeqRegions &regions2, RealNumType plength2, const Alignment *aln,
                               const ModelBase *model, const RealNumType *cumulative_rate,
                               RealNumType threshold_prob, bool return_log_lh = false) const;

    // Total (or passed-down upper) list from this upper list and a lower list; a null output
    // when they disagree at zero distance.
    template <StateType num_states>
    void mergeUpperLower(std::unique_ptr<SeqRegions> &merged_regions, RealNumType upper_plength,
                         const SeqRegions &lower_regions, RealNumType lower_plength, const Alignment *aln,
                         const ModelBase *model, RealNumType threshold_prob) const;

    template <StateType num_states>
    RealNumType computeAbsoluteLhAtRoot(const ModelBase *model,
                                        const std::vector<std::vector<PositionType>> &cumulative_base) const;

    // As computeAbsoluteLhAtRoot, adding each site's share into site_lh.
    template <StateType num_states>
    RealNumType computeSiteLhAtRoot(std::vector<RealNumType> &site_lh, const ModelBase *model,
                                    const std::vector<std::vector<PositionType>> &cumulative_base) const;

    template <StateType num_states>
    void computeTotalLhAtRoot(std::unique_ptr<SeqRegions> &total_lh, const ModelBase *model,
                              RealNumType blength = -1) const;

    // mergeTwoLowers with the log term always collected, each term also added to its site.
    template <StateType num_states>
    RealNumType calculateSiteLhContributions(std::vector<RealNumType> &site_lh_contributions,
                                             std::unique_ptr<SeqRegions> &merged_regions,
                                             RealNumType plength1, const SeqRegions &regions2,
                                             RealNumType plength2, const Alignment *aln,
                                             const ModelBase *model, const RealNumType *cumulative_rate,
                                             RealNumType threshold_prob) const;
};

} // namespace verrin

#endif
