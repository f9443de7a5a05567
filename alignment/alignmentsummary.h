// A compact, sequence-major copy of an alignment's columns for fast pairwise distances: the
// kept columns with their frequencies, the per-state sums of the dropped constant columns,
// and, on request, one byte row per sequence.
#ifndef MORVANE_ALIGNMENT_ALIGNMENTSUMMARY_H
#define MORVANE_ALIGNMENT_ALIGNMENTSUMMARY_H

#include <cstdint>
#include <map>
#include <vector>

class Alignment;
class progress_display;

class AlignmentSummary {
public:
    // Keeps the columns that can tell sequences apart; with keepConstSites the constant
    // columns as well; with keepBoringSites every column.
    AlignmentSummary(const Alignment *a, bool keepConstSites, bool keepBoringSites);
    ~AlignmentSummary();

    AlignmentSummary(const AlignmentSummary &) = delete;
    AlignmentSummary &operator=(const AlignmentSummary &) = delete;

    // Lays the kept columns out as one row per sequence; with the flag every ambiguous code
    // is written as the unknown state. False (no matrix) when a code is 128 or more.
    bool constructSequenceMatrix(bool treatAllAmbiguousStatesAsUnknown, progress_display *progress = nullptr);
    // The same with a progress meter of that task name and verb (unit "sequence").
    bool constructSequenceMatrixNoisily(bool treatAllAmbiguousStatesAsUnknown, const char *taskName,
                                        const char *verb);
    // The summed frequency of the dropped constant columns of that state; 0 when none.
    int getSumOfConstantSiteFrequenciesForState(int state) const;

    const Alignment *alignment;
    std::vector<int> kept_patterns;
    std::vector<int> kept_frequencies;
    std::vector<int> kept_nonconst_frequencies;
    std::map<int, int> constant_sum_by_state;
    uint64_t total_frequency = 0;
    uint64_t total_nonconst_frequency = 0;
    int min_state = 0;
    uint32_t max_state = 0;
    // sequence_count rows of kept_column_count codes; null until built.
    char *sequence_matrix = nullptr;
    uint64_t kept_column_count = 0;
    uint64_t sequence_count = 0;
};

#endif
