// Site patterns: merging equal columns in order of first occurrence, the site map, the
// classification of every column and the site statistics; the alignment accessors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tests/alignment/alignment_fixtures.h"

namespace {

// Pattern derives from a vector of states; this returns that part by reference, so a column can be
// compared directly with a plain vector. The reference is valid as long as the pattern is.
const std::vector<PML::StateType> &states(const Pattern &pat) { return pat; }

// The classification expected of one column, given as text (one character per sequence).
struct ColumnCase {
    const char *column;
    bool constant;
    bool informative;
    // The state that fits every entry, or an ambiguity code if several fit. When none fits it is
    // the unknown state plus one: 19 for DNA, 24 for protein.
    int const_state;
    // Counts definite states only, so RRR has 0 and AAR has 1.
    int distinct;
    // Printed when a check fails, to tell the rows of the table apart.
    const char *why;
};

} // namespace

TEST(Patterns, EqualColumnsMergeInOrderOfFirstOccurrence) {
    // Columns: 0 AAAA, 1 ACAC, 2 AAAA, 3 A-R-, 4 ACAC, 5 ----, 6 AAAA
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AAAAA-A", "ACA-C-A", "AAARA-A", "ACA-C-A"}, "DNA");
    // Seven sites but four patterns. ASSERT is used because the checks below index patterns by
    // number.
    ASSERT_EQ(aln->getNSite(), 7);
    ASSERT_EQ(aln->getNPattern(), 4);
    EXPECT_EQ(aln->site_to_pattern, (std::vector<int>{0, 1, 0, 2, 1, 3, 0}));
    std::vector<int> freq;
    aln->getPatternFreq(freq);
    EXPECT_EQ(freq, (std::vector<int>{3, 2, 1, 1}));
    int total = 0;
    for (int f : freq)
        total += f;
    // The frequencies must add up to the number of sites; a column lost or counted twice while
    // merging would show here.
    EXPECT_EQ(total, aln->getNSite());
    for (int p = 0; p < aln->getNPattern(); p++) {
        ASSERT_EQ((int)(*aln)[p].size(), aln->getNSeq());
        // The lookup table and the pattern order have to agree, since an entry pointing to another
        // index would merge a new column into the wrong pattern. at() throws if the column is
        // missing.
        EXPECT_EQ(aln->pattern_lookup.at((*aln)[p]), p);
    }
    EXPECT_EQ(states((*aln)[2]), (std::vector<PML::StateType>{0, 18, 8, 18}));
    std::vector<int> map;
    aln->getSitePatternIndex(map);
    EXPECT_EQ(map, aln->site_to_pattern);
}

TEST(Patterns, ColumnClassification) {
    // A column is constant if the sets behind its entries have a common member. V is {A,C,G} and H
    // is {A,C,T}, which leaves {A,C}, or M: bits 1+2 plus 3 give 6. R {A,G} and S {C,G} leave G,
    // state 2. R and Y leave nothing, hence 19. To be informative, a column needs two definite
    // states that occur at least twice each.
    const ColumnCase dna[] = {
        {"----", true, false, 18, 0, "only gaps: every state fits"},
        {"AAR", true, false, 0, 1, "A fits every entry"},
        {"RRR", true, false, 8, 0, "constant only through ambiguity"},
        {"RYN", false, false, 19, 0, "R and Y share no base"},
        {"RMA", true, false, 0, 1, "R and M share A"},
        {"RS-", true, false, 2, 0, "R and S share G"},
        {"VVH", true, false, 6, 0, "V and H share A and C (M)"},
        {"AACC", false, true, 19, 2, "two states twice each"},
        {"AACG", false, false, 19, 3, "only one state twice"},
        {"AACCNR", false, true, 19, 2, "ambiguous entries do not count"},
        {"ACGT", false, false, 19, 4, "all different"},
    };
    for (const ColumnCase &c : dna) {
        // Each character of the text becomes one sequence, so the alignment has a single site and
        // its pattern is number 0.
        std::unique_ptr<Alignment> aln = alignment_from_column(c.column, "DNA");
        const Pattern &pat = (*aln)[0];
        EXPECT_EQ(pat.isConst(), c.constant) << c.why;
        // For these columns the two tests must agree, also where the column is constant only
        // through ambiguity or gaps.
        EXPECT_EQ(pat.isInvariant(), c.constant) << c.why;
        EXPECT_EQ(pat.isInformative(), c.informative) << c.why;
        EXPECT_EQ(pat.const_state, c.const_state) << c.why;
        EXPECT_EQ(pat.distinct_count, c.distinct) << c.why;
    }
    const ColumnCase protein[] = {
        {"BBD", true, false, 3, 1, "B is N or D"},
        {"BBND", false, false, 24, 2, "N and D both present"},
        {"BBB", true, false, 20, 0, "B alone"},
        {"ZZ-", true, false, 21, 0, "Z alone"},
        {"JJX", true, false, 22, 0, "J alone"},
        {"JLLII", false, true, 24, 2, "I twice and L twice"},
    };
    for (const ColumnCase &c : protein) {
        std::unique_ptr<Alignment> aln = alignment_from_column(c.column, "AA");
        const Pattern &pat = (*aln)[0];
        EXPECT_EQ(pat.isConst(), c.constant) << c.why;
        EXPECT_EQ(pat.isInformative(), c.informative) << c.why;
        EXPECT_EQ(pat.const_state, c.const_state) << c.why;
        EXPECT_EQ(pat.distinct_count, c.distinct) << c.why;
    }
}

TEST(Patterns, StateCountsAndAmbiguousEntries) {
    std::unique_ptr<Alignment> aln = alignment_from_column("AACGTTTR-N", "DNA");
    const Pattern &pat = (*aln)[0];
    // One counter per definite state, in the order A, C, G, T. The seven definite entries are
    // counted; R, '-' and N are not.
    EXPECT_EQ(pat.state_counts, (std::vector<uint64_t>{2, 1, 1, 3}));
    // Three entries lie outside the four definite states: R, '-' and N. Of these, R is no gap, so
    // the next count, which is given the unknown state 18, is 2.
    EXPECT_EQ(pat.computeAmbiguousChar(4), 3);
    EXPECT_EQ(pat.computeGapChar(4, 18), 2);
    EXPECT_EQ(pat.frequency, 1);
    EXPECT_TRUE(pat.isInformative());
}

TEST(Patterns, SiteStatisticsMatchAScanOfTheColumns) {
    // Columns: AAAA (constant), AACC (informative), AAAG (singleton), RRRR (constant through
    // ambiguity), AAAA again, ----.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AAARA-", "AAARA-", "ACARA-", "ACGRA-"}, "DNA");
    // Only AACC has two states that occur twice. The variant sites are AACC and AAAG.
    EXPECT_EQ(aln->informative_site_count, 1);
    EXPECT_EQ(aln->variant_site_count, 2);
    // Counted over sites, not patterns: AAAA stands at two sites and counts twice, which together
    // with RRRR and the gap column makes 4 of 6.
    EXPECT_DOUBLE_EQ(aln->const_site_fraction, 4.0 / 6.0);
    EXPECT_DOUBLE_EQ(aln->invariant_site_fraction, 4.0 / 6.0);
    // Stays 0 although one column is informative, so building the patterns does not fill this
    // field.
    EXPECT_EQ(aln->parsimony_site_count, 0);
}

TEST(Patterns, AddingColumnsOneByOne) {
    // Built by hand instead of from rows, so the type, the number of states and the unknown state
    // have to be set before a column is added.
    Alignment aln;
    aln.seq_names = {"a", "b", "c"};
    aln.seq_type = PML::SEQ_DNA;
    aln.num_states = 4;
    aln.computeUnknownState();
    // The map needs its full length beforehand, as the add calls write to the entry of the given
    // site. Site 3 is never added and keeps its -1 to the end.
    aln.site_to_pattern.assign(4, -1);
    Pattern col(3, 0);
    col[1] = 2;
    // Passed by reference: the caller starts with true, and a column that holds a real state turns
    // it to false.
    bool gaps_only = true;
    // True means that the column was new. The arguments after it are the site and the number of
    // times to count the column.
    EXPECT_TRUE(aln.addPatternLazy(col, 0, 1, gaps_only));
    EXPECT_FALSE(gaps_only);
    EXPECT_EQ(aln[0].const_state, 255);  // not classified yet
    // The same column again, so the result is false and no pattern is added; the frequency grows
    // from 1 to 1+5 = 6.
    EXPECT_FALSE(aln.addPatternLazy(col, 2, 5, gaps_only));
    EXPECT_EQ(aln[0].frequency, 6);
    Pattern gaps(3, 0);
    for (auto &e : gaps)
        e = 18;
    // Unlike the lazy call, this one classifies the column at once, so const_state can be read
    // without a further step.
    EXPECT_TRUE(aln.addPattern(gaps, 1));
    EXPECT_EQ(aln[1].const_state, 18);
    EXPECT_EQ(aln.site_to_pattern, (std::vector<int>{0, 1, 0, -1}));
    // Does the classification that addPatternLazy left out: column A, G, A has two states and no
    // common one, so const_state goes from 255 to 19.
    aln.updatePatterns(0);
    EXPECT_EQ(aln[0].const_state, 19);
    EXPECT_EQ(aln[0].distinct_count, 2);
}

TEST(Patterns, HashOfAStateVector) {
    EXPECT_EQ(hashPattern({}), 0u);
    EXPECT_EQ(hashPattern({3}), 3u);
    // Each step multiplies by 65599 and adds the next state. The result, 4303360002, is above
    // 2^32, so the expected value has to be computed in 64 bits, which the cast ensures.
    EXPECT_EQ(hashPattern({1, 2, 3}), (uint64_t(65599) + 2) * 65599 + 3);
    // Wraps modulo 2^64.
    uint64_t h = 0;
    std::vector<PML::StateType> long_vector(40, 18);
    // Forty steps go far beyond 64 bits. Unsigned arithmetic wraps in a defined way, so both sides
    // must drop the same high bits.
    for (PML::StateType e : long_vector)
        h = h * 65599u + e;
    EXPECT_EQ(hashPattern(long_vector), h);
}

TEST(Patterns, CodonsAndTranslation) {
    // Site 1: ATG ATG ATG TAA (stop: missing data); site 2: AAA AAG AAA AAA.
    std::unique_ptr<Alignment> codon = alignment_from_rows({"ATGAAA", "ATGAAG", "ATGAAA", "TAAAAA"}, "CODON");
    EXPECT_EQ(codon->seq_type, PML::SEQ_CODON);
    // The 64 triplets less the three stop codons TAA, TAG and TGA; the unknown state follows
    // directly after the last codon state.
    EXPECT_EQ(codon->num_states, 61);
    EXPECT_EQ(codon->STATE_UNKNOWN, 61);
    ASSERT_EQ(codon->getNSite(), 2);
    const Pattern &first = (*codon)[codon->site_to_pattern[0]];
    EXPECT_EQ(first[3], 61u);
    // A triplet has the index 16 times the first base, plus 4 times the second, plus the third:
    // ATG is 0+12+2 = 14 and AAG is 2. codon_to_state turns this into a state, because stop codons
    // take no state number.
    EXPECT_EQ(first[0], static_cast<PML::StateType>(codon->codon_to_state[14]));
    EXPECT_EQ((*codon)[codon->site_to_pattern[1]][1], static_cast<PML::StateType>(codon->codon_to_state[2]));

    // The same rows translated: M M M - and K K K K.
    std::unique_ptr<Alignment> aa = alignment_from_rows({"ATGAAA", "ATGAAG", "ATGAAA", "TAAAAA"}, "NT2AA");
    EXPECT_EQ(aa->seq_type, PML::SEQ_PROTEIN);
    EXPECT_EQ(aa->num_states, 20);
    const Pattern &m = (*aa)[aa->site_to_pattern[0]];
    // M is state 12; the stop codon becomes unknown, 23.
    EXPECT_EQ(states(m), (std::vector<PML::StateType>{12, 12, 12, 23}));
    // AAA and AAG both code for K, state 11, so a site that varies between codons is constant once
    // translated.
    EXPECT_TRUE((*aa)[aa->site_to_pattern[1]].isConst());
    EXPECT_EQ((*aa)[aa->site_to_pattern[1]].const_state, 11);
}

// buildPattern reports bad input by throwing a std::string, so a caller can catch it; the process
// does not end. Errors of one kind are collected, which is why some messages have two lines.
// Sequences and sites are numbered from 1, and for codons the site is that of the first base: AEG
// starts at 4.
TEST(Patterns, BuildErrorsAreThrownAsMessages) {
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> rows;
        const char *keyword;
        std::string message;
    } cases[] = {
        {{"a", "", "c", "a"}, {"A", "A", "A", "A"}, "DNA",
         "Sequence number 2 has no names\nThe sequence name a is duplicated\n"},
        {{"a", "b", "c"}, {"ACG", "AC", "ACGTT"}, "DNA",
         "Sequence b contains not enough characters (2)\nSequence c contains too many characters (5)\n"},
        {{"a", "b", "c"}, {"#$%", "#$%", "&&&"}, nullptr, "Unknown sequence type."},
        {{"a", "b", "c"}, {"ACG", "ACG", "ACG"}, "RNA", "Invalid sequence type."},
        {{"a", "b", "c"}, {"WWW", "WWW", "012"}, nullptr, "Invalid number of states."},
        {{"a", "b", "c"}, {"ACGTACGTACGTW", "ACGTACGTACGTA", "ACGTACGTACGTA"}, "MORPH", "Invalid number of states"},
        {{"a", "b", "c"}, {"AEF", "ACG", "ACG"}, "DNA",
         "Sequence a has invalid character E at site 2\nSequence a has invalid character F at site 3\n"},
        {{"a", "b", "c"}, {"ACGACG", "ACGAEG", "ACGAC!"}, "CODON",
         "Sequence b has invalid character AEG at site 4\n"},
    };
    for (const auto &c : cases) {
        Alignment aln;
        aln.seq_names = c.names;
        // A copy, because the table is const and buildPattern takes rows that can be modified.
        std::vector<std::string> rows = c.rows;
        try {
            aln.buildPattern(rows, c.keyword, (int)rows.size(), (int)rows[0].size());
            // Reached only if nothing was thrown; without it, accepted bad input would pass the
            // test unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (std::string &message) {
            EXPECT_EQ(message, c.message);
        }
    }
    Alignment aln;
    aln.seq_names = {"a", "b"};
    // Three rows for two names: the counts disagree, which has to be an error too.
    std::vector<std::string> rows = {"A", "A", "A"};
    EXPECT_THROW(aln.buildPattern(rows, nullptr, 3, 1), std::string);
}

TEST(Patterns, InvalidCharactersAreAllReportedUpToAHundred) {
    // One invalid character in every site of a 1000-site alignment.
    std::vector<std::string> rows = {std::string(1000, 'A'), std::string(1000, 'C'), std::string(1000, 'E')};
    Alignment aln;
    aln.seq_names = {"a", "b", "c"};
    try {
        aln.buildPattern(rows, "DNA", 3, 1000);
        FAIL();
    } catch (std::string &message) {
        size_t lines = 0;
        for (char c : message)
            lines += c == '\n';
        // One hundred reported characters and the closing line "...many more...", which is 16
        // characters long with its line break and must end the message.
        EXPECT_EQ(lines, 101u);
        EXPECT_EQ(message.rfind("...many more...\n"), message.size() - 16);
        EXPECT_NE(message.find("Sequence c has invalid character E at site 100\n"), std::string::npos);
        EXPECT_EQ(message.find("at site 101\n"), std::string::npos);
    }
}

TEST(Patterns, CodonSitesMustComeInTriples) {
    // In this style the child process starts the test program anew instead of going on from a bare
    // fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Ten bases leave one over after three codons. Unlike the errors above, this one ends the
    // process with code 2 and cannot be caught.
    EXPECT_EXIT(alignment_from_rows({"ACGTACGTAC", "ACGTACGTAC", "ACGTACGTAC"}, "CODON"),
                ::testing::ExitedWithCode(2), "Number of sites is not multiple of 3");
}

TEST(Patterns, KeywordOverridesTheDetectedType) {
    testing::internal::CaptureStdout();
    // The keyword wins over the detection, but the user is warned. The number of states still
    // comes from the data, so two symbols give 2, and 2 is also the unknown state.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"0101", "0011", "1100"}, "MORPH");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Alignment most likely contains binary sequences"), std::string::npos);
    EXPECT_NE(out.find("WARNING: Your specified sequence type is different from the detected one"), std::string::npos);
    EXPECT_EQ(aln->seq_type, PML::SEQ_MORPH);
    EXPECT_EQ(aln->num_states, 2);
    EXPECT_EQ(aln->STATE_UNKNOWN, 2);

    // Protein data coded as DNA: E and F are invalid.
    Alignment dna;
    dna.seq_names = {"a", "b", "c"};
    std::vector<std::string> rows = {"MKEF", "MKEF", "MKEF"};
    testing::internal::CaptureStdout();
    // The output is read after the exception, which shows that the warning on the type was printed
    // before the coding failed.
    EXPECT_THROW(dna.buildPattern(rows, "DNA", 3, 4), std::string);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("different from the detected one"), std::string::npos);
}

TEST(Patterns, MultiStateKeywordKeepsTheReaderAlphabet) {
    // The numbered reader stores every value as one byte and sets the alphabet from the
    // largest value. Values 48 and 49 are the bytes "0" and "1", which the detection takes for
    // binary data; the alphabet of 50 values must stay, or every value would be invalid.
    const std::vector<std::string> rows = {std::string{48, 49, 49}, std::string{49, 48, 48}, std::string{48, 48, 49}};
    Alignment aln;
    aln.seq_names = {"a", "b", "c"};
    // Set before the call, as the numbered reader would do; with 50 states the values 0 to 49 are
    // valid and 50 is unknown.
    aln.num_states = 50;
    // buildPattern gets the copy, so the original rows remain as the reference for the comparison
    // at the end.
    std::vector<std::string> copy = rows;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(aln.buildPattern(copy, "MULTI", 3, 3));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Multi-state data with 50 alphabets\n"), std::string::npos) << out;
    EXPECT_NE(out.find("different from the detected one"), std::string::npos);
    EXPECT_EQ(aln.seq_type, PML::SEQ_MULTISTATE);
    EXPECT_EQ(aln.num_states, 50);
    EXPECT_EQ(aln.STATE_UNKNOWN, 50);
    ASSERT_EQ(aln.getNSite(), 3);
    // Every state must be the byte value itself, 48 or 49, and not the digit 0 or 1 that the
    // character would mean in binary data.
    for (int site = 0; site < 3; site++)
        for (int seq = 0; seq < 3; seq++)
            EXPECT_EQ(aln[aln.site_to_pattern[site]][seq], static_cast<PML::StateType>(rows[seq][site]));
}

TEST(AlignmentAccessors, NamesSitesAndGapOnlySequences) {
    std::unique_ptr<Alignment> aln =
        alignment_from_rows({"ACGT", "--NN", "RRRR", "ACGT"}, "DNA", {"x", "gaps", "amb", "x2"});
    EXPECT_EQ(aln->getNSeq(), 4);
    EXPECT_EQ(aln->getSeqID("amb"), 2);
    EXPECT_EQ(aln->getSeqID("none"), -1);
    // With a duplicate name, the search returns the first sequence that has it.
    aln->seq_names[3] = "x";
    EXPECT_EQ(aln->getSeqID("x"), 0);
    EXPECT_EQ(aln->getMaxSeqNameLength(), 4);
    // N is fully unknown and counts like a gap, so "--NN" holds only gaps. R still excludes two
    // bases, so a row of R does not.
    EXPECT_TRUE(aln->isGapOnlySeq(1));
    EXPECT_FALSE(aln->isGapOnlySeq(2));
    EXPECT_FALSE(aln->isGapOnlySeq(0));
    // An empty name is ignored and the number of sequences stays the same.
    aln->addSeqName("");
    EXPECT_EQ(aln->getNSeq(), 4);
    aln->addSeqName("new");
    EXPECT_EQ(aln->getSeqName(4), "new");
    EXPECT_EQ(Alignment().getMaxSeqNameLength(), 0);
    EXPECT_FALSE(aln->isSuperAlignment());
    EXPECT_EQ(aln->getMaxNumStates(), 4);

    // Growing the map from 4 to 6 sites fills the new entries with pattern 0, a valid index;
    // shrinking cuts entries off at the end.
    aln->setExpectedNumSites(6);
    EXPECT_EQ(aln->getNSite(), 6);
    EXPECT_EQ(aln->site_to_pattern[5], 0);
    aln->setExpectedNumSites(2);
    EXPECT_EQ(aln->getNSite(), 2);
}

TEST(AlignmentAccessors, BadIndicesAreInternalErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With three sequences, index 3 is the first one out of range. The pattern is the text of the
    // asserted condition, so rewording that condition means changing it here too.
    EXPECT_DEATH(
        {
            std::unique_ptr<Alignment> aln = alignment_from_rows({"A", "C", "G"}, "DNA");
            aln->getSeqName(3);
        },
        "i >= 0 && i < \\(int\\)seq_names.size\\(\\)");
    EXPECT_DEATH(
        {
            std::unique_ptr<Alignment> aln = alignment_from_rows({"A", "C", "G"}, "DNA");
            aln->isGapOnlySeq(3);
        },
        "seq_id < getNSeq\\(\\)");
}

TEST(AlignmentAccessors, DefaultAlignmentIsEmptyOfUnknownType) {
    Alignment aln;
    EXPECT_EQ(aln.getNPattern(), 0);
    EXPECT_EQ(aln.getNSeq(), 0);
    EXPECT_EQ(aln.num_states, 0);
    EXPECT_EQ(aln.seq_type, PML::SEQ_UNKNOWN);
    // The value an alignment has before its type is known; reading data replaces it.
    EXPECT_EQ(aln.STATE_UNKNOWN, 126);
    EXPECT_EQ(aln.expected_site_count, -1);
    EXPECT_EQ(aln.genetic_code, nullptr);
    EXPECT_EQ(aln.codon_table, nullptr);
    EXPECT_EQ(aln.kept_nt_freq, nullptr);
    Pattern pat;
    // 255 marks a pattern that has not been classified yet, as after addPatternLazy.
    EXPECT_EQ(pat.const_state, 255);
    // The arguments are the number of sequences and the frequency, in this order; the states start
    // at 0.
    Pattern sized(3, 4);
    EXPECT_EQ(sized.size(), 3u);
    EXPECT_EQ(sized.frequency, 4);
    EXPECT_EQ(sized[2], 0u);
}
