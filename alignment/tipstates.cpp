/*
 * Keeps an alignment's states as one row per sequence, turned from the pattern-wise columns and
 * padded to a multiple of the kernel's pattern padding. Alignment::getTipStates compares the
 * stored copy with the current alignment and kernel settings and calls build when they differ. The
 * build picks one or two bytes per state, and that width decides which row accessor may be used.
 */
#include "alignment/tipstates.h"

#include <algorithm>
#include <cstdlib>

#include "alignment/alignment.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/tools.h"

void TipStates::FreeStorage::operator()(void *p) const { free(p); }

namespace {

// Fills rows of T from the columns: patterns are visited in blocks so that each row is
// written in runs instead of one cell per row and pattern.
template <class T>
void transpose(const std::vector<Pattern> &patterns, size_t nseq, size_t padded, PML::StateType unknown, T *rows) {
    const size_t npattern = patterns.size();
    constexpr size_t BLOCK = 64;
#pragma omp parallel for schedule(static) if (npattern * nseq > 1000000)
    // Each block covers its own range of columns in every row, so threads never write the same
    // cell.
    for (size_t first = 0; first < npattern; first += BLOCK) {
        const size_t last = std::min(npattern, first + BLOCK);
        for (size_t seq = 0; seq < nseq; seq++) {
            T *row = rows + seq * padded;
            for (size_t p = first; p < last; p++)
                row[p] = static_cast<T>(patterns[p][seq]);
        }
    }
    for (size_t seq = 0; seq < nseq; seq++)
        std::fill(rows + seq * padded + npattern, rows + (seq + 1) * padded, static_cast<T>(unknown));
}

} // namespace

void TipStates::build(const std::vector<Pattern> &patterns, size_t sequences, PML::StateType unknown_state,
                      int pattern_padding) {
    ASSERT(pattern_padding > 0);
    nseq = sequences;
    npattern = patterns.size();
    padding = pattern_padding;
    // Rounds up to a multiple of the padding: 10 patterns with padding 8 give 17 / 8 * 8 = 16
    // cells per row.
    padded = (npattern + padding - 1) / padding * padding;
    unknown = unknown_state;
    // Starts from the unknown code because it fills the padding cells and must fit the chosen
    // width too.
    PML::StateType largest = unknown;
    for (const Pattern &pat : patterns) {
        ASSERT(pat.size() == nseq && "every pattern has one entry per sequence");
        for (PML::StateType entry : pat)
            largest = std::max(largest, entry);
    }
    if (largest > 0xffff)
        outError("State code " + convertIntToString(static_cast<int>(largest)) +
                 " of the alignment is beyond the 16 bits of the kernels' tip states");
    state_bytes = largest <= 0xff ? 1 : 2;
    const uint64_t cells = static_cast<uint64_t>(nseq) * padded;
    // Frees the old block before allocating, so row pointers obtained earlier are invalid after a
    // rebuild.
    storage.reset();
    // One cell at least, so that an empty store still owns a valid aligned block.
    storage.reset(aligned_alloc_bytes(std::max<uint64_t>(cells, 1), state_bytes));
    if (state_bytes == 1)
        transpose(patterns, nseq, padded, unknown, static_cast<uint8_t *>(storage.get()));
    else
        transpose(patterns, nseq, padded, unknown, static_cast<uint16_t *>(storage.get()));
}

const uint8_t *TipStates::getByteRow(size_t seq) const {
    ASSERT(state_bytes == 1 && seq < nseq);
    return static_cast<const uint8_t *>(storage.get()) + seq * padded;
}

const uint16_t *TipStates::getWideRow(size_t seq) const {
    ASSERT(state_bytes == 2 && seq < nseq);
    return static_cast<const uint16_t *>(storage.get()) + seq * padded;
}

// Accepts positions up to the padded length; those past the last pattern return the unknown code.
PML::StateType TipStates::getState(size_t seq, size_t ptn) const {
    ASSERT(seq < nseq && ptn < padded);
    if (state_bytes == 1)
        return static_cast<const uint8_t *>(storage.get())[seq * padded + ptn];
    return static_cast<const uint16_t *>(storage.get())[seq * padded + ptn];
}

const TipStates &Alignment::getTipStates() {
    const int pattern_padding = kernel_config().pattern_padding;
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    // The generation counter is compared along with the sizes, since patterns can change while
    // their number stays the same.
    const bool current = tip_states.built && tip_states.built_generation == pattern_lookup.getGeneration() &&
                         tip_states.npattern == size() && tip_states.nseq == static_cast<size_t>(getNSeq()) &&
                         tip_states.padding == pattern_padding && tip_states.unknown == unknown;
    if (!current) {
        tip_states.build(*this, getNSeq(), unknown, pattern_padding);
        // Recorded here because build does not touch the generation or the built flag.
        tip_states.built_generation = pattern_lookup.getGeneration();
        tip_states.built = true;
    }
    return tip_states;
}
