// Sequence types and state coding: keywords, type detection, the character tables, the
// conversions back to text and the genetic codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "phylo-yaml/geneticcode.h"

namespace {

using PML::SeqType;

// The base set of every DNA letter, written out independently of the program's table.
struct DnaSet {
    char letter;
    // Bases are written in the order A, C, G, T, although the code computed from them does not
    // depend on it.
    const char *bases;
};
// U has the set of T, and N and X both have all four bases, so these letters share codes and
// cannot be told apart afterwards.
const DnaSet DNA_SETS[] = {{'A', "A"},   {'C', "C"},   {'G', "G"},   {'T', "T"},   {'U', "T"},
                           {'R', "AG"},  {'Y', "CT"},  {'S', "CG"},  {'W', "AT"},  {'K', "GT"},
                           {'M', "AC"},  {'B', "CGT"}, {'D', "AGT"}, {'H', "ACT"}, {'V', "ACG"},
                           {'N', "ACGT"}, {'X', "ACGT"}};

// The code a DNA base set must get: the base itself, 18 for all four, else 3 plus the mask.
PML::StateType dna_code_of(const char *bases) {
    // The distance from the start of the string is the state number: A is 0, C is 1, G is 2 and T
    // is 3.
    if (std::strlen(bases) == 1)
        return static_cast<PML::StateType>(std::strchr("ACGT", bases[0]) - "ACGT");
    // One bit for each base, with A as 1, C as 2, G as 4 and T as 8.
    int mask = 0;
    for (const char *b = bases; *b; b++)
        mask |= 1 << (std::strchr("ACGT", *b) - "ACGT");
    // For example AG gives 1 + 4 = 5 and so code 8, and CGT gives 14 and so code 17.
    return mask == 15 ? 18 : 3 + mask;
}

// The caller owns the returned object; the tests put it straight into a unique_ptr.
Alignment *make_typed(SeqType type, int num_states) {
    Alignment *aln = new Alignment();
    aln->seq_type = type;
    aln->num_states = num_states;
    // Has to follow the two assignments, since the unknown state is worked out from the type and
    // the number of states.
    aln->computeUnknownState();
    return aln;
}

} // namespace

TEST(SequenceType, KeywordsAndNames) {
    // Keywords are matched in upper case only. NT2AA and CODON may carry the number of a genetic
    // code, which does not change the type.
    const struct {
        const char *keyword;
        SeqType type;
    } cases[] = {{"BIN", PML::SEQ_BINARY},   {"NT", PML::SEQ_DNA},         {"DNA", PML::SEQ_DNA},
                 {"AA", PML::SEQ_PROTEIN},   {"PROT", PML::SEQ_PROTEIN},   {"NT2AA", PML::SEQ_PROTEIN},
                 {"NT2AA5", PML::SEQ_PROTEIN}, {"NUM", PML::SEQ_MORPH},    {"MORPH", PML::SEQ_MORPH},
                 {"TINA", PML::SEQ_MULTISTATE}, {"MULTI", PML::SEQ_MULTISTATE}, {"CODON", PML::SEQ_CODON},
                 {"CODON11", PML::SEQ_CODON}, {"dna", PML::SEQ_UNKNOWN},   {"RNA", PML::SEQ_UNKNOWN},
                 {"", PML::SEQ_UNKNOWN}};
    for (const auto &c : cases)
        EXPECT_EQ(Alignment::getSeqType(c.keyword), c.type) << c.keyword;
    // A null keyword is answered as unknown and is not an error.
    EXPECT_EQ(Alignment::getSeqType(nullptr), PML::SEQ_UNKNOWN);
    // Indexed by the numeric value of the type. Types without a keyword of their own give an empty
    // string, so reordering the enum would break this list.
    const char *names[] = {"DNA", "PROT", "BIN", "MORPH", "", "CODON", "", ""};
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(Alignment::getSeqTypeStr(static_cast<SeqType>(t)), names[t]) << t;
}

TEST(SequenceType, DetectionFollowsTheCharacterShares) {
    // The share of nucleotides must be above 90% of the counted characters: 9 of 10 fails, while
    // 19 of 20 passes. Gaps are left out of the count, so a row of dashes does not change the
    // result.
    const struct {
        std::vector<std::string> seqs;
        SeqType type;
        const char *why;
    } cases[] = {
        {{"ACGTNNNNNNNNNXXXX", "ACGU--??..ACGT"}, PML::SEQ_DNA, "N and X do not count against DNA"},
        // 9 nucleotides of 10 non-gap characters: not above 90%; letters make it protein
        {{"ACGTACGTAE", "----"}, PML::SEQ_PROTEIN, "10% other letters is not DNA"},
        {{"ACGTACGTACGTACGTACGE"}, PML::SEQ_DNA, "5% other letters is still DNA"},
        {{"0101", "11-0?"}, PML::SEQ_BINARY, "0 and 1 are binary although digits"},
        {{"0101", "1120"}, PML::SEQ_MORPH, "one 2 makes digits morphological"},
        {{"---", "???", "..."}, PML::SEQ_BINARY, "only gaps"},
        {{"MKVLAAGIVGLLLA", "MKVLSAGIVG"}, PML::SEQ_PROTEIN, "protein letters"},
        {{"acgtacgt", "acgtacgt"}, PML::SEQ_PROTEIN, "lower-case letters are other letters"},
        {{"0123AB", "1234CD"}, PML::SEQ_MORPH, "digits and letters"},
        {{"#$%&@@", "A"}, PML::SEQ_UNKNOWN, "punctuation"},
    };
    Alignment aln;
    for (const auto &c : cases)
        EXPECT_EQ(aln.detectSequenceType(c.seqs), c.type) << c.why;
}

TEST(SequenceType, MorphologicalStateCount) {
    // The count is one more than the highest symbol found: 9 gives 10, A stands for 10 and gives
    // 11, and V stands for 31 and gives 32.
    EXPECT_EQ(getMorphStates({"0123", "456789"}), 10);
    EXPECT_EQ(getMorphStates({"0000", "1"}), 2);
    EXPECT_EQ(getMorphStates({"012", "V"}), 32);
    EXPECT_EQ(getMorphStates({"012", "A"}), 11);
    // W comes after the last supported symbol and gives 0, the same answer as data without any
    // state, so a caller cannot tell the two apart by the count.
    EXPECT_EQ(getMorphStates({"012", "W"}), 0);
    EXPECT_EQ(getMorphStates({"--?", "."}), 0);
}

TEST(StateCoding, UnknownStateByType) {
    // DNA and protein have fixed values above their ambiguity codes. The other types use the
    // number of states itself, one past the last state, except that PoMo does so only with a
    // sampling method set and otherwise gets -1.
    const struct {
        SeqType type;
        int num_states;
        int sampling;
        int unknown;
    } cases[] = {{PML::SEQ_DNA, 4, 0, 18},       {PML::SEQ_PROTEIN, 20, 0, 23}, {PML::SEQ_BINARY, 2, 0, 2},
                 {PML::SEQ_MORPH, 7, 0, 7},      {PML::SEQ_MULTISTATE, 9, 0, 9}, {PML::SEQ_CODON, 61, 0, 61},
                 {PML::SEQ_POMO, 52, 0, -1},     {PML::SEQ_POMO, 52, 2, 52}};
    for (const auto &c : cases) {
        Alignment aln;
        aln.seq_type = c.type;
        aln.num_states = c.num_states;
        // Set before the call because the PoMo result depends on it.
        aln.pomo_sampling_method = c.sampling;
        aln.computeUnknownState();
        EXPECT_EQ(aln.STATE_UNKNOWN, c.unknown) << c.type;
    }
}

TEST(StateCoding, DnaLettersAndAmbiguityCodes) {
    std::unique_ptr<Alignment> aln(make_typed(PML::SEQ_DNA, 4));
    // One entry for each possible byte. Plain char may be signed, so letters are cast to unsigned
    // char before they are used as an index.
    char map[256];
    aln->buildStateMap(map, PML::SEQ_DNA);
    std::set<PML::StateType> produced;
    for (const DnaSet &d : DNA_SETS) {
        const PML::StateType expected = dna_code_of(d.bases);
        EXPECT_EQ(static_cast<PML::StateType>(map[static_cast<unsigned char>(d.letter)]), expected) << d.letter;
        EXPECT_EQ(aln->convertState(d.letter), expected) << d.letter;
        produced.insert(expected);
    }
    // These are 3 plus 1, 2, 4 and 8, the masks of single bases. A single base uses its own number
    // from 0 to 3 instead, so no letter may produce them.
    for (PML::StateType never : {4u, 5u, 7u, 11u})
        EXPECT_EQ(produced.count(never), 0u);
    for (char gap : {'-', '?', '~', '.', '!'})
        EXPECT_EQ(map[static_cast<unsigned char>(gap)], 18) << gap;
    // The two documented differences between the byte map and the single-character form.
    EXPECT_EQ(map[static_cast<unsigned char>('O')], 127);
    EXPECT_EQ(aln->convertState('O'), 18u);
    EXPECT_EQ(aln->convertState('!'), 127u);
    // Lower case is not translated: 127 marks an invalid character, both here and for E below.
    EXPECT_EQ(map[static_cast<unsigned char>('a')], 127);
    EXPECT_EQ(aln->convertState('E'), 127u);
}

TEST(StateCoding, ByteMapAgreesWithSingleCharacters) {
    // Every type with a character table: the two forms agree on every byte except "!" (and,
    // for DNA, "O").
    const struct {
        // The 32 morphological states are the digits 0 to 9 and the letters A to V.
        SeqType type;
        int num_states;
    } types[] = {{PML::SEQ_DNA, 4}, {PML::SEQ_PROTEIN, 20}, {PML::SEQ_BINARY, 2}, {PML::SEQ_MORPH, 32}};
    for (const auto &t : types) {
        std::unique_ptr<Alignment> aln(make_typed(t.type, t.num_states));
        char map[256];
        aln->buildStateMap(map, t.type);
        // Byte 0 is left out of the comparison.
        for (int c = 1; c < 256; c++) {
            if (c == '!' || (t.type == PML::SEQ_DNA && c == 'O'))
                continue;
            // Going through unsigned char first keeps an entry from being sign-extended to a huge
            // state number where char is signed.
            EXPECT_EQ(static_cast<PML::StateType>(static_cast<unsigned char>(map[c])),
                      aln->convertState(static_cast<char>(c), t.type))
                << "type " << t.type << " byte " << c;
        }
    }
}

TEST(StateCoding, ProteinBinaryMorphAndMultiStateTables) {
    std::unique_ptr<Alignment> prot(make_typed(PML::SEQ_PROTEIN, 20));
    // The position in this string is the state number. Other tests here rely on the same order,
    // for instance W as 17.
    const char *order = "ARNDCQEGHILKMFPSTWYV";
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(prot->convertState(order[i]), static_cast<PML::StateType>(i));
    // Codes 20 to 22 are the ambiguous amino acids, placed between the 20 real states and the
    // unknown state 23.
    EXPECT_EQ(prot->convertState('B'), 20u);
    EXPECT_EQ(prot->convertState('Z'), 21u);
    EXPECT_EQ(prot->convertState('J'), 22u);
    for (char c : {'X', 'U', 'O', '*', '-'})
        EXPECT_EQ(prot->convertState(c), 23u) << c;

    std::unique_ptr<Alignment> bin(make_typed(PML::SEQ_BINARY, 2));
    EXPECT_EQ(bin->convertState('0'), 0u);
    EXPECT_EQ(bin->convertState('1'), 1u);
    // The character 2 is invalid even though state number 2 exists: that number is the unknown
    // state, reached through a gap or question mark as in the next check.
    EXPECT_EQ(bin->convertState('2'), 127u);
    EXPECT_EQ(bin->convertState('?'), 2u);

    std::unique_ptr<Alignment> morph(make_typed(PML::SEQ_MORPH, 32));
    EXPECT_EQ(morph->convertState('9'), 9u);
    EXPECT_EQ(morph->convertState('A'), 10u);
    EXPECT_EQ(morph->convertState('V'), 31u);
    EXPECT_EQ(morph->convertState('W'), 127u);

    std::unique_ptr<Alignment> multi(make_typed(PML::SEQ_MULTISTATE, 50));
    char map[256];
    multi->buildStateMap(map, PML::SEQ_MULTISTATE);
    // The byte value is the state here, so within this range a dash, byte 45, is state 45 and not
    // a gap. The last value, 50, is the unknown state.
    for (int c = 0; c <= 50; c++)
        EXPECT_EQ(static_cast<unsigned char>(map[c]), c);
    EXPECT_EQ(map[static_cast<unsigned char>('?')], 50);  // 63 lies above the unknown state
    // One past the unknown state, where invalid bytes begin.
    EXPECT_EQ(map[51], 127);
    EXPECT_EQ(multi->convertState('3'), 127u);
}

TEST(StateCoding, BackToText) {
    std::unique_ptr<Alignment> dna(make_typed(PML::SEQ_DNA, 4));
    for (const DnaSet &d : DNA_SETS) {
        // These letters share their codes with others: U comes back as T, and N and X come back as
        // the gap character checked below.
        if (d.letter == 'U' || d.letter == 'X' || d.letter == 'N')
            continue;
        EXPECT_EQ(dna->convertStateBack(dna_code_of(d.bases)), d.letter);
    }
    EXPECT_EQ(dna->convertStateBack(18), '-');
    EXPECT_EQ(dna->convertStateBack(127), '?');
    // Code 5 would be the mask of C alone, which is never assigned, so it has no letter.
    EXPECT_EQ(dna->convertStateBack(5), '?');
    // 8 is 3 + 5, the set of A and G.
    EXPECT_EQ(dna->convertStateBackStr(8), "R");

    std::unique_ptr<Alignment> prot(make_typed(PML::SEQ_PROTEIN, 20));
    EXPECT_EQ(prot->convertStateBack(17), 'W');
    EXPECT_EQ(prot->convertStateBack(22), 'J');
    EXPECT_EQ(prot->convertStateBack(23), '-');

    std::unique_ptr<Alignment> bin(make_typed(PML::SEQ_BINARY, 2));
    EXPECT_EQ(bin->convertStateBack(1), '1');
    EXPECT_EQ(bin->convertStateBack(2), '-');

    std::unique_ptr<Alignment> morph(make_typed(PML::SEQ_MORPH, 12));
    EXPECT_EQ(morph->convertStateBack(11), 'B');

    std::unique_ptr<Alignment> multi(make_typed(PML::SEQ_MULTISTATE, 12));
    // Multi-state values are written as numbers, padded with a space to two characters. The
    // single-character form cannot hold them and gives an asterisk.
    EXPECT_EQ(multi->convertStateBackStr(7), " 7");
    EXPECT_EQ(multi->convertStateBack(7), '*');

    std::unique_ptr<Alignment> pomo(make_typed(PML::SEQ_POMO, 52));
    EXPECT_EQ(pomo->convertStateBackStr(41), "POMO41");
}

TEST(GeneticCode, TablesMatchTheStandardTranslationTables) {
    // The public translation tables in their usual layout: codons ordered T, C, A, G at every
    // position (TTT first). Re-ordered here to A, C, G, T and compared with the program's.
    const struct {
        int number;
        const char *tcag;
    } tables[] = {
        {1, "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {2, "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS**VVVVAAAADDEEGGGG"},
        {3, "FFLLSSSSYY**CCWWTTTTPPPPHHQQRRRRIIMMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {4, "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {5, "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSSSVVVVAAAADDEEGGGG"},
        {6, "FFLLSSSSYYQQCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {9, "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
        {10, "FFLLSSSSYY**CCCWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {11, "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {12, "FFLLSSSSYY**CC*WLLLSPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {13, "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSGGVVVVAAAADDEEGGGG"},
        {14, "FFLLSSSSYYY*CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
        {15, "FFLLSSSSYY*QCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {16, "FFLLSSSSYY*LCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {21, "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
        {22, "FFLLSS*SYY*LCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {23, "FF*LSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
        {24, "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSSKVVVVAAAADDEEGGGG"},
        {25, "FFLLSSSSYY**CCGWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    };
    // Ties the list above to the program's tables: a table added there fails here until its row is
    // added too.
    ASSERT_EQ(GENETIC_CODE_COUNT, 19);
    const std::string tcag = "TCAG", acgt = "ACGT";
    for (const auto &t : tables) {
        const char *code = getGeneticCode(t.number);
        // Must stop the test, because the checks that follow read through the pointer.
        ASSERT_NE(code, nullptr) << t.number;
        ASSERT_EQ(std::strlen(code), 64u);
        for (int k = 0; k < 64; k++) {
            // Splits k into three base-4 digits and looks up each base in the other order. For k =
            // 14 the digits are 0, 3 and 2, so ATG, which becomes 16 * 2 + 4 * 0 + 3 = 35, the M
            // in table 1.
            const int ncbi = 16 * tcag.find(acgt[k / 16]) + 4 * tcag.find(acgt[(k / 4) % 4]) + tcag.find(acgt[k % 4]);
            EXPECT_EQ(code[k], t.tcag[ncbi]) << "table " << t.number << " codon " << k;
        }
    }
    // Numbers without a table give a null pointer, so callers have to check the result.
    for (int missing : {0, 7, 8, 17, 18, 19, 20, 26, 33})
        EXPECT_EQ(getGeneticCode(missing), nullptr) << missing;
    EXPECT_EQ(getGeneticCode(1)[0], 'K');   // AAA
    EXPECT_EQ(getGeneticCode(1)[14], 'M');  // ATG
    EXPECT_EQ(getGeneticCode(1)[63], 'F');  // TTT
    // The two tables are equal as strings, which is why installing 11 still counts as the standard
    // code in the next test.
    EXPECT_STREQ(getGeneticCode(1), getGeneticCode(11));
}

TEST(GeneticCode, InstallingNumbersTheSenseCodons) {
    Alignment aln;
    aln.seq_type = PML::SEQ_CODON;
    aln.initCodon("");
    EXPECT_EQ(aln.num_states, 61);
    EXPECT_TRUE(aln.isStandardGeneticCode());
    EXPECT_EQ(aln.getNumNonstopCodons(), 61);
    // Sense codons are numbered in codon order with the stops left out. In the standard code the
    // stops are codons 48, 50 and 56, so TTT, codon 63, becomes state 60.
    int state = 0;
    for (int codon = 0; codon < 64; codon++) {
        if (aln.genetic_code[codon] == '*') {
            // Stop codons have no state and carry the invalid mark instead.
            EXPECT_EQ(aln.codon_to_state[codon], 127);
            continue;
        }
        EXPECT_EQ(aln.codon_to_state[codon], state);
        // The two arrays are inverse to each other over the sense codons.
        EXPECT_EQ(aln.codon_table[state], codon);
        state++;
    }
    // Needed after initCodon, which sets the number of states; the unknown state becomes 61 and is
    // written as three question marks.
    aln.computeUnknownState();
    EXPECT_EQ(aln.convertStateBackStr(0), "AAA");
    EXPECT_EQ(aln.convertStateBackStr(aln.codon_to_state[14]), "ATG");
    EXPECT_EQ(aln.convertStateBackStr(60), "TTT");
    EXPECT_EQ(aln.convertStateBackStr(61), "???");

    aln.initCodon("11");
    EXPECT_EQ(aln.num_states, 61);
    EXPECT_TRUE(aln.isStandardGeneticCode());
    aln.initCodon("2");
    // Table 2 has four stops, one more than the standard code, so 60 sense codons remain.
    EXPECT_EQ(aln.num_states, 60);
    EXPECT_FALSE(aln.isStandardGeneticCode());
    aln.seq_type = PML::SEQ_PROTEIN;
    aln.initCodon("1");
    // The right table is not enough: the sequence type has to be codon as well.
    EXPECT_FALSE(aln.isStandardGeneticCode());
}

TEST(GeneticCode, UnknownTablesStopTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 7 is a valid number without a table, whereas 1x already fails as a number, hence the two
    // messages.
    EXPECT_EXIT({ Alignment().initCodon("7"); }, ::testing::ExitedWithCode(2), "Wrong genetic code 7");
    EXPECT_EXIT({ Alignment().initCodon("1x"); }, ::testing::ExitedWithCode(2), "Expecting integer");
}

TEST(GeneticCode, CodonStateOfANucleotideTriple) {
    Alignment aln;
    aln.seq_type = PML::SEQ_CODON;
    aln.initCodon("1");
    aln.computeUnknownState();
    // Nucleotide states as in DNA coding, with R as the ambiguity of A and G. The unknown state is
    // that of the codon alignment, one past its 61 codons.
    const PML::StateType A = 0, C = 1, G = 2, T = 3, R = 8, UNK = 61;
    std::ostringstream err;
    int count = 0;
    // ATG is codon 0 * 16 + 3 * 4 + 2 = 14.
    EXPECT_EQ(aln.getCodonStateTypeFromSites(A, T, G, "s1", 4, err, count),
              static_cast<PML::StateType>(aln.codon_to_state[14]));
    EXPECT_EQ(aln.getCodonStateTypeFromSites(T, A, A, "s1", 4, err, count), UNK);
    // The position passed in counts from 0 and the message from 1, so 4 is printed as 5. A stop
    // codon is counted and reported, but the result is the unknown state and not an invalid one.
    EXPECT_EQ(err.str(), "Sequence s1 has stop codon at site 5\n");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(aln.getCodonStateTypeFromSites(UNK, UNK, UNK, "s1", 0, err, count), UNK);
    // Gaps and ambiguous nucleotides make the whole codon unknown without a message, so the count
    // stays at 1.
    EXPECT_EQ(aln.getCodonStateTypeFromSites(A, R, C, "s1", 0, err, count), UNK);
    EXPECT_EQ(aln.getCodonStateTypeFromSites(A, C, UNK, "s1", 0, err, count), UNK);
    EXPECT_EQ(count, 1);

    err.str("");
    // Starts just below the limit on messages. The four bad triples raise the count to 99, 100,
    // 101 and 102: the first two are reported, the third prints the closing line and the fourth
    // prints nothing.
    count = 98;
    // An invalid nucleotide gives 127 for the whole codon, unlike a stop codon, which gives the
    // unknown state.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(aln.getCodonStateTypeFromSites(A, 127, G, "s2", i, err, count), 127u);
    EXPECT_EQ(err.str(), "Sequence s2 has invalid character at site 1\n"
                         "Sequence s2 has invalid character at site 2\n"
                         "...many more...\n");
    EXPECT_EQ(count, 102);

    // Table 6 reads TAA as glutamine.
    aln.initCodon("6");
    err.str("");
    count = 0;
    const PML::StateType taa = aln.getCodonStateTypeFromSites(T, A, A, "s1", 0, err, count);
    EXPECT_EQ(count, 0);
    // Goes from the state back to its codon and from there to the amino acid, which shows that TAA
    // received a state of its own instead of being treated as a stop.
    EXPECT_EQ(aln.genetic_code[static_cast<int>(aln.codon_table[taa])], 'Q');
}
