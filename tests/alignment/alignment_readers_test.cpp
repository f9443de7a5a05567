// Input detection and the readers of PHYLIP, FASTA, CLUSTAL and MSF files: good inputs in
// every layout (plain and gzip), the exact messages of bad inputs, and real alignments
// checked against a plain scan of their columns.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "alignment/alignment.h"
#include "tests/utils/scratch_folder.h"
#include "utils/gzstream.h"
#include "utils/logstream.h"
#include "utils/params.h"

namespace {

// The folder comes from the macro MORVANE_TEST_DATA, which must expand to something a std::string
// can be built from. The tests on real alignments read their input from there, while the other
// tests write their own files to the scratch folder.
std::string data_file(const std::string &name) { return std::string(MORVANE_TEST_DATA) + "/" + name; }

void write_gzip(const std::string &name, const std::string &bytes) {
    ogzstream out(name.c_str());
    out << bytes;
    // Closing ends the compressed stream and puts its last bytes on disk, so a caller may reopen
    // the file at once. The truncation test depends on this when it reads the raw bytes back and
    // halves them.
    out.close();
}

// The rows of an alignment as text, decoded state by state.
std::vector<std::string> decoded_rows(Alignment &aln) {
    // Patterns hold each distinct column once, so a row is rebuilt by going from site to pattern
    // through site_to_pattern and taking entry i of that pattern. One state may decode to several
    // characters: a codon gives three letters, and a multi-state value gives a blank and its
    // number. Row length therefore equals the number of sites only for one-letter data.
    std::vector<std::string> rows(aln.getNSeq());
    for (int i = 0; i < aln.getNSeq(); i++)
        for (int site = 0; site < aln.getNSite(); site++)
            rows[i] += aln.convertStateBackStr(aln[aln.site_to_pattern[site]][i]);
    return rows;
}

// Reads a file with the file constructor, its console output captured.
std::unique_ptr<Alignment> read_quietly(const std::string &file, const char *sequence_type, std::string *out = nullptr) {
    // The detected format is required by the constructor but dropped here. With a null
    // sequence_type the data type has to be found from the characters, which is what the checks of
    // seq_type after this call rely on.
    InputType intype;
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> aln(new Alignment(file.c_str(), sequence_type, intype, ""));
    const std::string text = testing::internal::GetCapturedStdout();
    if (out)
        *out = text;
    return aln;
}

// Reads the file in a process of its own with the log open, so that error lines carry the
// "ERROR: " prefix they have in a run.
void read_with_log(const std::string &file, const std::string &log, bool sequential,
                   const char *sequence_type = nullptr) {
    // The settings are made inside this function because it runs in the child process of a death
    // test.
    Params::getInstance().phylip_sequential_format = sequential;
    // startLogFile gets no argument, so the name has to be in the global before the call.
    _log_file = log;
    startLogFile();
    InputType intype;
    Alignment aln(file.c_str(), sequence_type, intype, "");
    // Input that is accepted ends with code 0. The callers demand code 2, so a bad file that is
    // read without complaint fails the test even if some text on the error stream happens to
    // match.
    std::exit(0);
}

// Params is a singleton that outlives a test, and some tests here change the sequential PHYLIP
// setting. Each test therefore starts from the defaults instead of relying on the one before it to
// clean up.
class ReaderTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // In this style the child process runs the test again from its start up to the death
        // statement. Files written earlier in the test body are thus written again in the child,
        // and whatever stands before an EXPECT_EXIT must be repeatable.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Params::getInstance().setDefaults();
    }
    std::string write(const std::string &name, const std::string &bytes) {
        write_raw(path(name), bytes);
        return path(name);
    }
};

const std::vector<std::string> NAMES = {"alpha", "beta", "gamma", "delta"};
// As the rows read back: N is the unknown state, written as a gap.
const std::vector<std::string> ROWS = {"ACGTRY-ACG", "ACGTAC-ACG", "ACCTACGACG", "TCGTACGACC"};

// CLUSTAL and COUNTSFILE share their first letter, so the next character that is not blank has to
// decide: L or O, while CX and a lone C are neither. Likewise one exclamation mark is not enough
// for MSF. Leading blanks, a hundred newlines and a byte-order mark must all be passed over before
// the deciding character.
TEST_F(ReaderTest, DetectsTheKindFromTheFirstCharacters) {
    const struct {
        std::string text;
        InputType kind;
    } cases[] = {
        {"#NEXUS\n", IN_NEXUS},
        {"(a,b,c);", IN_NEWICK},
        {"[comment](a,b);", IN_NEWICK},
        {">a\nACGT\n", IN_FASTA},
        {"4 10\n", IN_PHYLIP},
        {std::string(100, '\n') + "  \t 4 10\n", IN_PHYLIP},
        {"CLUSTAL W\n", IN_CLUSTAL},
        {"C\n \nLUSTAL", IN_CLUSTAL},
        {"COUNTSFILE NPOP 2 NSITES 3\n", IN_COUNTS},
        {"CX", IN_OTHER},
        {"C", IN_OTHER},
        {"!!NA_MULTIPLE_ALIGNMENT\n", IN_MSF},
        {"!x", IN_OTHER},
        {"", IN_OTHER},
        {"   \n\n", IN_OTHER},
        {"\xEF\xBB\xBF>a\nACGT\n", IN_FASTA},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Each text is tested plain and compressed. Detection must look at the decompressed
        // characters, or every second check would see the gzip header instead of the text.
        const std::string plain = write("f" + std::to_string(n), c.text);
        EXPECT_EQ(detectInputFile(plain.c_str()), c.kind) << c.text;
        const std::string packed = path("f" + std::to_string(n) + ".gz");
        write_gzip(packed, c.text);
        EXPECT_EQ(detectInputFile(packed.c_str()), c.kind) << "gzip " << c.text;
        n++;
    }
    EXPECT_EXIT(detectInputFile(path("missing").c_str()), ::testing::ExitedWithCode(2),
                "File not found .*missing");
    EXPECT_EXIT(detectInputFile(path("").c_str()), ::testing::ExitedWithCode(2), "Cannot read file ");
}

// All six texts hold the same four rows of ten columns. Between them they carry things a reader
// has to drop: words after the PHYLIP counts, carriage returns, blanks inside sequences, FASTA
// descriptions, the running counts and conservation lines of CLUSTAL, and the ruler of MSF. If one
// of these leaked into a row, the comparison with ROWS would fail.
TEST_F(ReaderTest, EveryLayoutGivesTheSameAlignment) {
    const struct {
        const char *layout;
        std::string text;
        bool sequential;
    } cases[] = {
        {"interleaved PHYLIP",
         "4 10\nalpha ACGTR\nbeta  ACGTA\ngamma ACCTA\ndelta TCGTA\n\nYNACG\nC-ACG\nCGACG\nCGACC\n", false},
        {"PHYLIP with CR LF, lower case and blanks inside",
         " 4   10 extra\r\n\r\nalpha     ACGTRYNACG\r\nbeta      acgtac-acg\r\ngamma     ACC TAC GACG\r\ndelta\tTCGTACGACC\r\n",
         false},
        {"sequential PHYLIP over several lines",
         "4 10\nalpha ACGTR\nYNACG\nbeta ACGTAC-\nACG\ngamma ACCTACGACG\ndelta TC\nGTA\nCGACC\n\n", true},
        {"FASTA", ">alpha some description\nACGTR\nYNACG\n\n>beta\nACGTAC-ACG\n>gamma\nACCTACGACG\n>delta\r\nTCGTACGACC",
         false},
        {"CLUSTAL",
         "CLUSTAL W (1.83) multiple sequence alignment\n\n\nalpha ACGTR 5\nbeta ACGTA 5\ngamma ACCTA\ndelta TCGTA\n"
         "      * *  \n\nalpha YNACG 10\nbeta C-ACG\ngamma CGACG\ndelta CGACC\n    :.*\n",
         false},
        {"MSF",
         "!!NA_MULTIPLE_ALIGNMENT 1.0\n\n x.msf  MSF: 10  Type: N  Check: 1 ..\n\n"
         " Name: alpha  Len: 10  Check: 1  Weight: 1.0\n Name: beta Len: 10 Check: 1\n"
         " Name: gamma Len: 10 Check: 1\n Name: delta\tLen:  10\tCheck: 1\n\n//\n\n"
         "       1          5\nalpha ACGTR\nbeta ACGTA\ngamma ACCTA\ndelta TCGTA\n\n"
         "alpha YNA CG\nbeta C-ACG\ngamma CGACG\ndelta CGACC\n",
         false},
    };
    // Six layouts, with and without the mark, plain and gzip, make 24 files, and the counter gives
    // each its own name.
    int n = 0;
    for (const auto &c : cases) {
        // a UTF-8 byte-order mark, as some editors write it, is no part of any format
        for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
            for (bool gzip : {false, true}) {
                // The name has no extension, so neither the format nor the compression can be told
                // from it; both have to come from the bytes.
                const std::string file = path("aln" + std::to_string(n++));
                if (gzip)
                    write_gzip(file, mark + c.text);
                else
                    write_raw(file, mark + c.text);
                // This is set again for each file because the setting is global: the value of the
                // sequential case would otherwise carry over to the FASTA, CLUSTAL and MSF cases
                // after it.
                Params::getInstance().phylip_sequential_format = c.sequential;
                std::unique_ptr<Alignment> aln = read_quietly(file, nullptr);
                const std::string what =
                    std::string(c.layout) + (gzip ? " (gzip)" : "") + (mark.empty() ? "" : " (byte-order mark)");
                EXPECT_EQ(aln->seq_names, NAMES) << what;
                EXPECT_EQ(decoded_rows(*aln), ROWS) << what;
                EXPECT_EQ(aln->seq_type, PML::SEQ_DNA);
            }
        }
    }
}

TEST_F(ReaderTest, MsfNamesStartingWithDigitsAreData) {
    // Rulers start with a digit; so do these declared names, whose lines are data.
    const std::string text = "!!AA_MULTIPLE_ALIGNMENT 1.0\n\n Name: 1alpha Len: 10 Check: 1\n"
                             " Name: 22beta Len: 10 Check: 1\n Name: 3 Len: 10 Check: 1\n Name: delta Len: 10 C\n"
                             "//\n\n              1          5\n1alpha ACGTR\n22beta ACGTA\n3 ACCTA\ndelta TCGTA\n\n"
                             "              6         10\n1alpha YNACG\n22beta C-ACG\n3 CGACG\ndelta CGACC\n";
    std::unique_ptr<Alignment> aln = read_quietly(write("digits.msf", text), nullptr);
    EXPECT_EQ(aln->seq_names, (std::vector<std::string>{"1alpha", "22beta", "3", "delta"}));
    // The header of this file says AA, yet N is expected back as a gap. That happens only if the
    // rows are read as DNA, where N is unknown; read as protein, N would be a residue of its own.
    // The check therefore also fixes that the residues, not the header tag, decide the type.
    EXPECT_EQ(decoded_rows(*aln), ROWS);
    // a ruler that starts with the first name, a number, is still a ruler
    const std::string numbered = "!!NA_MULTIPLE_ALIGNMENT 1.0\n Name: 1 Len: 4 C\n Name: 2 Len: 4 C\n"
                                 " Name: 3 Len: 4 C\n//\n1      4\n1 ACGT\n2 ACGA\n3 ACCA\n";
    // The line "1      4" begins with the declared name 1 but has only a number after it, while "1
    // ACGT" has residues. Taken as data, the ruler would add a 4 to the first row, and the four
    // columns checked below would no longer come out.
    std::unique_ptr<Alignment> numbers = read_quietly(write("numbers.msf", numbered), nullptr);
    EXPECT_EQ(decoded_rows(*numbers), (std::vector<std::string>{"ACGT", "ACGA", "ACCA"}));
}

TEST_F(ReaderTest, BadInputsEndWithTheirMessage) {
    const struct {
        const char *what;
        std::string text;
        // Only the PHYLIP reader is expected to care about this. The same absurd sequence count is
        // listed with both values, so that both PHYLIP layouts are covered.
        bool sequential;
        // This is a regular expression searched for in the error stream, not a text compared as a
        // whole. Literal brackets need a backslash, and the start of a message is enough, as in
        // the "tree" case.
        std::string message;
    } cases[] = {
        // kinds that are no alignment
        {"empty file", "", false, "Unknown sequence format, please use PHYLIP, FASTA, CLUSTAL, MSF, or NEXUS format"},
        {"tree", "[&R] (a,b,c);", false, "Unknown sequence format, please use PHYLIP, FASTA, CLUSTAL, MSF, or NEXUS"},
        // PHYLIP
        {"no header numbers", "3 x\na A\nb A\nc A\n", false,
         "Invalid PHYLIP format. First line must contain number of sequences and sites"},
        {"two sequences", "2 4\na ACGT\nb ACGT\n", false, "There must be at least 3 sequences"},
        {"no columns", "3 0\n", false, "No alignment columns"},
        {"unequal lines", "3 8\na ACGT\nb ACG\nc ACGT\n", false, "Line 3: Sequence b has wrong sequence length 3"},
        {"unequal later block", "3 8\na ACGT\nb ACGT\nc ACGT\n\nACGT\nACG\n", false,
         "Line 7: Sequence b has wrong sequence length 7"},
        {"illegal character", "3 4\na ACGT\nb AC#T\nc ACGT\n", false, "Line 3: Unrecognized character #"},
        {"open bracket", "3 4\na A(GT\nb ACGT\nc ACGT\n", false, "Line 2: No matching close-bracket \\) or \\} found"},
        {"truncated file", "3 4\na ACGT\nb ACGT\n", false, "Sequence number 3 has no names"},
        // a header count far beyond the file must not be taken as an amount of memory to claim
        {"absurd sequence count", "2000000000 4\na ACGT\nb ACGT\nc ACGT\n", false, "Sequence number 4 has no names"},
        {"absurd sequence count sequential", "2000000000 4\na ACGT\nb ACGT\nc ACGT\n", true,
         "Sequence number 4 has no names"},
        {"truncated sequences", "3 6\na ACGT\nb ACGT\nc ACGT\n", false,
         "Sequence a contains not enough characters \\(4\\)\nSequence b contains not enough characters \\(4\\)"},
        {"duplicate names", "3 4\na ACGT\nb ACGT\na ACGT\n", false, "The sequence name a is duplicated"},
        {"names equal after renaming", "3 4\na;b ACGT\na,b ACGT\nc ACGT\n", false,
         "Please rename sequences listed above!"},
        {"too many sequential", "3 4\na ACGT\nb ACGT\nc ACGT\nd ACGT\n", true, "Line 5: Too many sequences detected"},
        {"too long sequential", "3 4\na ACG\nTA\nb ACGT\nc ACGT\n", true, "Line 3: Sequence a is too long \\(5\\)"},
        // FASTA
        {"FASTA without a first name", "  >a\nACGT\n>b\nACGT\n>c\nACGT\n", false,
         "First line must begin with '>' to define sequence name"},
        {"FASTA illegal character", ">a\nACGT\n>b\nAC\nG=T\n>c\nACGT\n", false, "Line 5: Unrecognized character ="},
        {"FASTA unequal lengths", ">a\nACGT\n>b\nACG\n>c\nACGTT\n", false,
         "Sequence b contains not enough characters \\(3\\)\nSequence c contains too many characters \\(5\\)"},
        {"FASTA duplicate names", ">a\nACGT\n>b\nACGT\n>a\nACGT\n", false, "The sequence name a is duplicated"},
        {"FASTA two sequences", ">a\nACGT\n>b\nACGT\n", false, "Alignment must have at least 3 sequences"},
        {"FASTA empty name", ">a\nACGT\n>\nACGT\n>c\nACGT\n", false, "Sequence number 2 has no names"},
        // CLUSTAL
        {"CLUSTAL header", "CLUSTER W\n\na ACGT\nb ACGT\nc ACGT\n", false,
         "ClustalW file does not start with 'CLUSTAL'"},
        {"CLUSTAL name without content", "CLUSTAL W\n\na ACGT\nbACGT\n", false,
         "Line 4: whitespace not found between sequence name and content"},
        {"CLUSTAL name changes", "CLUSTAL W\n\na AC\nb AC\nc AC\n\na GT\nx GT\nc GT\n", false,
         "Line 8: Sequence name x does not match previously declared b"},
        // every format: an alignment without columns
        {"FASTA records without residues", ">a\n>b\n\n>c\n", false, "No alignment columns"},
        {"MSF names without data",
         "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 4 C\nName: b Len: 4 C\nName: c Len: 4 C\n//\n  1  4\n", false,
         "No alignment columns"},
        {"FASTA first record empty", ">a\n>b\nACGT\n>c\nACGT\n", false,
         "Sequence b contains too many characters \\(4\\)"},
        {"CLUSTAL without sequences", "CLUSTAL W\n\n\n", false,
         "No sequences found. Please check input \\(e.g. newline character\\)"},
        // MSF
        {"MSF header", "!!NA_ALIGNMENT 1.0\n", false, "MSF file must start with header line MULTIPLE_ALIGNMENT"},
        {"MSF name alone", "!!NA_MULTIPLE_ALIGNMENT 1.0\n\nName: a\n", false,
         "Line 3: No whitespace found after sequence name"},
        {"MSF without Len", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Check: 1\n", false,
         "Line 2: Sequence description does not contain 'Len:'"},
        {"MSF Len last", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 4\n", false,
         "Line 2: No whitespace found after sequence length"},
        {"MSF zero length", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 0 Check: 1\n", false,
         "Line 2: Non-positive sequence length not allowed"},
        {"MSF length differs", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 4 C\n\nName: b Len: 5 C\n", false,
         "Line 4: Sequence length 5 is different from previously defined 4"},
        {"MSF length not a number", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 4x C\n", false,
         "Expecting integer, but found \"4x\" instead"},
        {"MSF name in data", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 4 C\n//\nName: b Len: 4 C\n", false,
         "Line 4: Cannot declare sequence name here"},
        {"MSF no names", "!!NA_MULTIPLE_ALIGNMENT 1.0\n//\na ACGT\n", false, "No sequence name declared in header"},
        {"MSF data without separator", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 4 C\n//\naACGT\n", false,
         "Line 4: whitespace not found between sequence name and content - aACGT"},
        {"MSF wrong name", "!!NA_MULTIPLE_ALIGNMENT 1.0\nName: a Len: 4 C\nName: b Len: 4 C\n//\na AC\nc AC\n",
         false, "Line 6: Sequence name c does not match previously declared b"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Every line of a message on the error stream begins with the prefix.
        std::string expected = "ERROR: ";
        // A message of two lines, A and B, is thus expected as "ERROR: A", a newline, and "ERROR:
        // B". The prefix set before the loop covers the first line, and each newline in the
        // message brings the next one.
        for (char ch : c.message)
            expected += ch == '\n' ? std::string("\nERROR: ") : std::string(1, ch);
        // Numbered names keep each case on its own input and its own log, so no case can read what
        // an earlier one left behind.
        const std::string file = write("bad" + std::to_string(n), c.text);
        const std::string log = path("bad" + std::to_string(n) + ".log");
        n++;
        EXPECT_EXIT(read_with_log(file, log, c.sequential), ::testing::ExitedWithCode(2), expected)
            << c.what;
    }
}

TEST_F(ReaderTest, TruncatedGzipInputIsAnErrorNotACrash) {
    // The long runs of one letter compress to very little, so the damage is made on the compressed
    // bytes below and not on the text.
    std::string text = "3 400\n";
    for (const char *name : {"a", "b", "c"})
        text += std::string(name) + " " + std::string(400, 'A') + "\n";
    const std::string file = path("cut.gz");
    write_gzip(file, text);
    std::string bytes = read_raw(file);
    // Half of the file always lacks the gzip trailer, which is its last eight bytes, so the
    // decompressor cannot reach a proper end of the stream.
    write_raw(file, bytes.substr(0, bytes.size() / 2));
    // named as the damage it is, not as the sequence line the cut happened to fall into
    EXPECT_EXIT(read_with_log(file, path("cut.log"), false), ::testing::ExitedWithCode(2),
                "ERROR: /.*/cut.gz is truncated or damaged\n");
}

// Stored (uncompressed) deflate data, so that a cut at a byte offset of the text is a cut at
// the same offset of the decompressed stream.
void write_stored_gzip(const std::string &name, const std::string &text) {
    // The digit 0 in the mode is the zlib compression level, which stores the bytes as they are.
    gzFile file = gzopen(name.c_str(), "wb0");
    // A failed ASSERT returns from this function only, and the caller goes on. These macros also
    // need a function that returns void, so the helper cannot hand back a result in the usual way.
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // gzclose writes what is still buffered together with the trailer. An error at this point
    // would mean that the supposedly whole file is already cut, so its result is checked like the
    // others.
    ASSERT_EQ(gzclose(file), Z_OK);
}

TEST_F(ReaderTest, GzipCutAtARecordBoundaryIsNotAShorterAlignment) {
    // Cut after four whole records of six: what is left reads as a valid alignment, so only
    // the damaged stream can tell.
    const struct {
        const char *what;
        std::string text;
        // This must be an exact prefix of the text, since its length alone sets the place of the
        // cut. In the CLUSTAL case it ends after the first of two blocks, which still reads as
        // three sequences of two columns.
        std::string kept;
    } cases[] = {
        {"FASTA", ">s1\nACGTA\n>s2\nACGTT\n>s3\nACGAA\n>s4\nACGAT\n>s5\nACCTA\n>s6\nACCTT\n",
         ">s1\nACGTA\n>s2\nACGTT\n>s3\nACGAA\n>s4\nACGAT\n"},
        {"CLUSTAL", "CLUSTAL W\n\ns1 AC\ns2 AC\ns3 AG\n\ns1 GT\ns2 GA\ns3 GA\n", "CLUSTAL W\n\ns1 AC\ns2 AC\ns3 AG\n\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string whole = path("whole" + std::to_string(n) + ".gz");
        write_stored_gzip(whole, c.text);
        std::unique_ptr<Alignment> aln = read_quietly(whole, nullptr);
        // The whole file is read first to show that the stored gzip is valid, so the cut is the
        // only reason for the failure that follows. Comparing with a std::string compares the
        // letters; comparing two char pointers would compare addresses.
        EXPECT_EQ(aln->getNSite(), c.what == std::string("FASTA") ? 5 : 4) << c.what;
        const std::string bytes = read_raw(whole);
        // The four FASTA records kept are 10 bytes each, so that file is cut after 15 + 40 = 55
        // bytes. The CLUSTAL part is 11 bytes of header, 18 of rows and one newline, which gives
        // 15 + 30 = 45.
        const std::string cut = path("cut" + std::to_string(n) + ".gz");
        // gzip header (10 bytes) and the stored block's header (5 bytes) come first
        write_raw(cut, bytes.substr(0, 15 + c.kept.size()));
        EXPECT_EXIT(read_with_log(cut, path("cut" + std::to_string(n) + ".log"), false), ::testing::ExitedWithCode(2),
                    "ERROR: /.*/cut" + std::to_string(n) + ".gz is truncated or damaged\n")
            << c.what;
        n++;
    }
}

// A bracketed group stands for one column whatever its length, so (GT) and {x} each become one
// question mark. Blanks vanish, letters turn to upper case and the gap-like signs stay as written.
// The input has two exclamation marks, but the warning is expected once for the line.
TEST_F(ReaderTest, LineContentRulesAndNotes) {
    std::string seq;
    std::string line = "a(GT)c {x} -.?~*! !";
    testing::internal::CaptureStdout();
    processSeq(seq, line, 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(seq, "A?C?-.?~*!!");
    EXPECT_EQ(out, "NOTE: Line 7: (GT) is treated as unknown character\n"
                   "NOTE: Line 7: {x} is treated as unknown character\n"
                   "Warning: Line 7: '!' was found in the alignment, which will be interpreted as a gap\n");
    // The two bytes between A and G lie outside ASCII and are dropped without becoming columns.
    std::string high = "A\xC3\xA9G";
    std::string seq2;
    processSeq(seq2, high, 1);
    EXPECT_EQ(seq2, "AG");
    std::string open = "A(GT";
    // The function throws its message as a std::string, so this case needs no child process,
    // unlike the same fault met while reading a whole file.
    EXPECT_THROW(processSeq(seq2, open, 3), std::string);
}

// A header is cut to as few words as keep the names distinct. In the first case the word s1 occurs
// twice, so a second word is taken, giving s1_a and s1_b, while s2 has no more words to add. In
// the second case the first words already differ.
TEST_F(ReaderTest, FastaNamesAreShortenedWhileTheyStayUnique) {
    const struct {
        std::string headers[3];
        std::vector<std::string> names;
        bool notes;
    } cases[] = {
        {{"s1 a", "s1 b", "s2"}, {"s1_a", "s1_b", "s2"}, true},
        {{"s1 a", "s2 b", "s3"}, {"s1", "s2", "s3"}, false},
        // still equal after four words: the full names stay (renamed later)
        {{"x y z w 1", "x y z w 2", "q"}, {"x_y_z_w_1", "x_y_z_w_2", "q"}, false},
    };
    for (const auto &c : cases) {
        std::string text;
        for (const std::string &h : c.headers)
            text += ">" + h + "\nACGT\n";
        std::string out;
        std::unique_ptr<Alignment> aln = read_quietly(write("names.fa", text), nullptr, &out);
        EXPECT_EQ(aln->seq_names, c.names) << c.headers[0];
        // The note is tied to the longer name: it must appear when s1 a becomes s1_a and must be
        // absent when the header is just cut to s1.
        EXPECT_EQ(out.find("NOTE: Change sequence name 's1 a' -> s1_a") != std::string::npos, c.notes);
        EXPECT_EQ(out.find("Change sequence name 's2'"), std::string::npos);
    }
    // "a x" and "a y" shortened collide with "a_x": the full names stay, and "a x" made legal
    // then collides with "a_x".
    const std::string file = write("clash.fa", ">a x\nACGT\n>a y\nACGT\n>a_x\nACGT\n");
    EXPECT_EXIT(read_with_log(file, path("clash.log"), false), ::testing::ExitedWithCode(2),
                "ERROR: Please rename sequences listed above!");
}

// The colon and both round brackets each become an underscore, while the bar and the slash are
// kept. The expected warning is one unbroken text, so the unchanged name c|d/e must not be listed
// between the two changed ones.
TEST_F(ReaderTest, NamesAreMadeLegalAndReported) {
    std::string out;
    std::unique_ptr<Alignment> aln =
        read_quietly(write("n.phy", "3 4\na:b ACGT\nc|d/e ACGT\nf(g) ACGT\n"), nullptr, &out);
    EXPECT_EQ(aln->seq_names, (std::vector<std::string>{"a_b", "c|d/e", "f_g_"}));
    EXPECT_NE(out.find("WARNING: Some sequence names are changed as follows:\na:b -> a_b\nf(g) -> f_g_\n"),
              std::string::npos);
}

// The first row has 14 characters and no blank, so the first ten are the name and the last four
// the sequence. The other rows of the same file separate the name by a blank, which shows that the
// choice is made line by line.
TEST_F(ReaderTest, PhylipNameWithoutBlankIsTenCharacters) {
    std::unique_ptr<Alignment> aln = read_quietly(write("t.phy", "3 4\nabcdefghijACGT\nb ACGT\nc ACGT\n"), nullptr);
    EXPECT_EQ(aln->seq_names, (std::vector<std::string>{"abcdefghij", "b", "c"}));
    EXPECT_EQ(decoded_rows(*aln)[0], "ACGT");
}

TEST_F(ReaderTest, MultiStatePhylipAndItsRange) {
    // Row b holds five values, but the header declares three columns, so -1 and 4 are expected to
    // be left alone. The highest state in use is 12, which makes 13 states from 0 to 12, and 13
    // itself is the code for unknown.
    std::string out;
    std::unique_ptr<Alignment> aln =
        read_quietly(write("m.phy", "3 3\na 0 12 5\nb 3 3 3 -1 4\nc 12 0 9\n"), "MULTI", &out);
    EXPECT_NE(out.find("Multi-state data with 13 alphabets\n"), std::string::npos) << out;
    EXPECT_EQ(aln->seq_type, PML::SEQ_MULTISTATE);
    EXPECT_EQ(aln->num_states, 13);
    EXPECT_EQ(aln->STATE_UNKNOWN, 13);
    EXPECT_EQ(decoded_rows(*aln), (std::vector<std::string>{" 0 12 5", " 3 3 3", " 12 0 9"}));
    // 125 is the first value past the limit. The other two would look valid if they were stored in
    // a small type before the check: 300 wraps to 44 in 8 bits, and 4294967297 wraps to 1 in 32
    // bits.
    for (const char *value : {"125", "300", "4294967297"})
        EXPECT_EXIT(read_with_log(write("big.phy", std::string("3 2\na 0 1\nb 1 ") + value + "\nc 0 0\n"),
                                  path("big.log"), false, "MULTI"),
                    ::testing::ExitedWithCode(2),
                    std::string("ERROR: Line 3: State ") + value +
                        " is out of range \\(multi-state values must be from 0 to 124\\)");
}

TEST_F(ReaderTest, SummaryAndCompositionLines) {
    const std::vector<std::string> rows = {"AAAAAAAACC", "AACCGGTTCC", "AAAAAACCGG", "A-----CCGG"};
    std::string text = "4 10\n";
    for (size_t i = 0; i < rows.size(); i++)
        text += "seq" + std::to_string(i + 1) + " " + rows[i] + "\n";
    std::string out;
    std::unique_ptr<Alignment> aln = read_quietly(write("c.phy", text), nullptr, &out);

    // The figures are worked out from the rows themselves. The ten columns form six distinct
    // patterns: AAAA, AAA-, ACA-, AGA-, ATCC and CCGG, the last four of them twice each.
    std::map<std::string, int> columns;
    int constant = 0, informative = 0;
    for (int site = 0; site < 10; site++) {
        std::string col;
        std::map<char, int> counts;
        for (const std::string &r : rows) {
            col += r[site];
            if (r[site] != '-')
                counts[r[site]]++;
        }
        columns[col]++;
        // Gaps were left out of the counts, so AAA- is as constant as AAAA, and the total is two.
        if (counts.size() == 1)
            constant++;
        int repeated = 0;
        for (auto &kv : counts)
            repeated += kv.second >= 2;
        // A column is informative when at least two states occur at least twice each. CCGG passes
        // and is there twice; ATCC fails because only C is repeated. With two constant columns
        // this leaves 10 - 2 - 2 = 6 singleton sites.
        informative += repeated >= 2;
    }
    std::ostringstream summary;
    summary << "Alignment has 4 sequences with 10 columns, " << columns.size() << " distinct patterns\n"
            << informative << " parsimony-informative, " << 10 - constant - informative << " singleton sites, "
            << constant << " constant sites\n";
    EXPECT_NE(out.find(summary.str()), std::string::npos) << out;

    // The expected frequencies: the gaps spread over the states in proportion to the current
    // frequencies, 8 rounds from equal frequencies: f <- (n + u f) / (N + u).
    std::map<char, double> count, freq;
    // The four rows hold 35 letters and 5 gaps; the gaps are all in the last row.
    double definite = 0, unknown = 0;
    for (const std::string &r : rows)
        for (char c : r)
            if (c == '-')
                unknown++;
            else {
                count[c]++;
                definite++;
            }
    for (char c : std::string("ACGT"))
        freq[c] = 0.25;
    // With 17 A among the 35 letters, the first round gives A the value (17 + 5 x 0.25) / 40 =
    // 0.45625. Each state uses only its own old value, so updating in place is correct, and the
    // frequencies keep a sum of 1.
    for (int round = 0; round < 8; round++)
        for (char c : std::string("ACGT"))
            freq[c] = (count[c] + unknown * freq[c]) / (definite + unknown);
    // Chi-square statistic of every sequence against them.
    const boost::math::chi_squared dist(3.0);
    int failed = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        std::map<char, double> counts;
        double n = 0, gaps = 0;
        for (char c : rows[i])
            if (c == '-')
                gaps++;
            else {
                counts[c]++;
                n++;
            }
        double chi2 = 0;
        // The loop runs over the four states and not over the letters found. A state missing from
        // the sequence, such as T in the first row, gets a count of zero from the map and still
        // adds its share to the statistic.
        for (auto &kv : freq) {
            const double e = kv.second;
            const double o = counts[kv.first] / n;
            chi2 += (o - e) * (o - e) / e;
        }
        // The sum was formed from proportions. Multiplying it by the number of letters, without
        // gaps, gives the usual statistic on counts.
        chi2 *= n;
        // The complement gives the upper tail directly, which keeps small p-values accurate where
        // 1 - cdf would lose digits.
        const double p = boost::math::cdf(boost::math::complement(dist, chi2));
        failed += p < 0.05;
        std::ostringstream line;
        // The gap share is taken over all ten columns, so the last row shows 50.00%. The line must
        // match the report character by character, including the padding of the four-letter names
        // to width five.
        line << std::fixed << std::setprecision(2) << std::right << std::setw(4) << i + 1 << "  " << std::left
             << std::setw(5) << ("seq" + std::to_string(i + 1)) << " " << std::right << std::setw(6)
             << 100 * gaps / 10 << "%" << (p < 0.05 ? "    failed " : "    passed ") << std::setw(9) << 100 * p
             << "%\n";
        EXPECT_NE(out.find(line.str()), std::string::npos) << line.str() << out;
    }
    EXPECT_NE(out.find(std::string(19 - 13, ' ') + "Gap/Ambiguity  Composition  p-value\n"), std::string::npos)
        << out;
    std::ostringstream total_line;
    // Five gaps among 40 characters give 12.50%. The number of failed sequences is the one counted
    // in the loop above, so it agrees with the marks on the single lines.
    total_line << "****  TOTAL  " << std::fixed << std::setprecision(2) << std::setw(6) << 100.0 * 5 / 40 << "%  "
               << failed << " sequences failed composition chi2 test (p-value<5%; df=3)\n";
    EXPECT_NE(out.find(total_line.str()), std::string::npos) << out;
}

TEST_F(ReaderTest, GappySequencesAreReported) {
    // The row NN?- mixes three ways of writing unknown data. It must be reported just like the row
    // of plain gaps.
    std::unique_ptr<Alignment> aln = read_quietly(write("g.phy", "4 4\na ACGT\nb ----\nc NN?-\nd ACGT\n"), nullptr);
    testing::internal::CaptureStdout();
    aln->checkGappySeq(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: Sequence b contains only gaps or missing data\n"
              "WARNING: Sequence c contains only gaps or missing data\n");
    // The flag decides whether such sequences end the run: with false the warnings are all that
    // happens, with true the program stops with code 2 after them.
    EXPECT_EXIT(aln->checkGappySeq(true), ::testing::ExitedWithCode(2),
                "Some sequences \\(see above\\) are problematic, please check your alignment again");
}

// This path returns the text of the rows and builds no patterns, hence the pattern count of zero.
// It also takes two sequences, which the file constructor refuses. Letters come back in upper
// case, and gaps stay in place.
TEST_F(ReaderTest, RawSequencesWithoutPatterns) {
    Alignment aln;
    std::vector<std::string> seqs;
    int nseq = 0, nsite = 0;
    testing::internal::CaptureStdout();
    aln.extractSequences(write("x.fa", ">a\nacgt\n>b\nAC-T\n").c_str(), nullptr, seqs, nseq, nsite);
    // Position 0 means that the format line is the very first output.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Fasta format detected\n"), 0u);
    EXPECT_EQ(seqs, (std::vector<std::string>{"ACGT", "AC-T"}));
    EXPECT_EQ(nseq, 2);
    EXPECT_EQ(nsite, 4);
    EXPECT_EQ(aln.getNPattern(), 0);
    EXPECT_EXIT(aln.extractSequences(write("x.nex", "#NEXUS\n").c_str(), nullptr, seqs, nseq, nsite),
                ::testing::ExitedWithCode(2), "Unsupported sequence format, please use PHYLIP, FASTA, CLUSTAL, MSF format");
    EXPECT_EXIT(aln.extractSequences(write("x.txt", "hello").c_str(), nullptr, seqs, nseq, nsite),
                ::testing::ExitedWithCode(2), "Unknown sequence format, please use PHYLIP, FASTA, CLUSTAL, MSF format");
    // A new alignment and an empty vector are used, so that rows left from the first call cannot
    // supply the columns this file lacks.
    Alignment fresh;
    std::vector<std::string> none;
    EXPECT_EXIT(fresh.extractSequences(write("empty.fa", ">a\n>b\n").c_str(), nullptr, none, nseq, nsite),
                ::testing::ExitedWithCode(2), "No alignment columns");
}

// ---------------------------------------------------------------------------------------
// Real alignments against a plain scan
// ---------------------------------------------------------------------------------------

// The rows of a PHYLIP file (interleaved or one line per sequence) or a FASTA file, read
// the simplest way.
void scan_file(const std::string &file, std::vector<std::string> &names, std::vector<std::string> &rows) {
    std::ifstream in(file);
    std::string line;
    // The first line decides the format and is then used up: in FASTA it is the first name, in
    // PHYLIP the header with the counts.
    std::getline(in, line);
    if (line[0] == '>') {
        // The body runs before the first read because the line in hand is already a name line. A
        // continue in this kind of loop jumps to the condition, so an empty line still moves on to
        // the next one.
        do {
            if (line.empty())
                continue;
            if (line[0] == '>') {
                // The whole header is taken as the name, with no shortening or renaming, so the
                // names agree with the reader only for files whose headers need neither.
                names.push_back(line.substr(1));
                rows.emplace_back();
            } else {
                for (char c : line)
                    if (!isspace((unsigned char)c))
                        rows.back() += (char)toupper(c);
            }
        } while (std::getline(in, line));
        return;
    }
    // stoi stops at the first character after the number, so the site count on the same line is
    // ignored.
    const int nseq = std::stoi(line);
    names.assign(nseq, "");
    rows.assign(nseq, "");
    int i = 0;
    while (std::getline(in, line)) {
        // A blank line must not advance the row index, or the rows of the next block would be
        // added to the wrong sequences.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        size_t start = 0;
        // A row without a name is in its first block, so the text up to the first blank is its
        // name. Later lines for that row are sequence from their first character.
        if (names[i].empty()) {
            start = line.find_first_of(" \t");
            names[i] = line.substr(0, start);
        }
        for (size_t k = start; k < line.size(); k++)
            if (!isspace((unsigned char)line[k]))
                rows[i] += (char)toupper(line[k]);
        // After the last sequence the index returns to the first: with seven sequences, the eighth
        // line with text continues row 0. A sequence broken over several consecutive lines would
        // be scanned wrongly.
        i = (i + 1) % nseq;
    }
}

// The set of states a character stands for (bit per state), for DNA, protein or
// morphological data.
uint32_t state_set(char c, PML::SeqType type) {
    // The bits follow the order ACGT, so A is 1, C is 2, G is 4 and T is 8. R, which is A or G,
    // becomes 1 + 4 = 5, and Y becomes 2 + 8 = 10. Any character not in the table, such as N or a
    // gap, gets 15, all four states.
    if (type == PML::SEQ_DNA) {
        static const std::map<char, std::string> sets = {
            {'A', "A"},  {'C', "C"},  {'G', "G"},  {'T', "T"},  {'U', "T"},   {'R', "AG"},  {'Y', "CT"},
            {'S', "CG"}, {'W', "AT"}, {'K', "GT"}, {'M', "AC"}, {'B', "CGT"}, {'D', "AGT"}, {'H', "ACT"},
            {'V', "ACG"}};
        auto it = sets.find(c);
        if (it == sets.end())
            return 15;
        uint32_t mask = 0;
        for (char b : it->second)
            mask |= 1u << std::string("ACGT").find(b);
        return mask;
    }
    if (type == PML::SEQ_PROTEIN) {
        const std::string order = "ARNDCQEGHILKMFPSTWYV";
        if (c == 'B')
            return (1u << 2) | (1u << 3);
        if (c == 'Z')
            return (1u << 5) | (1u << 6);
        if (c == 'J')
            return (1u << 9) | (1u << 10);
        const size_t pos = order.find(c);
        return pos == std::string::npos ? (1u << 20) - 1 : 1u << pos;
    }
    if (c >= '0' && c <= '9')
        return 1u << (c - '0');
    // A morphological character that is not a digit sets every bit, so it never rules out a state
    // when columns are combined.
    return 0xffffffffu;
}

// Subtracting one and masking clears the lowest set bit, so nothing is left of a single state: 4 &
// 3 is 0, while 5 & 4 is 4. The first test keeps an empty set from counting as single.
bool is_single(uint32_t mask) { return mask && !(mask & (mask - 1)); }

TEST_F(ReaderTest, RealAlignmentsMatchAPlainScan) {
    const struct {
        const char *file;
        PML::SeqType type;
        int nseq;
        int nsite;
    } cases[] = {
        {"mb_primates.phy", PML::SEQ_DNA, 12, 898},     {"mb_primates.fasta", PML::SEQ_DNA, 12, 898},
        {"mb_finch.phy", PML::SEQ_DNA, 4, 16119},       {"paml_brown.phy", PML::SEQ_DNA, 5, 895},
        {"paml_lysozymeSmall.phy", PML::SEQ_DNA, 7, 390}, {"globin_interleaved.phy", PML::SEQ_PROTEIN, 7, 128},
        {"puzzle_globin.phy", PML::SEQ_PROTEIN, 7, 128}, {"mb_cynmix_morph.phy", PML::SEQ_MORPH, 32, 166},
    };
    // globin.a ends with a note after the alignment, which an interleaved reader takes for
    // sequence text; its alignment part is read from a copy without the note.
    std::ifstream globin(data_file("globin.a"));
    std::string interleaved, line;
    for (int i = 0; i < 25 && std::getline(globin, line); i++)
        interleaved += line + "\n";
    write_raw(path("globin_interleaved.phy"), interleaved);
    EXPECT_EXIT(read_with_log(data_file("globin.a"), path("globin.log"), false), ::testing::ExitedWithCode(2),
                "ERROR: Line 27: Unrecognized character \"");

    for (const auto &c : cases) {
        const std::string file = c.file == std::string("globin_interleaved.phy") ? path(c.file) : data_file(c.file);
        std::vector<std::string> names, rows;
        scan_file(file, names, rows);
        // This is an ASSERT because the loops below index into the rows and would mean nothing
        // with a wrong number of them.
        ASSERT_EQ((int)rows.size(), c.nseq) << c.file;
        // Columns are compared as state sets, so two columns that differ only in N against a gap
        // count as one pattern, as they must for the reader too.
        std::set<std::vector<uint32_t>> patterns;
        int constant = 0, informative = 0;
        for (int site = 0; site < c.nsite; site++) {
            std::vector<uint32_t> column;
            uint32_t common = 0xffffffffu;
            std::map<uint32_t, int> counts;
            for (const std::string &r : rows) {
                const uint32_t s = state_set(r[site], c.type);
                column.push_back(s);
                common &= s;
                if (is_single(s))
                    counts[s]++;
            }
            patterns.insert(column);
            // A column is constant if one state fits every row. A, R and a gap give 1 & 5 & 15 =
            // 1, so that column is constant; R and Y give 5 & 10 = 0, so that one is not.
            constant += common != 0;
            int repeated = 0;
            for (auto &kv : counts)
                repeated += kv.second >= 2;
            // Only unambiguous characters were counted. Two different single states leave nothing
            // in common, so an informative column is never constant as well, and the singleton
            // number below can subtract both without taking a column away twice.
            informative += repeated >= 2;
        }
        std::string out;
        std::unique_ptr<Alignment> aln = read_quietly(file, nullptr, &out);
        EXPECT_EQ(aln->seq_type, c.type) << c.file;
        EXPECT_EQ(aln->getNSeq(), c.nseq) << c.file;
        EXPECT_EQ(aln->getNSite(), c.nsite) << c.file;
        EXPECT_EQ(aln->getNPattern(), (int)patterns.size()) << c.file;
        EXPECT_EQ(aln->informative_site_count, informative) << c.file;
        EXPECT_EQ(aln->variant_site_count, c.nsite - constant) << c.file;
        // The fraction is a floating-point number, so the product may lie just beside the whole
        // count; rounding restores it.
        EXPECT_EQ(std::lround(aln->const_site_fraction * c.nsite), constant) << c.file;
        EXPECT_EQ(aln->seq_names, names) << c.file;
        std::ostringstream summary;
        summary << "Alignment has " << c.nseq << " sequences with " << c.nsite << " columns, " << patterns.size()
                << " distinct patterns\n"
                << informative << " parsimony-informative, " << c.nsite - constant - informative
                << " singleton sites, " << constant << " constant sites\n";
        EXPECT_NE(out.find(summary.str()), std::string::npos) << c.file << "\n" << out;
    }
}

// The 390 nucleotides make 130 codon sites. Each column key joins the triplets of all seven rows,
// so the number of different keys is the expected number of patterns.
TEST_F(ReaderTest, CodingDnaReadAsCodons) {
    std::vector<std::string> names, rows;
    scan_file(data_file("paml_lysozymeSmall.phy"), names, rows);
    std::set<std::string> codon_columns;
    for (size_t site = 0; site < 390; site += 3) {
        std::string column;
        for (const std::string &r : rows)
            column += r.substr(site, 3);
        codon_columns.insert(column);
    }
    // The type has to be named here, because the same file read without it is taken as DNA with
    // 390 sites.
    std::unique_ptr<Alignment> aln = read_quietly(data_file("paml_lysozymeSmall.phy"), "CODON");
    EXPECT_EQ(aln->seq_type, PML::SEQ_CODON);
    EXPECT_EQ(aln->getNSite(), 130);
    EXPECT_EQ(aln->getNPattern(), (int)codon_columns.size());
    // Each codon state decodes to its three letters, so the joined rows must give back the
    // nucleotide text exactly.
    EXPECT_EQ(decoded_rows(*aln), rows);
}

} // namespace
