// Conversions between nucleotides, codons and amino acids, and the two DNA clean-ups.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"
#include "utils/random.h"

namespace {

// The rows differ only in third codon positions and all translate to MKFG, so the codon rows stay
// distinct while the protein rows are equal.
const std::vector<std::string> CODING = {"ATGAAATTTGGC", "ATGAAGTTCGGA", "ATGAAATTCGGG"};

} // namespace

TEST(Conversion, NucleotidesToCodonsAndAminoAcidsAndBack) {
    std::unique_ptr<Alignment> dna = alignment_from_rows(CODING, "DNA");
    dna->name = "gene1";
    Alignment codon;
    codon.convertToCodonOrAA(dna.get(), "1");
    EXPECT_EQ(codon.seq_type, PML::SEQ_CODON);
    // Of the 64 triples three are stop codons, which leaves 61 states numbered 0 to 60; the
    // unknown state takes the next number.
    EXPECT_EQ(codon.num_states, 61);
    EXPECT_EQ(codon.STATE_UNKNOWN, 61);
    EXPECT_EQ(codon.name, "gene1");
    EXPECT_EQ(codon.getNSite(), 4);
    EXPECT_EQ(sequence_rows(codon), CODING);
    expect_finished(codon);

    Alignment protein;
    // The last argument asks for amino acids directly from the nucleotides, without a codon
    // alignment in between.
    protein.convertToCodonOrAA(dna.get(), "1", true);
    EXPECT_EQ(protein.seq_type, PML::SEQ_PROTEIN);
    EXPECT_EQ(protein.num_states, 20);
    EXPECT_EQ(protein.STATE_UNKNOWN, 23);
    EXPECT_EQ(sequence_rows(protein), (std::vector<std::string>{"MKFG", "MKFG", "MKFG"}));

    // This is the second route to protein, by way of the codon alignment; it has to end in the
    // same rows as the direct one.
    std::unique_ptr<Alignment> translated(codon.convertCodonToAA());
    EXPECT_EQ(translated->seq_type, PML::SEQ_PROTEIN);
    EXPECT_EQ(sequence_rows(*translated), sequence_rows(protein));
    expect_finished(*translated);

    // A codon state stands for one exact triple, so the way back restores third positions that the
    // protein has lost: 4 codon sites become 12 nucleotide sites.
    std::unique_ptr<Alignment> back(codon.convertCodonToDNA());
    EXPECT_EQ(back->seq_type, PML::SEQ_DNA);
    EXPECT_EQ(back->num_states, 4);
    EXPECT_EQ(back->getNSite(), 12);
    EXPECT_EQ(sequence_rows(*back), CODING);
    expect_finished(*back);
}

TEST(Conversion, GapsAndAmbiguousTriplesBecomeTheUnknownCodon) {
    // Each row has one unreadable triple of a different kind: all gaps in s1, one gap in s2, two
    // ambiguous bases in s3.
    std::unique_ptr<Alignment> dna = alignment_from_rows({"ATG---", "A-GATG", "NNAATG"}, "DNA");
    Alignment codon;
    testing::internal::CaptureStdout();
    codon.convertToCodonOrAA(dna.get(), "");
    const std::string out = testing::internal::GetCapturedStdout();
    // All three kinds end as the same unknown codon, but only the mixed triples of s2 and s3 are
    // warned about; a triple of three gaps passes silently.
    EXPECT_EQ(sequence_rows(codon), (std::vector<std::string>{"ATG???", "???ATG", "???ATG"}));
    EXPECT_NE(out.find("WARNING: Sequence s2 has ambiguous character  at site 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: Sequence s3 has ambiguous character  at site 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sequence s1 has ambiguous"), std::string::npos) << out;

    // Unknown codons come back as unknown nucleotides; the conversion keeps the verbosity, so
    // at a high level its gap-only sites are reported.
    const int saved_verbosity = verbose_mode;
    verbose_mode = 4;
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> back(codon.convertCodonToDNA());
    const std::string reported = testing::internal::GetCapturedStdout();
    // verbose_mode is global, so it is put back before the checks, and a failing one cannot leave
    // the higher level to later tests.
    verbose_mode = saved_verbosity;
    // The ambiguous triples A-G and NNA come back as three gaps, because the unknown codon does
    // not remember which bases were readable.
    EXPECT_EQ(sequence_rows(*back), (std::vector<std::string>{"ATG---", "---ATG", "---ATG"}));
    // Nothing is reported because no site is unknown in every row: s1 has bases in the first
    // codon, s2 and s3 in the second.
    EXPECT_EQ(reported, "");
    std::unique_ptr<Alignment> gap_column = alignment_from_rows({"ATG---", "ATG---", "ATG---"}, "DNA");
    Alignment gapped;
    gapped.convertToCodonOrAA(gap_column.get(), "1");
    verbose_mode = 4;
    testing::internal::CaptureStdout();
    std::unique_ptr<Alignment> gapped_back(gapped.convertCodonToDNA());
    const std::string gap_sites = testing::internal::GetCapturedStdout();
    verbose_mode = saved_verbosity;
    // The second codon is unknown in all rows, which makes nucleotide columns 3 to 5 empty. This
    // message counts sites from 0, whereas the conversion warnings above count from 1.
    EXPECT_EQ(gap_sites, "Site 3 contains only gaps or ambiguous characters\n"
                         "Site 4 contains only gaps or ambiguous characters\n"
                         "Site 5 contains only gaps or ambiguous characters\n");
}

// Each EXPECT_EXIT runs its statement in a child process, so target is still unused when the next
// case starts.
TEST(ConversionDeathTest, RefusedInputs) {
    // Ten sites leave a remainder of 1 after three full codons.
    std::unique_ptr<Alignment> ten = alignment_from_rows({"ATGAAATTTG", "ATGAAATTTG", "ATGAAATTTG"}, "DNA");
    std::unique_ptr<Alignment> protein = alignment_from_rows({"MKF", "MKW", "MKL"}, "AA");
    // The stops are TAA in s2 at site 4, and TAG and TGA in s3 at sites 1 and 4. The expected text
    // shows the order: by site first, then by sequence.
    std::unique_ptr<Alignment> stops = alignment_from_rows({"ATGAAA", "ATGTAA", "TAGTGA"}, "DNA");
    Alignment target;
    EXPECT_EXIT(target.convertToCodonOrAA(ten.get(), "1"), ::testing::ExitedWithCode(2),
                "Sequence length is not divisible by 3 when converting to codon sequences");
    EXPECT_EXIT(target.convertToCodonOrAA(protein.get(), "1"), ::testing::ExitedWithCode(2),
                "Cannot convert non-DNA alignment into codon alignment");
    // Every stop codon is listed before the run ends.
    EXPECT_EXIT(target.convertToCodonOrAA(stops.get(), "1"), ::testing::ExitedWithCode(2),
                "Sequence s3 has stop codon  at site 1\nSequence s2 has stop codon  at site 4\n"
                "Sequence s3 has stop codon  at site 4");
    // Invalid characters are listed up to 100 lines, then "...many more..."; stop codons are
    // listed whatever the count.
    std::vector<std::string> rows(110, "ATG");
    // Row 111 holds a stop codon and no invalid character, so its line has to appear after the
    // limit on invalid ones has been reached.
    rows.push_back("TAA");
    std::unique_ptr<Alignment> invalid = alignment_from_rows(rows, "DNA");
    // The invalid state is written straight into the pattern of the first column. The other two
    // columns have patterns of their own and keep their bases, so a single bad base spoils the
    // triple.
    for (int seq = 0; seq < 110; seq++)
        (*invalid)[invalid->site_to_pattern[0]][seq] = STATE_INVALID;
    std::string listed;
    for (int seq = 1; seq <= 100; seq++)
        listed += "Sequence s" + std::to_string(seq) + " has invalid character  at site 1\n";
    // Of the 110 invalid rows 100 are listed, one line stands for the other 10, and the stop codon
    // of s111 still follows.
    listed += "...many more...\nSequence s111 has stop codon  at site 1\n";
    EXPECT_EXIT(target.convertToCodonOrAA(invalid.get(), "1"), ::testing::ExitedWithCode(2), literal(listed));
    EXPECT_EXIT(delete protein->convertCodonToAA(), ::testing::ExitedWithCode(2),
                "Cannot convert non-codon alignment into AA");
    EXPECT_EXIT(delete protein->convertCodonToDNA(), ::testing::ExitedWithCode(2),
                "Cannot convert non-codon alignment into DNA");
}

TEST(Conversion, AmbiguityCodesResolveByOneDrawPerPatternEntry) {
    // Columns 0 and 3 are equal, so they share their resolution.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"RACRT", "MYBMV", "N-WND", "HKSHA"}, "DNA");
    // The order of letters matters, since a draw picks by position: S is G then C, Y is T then C.
    // Sorting a string would break the comparison with the replayed draws.
    const std::map<char, std::string> choices = {{'M', "AC"},  {'R', "AG"},  {'S', "GC"},  {'V', "ACG"},
                                                 {'W', "AT"},  {'Y', "TC"},  {'H', "ACT"}, {'K', "GT"},
                                                 {'D', "ATG"}, {'B', "TCG"}, {'N', "ACGT"}, {'-', "ACGT"}};
    init_random(99);
    std::unique_ptr<Alignment> resolved(aln->replaceAmbiguousChars());
    finish_random();
    // The same seed makes the loop below replay the draws of the call above, provided it visits
    // patterns and their entries in the same order.
    init_random(99);
    std::vector<std::string> pattern_text;
    for (int p = 0; p < aln->getNPattern(); p++) {
        std::string column;
        for (PML::StateType entry : aln->at(p)) {
            const char c = aln->convertStateBack(entry);
            const std::map<char, std::string>::const_iterator found = choices.find(c);
            // A definite nucleotide is not in the table and is taken as it is, without a draw; an
            // extra draw here would shift every later choice.
            column += found == choices.end() ? c : found->second[random_int((int)found->second.size())];
        }
        pattern_text.push_back(column);
    }
    finish_random();
    std::vector<std::string> expected;
    // Draws were made per pattern, so sites are filled through site_to_pattern, and columns 0 and
    // 3 receive the same text.
    for (int site = 0; site < aln->getNSite(); site++)
        expected.push_back(pattern_text[aln->site_to_pattern[site]]);
    EXPECT_EQ(site_columns(*resolved), expected);
    EXPECT_EQ(resolved->seq_type, PML::SEQ_DNA);
    expect_finished(*resolved);

    // Definite nucleotides make no draw.
    std::unique_ptr<Alignment> plain = alignment_from_rows({"ACGT", "ACGA", "TCGA"}, "DNA");
    init_random(5);
    // The generator state is compared directly, so even a draw that did not affect the result
    // would show up.
    const uint64_t before = randstream->state;
    std::unique_ptr<Alignment> same(plain->replaceAmbiguousChars());
    EXPECT_EQ(randstream->state, before);
    finish_random();
    EXPECT_EQ(site_columns(*same), site_columns(*plain));
}

TEST(ConversionDeathTest, UnknownAmbiguityCode) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AC", "AG", "AT"}, "DNA");
    (*aln)[1][0] = 4; // a one-base mask is no code of the DNA alphabet
    init_random(1);
    EXPECT_EXIT(delete aln->replaceAmbiguousChars(), ::testing::ExitedWithCode(2), "Ambiguous character not known!");
    finish_random();
}

TEST(Conversion, GappySitesGoAndGapsTakeTheCommonestState) {
    // Column 0: 3 of 4 unknown (dropped); column 1: one unknown, C twice; column 2: two
    // unknown and a tie of A and T, the lower state wins; column 3: one unknown, G thrice.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"-CTG", "-C-G", "-AAG", "A--N"}, "DNA");
    std::unique_ptr<Alignment> filled(aln->removeAndFillUpGappySites());
    // Rows 2 and 4 receive A in the third column, and row 4 also gets C and G. Its N is filled
    // just like a gap.
    EXPECT_EQ(sequence_rows(*filled), (std::vector<std::string>{"CTG", "CAG", "AAG", "CAG"}));
    expect_finished(*filled);
    // The sequence with position 3 is the fourth row, which had a single known base before; now
    // all three remaining sites count.
    EXPECT_EQ(filled->countProperChar(3), 3);

    // A share of exactly 0.7 unknown entries is kept, 0.8 is not.
    std::unique_ptr<Alignment> ten =
        alignment_from_rows({"-A-", "-A-", "-A-", "-A-", "-A-", "-A-", "-A-", "CA-", "CAC", "CAG"}, "DNA");
    std::unique_ptr<Alignment> kept(ten->removeAndFillUpGappySites());
    // The first column has 7 of 10 unknown and is filled with C, its only known state. The last
    // has 8 of 10 unknown and is dropped.
    EXPECT_EQ(site_columns(*kept), (std::vector<std::string>{"CCCCCCCCCC", "AAAAAAAAAA"}));
}
