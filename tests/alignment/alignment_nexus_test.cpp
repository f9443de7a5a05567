/*
 * Feeds small NEXUS texts and a few data files to Alignment and checks the state codes, site and
 * pattern counts, printed messages and error exits that result. A test composes its text, mostly
 * with data_block, writes it to a file through the fixture, lets Alignment read that file and
 * looks at the states again through the site map. Refused input ends the process with code 2, so
 * those tests run the reader in a child process and match its error output. The real alignments
 * are compared with figures counted by a separate, simpler parser further down.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "nclextra/mcharactersblock.h"
#include "tests/nclextra/nexus_input.h"
#include "utils/params.h"

namespace {

using AlignmentNexusTest = NexusInputTest;

std::string data_block(const std::string &format, const std::string &matrix, int ntax, int nchar) {
    return "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=" + std::to_string(ntax) + " NCHAR=" + std::to_string(nchar) +
           ";\nFORMAT " + format + ";\nMATRIX\n" + matrix + ";\nEND;\n";
}

// Equal columns share one pattern, so a site has to go through site_to_pattern first; indexing aln
// by the site number would give the wrong column as soon as two columns are equal.
PML::StateType state_at(Alignment &aln, int seq, int site) { return aln[aln.site_to_pattern[site]][seq]; }

// The states of one sequence along the sites.
std::vector<PML::StateType> row_of(Alignment &aln, int seq) {
    std::vector<PML::StateType> row;
    for (int site = 0; site < aln.getNSite(); site++)
        row.push_back(state_at(aln, seq, site));
    return row;
}

// One FORMAT line with one row of cells, and what the reader must make of them. A cell can be
// several characters long, since a set in braces or parentheses fills one site.
struct CellCase {
    const char *format;
    const char *cells; // the cells of sequence s1, one per site
    PML::SeqType seq_type;
    int num_states;
    // Expected STATE_UNKNOWN. In the cases below it is 18 for DNA, 23 for protein and equal to
    // num_states for STANDARD data.
    int unknown;
    std::vector<PML::StateType> expected;
};

// Every case has three sequences; s2 and s3 hold the first definite state everywhere.
TEST_F(AlignmentNexusTest, CodesCellsByTheDataType) {
    // The DNA codes of sets follow from adding A=1, C=2, G=4, T=8 for the members and then 3. {AG}
    // gives 1+4+3 = 8, the same as R; {CT} gives 2+8+3 = 13, the same as Y; (AC) gives 6 and K
    // gives 15. The full set gives 15+3 = 18, which is the unknown state, so N and {ACGT} agree
    // with '?' and '-'. In {A-} the gap drops out and plain A remains.
    const CellCase cases[] = {
        {"DATATYPE=DNA MISSING=? GAP=-",
         "ACGTN?-{AG}R{ACGT}Ya{CT}",
         PML::SEQ_DNA,
         4,
         18,
         {0, 1, 2, 3, 18, 18, 18, 8, 8, 18, 13, 0, 13}},
        {"DATATYPE=NUCLEOTIDE GAP=-", "GK(AC)", PML::SEQ_DNA, 4, 18, {2, 15, 6}},
        {"DATATYPE=RNA", "ACGU", PML::SEQ_DNA, 4, 18, {0, 1, 2, 3}},
        // molecular matrices read '-' as the gap without GAP=-, as other programs write them
        {"DATATYPE=DNA", "AC-T{A-}", PML::SEQ_DNA, 4, 18, {0, 1, 18, 3, 0}},
        {"DATATYPE=RNA MISSING=?", "-U?", PML::SEQ_DNA, 4, 18, {18, 3, 18}},
        {"DATATYPE=NUCLEOTIDE", "-G", PML::SEQ_DNA, 4, 18, {18, 2}},
        {"DATATYPE=PROTEIN", "A-W", PML::SEQ_PROTEIN, 20, 23, {0, 23, 17}},
        {"DATATYPE=PROTEIN SYMBOLS=\"ARNDCQEGHILKMFPSTWYV\"", "-R", PML::SEQ_PROTEIN, 20, 23, {23, 1}},
        // a gap symbol of the file's own stays the only gap
        {"DATATYPE=DNA GAP=.", "A.C", PML::SEQ_DNA, 4, 18, {0, 18, 1}},
        {"DATATYPE=PROTEIN MISSING=? GAP=-", "ARVwX*U?-", PML::SEQ_PROTEIN, 20, 23, {0, 1, 19, 17, 23, 23, 23, 23, 23}},
        {"DATATYPE=STANDARD GAP=-", "01?-", PML::SEQ_BINARY, 2, 2, {0, 1, 2, 2}},
        {"DATATYPE=STANDARD SYMBOLS=\"01234\" GAP=-", "04?-3", PML::SEQ_MORPH, 5, 5, {0, 4, 5, 5, 3}},
        {"DATATYPE=STANDARD SYMBOLS=\"0123456789ABCDEFGHIJKLMNOPQRSTUV\"",
         "0A9V",
         PML::SEQ_MORPH,
         32,
         32,
         {0, 10, 9, 31}},
    };
    for (const CellCase &c : cases) {
        // Names the row of cells in every failure message, since all cases share the same check
        // lines.
        SCOPED_TRACE(c.cells);
        std::string cells = c.cells;
        int nchar = 0;
        // Counts sites, not characters: at an opening bracket i jumps to the closing one, and the
        // loop step then moves past it. For "GK(AC)" the bracket at index 2 moves i to 5, so nchar
        // ends at 3.
        for (size_t i = 0; i < cells.size(); i++, nchar++)
            if (cells[i] == '{' || cells[i] == '(')
                i = cells.find_first_of("})", i);
        // 'A' is state 0 in DNA and protein, '0' is state 0 in STANDARD data. That is why the
        // second sequence can be compared with a row of zeros whatever the data type.
        std::string filler(nchar, c.seq_type == PML::SEQ_DNA || c.seq_type == PML::SEQ_PROTEIN ? 'A' : '0');
        Alignment aln;
        ::testing::internal::CaptureStdout();
        // The string returned by write lives until the end of the full statement, so the pointer
        // from c_str() stays valid during the whole read.
        aln.readNexus(
            write(data_block(c.format, "s1 " + cells + "\ns2 " + filler + "\ns3 " + filler + "\n", 3, nchar)).c_str());
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(aln.seq_type, c.seq_type);
        EXPECT_EQ(aln.num_states, c.num_states);
        EXPECT_EQ(aln.STATE_UNKNOWN, c.unknown);
        EXPECT_EQ(aln.seq_names, (std::vector<std::string>{"s1", "s2", "s3"}));
        EXPECT_EQ(row_of(aln, 0), c.expected);
        // A wrong result here while s1 is right would mean that cells moved between sequences, for
        // instance after a set was read as several sites.
        EXPECT_EQ(row_of(aln, 1), std::vector<PML::StateType>(nchar, 0));
    }
}

// Protein has no single code here for the sets behind B, Z and J, and STANDARD data has none for
// {02}, so these cells become the unknown state: 23 for protein, 3 for the three states 0, 1 and
// 2. The user has to be told, because information is lost.
TEST_F(AlignmentNexusTest, WarnsAboutSetsItTreatsAsUnknown) {
    const struct {
        const char *format;
        const char *cells;
        const char *filler;
        // The expected states of s1, one per site; the set (02) is one entry.
        std::vector<PML::StateType> expected;
        const char *warnings;
    } cases[] = {
        {"DATATYPE=PROTEIN",
         "BZJA",
         "AAAA",
         {23, 23, 23, 0},
         "WARNING: Sequence s1 site 1: {DN} treated as unknown character\n"
         "WARNING: Sequence s1 site 2: {EQ} treated as unknown character\n"
         "WARNING: Sequence s1 site 3: {IL} treated as unknown character\n"},
        {"DATATYPE=STANDARD SYMBOLS=\"012\"",
         "1(02)",
         "12",
         {1, 3},
         "WARNING: Sequence s1 site 2: {02} treated as unknown character\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cells);
        // The length comes from the filler, which has one character per site; the cells "1(02)"
        // have five characters for two sites.
        int nchar = static_cast<int>(std::string(c.filler).size());
        Alignment aln;
        ::testing::internal::CaptureStdout();
        aln.readNexus(
            write(data_block(c.format, std::string("s1 ") + c.cells + "\ns2 " + c.filler + "\ns3 " + c.filler + "\n", 3,
                             nchar))
                .c_str());
        std::string out = ::testing::internal::GetCapturedStdout();
        // Compares the whole output, so an extra message, a missing one or another order fails
        // too. Sites are numbered from 1.
        EXPECT_EQ(out, c.warnings);
        EXPECT_EQ(row_of(aln, 0), c.expected);
    }
}

TEST_F(AlignmentNexusTest, ChoosesTheBlockAndCountsOnlyRemainingSites) {
    // the last DATA block wins; eliminated characters are not sites; a SETS block is skipped
    const std::string text =
        "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=3 NCHAR=2;\nFORMAT DATATYPE=DNA;\nMATRIX\na AC\nb AC\nc AC\n;\nEND;\n"
        "BEGIN DATA;\nDIMENSIONS NTAX=4 NCHAR=5;\nFORMAT DATATYPE=DNA MISSING=? GAP=-;\nELIMINATE 2;\n"
        "MATRIX\nw ATG-C\nx ACG?C\ny AGG-T\nz AAT?T\n;\nEND;\n"
        "BEGIN SETS;\nCHARSET c1 = HKY+G: 1-3;\nEND;\n";
    // Of the second block, character 2 is dropped, so w ATG-C becomes A G - C, or 0, 2, 18, 1. The
    // third remaining column holds '-', '?', '-', '?', all unknown, which accounts for the one
    // site in the warning.
    Alignment aln;
    ::testing::internal::CaptureStdout();
    aln.readNexus(write(text).c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    // The message on the SETS block comes first because it is printed while the file is being
    // read; the warning needs the finished columns.
    EXPECT_EQ(out, "Skipping unknown block (SETS)...\n"
                   "WARNING: 1 sites contain only gaps or ambiguous characters.\n");
    EXPECT_EQ(aln.seq_names, (std::vector<std::string>{"w", "x", "y", "z"}));
    ASSERT_EQ(aln.getNSite(), 4);
    EXPECT_EQ(row_of(aln, 0), (std::vector<PML::StateType>{0, 2, 18, 1}));
    EXPECT_EQ(row_of(aln, 3), (std::vector<PML::StateType>{0, 3, 18, 3}));
    EXPECT_EQ(aln.getNPattern(), 4);
    // The map runs over the remaining sites without a hole for the eliminated one. '-' and '?' in
    // one column are the same state, so they do not make columns differ.
    EXPECT_EQ(aln.site_to_pattern, (std::vector<int>{0, 1, 2, 3}));

    // a CHARACTERS block with its own TAXA block
    Alignment characters;
    // This CHARACTERS block declares no NTAX, so the number of sequences and their order come from
    // the TAXA block. U is read as T, state 3.
    characters.readNexus(write("#NEXUS\nBEGIN TAXA;\nDIMENSIONS NTAX=3;\nTAXLABELS p q r;\nEND;\n"
                               "BEGIN CHARACTERS;\nDIMENSIONS NCHAR=2;\nFORMAT DATATYPE=RNA;\nMATRIX\n"
                               "p AU\nq AC\nr GU\n;\nEND;\n")
                             .c_str());
    EXPECT_EQ(characters.seq_names, (std::vector<std::string>{"p", "q", "r"}));
    EXPECT_EQ(row_of(characters, 2), (std::vector<PML::StateType>{2, 3}));
}

TEST_F(AlignmentNexusTest, RefusesWhatItCannotConvert) {
    // The message is what tells the cases apart, since the exit code is the same for all. The
    // STANDARD matrix of zeros is refused although "01?-" is accepted above with the same default
    // symbols: the number of states depends on the data too. The list with W has 33 symbols, one
    // above the limit.
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {"#NEXUS\nBEGIN TAXA;\nDIMENSIONS NTAX=3;\nTAXLABELS p q r;\nEND;\n"
         "BEGIN CHARACTERS;\nDIMENSIONS NCHAR=1;\nFORMAT DATATYPE=DNA;\nMATRIX\np A\nq C\nr G\n;\nEND;\n"
         "BEGIN DATA;\nDIMENSIONS NTAX=3 NCHAR=1;\nFORMAT DATATYPE=DNA;\nMATRIX\np A\nq C\nr G\n;\nEND;\n",
         "I am confused since both DATA and CHARACTERS blocks were specified"},
        {"#NEXUS\nBEGIN TAXA;\nDIMENSIONS NTAX=3;\nTAXLABELS p q r;\nEND;\n", "No DATA or CHARACTERS blocks found"},
        {data_block("DATATYPE=CONTINUOUS", "a 1.0 2\nb 1 2\nc 3 4\n", 3, 2), "Continuous characters not supported"},
        {data_block("DATATYPE=STANDARD SYMBOLS=\"0 1 a\"", "s1 01\ns2 10\ns3 0a\n", 3, 2),
         "s3 has invalid single state a at site 2"},
        {data_block("DATATYPE=STANDARD SYMBOLS=\"0123456789ABCDEFGHIJKLMNOPQRSTUVW\"", "s1 0W\ns2 10\ns3 01\n", 3, 2),
         "Number of states can not exceed 32"},
        {data_block("DATATYPE=STANDARD", "s1 00\ns2 00\ns3 00\n", 3, 2), "Number of states can not be below 2"},
        {"#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=3 NCHAR=2;\nFORMAT DATATYPE=DNA;\nELIMINATE 1-2;\nMATRIX\n"
         "a AC\nb AC\nc AC\n;\nEND;\n",
         "No alignment columns"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Written before the EXPECT_EXIT statement, so that the statement run in the child process
        // holds nothing but the read under test.
        std::string file = write(c.text);
        Alignment aln;
        // The third argument is a regular expression, while the messages are plain text; that is
        // why they pass through literal. The child process does the reading, so aln in the parent
        // stays as it was constructed.
        EXPECT_EXIT(aln.readNexus(file.c_str()), ::testing::ExitedWithCode(2), literal(c.message));
    }
    Alignment aln;
    std::string file = write(data_block("DATATYPE=DNA", "a AC\nb AJ\nc AC\n", 3, 2));
    EXPECT_EXIT(aln.readNexus(file.c_str()), ::testing::ExitedWithCode(2),
                "Error found at line 7, column [0-9]+ \\(file position [0-9]+\\): [^\n]+\n$");
}

TEST_F(AlignmentNexusTest, DashStaysRefusedWhereTheFileGivesItAnotherMeaning) {
    // '-' as the missing symbol of a DNA matrix reads as missing; where the gap is another
    // symbol, '-' is no state at all
    Alignment aln;
    ::testing::internal::CaptureStdout();
    // Here '-' has a declared meaning, so the cell becomes 18, the same code a gap would get.
    aln.readNexus(write(data_block("DATATYPE=DNA MISSING=-", "a A-\nb AC\nc AC\n", 3, 2)).c_str());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(row_of(aln, 0), (std::vector<PML::StateType>{0, 18}));
    Alignment refused;
    // With '.' declared as the gap, reading '-' as a second gap would hide a mistake in the file,
    // so the read must end with an error.
    EXPECT_EXIT(refused.readNexus(write(data_block("DATATYPE=DNA GAP=.", "a A-\nb AC\nc AC\n", 3, 2)).c_str()),
                ::testing::ExitedWithCode(2), "Invalid state specified");
}

// DIMENSIONS that the file cannot back end as input errors before their memory is claimed.
TEST_F(AlignmentNexusTest, DeclaredSizesBeyondTheFileAreRefused) {
    // The first product, 1.2 billion cells, still fits a signed 32-bit integer; the second, 10
    // billion, does not, so a check that multiplied in 32 bits would compare a wrong number.
    const struct {
        std::string dimensions;
        std::string message;
    } cases[] = {
        {"NTAX=3 NCHAR=400000000", "NTAX=3 and NCHAR=400000000 declare more matrix cells than the input file holds"},
        {"NTAX=100000 NCHAR=100000", "NTAX=100000 and NCHAR=100000 declare more matrix cells than the input file holds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dimensions);
        const std::string text =
            "#NEXUS\nBEGIN DATA;\nDIMENSIONS " + c.dimensions + ";\nFORMAT DATATYPE=DNA;\nMATRIX\na ACGT\nb ACGT\n"
            "c ACGT\n;\nEND;\n";
        // The compressed copy must be refused with the same message, although its size on disk
        // differs from the size of its text.
        for (const std::string &file : {write(text), writeGzip(text)}) {
            Alignment aln;
            EXPECT_EXIT(aln.readNexus(file.c_str()), ::testing::ExitedWithCode(2), nexus_error(c.message));
        }
    }
    // NCL reserves room for the taxon labels when it reads NTAX: where the system refuses it,
    // the exhausted memory is reported as an error of the block; where it grants address
    // space without memory, the matrix check refuses the count. (AddressSanitizer ends the
    // process on a refused allocation instead of throwing, so it cannot run this case.)
#ifndef __SANITIZE_ADDRESS__
    const std::string huge = "#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=2147483647 NCHAR=4;\nFORMAT DATATYPE=DNA;\nMATRIX\n"
                             "a ACGT\n;\nEND;\n";
    // 2147483647 is the largest signed 32-bit value, so any addition to this NTAX in an int would
    // overflow.
    Alignment aln;
    // Either outcome passes. Line and column are left open because the two errors need not arise
    // at the same place in the block.
    EXPECT_EXIT(aln.readNexus(write(huge).c_str()), ::testing::ExitedWithCode(2),
                "Error found at line [0-9]+, column [0-9]+ \\(file position [0-9]+\\): (Not enough memory for the DATA "
                "block \\(bad_alloc\\)|NTAX=2147483647 and NCHAR=4 declare more matrix cells than the input file holds)");
#endif
}

TEST_F(AlignmentNexusTest, GzipNexusReadsLikeThePlainFile) {
    const std::string text = data_block("DATATYPE=DNA GAP=-", "a ACGTA\nb ACGTT\nc AC-TT\nd TCGTA\n", 4, 5);
    // rows[0] collects the states from the plain file and rows[1] those from the compressed one; k
    // moves on at the end of each round.
    std::vector<std::vector<PML::StateType>> rows[2];
    int k = 0;
    for (const std::string &file : {write(text), writeGzip(text)}) {
        SCOPED_TRACE(file);
        // Starts with a value other than the expected one, so that IN_NEXUS afterwards proves that
        // the constructor detected the format and passed it back.
        InputType intype = IN_OTHER;
        ::testing::internal::CaptureStdout();
        Alignment aln(file.c_str(), nullptr, intype, "");
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(intype, IN_NEXUS);
        EXPECT_EQ(aln.getNSeq(), 4);
        for (int i = 0; i < 4; i++)
            rows[k].push_back(row_of(aln, i));
        k++;
    }
    EXPECT_EQ(rows[0], rows[1]);
    // Equality of the two reads alone would also hold if both were wrong in the same way; this
    // fixed row, AC-TT, rules that out.
    EXPECT_EQ(rows[0][2], (std::vector<PML::StateType>{0, 1, 18, 3, 3}));
}

TEST_F(AlignmentNexusTest, DataBlockConstructorBuildsAFinishedAlignment) {
    Params &params = Params::getInstance();
    // Params is one object shared by the whole process, so the old value is put back below;
    // otherwise later tests would run with a changed setting. The checks in between are EXPECT
    // macros, which do not leave the function early.
    bool saved = params.compute_seq_composition;
    params.compute_seq_composition = true;
    {
        // The order of these three matters: the later blocks keep pointers to the earlier ones,
        // and C++ destroys them in reverse, so no block outlives one it points to.
        NxsTaxaBlock taxa;
        MAssumptionsBlock assumptions(&taxa);
        MDataBlock data(&taxa, &assumptions);
        read(data_block("DATATYPE=DNA", "a AACGT\nb AACCT\nc AAGGT\nd ATGGT\n", 4, 5), {&taxa, &assumptions, &data});
        // An array gives a modifiable char pointer, which a string literal does not in C++.
        char type[] = "DNA";
        ::testing::internal::CaptureStdout();
        Alignment aln(&data, type, "HKY");
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(aln.name, "Noname");
        EXPECT_EQ(aln.model_name, "HKY");
        // Of the two singleton sites in the summary below, the other is GCGG: G comes three times
        // and C once, so just one state is repeated.
        EXPECT_EQ(aln.seq_type_name, "DNA");
        // columns AAAA, AAAT, CCGG, GCGG, TTTT: the third is informative, the second a singleton
        EXPECT_NE(out.find("Alignment has 4 sequences with 5 columns, 5 distinct patterns\n"
                           "1 parsimony-informative, 2 singleton sites, 2 constant sites\n"),
                  std::string::npos)
            << out;
    }
    params.compute_seq_composition = saved;

    NxsTaxaBlock taxa;
    MAssumptionsBlock assumptions(&taxa);
    MDataBlock data(&taxa, &assumptions);
    read(data_block("DATATYPE=DNA", "a AC\nb AC\n", 2, 2), {&taxa, &assumptions, &data});
    // Two sequences are one too few. The temporary is built in the child process, which must end
    // inside the constructor.
    EXPECT_EXIT(Alignment(&data, nullptr, ""), ::testing::ExitedWithCode(2),
                literal("Alignment must have at least 3 sequences"));
}

// ---- real data, with figures computed here from the matrix text

struct PlainMatrix {
    // In order of first appearance; names[i] belongs to rows[i].
    std::vector<std::string> names;
    std::vector<std::string> rows;
};

// The MATRIX of a NEXUS file whose rows are "label sequence" (interleaved blocks repeat the
// labels); no match characters.
PlainMatrix read_plain_matrix(const std::string &file) {
    std::ifstream in(file);
    std::string line;
    // Skips everything up to and including the line with the MATRIX command. The match is on
    // "atrix", so both Matrix and matrix are found, but the word in capitals is not. The loop body
    // is empty because the condition does the work.
    while (std::getline(in, line) && line.find("atrix") == std::string::npos) {
    }
    PlainMatrix m;
    std::map<std::string, size_t> index;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string label, piece;
        // A blank line, as between interleaved blocks, yields no label and is passed over.
        if (!(words >> label))
            continue;
        // The matrix ends at a semicolon that stands as a word of its own at the start of a line.
        if (label == ";")
            break;
        // A label seen for the first time opens a new row; a repeated label finds its old index,
        // so the next interleaved block is appended to the right sequence.
        if (!index.count(label)) {
            index[label] = m.names.size();
            m.names.push_back(label);
            m.rows.push_back("");
        }
        while (words >> piece)
            m.rows[index[label]] += piece;
    }
    return m;
}

// Counted by the plain definitions, without using Alignment, so that an error there cannot appear
// on both sides of the comparison.
struct ColumnFigures {
    int patterns = 0, constant = 0, informative = 0;
};

// Gaps and '?' are unknown; the data hold no other ambiguity.
ColumnFigures figures_of(const PlainMatrix &m) {
    ColumnFigures f;
    std::set<std::string> distinct;
    // Needs at least one row, and all rows as long as the first.
    for (size_t j = 0; j < m.rows[0].size(); j++) {
        std::string column;
        std::map<char, int> counts;
        for (const std::string &row : m.rows) {
            // toupper takes an int that must be in the range of unsigned char, so a negative char
            // has to be converted first.
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(row[j])));
            // Both symbols become one, because the reader gives them the same state. Without this,
            // the columns AC- and AC? would count as two patterns.
            column += c == '?' ? '-' : c;
            if (c != '-' && c != '?')
                counts[c]++;
        }
        distinct.insert(column);
        // Number of bases that occur at least twice. AACC gives 2 and is informative, AAAC gives 1
        // and is not. A column without any base has an empty map and counts as constant.
        int repeated = 0;
        for (const auto &count : counts)
            repeated += count.second >= 2;
        f.constant += counts.size() <= 1;
        f.informative += repeated >= 2;
    }
    f.patterns = static_cast<int>(distinct.size());
    return f;
}

TEST_F(AlignmentNexusTest, RealAlignmentsMatchFiguresComputedFromTheirText) {
    for (const char *name : {"primates.nex", "finch.nex"}) {
        SCOPED_TRACE(name);
        std::string file = std::string(MORVANE_TEST_DATA) + "/" + name;
        PlainMatrix m = read_plain_matrix(file);
        ColumnFigures expected = figures_of(m);
        InputType intype = IN_OTHER;
        ::testing::internal::CaptureStdout();
        Alignment aln(file.c_str(), nullptr, intype, "");
        ::testing::internal::GetCapturedStdout();
        // NCL reads underscores in labels as blanks; the name check turns them back
        EXPECT_EQ(aln.seq_names, m.names);
        // Must hold before the loops below, which use the site number as an index into the text
        // rows.
        ASSERT_EQ(aln.getNSite(), static_cast<int>(m.rows[0].size()));
        EXPECT_EQ(aln.getNPattern(), expected.patterns);
        EXPECT_EQ(aln.informative_site_count, expected.informative);
        // The fraction times the number of sites can land slightly below the whole number, so it
        // is rounded instead of cut off.
        EXPECT_EQ(static_cast<int>(std::lround(aln.const_site_fraction * aln.getNSite())), expected.constant);
        const std::string bases = "ACGT";
        for (size_t i = 0; i < m.rows.size(); i++)
            for (int site = 0; site < aln.getNSite(); site++) {
                // The position in "ACGT" is the state code itself. Any other character gives npos
                // and is expected to be unknown, which fits files without ambiguity codes such as
                // R.
                size_t base = bases.find(static_cast<char>(std::toupper(m.rows[i][site])));
                PML::StateType state = state_at(aln, static_cast<int>(i), site);
                // ASSERT stops at the first wrong cell and prints its row and site, instead of
                // reporting every cell of a shifted matrix.
                ASSERT_EQ(state, base == std::string::npos ? 18u : base) << i << " " << site;
            }
    }
    // A fixed number for the plain parser itself, which the comparisons above take as their
    // reference.
    EXPECT_EQ(read_plain_matrix(std::string(MORVANE_TEST_DATA) + "/primates.nex").rows.size(), 12u);
}

// The file must be refused while it is being parsed, with position and message in the same form as
// any other syntax error.
TEST_F(AlignmentNexusTest, MixedMatrixIsRefusedAsASyntaxError) {
    std::string file = std::string(MORVANE_TEST_DATA) + "/cynmix.nex";
    Alignment aln;
    EXPECT_EXIT(aln.readNexus(file.c_str()), ::testing::ExitedWithCode(2),
                "Error found at line 7, column [0-9]+ \\(file position [0-9]+\\): [^\n]+\n$");
}

} // namespace
