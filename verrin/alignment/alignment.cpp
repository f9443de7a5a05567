/*
 * Reads FASTA, PHYLIP or FERROW text into a reference plus, for each sample, a list of differences
 * from it, and writes the result in the same three formats. Reading ends up in the stream version
 * of read(), which clears the object, settles the format, lets the matching reader fill ref_seq
 * and data, then checks names and sorts the samples by distance. The conversions between
 * characters and states depend on seq_type and num_states, so these must be settled before the
 * reference is parsed, and the reference before differences are taken. The writers rebuild text
 * from ref_seq and data, in an order chosen to survive the sort of a later read.
 */
#include "verrin/alignment/alignment.h"
#include "utils/inputfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cassert>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace verrin {

// One difference from the reference, starting at a 0-based position. The length arrives in a wide
// type so that it can be checked before it is narrowed to the stored LengthType.
Mutation::Mutation(StateType n_type, PositionType n_position, LengthTypeLarge n_length)
    : type(n_type), position(n_position) {
    assert(n_length > 0);
    assert(n_position >= 0);
    // A run repeats one type over neighbouring sites, which is only accepted for N, gap and R. Two
    // neighbouring substitutions therefore need two mutations of length 1, even when they have the
    // same state.
    if (n_length != 1 && n_type != TYPE_N && n_type != TYPE_GAP && n_type != TYPE_R)
        throw std::invalid_argument("Invalid mutation. Only mutation type N, -, or R can have length greater than 1.");
    // This has to come before the cast below: a run of 40000 sites would otherwise be stored as
    // some other length without any error. 32767 is the longest run accepted.
    if (n_length > 32767)
        throw std::invalid_argument("Invalid mutation. Length is larger than 2^15. Recompile with larger "
                                    "'LengthType' at the cost of higher memory consumption.");
    length = static_cast<LengthType>(n_length);
}

// ---------------------------------------------------------------------------------------
// Construction, state coding and sample order
// ---------------------------------------------------------------------------------------

Alignment::Alignment(const std::string &aln_filename, const std::string &ref_seq_str, InputType format,
                     SeqRegion::SeqType seqtype) {
    read(aln_filename, ref_seq_str, format, seqtype);
}

// Takes the text from an open stream, which the readers rewind, so it has to be seekable. An
// exception from read() leaves the constructor, and then no Alignment exists.
Alignment::Alignment(std::istream &in, const std::string &ref_seq_str, InputType format,
                     SeqRegion::SeqType seqtype) {
    read(in, ref_seq_str, format, seqtype);
}

// Returns the object to its empty state, so that a second read() on the same object does not mix
// with the first. The entries of attached_trees go together with the samples, and four states
// stand until a sequence type is known.
void Alignment::reset() {
    data.clear();
    ref_seq.clear();
    attached_trees.clear();
    num_states = 4;
    aln_format = IN_AUTO;
    seq_type = SeqRegion::SEQ_AUTO;
}

namespace {

std::string upper_case(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    for (char &c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The character that the writers print for a difference: N runs stay apart from gaps.
char output_char(StateType type, SeqRegion::SeqType seq_type) {
    // convertState2Char gives '-' for N as well as for a gap, so N is caught here first; otherwise
    // an N run would come back as a gap when the output is read. Protein uses 'X' because 'N' is
    // asparagine there.
    if (type == TYPE_N) return seq_type == SeqRegion::SEQ_PROTEIN ? 'X' : 'N';
    return Alignment::convertState2Char(type, seq_type);
}

} // namespace

// Ignores case, so "fasta" and "FASTA" are the same. An unfamiliar name gives IN_UNKNOWN and no
// exception; read() treats that value like IN_AUTO, so a caller who wants to refuse such a name
// has to test for it before reading.
Alignment::InputType Alignment::parseAlnFormat(const std::string &n_format) {
    std::string format = upper_case(n_format);
    if (format == "FASTA") return IN_FASTA;
    if (format == "PHYLIP") return IN_PHYLIP;
    if (format == "FERROW") return IN_FERROW;
    if (format == "AUTO") return IN_AUTO;
    return IN_UNKNOWN;
}

// Expects upper case, as the callers have converted their text already. Gap and unknown signs work
// for each sequence type, but letters need seq_type to be DNA or protein: with the type still
// undecided a letter ends in the exception at the bottom.
StateType Alignment::convertChar2State(char input_state) const {
    switch (input_state) {
    case '-':
        return TYPE_GAP;
    case '?':
    case '.':
    case '~':
        return TYPE_N;
    default:
        break;
    }
    if (seq_type == SeqRegion::SEQ_DNA) {
        switch (input_state) {
        case 'A': return 0;
        case 'C': return 1;
        case 'G': return 2;
        case 'T':
        case 'U': return 3;
        // The ambiguity codes are sets of bases: with A=1, C=2, G=4 and T=8, the code is the sum
        // plus 3. M (A or C) is 1+2+3 = 6, and B (C, G or T) is 2+4+8+3 = 17. They all lie above
        // the four plain states, so a comparison with num_states tells them apart.
        case 'M': return 6;
        case 'R': return 8;
        case 'S': return 9;
        case 'V': return 10;
        case 'W': return 12;
        case 'Y': return 13;
        case 'H': return 14;
        case 'K': return 15;
        case 'D': return 16;
        case 'B': return 17;
        case 'N':
        case 'O':
        case 'X': return TYPE_N;
        default: break;
        }
    } else if (seq_type == SeqRegion::SEQ_PROTEIN) {
        switch (input_state) {
        // B, Z and J are the protein ambiguity letters and get the codes after the 20 plain
        // states, which are the indexes of the letters in symbols_protein. convertState2Char uses
        // the same numbers, so the two functions have to change together.
        case 'B': return 20;
        case 'Z': return 21;
        case 'J': return 22;
        case 'O':
        case 'U':
        case 'X':
        case '*': return TYPE_N;
        default: break;
        }
        if (input_state != 0) {
            const char *found = std::find(symbols_protein, symbols_protein + 20, input_state);
            if (found != symbols_protein + 20) return static_cast<StateType>(found - symbols_protein);
        }
    }
    throw std::invalid_argument(std::string("Unrecognized character ") + input_state);
}

// The way back from convertChar2State, but not an exact inverse: U returns as T, and N and gap
// both become '-'. Writers that must keep N apart go through output_char.
char Alignment::convertState2Char(const StateType &state, const SeqRegion::SeqType &seqtype) {
    if (state == TYPE_N || state == TYPE_GAP) return '-';
    if (state > 254) return '?';
    if (seqtype == SeqRegion::SEQ_DNA) {
        switch (state) {
        case 0: return 'A';
        case 1: return 'C';
        case 2: return 'G';
        case 3: return 'T';
        case 6: return 'M';
        case 8: return 'R';
        case 9: return 'S';
        case 10: return 'V';
        case 12: return 'W';
        case 13: return 'Y';
        case 14: return 'H';
        case 15: return 'K';
        case 16: return 'D';
        case 17: return 'B';
        default: return '?';
        }
    }
    if (seqtype == SeqRegion::SEQ_PROTEIN) {
        if (state < 20) return symbols_protein[state];
        if (state == 20) return 'B';
        if (state == 21) return 'Z';
        if (state == 22) return 'J';
        return '-';
    }
    return '*';
}

// To be called whenever detection changes seq_type, because parseRefSeq, computeSeqDistance and
// extractMutations use num_states as the limit between plain and ambiguous states. Types other
// than protein count as four states.
void Alignment::updateNumStates() { num_states = seq_type == SeqRegion::SEQ_PROTEIN ? 20 : 4; }

// Decides by share of characters, over all sequences together. More than 90% of A, C, G, T and U
// means DNA; failing that, more than 90% of letters means protein; else the type is unknown. Only
// upper-case bases are counted as nucleotides, so the text has to be converted beforehand.
SeqRegion::SeqType Alignment::detectSequenceType(StrVector &sequences) const {
    auto start = std::chrono::steady_clock::now();
    size_t sequenceCount = sequences.size();
    assert(sequenceCount > 0);
    uint64_t num_nucleotide = 0, num_non_gap = 0, num_letter = 0;
    for (const std::string &sequence : sequences) {
        for (char c : sequence) {
            switch (c) {
            case 'A':
            case 'C':
            case 'G':
            case 'T':
            case 'U':
                ++num_nucleotide;
                ++num_non_gap;
                break;
            case '-':
            case '.':
            case '?':
                break;
            // N and X fit both kinds of data, so they stay out of the total that the shares are
            // taken of. ACGTNNNN has 4 nucleotides in a total of 4, a share of 1.0, and is DNA
            // despite being half N.
            case 'N':
            case 'X':
                ++num_letter;
                break;
            case '~':
                break;
            default:
                ++num_non_gap;
                if (isalpha(static_cast<unsigned char>(c))) ++num_letter;
            }
        }
    }
    SeqRegion::SeqType result = SeqRegion::SEQ_UNKNOWN;
    // The cast makes this a floating-point division; between integers the share would be cut to 0
    // or 1 for ordinary DNA. DNA is tested first because bases are letters too and would also pass
    // the protein test.
    if (static_cast<double>(num_nucleotide) / num_non_gap > 0.9)
        result = SeqRegion::SEQ_DNA;
    else if (static_cast<double>(num_letter + num_nucleotide) / num_non_gap > 0.9)
        result = SeqRegion::SEQ_PROTEIN;
    if (verbose_mode >= VB_DEBUG) {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::cout << "Sequence Type detection took " << elapsed.count() << " seconds." << std::endl;
        if (result == SeqRegion::SEQ_DNA) std::cout << "DNA data detected." << std::endl;
        if (result == SeqRegion::SEQ_PROTEIN) std::cout << "Protein data detected." << std::endl;
    }
    return result;
}

// Each difference costs hamming_weight, and runs and ambiguous states add a little on top. With
// weight 1000, a substitution and a gap of 5 sites give 2*1000 + 5 = 2005, while a single DNA
// ambiguity code gives 1001. With so large a weight the number of differences dominates and the
// extra mostly separates samples with equal counts.
PositionType Alignment::computeSeqDistance(const Sequence &sequence, RealNumType hamming_weight) const {
    PositionType sum = 0;
    for (const Mutation &mutation : sequence) {
        // R stands for "same as the reference", so it has no place in a list of differences and is
        // refused instead of counted.
        if (mutation.type == TYPE_R)
            throw std::logic_error("Sorry! Something went wrong. Invalid mutation type (type R).");
        if (mutation.type >= TYPE_O && mutation.type <= TYPE_GAP)
            sum += mutation.length;
        else if (mutation.type >= num_states)
            sum += 1;
    }
    return static_cast<PositionType>(hamming_weight * sequence.size()) + sum;
}

namespace {

// The quicksort that fixes the order of equal distances; every swap is applied to idx too.
void sort_distances(std::vector<PositionType> &d, std::vector<size_t> &idx, long l, long r) {
    // The left part is sorted by recursion and the right part by going round this loop with a new
    // l. The sort is not stable: three equal distances leave idx as 2, 1, 0. Files are written to
    // match exactly this behaviour, so another pivot or comparison here would change the sample
    // order after a write and a read.
    while (l <= r) {
        PositionType pivot = d[(l + r) / 2];
        long i = l, j = r;
        while (i <= j) {
            while (d[i] < pivot) ++i;
            while (d[j] > pivot) --j;
            // Equal elements are swapped as well, since both scans stop at the pivot's value. That
            // moves i and j on when the distances are all the same, and it is also what reorders
            // ties.
            if (i <= j) {
                std::swap(d[i], d[j]);
                std::swap(idx[i], idx[j]);
                ++i;
                --j;
            }
        }
        if (l < j) sort_distances(d, idx, l, j);
        // Nothing is left on the right. Without this test the loop could go on with a range of one
        // element; the recursive call above is guarded in the same manner.
        if (i >= r) return;
        l = i;
    }
}

} // namespace

// Gives, for each place in the output, the index in data of the sample to write there. It runs the
// sort of sortSeqsByDistances on the present distances and inverts the permutation found. The
// result counts on a later read computing the same distances, with the same weight of 1000.
std::vector<size_t> Alignment::getWriteOrder() const {
    const size_t n = data.size();
    std::vector<PositionType> distances(n);
    std::vector<size_t> idx(n), order(n);
    for (size_t i = 0; i < n; ++i) {
        distances[i] = computeSeqDistance(data[i], 1000);
        idx[i] = i;
        order[i] = i;
    }
    // Samples not in reading order (an alignment built in memory) cannot be kept by a read.
    if (n == 0 || !std::is_sorted(distances.begin(), distances.end())) return order;
    // On sorted distances the quicksort only swaps equal ones, and it does the same on every
    // read of the same distances: writing sample k where the sort will take it from puts it
    // back at k.
    sort_distances(distances, idx, 0, static_cast<long>(n) - 1);
    // idx[k] is the place in the file from which the sort will fetch its k-th sample, so sample k
    // has to be written there. For three samples of equal distance idx is 2, 1, 0: they are
    // written as 2, 1, 0, and the sort on reading turns them round again.
    for (size_t k = 0; k < n; ++k) order[idx[k]] = k;
    return order;
}

// Puts the samples in ascending distance from the reference. The weight must stay equal to the one
// in getWriteOrder, or written files would no longer keep their order.
void Alignment::sortSeqsByDistances() {
    const size_t n = data.size();
    std::vector<PositionType> distances(n);
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i) {
        distances[i] = computeSeqDistance(data[i], 1000);
        idx[i] = i;
    }
    if (n > 0) sort_distances(distances, idx, 0, static_cast<long>(n) - 1);
    std::vector<Sequence> sorted;
    sorted.reserve(n);
    // idx is a permutation, so each sample is moved out exactly once and none is read after its
    // move.
    for (size_t i = 0; i < n; ++i) sorted.push_back(std::move(data[idx[i]]));
    data = std::move(sorted);
}

// parseRefSeq stores only states below num_states, so the text holds plain letters without gaps or
// ambiguity codes.
std::string Alignment::getRefSeqStr() const {
    std::string ref_sequence(ref_seq.size(), ' ');
    const size_t seq_length = ref_seq.size();
    for (size_t i = 0; i < seq_length; ++i) ref_sequence[i] = convertState2Char(ref_seq[i], seq_type);
    assert(ref_sequence.length() == seq_length);
    return ref_sequence;
}

// Starts from the reference text and paints each difference over it, a run over its whole length.
// Reference ACGTAC with a gap of 2 at position 2 gives AC--AC. The caller passes the text from
// getRefSeqStr, so that it is built once for all samples.
std::string Alignment::getSeqString(const std::string &ref_sequence, const Sequence *sequence) const {
    std::string text = ref_sequence;
    for (const Mutation &mutation : *sequence) {
        char c = output_char(mutation.type, seq_type);
        for (PositionType i = 0; i < mutation.length; ++i) text[mutation.position + i] = c;
    }
    return text;
}

// Fills ref_seq and also edits the text it is given: extractMutations compares characters with
// that text, so text and states have to agree site by site. Characters that convertChar2State does
// not know throw in both modes; strict only decides about known but ambiguous ones.
void Alignment::parseRefSeq(std::string &ref_sequence, bool strict) {
    assert(ref_sequence.length() > 0);
    ref_seq.resize(ref_sequence.length());
    for (char &c : ref_sequence) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < ref_sequence.length(); ++i) {
        StateType state = convertChar2State(ref_sequence[i]);
        if (state >= num_states) {
            // A FERROW reference is what its differences were taken against, so an ambiguous site
            // there is an error. The message counts sites from 1, hence i + 1.
            if (strict)
                throw std::logic_error(std::string("Invalid reference state ") + ref_sequence[i] + " found at site " +
                                       convertPosTypeToString(static_cast<PositionType>(i + 1)) +
                                       ". Ambiguous/unrecognized characters are invalid for the reference sequence.");
            bool lettered = seq_type == SeqRegion::SEQ_DNA || seq_type == SeqRegion::SEQ_PROTEIN;
            // A reference for FASTA or PHYLIP may hold N or an ambiguity code, for instance where
            // generateRef found mostly N. Such a site becomes state 0 in both text and ref_seq,
            // and samples with N there then get a difference.
            ref_sequence[i] = lettered ? 'A' : '*';
            state = 0;
        }
        ref_seq[i] = state;
    }
}

// ---------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------

void Alignment::read(std::istream &in, const std::string &ref_seq_str, InputType format,
                     SeqRegion::SeqType seqtype) {
    // The other read() and the constructors lead here. Data of an earlier read is gone even when
    // this one fails, because reset() comes before the parsing.
    if (verbose_mode >= VB_MED) std::cout << "Reading an alignment" << std::endl;
    reset();
    if (format == IN_AUTO || format == IN_UNKNOWN) {
        // Detection rewinds the stream when it is done, so the reader chosen below starts at the
        // first character again.
        aln_format = detectInputFile(in);
        if (aln_format == IN_UNKNOWN) throw std::invalid_argument("Failed to detect the format from the alignment!");
    } else {
        aln_format = format;
    }
    try {
        // An unknown type is handled as a request to detect it. The readers look at seq_type and
        // replace it, together with num_states, only when the caller gave no definite type.
        seq_type = seqtype == SeqRegion::SEQ_UNKNOWN ? SeqRegion::SEQ_AUTO : seqtype;
        num_states = seqtype == SeqRegion::SEQ_PROTEIN ? 20 : 4;
        if (aln_format == IN_FERROW) {
            if (!ref_seq_str.empty() && verbose_mode >= VB_MIN)
                outWarning("Ignore the input reference as it must be already specified in the FERROW format");
            readFerrow(in);
        } else {
            readFastaOrPhylip(in, ref_seq_str);
        }
        // Done before the sort, so duplicates are reported in the order of the input. The readers
        // may shorten or change names, which is why the test waits until they have finished.
        checkUniqueNames();
        sortSeqsByDistances();
        // Tested after the parsing because a detected protein type is known only then. A protein
        // type given by the caller ends here too.
        if (num_states > 4)
            throw std::invalid_argument("Look like you're using the wrong (DNA) compilation version for Protein "
                                        "data. Please use the version for Protein data (*-aa) instead.");
    } catch (const std::ios_base::failure &) {
        throw;
    } catch (const std::logic_error &e) {
        // The readers throw various kinds of std::logic_error; callers get them as
        // std::invalid_argument with the message unchanged.
        throw std::invalid_argument(e.what());
    }
}

void Alignment::read(const std::string &aln_filename, const std::string &ref_seq_str, InputType format,
                     SeqRegion::SeqType seqtype) {
    if (aln_filename.empty()) throw std::invalid_argument("Please specify an alignnment file");
    std::ifstream in;
    // Set before opening, so that a failed open arrives as an exception and can be turned into a
    // FileError naming the file. The readers later reduce the mask to badbit, as reaching the end
    // of the input is normal for them.
    in.exceptions(std::ios::failbit | std::ios::badbit);
    try {
        open_input_stream(in, aln_filename);
    } catch (const std::ios_base::failure &) {
        throw FileError("File not found or incorrect input, pls check it again. " + aln_filename);
    }
    read(in, ref_seq_str, format, seqtype);
    in.close();
}

// Collects the repeated names, one line each, and throws once at the end, so the user sees them
// all in one run. A name used three times is listed twice, as the first use is no duplicate.
void Alignment::checkUniqueNames() const {
    // two samples of one name would be one leaf of the tree: the names as the tree will show
    // them must differ
    std::unordered_set<std::string> seen;
    std::string duplicated;
    for (const Sequence &sequence : data)
        if (!seen.insert(sequence.seq_name).second)
            duplicated += (duplicated.empty() ? "" : "\n") + std::string("The sequence name ") + sequence.seq_name +
                          " is duplicated";
    if (!duplicated.empty()) throw std::invalid_argument(duplicated);
}

// The order of steps matters: sequences are read, their type is settled, the reference is chosen
// and parsed with that type, and only then can differences be extracted.
void Alignment::readFastaOrPhylip(std::istream &in, const std::string &ref_seq_str) {
    assert(aln_format != IN_UNKNOWN);
    StrVector sequences, names;
    readSequences(in, sequences, names, aln_format, true);
    assert(sequences.size() > 0);
    // PHYLIP needs no such test, because readPhylip compares the lengths while it reads. Equal
    // lengths are required before generateRef, which indexes each sequence by the sites of the
    // first.
    if (aln_format == IN_FASTA) {
        for (size_t i = 1; i < sequences.size(); ++i)
            if (sequences[i].length() != sequences[0].length())
                throw std::logic_error("Sequence " + names[i] + " has a different length compared to the first sequence.");
    }
    // Records without sequence text would leave nothing to build a reference from.
    if (sequences[0].empty()) throw std::invalid_argument("No sequence data found in the alignment");
    // Sequences of nothing but N, gaps and '?' carry no state: the type detection would take
    // the N for asparagine, and a reference built from them has no state to start from.
    const bool no_state = std::all_of(sequences.begin(), sequences.end(), [](const std::string &sequence) {
        return sequence.find_first_not_of("Nn-?.") == std::string::npos;
    });
    if (no_state)
        throw std::invalid_argument("Every sequence of the alignment consists of N, gaps and '?' only: there is no "
                                    "state to infer a tree from");
    if (seq_type == SeqRegion::SEQ_AUTO || seq_type == SeqRegion::SEQ_UNKNOWN) {
        seq_type = detectSequenceType(sequences);
        updateNumStates();
    }
    // A copy even when the caller supplies the reference, since parseRefSeq changes the text. A
    // supplied reference of another length is noticed in extractMutations.
    std::string ref_sequence = ref_seq_str.empty() ? generateRef(sequences) : ref_seq_str;
    parseRefSeq(ref_sequence, false);
    assert(ref_sequence.length() > 0);
    extractMutations(sequences, names, ref_sequence);
}

// Also serves readRefSeq, which switches off the minimum of three sequences because one record is
// enough for a reference. Results are added to the two vectors, with names and sequences at
// matching indexes.
void Alignment::readSequences(std::istream &in, StrVector &sequences, StrVector &seq_names, InputType format,
                              bool check_min_seqs) {
    InputType n_aln_format = format;
    if (n_aln_format == IN_AUTO || n_aln_format == IN_UNKNOWN) n_aln_format = detectInputFile(in);
    assert(n_aln_format != IN_AUTO && n_aln_format != IN_UNKNOWN);
    if (verbose_mode >= VB_MAX) std::cout << "Reading alignment from a stream..." << std::endl;
    if (n_aln_format == IN_FASTA)
        readFasta(in, sequences, seq_names, check_min_seqs);
    else if (n_aln_format == IN_PHYLIP)
        readPhylip(in, sequences, seq_names, check_min_seqs);
    else
        throw std::logic_error("Please input an alignment in FASTA or PHYLIP format!");
}

namespace {

void check_min_sequences(size_t count, bool check_min_seqs) {
    // Counts and names come from the input, so this throws instead of asserting.
    if (check_min_seqs && count < 3)
        throw std::logic_error("There must be at least " + convertPosTypeToString(3) + " sequences");
}

// Names are made safe for tree texts as FERROW names are; every changed name is reported
// (all of them when the first-word shortening needed more than one word).
void finish_names(StrVector &names, const StrVector &shortened, bool report_all) {
    // names holds the text from the file and shortened the proposed replacement. A first word that
    // replaces a longer header is not reported on its own, as that is ordinary for FASTA; a change
    // made by renameString is.
    for (size_t k = 0; k < names.size(); ++k) {
        std::string name = shortened[k];
        bool renamed = renameString(name);
        if ((report_all || renamed) && name != names[k] && verbose_mode >= VB_MIN)
            std::cout << "NOTE: Change sequence name '" << names[k] << "' -> " << name << std::endl;
        names[k] = name;
    }
}

} // namespace

void Alignment::readFasta(std::istream &in, StrVector &sequences, StrVector &seq_names, bool check_min_seqs) {
    // With failbit in the mask, as the file version of read() sets it, the end of the input would
    // throw instead of ending the loop.
    in.exceptions(std::ios::badbit);
    PositionType line_num = 1;
    std::string line;
    for (; safeGetline(in, line); ++line_num) {
        if (line.empty()) continue;
        if (line[0] == '>') {
            std::string name = line.substr(1);
            trimString(name);
            seq_names.push_back(name);
            sequences.emplace_back();
        } else {
            if (sequences.empty()) throw std::logic_error("First line must begin with '>' to define sequence name");
            // A sequence may cover several lines; each is appended to the record opened by the
            // last '>' line.
            processSeq(sequences.back(), line, line_num);
        }
    }
    // The end-of-input state has to be cleared before the seek can work. Rewinding leaves the
    // stream ready for another reader.
    in.clear();
    in.seekg(0, std::ios::beg);
    check_min_sequences(sequences.size(), check_min_seqs);

    // Names become their first word when that is unique, else their first words joined by '_'.
    const size_t n = seq_names.size();
    StrVector shortened(n), rest = seq_names;
    int pass = 1;
    // Each pass adds one more word to every name that still has words, not just to those that
    // clash. "A x" and "A y" both give "A" in pass 1, then "A_x" and "A_y" in pass 2. After four
    // passes the names are taken as they are, and checkUniqueNames decides about any that remain
    // equal.
    for (; pass <= 4; ++pass) {
        std::unordered_set<std::string> seen;
        bool duplicated = false;
        for (size_t k = 0; k < n; ++k) {
            if (rest[k].empty()) continue;
            size_t p = rest[k].find_first_of(" \t");
            if (p != std::string::npos) {
                shortened[k] += rest[k].substr(0, p);
                rest[k] = "_" + rest[k].substr(p + 1);
            } else {
                shortened[k] += rest[k];
                rest[k].clear();
            }
            if (!duplicated) {
                if (seen.count(shortened[k]))
                    duplicated = true;
                else
                    seen.insert(shortened[k]);
            }
        }
        if (!duplicated) break;
    }
    // A second pass means that names differ from the usual first word, so all changed names are
    // then reported.
    finish_names(seq_names, shortened, pass > 1);
}

// Reads the header, then rows that are dealt out to the sequences in turn, so interleaved blocks
// fall into place. Only the first row of a sequence carries its name; later rows are all sequence
// text. Blank lines between blocks are skipped.
void Alignment::readPhylip(std::istream &in, StrVector &sequences, StrVector &seq_names, bool check_min_seqs) {
    in.exceptions(std::ios::badbit);
    PositionType line_num = 1;
    size_t seq_id = 0, num_seqs = 0, declared_sites = 1, rows = 0;
    bool header_read = false;
    std::string line;
    for (; safeGetline(in, line); ++line_num) {
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string::npos) line.erase(cut);
        if (line.empty()) continue;
        if (!header_read) {
            std::istringstream header(line);
            unsigned long n_seqs = 0, n_sites = 0;
            if (!(header >> n_seqs >> n_sites) || n_seqs == 0)
                throw std::logic_error("Invalid PHYLIP format. First line must contain number of sequences and sites");
            check_min_sequences(n_seqs > 2 ? 3 : n_seqs, check_min_seqs);
            if (n_sites == 0) throw std::logic_error("No alignment columns");
            num_seqs = n_seqs;
            declared_sites = n_sites;
            // All slots are made in advance, and an empty name marks a sequence whose first row
            // has not come yet.
            seq_names.assign(num_seqs, "");
            sequences.assign(num_seqs, "");
            header_read = true;
            continue;
        }
        ++rows;
        std::string rest = line;
        if (seq_names[seq_id].empty()) {
            size_t p = line.find_first_of(" \t");
            // With a blank or tab in the line the name ends there, however long it is. Without
            // one, the first 10 characters are the name and the rest is sequence. A first row that
            // begins with a blank yields an empty name and is refused.
            if (p != std::string::npos) {
                seq_names[seq_id] = line.substr(0, p);
                rest = line.substr(p);
            } else {
                seq_names[seq_id] = line.substr(0, 10);
                rest = line.length() > 10 ? line.substr(10) : "";
            }
            if (seq_names[seq_id].empty())
                throw std::logic_error("Line " + convertPosTypeToString(line_num) + ": Missing sequence name");
        }
        size_t old_length = sequences[seq_id].length();
        processSeq(sequences[seq_id], rest, line_num);
        // A row that adds no characters, such as a name alone on its line, does not move on to the
        // next sequence, so the text may follow on the line below.
        if (sequences[seq_id].length() != old_length) {
            // After each row a sequence must be as long as the first one, which was extended at
            // the start of the block. With rows of 5 sites, the second sequence reaches 10 in
            // block two just after the first did.
            if (sequences[seq_id].length() != sequences[0].length())
                throw std::logic_error("Line " + convertPosTypeToString(line_num) + ": Sequence " + seq_names[seq_id] +
                                       " has wrong sequence length " +
                                       convertPosTypeToString(static_cast<PositionType>(sequences[seq_id].length())) +
                                       "\n");
            // Wraps to 0 after the last sequence, so a value other than 0 at the end of the input
            // means that a block was left incomplete.
            seq_id = (seq_id + 1) % num_seqs;
        }
    }
    // More sequences than the header says are read as further blocks of the first ones, their
    // names as states: the sequences then hold more characters than the header's sites. The
    // actual count is estimated from the rows read and the blocks they make of the header's
    // sites, so that the message names it rather than an index.
    size_t characters = 0;
    for (const std::string &sequence : sequences) characters += sequence.length();
    const bool too_long = !sequences.empty() && sequences[0].length() > declared_sites;
    if (seq_id != 0 || too_long) {
        // Header "3 10" but six rows with names of 4 letters: the last three rows add 14
        // characters each, so there are 30 + 42 = 72. 6*10/72 is 0.83, rounded to 1 block, and 6
        // rows over 1 block give 6 sequences. Without characters one block is assumed, and the
        // lower limit of 1 below prevents a division by zero.
        const double blocks = characters ? std::round(double(rows) * double(declared_sites) / double(characters)) : 1.0;
        const size_t actual = rows / static_cast<size_t>(std::max(1.0, blocks));
        if (seq_id != 0 || actual != num_seqs)
            throw std::logic_error("Number of sequences " + convertPosTypeToString(static_cast<PositionType>(num_seqs)) +
                                   " (in the header) is different from the actual number of sequences " +
                                   convertPosTypeToString(static_cast<PositionType>(actual)));
    }
    in.clear();
    in.seekg(0, std::ios::beg);
    // PHYLIP names are not shortened, so the proposal equals the name itself and only changes made
    // by renameString are reported.
    finish_names(seq_names, StrVector(seq_names), false);
}

// Appends the cleaned characters of one line to the sequence, in upper case. Letters and digits
// are let through without a look at the sequence type; whether they mean a state is decided later
// by convertChar2State.
void Alignment::processSeq(std::string &sequence, std::string &line, PositionType line_num) const {
    for (size_t i = 0; i < line.length(); ++i) {
        // As a signed value, a byte above 127 is negative and is passed over by the next test
        // along with blanks and control characters.
        signed char c = static_cast<signed char>(line[i]);
        if (c <= ' ') continue;
        if (isalnum(static_cast<unsigned char>(c))) {
            sequence += static_cast<char>(toupper(static_cast<unsigned char>(c)));
        } else if (c == '-' || c == '.' || c == '*' || c == '?' || c == '~') {
            sequence += static_cast<char>(c);
        } else if (c == '(' || c == '{') {
            // A bracketed group describes one site with several possible characters, so it must
            // add exactly one character or the following sites would shift. "A{CG}T" becomes
            // "A?T". Either closing sign ends the group, which has to close on the same line.
            size_t close = line.find_first_of(")}", i + 1);
            if (close == std::string::npos)
                throw std::logic_error("Line " + convertPosTypeToString(line_num) +
                                       ": No matching close-bracket ) or } found");
            sequence += '?';
            if (verbose_mode >= VB_MIN)
                std::cout << "NOTE: Line " << line_num << ": " << line.substr(i, close - i + 1)
                          << " is treated as unknown character" << std::endl;
            // Places i on the closing bracket; the loop's own step then goes past it.
            i = close;
        } else {
            throw std::logic_error("Line " + convertPosTypeToString(line_num) + ": Unrecognized character " +
                                   std::string(1, static_cast<char>(c)));
        }
    }
}

// Chooses one character per site. Gaps are counted but never chosen, so a column of gaps alone
// keeps the default character. N and ambiguity codes can be chosen; parseRefSeq then replaces them
// by state 0.
std::string Alignment::generateRef(StrVector &sequences) const {
    assert(sequences.size() > 0);
    assert(sequences[0].length() > 0);
    if (verbose_mode >= VB_MAX) std::cout << "Generating a reference sequence from the input alignment..." << std::endl;
    const char default_char = seq_type == SeqRegion::SEQ_DNA || seq_type == SeqRegion::SEQ_PROTEIN ? 'A' : '*';
    // Rounded down, so it is 2 for five sequences. The first character to reach it in sample order
    // is taken and the rest of the column is not looked at, which saves time on long alignments
    // but makes the result depend on the order of the samples.
    const size_t threshold = static_cast<size_t>(sequences.size() * 0.5);
    const size_t seq_length = sequences[0].length();
    std::string ref_str(seq_length, default_char);
    for (size_t i = 0; i < seq_length; ++i) {
        std::map<char, size_t> counts;
        bool chosen = false;
        for (const std::string &sequence : sequences) {
            char c = sequence[i];
            size_t count = ++counts[c];
            if (c != '-' && count >= threshold) {
                ref_str[i] = c;
                chosen = true;
                break;
            }
        }
        if (chosen) continue;
        // No character reached the threshold, so the most frequent one is taken. The map is
        // ordered by character and the test below is strict, so a tie goes to the smaller one:
        // with C and G twice each among eight sequences, C is chosen.
        size_t best = 0;
        for (const auto &entry : counts) {
            if (entry.first == '-') continue;
            if (entry.second > best) {
                best = entry.second;
                ref_str[i] = entry.first;
            }
        }
    }
    assert(ref_str.length() == sequences[0].length());
    return ref_str;
}

// Needs ref_seq filled by parseRefSeq from this same ref_sequence, because both are compared at
// each site. Differences are added from left to right, so every sample's list is in position order
// without sorting.
void Alignment::extractMutations(const StrVector &str_sequences, const StrVector &seq_names,
                                 const std::string &ref_sequence) {
    assert(str_sequences.size() > 0);
    assert(str_sequences.size() == seq_names.size());
    assert(ref_sequence.length() > 0);
    data.clear();
    const PositionType seq_length = static_cast<PositionType>(ref_sequence.length());
    // A site equals the reference when its character or its state does (U against T).
    auto same_as_ref = [&](char c, PositionType i) {
        if (c == ref_sequence[i]) return true;
        // Gaps and DNA N are differences at every site, so a run of them is never broken by the
        // reference. In protein data N is an amino acid and goes on to the comparison of states.
        if (c == '-' || (c == 'N' && seq_type == SeqRegion::SEQ_DNA)) return false;
        StateType state = convertChar2State(c);
        return state < num_states && state == ref_seq[i];
    };
    for (size_t k = 0; k < str_sequences.size(); ++k) {
        const std::string &sequence = str_sequences[k];
        if (static_cast<PositionType>(sequence.length()) != seq_length)
            throw std::logic_error("The sequence length of " + seq_names[k] + " (" +
                                   convertPosTypeToString(static_cast<PositionType>(sequence.length())) +
                                   ") is different from that of the reference sequence (" +
                                   convertPosTypeToString(seq_length) + ")!");
        data.emplace_back(std::string(seq_names[k]));
        Sequence &seq = data.back();
        // 0 means that no run is open. Reference ACGTAC against AC--NC: the gap run opens at 2 and
        // is closed at 4 with length 2, an N run opens at 4 and is closed at 5 with length 1, and
        // the final C equals the reference.
        char run_char = 0;
        PositionType run_start = 0;
        for (PositionType i = 0; i < seq_length; ++i) {
            char c = sequence[i];
            if (run_char != 0) {
                if (c == run_char && !same_as_ref(c, i)) continue;
                addMutation(&seq, run_char, run_start, i - run_start);
                // The character that ended the run has not been handled yet; it goes on to the
                // tests below and may open a new run at once.
                run_char = 0;
            }
            if (same_as_ref(c, i)) continue;
            if (c == '-' || (c == 'N' && seq_type == SeqRegion::SEQ_DNA)) {
                run_char = c;
                run_start = i;
            } else {
                // One entry per site. That includes '?', which converts to N but is not gathered
                // into runs, so two neighbouring '?' give two entries of length 1.
                addMutation(&seq, c, i);
            }
        }
        // A run that reaches the last site meets no other character to close it, so it is added
        // here.
        if (run_char != 0) addMutation(&seq, run_char, run_start, seq_length - run_start);
    }
}

void Alignment::addMutation(Sequence *sequence, char state_char, PositionType pos, PositionType length) const {
    assert(sequence);
    assert(pos >= 0);
    // -1 means that no length was given and the constructor without a length is used. Other
    // lengths go through the checks of the Mutation constructor.
    if (length == -1)
        sequence->emplace_back(convertChar2State(state_char), pos);
    else
        sequence->emplace_back(convertChar2State(state_char), pos, length);
}

// Finds one sequence by name in a FASTA or PHYLIP file and returns its text as processSeq left it;
// states are checked only when the text is used as a reference. FERROW files are refused. The
// first matching name wins.
std::string Alignment::readRefSeq(const std::string &ref_filename, const std::string &seq_name) {
    if (!fileExists(ref_filename)) throw FileError("File not found " + ref_filename);
    if (seq_name.empty()) throw std::invalid_argument("Please specify the name of the reference sequence!");
    if (verbose_mode >= VB_MAX) std::cout << "Reading a reference sequence from an alignment file..." << std::endl;
    std::ifstream in;
    in.exceptions(std::ios::failbit | std::ios::badbit);
    try {
        open_input_stream(in, ref_filename);
    } catch (const std::ios_base::failure &) {
        throw std::logic_error("File not found or incorrect input, pls check it again. " + ref_filename);
    }
    InputType format = detectInputFile(in);
    if (format != IN_FASTA && format != IN_PHYLIP)
        throw std::invalid_argument("Failed to detect the format of the reference file " + ref_filename);
    StrVector sequences, names;
    readSequences(in, sequences, names, format, false);
    if (sequences.empty() || sequences[0].empty()) throw std::logic_error("No sequence found for the reference!");
    std::string wanted = upper_case(seq_name);
    // Names in the file have gone through renameString, so the wanted name is tried in that form
    // too. FASTA names were also cut to their first word where that is unique, and it is this
    // shortened name that has to match. Case is ignored.
    std::string wanted_renamed = wanted;
    renameString(wanted_renamed);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = upper_case(names[i]);
        if (name == wanted || name == wanted_renamed) return sequences[i];
    }
    throw std::invalid_argument("No sequence named " + seq_name + " found in the reference file " + ref_filename);
}

// Reads the reference first, then the samples as lists of differences. No full sequences are
// built, so memory follows the number of differences rather than samples times sites.
void Alignment::readFerrow(std::istream &in) {
    // Setting the mask throws at once if the stream has already failed. The next line then takes
    // failbit out again, so that the end of the input just ends the loops.
    in.exceptions(std::ios::failbit | std::ios::badbit);
    in.exceptions(std::ios::badbit);
    if (verbose_mode >= VB_MAX) std::cout << "Reading an alignment in FERROW format from a stream" << std::endl;
    PositionType line_num = 1;
    std::string line, seq_name;
    const char *ref_error = "FERROW file must start by >REF. Please check and try again!";

    // Header and reference line.
    bool ref_read = false;
    for (; safeGetline(in, line); ++line_num) {
        if (line.empty()) continue;
        if (line[0] == '>') {
            seq_name = upper_case(line.substr(1));
            if (seq_name != "REF" && seq_name != "REFERENCE") throw std::logic_error(ref_error);
            continue;
        }
        if (seq_name != "REF" && seq_name != "REFERENCE") throw std::logic_error(ref_error);
        line = upper_case(line);
        // The type is judged from the reference alone, as the difference lines cannot be converted
        // before it is known.
        if (seq_type == SeqRegion::SEQ_AUTO || seq_type == SeqRegion::SEQ_UNKNOWN) {
            StrVector ref_lines{line};
            seq_type = detectSequenceType(ref_lines);
            updateNumStates();
        }
        parseRefSeq(line, true);
        ref_read = true;
        // The break skips the loop's own step, so the line is counted here; otherwise line numbers
        // in later messages would be one too low. The reference is this single line, and a further
        // line of it would be taken for a difference and refused.
        ++line_num;
        break;
    }
    if (!ref_read) throw std::invalid_argument("No reference sequence found in the FERROW input");
    seq_name.clear();
    const PositionType seq_length = static_cast<PositionType>(ref_seq.size());
    const std::string length_text = convertPosTypeToString(seq_length);

    // Differences of the current sample with the lines they came from: they are put in
    // position order and overlapping ones are refused when the sample is complete.
    std::vector<Mutation> pending;
    std::vector<PositionType> pending_lines;
    bool have_sample = false;
    auto finish_sample = [&]() {
        // Sorts indexes rather than the differences themselves, so that each one can still be
        // matched with its line number in pending_lines.
        std::vector<size_t> order(pending.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return pending[a].position < pending[b].position; });
        std::vector<Mutation> sorted;
        sorted.reserve(pending.size());
        for (size_t k = 0; k < order.size(); ++k) {
            const Mutation &mutation = pending[order[k]];
            if (k > 0) {
                const Mutation &previous = pending[order[k - 1]];
                // The end of a difference is exclusive. A gap of 3 at file position 5 covers
                // 0-based sites 4 to 6, so 4 + 3 = 7: a difference at file position 7 (site 6)
                // overlaps, one at 8 (site 7) does not. Two differences at one site are refused as
                // well.
                if (previous.position + previous.length > mutation.position)
                    throw std::logic_error(
                        "Line " + convertPosTypeToString(std::max(pending_lines[order[k]], pending_lines[order[k - 1]])) +
                        ": overlapping differences in sequence " + seq_name);
            }
            sorted.push_back(mutation);
        }
        data.emplace_back(std::move(seq_name), std::move(sorted));
        // The name was moved from, so its content is unspecified until it is cleared.
        seq_name.clear();
        pending.clear();
        pending_lines.clear();
    };

    for (; safeGetline(in, line); ++line_num) {
        if (line.empty()) continue;
        if (line[0] == '>') {
            // A sample is complete only when the next header or the end of the input appears. One
            // without any difference lines is still added, with an empty list.
            if (have_sample) finish_sample();
            seq_name = line.substr(1);
            renameString(seq_name);
            if (seq_name.empty())
                throw std::logic_error("Empty sequence name found at line " + convertPosTypeToString(line_num) +
                                       ". Please check and try again!");
            have_sample = true;
            continue;
        }
        if (!have_sample)
            throw std::logic_error("Line " + convertPosTypeToString(line_num) +
                                   ": difference before the first sequence name");
        long tabs = std::count(line.begin(), line.end(), '\t');
        if (tabs < 1 || tabs > 2)
            throw std::logic_error("Invalid input. Each difference must be presented be <Type>    <Position>  "
                                   "[<Length>]. Please check and try again!");
        std::istringstream fields(line);
        std::string type_token, pos_token, length_token;
        fields >> type_token >> pos_token;
        // A line of blanks and tabs yields no type. The blank put in here makes convertChar2State
        // throw its usual message for an unrecognized character.
        if (type_token.empty()) type_token = " ";
        StateType type = convertChar2State(static_cast<char>(toupper(static_cast<unsigned char>(type_token[0]))));
        PositionType pos = convert_int(pos_token.c_str());
        // File positions count from 1, stored ones from 0. This test comes before ref_seq[pos - 1]
        // is used below.
        if (pos < 1 || pos > seq_length)
            throw std::logic_error("<Position> must be greater than 0 and less than the reference sequence length (" +
                                   length_text + ")!");
        PositionType length = 1;
        if (fields >> length_token) {
            if (type == TYPE_N || type == TYPE_GAP) {
                length = convert_int(length_token.c_str());
                if (length < 1) throw std::logic_error("<Length> must be greater than 0!");
                // Computed in 64 bits so that a huge length cannot overflow and pass the test.
                // With 100 sites, position 98 and length 3 give 97 + 3 = 100, which fits; length 4
                // gives 101 and is refused.
                if (static_cast<int64_t>(pos) - 1 + length > seq_length)
                    throw std::logic_error("<Length> + <Position> must be less than the reference sequence length (" +
                                           length_text + ")!");
            } else if (verbose_mode >= VB_MED) {
                outWarning("Ignoring <Length> of " + length_token + ". <Length> is only appliable for 'N' or '-'.");
            }
        }
        if (type == TYPE_N || type == TYPE_GAP) {
            pending.emplace_back(type, pos - 1, length);
        } else {
            // A substitution that equals the reference is no difference, and usually means that
            // the file was made against another reference.
            if (type == ref_seq[pos - 1])
                throw std::logic_error("Mutation at position " + convertPosTypeToString(pos) + " in sequence " +
                                       seq_name +
                                       " is equal to reference nucleotide. Check reference and alignment are correct.");
            pending.emplace_back(type, pos - 1);
        }
        // Kept at the same index as the difference just added to pending, which finish_sample
        // depends on.
        pending_lines.push_back(line_num);
    }
    // No header follows the last sample, so it is completed here.
    if (have_sample) finish_sample();
    if (data.size() < 3) throw std::logic_error("The number of taxa must be at least " + convertPosTypeToString(3));
    in.clear();
    in.seekg(0, std::ios::beg);
}

// Judges by the first visible character: '>' leads on to the choice between FERROW and FASTA, a
// digit means the counts of a PHYLIP header. The stream is rewound in every case, so callers can
// read from the start.
Alignment::InputType Alignment::detectInputFile(std::istream &in) const {
    in.exceptions(std::ios::badbit);
    char c = 0;
    for (int i = 0; i < 21; ++i) {
        if (!(in >> c)) {
            c = 0;
            break;
        }
        if (static_cast<unsigned char>(c) > ' ') break;
    }
    in.clear();
    in.seekg(0, std::ios::beg);
    if (c == '>') return detectFERROWorFASTA(in);
    if (c >= '0' && c <= '9') return IN_PHYLIP;
    return IN_UNKNOWN;
}

// A first header other than REF or REFERENCE settles it as FASTA. Otherwise a FASTA file may
// simply have a sample of that name, and the line after the second header decides.
Alignment::InputType Alignment::detectFERROWorFASTA(std::istream &in) const {
    in.exceptions(std::ios::badbit);
    // FERROW begins with a header naming the reference; its first difference line holds a
    // tab, and a file of samples without differences has no such line at all.
    InputType result = IN_FERROW;
    int num_headers = 0;
    std::string line;
    while (safeGetline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '>') {
            if (num_headers == 0) {
                std::string name = upper_case(line.substr(1));
                if (name != "REF" && name != "REFERENCE") {
                    result = IN_FASTA;
                    break;
                }
            }
            ++num_headers;
            continue;
        }
        // Lines under the first header are the reference and look alike in both formats, so they
        // are passed over.
        if (num_headers < 2) continue;
        result = line.find('\t') != std::string::npos ? IN_FERROW : IN_FASTA;
        break;
    }
    in.clear();
    in.seekg(0, std::ios::beg);
    return result;
}

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

void Alignment::writeFERROW(std::ostream &out) const {
    // Writes the reference and then each sample's differences, with positions counted from 1. The
    // length column appears only for N and gaps, the types for which readFerrow accepts it.
    assert(data.size() > 0);
    out << ">REF\n" << getRefSeqStr() << "\n";
    for (size_t k : getWriteOrder()) {
        const Sequence &sequence = data[k];
        out << ">" << sequence.seq_name << "\n";
        for (const Mutation &mutation : sequence) {
            out << output_char(mutation.type, seq_type) << "\t" << mutation.position + 1;
            if (mutation.type == TYPE_N || mutation.type == TYPE_GAP) out << "\t" << mutation.length;
            out << "\n";
        }
    }
}

void Alignment::writeFASTA(std::ostream &out) const {
    assert(data.size() > 0);
    // Built once; getSeqString copies it for each sample and paints the differences over the copy.
    const std::string ref_sequence = getRefSeqStr();
    for (size_t k : getWriteOrder())
        out << ">" << data[k].seq_name << "\n" << getSeqString(ref_sequence, &data[k]) << "\n";
}

void Alignment::writePHYLIP(std::ostream &out) const {
    assert(data.size() > 0);
    // One column more than the longest name, and at least 10. A longest name of 4 gives 10
    // columns, one of 15 gives 16. So a blank follows every name, which is where readPhylip splits
    // the line.
    size_t width = 9;
    for (const Sequence &sequence : data) width = std::max(width, sequence.seq_name.length());
    ++width;
    const std::string ref_sequence = getRefSeqStr();
    out << data.size() << "\t" << ref_seq.size() << "\n";
    for (size_t k : getWriteOrder())
        out << std::left << std::setw(static_cast<int>(width)) << data[k].seq_name
            << getSeqString(ref_sequence, &data[k]) << "\n";
}

void Alignment::write(std::ostream &out, const InputType &format) const {
    assert(data.size() > 0);
    assert(format != IN_AUTO && format != IN_UNKNOWN);
    // IN_AUTO and IN_UNKNOWN name no writer; where assertions are compiled out they reach the
    // exception in the default case.
    switch (format) {
    case IN_PHYLIP:
        writePHYLIP(out);
        break;
    case IN_FERROW:
        writeFERROW(out);
        break;
    case IN_FASTA:
        writeFASTA(out);
        break;
    default:
        throw std::invalid_argument("Unsupported format for outputting the alignment!");
    }
}

void Alignment::write(const std::string &aln_filename, const InputType &format, bool overwrite) const {
    if (aln_filename.empty()) throw std::invalid_argument("Please specify a filename to output the alignment");
    assert(data.size() > 0);
    assert(format != IN_AUTO && format != IN_UNKNOWN);
    // Tested before anything is opened, so an existing file is left untouched unless overwrite is
    // set.
    if (!overwrite && fileExists(aln_filename))
        throw FileError("File " + aln_filename + " already exists. Please set overwrite = true to overwrite it.");
    writeOutputFile(aln_filename, [&](std::ostream &out) { write(out, format); });
}

std::istream &operator>>(std::istream &in, Alignment &aln) {
    // Reads from the beginning of the stream, wherever it stood, which allows writing to a string
    // stream and reading it back at once. Format and sequence type are both detected.
    in.clear();
    in.seekg(0, std::ios::beg);
    aln.read(in, "", Alignment::IN_AUTO, SeqRegion::SEQ_AUTO);
    return in;
}

std::ostream &operator<<(std::ostream &out, Alignment &aln) {
    assert(aln.data.size() > 0);
    // FERROW carries its own reference, so the text can be read back by operator>> without further
    // input.
    aln.writeFERROW(out);
    return out;
}

} // namespace verrin
