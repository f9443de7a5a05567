// Alignments derived from another one: sub-alignments of sequences and sites, pattern
// extractions, copies, concatenation and gap masking.
#include <omp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "utils/progress.h"

// Turns this object into an empty shell with aln's data type, codon and PoMo tables and a site map
// of num_sites open slots. Sequence names are left alone, so each caller sets them itself. aln
// must be another object, because the clears at the end would empty the source.
void Alignment::copyDerivationHeader(Alignment *aln, size_t num_sites) {
    name = aln->name;
    sites = aln->sites;
    model_name = aln->model_name;
    alignment_file = aln->alignment_file;
    seq_type_name = aln->seq_type_name;
    num_states = aln->num_states;
    seq_type = aln->seq_type;
    STATE_UNKNOWN = aln->STATE_UNKNOWN;
    clearCodonTables();
    genetic_code = aln->genetic_code;
    // The two codon arrays are duplicated, so each alignment holds its own, while genetic_code is
    // shared as a pointer. codon_table has one entry per state, codon_to_state one per character
    // of the genetic code string.
    if (seq_type == PML::SEQ_CODON && genetic_code && aln->codon_table && aln->codon_to_state) {
        codon_table = new char[num_states];
        std::memcpy(codon_table, aln->codon_table, num_states);
        const size_t num_codons = std::strlen(genetic_code);
        codon_to_state = new char[num_codons];
        std::memcpy(codon_to_state, aln->codon_to_state, num_codons);
    }
    // a PoMo state beyond the fixed ones is an index into the sampled-state table: a derived
    // alignment keeps the table with the patterns that refer to it
    pomo_virtual_pop_size = aln->pomo_virtual_pop_size;
    pomo_sampling_method = aln->pomo_sampling_method;
    pomo_sampled_states = aln->pomo_sampled_states;
    pomo_state_index = aln->pomo_state_index;
    // -1 marks a site that has no pattern yet. The patterns and their lookup are emptied together,
    // since the lookup holds indices into the pattern list.
    site_to_pattern.assign(num_sites, -1);
    clear();
    pattern_lookup.clear();
}

// Builds the alignment of the rows in seq_id, in that order, and drops sites with fewer than
// min_true_char non-gap characters. Names are appended, so the object must start without any, or
// names and pattern rows would not match.
void Alignment::extractSubAlignment(Alignment *aln, std::vector<int> &seq_id, int min_true_char, int min_taxa,
                                    std::vector<int> *kept_partitions) {
    for (std::vector<int>::iterator it = seq_id.begin(); it != seq_id.end(); it++) {
        ASSERT(*it >= 0 && *it < aln->getNSeq());
        seq_names.push_back(aln->getSeqName(*it));
    }
    const int nsite = aln->getNSite();
    copyDerivationHeader(aln, nsite);
    {
        // Inside a parallel loop (a sub-alignment per quartet or per thread) the global
        // verbosity is no one thread's to change, and a progress line per call says nothing.
        const bool in_parallel = omp_get_level() > 0;
        std::unique_ptr<QuietVerbosity> quiet(in_parallel ? nullptr : new QuietVerbosity);
        std::unique_ptr<progress_display> progress(
            in_parallel ? nullptr : new progress_display(nsite, "Identifying sites to remove", "examined", "site"));
        const int nselected = static_cast<int>(seq_id.size());
        Pattern pat(nselected, 0);
        int removed = 0;
        for (int site = 0; site < nsite; site++) {
            const Pattern &source = aln->at(aln->site_to_pattern[site]);
            for (int j = 0; j < nselected; j++)
                pat[j] = source[seq_id[j]];
            // With 4 selected rows, 3 of them gaps, and min_true_char 2, the test is 4 - 3 < 2 and
            // the site goes. A minimum of 0 keeps every site, even one of gaps alone.
            const int gaps = pat.computeGapChar(num_states, STATE_UNKNOWN);
            if (nselected - gaps < min_true_char) {
                removed++;
            } else {
                bool gaps_only = false;
                // Subtracting the removed sites keeps the new numbering dense: if site 1 was
                // dropped, source site 2 is entered as site 1.
                addPatternLazy(pat, site - removed, 1, gaps_only);
            }
            if (progress && (site + 1) % 100 == 0)
                *progress += 100;
        }
        if (progress)
            progress->done();
        updatePatterns(0);
        // The map was sized for all source sites; the slots at its end that the removed sites left
        // at -1 are cut off.
        site_to_pattern.resize(nsite - removed);
    }
    countConstSite();
    // Choosing rows can make two different patterns equal but cannot split one, so the result has
    // no more patterns than the source.
    ASSERT(size() <= aln->size());
    if (kept_partitions)
        kept_partitions->push_back(0);
}

// Takes whole patterns with all their sites. Sites are renumbered in blocks in the order of
// ptn_id: with frequencies 3 and 2 and ids {1, 0}, pattern 1 fills sites 0 and 1 and pattern 0
// fills sites 2 to 4.
void Alignment::extractPatterns(Alignment *aln, std::vector<int> &ptn_id) {
    seq_names = aln->seq_names;
    copyDerivationHeader(aln, aln->getNSite());
    int site = 0;
    {
        QuietVerbosity quiet;
        for (size_t i = 0; i < ptn_id.size(); i++) {
            ASSERT(ptn_id[i] >= 0 && ptn_id[i] < aln->getNPattern());
            Pattern pat = aln->at(ptn_id[i]);
            const int freq = pat.frequency;
            // A repeated id adds its sites again, past the source's site count.
            if (site + freq > static_cast<int>(site_to_pattern.size()))
                site_to_pattern.resize(site + freq, -1);
            addPattern(pat, site, freq);
            // A repeated id merges into its first copy; its sites point there too.
            for (int k = 1; k < freq; k++)
                site_to_pattern[site + k] = site_to_pattern[site];
            site += freq;
        }
        // Usually fewer sites are entered than the source has, and the unused -1 slots must not
        // count as sites.
        site_to_pattern.resize(site);
    }
    countConstSite();
    ASSERT(size() <= aln->size());
}

// Rebuilds the source with new pattern counts, where ptn_freq[i] belongs to source pattern i. The
// list may be shorter than the source; patterns past its end are left out, as are those with count
// 0.
void Alignment::extractPatternFreqs(Alignment *aln, std::vector<int> &ptn_freq) {
    ASSERT(ptn_freq.size() <= aln->size());
    seq_names = aln->seq_names;
    // Every count is checked before the map is sized by their sum: a negative count would
    // shrink the map below the sites the counts before it fill.
    int total = 0;
    for (size_t i = 0; i < ptn_freq.size(); i++) {
        if (ptn_freq[i] != 0)
            ASSERT(ptn_freq[i] > 0);
        total += ptn_freq[i];
    }
    copyDerivationHeader(aln, total);
    int site = 0;
    {
        QuietVerbosity quiet;
        for (size_t i = 0; i < ptn_freq.size(); i++) {
            if (ptn_freq[i] == 0)
                continue;
            Pattern pat = aln->at(i);
            // Counts {2, 0, 1} give three sites: 0 and 1 hold source pattern 0, and site 2 holds
            // source pattern 2, which gets index 1 here if the patterns differ. Pattern indices
            // are therefore not those of the source.
            addPattern(pat, site, ptn_freq[i]);
            // The loop relies on addPattern having entered the pattern index for the first site of
            // the block, and copies it to the rest.
            for (int k = 1; k < ptn_freq[i]; k++)
                site_to_pattern[site + k] = site_to_pattern[site];
            site += ptn_freq[i];
        }
        site_to_pattern.resize(site);
    }
    countConstSite();
    ASSERT(size() <= aln->size());
}

// Site i of the result is source site site_id[i], counted from 0. The list may reorder and repeat
// sites: {5, 5, 2} gives three sites, the first two alike.
void Alignment::extractSites(Alignment *aln, std::vector<int> &site_id) {
    seq_names = aln->seq_names;
    copyDerivationHeader(aln, site_id.size());
    {
        QuietVerbosity quiet;
        const int nsite = aln->getNSite();
        for (size_t i = 0; i < site_id.size(); i++) {
            ASSERT(site_id[i] >= 0 && site_id[i] < nsite);
            Pattern pat = aln->at(aln->site_to_pattern[site_id[i]]);
            addPattern(pat, static_cast<int>(i), 1);
        }
    }
    countConstSite();
    // Last check on the result: a pattern without rows, or one whose first state is -1 converted
    // to StateType, stops at the assertion.
    for (const Pattern &pat : *this)
        if (pat.empty() || pat[0] == static_cast<PML::StateType>(-1))
            ASSERT(0);
}

// The text in spec is resolved against the source alignment, not this one, and the resulting
// indices go to the overload above.
void Alignment::extractSites(Alignment *aln, const char *spec, bool num_codon) {
    std::vector<int> site_id;
    extractSiteID(aln, spec, site_id, num_codon);
    extractSites(aln, site_id);
}

// Enters the source again site by site, so patterns, lookup and site map are built together rather
// than copied. The names are inserted before existing ones, so the object should have none.
void Alignment::copyAlignment(Alignment *aln) {
    seq_names.insert(seq_names.begin(), aln->seq_names.begin(), aln->seq_names.end());
    const int nsite = aln->getNSite();
    copyDerivationHeader(aln, nsite);
    {
        QuietVerbosity quiet;
        for (int site = 0; site < nsite; site++) {
            Pattern pat = aln->at(aln->site_to_pattern[site]);
            addPattern(pat, site, 1);
        }
    }
    countConstSite();
}

// Appends the sites of aln behind the present ones. Rows are matched by name, so the two
// alignments may list their sequences in different orders; the names and order of this one stay.
void Alignment::concatenateAlignment(Alignment *aln) {
    if (getNSeq() != aln->getNSeq())
        outError("Different number of sequences in two alignments");
    if (num_states != aln->num_states)
        outError("Different number of states in two alignments");
    if (seq_type != aln->seq_type)
        outError("Different data type in two alignments");
    // Sizes first: the other alignment may be this one.
    const int old_nsite = getNSite();
    const int other_nsite = aln->getNSite();
    std::vector<int> other_row(getNSeq());
    for (int i = 0; i < getNSeq(); i++) {
        other_row[i] = aln->getSeqID(getSeqName(i));
        if (other_row[i] < 0)
            outError("The other alignment does not contain taxon ", getSeqName(i));
    }
    // Present sites keep their entries and the new slots start at -1. With 100 old sites and 50
    // others, the other alignment's site 0 becomes site 100.
    site_to_pattern.resize(old_nsite + other_nsite, -1);
    {
        QuietVerbosity quiet;
        Pattern pat(getNSeq(), 0);
        for (int site = 0; site < other_nsite; site++) {
            // The reference is fetched anew for each site and read before addPattern runs: when
            // aln is this alignment, adding a pattern may move the stored ones.
            const Pattern &other = aln->at(aln->site_to_pattern[site]);
            for (int i = 0; i < getNSeq(); i++)
                pat[i] = other[other_row[i]];
            addPattern(pat, old_nsite + site, 1);
        }
    }
    countConstSite();
}

// Copies aln, but sets a character to unknown wherever masked_aln has unknown for the same taxon
// and site. A column A C G under a mask column A - G becomes A - G.
void Alignment::createGapMaskedAlignment(Alignment *masked_aln, Alignment *aln) {
    if (masked_aln->getNSeq() != aln->getNSeq())
        outError("Different number of sequences in masked alignment");
    if (masked_aln->getNSite() != aln->getNSite())
        outError("Different number of sites in masked alignment");
    seq_names = aln->seq_names;
    const int nsite = aln->getNSite();
    copyDerivationHeader(aln, nsite);
    std::vector<int> mask_row(getNSeq());
    for (int i = 0; i < getNSeq(); i++) {
        mask_row[i] = masked_aln->getSeqID(getSeqName(i));
        if (mask_row[i] < 0)
            outError("Masked alignment does not contain taxon ", getSeqName(i));
    }
    // The unknown code comes from aln and is also looked for in the mask, so both alignments must
    // code their states alike.
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    {
        QuietVerbosity quiet;
        for (int site = 0; site < nsite; site++) {
            // A copy, because its characters are overwritten; the mask column is only read and can
            // stay a reference.
            Pattern pat = aln->at(aln->site_to_pattern[site]);
            const Pattern &mask = masked_aln->at(masked_aln->site_to_pattern[site]);
            for (int i = 0; i < getNSeq(); i++)
                if (mask[mask_row[i]] == unknown)
                    pat[i] = unknown;
            addPattern(pat, site, 1);
        }
    }
    countConstSite();
}

// Builds an alignment in which source pattern i has new_pattern_freqs[i] sites, and carries over
// the state frequency rows if the source has them. Counts of 0 or less drop the pattern, and the
// loop ends with the shorter of the two lists.
void Alignment::buildFromPatternFreq(Alignment &aln, std::vector<int> new_pattern_freqs) {
    seq_names.insert(seq_names.begin(), aln.seq_names.begin(), aln.seq_names.end());
    copyDerivationHeader(&aln, aln.getNSite());
    const bool site_specific = !aln.site_state_freq.empty();
    // The rows are taken over pattern by pattern, so the source needs one row per pattern.
    if (site_specific)
        ASSERT(aln.site_state_freq.size() == aln.size());
    int site = 0;
    for (size_t i = 0; i < aln.size() && i < new_pattern_freqs.size(); i++) {
        const int count = new_pattern_freqs[i];
        if (count <= 0)
            continue;
        // The new counts may add up to more sites than the source has, so the map grows before
        // addPattern and the fill loop write to it.
        if (site + count > static_cast<int>(site_to_pattern.size()))
            site_to_pattern.resize(site + count, -1);
        Pattern pat = aln[i];
        // Comparing the size before and after tells a new pattern from one merged into an earlier
        // copy. A merged pattern gets no row, or there would be more rows than patterns.
        const size_t old_size = size();
        addPattern(pat, site, count);
        // The frequency rows follow the patterns, so that the count check below holds.
        if (site_specific && size() > old_size) {
            site_state_freq.push_back(copySiteFreqRow(aln.site_state_freq[i]));
        }
        for (int k = 1; k < count; k++)
            site_to_pattern[site + k] = site_to_pattern[site];
        site += count;
    }
    // The map holds exactly the sites entered, whatever the counts add up to.
    site_to_pattern.resize(site);
    if (site_specific) {
        // Row k belongs to pattern k, so the site map also serves as the index from sites to
        // frequency rows.
        site_freq_index = site_to_pattern;
        ASSERT(site_state_freq.size() == size());
    }
    countConstSite();
}
