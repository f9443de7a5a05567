// Side files of an alignment: site statistics, site gaps, and the mutation list with its
// reference sequence.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"
#include "tests/utils/scratch_folder.h"

namespace {

// Checks the text written beside an alignment, comparing contents exactly: site statistics, gap
// counts, and lists of differences from a reference sequence. The mutation tests go in steps,
// first the choice of the reference by generateRef, then the differences found by
// extractMutations, and last extractFerrowFile, whose output shows both together for an alignment
// read from disk. Files go to a scratch folder, and unusable input or output paths must end the
// process with code 2.
class SideFiles : public ScratchFolderTest {};

// Names the sequences q1, q2 and so on in their order and returns the list as text: a header for
// each sequence, followed by one line for each difference or run.
std::string mutations(Alignment &aln, std::vector<std::string> sequences, const std::string &ref) {
    std::vector<std::string> names;
    for (size_t i = 0; i < sequences.size(); i++)
        names.push_back("q" + std::to_string(i + 1));
    std::ostringstream out;
    aln.extractMutations(sequences, names, ref, out);
    return out.str();
}

TEST_F(SideFiles, SiteStatistics) {
    // Columns: informative, all gaps, constant, constant through R, uninformative, constant A.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"A-ARAA", "A-ARCA", "C-ARGR", "C-A-TA"}, "DNA");
    const std::string file = path("x.alninfo");
    aln->printSiteInfo(file.c_str());
    // The header quotes the file's own path inside the R command, so the expected text is built
    // around it. Column 4 holds only R and a gap and gets c, whereas column 6 is A with one R and
    // still gets C.
    EXPECT_EQ(read_raw(file), "# Alignment site statistics\n"
                              "# This file can be read in MS Excel or in R with command:\n"
                              "#   tab=read.table('" +
                                  file +
                                  "',header=TRUE)\n"
                                  "# Columns are tab-separated with following meaning:\n"
                                  "#   Site:   Site ID\n"
                                  "#   Stat:   Statistic, I=informative, C=constant, c=constant+ambiguous,\n"
                                  "#           U=Uninformative but not constant, -=all-gaps\n"
                                  "Site\tStat\n"
                                  "1\tI\n2\t-\n3\tC\n4\tc\n5\tU\n6\tC\n");
    std::ostringstream rows;
    // Header and rows are separate calls on a stream, so several partitions can follow one header.
    // The flag adds the Part column, and the 2 passed to the second call fills it.
    aln->printSiteInfoHeader(rows, "y", true);
    aln->printSiteInfo(rows, 2);
    const std::string text = rows.str();
    EXPECT_NE(text.find("#   Part:   Partition ID\n#   Site:   Site ID within partition (starting from 1 for each "
                        "partition)\n"),
              std::string::npos);
    EXPECT_NE(text.find("Part\tSite\tStat\n2\t1\tI\n2\t2\t-\n"), std::string::npos) << text;
    EXPECT_EXIT(aln->printSiteInfo(path("no/x").c_str()), ::testing::ExitedWithCode(2),
                literal("Cannot write to file " + path("no/x")));
}

TEST_F(SideFiles, SiteGaps) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"A-R", "A-N", "C?-"}, "DNA");
    const std::string file = path("x.sitegaps");
    testing::internal::CaptureStdout();
    aln->printSiteGaps(file.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Site gap-counts printed to " + file + "\n");
    // The first line is the number of sites. In site 3 the column is R, N and a gap: N counts as a
    // gap, giving 2, and R is added only in the ambiguity line, giving 3. In site 2 the question
    // mark counts as a gap as well.
    EXPECT_EQ(read_raw(file), "3\nSite_Gap   0 3 2\nSite_Ambi  0 3 3\n");
    EXPECT_EXIT(aln->printSiteGaps(path("no/x").c_str()), ::testing::ExitedWithCode(2),
                literal("Cannot write to file " + path("no/x")));
}

TEST(MutationList, ReferenceTakesTheFirstCharacterToReachHalf) {
    // Set up by hand without any sites, because generateRef works on the strings it is given.
    Alignment dna;
    dna.seq_type = PML::SEQ_DNA;
    dna.num_states = 4;
    dna.STATE_UNKNOWN = 18;
    // The threshold is half the number of sequences, rounded down: 2 for four or five, 1 for three
    // and 3 for six. Gaps count towards that number but cannot be chosen themselves.
    struct Case {
        std::vector<std::string> sequences;
        std::string ref;
        const char *why;
    } cases[] = {
        {{"A", "C", "C", "A"}, "C", "C reaches the threshold 2 first"},
        {{"A", "-", "-", "-"}, "A", "nothing reaches 2: the most frequent"},
        {{"-", "-", "-", "-"}, "A", "only gaps: state 0"},
        {{"-", "G", "A"}, "G", "threshold 1: the first non-gap character"},
        {{"T", "C", "-", "-", "-"}, "C", "a tie: the smallest character"},
        {{"C", "C", "a", "a", "T", "-"}, "C", "upper and lower case differ"},
        {{"ACGT", "ACGA", "TCGA", "TC-A"}, "ACGA", "position by position"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> sequences = c.sequences;
        EXPECT_EQ(dna.generateRef(sequences), c.ref) << c.why;
    }
    Alignment codon;
    codon.seq_type = PML::SEQ_CODON;
    codon.initCodon("1");
    // Codon references are chosen triple by triple. The first triple is all gaps and falls back to
    // AAA, the codon of state 0; in the second, three sequences give a threshold of 1, so the
    // first one decides with ACG.
    std::vector<std::string> first_gapped{"---ACG", "---ACT", "---ACG"};
    EXPECT_EQ(codon.generateRef(first_gapped), "AAAACG");
    // A triple that is only partly filled is not used either and also ends as AAA.
    std::vector<std::string> second_gapped{"T--", "T--"};
    EXPECT_EQ(codon.generateRef(second_gapped), "AAA");
    std::vector<std::string> none;
    EXPECT_EXIT(dna.generateRef(none), ::testing::ExitedWithCode(2), "Empty input sequences. Please check & try again!");
    std::vector<std::string> empty{""};
    EXPECT_EXIT(dna.generateRef(empty), ::testing::ExitedWithCode(2), "Empty input sequences. Please check & try again!");
}

TEST(MutationList, DifferencesAndRuns) {
    Alignment dna;
    dna.seq_type = PML::SEQ_DNA;
    const std::string ref = "ACGTACGTACGT";
    EXPECT_EQ(mutations(dna, {ref}, ref), ">q1\n");
    // Positions 5 to 7 form one run of N. Runs of N or gaps carry a start and a length, even when
    // the length is 1.
    EXPECT_EQ(mutations(dna, {"ACGTNNNTnCG-"}, ref), ">q1\nN\t5\t3\nn\t9\t1\n-\t12\t1\n");
    // Upper and lower case N join in one run, named after its first character: N, n, N at 6 to 8
    // gives N with length 3. Ordinary bases are listed one by one without a length.
    EXPECT_EQ(mutations(dna, {"AGG--NnNACTT"}, ref), ">q1\nG\t2\n-\t4\t2\nN\t6\t3\nT\t11\n");
    EXPECT_EQ(mutations(dna, {"A-----------", "aCGTACGTACGT"}, ref), ">q1\n-\t2\t11\n>q2\na\t1\n");
    // A run stops where the reference holds the same character.
    EXPECT_EQ(mutations(dna, {"ACNN"}, "ACNA"), ">q1\nN\t4\t1\n");
    Alignment protein;
    protein.seq_type = PML::SEQ_PROTEIN;
    // In protein data N is an amino acid, so neighbouring ones are listed singly and not as a run.
    EXPECT_EQ(mutations(protein, {"MKLNNA"}, "MKLDDA"), ">q1\nN\t4\nN\t5\n");
}

TEST_F(SideFiles, MutationFileFromTheWrittenAlignment) {
    write_raw(path("sim.fa"), ">t1\nACGTAC\n>t2\nACGTNN\n>t3\nTCG--C\n>t4\nACGTAC\n");
    Alignment aln;
    aln.seq_type = PML::SEQ_DNA;
    testing::internal::CaptureStdout();
    // The path is a prefix: the sequences come from sim.fa and the result goes to sim.ferrow. With
    // four sequences the threshold is 2, and site 5 becomes A only when t4 adds the second one.
    aln.extractFerrowFile(path("sim"), IN_FASTA);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_raw(path("sim.ferrow")), ">REF\nACGTAC\n>t1\n>t2\nN\t5\t2\n>t3\nT\t1\n-\t4\t2\n>t4\n");
    EXPECT_EQ(aln.seq_names, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));

    // Shares the prefix with the FASTA case, so the run below has to replace the earlier
    // sim.ferrow.
    write_raw(path("sim.phy"), "3 4\nt1  ACGT\nt2  ACGA\nt3  CCGA\n");
    Alignment phy;
    phy.seq_type = PML::SEQ_DNA;
    testing::internal::CaptureStdout();
    phy.extractFerrowFile(path("sim"), IN_PHYLIP);
    testing::internal::GetCapturedStdout();
    // Three sequences: the threshold is 1, so the first sequence decides.
    EXPECT_EQ(read_raw(path("sim.ferrow")), ">REF\nACGT\n>t1\n>t2\nA\t4\n>t3\nC\t1\nA\t4\n");
    // No file under the .writing name may remain once the result is complete.
    EXPECT_FALSE(std::ifstream(path("sim.ferrow.writing")).good());

    EXPECT_EXIT(phy.extractFerrowFile(path("sim"), IN_NEXUS), ::testing::ExitedWithCode(2),
                "Unsupported alignment format!");
    EXPECT_EXIT(phy.extractFerrowFile(path("missing"), IN_FASTA), ::testing::ExitedWithCode(2),
                literal("File not found or incorrect input, pls check it again."));
}

} // namespace
