// Identical and gap-only sequences: finding them, removing them (with the record of which
// kept sequence each removed one equals), and the sequence hash behind the search.
#include <omp.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "utils/params.h"
#include "utils/progress.h"

namespace {

// Whether two sequences hold the same state in every pattern; stops at the first difference.
bool same_sequence(const Alignment &aln, int first, int second) {
    for (const Pattern &pat : aln)
        if (pat[first] != pat[second])
            return false;
    return true;
}

} // namespace

// Folds one state into the running seed. The shifts make the result depend on the order of the
// states; from seed 0, a state 0 already gives 0x9e3779b9, so leading zeros count too.
void Alignment::adjustHash(PML::StateType v, size_t &seed) const {
    const uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
    seed ^= value + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
}

void Alignment::adjustHash(bool v, size_t &seed) const {
    const uint64_t value = v ? 1 : 0;
    seed ^= value + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
}

// Returns this when no removal is recorded, otherwise a new alignment that the caller owns, so
// compare the pointers before deleting either. Both lists are appended to and the limit below
// reads their size, so entries present on entry count as removals.
Alignment *Alignment::removeIdenticalSeq(std::string not_remove, bool keep_two, std::vector<std::string> &removed_seqs,
                                         std::vector<std::string> &target_seqs) {
    const int nseq = getNSeq();
    const bool notes = settings.suppress_duplicate_sequence_warnings == 0.0;
    const bool quiet_meter = !progress_display::getProgressDisplay();
    progress_display progress(2.0 * nseq, "Checking for duplicate sequences");

    // Hashes, in parallel; threads take chunks of 100 sequences in turn.
    double start = omp_get_wtime();
    std::vector<size_t> hashes(nseq, 0);
#pragma omp parallel for schedule(static, 100)
    for (int seq = 0; seq < nseq; seq++) {
        size_t hash = 0;
        for (const Pattern &pat : *this)
            adjustHash(pat[seq], hash);
        hashes[seq] = hash;
        progress += 1.0;
    }
    if (verbose_mode > 1 && quiet_meter)
        std::cout << "Hashing sequences took " << omp_get_wtime() - start << " wall-clock seconds" << std::endl;

    // Comparison of equal hashes, in sequence order.
    start = omp_get_wtime();
    std::vector<int> checked(nseq, 0);
    std::vector<bool> removed(nseq, false);
    for (int i = 0; i < nseq; i++) {
        // Already matched to an earlier sequence, whether removed or kept, so it opens no group of
        // its own.
        if (checked[i])
            continue;
        bool first_duplicate = true;
        for (int j = i + 1; j < nseq; j++) {
            // Cheap tests come first; equal hashes may still be a collision, so the states decide.
            // A sequence named not_remove is passed over without being marked, and later gets its
            // own turn as i.
            if (getSeqName(j) == not_remove || removed[j] || hashes[j] != hashes[i] || !same_sequence(*this, i, j))
                continue;
            // At least three sequences stay: with five identical ones the limit is 2, so 1 and 2
            // go and 0, 3 and 4 remain. The cast keeps the comparison signed, as nseq - 3 is
            // negative for two sequences.
            if (static_cast<int>(removed_seqs.size()) >= nseq - 3 || (keep_two && first_duplicate)) {
                if (notes)
                    std::cout << "NOTE: " << getSeqName(j) << " is identical to " << getSeqName(i)
                              << " but kept for subsequent analysis" << std::endl;
            } else {
                // The two lists run in step. The target itself is never removed: i is unchecked
                // here, and later rounds look only at higher ids.
                removed_seqs.push_back(getSeqName(j));
                target_seqs.push_back(getSeqName(i));
                removed[j] = true;
            }
            first_duplicate = false;
            checked[j] = 1;
        }
        checked[i] = 1;
        progress += 1.0;
    }
    if (verbose_mode > 1 && quiet_meter)
        std::cout << "Checking for duplicate sequences took " << omp_get_wtime() - start << " wall-clock seconds"
                  << std::endl;
    progress.done();

    if (removed_seqs.empty())
        return this;
    if (static_cast<int>(removed_seqs.size()) >= nseq - 3)
        outWarning("Your alignment contains too many identical sequences!");

    // The kept sequences, every site kept.
    start = omp_get_wtime();
    std::vector<int> kept;
    for (int i = 0; i < nseq; i++)
        if (!removed[i])
            kept.push_back(i);
    Alignment *aln = new Alignment();
    aln->extractSubAlignment(this, kept, 0, 0, nullptr);
    if (verbose_mode > 1)
        std::cout << "Removing " << removed_seqs.size() << " duplicated sequences took " << omp_get_wtime() - start
                  << " sec." << std::endl;
    return aln;
}

// Returns this when no sequence is gap-only, else a new alignment owned by the caller. Topped-up
// ids go after the others: if only sequence 3 of five has states, the order is 3, 0, 1.
Alignment *Alignment::removeGappySeq() {
    const int nseq = getNSeq();
    std::vector<int> kept;
    for (int i = 0; i < nseq; i++)
        if (!isGapOnlySeq(i))
            kept.push_back(i);
    if (static_cast<int>(kept.size()) == nseq)
        return this;
    // At least three sequences stay, topped up with gap-only ones in id order.
    if (kept.size() <= 2 && nseq > 2)
        for (int i = 0; i < nseq && kept.size() < 3; i++)
            if (isGapOnlySeq(i))
                kept.push_back(i);
    Alignment *aln = new Alignment();
    aln->extractSubAlignment(this, kept, 0, 0, nullptr);
    return aln;
}

// Returns the number of sequences beyond the first of each group: with A, B, C equal and D, E
// equal it prints two lines and returns 3. Pairs are compared directly, without hashes.
int Alignment::checkIdenticalSeq() {
    const int nseq = getNSeq();
    int num_identical = 0;
    std::vector<bool> grouped(nseq, false);
    for (int i = 0; i < nseq; i++) {
        if (grouped[i])
            continue;
        bool first = true;
        for (int j = i + 1; j < nseq; j++) {
            if (grouped[j] || !same_sequence(*this, i, j))
                continue;
            if (first)
                std::cout << "WARNING: Identical sequences " << getSeqName(i);
            std::cout << ", " << getSeqName(j);
            first = false;
            grouped[j] = true;
            num_identical++;
        }
        if (!first)
            std::cout << std::endl;
    }
    if (num_identical > 0)
        outWarning("Some identical sequences found that should be discarded before the analysis");
    return num_identical;
}
