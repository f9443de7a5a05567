// Writing an alignment as PHYLIP, FASTA or NEXUS, with the choice of sites to write.
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "alignment/alignment.h"
#include "utils/outputfile.h"
#include "utils/gzstream.h"

namespace {

// Tripled for codons, whose states are written as three letters.
int written_site_count(const Alignment &aln, int num_kept) {
    return aln.seq_type == PML::SEQ_CODON ? 3 * num_kept : num_kept;
}

// Supplies the word for the timing message in printAlignment. NEXUS takes the default branch.
const char *layout_word(InputType format) {
    switch (format) {
    case IN_FASTA:
        return "fasta";
    case IN_PHYLIP:
        return "phylip";
    default:
        return "nexus";
    }
}

// A taxon name as a NEXUS token that reads back as the same name: written as it is when it
// holds only letters, digits and dots, else quoted (a quote inside doubled). Unquoted, NCL
// would split a name at punctuation such as '-' and turn underscores into blanks.
std::string nexus_name(const std::string &name) {
    // An empty name is not plain and is written as a pair of quotes, so the token does not vanish
    // from the matrix row.
    bool plain = !name.empty();
    for (char ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.')
            plain = false;
    if (plain)
        return name;
    // The name it's becomes 'it''s', with the inner quote doubled and one quote at each end.
    std::string quoted = "'";
    for (char ch : name) {
        quoted += ch;
        if (ch == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

} // namespace

// Converts a range of residues of one sequence into a range of sites, in place. Both ranges count
// from 0 and exclude their right end. Any state other than STATE_UNKNOWN counts as a residue,
// ambiguous ones included.
void Alignment::getSiteFromResidue(int seq_id, int &residue_left, int &residue_right) {
    const int nsite = getNSite();
    const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
    // Index of the last residue met so far; -1 as long as only gaps were seen, which matches no
    // valid left end.
    int residue = -1;
    int site_left = -1, site_right = -1;
    for (int site = 0; site < nsite; site++) {
        if ((*this)[site_to_pattern[site]][seq_id] != unknown)
            residue++;
        if (residue == residue_left && site_left < 0)
            site_left = site;
        // Updated at each further gap while the residue index stays the same, so gaps after the
        // last wanted residue belong to the range. For A-C-G and residues 0 to 2 (right end
        // excluded), the sites are 0 to 4, again with the right end excluded.
        if (residue == residue_right - 1)
            site_right = site + 1;
    }
    // A left end past the last residue is an error, while a right end past it is extended to the
    // end of the alignment with a warning. After the loop, residue + 1 is the number of residues
    // in the sequence.
    if (site_left < 0 || site_right < 0) {
        std::cout << "Out of range: Maxmimal residue number is " << residue + 1 << std::endl;
        if (site_left < 0)
            outError("Left residue range is too high");
        outWarning("Right residue range is set to alignment length");
        site_right = nsite;
    }
    residue_left = site_left;
    residue_right = site_right;
}

// Fills kept_sites with one flag per site and returns how many are set. The position list selects
// sites first, and exclude_sites then removes some of them. Without a list all sites are selected,
// and ref_seq_name has no effect.
int Alignment::buildRetainingSites(const char *aln_site_list, std::vector<int> &kept_sites, int exclude_sites,
                                   const char *ref_seq_name) {
    const int nsite = getNSite();
    if (!aln_site_list) {
        kept_sites.assign(nsite, 1);
    } else {
        int seq_id = -1;
        if (ref_seq_name) {
            seq_id = getSeqID(ref_seq_name);
            if (seq_id < 0)
                outError("Reference sequence name not found: ", ref_seq_name);
        }
        std::cout << "Reading site position list " << aln_site_list << " ..." << std::endl;
        kept_sites.assign(nsite, 0);
        // plain or gzip, a leading byte-order mark skipped, as every input file
        igzstream in(aln_site_list);
        if (!in.is_open())
            outError(file_read_error(aln_site_list));
        while (true) {
            int left = 0, right = 0;
            in >> left;
            // Running out of input where a left end is expected is the normal end of the list.
            if (in.fail() && in.eof())
                break;
            // Unreadable text becomes 0 and is caught by the range check below. The same holds for
            // a missing right end: in "10 20 30" the second range is read as 30 and 0, which is
            // reported as not positive.
            if (in.fail())
                left = 0;
            if (!(in >> right))
                right = 0;
            std::cout << left << "-" << right << std::endl;
            if (left < 1 || right < 1)
                outError("Range must be positive");
            if (left > right)
                outError("Left range is bigger than right range");
            // The file counts from 1 and includes both ends; the loop below counts from 0 and
            // excludes the right end. "3 5" becomes left 2 and right 5, that is sites 2, 3 and 4.
            left--;
            if (right > nsite)
                outError("Right range is bigger than alignment size");
            // With a reference sequence the numbers are residue positions in it, and both are
            // replaced by site positions. This must follow the decrement, as the conversion
            // expects a left end counted from 0.
            if (seq_id >= 0)
                getSiteFromResidue(seq_id, left, right);
            // Ranges may overlap or come in any order: a flag is set once, and sites are written
            // in alignment order.
            for (int site = left; site < right; site++)
                kept_sites[site] = 1;
        }
    }
    for (int site = 0; site < nsite; site++) {
        if (!kept_sites[site])
            continue;
        const Pattern &pat = (*this)[site_to_pattern[site]];
        // The bits of exclude_sites combine. 1 drops sites with any ambiguous character, 2
        // invariant sites, and 4 sites that are not parsimony informative; 3 applies the first
        // two.
        if ((exclude_sites & 1) && pat.computeAmbiguousChar(num_states) > 0)
            kept_sites[site] = 0;
        if ((exclude_sites & 2) && pat.isInvariant())
            kept_sites[site] = 0;
        if ((exclude_sites & 4) && !pat.isInformative())
            kept_sites[site] = 0;
    }
    return static_cast<int>(std::count_if(kept_sites.begin(), kept_sites.end(), [](int k) { return k != 0; }));
}

// Writes the sequential layout, with each sequence whole on one line. The site count stands in the
// header, so the sites are chosen before anything is written.
void Alignment::printPhylip(std::ostream &out, bool append, const char *aln_site_list, int exclude_sites,
                            const char *ref_seq_name) {
    std::vector<int> kept_sites;
    const int num_kept = buildRetainingSites(aln_site_list, kept_sites, exclude_sites, ref_seq_name);
    const int nseq = getNSeq();
    const int nsite = getNSite();
    out << nseq << " " << written_site_count(*this, num_kept) << std::endl;
    const int width = std::max(10, getMaxSeqNameLength());

    // The text of the ordinary states is converted once, before the parallel loop, which then only
    // reads the table.
    std::vector<std::string> state_text(num_states);
    for (int s = 0; s < num_states; s++)
        state_text[s] = convertStateBackStr(s);
    // Each iteration fills its own string, so the threads share no output. The stream is written
    // afterwards by one thread, in sequence order, at the cost of holding the whole text in
    // memory.
    std::vector<std::string> seq_data(nseq);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < nseq; i++) {
        std::string &text = seq_data[i];
        for (int site = 0; site < nsite; site++) {
            if (!kept_sites[site])
                continue;
            const PML::StateType state = (*this)[site_to_pattern[site]][i];
            // Gaps and ambiguous states have codes from num_states upwards, outside the table, and
            // are converted one at a time.
            if (state < static_cast<PML::StateType>(num_states))
                text += state_text[state];
            else
                text += convertStateBackStr(state);
        }
        text += "\n";
    }
    for (int i = 0; i < nseq; i++)
        out << std::left << std::setw(width) << seq_names[i] << " " << seq_data[i];
}

// Needs no site count or column width, so rows go straight to the stream. Names are not padded,
// and each sequence stays on one line.
void Alignment::printFasta(std::ostream &out, bool append, const char *aln_site_list, int exclude_sites,
                           const char *ref_seq_name) {
    std::vector<int> kept_sites;
    buildRetainingSites(aln_site_list, kept_sites, exclude_sites, ref_seq_name);
    const int nsite = getNSite();
    for (int i = 0; i < getNSeq(); i++) {
        out << ">" << seq_names[i] << std::endl;
        for (int site = 0; site < nsite; site++)
            if (kept_sites[site])
                out << convertStateBackStr((*this)[site_to_pattern[site]][i]);
        out << std::endl;
    }
}

// Settles the data type before reading the site list or writing, so an unsupported type leaves no
// partial NEXUS block.
void Alignment::printNexus(std::ostream &out, bool append, const char *aln_site_list, int exclude_sites,
                           const char *ref_seq_name) {
    const char *datatype = nullptr;
    switch (seq_type) {
    case PML::SEQ_DNA:
    // Codon states are written as three letters each, so the matrix is plain nucleotides and nchar
    // is tripled to match.
    case PML::SEQ_CODON:
        datatype = "nucleotide";
        break;
    case PML::SEQ_PROTEIN:
        datatype = "protein";
        break;
    case PML::SEQ_BINARY:
    case PML::SEQ_MORPH:
    case PML::SEQ_MULTISTATE:
        datatype = "standard";
        break;
    default:
        outError("Unspported datatype for NEXUS file");
    }
    std::vector<int> kept_sites;
    const int num_kept = buildRetainingSites(aln_site_list, kept_sites, exclude_sites, ref_seq_name);
    const int nsite = getNSite();
    std::vector<std::string> names;
    int width = 10;
    // Names are quoted before the width is measured, because the quotes take up columns too.
    for (const std::string &seq_name : seq_names) {
        names.push_back(nexus_name(seq_name));
        width = std::max(width, static_cast<int>(names.back().size()));
    }
    // NCL's STANDARD type knows only "01" without a SYMBOLS list; more states need theirs.
    std::string symbols;
    // Lists the first num_states characters of symbols_morph, or all of them if there are fewer
    // than num_states.
    if (seq_type == PML::SEQ_BINARY || seq_type == PML::SEQ_MORPH)
        symbols = " symbols=\"" + std::string(symbols_morph, std::min<size_t>(num_states, std::strlen(symbols_morph))) +
                  "\"";
    out << "#nexus" << std::endl
        << "begin data;" << std::endl
        << "  dimensions ntax=" << getNSeq() << " nchar=" << written_site_count(*this, num_kept) << ";" << std::endl
        << "  format datatype=" << datatype << symbols << " missing=? gap=-;" << std::endl
        << "  matrix" << std::endl;
    for (int i = 0; i < getNSeq(); i++) {
        out << "  " << std::left << std::setw(width) << names[i] << " ";
        for (int site = 0; site < nsite; site++)
            if (kept_sites[site])
                out << convertStateBackStr((*this)[site_to_pattern[site]][i]);
        out << std::endl;
    }
    out << "  ;" << std::endl << "end;" << std::endl;
}

// Picks the writer for the format. The stream is supplied by the caller; file_name serves only for
// the timing message.
void Alignment::printAlignment(InputType format, std::ostream &out, const char *file_name, bool append,
                               const char *aln_site_list, int exclude_sites, const char *ref_seq_name) {
    const double start = omp_get_wtime();
    switch (format) {
    case IN_FASTA:
        printFasta(out, append, aln_site_list, exclude_sites, ref_seq_name);
        break;
    case IN_PHYLIP:
        printPhylip(out, append, aln_site_list, exclude_sites, ref_seq_name);
        break;
    case IN_NEXUS:
        printNexus(out, append, aln_site_list, exclude_sites, ref_seq_name);
        break;
    default:
        outError("Unsupported alignment output format");
    }
    if (verbose_mode >= 2)
        std::cout << "Printing alignment to " << layout_word(format) << " file " << file_name << " took "
                  << omp_get_wtime() - start << " sec" << std::endl;
}

// Hands the opening of the file to write_output_file and writes through the stream overload above.
void Alignment::printAlignment(InputType format, const char *file_name, bool append, const char *aln_site_list,
                               int exclude_sites, const char *ref_seq_name) {
    write_output_file(
        file_name,
        [&](std::ostream &out) {
            printAlignment(format, out, file_name, append, aln_site_list, exclude_sites, ref_seq_name);
        },
        append);
    // Appending calls stay silent unless the verbosity is at least 2, so a file built from many
    // pieces is not announced for each one.
    if (!append || verbose_mode >= 2)
        std::cout << "Alignment was printed to " << file_name << std::endl;
}
