// Sub-alignments of sequences and sites, pattern extractions, copies, concatenation and gap
// masking.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"

// Each case picks sequences by index, in the order wanted for the result, and the least number of
// real characters a column needs to be kept. For sequences 2 and 0 the columns are AA, CC, --, TG,
// TT and AR: a minimum of 2 drops only the third, and a minimum of 0 keeps even that all-gap
// column.
TEST(SubAlignment, KeepsSitesWithEnoughRealCharacters) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AC-GTR", "A--GAR", "AC-TTA", "-C-GT-"}, "DNA");
    struct Case {
        std::vector<int> seqs;
        int min_true;
        std::vector<std::string> columns;
    } cases[] = {
        {{2, 0}, 2, {"AA", "CC", "TG", "TT", "AR"}},
        {{2, 0}, 0, {"AA", "CC", "--", "TG", "TT", "AR"}},
        {{1, 3}, 2, {"GG", "AT"}},
        // Ambiguity codes are real characters, gaps are not.
        {{1, 3}, 1, {"A-", "-C", "GG", "AT", "R-"}},
    };
    for (const Case &c : cases) {
        Alignment sub;
        std::vector<int> kept_partitions;
        std::vector<int> seqs = c.seqs;
        sub.extractSubAlignment(aln.get(), seqs, c.min_true, 0, &kept_partitions);
        EXPECT_EQ(site_columns(sub), c.columns);
        EXPECT_EQ(sub.getNSeq(), (int)c.seqs.size());
        EXPECT_EQ(sub.getSeqName(0), aln->getSeqName(c.seqs[0]));
        // An alignment without partitions reports itself as the single kept partition 0.
        EXPECT_EQ(kept_partitions, std::vector<int>{0});
        expect_finished(sub);
    }
    // Extraction must leave the source as it was.
    EXPECT_EQ(aln->getNSite(), 6);
}

// Each block fills a fresh alignment from the same source, whose sites run AA, AA, CG, AA. The
// blocks differ in what selects the sites: pattern ids, counts per pattern, or site positions.
TEST(SubAlignment, PatternExtractionsFollowTheirOwnSites) {
    // Patterns: 0 = AA (3 sites), 1 = CG (1 site).
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AACA", "AAGA"}, "DNA");
    ASSERT_EQ(aln->getNPattern(), 2);
    {
        Alignment ext;
        std::vector<int> ids{0, 1};
        ext.extractPatterns(aln.get(), ids);
        // The sites come out grouped by pattern, not in source order, where the pattern ids would
        // read 0, 0, 1, 0.
        EXPECT_EQ(ext.site_to_pattern, (std::vector<int>{0, 0, 0, 1}));
        expect_finished(ext);
    }
    {
        Alignment ext;
        // The order of the ids decides the order of the sites, so the single CG now stands before
        // the three AA.
        std::vector<int> ids{1, 0};
        ext.extractPatterns(aln.get(), ids);
        EXPECT_EQ(site_columns(ext), (std::vector<std::string>{"CG", "AA", "AA", "AA"}));
        expect_finished(ext);
    }
    {
        Alignment ext;
        // A count of 0 drops pattern 0 altogether, and a count may exceed the frequency in the
        // source: CG occurs there once and is asked for twice.
        std::vector<int> counts{0, 2};
        ext.extractPatternFreqs(aln.get(), counts);
        EXPECT_EQ(site_columns(ext), (std::vector<std::string>{"CG", "CG"}));
        expect_finished(ext);
    }
    {
        Alignment ext;
        // Positions in the vector count from 0 and may repeat. Site 2 is CG and comes first, so CG
        // becomes pattern 0 of the result, although it is pattern 1 in the source.
        std::vector<int> sites{2, 0, 3, 2};
        ext.extractSites(aln.get(), sites);
        EXPECT_EQ(site_columns(ext), (std::vector<std::string>{"CG", "AA", "AA", "CG"}));
        EXPECT_EQ(ext.site_to_pattern, (std::vector<int>{0, 1, 1, 0}));
        expect_finished(ext);
    }
    {
        Alignment ext;
        // Positions in the text form count from 1 instead: 3-4 means the columns CG and AA, and
        // the final 1 adds the first AA.
        ext.extractSites(aln.get(), "3-4,1");
        EXPECT_EQ(site_columns(ext), (std::vector<std::string>{"CG", "AA", "AA"}));
    }
    {
        Alignment ext;
        // The list gives one count per source pattern: one AA and three CG, against three and one
        // in the source.
        ext.buildFromPatternFreq(*aln, {1, 3});
        EXPECT_EQ(site_columns(ext), (std::vector<std::string>{"AA", "CG", "CG", "CG"}));
        expect_finished(ext);
    }
    {
        // Site-specific rows follow their patterns; a null row stays null.
        aln->site_state_freq = {nullptr, new double[4]{0.1, 0.2, 0.3, 0.4}};
        Alignment ext;
        // Pattern 0 gets no sites, so its null row disappears and the row of pattern 1 moves to
        // index 0. All four sites must then refer to row 0.
        ext.buildFromPatternFreq(*aln, {0, 4});
        ASSERT_EQ(ext.site_state_freq.size(), 1u);
        ASSERT_NE(ext.site_state_freq[0], nullptr);
        EXPECT_EQ(ext.site_state_freq[0][3], 0.4);
        EXPECT_EQ(ext.site_freq_index, (std::vector<int>{0, 0, 0, 0}));
        Alignment both;
        // With both patterns present the rows keep their order, the null one first.
        both.buildFromPatternFreq(*aln, {3, 1});
        ASSERT_EQ(both.site_state_freq.size(), 2u);
        EXPECT_EQ(both.site_state_freq[0], nullptr);
        EXPECT_EQ(both.site_state_freq[1][0], 0.1);
    }
}

TEST(SubAlignment, RepeatedPatternIdAddsItsSitesAgain) {
    // Patterns: 0 = AA (3 sites), 1 = CG (1 site); listing 1 twice gives 5 sites.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AACA", "AAGA"}, "DNA");
    Alignment ext;
    std::vector<int> ids{0, 1, 1};
    ext.extractPatterns(aln.get(), ids);
    EXPECT_EQ(ext.site_to_pattern, (std::vector<int>{0, 0, 0, 1, 1}));
    EXPECT_EQ(site_columns(ext), (std::vector<std::string>{"AA", "AA", "AA", "CG", "CG"}));
    // The repeated id must raise the frequency of the existing CG pattern to 1 + 1 = 2 and not add
    // a third pattern.
    ASSERT_EQ(ext.getNPattern(), 2);
    EXPECT_EQ(ext[1].frequency, 2);
    expect_finished(ext);
}

// Googletest runs suites whose names end in DeathTest ahead of the others, because starting child
// processes is best done before other tests have created threads.
TEST(SubAlignmentDeathTest, NegativePatternCountIsAnAssertion) {
    // The large first count would run far past a map sized by the sum of both counts.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AACA", "AAGA"}, "DNA");
    // The two counts add up to 1, so a look at the total alone would find nothing odd; each count
    // has to be checked by itself.
    std::vector<int> counts{50000000, -49999999};
    Alignment ext;
    EXPECT_DEATH(ext.extractPatternFreqs(aln.get(), counts), "Assertion `ptn_freq\\[i\\] > 0' failed");
}

TEST(SubAlignment, CopyTakesOverCodingAndOwnCodonTables) {
    std::unique_ptr<Alignment> codon = alignment_from_rows({"ATGAAATTT", "ATGAAGTTC", "ATGAAATTC"}, "CODON");
    codon->name = "part1";
    codon->model_name = "GY";
    Alignment copy;
    copy.copyAlignment(codon.get());
    EXPECT_EQ(sequence_rows(copy), sequence_rows(*codon));
    EXPECT_EQ(copy.seq_names, codon->seq_names);
    EXPECT_EQ(copy.name, "part1");
    EXPECT_EQ(copy.model_name, "GY");
    EXPECT_EQ(copy.seq_type, PML::SEQ_CODON);
    EXPECT_EQ(copy.num_states, codon->num_states);
    EXPECT_EQ(copy.STATE_UNKNOWN, codon->STATE_UNKNOWN);
    EXPECT_EQ(copy.genetic_code, codon->genetic_code);
    ASSERT_NE(copy.codon_table, nullptr);
    // The pointers must differ while the contents agree. With a shared table, a change made
    // through one alignment would show in the other.
    EXPECT_NE(copy.codon_table, codon->codon_table);
    // Building the strings with an explicit length compares all entries, even past a zero byte,
    // which would end a string made from the pointer alone.
    EXPECT_EQ(std::string(copy.codon_table, copy.num_states), std::string(codon->codon_table, codon->num_states));
    EXPECT_EQ(std::string(copy.codon_to_state, 64), std::string(codon->codon_to_state, 64));
    expect_finished(copy);
}

TEST(SubAlignment, ConcatenationMatchesSequencesByName) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AC", "AG", "TT"}, "DNA");
    // The rows belong to s3, s1 and s2, so s1 gains C, s2 gains A and s3 gains G. Joining by
    // position would give ACG, AGC and TTA instead.
    std::unique_ptr<Alignment> other = alignment_from_rows({"G", "C", "A"}, "DNA", {"s3", "s1", "s2"});
    aln->concatenateAlignment(other.get());
    EXPECT_EQ(sequence_rows(*aln), (std::vector<std::string>{"ACC", "AGA", "TTG"}));
    expect_finished(*aln);
    // With itself: every frequency doubles.
    std::vector<int> before;
    // The frequencies must be read before the next call, which changes them in place.
    aln->getPatternFreq(before);
    // Source and target are one object here, so sites appended during the call must not be read
    // again as input: 3 sites become 6, not more. The patterns also have to keep their numbers,
    // since the loop below compares them by index.
    aln->concatenateAlignment(aln.get());
    EXPECT_EQ(aln->getNSite(), 6);
    for (int p = 0; p < aln->getNPattern(); p++)
        EXPECT_EQ(aln->at(p).frequency, 2 * before[p]);
    EXPECT_EQ(sequence_rows(*aln), (std::vector<std::string>{"ACCACC", "AGAAGA", "TTGTTG"}));
}

// Each fixture is meant to break one rule. EXPECT_EXIT runs its statement in a child process, so
// aln stays unchanged here and can serve for all the calls.
TEST(SubAlignmentDeathTest, ConcatenationAndMaskRefuseMismatches) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AC", "AG", "TT"}, "DNA");
    std::unique_ptr<Alignment> two = alignment_from_rows({"AC", "AG"}, "DNA");
    std::unique_ptr<Alignment> protein = alignment_from_rows({"WY", "WK", "LL"}, "AA");
    std::unique_ptr<Alignment> binary = alignment_from_rows({"01", "10", "11"}, "BIN");
    // The characters are the same as in the binary alignment, giving two states in both, so the
    // comparison of state counts passes and only the data type can be refused.
    std::unique_ptr<Alignment> morph = alignment_from_rows({"01", "10", "11"}, "MORPH");
    std::unique_ptr<Alignment> renamed = alignment_from_rows({"AC", "AG", "TT"}, "DNA", {"s1", "s2", "x"});
    std::unique_ptr<Alignment> longer = alignment_from_rows({"ACA", "AGA", "TTA"}, "DNA");
    EXPECT_EXIT(aln->concatenateAlignment(two.get()), ::testing::ExitedWithCode(2),
                "Different number of sequences in two alignments");
    EXPECT_EXIT(aln->concatenateAlignment(protein.get()), ::testing::ExitedWithCode(2),
                "Different number of states in two alignments");
    EXPECT_EXIT(binary->concatenateAlignment(morph.get()), ::testing::ExitedWithCode(2),
                "Different data type in two alignments");
    EXPECT_EXIT(aln->concatenateAlignment(renamed.get()), ::testing::ExitedWithCode(2),
                "The other alignment does not contain taxon s3");
    Alignment masked;
    // The mask is the first argument and the alignment to be masked the second. The three calls
    // vary the mask in number of sequences, number of sites and names.
    EXPECT_EXIT(masked.createGapMaskedAlignment(two.get(), aln.get()), ::testing::ExitedWithCode(2),
                "Different number of sequences in masked alignment");
    EXPECT_EXIT(masked.createGapMaskedAlignment(longer.get(), aln.get()), ::testing::ExitedWithCode(2),
                "Different number of sites in masked alignment");
    EXPECT_EXIT(masked.createGapMaskedAlignment(renamed.get(), aln.get()), ::testing::ExitedWithCode(2),
                "Masked alignment does not contain taxon s3");
}

TEST(SubAlignment, GapMaskTakesOnlyUnknownEntries) {
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ARGT", "ACYT", "ACGK"}, "DNA");
    // The mask lists the sequences in another order; its R does not mask, its N and - do.
    std::unique_ptr<Alignment> mask = alignment_from_rows({"AC-T", "-RGA", "NCGT"}, "DNA", {"s2", "s1", "s3"});
    Alignment masked;
    masked.createGapMaskedAlignment(mask.get(), aln.get());
    // Rows keep the order of the second argument. In s1 only the first site is masked, and the A
    // of the mask at the last site does not replace the T. In s2 the Y is masked, and in s3 the N
    // of the mask turns the first A into a gap.
    EXPECT_EQ(sequence_rows(masked), (std::vector<std::string>{"-RGT", "AC-T", "-CGK"}));
    expect_finished(masked);
}
