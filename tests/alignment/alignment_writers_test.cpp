// Writing alignments: the PHYLIP, FASTA and NEXUS layouts byte for byte, round trips through
// the readers, the choice of sites (position lists, reference residues, exclusion masks) and
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/utils/scratch_folder.h"
#include "utils/params.h"

namespace {

// Builds small alignments from literal rows or reads real ones from the data folder, passes them
// to the writers, and compares the result either with exact text or, site by site, with a second
// alignment read from the written file. The site choices are mostly checked on the 0/1 vector that
// buildRetainingSites fills and on the count it returns. Files go to paths in the scratch folder,
// and each test starts from default parameters. Expected failures end the process with code 2, so
// they run as death tests.
class WriterTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // Googletest restores its flags after each test, so this has to be set again every time.
        // In this style the child process starts the test from the beginning, so whatever precedes
        // an EXPECT_EXIT is executed again there.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Params is one object shared by the whole process, so without the reset a setting changed
        // by one test would reach the next.
        Params::getInstance().setDefaults();
    }
};

std::string data_file(const std::string &name) { return std::string(MORVANE_TEST_DATA) + "/" + name; }

// Without a sequence_type the data type has to come from the file. Googletest allows one stdout
// capture at a time, so callers must close their own capture before calling this.
std::unique_ptr<Alignment> read_file(const std::string &file, const char *sequence_type = nullptr) {
    InputType intype;
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> aln(new Alignment(file.c_str(), sequence_type, intype, ""));
    testing::internal::GetCapturedStdout();
    return aln;
}

// Returns just what went to the stream; console messages are captured and dropped. The defaults
// keep all sites: no position list, mask 0, no reference sequence.
std::string written(Alignment &aln, InputType format, const char *site_list = nullptr, int exclude = 0,
                    const char *ref = nullptr) {
    std::ostringstream out;
    testing::internal::CaptureStdout();
    aln.printAlignment(format, out, "out", false, site_list, exclude, ref);
    testing::internal::GetCapturedStdout();
    return out.str();
}

// Names, sites and the state of every sequence at every site.
void expect_same_alignment(Alignment &a, Alignment &b) {
    // These two stop the helper early because the loop below indexes both alignments with the site
    // count of the first. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(a.seq_names, b.seq_names);
    ASSERT_EQ(a.getNSite(), b.getNSite());
    EXPECT_EQ(a.seq_type, b.seq_type);
    EXPECT_EQ(a.num_states, b.num_states);
    EXPECT_EQ(a.getNPattern(), b.getNPattern());
    for (int site = 0; site < a.getNSite(); site++) {
        // Going through site_to_pattern compares the columns themselves, so the two alignments may
        // number their patterns differently.
        const Pattern &pa = a[a.site_to_pattern[site]];
        const Pattern &pb = b[b.site_to_pattern[site]];
        // This form of std::equal doesn't check the length of the second range; equal name lists
        // mean that both patterns hold one state per sequence.
        ASSERT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin())) << "site " << site;
    }
}

TEST_F(WriterTest, LayoutsByteForByte) {
    std::unique_ptr<Alignment> aln =
        alignment_from_rows({"ACGTR", "AC-TN", "TCGTY"}, "DNA", {"short", "a_name_of_25_characters__", "c"});
    // The name column is as wide as the longest name, here 25, plus one space. The N of the second
    // row comes out as a gap, since both are held as the unknown state.
    EXPECT_EQ(written(*aln, IN_PHYLIP), "3 5\n"
                                        "short                     ACGTR\n"
                                        "a_name_of_25_characters__ AC-T-\n"
                                        "c                         TCGTY\n");
    EXPECT_EQ(written(*aln, IN_FASTA), ">short\nACGTR\n>a_name_of_25_characters__\nAC-T-\n>c\nTCGTY\n");
    // names that NEXUS would split or change are quoted
    EXPECT_EQ(written(*aln, IN_NEXUS), "#nexus\n"
                                       "begin data;\n"
                                       "  dimensions ntax=3 nchar=5;\n"
                                       "  format datatype=nucleotide missing=? gap=-;\n"
                                       "  matrix\n"
                                       "  short                       ACGTR\n"
                                       "  'a_name_of_25_characters__' AC-T-\n"
                                       "  c                           TCGTY\n"
                                       "  ;\n"
                                       "end;\n");
    // Short names are padded to a width of at least 10, so the sequences start in column 12.
    std::unique_ptr<Alignment> small = alignment_from_rows({"AC", "AC", "AG"}, "DNA", {"a", "bb", "c"});
    EXPECT_EQ(written(*small, IN_PHYLIP), "3 2\na          AC\nbb         AC\nc          AG\n");

    std::unique_ptr<Alignment> prot = alignment_from_rows({"MKB-", "MKZX", "MKJA"}, "AA");
    EXPECT_NE(written(*prot, IN_NEXUS).find("  format datatype=protein missing=? gap=-;\n"), std::string::npos);
    EXPECT_NE(written(*prot, IN_FASTA).find(">s1\nMKB-\n"), std::string::npos);
    std::unique_ptr<Alignment> morph = alignment_from_rows({"0123", "01-1", "A112"}, "MORPH");
    // The symbol list runs up to the highest state present, so A (state 10) brings in 4 to 9
    // although no row uses them.
    EXPECT_NE(written(*morph, IN_NEXUS).find("  format datatype=standard symbols=\"0123456789A\" missing=? gap=-;\n"),
              std::string::npos);
    std::unique_ptr<Alignment> binary = alignment_from_rows({"0101", "01-1", "1110"}, "BIN");
    EXPECT_NE(written(*binary, IN_NEXUS).find("  format datatype=standard symbols=\"01\" missing=? gap=-;\n"),
              std::string::npos);
}

// What the NEXUS writer writes, the NEXUS reader reads back as the same alignment: names with
// punctuation and underscores, every data type, and every real alignment at hand.
TEST_F(WriterTest, NexusRoundTripsThroughTheNexusReader) {
    const struct {
        std::vector<std::string> rows;
        const char *type;
        // Names with a hyphen, slash, bar, dot, leading or double underscore, or made of digits
        // alone: each must come back unchanged.
        std::vector<std::string> names;
    } cases[] = {
        {{"ACGTRYKM", "AC-TN?AA", "TCGTYWSA"}, "DNA", {"goat-cow", "_423-818", "a__b"}},
        // (B, Z and J read back as unknown: the reader takes a NEXUS state set as unknown)
        {{"MKC-WYVX", "MKEXAAAA", "MKIALLLL"}, "AA", {"x/y", "p|q", "-a"}},
        {{"0123", "01-1", "A112"}, "MORPH", {"s.1", "s_2", "3"}},
        {{"0101", "01-1", "1110"}, "BIN", {"Q", "r", "1a"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<Alignment> original = alignment_from_rows(c.rows, c.type, c.names);
        const std::string out = path(std::string(c.type) + ".nex");
        testing::internal::CaptureStdout();
        original->printAlignment(IN_NEXUS, out.c_str());
        testing::internal::GetCapturedStdout();
        // No type is given, so the format line in the file must lead the reader back to the same
        // seq_type and num_states.
        std::unique_ptr<Alignment> again = read_file(out);
        expect_same_alignment(*original, *again);
    }
    // Not here: cynmix.nex holds a mixed matrix and globin.a a note after its PHYLIP matrix,
    // which the readers refuse; puzzle_globin.phy is the same data.
    for (const char *file : {"finch.nex", "primates.nex", "mb_cynmix_morph.phy", "mb_finch.phy",
                             "mb_primates.fasta", "mb_primates.phy", "paml_brown.phy", "paml_lysozymeSmall.phy",
                             "puzzle_globin.phy"}) {
        SCOPED_TRACE(file);
        std::unique_ptr<Alignment> original = read_file(data_file(file));
        // The old extension stays in the name; otherwise mb_primates.fasta and mb_primates.phy
        // would write to the same file.
        const std::string out = path(std::string(file) + ".nex");
        testing::internal::CaptureStdout();
        original->printAlignment(IN_NEXUS, out.c_str());
        testing::internal::GetCapturedStdout();
        std::unique_ptr<Alignment> again = read_file(out);
        expect_same_alignment(*original, *again);
    }
}

TEST_F(WriterTest, CodonsAreWrittenAsTriples) {
    std::string rows[3];
    for (int c = 0; c < 100; c++) {
        rows[0] += "ATG";
        rows[1] += c % 2 ? "AAA" : "ATG";
        rows[2] += "TTT";
    }
    std::unique_ptr<Alignment> aln = alignment_from_rows({rows[0], rows[1], rows[2]}, "CODON");
    // A codon is one site, so 300 letters make 100 sites, while the headers below count 300
    // characters again.
    ASSERT_EQ(aln->getNSite(), 100);
    const std::string phylip = written(*aln, IN_PHYLIP);
    EXPECT_EQ(phylip.substr(0, 6), "3 300\n");
    EXPECT_NE(phylip.find("s2         " + rows[1] + "\n"), std::string::npos);
    EXPECT_NE(written(*aln, IN_NEXUS).find(" nchar=300;"), std::string::npos);
}

TEST_F(WriterTest, RoundTripsThroughTheReaders) {
    for (const char *file : {"mb_primates.phy", "puzzle_globin.phy", "mb_cynmix_morph.phy", "mb_finch.phy"}) {
        std::unique_ptr<Alignment> original = read_file(data_file(file));
        for (InputType format : {IN_PHYLIP, IN_FASTA}) {
            const std::string out = path(std::string(file) + (format == IN_FASTA ? ".fa" : ".phy"));
            testing::internal::CaptureStdout();
            original->printAlignment(format, out.c_str());
            // Reading the captured text also closes the capture, which must happen before
            // read_file opens its own.
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "Alignment was printed to " + out + "\n");
            std::unique_ptr<Alignment> again = read_file(out);
            expect_same_alignment(*original, *again);
        }
    }
    // Codons through PHYLIP.
    std::unique_ptr<Alignment> codon = read_file(data_file("paml_lysozymeSmall.phy"), "CODON");
    const std::string out = path("codon.phy");
    testing::internal::CaptureStdout();
    codon->printAlignment(IN_PHYLIP, out.c_str());
    testing::internal::GetCapturedStdout();
    // PHYLIP doesn't record a data type, so CODON has to be named again or the triples would be
    // read as single nucleotides.
    std::unique_ptr<Alignment> again = read_file(out, "CODON");
    expect_same_alignment(*codon, *again);
}

TEST_F(WriterTest, SitesFromAPositionList) {
    std::string row(30, 'A');
    std::unique_ptr<Alignment> aln = alignment_from_rows({row, row, row}, "DNA");
    for (int i = 0; i < 30; i++)
        aln->site_to_pattern[i] = 0;
    std::vector<int> kept;
    // Ranges are one-based, include both ends and may overlap: 1-10 and 5-20 together keep sites 1
    // to 20, so the count is 20 and not 10 + 16 = 26. The last line needs no newline.
    write_raw(path("list"), "1 10\n5   20");
    testing::internal::CaptureStdout();
    EXPECT_EQ(aln->buildRetainingSites(path("list").c_str(), kept, 0, nullptr), 20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Reading site position list " + path("list") + " ...\n1-10\n5-20\n");
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(kept[i], i < 20 ? 1 : 0) << i;
    // a byte-order mark before the first number is no part of it
    write_raw(path("marked"), "\xEF\xBB\xBF" "3 4\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(aln->buildRetainingSites(path("marked").c_str(), kept, 0, nullptr), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading site position list " + path("marked") + " ...\n3-4\n");

    // With 30 sites, 31 is the first position out of range. A right end that is missing or not a
    // number is reported just like a zero.
    const struct {
        const char *text;
        const char *message;
    } bad[] = {{"3 2\n", "Left range is bigger than right range"},
               {"0 5\n", "Range must be positive"},
               {"1 31\n", "Right range is bigger than alignment size"},
               {"1 x\n", "Range must be positive"},
               {"4\n", "Range must be positive"}};
    int n = 0;
    for (const auto &b : bad) {
        const std::string file = path("bad" + std::to_string(n++));
        write_raw(file, b.text);
        // The call runs in a child process, so kept stays unchanged here. The message is a regular
        // expression searched for in the child's stderr.
        EXPECT_EXIT(aln->buildRetainingSites(file.c_str(), kept, 0, nullptr), ::testing::ExitedWithCode(2),
                    b.message)
            << b.text;
    }
    EXPECT_EXIT(aln->buildRetainingSites(path("none").c_str(), kept, 0, nullptr), ::testing::ExitedWithCode(2),
                "File not found or incorrect input, pls check it again..*none");
}

TEST_F(WriterTest, SitesFromResiduesOfAReferenceSequence) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AC--G", "ACGTG", "ACGTG"}, "DNA", {"ref", "b", "c"});
    // Residues 1, 2 and 3 of ref (AC--G) stand at sites 1, 2 and 5. A range starts at its left
    // residue and runs up to the site before the residue after its right one, so "1 2" takes in
    // the gaps at sites 3 and 4, while "3 3" keeps site 5 alone.
    const struct {
        const char *pair;
        std::vector<int> kept;
    } cases[] = {{"2 3", {0, 1, 1, 1, 1}}, {"1 2", {1, 1, 1, 1, 0}}, {"3 3", {0, 0, 0, 0, 1}}};
    for (const auto &c : cases) {
        write_raw(path("res"), c.pair);
        std::vector<int> kept;
        testing::internal::CaptureStdout();
        aln->buildRetainingSites(path("res").c_str(), kept, 0, "ref");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(kept, c.kept) << c.pair;
    }
    write_raw(path("high"), "4 4");
    std::vector<int> kept;
    EXPECT_EXIT(aln->buildRetainingSites(path("high").c_str(), kept, 0, "ref"), ::testing::ExitedWithCode(2),
                "Left residue range is too high");
    // Both arguments go in as residue numbers and come back as one-based sites. A right end beyond
    // the last residue only gives a warning and becomes the alignment length, 5 here, whereas a
    // left end that is too high is fatal.
    int left = 1, right = 5;
    testing::internal::CaptureStdout();
    aln->getSiteFromResidue(0, left, right);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Out of range: Maxmimal residue number is 3\nWARNING: Right residue range is set to alignment length\n");
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 5);
    EXPECT_EXIT(aln->buildRetainingSites(path("high").c_str(), kept, 0, "nobody"), ::testing::ExitedWithCode(2),
                "Reference sequence name not found: nobody");
}

TEST_F(WriterTest, ExclusionMasks) {
    // Sites: 1 AAAA invariant; 2 A-AA gappy and invariant; 3 ACCG and 4 ACCT variant but
    // uninformative; 5 AACC informative.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AAAAA", "A-CCA", "AACCC", "AAGTC"}, "DNA");
    std::vector<int> kept;
    // The mask adds up bits: 1 drops sites with gaps, 2 invariant sites, 4 uninformative sites.
    // Masks 2 and 3 agree because the gappy site 2 is also invariant; 6 adds nothing to 4 because
    // invariant sites are uninformative too.
    const struct {
        int mask;
        std::vector<int> kept;
    } cases[] = {{0, {1, 1, 1, 1, 1}}, {1, {1, 0, 1, 1, 1}}, {2, {0, 0, 1, 1, 1}},
                 {3, {0, 0, 1, 1, 1}}, {4, {0, 0, 0, 0, 1}}, {6, {0, 0, 0, 0, 1}}};
    for (const auto &c : cases) {
        // A null position list starts from all sites, so the mask alone decides. The return value
        // is the number of ones in kept.
        EXPECT_EQ(aln->buildRetainingSites(nullptr, kept, c.mask, nullptr),
                  (int)std::count(c.kept.begin(), c.kept.end(), 1));
        EXPECT_EQ(kept, c.kept) << c.mask;
    }
    std::unique_ptr<Alignment> dull = alignment_from_rows({"AA-", "AAR", "AAA"}, "DNA", {"a", "b", "c"});
    // Mask 3 removes sites 1 and 2 as invariant and site 3 for its gap. An empty result is no
    // error: the header says 0 sites and each name is followed by an empty sequence.
    EXPECT_EQ(written(*dull, IN_PHYLIP, nullptr, 3), "3 0\na          \nb          \nc          \n");
}

TEST_F(WriterTest, AppendingAndFailures) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ACGT", "ACGA", "ACGC"}, "DNA");
    const std::string out = path("two.phy");
    testing::internal::CaptureStdout();
    // Appending to a file that doesn't exist yet creates it. In this mode the "Alignment was
    // printed to" message is left out, hence the empty capture below.
    aln->printAlignment(IN_PHYLIP, out.c_str(), true);
    aln->printAlignment(IN_PHYLIP, out.c_str(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string block = written(*aln, IN_PHYLIP);
    EXPECT_EQ(read_raw(out), block + block);

    const std::string dir = path("sub");
    // A folder already standing at the output path makes opening it for writing fail.
    std::filesystem::create_directory(dir);
    EXPECT_EXIT(aln->printAlignment(IN_PHYLIP, dir.c_str()), ::testing::ExitedWithCode(2),
                "Cannot write to file .*sub");
    EXPECT_EXIT(aln->printAlignment(IN_FERROW, path("x").c_str()), ::testing::ExitedWithCode(2),
                "Unsupported alignment output format");
    // Only the type label changes; the states are still those of DNA, so this must stay the last
    // use of aln.
    aln->seq_type = PML::SEQ_POMO;
    std::ostringstream sink;
    EXPECT_EXIT(aln->printNexus(sink), ::testing::ExitedWithCode(2), "Unspported datatype for NEXUS file");
}

} // namespace
