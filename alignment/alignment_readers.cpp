// Input detection, the file constructor and the readers of the line-oriented sequence
// formats (PHYLIP interleaved and sequential, FASTA, CLUSTAL, MSF). Every reader collects raw
// sequence strings and names; buildPattern codes them. Every reader takes plain or gzip
// input.
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <new>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "alignment/alignment.h"
#include "alignment/alignmentsummary.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/progress.h"
#include "utils/stats.h"

namespace {

// The largest value a numbered multi-state character may take: the unknown state (one more)
// must stay below the codes reserved while reading.
const int MAX_MULTISTATE_VALUE = 124;

// Opens a reader's input; a file that cannot be opened is a stream failure.
void open_input(igzstream &in, const char *filename) {
    in.open(filename);
    if (!in.is_open() || in.bad())
        throw std::ios::failure("cannot open " + std::string(filename));
}

// Whether reading the whole file through the gzip stream ends in a read error: a compressed
// file cut off or damaged (only regular files are read again).
bool compressed_input_damaged(const char *filename) {
    if (!isFile(filename))
        return false;
    igzstream in;
    in.open(filename);
    if (!in.is_open())
        return false;
    in.ignore(std::numeric_limits<std::streamsize>::max());
    bool damaged = in.bad();
    in.close();
    return damaged || in.bad();
}

// A read error (not the end of the file) is a stream failure. The gzip stream hands out a
// damaged or cut-off compressed file as an early end of the data and says so only when it is
// closed; a truncated file must not pass for a shorter alignment.
void close_input(igzstream &in, const char *filename) {
    bool failed = in.bad();
    in.close();
    failed = failed || in.bad();
    if (failed)
        throw std::string(filename) + " is truncated or damaged";
}

std::string line_prefix(int line_num) { return "Line " + std::to_string(line_num) + ": "; }

// Splits off a PHYLIP name: the text up to the first blank or tab, or the first 10
// characters when the line holds neither; the name is removed from the line.
std::string take_phylip_name(std::string &line) {
    size_t pos = line.find_first_of(" \t");
    if (pos == std::string::npos)
        pos = std::min<size_t>(10, line.length());
    std::string name = line.substr(0, pos);
    line.erase(0, pos);
    return name;
}

// The PHYLIP header: number of sequences and of sites.
void read_phylip_header(const std::string &line, int &nseq, int &nsite) {
    std::istringstream header(line);
    if (!(header >> nseq >> nsite))
        throw std::string("Invalid PHYLIP format. First line must contain number of sequences and sites");
    if (nseq < 3)
        throw std::string("There must be at least 3 sequences");
    if (nsite < 1)
        throw std::string("No alignment columns");
}

// Makes room for the sequence at index seq_id (the readers move on one sequence at a time).
void make_room(std::vector<std::string> &names, std::vector<std::string> &sequences, size_t seq_id) {
    if (seq_id < names.size())
        return;
    names.resize(seq_id + 1);
    sequences.resize(seq_id + 1);
}

// Reads a PHYLIP file: the first non-empty line is the header; every later non-empty line goes
// to body(line, line number), which calls make_room before it touches a sequence. The lists
// grow with the sequences the file holds rather than with the header's count, so that a bad
// header cannot demand memory the file does not back. A file with fewer sequences than its
// header declares ends with one unnamed entry, which the name check reports by its number.
template <typename Body>
void read_phylip_file(const char *filename, std::vector<std::string> &names, std::vector<std::string> &sequences,
                      int &nseq, int &nsite, Body body) {
    igzstream in;
    open_input(in, filename);
    std::string line;
    bool header_read = false;
    for (int line_num = 1; safeGetline(in, line); line_num++) {
        if (line.empty())
            continue;
        if (!header_read) {
            read_phylip_header(line, nseq, nsite);
            names.clear();
            sequences.clear();
            header_read = true;
            continue;
        }
        body(line, line_num);
    }
    close_input(in, filename);
    if (header_read && names.size() < static_cast<size_t>(nseq)) {
        make_room(names, sequences, names.size());
        nseq = static_cast<int>(names.size());
    }
}

// Appends whitespace-separated integers as one byte each; a negative integer ends the line.
// Raises num_states to the largest value + 1.
void append_numbered_states(std::string &seq, const std::string &line, int line_num, int &num_states) {
    std::istringstream values(line);
    long long value;
    while (values >> value) {
        if (value < 0)
            break;
        if (value > MAX_MULTISTATE_VALUE)
            throw line_prefix(line_num) + "State " + std::to_string(value) +
                " is out of range (multi-state values must be from 0 to " + std::to_string(MAX_MULTISTATE_VALUE) +
                ")";
        seq.push_back(static_cast<char>(value));
        if (value + 1 > num_states)
            num_states = static_cast<int>(value + 1);
    }
}

// The words of a name, split at blanks and tabs.
std::vector<std::string> split_words(const std::string &name) {
    std::vector<std::string> words;
    std::istringstream in(name);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

bool has_duplicates(const std::vector<std::string> &names) {
    std::unordered_set<std::string> seen;
    for (const std::string &name : names)
        if (!seen.insert(name).second)
            return true;
    return false;
}

// Shortens FASTA names to their first words, adding words while names collide (at most 4
// passes). When the shortened names still collide, the full names are kept.
void shorten_fasta_names(std::vector<std::string> &names) {
    const double start = omp_get_wtime();
    const size_t nseq = names.size();
    std::vector<std::vector<std::string>> words(nseq);
    for (size_t i = 0; i < nseq; i++)
        words[i] = split_words(names[i]);
    std::vector<std::string> shortened(nseq);
    int passes = 0;
    for (size_t pass = 0; pass < 4; pass++) {
        passes++;
        std::unordered_set<std::string> seen;
        bool collision = false;
        for (size_t i = 0; i < nseq; i++) {
            if (pass >= words[i].size())
                continue;
            if (pass > 0)
                shortened[i] += "_";
            shortened[i] += words[i][pass];
            if (!seen.insert(shortened[i]).second)
                collision = true;
        }
        if (!collision)
            break;
    }
    if (!has_duplicates(shortened)) {
        for (size_t i = 0; i < nseq; i++) {
            if (passes > 1 && shortened[i] != names[i])
                std::cout << "NOTE: Change sequence name '" << names[i] << "' -> " << shortened[i] << std::endl;
            names[i] = shortened[i];
        }
    }
    if (verbose_mode >= 2)
        std::cout << "Name shortening took " << omp_get_wtime() - start << " seconds." << std::endl;
}

// The rest of a trimmed line after its first blank or tab, trimmed again.
std::string text_after_separator(const std::string &line, size_t separator) {
    std::string rest = line.substr(separator);
    trimString(rest);
    return rest;
}

// The first line that is not blank, trimmed; line_num counts the lines read.
bool read_first_text_line(igzstream &in, std::string &line, int &line_num) {
    while (safeGetline(in, line)) {
        line_num++;
        trimString(line);
        if (!line.empty())
            return true;
    }
    return false;
}

// An alignment needs at least one column in every format; a file whose sequences are all
// empty (FASTA records without residues, MSF names without data) is refused here rather than
// read as an alignment of no sites. Sequences of different lengths are left to the length
// check of the pattern builder, which names them.
void require_columns(const std::vector<std::string> &sequences) {
    for (const std::string &seq : sequences)
        if (!seq.empty())
            return;
    throw std::string("No alignment columns");
}

// Called from a catch block of a reader: turns what the reader threw (a stream failure, a
// message text, exhausted memory) into the fatal error it stands for; anything else travels on
// unchanged.
void report_reading_failure(const char *filename) {
    // Data cut short by a damaged or truncated compressed file fail the reader at some line;
    // the damage, not that line, is what the user must hear about.
    if (compressed_input_damaged(filename))
        outError(std::string(filename) + " is truncated or damaged");
    try {
        throw;
    } catch (std::ios::failure &) {
        outError(file_read_error(filename));
    } catch (std::bad_alloc &) {
        outError(std::string("Not enough memory for the alignment in ") + filename + " (bad_alloc)");
    } catch (const char *str) {
        outError(str);
    } catch (std::string &str) {
        outError(str);
    }
}

} // namespace

InputType detectInputFile(const char *input_file) {
    if (!fileExists(input_file))
        outError("File not found ", input_file);
    // A directory opens, but every read of it fails, which the gzip stream would hand out as
    // an empty file.
    if (isDirectory(input_file))
        outError("Cannot read file ", input_file);
    // The format is detected on a first reading and the data come from a second one; a pipe
    // (a named FIFO, a process substitution) or a device gives its data only once, and
    // opening a FIFO a second time waits for a writer that never comes.
    const std::string unreadable = unreadable_input({input_file});
    if (!unreadable.empty())
        outError(unreadable);
    igzstream in;
    in.open(input_file);
    if (!in.is_open())
        outError("Cannot read file ", input_file);
    // Blank: any byte up to and including the space character (bytes of 128 and above
    // compare as negative and count as blank too).
    auto next_non_blank = [&in](char &c) {
        while (in.get(c))
            if (c > ' ')
                return true;
        return false;
    };
    char ch1 = 0, ch2 = 0;
    const bool has1 = next_non_blank(ch1);
    const bool has2 = has1 && next_non_blank(ch2);
    const bool failed = in.bad();
    in.close();
    if (failed)
        outError("Cannot read file ", input_file);
    if (!has1)
        return IN_OTHER;
    if (ch1 == '#')
        return IN_NEXUS;
    if (ch1 == '(' || ch1 == '[')
        return IN_NEWICK;
    if (ch1 == '>')
        return IN_FASTA;
    if (ch1 >= '0' && ch1 <= '9')
        return IN_PHYLIP;
    if (ch1 == 'C' && has2 && ch2 == 'L')
        return IN_CLUSTAL;
    if (ch1 == 'C' && has2 && ch2 == 'O')
        return IN_COUNTS;
    if (ch1 == '!' && has2 && ch2 == '!')
        return IN_MSF;
    return IN_OTHER;
}

void processSeq(std::string &sequence, std::string &line, int line_num) {
    bool warned_exclamation = false;
    for (size_t i = 0; i < line.length(); i++) {
        const char c = line[i];
        // a NUL is no blank: text with one in it is damaged, and dropping it would shift sites
        if (c == '\0')
            throw line_prefix(line_num) + "a NUL byte (character code 0) in the sequence";
        if (c <= ' ')
            continue;
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            sequence.push_back(c);
            continue;
        }
        if (c >= 'a' && c <= 'z') {
            sequence.push_back(static_cast<char>(c - 'a' + 'A'));
            continue;
        }
        switch (c) {
        case '-':
        case '.':
        case '?':
        case '~':
        case '*':
            sequence.push_back(c);
            continue;
        case '!':
            sequence.push_back(c);
            if (!warned_exclamation)
                std::cout << "Warning: " << line_prefix(line_num)
                          << "'!' was found in the alignment, which will be interpreted as a gap" << std::endl;
            warned_exclamation = true;
            continue;
        case '(':
        case '{': {
            const size_t close = line.find_first_of(")}", i + 1);
            if (close == std::string::npos)
                throw line_prefix(line_num) + "No matching close-bracket ) or } found";
            sequence.push_back('?');
            std::cout << "NOTE: " << line_prefix(line_num) << line.substr(i, close - i + 1)
                      << " is treated as unknown character" << std::endl;
            i = close;
            continue;
        }
        default:
            throw line_prefix(line_num) + "Unrecognized character " + std::string(1, c);
        }
    }
}

Alignment::Alignment(const char *filename, const char *sequence_type, InputType &intype, const std::string &model)
    : Alignment() {
    name = "Noname";
    model_name = model;
    alignment_file = filename;
    if (sequence_type)
        seq_type_name = sequence_type;

    std::cout << "Reading alignment file " << filename << " ... ";
    intype = detectInputFile(filename);
    double start = omp_get_wtime();
    try {
        switch (intype) {
        case IN_NEXUS:
            std::cout << "Nexus format detected" << std::endl;
            readNexus(filename);
            break;
        case IN_FASTA:
            std::cout << "Fasta format detected" << std::endl;
            readFasta(filename, sequence_type);
            break;
        case IN_PHYLIP:
            std::cout << "Phylip format detected" << std::endl;
            if (settings.phylip_sequential_format)
                readPhylipSequential(filename, sequence_type);
            else
                readPhylip(filename, sequence_type);
            break;
        case IN_COUNTS:
            std::cout << "Counts format (PoMo) detected" << std::endl;
            readCountsFormat(filename, sequence_type);
            break;
        case IN_CLUSTAL:
            std::cout << "Clustal format detected" << std::endl;
            readClustal(filename, sequence_type);
            break;
        case IN_MSF:
            std::cout << "MSF format detected" << std::endl;
            readMSF(filename, sequence_type);
            break;
        default:
            outError("Unknown sequence format, please use PHYLIP, FASTA, CLUSTAL, MSF, or NEXUS format");
        }
    } catch (...) {
        report_reading_failure(filename);
    }
    if (verbose_mode >= 2)
        std::cout << "Time to read input file was " << omp_get_wtime() - start << " sec." << std::endl;
    if (getNSeq() < 3)
        outError("Alignment must have at least 3 sequences");

    start = omp_get_wtime();
    countConstSite();
    if (verbose_mode >= 2)
        std::cout << "Time to count constant sites was " << omp_get_wtime() - start << " sec." << std::endl;

    if (settings.compute_seq_composition) {
        const int nsite = getNSite();
        // The fraction times the site count is a whole number; rounding keeps it exact.
        const int num_const = static_cast<int>(std::lround(const_site_fraction * nsite));
        std::cout << "Alignment has " << getNSeq() << " sequences with " << nsite << " columns, " << getNPattern()
                  << " distinct patterns" << std::endl
                  << informative_site_count << " parsimony-informative, "
                  << variant_site_count - informative_site_count << " singleton sites, " << num_const
                  << " constant sites" << std::endl;
    }
    checkSeqName();
}

bool Alignment::readSequencesAndBuild(SequenceReader reader, const char *filename, const char *reader_keyword,
                                      const char *sequence_type) {
    std::vector<std::string> sequences;
    int nseq = 0, nsite = 0;
    (this->*reader)(filename, reader_keyword, sequences, nseq, nsite);
    require_columns(sequences);
    return buildPattern(sequences, sequence_type, nseq, nsite);
}

bool Alignment::readPhylip(const char *filename, const char *sequence_type) {
    return readSequencesAndBuild(&Alignment::doReadPhylip, filename, sequence_type, sequence_type);
}

bool Alignment::readPhylipSequential(const char *filename, const char *sequence_type) {
    return readSequencesAndBuild(&Alignment::doReadPhylipSequential, filename, nullptr, sequence_type);
}

bool Alignment::readFasta(const char *filename, const char *sequence_type) {
    return readSequencesAndBuild(&Alignment::doReadFasta, filename, sequence_type, sequence_type);
}

bool Alignment::readClustal(const char *filename, const char *sequence_type) {
    return readSequencesAndBuild(&Alignment::doReadClustal, filename, sequence_type, sequence_type);
}

bool Alignment::readMSF(const char *filename, const char *sequence_type) {
    return readSequencesAndBuild(&Alignment::doReadMSF, filename, sequence_type, sequence_type);
}

void Alignment::doReadPhylip(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                             int &nseq, int &nsite) {
    const std::string keyword = sequence_type ? sequence_type : "";
    const bool multi_state = keyword == "TINA" || keyword == "MULTI";
    num_states = 0;
    int seq_id = 0;
    read_phylip_file(filename, seq_names, sequences, nseq, nsite, [&](std::string &line, int line_num) {
        make_room(seq_names, sequences, seq_id);
        if (seq_names[seq_id].empty())
            seq_names[seq_id] = take_phylip_name(line);
        const size_t old_length = sequences[seq_id].length();
        if (multi_state)
            append_numbered_states(sequences[seq_id], line, line_num, num_states);
        else
            processSeq(sequences[seq_id], line, line_num);
        if (sequences[seq_id].length() != sequences[0].length())
            throw line_prefix(line_num) + "Sequence " + seq_names[seq_id] + " has wrong sequence length " +
                std::to_string(sequences[seq_id].length()) + "\n";
        // A block line moves on to the next sequence only when it held residues.
        if (sequences[seq_id].length() > old_length) {
            seq_id++;
            if (seq_id == nseq)
                seq_id = 0;
        }
    });
}

void Alignment::doReadPhylipSequential(const char *filename, const char *sequence_type,
                                       std::vector<std::string> &sequences, int &nseq, int &nsite) {
    int seq_id = 0;
    read_phylip_file(filename, seq_names, sequences, nseq, nsite, [&](std::string &line, int line_num) {
        if (seq_id >= nseq)
            throw line_prefix(line_num) + "Too many sequences detected";
        make_room(seq_names, sequences, seq_id);
        if (seq_names[seq_id].empty())
            seq_names[seq_id] = take_phylip_name(line);
        processSeq(sequences[seq_id], line, line_num);
        if (sequences[seq_id].length() > static_cast<size_t>(nsite))
            throw line_prefix(line_num) + "Sequence " + seq_names[seq_id] + " is too long (" +
                std::to_string(sequences[seq_id].length()) + ")";
        if (sequences[seq_id].length() == static_cast<size_t>(nsite))
            seq_id++;
    });
}

void Alignment::doReadFasta(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                            int &nseq, int &nsite) {
    igzstream in;
    open_input(in, filename);
    progress_display progress(static_cast<double>(in.rdbuf()->getCompressedLength()), "Reading fasta file");
    std::string line;
    int64_t reported = 0;
    for (int line_num = 1; safeGetline(in, line); line_num++) {
        const int64_t position = in.rdbuf()->getCompressedPosition();
        if (position != reported) {
            progress = static_cast<double>(position);
            reported = position;
        }
        if (line.empty())
            continue;
        if (line[0] == '>') {
            std::string seq_name = line.substr(1);
            trimString(seq_name);
            seq_names.push_back(seq_name);
            sequences.push_back("");
            continue;
        }
        if (sequences.empty())
            throw std::string("First line must begin with '>' to define sequence name");
        processSeq(sequences.back(), line, line_num);
    }
    progress.done();
    close_input(in, filename);
    shorten_fasta_names(seq_names);
    nseq = static_cast<int>(sequences.size());
    nsite = sequences.empty() ? 0 : static_cast<int>(sequences[0].length());
}

void Alignment::doReadClustal(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                              int &nseq, int &nsite) {
    igzstream in;
    open_input(in, filename);
    std::string line;
    int line_num = 0;
    // Blank lines and blanks before the header are tolerated, as the format detection does.
    if (!read_first_text_line(in, line, line_num) || line.compare(0, 7, "CLUSTAL") != 0)
        throw std::string("ClustalW file does not start with 'CLUSTAL'");
    size_t seq_id = 0;
    while (safeGetline(in, line)) {
        line_num++;
        trimString(line);
        if (line.empty()) {
            seq_id = 0;
            continue;
        }
        if (line[0] == '*' || line[0] == '.' || line[0] == ':')
            continue;
        const size_t separator = line.find_first_of(" \t");
        if (separator == std::string::npos)
            throw line_prefix(line_num) + "whitespace not found between sequence name and content";
        const std::string seq_name = line.substr(0, separator);
        if (seq_id == seq_names.size()) {
            seq_names.push_back(seq_name);
            sequences.push_back("");
        } else if (seq_id > seq_names.size()) {
            throw line_prefix(line_num) + "New sequence name is not allowed here";
        } else if (seq_name != seq_names[seq_id]) {
            throw line_prefix(line_num) + "Sequence name " + seq_name + " does not match previously declared " +
                seq_names[seq_id];
        }
        std::string residues = text_after_separator(line, separator);
        const size_t word_end = residues.find_first_of(" \t");
        if (word_end != std::string::npos)
            residues.erase(word_end);
        processSeq(sequences[seq_id], residues, line_num);
        seq_id++;
    }
    close_input(in, filename);
    if (sequences.empty())
        throw std::string("No sequences found. Please check input (e.g. newline character)");
    nseq = static_cast<int>(sequences.size());
    nsite = static_cast<int>(sequences[0].length());
}

void Alignment::doReadMSF(const char *filename, const char *sequence_type, std::vector<std::string> &sequences,
                          int &nseq, int &nsite) {
    igzstream in;
    open_input(in, filename);
    std::string line;
    int line_num = 0;
    if (!read_first_text_line(in, line, line_num) || line.find("MULTIPLE_ALIGNMENT") == std::string::npos)
        throw std::string("MSF file must start with header line MULTIPLE_ALIGNMENT");
    bool in_header = true;
    int first_length = -1;
    size_t seq_id = 0;
    while (safeGetline(in, line)) {
        line_num++;
        trimString(line);
        if (line.empty())
            continue;
        if (in_header) {
            if (line.compare(0, 2, "//") == 0) {
                in_header = false;
                continue;
            }
            if (line.compare(0, 5, "Name:") != 0)
                continue;
            std::string description = line.substr(5);
            trimString(description);
            const size_t name_end = description.find_first_of(" \t");
            if (name_end == std::string::npos)
                throw line_prefix(line_num) + "No whitespace found after sequence name";
            seq_names.push_back(description.substr(0, name_end));
            sequences.push_back("");
            const size_t len_pos = description.find("Len:");
            if (len_pos == std::string::npos)
                throw line_prefix(line_num) + "Sequence description does not contain 'Len:'";
            std::string length_text = description.substr(len_pos + 4);
            const size_t word_start = length_text.find_first_not_of(" \t");
            length_text.erase(0, word_start == std::string::npos ? length_text.length() : word_start);
            const size_t word_end = length_text.find_first_of(" \t");
            if (word_end == std::string::npos)
                throw line_prefix(line_num) + "No whitespace found after sequence length";
            const int length = convert_int(length_text.substr(0, word_end).c_str());
            if (length < 1)
                throw line_prefix(line_num) + "Non-positive sequence length not allowed";
            if (first_length < 0)
                first_length = length;
            else if (length != first_length)
                throw line_prefix(line_num) + "Sequence length " + std::to_string(length) +
                    " is different from previously defined " + std::to_string(first_length);
            continue;
        }
        if (line.compare(0, 5, "Name:") == 0)
            throw line_prefix(line_num) + "Cannot declare sequence name here";
        if (seq_names.empty())
            throw std::string("No sequence name declared in header");
        const size_t separator = line.find_first_of(" \t");
        // A position ruler starts with a digit, but so may a declared name: the line is data
        // when it starts with the name expected next and holds more than numbers.
        const bool numbers_only = line.find_first_not_of("0123456789 \t") == std::string::npos;
        if (std::isdigit(static_cast<unsigned char>(line[0])) &&
            (numbers_only || line.substr(0, separator) != seq_names[seq_id]))
            continue;
        if (separator == std::string::npos)
            throw line_prefix(line_num) + "whitespace not found between sequence name and content - " + line;
        const std::string seq_name = line.substr(0, separator);
        if (seq_name != seq_names[seq_id])
            throw line_prefix(line_num) + "Sequence name " + seq_name + " does not match previously declared " +
                seq_names[seq_id];
        std::string residues = line.substr(separator);
        processSeq(sequences[seq_id], residues, line_num);
        seq_id++;
        if (seq_id == seq_names.size())
            seq_id = 0;
    }
    close_input(in, filename);
    nseq = static_cast<int>(sequences.size());
    nsite = sequences.empty() ? 0 : static_cast<int>(sequences[0].length());
}

void Alignment::extractSequences(const char *filename, const char *sequence_type,
                                 std::vector<std::string> &sequences, int &nseq, int &nsite) {
    const InputType intype = detectInputFile(filename);
    try {
        switch (intype) {
        case IN_FASTA:
            std::cout << "Fasta format detected" << std::endl;
            doReadFasta(filename, sequence_type, sequences, nseq, nsite);
            break;
        case IN_PHYLIP:
            std::cout << "Phylip format detected" << std::endl;
            if (settings.phylip_sequential_format)
                doReadPhylipSequential(filename, sequence_type, sequences, nseq, nsite);
            else
                doReadPhylip(filename, sequence_type, sequences, nseq, nsite);
            break;
        case IN_CLUSTAL:
            std::cout << "Clustal format detected" << std::endl;
            doReadClustal(filename, sequence_type, sequences, nseq, nsite);
            break;
        case IN_MSF:
            std::cout << "MSF format detected" << std::endl;
            doReadMSF(filename, sequence_type, sequences, nseq, nsite);
            break;
        case IN_NEXUS:
        case IN_COUNTS:
            outError("Unsupported sequence format, please use PHYLIP, FASTA, CLUSTAL, MSF format");
            break;
        default:
            outError("Unknown sequence format, please use PHYLIP, FASTA, CLUSTAL, MSF format");
        }
        require_columns(sequences);
    } catch (...) {
        report_reading_failure(filename);
    }
}

void Alignment::checkSeqName() {
    std::string report;
    for (std::string &seq_name : seq_names) {
        const std::string old_name = seq_name;
        if (renameString(seq_name)) {
            if (!report.empty())
                report += "\n";
            report += old_name + " -> " + seq_name;
        }
    }
    if (!report.empty() && settings.compute_seq_composition)
        outWarning("Some sequence names are changed as follows:\n" + report);

    std::vector<std::string> sorted_names = seq_names;
    std::sort(sorted_names.begin(), sorted_names.end());
    bool duplicated = false;
    for (size_t i = 1; i < sorted_names.size(); i++)
        if (sorted_names[i] == sorted_names[i - 1]) {
            std::cout << "ERROR: Duplicated sequence name " << sorted_names[i] << std::endl;
            duplicated = true;
        }
    if (duplicated)
        outError("Please rename sequences listed above!");

    if (settings.compute_seq_composition)
        testSequenceComposition();
}

void Alignment::testSequenceComposition() {
    const bool list_sequences = settings.suppress_list_of_sequences == 0.0;
    const int nseq = getNSeq();
    const int nsite = getNSite();
    const bool pomo = seq_type == PML::SEQ_POMO;

    // a. Frequencies of the alignment and counts per sequence.
    std::vector<double> state_freq(num_states);
    computeStateFreq(state_freq.data());
    std::vector<unsigned> count_per_seq(static_cast<size_t>(nseq) * num_states);
    countStatePerSequence(count_per_seq.data());
    int df = -1;
    for (int k = 0; k < num_states; k++)
        if (state_freq[k] > 0.0)
            df++;
    std::vector<double> expected = state_freq;
    if (pomo) {
        std::cout << "NOTE: The composition test for PoMo only tests the proportion of fixed states!" << std::endl;
        double sum = 0.0;
        for (double e : expected)
            sum += e;
        for (double &e : expected)
            e /= sum;
        df = num_states - 1;
    }

    // b. Header of the per-sequence list.
    const int max_len = getMaxSeqNameLength();
    if (list_sequences)
        std::cout << std::right << std::setw(max_len + 15) << "Gap/Ambiguity"
                  << "  Composition  p-value" << std::endl;

    // c. Gaps and the chi-square test per sequence.
    AlignmentSummary summary(this, true, true);
    const bool have_matrix = summary.constructSequenceMatrixNoisily(false, "Analyzing sequences", "counted gaps in");
    const PML::StateType gap_limit = static_cast<PML::StateType>(num_states + pomo_sampled_states.size());
    std::vector<double> gap_percent(nseq), pvalue(nseq);
    std::vector<char> failed(nseq, 0);
    int64_t total_gaps = 0;
    int num_gappy = 0, num_failed = 0;
#pragma omp parallel for schedule(static) reduction(+ : total_gaps, num_gappy, num_failed)
    for (int i = 0; i < nseq; i++) {
        int64_t gaps = 0;
        if (have_matrix) {
            const char *row = summary.sequence_matrix + static_cast<size_t>(i) * summary.kept_column_count;
            for (uint64_t j = 0; j < summary.kept_column_count; j++)
                if (static_cast<PML::StateType>(static_cast<unsigned char>(row[j])) >= gap_limit)
                    gaps += summary.kept_frequencies[j];
        } else {
            for (const Pattern &pat : *this)
                if (pat[i] >= gap_limit)
                    gaps += pat.frequency;
        }
        total_gaps += gaps;
        gap_percent[i] = 100.0 * static_cast<double>(gaps) / nsite;
        if (gap_percent[i] > 50.0)
            num_gappy++;
        const unsigned *counts = &count_per_seq[static_cast<size_t>(i) * num_states];
        double total = 0.0;
        for (int k = 0; k < num_states; k++)
            total += counts[k];
        double chi2 = 0.0;
        // A sequence without any definite state has nothing to compare.
        if (total > 0.0) {
            for (int k = 0; k < num_states; k++) {
                if (expected[k] <= 0.0)
                    continue;
                const double diff = counts[k] / total - expected[k];
                chi2 += diff * diff / expected[k];
            }
            chi2 *= total;
        }
        pvalue[i] = computePValueChiSquare(chi2, df);
        if (pvalue[i] < 0.05) {
            failed[i] = 1;
            num_failed++;
        }
    }

    // d. The per-sequence list.
    if (list_sequences) {
        std::ostringstream table;
        table << std::fixed << std::setprecision(2);
        for (int i = 0; i < nseq; i++)
            table << std::right << std::setw(4) << i + 1 << "  " << std::left << std::setw(max_len + 1) << seq_names[i]
                  << " " << std::right << std::setw(6) << gap_percent[i] << "%"
                  << (failed[i] ? "    failed " : "    passed ") << std::setw(9) << 100.0 * pvalue[i] << "%"
                  << std::endl;
        std::cout << table.str();
    }

    // e. and f. Gappy sequences and the total line.
    if (num_gappy > 0)
        outWarning(std::to_string(num_gappy) + " sequences contain more than 50% gaps/ambiguity");
    if (list_sequences) {
        std::ostringstream total_line;
        total_line << std::fixed << std::setprecision(2) << "**** " << std::left << std::setw(max_len + 3)
                   << " TOTAL  " << std::right << std::setw(6)
                   << 100.0 * static_cast<double>(total_gaps) / nsite / nseq << "% "
                   << " " << num_failed << " sequences failed composition chi2 test (p-value<5%; df=" << df << ")";
        std::cout << total_line.str() << std::endl;
    }
    std::cout << std::setprecision(3);
}

void Alignment::checkGappySeq(bool force_error) {
    int num_gappy = 0;
    for (int i = 0; i < getNSeq(); i++)
        if (isGapOnlySeq(i)) {
            outWarning("Sequence " + getSeqName(i) + " contains only gaps or missing data");
            num_gappy++;
        }
    if (num_gappy > 0 && force_error)
        outError("Some sequences (see above) are problematic, please check your alignment again");
}
