// Conversions between nucleotide, codon and amino-acid data under a genetic code, and two DNA
// clean-ups: random resolution of ambiguity codes, and removal of gappy sites with the
// remaining gaps filled.
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "utils/random.h"

namespace {

// Takes over names and character-set texts, the part of a derivation that every conversion
// shares; the state coding is the conversion's own.
void copy_names_and_texts(Alignment &target, const Alignment &source) {
    target.seq_names = source.seq_names;
    target.name = source.name;
    target.sites = source.sites;
    target.model_name = source.model_name;
    target.alignment_file = source.alignment_file;
    target.seq_type_name = source.seq_type_name;
}

// A new alignment, owned by the caller, with the names and texts of the source and the given
// state coding.
Alignment *new_conversion(const Alignment &source, int num_states, PML::SeqType seq_type, int unknown) {
    Alignment *res = new Alignment();
    copy_names_and_texts(*res, source);
    res->num_states = num_states;
    res->seq_type = seq_type;
    res->STATE_UNKNOWN = unknown;
    return res;
}

// A pattern extraction lists the sites pattern by pattern; this puts the kept sites back in
// the source's order (pattern k of the extraction is source pattern kept[k]).
void restore_site_order(Alignment &extracted, const Alignment &source, const std::vector<int> &kept) {
    // Dropped patterns keep -1 here, which the loop below reads as "leave this site out". With
    // source sites {0, 1, 0, 2} and kept {0, 2}, new_index becomes {0, -1, 1} and the rebuilt site
    // list {0, 0, 1}.
    std::vector<int> new_index(source.size(), -1);
    for (size_t k = 0; k < kept.size(); k++)
        new_index[kept[k]] = static_cast<int>(k);
    extracted.site_to_pattern.clear();
    for (int ptn : source.site_to_pattern)
        if (new_index[ptn] >= 0)
            extracted.site_to_pattern.push_back(new_index[ptn]);
}

// Columns changed in place may now equal others: merges them again in order of first
// occurrence, reclassifies them and restores the lookup.
void merge_equal_patterns(Alignment &aln) {
    // Putting each site into group 0 makes the regrouping run over the whole alignment at once, so
    // equal columns merge wherever they stand.
    std::vector<int> one_group(aln.getNSite(), 0);
    aln.regroupSitePattern(1, one_group);
    for (int p = 0; p < aln.getNPattern(); p++)
        aln.pattern_lookup.emplace(aln[p], p);
    aln.countConstSite();
}

} // namespace

// Reads three consecutive sites of aln at a time and stores one site per triplet in this object,
// replacing its patterns. aln must be a different object, because the patterns here are cleared
// before the first column is read. Stop codons and invalid characters are collected over the whole
// scan and reported in one error at the end.
void Alignment::convertToCodonOrAA(Alignment *aln, const char *gene_code_id, bool nt2aa) {
    if (aln->seq_type != PML::SEQ_DNA)
        outError("Cannot convert non-DNA alignment into codon alignment");
    if (aln->getNSite() % 3 != 0)
        outError("Sequence length is not divisible by 3 when converting to codon sequences");
    copy_names_and_texts(*this, *aln);
    // initCodon runs with the codon type set even when amino acids are wanted, since the loop
    // below looks up genetic_code in both cases. The protein branch then replaces the type, the
    // state count and the unknown code.
    seq_type = PML::SEQ_CODON;
    initCodon(gene_code_id);
    char AA_to_state[256];
    if (nt2aa) {
        num_states = 20;
        seq_type = PML::SEQ_PROTEIN;
        // States 0 to 19 are the amino acids and 20 to 22 the two-state ambiguity codes that
        // getAppearance resolves, so 23 is the first code left for unknown.
        STATE_UNKNOWN = 23;
        buildStateMap(AA_to_state, PML::SEQ_PROTEIN);
    } else {
        computeUnknownState();
    }

    const int nsite = aln->getNSite() / 3;
    const int nseq = aln->getNSeq();
    site_to_pattern.assign(nsite, -1);
    clear();
    pattern_lookup.clear();
    std::ostringstream err;
    int num_error = 0;
    {
        QuietVerbosity quiet;
        // Source and target have their own codes for unknown, for instance 18 in DNA and 23 in
        // protein, so entries are compared with the first and written with the second.
        const PML::StateType source_unknown = static_cast<PML::StateType>(aln->STATE_UNKNOWN);
        const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
        Pattern pat(nseq, 0);
        for (int site = 0; site < nsite; site++) {
            // A codon is made of neighbouring sites, not neighbouring patterns, so each of its
            // three columns is found through site_to_pattern.
            const Pattern &first = aln->at(aln->site_to_pattern[3 * site]);
            const Pattern &second = aln->at(aln->site_to_pattern[3 * site + 1]);
            const Pattern &third = aln->at(aln->site_to_pattern[3 * site + 2]);
            // Messages give the 1-based position of the codon's first nucleotide: codon site 2 is
            // reported as site 7.
            const std::string position = convertIntToString(3 * site + 1);
            for (int seq = 0; seq < nseq; seq++) {
                const PML::StateType x = first[seq], y = second[seq], z = third[seq];
                const std::string &seq_name = seq_names[seq];
                bool invalid = false;
                // Codes 0 to 3 are the definite nucleotides. Anything above in the first two
                // positions already rules out a codon; a doubtful third position is handled in the
                // later branches.
                if (x > 3 || y > 3) {
                    if (x == STATE_INVALID || y == STATE_INVALID || z == STATE_INVALID) {
                        // Invalid is tested before unknown, so that a triplet mixing the two is
                        // reported as an error and not passed over as a mere ambiguity.
                        invalid = true;
                    } else if (x == source_unknown && y == source_unknown && z == source_unknown) {
                        // Three unknown nucleotides are a gap of a whole codon and pass without a
                        // warning; a partly ambiguous triplet also becomes unknown, but is
                        // reported.
                        pat[seq] = unknown;
                    } else {
                        outWarning("Sequence " + seq_name + " has ambiguous character " + " at site " + position);
                        pat[seq] = unknown;
                    }
                } else if (z <= 3) {
                    // The codon is a base-4 number from 0 to 63 with A=0, C=1, G=2, T=3: ATG gives
                    // 0 * 16 + 3 * 4 + 2 = 14.
                    const int codon = static_cast<int>(x * 16 + y * 4 + z);
                    if (genetic_code[codon] == '*') {
                        err << "Sequence " << seq_name << " has stop codon "
                            << " at site " << position << std::endl;
                        num_error++;
                        pat[seq] = unknown;
                    } else if (nt2aa) {
                        // The letter goes through unsigned char before it serves as an index,
                        // because a plain char may be signed and could give a negative one.
                        pat[seq] = static_cast<unsigned char>(AA_to_state[static_cast<unsigned char>(genetic_code[codon])]);
                    } else {
                        pat[seq] = static_cast<unsigned char>(codon_to_state[codon]);
                    }
                } else if (z == STATE_INVALID) {
                    invalid = true;
                } else {
                    outWarning("Sequence " + seq_name + " has ambiguous character " + " at site " + position);
                    pat[seq] = unknown;
                }
                if (invalid) {
                    if (num_error < 100)
                        err << "Sequence " << seq_name << " has invalid character "
                            << " at site " << position << std::endl;
                    else if (num_error == 100)
                        err << "...many more..." << std::endl;
                    num_error++;
                    pat[seq] = STATE_INVALID;
                }
            }
            // After the first error the result is lost anyway, so columns are no longer added; the
            // scan goes on only to gather further messages.
            if (num_error == 0)
                addPattern(pat, site, 1);
        }
    }
    if (num_error > 0)
        outError(err.str());
    countConstSite();
    for (const Pattern &pat : *this)
        if (!pat.empty() && pat[0] == static_cast<PML::StateType>(-1))
            ASSERT(0);
}

// Translates site by site and leaves this alignment unchanged. The number of sites stays the same,
// and the caller owns the result.
Alignment *Alignment::convertCodonToAA() {
    if (seq_type != PML::SEQ_CODON)
        outError("Cannot convert non-codon alignment into AA");
    Alignment *res = new_conversion(*this, 20, PML::SEQ_PROTEIN, 23);
    char AA_to_state[256];
    res->buildStateMap(AA_to_state, PML::SEQ_PROTEIN);
    const int nsite = getNSite();
    res->site_to_pattern.assign(nsite, -1);
    // This is the unknown code of the codon alignment, which is compared with the entries read;
    // the entries written use the protein code 23.
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    {
        QuietVerbosity quiet;
        Pattern pat(getNSeq(), 0);
        for (int site = 0; site < nsite; site++) {
            const Pattern &codons = at(site_to_pattern[site]);
            for (int seq = 0; seq < getNSeq(); seq++) {
                if (codons[seq] == unknown) {
                    pat[seq] = 23;
                } else {
                    // Translation takes three lookups: codon state to codon index through
                    // codon_table, index to amino-acid letter through genetic_code, and letter to
                    // protein state through AA_to_state.
                    const int codon = static_cast<unsigned char>(codon_table[codons[seq]]);
                    pat[seq] = static_cast<unsigned char>(AA_to_state[static_cast<unsigned char>(genetic_code[codon])]);
                }
            }
            res->addPattern(pat, site, 1);
        }
    }
    res->countConstSite();
    return res;
}

// Undoes the packing of convertToCodonOrAA: codon site s becomes the DNA sites 3s, 3s + 1 and 3s +
// 2. The caller owns the result.
Alignment *Alignment::convertCodonToDNA() {
    if (seq_type != PML::SEQ_CODON)
        outError("Cannot convert non-codon alignment into DNA");
    Alignment *res = new_conversion(*this, 4, PML::SEQ_DNA, 18);
    const int nsite = getNSite();
    res->site_to_pattern.assign(3 * nsite, -1);
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    {
        // Verbosity stays as it is: at a high level the gap-only sites are reported.
        std::vector<Pattern> columns(3, Pattern(getNSeq(), 0));
        for (int site = 0; site < nsite; site++) {
            const Pattern &codons = at(site_to_pattern[site]);
            for (int seq = 0; seq < getNSeq(); seq++) {
                if (codons[seq] == unknown) {
                    // An unknown codon turns into three unknown nucleotides, the same triplet that
                    // convertToCodonOrAA reads back as an unknown codon.
                    for (int k = 0; k < 3; k++)
                        columns[k][seq] = 18;
                    continue;
                }
                const int codon = static_cast<unsigned char>(codon_table[codons[seq]]);
                // Splits the base-4 index again: 14 gives 14 / 16 = 0 (A), 14 % 16 / 4 = 3 (T) and
                // 14 % 4 = 2 (G).
                columns[0][seq] = codon / 16;
                columns[1][seq] = (codon % 16) / 4;
                columns[2][seq] = codon % 4;
            }
            for (int k = 0; k < 3; k++)
                res->addPattern(columns[k], 3 * site + k, 1);
        }
    }
    res->countConstSite();
    return res;
}

// Works on a copy and draws once per pattern entry, not per site: if a pattern stands for five
// sites, all five receive the same nucleotide in a given sequence.
Alignment *Alignment::replaceAmbiguousChars() {
    Alignment *res = new Alignment();
    std::vector<int> all_patterns(getNPattern());
    for (int p = 0; p < getNPattern(); p++)
        all_patterns[p] = p;
    res->extractPatterns(this, all_patterns);
    restore_site_order(*res, *this, all_patterns);
    // The nucleotides a code allows, in the order in which a draw picks them.
    struct Choice {
        PML::StateType code;
        const char *nucleotides;
    };
    // A code is 3 plus a bit mask with A=1, C=2, G=4, T=8, matching getAppearance: AG is 3 + 1 + 4
    // = 8. The codes 4, 5, 7 and 11 are missing because their masks name a single nucleotide.
    // Reordering the letters would change which nucleotide a given random number selects.
    static const Choice choices[] = {{6, "AC"},  {8, "AG"},  {9, "GC"},  {10, "ACG"}, {12, "AT"},  {13, "TC"},
                                     {14, "ACT"}, {15, "GT"}, {16, "ATG"}, {17, "TCG"}, {18, "ACGT"}};
    auto nucleotide_state = [](char c) -> PML::StateType {
        switch (c) {
        case 'A':
            return 0;
        case 'C':
            return 1;
        case 'G':
            return 2;
        default:
            return 3;
        }
    };
    bool changed = false;
    for (Pattern &pat : *res) {
        for (PML::StateType &entry : pat) {
            // Definite nucleotides use up no random number, so the random sequence advances only
            // with ambiguous entries.
            if (entry <= 3)
                continue;
            const Choice *choice = nullptr;
            for (const Choice &c : choices)
                if (c.code == entry)
                    choice = &c;
            if (!choice)
                outError("Ambiguous character not known!");
            const int n = static_cast<int>(std::string(choice->nucleotides).size());
            entry = nucleotide_state(choice->nucleotides[random_int(n)]);
            changed = true;
        }
    }
    // Resolved columns may have become equal, for example AR and AG when R is drawn as G, so they
    // have to be merged; an alignment without ambiguities skips this.
    if (changed)
        merge_equal_patterns(*res);
    return res;
}

Alignment *Alignment::removeAndFillUpGappySites() {
    std::vector<int> kept;
    const int nseq = getNSeq();
    for (int p = 0; p < getNPattern(); p++) {
        // Without sequences the share would be 0 / 0, a NaN that fails the test below and would
        // drop the pattern; it is kept instead.
        if (nseq == 0) {
            kept.push_back(p);
            continue;
        }
        const double gap_share = static_cast<double>((*this)[p].computeGapChar(num_states, STATE_UNKNOWN)) / nseq;
        // The limit itself is still accepted: with 10 sequences, 7 gaps keep the column and 8
        // remove it.
        if (gap_share <= 0.7)
            kept.push_back(p);
    }
    Alignment *res = new Alignment();
    res->extractPatterns(this, kept);
    restore_site_order(*res, *this, kept);
    const PML::StateType unknown = static_cast<PML::StateType>(res->STATE_UNKNOWN);
    bool changed = false;
    for (Pattern &pat : *res) {
        // The strict comparison lets the lowest state win a tie: counts {2, 3, 3} give state 1.
        // With no counts at all the fill is state 0.
        PML::StateType most_common = 0;
        for (size_t s = 1; s < pat.state_counts.size(); s++)
            if (pat.state_counts[s] > pat.state_counts[most_common])
                most_common = static_cast<PML::StateType>(s);
        // Only the unknown code is filled; partial ambiguity codes stay as they are.
        for (PML::StateType &entry : pat)
            if (entry == unknown) {
                entry = most_common;
                changed = true;
            }
    }
    if (changed)
        merge_equal_patterns(*res);
    return res;
}
