/*
 * Condenses an alignment's patterns in two passes: a scan, threaded for large inputs, records each
 * pattern's code range, then a serial pass adds up the frequencies and decides which patterns are
 * kept. The matrix step works from that kept list and reads the codes again through the stored
 * alignment pointer. The alignment must therefore still exist, with its patterns unchanged, when
 * the matrix is built.
 */
#include "alignment/alignmentsummary.h"

#include <omp.h>

#include <algorithm>

#include "alignment/alignment.h"
#include "utils/progress.h"

namespace {

// Cells (sequences x columns) below which a summary pass stays on the calling thread: it is made
// at every NNI search, and for a small alignment the pass costs less than waking the OpenMP team,
// whose threads would then spin beside the kernels' team.
constexpr int64_t threaded_cells = 1000000;

// What the summary needs of one pattern.
struct PatternRecord {
    bool is_const = false;
    int frequency = 0;
    uint32_t min_state = 0;
    uint32_t max_state = 0;
};

} // namespace

AlignmentSummary::AlignmentSummary(const Alignment *a, bool keepConstSites, bool keepBoringSites)
    : alignment(a) {
    sequence_count = a->getNSeq();
    // Without sequences both ends of the range become the unknown state, no column is kept and no
    // frequency is counted.
    if (sequence_count == 0) {
        min_state = a->STATE_UNKNOWN;
        max_state = static_cast<uint32_t>(a->STATE_UNKNOWN);
        return;
    }
    const int64_t npattern = a->getNPattern();
    // One slot per pattern lets the threads write without locks and leaves the order-dependent
    // work to the serial loop below.
    std::vector<PatternRecord> records(npattern);
#pragma omp parallel for schedule(static) if (npattern * static_cast<int64_t>(sequence_count) >= threaded_cells)
    for (int64_t p = 0; p < npattern; p++) {
        const Pattern &pat = (*a)[p];
        PatternRecord &record = records[p];
        record.is_const = pat.isConst();
        record.frequency = pat.frequency;
        // minmax_element returns the end iterator for an empty range, which must not be
        // dereferenced; an empty pattern keeps 0 for both ends.
        if (!pat.empty()) {
            const auto range = std::minmax_element(pat.begin(), pat.end());
            record.min_state = *range.first;
            record.max_state = *range.second;
        }
    }
    bool first_kept = true;
    for (int64_t p = 0; p < npattern; p++) {
        const PatternRecord &record = records[p];
        total_frequency += record.frequency;
        if (!record.is_const)
            total_nonconst_frequency += record.frequency;
        const bool skip_constant = record.is_const && !keepConstSites;
        // A constant column holding the single code 0 with frequency 5 stays only if both flags
        // are set: without keepConstSites it is skipped, without keepBoringSites it fails min <
        // max. When dropped, it adds 5 to constant_sum_by_state[0].
        if (!skip_constant &&
            (keepBoringSites || (record.frequency > 0 && record.min_state < record.max_state))) {
            // The first kept column sets the range outright; starting from the default 0,
            // min_state could never rise to, say, 2.
            if (first_kept) {
                min_state = static_cast<int>(record.min_state);
                max_state = record.max_state;
                first_kept = false;
            } else {
                if (record.min_state < static_cast<uint32_t>(min_state))
                    min_state = static_cast<int>(record.min_state);
                if (record.max_state > max_state)
                    max_state = record.max_state;
            }
            kept_patterns.push_back(static_cast<int>(p));
            kept_frequencies.push_back(record.frequency);
            kept_nonconst_frequencies.push_back(record.is_const ? 0 : record.frequency);
            kept_column_count++;
            continue;
        }
        if (record.min_state == record.max_state)
            constant_sum_by_state[static_cast<int>(record.min_state)] += record.frequency;
    }
}

AlignmentSummary::~AlignmentSummary() { delete[] sequence_matrix; }

bool AlignmentSummary::constructSequenceMatrix(bool treatAllAmbiguousStatesAsUnknown, progress_display *progress) {
    delete[] sequence_matrix;
    sequence_matrix = nullptr;
    // The range covers kept columns only. Codes up to 127 fit a char whether or not the platform's
    // char is signed. The old matrix is already freed here, so a false result leaves a null
    // pointer.
    if (max_state >= 128)
        return false;
    sequence_matrix = new char[sequence_count * kept_column_count];
    const uint32_t num_states = static_cast<uint32_t>(alignment->num_states);
    const char unknown = static_cast<char>(alignment->STATE_UNKNOWN);
    const int64_t nseq = static_cast<int64_t>(sequence_count);
    const int64_t ncol = static_cast<int64_t>(kept_column_count);
#pragma omp parallel for schedule(static) if (nseq * ncol >= threaded_cells)
    for (int64_t seq = 0; seq < nseq; seq++) {
        char *row = sequence_matrix + seq * ncol;
        for (int64_t col = 0; col < ncol; col++) {
            const uint32_t state = (*alignment)[kept_patterns[col]][seq];
            row[col] = (treatAllAmbiguousStatesAsUnknown && state >= num_states) ? unknown : static_cast<char>(state);
        }
        if (progress && seq % 100 == 0)
            (*progress) += 100;
    }
    return true;
}

bool AlignmentSummary::constructSequenceMatrixNoisily(bool treatAllAmbiguousStatesAsUnknown, const char *taskName,
                                                      const char *verb) {
    progress_display progress(static_cast<double>(sequence_count), taskName, verb, "sequence");
    const bool built = constructSequenceMatrix(treatAllAmbiguousStatesAsUnknown, &progress);
    progress.done();
    return built;
}

int AlignmentSummary::getSumOfConstantSiteFrequenciesForState(int state) const {
    // Using find rather than operator[] keeps a query from adding an entry to the map.
    const auto found = constant_sum_by_state.find(state);
    return found == constant_sum_by_state.end() ? 0 : found->second;
}
