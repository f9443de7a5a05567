// The states of the tips as the likelihood kernels read them: per sequence one row over the
// patterns, one byte per state code where every code fits in a byte (else 16 bits), the rows
// padded to the run's pattern padding (utils/kernelconfig.h) with the unknown state, so that
// a kernel never handles a partial vector. Built from the alignment's patterns.
#ifndef MORVANE_ALIGNMENT_TIPSTATES_H
#define MORVANE_ALIGNMENT_TIPSTATES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/pattern.h"

class TipStates {
public:
    TipStates() = default;
    TipStates(const TipStates &) = delete;
    TipStates &operator=(const TipStates &) = delete;

    // Rows of nseq sequences over the patterns, padded to a multiple of padding patterns
    // whose cells hold unknown.
    void build(const std::vector<Pattern> &patterns, size_t nseq, PML::StateType unknown, int padding);

    size_t getSequenceCount() const { return nseq; }
    size_t getPatternCount() const { return npattern; }
    // Length of every row: the pattern count rounded up to the padding.
    size_t getPaddedPatternCount() const { return padded; }
    int getPadding() const { return padding; }
    PML::StateType getUnknownState() const { return unknown; }
    // 1 when every code fits in a byte, else 2.
    int getStateBytes() const { return state_bytes; }

    // Row of sequence seq (getPaddedPatternCount() entries); only for the width in use.
    const uint8_t *getByteRow(size_t seq) const;
    const uint16_t *getWideRow(size_t seq) const;
    // The code of sequence seq at pattern (or padding cell) ptn, whatever the width.
    PML::StateType getState(size_t seq, size_t ptn) const;

private:
    struct FreeStorage {
        void operator()(void *p) const;
    };
    size_t nseq = 0;
    size_t npattern = 0;
    size_t padded = 0;
    int padding = 0;
    PML::StateType unknown = 0;
    int state_bytes = 1;
    std::unique_ptr<void, FreeStorage> storage;

    friend class Alignment;
    // What the store was built from: Alignment::getTipStates rebuilds it when any differs.
    uint64_t built_generation = 0;
    bool built = false;
};

#endif
