// Building site patterns from raw sequences, merging equal columns and classifying them.
#include <omp.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unordered_set>

#include "alignment/alignment.h"
#include "utils/params.h"
#include "utils/progress.h"

// Turns character sequences into distinct columns with frequencies and classifies each column by
// the states it holds. buildPattern checks names and lengths, settles the sequence type, state
// count and unknown state, and hands over to codeSites, which codes the characters and adds the
// columns. The pattern list, pattern_lookup and site_to_pattern must change together, since both
// maps store positions in the list. A column is classified either as it is added, through
// addPattern, or in the parallel pass of updatePatterns after lazy additions. countConstSite sums
// the resulting flags, so it must run after classification.
uint64_t hashPattern(const std::vector<PML::StateType> &pattern) {
    // The hash depends on order and wraps at 64 bits: {1, 2} gives 65601 and {2, 1} gives 131199.
    uint64_t h = 0;
    for (PML::StateType entry : pattern)
        h = h * 65599u + entry;
    return h;
}

// Returns true when the column is new; its classification is then left to the caller.
// site_to_pattern must already have an element for site. The column is copied into the list, so
// the caller may reuse pat.
bool Alignment::addPatternLazy(Pattern &pat, int site, int freq, bool &gaps_only) {
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    // Only the unknown state counts as a gap here; a partly ambiguous code clears the flag. An
    // empty column leaves it true.
    gaps_only = true;
    for (PML::StateType entry : pat)
        if (entry != unknown) {
            gaps_only = false;
            break;
        }
    if (gaps_only && verbose_mode >= 4)
        std::cout << "Site " << site << " contains only gaps or ambiguous characters" << std::endl;
    PatternLookup::iterator found = pattern_lookup.find(pat);
    if (found != pattern_lookup.end()) {
        (*this)[found->second].frequency += freq;
        // Merging changes nothing but the frequency, so the stored pattern's classification stays
        // valid.
        site_to_pattern[site] = found->second;
        return false;
    }
    pat.frequency = freq;
    // Taken before push_back, so it is the position the new pattern will get.
    const int index = static_cast<int>(size());
    push_back(pat);
    // The cast passes only the states as the key, without the frequency and flags.
    pattern_lookup.emplace(static_cast<const std::vector<PML::StateType> &>(pat), index);
    site_to_pattern[site] = index;
    return true;
}

// Unlike addPatternLazy, the result tells whether the column is gap-only, not whether it is new.
bool Alignment::addPattern(Pattern &pat, int site, int freq) {
    bool gaps_only = false;
    if (addPatternLazy(pat, site, freq, gaps_only))
        computeConst(back());
    return gaps_only;
}

// Narrows a set of candidate states, those every sequence could share, entry by entry. Unknown
// entries leave it alone, and once it is empty it stays empty. What remains decides const_state
// and the flags.
void Alignment::computeConst(Pattern &pat) {
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    const PML::StateType nstates = static_cast<PML::StateType>(num_states);
    StateBitset candidates;
    for (int s = 0; s < num_states; s++)
        candidates.set(s);
    // Counts unambiguous states only; ambiguous codes narrow the candidates but add to no count.
    std::vector<uint64_t> counts(num_states, 0);
    StateBitset appearance;
    for (PML::StateType entry : pat) {
        if (entry < nstates) {
            counts[entry]++;
            // Must be read before the reset, which wipes the set. For A then C, C is no longer a
            // candidate, so the set ends up empty and the column is variable.
            const bool compatible = candidates.test(entry);
            candidates.reset();
            if (compatible)
                candidates.set(entry);
        } else if (entry != unknown) {
            getAppearance(entry, appearance);
            candidates &= appearance;
        }
    }
    int distinct = 0, repeated = 0;
    for (uint64_t count : counts) {
        if (count > 0)
            distinct++;
        if (count >= 2)
            repeated++;
    }
    pat.distinct_count = distinct;
    pat.state_counts = counts;
    // One past the unknown state marks a column that is not constant.
    pat.const_state = static_cast<uint8_t>(STATE_UNKNOWN + 1);
    // Flags are rebuilt from zero, so a pattern can be classified again without keeping old bits.
    pat.flags = 0;
    const size_t ncandidates = candidates.count();
    if (ncandidates > 0) {
        // No entry narrowed the set, as in a column of unknowns; it still gets the constant and
        // invariant flags below.
        if (ncandidates == static_cast<size_t>(num_states)) {
            pat.const_state = static_cast<uint8_t>(STATE_UNKNOWN);
        } else if (ncandidates == 1) {
            for (int s = 0; s < num_states; s++)
                if (candidates.test(s))
                    pat.const_state = static_cast<uint8_t>(s);
        } else if (seq_type == PML::SEQ_DNA) {
            // Two or three bases remain possible, so they are packed as an ambiguity code: states
            // 0 and 2 give mask 5 and code 8. The codes run from 6 to 17, below the unknown state
            // 18.
            int mask = 0;
            for (int s = 0; s < num_states; s++)
                if (candidates.test(s))
                    mask |= 1 << s;
            pat.const_state = static_cast<uint8_t>(3 + mask);
        } else if (seq_type == PML::SEQ_PROTEIN) {
            // A partial protein set can only be one of three pairs, 2 and 3, 5 and 6, or 9 and 10,
            // each with its own ambiguity code; anything else is an internal error.
            if (candidates.test(2) && candidates.test(3))
                pat.const_state = 20;
            else if (candidates.test(5) && candidates.test(6))
                pat.const_state = 21;
            else if (candidates.test(9) && candidates.test(10))
                pat.const_state = 22;
            else
                ASSERT(0);
        } else {
            ASSERT(0);
        }
        pat.flags |= PAT_CONST | PAT_INVARIANT;
    }
    // Two different states must each occur at least twice: counts 2 and 2 qualify, 3 and 1 do not.
    // Such a column has no candidates left, so it is never constant as well.
    if (repeated >= 2)
        pat.flags |= PAT_INFORMATIVE;
}

// Reclassifies the patterns from index first to the end. Each iteration writes only its own
// pattern, so the threads need no lock.
void Alignment::updatePatterns(size_t first) {
    const int64_t last = static_cast<int64_t>(size());
#pragma omp parallel for schedule(static)
    for (int64_t i = static_cast<int64_t>(first); i < last; i++)
        computeConst((*this)[i]);
}

// Sums frequencies, so the results count sites, not patterns. The flags must be up to date. With 6
// constant sites, 3 informative and 1 singleton, variant_site_count is 4, informative_site_count 3
// and const_site_fraction 0.6.
void Alignment::countConstSite() {
    informative_site_count = 0;
    variant_site_count = 0;
    parsimony_site_count = 0;
    int64_t constant = 0, invariant = 0;
    for (const Pattern &pat : *this) {
        if (pat.isConst())
            constant += pat.frequency;
        if (pat.isInvariant())
            invariant += pat.frequency;
        else
            variant_site_count += pat.frequency;
        if (pat.isInformative())
            informative_site_count += pat.frequency;
    }
    const int nsite = getNSite();
    // An alignment without sites gets 0 instead of a division by zero.
    const_site_fraction = nsite > 0 ? static_cast<double>(constant) / nsite : 0.0;
    invariant_site_fraction = nsite > 0 ? static_cast<double>(invariant) / nsite : 0.0;
}

namespace {

// The name check of buildPattern: empty and duplicated names.
std::string check_names(const std::vector<std::string> &names) {
    // Problems are collected rather than stopping at the first, so that one message lists them
    // all.
    std::string err;
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < names.size(); i++) {
        // Unnamed sequences skip the duplicate test, so two of them are not also reported as
        // duplicates.
        if (names[i].empty()) {
            err += "Sequence number " + std::to_string(i + 1) + " has no names\n";
            continue;
        }
        if (!seen.insert(names[i]).second)
            err += "The sequence name " + names[i] + " is duplicated\n";
    }
    return err;
}

// The length check of buildPattern.
std::string check_lengths(const std::vector<std::string> &sequences, const std::vector<std::string> &names,
                          size_t nsite) {
    // Reads names by sequence index, so there must be a name for each sequence.
    std::string err;
    for (size_t i = 0; i < sequences.size(); i++) {
        if (sequences[i].length() == nsite)
            continue;
        err += "Sequence " + names[i] + " contains " + (sequences[i].length() < nsite ? "not enough" : "too many") +
               " characters (" + std::to_string(sequences[i].length()) + ")\n";
    }
    return err;
}

} // namespace

// Needs seq_names filled beforehand. The input errors found here are thrown as std::string; a
// keyword that disagrees with the detected type only causes a warning.
bool Alignment::buildPattern(std::vector<std::string> &sequences, const char *sequence_type, int nseq,
                             int nsite) {
    // No codons until a keyword asks for them.
    clearCodonTables();
    if (nseq != static_cast<int>(seq_names.size()))
        throw std::string("Different number of sequences than specified");

    // Names.
    double start = omp_get_wtime();
    std::string err = check_names(seq_names);
    if (!err.empty())
        throw err;
    if (verbose_mode >= 2)
        std::cout << "Duplicate sequence name check took " << std::setprecision(6) << omp_get_wtime() - start
                  << " seconds." << std::endl;

    // Lengths.
    err = check_lengths(sequences, seq_names, static_cast<size_t>(nsite));
    if (!err.empty())
        throw err;

    // The detected type.
    const int reader_num_states = num_states;
    // A null and an empty keyword both leave the decision to the detection.
    const bool has_keyword = sequence_type && sequence_type[0] != 0;
    // Detection runs even with a keyword, which is compared with it below. The switch overwrites
    // num_states, hence the copy taken above.
    seq_type = detectSequenceType(sequences);
    switch (seq_type) {
    case PML::SEQ_DNA:
        num_states = 4;
        std::cout << "Alignment most likely contains DNA/RNA sequences" << std::endl;
        break;
    case PML::SEQ_PROTEIN:
        num_states = 20;
        std::cout << "Alignment most likely contains protein sequences" << std::endl;
        break;
    case PML::SEQ_BINARY:
        num_states = 2;
        std::cout << "Alignment most likely contains binary sequences" << std::endl;
        break;
    case PML::SEQ_MORPH:
        num_states = getMorphStates(sequences);
        if (num_states < 2 || num_states > 32)
            throw std::string("Invalid number of states.");
        std::cout << "Alignment most likely contains " << num_states << "-state morphological data" << std::endl;
        break;
    default:
        // An undetected type is accepted only when a keyword will settle it.
        if (!has_keyword)
            throw std::string("Unknown sequence type.");
        break;
    }

    // The keyword, when given, decides.
    bool nt2aa = false;
    if (has_keyword) {
        const std::string keyword = sequence_type;
        const PML::SeqType detected = seq_type;
        PML::SeqType user_type = PML::SEQ_UNKNOWN;
        // Cleared for the keywords that convert triples, where the final type differs from the
        // detected one on purpose.
        bool compare_types = true;
        if (keyword == "BIN") {
            num_states = 2;
            user_type = PML::SEQ_BINARY;
        } else if (keyword == "NT" || keyword == "DNA") {
            num_states = 4;
            user_type = PML::SEQ_DNA;
        } else if (keyword == "AA" || keyword == "PROT") {
            num_states = 20;
            user_type = PML::SEQ_PROTEIN;
        } else if (keyword.compare(0, 5, "NT2AA") == 0) {
            if (detected != PML::SEQ_DNA)
                outWarning("Sequence type detected as non DNA!");
            // The rest of the keyword names the genetic code: NT2AA11 gives 11.
            const std::string code = keyword.substr(5);
            initCodon(code.c_str());
            // seq_type becomes protein, so this flag alone tells codeSites that the characters are
            // still nucleotide triples.
            nt2aa = true;
            num_states = 20;
            user_type = PML::SEQ_PROTEIN;
            compare_types = false;
            std::cout << "Translating to amino-acid sequences with genetic code " << code << " ..." << std::endl;
        } else if (keyword == "NUM" || keyword == "MORPH") {
            num_states = getMorphStates(sequences);
            if (num_states < 2 || num_states > 32)
                throw std::string("Invalid number of states");
            user_type = PML::SEQ_MORPH;
        } else if (keyword == "TINA" || keyword == "MULTI") {
            // The numbered reader knows the alphabet; the detection, which saw the numbers
            // as bytes, does not.
            if (reader_num_states > 0)
                num_states = reader_num_states;
            std::cout << "Multi-state data with " << num_states << " alphabets" << std::endl;
            user_type = PML::SEQ_MULTISTATE;
        } else if (keyword.compare(0, 5, "CODON") == 0) {
            if (detected != PML::SEQ_DNA)
                outWarning("You want to use codon models but the sequences were not detected as DNA");
            seq_type = PML::SEQ_CODON;
            const std::string code = keyword.substr(5);
            initCodon(code.c_str());
            user_type = PML::SEQ_CODON;
            compare_types = false;
            std::cout << "Converting to codon sequences with genetic code " << code << " ..." << std::endl;
        } else {
            throw std::string("Invalid sequence type.");
        }
        if (compare_types && detected != PML::SEQ_UNKNOWN && detected != user_type)
            outWarning("Your specified sequence type is different from the detected one");
        seq_type = user_type;
    }

    // The unknown state.
    if (settings.use_nn_model) {
        if (seq_type != PML::SEQ_DNA)
            throw std::string("Can't combine neural network model selection with non DNA/RNA alignments!");
        STATE_UNKNOWN = 18;
    } else {
        // Comes after the type and state count are settled and before codeSites, which compares
        // every column with STATE_UNKNOWN.
        computeUnknownState();
    }

    // Coding and merging.
    codeSites(sequences, nseq, nsite, nt2aa);
    return true;
}

// Expects every sequence to be nsite characters long and seq_names to be filled, as buildPattern
// has checked. All sites are scanned before invalid characters are thrown as one message.
void Alignment::codeSites(std::vector<std::string> &sequences, int nseq, int nsite, bool nt2aa) {
    const bool triples = nt2aa || seq_type == PML::SEQ_CODON;
    char char_to_state[256];
    char aa_to_state[256];
    if (nt2aa) {
        // Translation takes two tables: nucleotides to a codon, then the codon's amino-acid letter
        // to a protein state.
        buildStateMap(char_to_state, PML::SEQ_DNA);
        buildStateMap(aa_to_state, PML::SEQ_PROTEIN);
    } else {
        buildStateMap(char_to_state, seq_type);
    }

    if (triples && nsite % 3 != 0)
        outError("Number of sites is not multiple of 3");
    const int step = triples ? 3 : 1;
    const int num_sites = nsite / step;
    site_to_pattern.assign(num_sites, -1);
    clear();
    // Cleared along with the list, because its indices would point at patterns that are gone.
    pattern_lookup.clear();

    std::ostringstream err;
    int num_error = 0;
    int num_gaps_only = 0;
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    Pattern pat(nseq, 0);
    progress_display progress(nsite, "Constructing alignment", "examined", "site");

    auto report_invalid = [&](int seq, int column) {
        // The first 100 errors are spelled out, the next adds one closing line, and later ones are
        // only counted.
        if (num_error < 100) {
            err << "Sequence " << seq_names[seq] << " has invalid character " << sequences[seq][column];
            if (seq_type == PML::SEQ_CODON)
                err << sequences[seq][column + 1] << sequences[seq][column + 2];
            err << " at site " << column + 1 << std::endl;
        } else if (num_error == 100) {
            err << "...many more..." << std::endl;
        }
        num_error++;
    };

    // The state of a nucleotide triple (codon or translated amino acid) of one sequence.
    auto triple_state = [&](int seq, int column) -> PML::StateType {
        const std::string &s = sequences[seq];
        // The inner cast keeps bytes above 127 from becoming negative indices where char is
        // signed; the outer one keeps table values from being sign-extended.
        const PML::StateType c1 = static_cast<unsigned char>(char_to_state[static_cast<unsigned char>(s[column])]);
        const PML::StateType c2 = static_cast<unsigned char>(char_to_state[static_cast<unsigned char>(s[column + 1])]);
        const PML::StateType c3 = static_cast<unsigned char>(char_to_state[static_cast<unsigned char>(s[column + 2])]);
        const std::string triple = s.substr(column, 3);
        if (c1 > 3 || c2 > 3 || c3 > 3) {
            // Tested before ambiguity, so one invalid character makes the whole triple invalid
            // even beside an ambiguous one.
            if (c1 == STATE_INVALID || c2 == STATE_INVALID || c3 == STATE_INVALID)
                return STATE_INVALID;
            if (c1 != unknown || c2 != unknown || c3 != unknown)
                outWarning("Sequence " + seq_names[seq] + " has ambiguous character " + triple + " at site " +
                           std::to_string(column + 1));
            return unknown;
        }
        // Three states of 0 to 3 form an index from 0 to 63: 0, 3, 2 give 0 + 12 + 2 = 14.
        const int codon = static_cast<int>(c1 * 16 + c2 * 4 + c3);
        if (genetic_code[codon] == '*') {
            std::cout << "Info: Sequence " << seq_names[seq] << " has stop codon " << triple << " at site "
                      << column + 1 << " being treated as missing data" << std::endl;
            return unknown;
        }
        if (nt2aa)
            return static_cast<unsigned char>(aa_to_state[static_cast<unsigned char>(genetic_code[codon])]);
        return static_cast<unsigned char>(codon_to_state[codon]);
    };
    auto add_site = [&](Pattern &column, int site) {
        // After the first error the columns are no longer stored, as the call will throw, but
        // scanning goes on to gather further messages.
        if (num_error > 0)
            return;
        bool gaps_only = false;
        addPatternLazy(column, site, 1, gaps_only);
        if (gaps_only)
            num_gaps_only++;
    };

    // Single columns are coded in blocks of sites, sequence by sequence, so that every
    // sequence is read in order; the sites are then added (and invalid characters reported)
    // site by site.
    const int block_size = triples ? 1 : 64;
    std::vector<Pattern> block(block_size, Pattern(nseq, 0));
    for (int first = 0; first < num_sites; first += block_size) {
        // The last block may be shorter: 130 sites give blocks of 64, 64 and 2.
        const int last = std::min(num_sites, first + block_size);
        if (triples) {
            for (int seq = 0; seq < nseq; seq++) {
                pat[seq] = triple_state(seq, first * step);
                if (pat[seq] == STATE_INVALID)
                    report_invalid(seq, first * step);
            }
            add_site(pat, first);
        } else {
            // One flag for the block spares the search for invalid entries when there are none.
            bool invalid = false;
            for (int seq = 0; seq < nseq; seq++) {
                const char *s = sequences[seq].data();
                for (int site = first; site < last; site++) {
                    const PML::StateType state = static_cast<unsigned char>(char_to_state[static_cast<unsigned char>(s[site])]);
                    block[site - first][seq] = state;
                    invalid |= state == STATE_INVALID;
                }
            }
            // Adding in site order numbers the patterns by first appearance and lists errors by
            // site, then by sequence, despite the sequence-wise coding above.
            for (int site = first; site < last; site++) {
                Pattern &column = block[site - first];
                if (invalid)
                    for (int seq = 0; seq < nseq; seq++)
                        if (column[seq] == STATE_INVALID)
                            report_invalid(seq, site);
                add_site(column, site);
            }
        }
        progress += (last - first) * step;
    }
    progress.done();
    // add_site stores columns unclassified, so all of them are classified here, once each however
    // often they occur.
    updatePatterns(0);
    if (num_gaps_only > 0)
        std::cout << "WARNING: " << num_gaps_only << " sites contain only gaps or ambiguous characters." << std::endl;
    if (num_error > 0)
        throw err.str();
}
