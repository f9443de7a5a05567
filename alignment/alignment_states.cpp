// Sequence types, the character-to-state tables, genetic codes and the conversion of state
// codes back to output text.
#include <omp.h>

#include <cstring>
#include <iostream>

#include "alignment/alignment.h"
#include "phylo-yaml/geneticcode.h"

// The position of a letter is its state code, so the order must not change. The final X sits at
// 20, a code that means B elsewhere, so convertState and buildStateMap treat X separately.
const char symbols_protein[] = "ARNDCQEGHILKMFPSTWYVX";
const char symbols_dna[] = "ACGT";
const char symbols_rna[] = "ACGU";
const char symbols_morph[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

namespace {

// Must equal the length of symbols_morph: ten digits plus A to V.
const int NUM_MORPH_SYMBOLS = 32;

// DNA letters and their codes (3 plus the base mask for ambiguity letters).
struct DnaLetter {
    char letter;
    int code;
};
// With A, C, G, T as mask bits 1, 2, 4, 8, R (A or G) is 3 + 5 = 8 and B (C, G or T) is 3 + 14 =
// 17. The full mask would give 18, the unknown state of DNA. T stands before U, so code 3 turns
// back into T.
const DnaLetter DNA_LETTERS[] = {{'A', 0},  {'C', 1},  {'G', 2},  {'T', 3},  {'U', 3},
                                 {'M', 6},  {'R', 8},  {'S', 9},  {'V', 10}, {'W', 12},
                                 {'Y', 13}, {'H', 14}, {'K', 15}, {'D', 16}, {'B', 17}};

// The DNA code of a letter, or -1.
int dna_letter_code(char c) {
    for (const DnaLetter &entry : DNA_LETTERS)
        if (entry.letter == c)
            return entry.code;
    return -1;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The five totals of the type detection.
struct TypeCounts {
    size_t nuc = 0, nongap = 0, letter = 0, digit = 0, bin = 0;
};

// Adds one sequence to the totals. Gap characters are ignored, and the bin count is a part of the
// digit count.
void count_characters(const std::string &seq, TypeCounts &counts) {
    for (char c : seq) {
        switch (c) {
        case '-':
        case '.':
        case '?':
        case '~':
            continue;
        case 'A':
        case 'C':
        case 'G':
        case 'T':
        case 'U':
            counts.nuc++;
            counts.nongap++;
            continue;
        case 'N':
        case 'X':
            // N and X count as letters but not as nongap, so they do not lower the nucleotide
            // share: 90 A and 20 N still give 90 / 90.
            counts.letter++;
            continue;
        default:
            break;
        }
        if (is_upper(c) || is_lower(c)) {
            counts.letter++;
            counts.nongap++;
            continue;
        }
        // Other characters, such as *, raise only nongap and so lower every share that
        // detectSequenceType tests.
        counts.nongap++;
        if (is_digit(c)) {
            counts.digit++;
            if (c == '0' || c == '1')
                counts.bin++;
        }
    }
}

} // namespace

// A null or unrecognised name gives SEQ_UNKNOWN. NT2AA and CODON are matched as prefixes, so a
// genetic code number may follow them, as in CODON2.
PML::SeqType Alignment::getSeqType(const char *sequence_type) {
    if (!sequence_type)
        return PML::SEQ_UNKNOWN;
    const std::string st = sequence_type;
    if (st == "BIN")
        return PML::SEQ_BINARY;
    if (st == "NT" || st == "DNA")
        return PML::SEQ_DNA;
    if (st == "AA" || st == "PROT" || st.compare(0, 5, "NT2AA") == 0)
        return PML::SEQ_PROTEIN;
    if (st == "NUM" || st == "MORPH")
        return PML::SEQ_MORPH;
    if (st == "TINA" || st == "MULTI")
        return PML::SEQ_MULTISTATE;
    if (st.compare(0, 5, "CODON") == 0)
        return PML::SEQ_CODON;
    return PML::SEQ_UNKNOWN;
}

// Types without a keyword here, among them SEQ_POMO and SEQ_MULTISTATE, give an empty string.
std::string Alignment::getSeqTypeStr(PML::SeqType sequence_type) {
    switch (sequence_type) {
    case PML::SEQ_DNA:
        return "DNA";
    case PML::SEQ_PROTEIN:
        return "PROT";
    case PML::SEQ_BINARY:
        return "BIN";
    case PML::SEQ_MORPH:
        return "MORPH";
    case PML::SEQ_CODON:
        return "CODON";
    default:
        return "";
    }
}

std::string Alignment::getSeqTypeLabel(PML::SeqType sequence_type) {
    const std::string keyword = getSeqTypeStr(sequence_type);
    return keyword == "PROT" ? "AA" : keyword;
}

// Decides from the character totals of all sequences. The tests run from the narrowest type to the
// widest, because nucleotides also pass the protein test and letters also pass the morphological
// one.
PML::SeqType Alignment::detectSequenceType(const std::vector<std::string> &sequences) {
    const double start = omp_get_wtime();
    TypeCounts total;
    const int64_t nseq = static_cast<int64_t>(sequences.size());
#pragma omp parallel
    {
        const int64_t threads = omp_get_num_threads();
        const int64_t thread = omp_get_thread_num();
        // Splits the sequences into adjacent ranges without gap or overlap: 10 sequences on 4
        // threads give 0-1, 2-4, 5-6 and 7-9.
        const int64_t first = nseq * thread / threads;
        const int64_t last = nseq * (thread + 1) / threads;
        // Each thread counts into its own totals and adds them once inside the critical section.
        // The sums do not depend on the number of threads.
        TypeCounts mine;
        for (int64_t i = first; i < last; i++)
            count_characters(sequences[i], mine);
#pragma omp critical(type_detection)
        {
            total.nuc += mine.nuc;
            total.nongap += mine.nongap;
            total.letter += mine.letter;
            total.digit += mine.digit;
            total.bin += mine.bin;
        }
    }
    if (verbose_mode >= 2)
        std::cout << "Sequence Type detection took " << omp_get_wtime() - start << " seconds." << std::endl;
    const double nongap = static_cast<double>(total.nongap);
    // The share must be above 0.9, so exactly 90 nucleotides in 100 are not enough. With no
    // counted character the quotient is NaN, the comparison is false, and the equal zero counts
    // below give SEQ_BINARY.
    if (static_cast<double>(total.nuc) / nongap > 0.9)
        return PML::SEQ_DNA;
    if (total.nongap == total.bin)
        return PML::SEQ_BINARY;
    if (static_cast<double>(total.letter + total.nuc) / nongap > 0.9)
        return PML::SEQ_PROTEIN;
    if (static_cast<double>(total.letter + total.nuc + total.digit) / nongap > 0.9)
        return PML::SEQ_MORPH;
    return PML::SEQ_UNKNOWN;
}

// The result follows from the highest symbol, not from the number of different ones: data with
// only 0 and 5 has 6 states. Characters compare by code, where digits come before upper-case
// letters and those before lower-case ones.
int getMorphStates(const std::vector<std::string> &sequences) {
    char maxstate = 0;
    for (const std::string &seq : sequences)
        for (char c : seq)
            if ((is_upper(c) || is_lower(c) || is_digit(c)) && c > maxstate)
                maxstate = c;
    if (is_digit(maxstate))
        return maxstate - '0' + 1;
    // Letters continue after the ten digits: C is at index 12 and gives 13 states.
    if (maxstate >= 'A' && maxstate <= 'V')
        return static_cast<int>(std::strchr(symbols_morph, maxstate) - symbols_morph) + 1;
    // Reached when no letter or digit was seen, or when the highest symbol lies beyond V,
    // lower-case letters included.
    return 0;
}

// For DNA and protein the unknown state follows the ambiguity codes, which end at 17 and 22. The
// default case uses num_states, so that must be set first; for codon data this means after
// initCodon.
void Alignment::computeUnknownState() {
    switch (seq_type) {
    case PML::SEQ_DNA:
        STATE_UNKNOWN = 18;
        break;
    case PML::SEQ_PROTEIN:
        STATE_UNKNOWN = 23;
        break;
    case PML::SEQ_POMO:
        STATE_UNKNOWN = (pomo_sampling_method == 2) ? num_states : -1;
        break;
    default:
        STATE_UNKNOWN = num_states;
        break;
    }
}

// Fills a table of 256 entries, one per byte value, and relies on STATE_UNKNOWN being already
// computed. The assertion keeps that state within the range of a signed char.
void Alignment::buildStateMap(char *char_to_state, PML::SeqType seq_type) {
    ASSERT(STATE_UNKNOWN < 126);
    for (int i = 0; i < 256; i++)
        char_to_state[i] = static_cast<char>(STATE_INVALID);
    const char unknown = static_cast<char>(STATE_UNKNOWN);
    // The cast to unsigned char, here and below, keeps the index from going negative where char is
    // signed.
    for (const char *p = "?-~.!"; *p; p++)
        char_to_state[static_cast<unsigned char>(*p)] = unknown;
    switch (seq_type) {
    case PML::SEQ_DNA:
    case PML::SEQ_CODON:
        // Codon data is read as single nucleotides at this stage; getCodonStateTypeFromSites joins
        // three of them into one codon state.
        for (const DnaLetter &entry : DNA_LETTERS)
            char_to_state[static_cast<unsigned char>(entry.letter)] = static_cast<char>(entry.code);
        char_to_state[static_cast<unsigned char>('N')] = unknown;
        char_to_state[static_cast<unsigned char>('X')] = unknown;
        break;
    case PML::SEQ_PROTEIN:
        // Stops at 20 to leave out the X at the end of the symbols, which is mapped to unknown
        // below.
        for (int i = 0; i < 20; i++)
            char_to_state[static_cast<unsigned char>(symbols_protein[i])] = static_cast<char>(i);
        char_to_state[static_cast<unsigned char>('B')] = 20;
        char_to_state[static_cast<unsigned char>('Z')] = 21;
        char_to_state[static_cast<unsigned char>('J')] = 22;
        for (const char *p = "X*UO"; *p; p++)
            char_to_state[static_cast<unsigned char>(*p)] = unknown;
        break;
    case PML::SEQ_BINARY:
        char_to_state[static_cast<unsigned char>('0')] = 0;
        char_to_state[static_cast<unsigned char>('1')] = 1;
        break;
    case PML::SEQ_MORPH:
        for (int i = 0; i < NUM_MORPH_SYMBOLS; i++)
            char_to_state[static_cast<unsigned char>(symbols_morph[i])] = static_cast<char>(i);
        break;
    case PML::SEQ_MULTISTATE:
        // Here the byte value is itself the state. The loop runs last and can overwrite entries
        // set above, such as that of '-' (45) once STATE_UNKNOWN reaches 45.
        for (int i = 0; i <= STATE_UNKNOWN; i++)
            char_to_state[i] = static_cast<char>(i);
        break;
    default:
        break;
    }
}

// Converts one character without a table. Types that have no case here, codon and multistate among
// them, give STATE_INVALID for everything but the gap characters.
PML::StateType Alignment::convertState(char state, PML::SeqType seq_type) {
    if (state == '-' || state == '.' || state == '?' || state == '~')
        return STATE_UNKNOWN;
    switch (seq_type) {
    case PML::SEQ_DNA: {
        if (state == 'N' || state == 'O' || state == 'X')
            return STATE_UNKNOWN;
        const int code = dna_letter_code(state);
        return code < 0 ? STATE_INVALID : static_cast<PML::StateType>(code);
    }
    case PML::SEQ_PROTEIN: {
        if (state == 'B')
            return 20;
        if (state == 'Z')
            return 21;
        if (state == 'J')
            return 22;
        if (state == 'O' || state == 'U' || state == '*' || state == 'X')
            return STATE_UNKNOWN;
        // strchr also finds the terminating zero. Without the test, a zero character would get
        // index 21, the code of Z.
        const char *pos = state ? std::strchr(symbols_protein, state) : nullptr;
        return pos ? static_cast<PML::StateType>(pos - symbols_protein) : STATE_INVALID;
    }
    case PML::SEQ_BINARY:
        if (state == '0')
            return 0;
        if (state == '1')
            return 1;
        return STATE_INVALID;
    case PML::SEQ_MORPH: {
        const char *pos = state ? std::strchr(symbols_morph, state) : nullptr;
        return pos ? static_cast<PML::StateType>(pos - symbols_morph) : STATE_INVALID;
    }
    default:
        return STATE_INVALID;
    }
}

// Gives one character per state. The unknown state is handled first, so the cases below see only
// real states, ambiguity codes and values out of range. Types whose states need more than one
// character get * here and are written by convertStateBackStr.
char Alignment::convertStateBack(PML::StateType state) {
    if (state == static_cast<PML::StateType>(STATE_UNKNOWN))
        return '-';
    if (state == STATE_INVALID)
        return '?';
    switch (seq_type) {
    case PML::SEQ_BINARY:
        if (state == 0)
            return '0';
        if (state == 1)
            return '1';
        return static_cast<char>(STATE_INVALID);
    case PML::SEQ_MORPH:
        return state < static_cast<PML::StateType>(NUM_MORPH_SYMBOLS) ? symbols_morph[state] : '-';
    case PML::SEQ_PROTEIN:
        if (state < 20)
            return symbols_protein[state];
        if (state == 20)
            return 'B';
        if (state == 21)
            return 'Z';
        if (state == 22)
            return 'J';
        return '-';
    case PML::SEQ_DNA:
        for (const DnaLetter &entry : DNA_LETTERS)
            if (static_cast<PML::StateType>(entry.code) == state && entry.letter != 'U')
                return entry.letter;
        return '?';
    default:
        return '*';
    }
}

std::string Alignment::convertStateBackStr(PML::StateType state) {
    switch (seq_type) {
    case PML::SEQ_POMO:
        return "POMO" + std::to_string(state);
    case PML::SEQ_MULTISTATE:
        // The leading blank keeps neighbouring numbers apart when states are written one after
        // another.
        return " " + std::to_string(state);
    case PML::SEQ_CODON: {
        // The unknown state of codon data equals num_states, so it ends up here and keeps the
        // width of three characters.
        if (state >= static_cast<PML::StateType>(num_states))
            return "???";
        ASSERT(codon_table);
        const int codon = codon_table[state];
        std::string text(3, ' ');
        // Takes the codon number apart in base 4: 14 gives 0, 3, 2, which is ATG.
        text[0] = symbols_dna[codon / 16];
        text[1] = symbols_dna[(codon / 4) % 4];
        text[2] = symbols_dna[codon % 4];
        return text;
    }
    default:
        return std::string(1, convertStateBack(state));
    }
}

// Builds the two tables that translate between the 64 codons and the states without stop codons. A
// null or empty id selects table 1.
void Alignment::initCodon(const char *gene_code_id) {
    int table_number = 1;
    if (gene_code_id && gene_code_id[0] != 0) {
        table_number = convert_int(gene_code_id);
        // An unknown table number is refused before the present tables are cleared.
        if (!getGeneticCode(table_number))
            outError("Wrong genetic code ", gene_code_id);
    }
    // Must come before new arrays are assigned, since the pointers to the earlier ones are
    // overwritten below.
    clearCodonTables();
    genetic_code = getGeneticCode(table_number);
    ASSERT(strlen(genetic_code) == 64);
    num_states = 0;
    // Counted in a pass of its own because codon_table is allocated with num_states entries.
    for (int codon = 0; codon < 64; codon++)
        if (genetic_code[codon] != '*')
            num_states++;
    codon_to_state = new char[64];
    codon_table = new char[num_states];
    int state = 0;
    // States are numbered in codon order with stops left out. In the standard code TAA (48) is the
    // first stop, so codons 0 to 47 keep their number and TAC (49) becomes state 48.
    for (int codon = 0; codon < 64; codon++) {
        if (genetic_code[codon] == '*') {
            codon_to_state[codon] = static_cast<char>(STATE_INVALID);
        } else {
            codon_to_state[codon] = static_cast<char>(state);
            codon_table[state] = static_cast<char>(codon);
            state++;
        }
    }
}

bool Alignment::isStandardGeneticCode() {
    if (seq_type != PML::SEQ_CODON || !genetic_code)
        return false;
    // Compares addresses, not text. This works because initCodon stores the pointer it gets from
    // getGeneticCode; a copy of the same string would not match.
    return genetic_code == getGeneticCode(1) || genetic_code == getGeneticCode(11);
}

// For codon data the count is taken from the genetic code itself; other types return num_states.
int Alignment::getNumNonstopCodons() {
    if (seq_type != PML::SEQ_CODON)
        return num_states;
    ASSERT(genetic_code);
    int count = 0;
    for (const char *p = genetic_code; *p; p++)
        if (*p != '*')
            count++;
    return count;
}

// Joins three nucleotide states into one codon state. Problems are written to err and counted in
// num_error, and the function returns normally, so the caller decides whether to stop.
PML::StateType Alignment::getCodonStateTypeFromSites(PML::StateType state1, PML::StateType state2,
                                                      PML::StateType state3, const std::string &sequence_name,
                                                      int site, std::ostream &err, int &num_error) {
    if (state1 < 4 && state2 < 4 && state3 < 4) {
        // The reverse of the decoding in convertStateBackStr: A, T, G are 0, 3, 2 and give 0 + 12
        // + 2 = 14.
        const int codon = static_cast<int>(state1 * 16 + state2 * 4 + state3);
        if (genetic_code[codon] == '*') {
            err << "Sequence " << sequence_name << " has stop codon at site " << site + 1 << std::endl;
            num_error++;
            // A stop codon has no state of its own. It is counted as an error, but the returned
            // state is the unknown one rather than STATE_INVALID.
            return STATE_UNKNOWN;
        }
        return static_cast<PML::StateType>(codon_to_state[codon]);
    }
    if (state1 != STATE_INVALID && state2 != STATE_INVALID && state3 != STATE_INVALID) {
        const PML::StateType unknown = static_cast<PML::StateType>(STATE_UNKNOWN);
        // A codon with any ambiguous base becomes unknown as a whole. Three unknown states, as in
        // a plain gap, pass silently, while a partial one such as A-- gives a warning.
        if (state1 != unknown || state2 != unknown || state3 != unknown)
            outWarning("Sequence " + sequence_name + " has ambiguous character at site " +
                       convertIntToString(site + 1));
        return STATE_UNKNOWN;
    }
    // Limits the output for badly damaged input: from a count of 100 on, one closing line replaces
    // the messages, while num_error goes on rising. Stop codons raise the same counter.
    if (num_error < 100)
        err << "Sequence " << sequence_name << " has invalid character at site " << site + 1 << std::endl;
    else if (num_error == 100)
        err << "...many more..." << std::endl;
    num_error++;
    return STATE_INVALID;
}
