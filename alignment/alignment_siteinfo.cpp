// Side files that describe an alignment: the site statistics, the per-site gap counts and
// the mutation list (a reference sequence and every sequence's differences from it).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "utils/outputfile.h"

// Lines starting with # are comments to read.table, so only the last line names columns. The
// partition flag must agree with the part_id given to printSiteInfo, or the names and the values
// no longer line up.
void Alignment::printSiteInfoHeader(std::ostream &out, const char *file_name, bool partition) {
    out << "# Alignment site statistics" << std::endl
        << "# This file can be read in MS Excel or in R with command:" << std::endl
        << "#   tab=read.table('" << file_name << "',header=TRUE)" << std::endl
        << "# Columns are tab-separated with following meaning:" << std::endl;
    if (partition)
        out << "#   Part:   Partition ID" << std::endl
            << "#   Site:   Site ID within partition (starting from 1 for each partition)" << std::endl;
    else
        out << "#   Site:   Site ID" << std::endl;
    out << "#   Stat:   Statistic, I=informative, C=constant, c=constant+ambiguous," << std::endl
        << "#           U=Uninformative but not constant, -=all-gaps" << std::endl;
    if (partition)
        out << "Part\t";
    out << "Site\tStat" << std::endl;
}

// A negative part_id leaves out the partition column. Site 4 of partition 1, if constant, is
// written as 1, 5 and C, because sites are numbered from 1 in the output.
void Alignment::printSiteInfo(std::ostream &out, int part_id) {
    const int nsite = getNSite();
    for (int site = 0; site < nsite; site++) {
        const Pattern &pat = (*this)[site_to_pattern[site]];
        if (part_id >= 0)
            out << part_id << "\t";
        out << site + 1 << "\t";
        // The order of the tests matters. An all-gap column also counts as constant, so it is
        // picked out by its unknown state first. A const_state below num_states is a real state; a
        // larger one is an ambiguity code, such as 8 (R) for DNA, and gives a lower-case c.
        if (pat.isInformative())
            out << "I";
        else if (pat.isConst() && pat.const_state == STATE_UNKNOWN)
            out << "-";
        else if (pat.isConst() && pat.const_state < num_states)
            out << "C";
        else if (pat.isConst())
            out << "c";
        else
            out << "U";
        out << std::endl;
    }
}

// Passes -1 as part_id because the whole alignment is written as one table without a partition
// column.
void Alignment::printSiteInfo(const char *file_name) {
    write_output_file(file_name, [&](std::ostream &out) {
        printSiteInfoHeader(out, file_name);
        printSiteInfo(out, -1);
    });
}

// Writes the number of sites, then one line of gap counts and one of ambiguity counts, each with
// one value per site. The counts come from the site's pattern, so sites sharing a pattern show
// equal values.
void Alignment::printSiteGaps(const char *file_name) {
    write_output_file(file_name, [&](std::ostream &out) {
        const int nsite = getNSite();
        out << nsite << std::endl << "Site_Gap  ";
        for (int site = 0; site < nsite; site++)
            out << " " << (*this)[site_to_pattern[site]].computeGapChar(num_states, STATE_UNKNOWN);
        out << std::endl << "Site_Ambi ";
        for (int site = 0; site < nsite; site++)
            out << " " << (*this)[site_to_pattern[site]].computeAmbiguousChar(num_states);
        out << std::endl;
    });
    std::cout << "Site gap-counts printed to " << file_name << std::endl;
}

// Builds the reference column by column. All sequences must be as long as the first one, since its
// length bounds the index used on every sequence.
std::string Alignment::generateRef(std::vector<std::string> &sequences) {
    if (sequences.empty() || sequences[0].empty())
        outError("Empty input sequences. Please check & try again!");
    const size_t length = sequences[0].length();
    // Half the number of sequences, gapped ones included. With 10 sequences, the first character
    // to be seen 5 times in a column is taken at once and the rest of the column is not read, so a
    // 5 to 5 tie goes to the one that gets there first.
    const int threshold = static_cast<int>(sequences.size() * 0.5);
    std::string ref(length, ' ');
    // The text of state 0 fills columns that hold only gaps; on codon data it is three characters
    // long.
    const std::string state0 = convertStateBackStr(0);
    for (size_t pos = 0; pos < length; pos++) {
        std::map<char, int> counts;
        bool found = false;
        for (const std::string &seq : sequences) {
            const char c = seq[pos];
            if (c == '-')
                continue;
            if (++counts[c] >= threshold) {
                ref[pos] = c;
                found = true;
                break;
            }
        }
        if (found)
            continue;
        if (!counts.empty()) {
            // Most frequent; on equal counts the smallest character (the map is ordered).
            char best = counts.begin()->first;
            for (const std::pair<const char, int> &entry : counts)
                if (entry.second > counts[best])
                    best = entry.first;
            ref[pos] = best;
        } else if (seq_type == PML::SEQ_CODON) {
            // One all-gap column resets the whole codon, including positions already chosen, so
            // that the reference holds a real codon there. At pos 7 the positions 6 to 8 are
            // written and pos becomes 8, so the loop goes on at 9.
            const size_t codon_start = pos - pos % 3;
            for (size_t k = 0; k < 3 && codon_start + k < length; k++)
                ref[codon_start + k] = state0[k];
            pos = codon_start + 2;
        } else {
            ref[pos] = state0[0];
        }
    }
    return ref;
}

// Takes a 0-based position and writes it 1-based. A length of -1 marks a single substitution and
// leaves out the third column.
void Alignment::outputMutation(std::ostream &out, char state, int pos, int length) {
    out << state << "\t" << pos + 1;
    if (length != -1)
        out << "\t" << length;
    out << std::endl;
}

// Writes only the differences from the reference, joining neighbouring gaps, and neighbouring N in
// DNA, into runs. For reference ACGTAC and sequence A--TNN the lines are "-", 2, 2 and "N", 5, 2.
void Alignment::extractMutations(std::vector<std::string> &sequences, std::vector<std::string> &names,
                                 std::string ref_sequence, std::ostream &out) {
    ASSERT(sequences.size() == names.size() && !sequences.empty() && out.good());
    const bool dna = seq_type == PML::SEQ_DNA;
    enum RunKind { NO_RUN, N_RUN, GAP_RUN };
    for (size_t i = 0; i < sequences.size(); i++) {
        const std::string &seq = sequences[i];
        ASSERT(seq.length() == ref_sequence.length());
        out << ">" << names[i] << std::endl;
        RunKind run = NO_RUN;
        int run_start = 0, run_length = 0;
        char run_char = 'N';
        for (int pos = 0; pos < static_cast<int>(seq.length()); pos++) {
            const char c = seq[pos];
            const char r = ref_sequence[pos];
            const bool is_n = c == 'N' || c == 'n';
            // A run goes on only while the character differs from the reference; an N that equals
            // the reference ends it. Upper and lower case join one run, which is printed with the
            // letter seen last.
            if (run == N_RUN && is_n && c != r) {
                run_length++;
                run_char = c;
                continue;
            }
            if (run == GAP_RUN && c == '-' && c != r) {
                run_length++;
                continue;
            }
            // The open run is written before the current character is looked at, which keeps the
            // positions in rising order.
            if (run != NO_RUN) {
                outputMutation(out, run == N_RUN ? run_char : '-', run_start, run_length);
                run = NO_RUN;
            }
            if (c == r)
                continue;
            // Only in DNA does N mean an unknown base. In protein data it is an amino acid, so
            // there each one is written as a substitution of its own.
            if (is_n && dna) {
                run = N_RUN;
                run_start = pos;
                run_length = 1;
                run_char = c;
            } else if (c == '-') {
                run = GAP_RUN;
                run_start = pos;
                run_length = 1;
            } else {
                outputMutation(out, c, pos);
            }
        }
        // A run that reaches the last position has no following character to close it, so it is
        // written here.
        if (run != NO_RUN)
            outputMutation(out, run == N_RUN ? run_char : '-', run_start, run_length);
    }
}

void Alignment::extractFerrowFile(const std::string &aln_name, InputType format) {
    const std::string input_name = getOutputNameWithExt(format, aln_name);
    std::vector<std::string> sequences;
    int nseq = 0, nsite = 0;
    // extractMutations asserts one name per sequence, so names from an earlier reading must not
    // remain.
    seq_names.clear();
    try {
        if (format == IN_FASTA)
            doReadFasta(input_name.c_str(), nullptr, sequences, nseq, nsite);
        else if (format == IN_PHYLIP)
            doReadPhylip(input_name.c_str(), nullptr, sequences, nseq, nsite);
        else
            outError("Unsupported alignment format!");
    } catch (const std::ios::failure &) {
        outError(file_read_error(input_name));
    } catch (const std::string &message) {
        outError(message);
    } catch (const char *message) {
        outError(message);
    }
    // Computed before the output is opened; empty input therefore ends the run before any writing
    // starts.
    const std::string ref = generateRef(sequences);
    const std::string output_name = getOutputNameWithExt(IN_FERROW, aln_name);
    // written whole or not at all: a stopped run leaves no partial file under the final name
    write_output_file(output_name, [&](std::ostream &out) {
        out << ">REF" << std::endl << ref << std::endl;
        extractMutations(sequences, seq_names, ref, out);
    });
}
