// Parsimony order, unobservable patterns of ascertainment-bias correction, added constant
// sites and one pattern per site.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/ascertainment.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/derived_checks.h"
#include "tests/utils/kernel_level_fixture.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"

namespace {

// An alignment whose sites are the given columns, each repeated as often as asked.
std::unique_ptr<Alignment> from_columns(const std::vector<std::pair<std::string, int>> &columns) {
    // The first column fixes the number of sequences, so the list must not be empty and the other
    // columns need at least that many letters. Sites come out in list order: {"ACGT", 1}, {"CCCC",
    // 2} gives the rows ACC, CCC, GCC and TCC.
    std::vector<std::string> rows(columns[0].first.size());
    for (const auto &column : columns)
        for (int k = 0; k < column.second; k++)
            for (size_t s = 0; s < rows.size(); s++)
                rows[s] += column.first[s];
    return alignment_from_rows(rows, "DNA");
}

// Going through the alignment's own state coding lets the tests compare letters instead of state
// codes.
std::string text_of(Alignment &aln, const Pattern &pat) {
    std::string text;
    for (PML::StateType entry : pat)
        text += aln.convertStateBackStr(entry);
    return text;
}

// Tests on this fixture switch the kernel level, and the sizes they expect belong to the level set
// last.
class VectorWidth : public KernelLevelTest {};

TEST_F(VectorWidth, ParsimonyOrderAndLowerBounds) {
    // 2, 4 and 3 distinct states with 10, 20 and 5 sites, and 3 invariant sites.
    std::unique_ptr<Alignment> aln = from_columns({{"AACC", 10}, {"ACGT", 20}, {"AACG", 5}, {"AAAA", 3}});
    // The three kept patterns are rounded up to the next multiple of the width. Widths fall from 8
    // to 4 and then rise to 16 on one alignment, so a repeated call has to replace the earlier
    // list, not extend it.
    struct Case {
        int kernel;
        size_t padded;
    } cases[] = {{LK_AVX, 8}, {LK_AVX_FMA, 8}, {LK_SSE2, 4}, {LK_AVX512, 16}};
    for (const Case &c : cases) {
        set_kernel_config(c.kernel);
        // With 8 the three variable patterns are kept and AAAA is left out, hence 10 + 20 + 5 = 35
        // sites.
        aln->orderPatternByNumChars(8);
        EXPECT_EQ(aln->parsimony_site_count, 35);
        ASSERT_EQ(aln->ordered_pattern.size(), c.padded) << c.kernel;
        // Patterns with more distinct states come first: four, then three, then two, whatever
        // their frequencies or their order in the alignment.
        EXPECT_EQ(text_of(*aln, aln->ordered_pattern[0]), "ACGT");
        EXPECT_EQ(text_of(*aln, aln->ordered_pattern[1]), "AACG");
        EXPECT_EQ(text_of(*aln, aln->ordered_pattern[2]), "AACC");
        // The fill entries have frequency 0, so they complete the vector without adding to any
        // site count.
        for (size_t k = 3; k < c.padded; k++) {
            EXPECT_EQ(text_of(*aln, aln->ordered_pattern[k]), "----");
            EXPECT_EQ(aln->ordered_pattern[k].frequency, 0);
        }
        // Block 0: 20 sites of 3, 5 of 2, 7 of 1; block 1: 3 sites of 1.
        EXPECT_EQ(aln->parsimony_lower_bound[0], 80u);
        // Each bound sums from its block to the end, at one less than the number of states per
        // site. Block 0 has 60 + 10 + 7 = 77, and the 3 of block 1 make 80. The entry after the
        // last block is 0.
        EXPECT_EQ(aln->parsimony_lower_bound[1], 3u);
        EXPECT_EQ(aln->parsimony_lower_bound[2], 0u);
    }
    // Informative patterns only: AACC, although it sorts after the uninformative ones.
    set_kernel_config(LK_SSE2);
    // With 4 a pattern needs two states that each occur twice. ACGT and AACG fail that, which
    // leaves ten sites at one change each and three fill entries.
    aln->orderPatternByNumChars(4);
    EXPECT_EQ(aln->parsimony_site_count, 10);
    ASSERT_EQ(aln->ordered_pattern.size(), 4u);
    EXPECT_EQ(text_of(*aln, aln->ordered_pattern[0]), "AACC");
    EXPECT_EQ(aln->parsimony_lower_bound[0], 10u);
    EXPECT_EQ(aln->parsimony_lower_bound[1], 0u);
}

TEST_F(VectorWidth, UnobservedConstantPatterns) {
    // AAAA is present, so A must be missing from the result. NNNN fits every state, yet C, G and T
    // still have to be listed.
    std::unique_ptr<Alignment> aln = from_columns({{"AAAA", 2}, {"ACGT", 1}, {"RA-A", 1}, {"GGCC", 1}, {"NNNN", 1}});
    ASSERT_EQ(aln->getNPattern(), 5);
    std::vector<Pattern> unobserved;
    aln->getUnobservedConstPatterns(ASC_VARIANT, unobserved);
    std::vector<std::string> texts;
    for (const Pattern &pat : unobserved) {
        texts.push_back(text_of(*aln, pat));
        // The returned patterns carry states only. The derived fields keep these plain values, so
        // a reader of the list cannot take counts or constancy from them.
        EXPECT_EQ(pat.frequency, 0);
        EXPECT_EQ(pat.flags, 0);
        EXPECT_EQ(pat.const_state, 255);
        EXPECT_TRUE(pat.state_counts.empty());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"CCCC", "GGGG", "TTTT"}));

    // Missing-data layouts: 5 patterns padded to 6 below the AVX level, one block per state.
    set_kernel_config(LK_SSE2);
    unobserved.clear();
    aln->getUnobservedConstPatterns(ASC_VARIANT_MISSING, unobserved);
    ASSERT_EQ(unobserved.size(), 24u);
    const char *states = "ACGT";
    for (int s = 0; s < 4; s++) {
        const std::string x(4, states[s]);
        // The layout keeps the gaps of RA-A, with the ambiguous R treated as missing too, and puts
        // the state elsewhere: for C it is -C-C.
        std::string layout_ra = x;
        layout_ra[0] = layout_ra[2] = '-';
        // Entries follow the pattern order of the alignment. The fifth comes from NNNN, where
        // nothing is left to fill in, and the sixth is padding.
        const std::vector<std::string> block = {x, x, layout_ra, x, "----", "----"};
        for (int n = 0; n < 6; n++)
            EXPECT_EQ(text_of(*aln, unobserved[6 * s + n]), block[n]) << s << " " << n;
    }
    set_kernel_config(LK_AVX512);
    unobserved.clear();
    aln->getUnobservedConstPatterns(ASC_VARIANT_MISSING, unobserved);
    // Here the 5 patterns are padded to 8, and four states give 32.
    EXPECT_EQ(unobserved.size(), 32u);
    unobserved.clear();
    aln->getUnobservedConstPatterns(ASC_NONE, unobserved);
    EXPECT_TRUE(unobserved.empty());
}

TEST(Ascertainment, UninformativePatternsAreListedOnceEach) {
    for (int nseq : {2, 3, 4}) {
        // Identical rows make the constant columns observed, yet they are expected in the list as
        // well: this mode does not drop what the alignment already contains.
        std::vector<std::string> rows(nseq, "ACGT");
        std::unique_ptr<Alignment> aln = alignment_from_rows(rows, "DNA");
        std::vector<Pattern> unobserved;
        aln->getUnobservedConstPatterns(ASC_INFORMATIVE, unobserved);
        // Brute force over all 4^n columns: uninformative when at most one state repeats.
        std::set<std::vector<PML::StateType>> expected;
        int total = 1;
        for (int k = 0; k < nseq; k++)
            total *= 4;
        for (int code = 0; code < total; code++) {
            std::vector<PML::StateType> column(nseq);
            int counts[4] = {0, 0, 0, 0};
            // The base-4 digits of the code are the column, lowest digit first: 27 gives 3, 2, 1,
            // 0.
            for (int k = 0, c = code; k < nseq; k++, c /= 4) {
                column[k] = c % 4;
                counts[c % 4]++;
            }
            int repeated = 0;
            for (int count : counts)
                repeated += count >= 2;
            // AAAC has one repeated state and is kept, AACC has two and is not. With 2 or 3
            // sequences every column qualifies; with 4, 36 of the 256 do not, leaving 220.
            if (repeated <= 1)
                expected.insert(column);
        }
        std::set<std::vector<PML::StateType>> listed;
        // Comparing sets alone would hide duplicates, so the result of each insertion is checked
        // too.
        for (const Pattern &pat : unobserved)
            EXPECT_TRUE(listed.insert(pat).second) << "listed twice, " << nseq << " sequences";
        EXPECT_EQ(listed, expected) << nseq << " sequences";
    }
}

TEST(Ascertainment, UninformativePatternsCountedWithoutTheList) {
    // Brute force over all S^n columns, for more state counts than DNA's.
    struct Case {
        int states, nseq;
    };
    // The cases cover a single sequence, fewer sequences than states and more. The work grows as
    // states to the power of sequences; 6 states with 8 sequences already means 1,679,616 columns.
    for (Case c : {Case{4, 1}, Case{4, 2}, Case{4, 5}, Case{4, 7}, Case{2, 8}, Case{3, 5}, Case{5, 6}, Case{20, 3},
                   Case{20, 4}, Case{7, 7}, Case{6, 8}}) {
        long total = 1;
        for (int k = 0; k < c.nseq; k++)
            total *= c.states;
        long uninformative = 0;
        std::vector<int> counts(c.states);
        for (long code = 0; code < total; code++) {
            std::fill(counts.begin(), counts.end(), 0);
            for (long k = 0, rest = code; k < c.nseq; k++, rest /= c.states)
                counts[rest % c.states]++;
            int repeated = 0;
            for (int count : counts)
                repeated += count >= 2;
            uninformative += repeated <= 1;
        }
        // Exact comparison of doubles works because these whole numbers are far below the limit of
        // exact integers.
        EXPECT_EQ(Alignment::countUninformativePatterns(c.states, c.nseq), static_cast<double>(uninformative))
            << c.states << " states, " << c.nseq << " sequences";
    }
    // the list the correction builds has that length
    std::unique_ptr<Alignment> aln = alignment_from_rows(std::vector<std::string>(6, "ACGT"), "DNA");
    std::vector<Pattern> unobserved;
    aln->getUnobservedConstPatterns(ASC_INFORMATIVE, unobserved);
    EXPECT_EQ(static_cast<double>(unobserved.size()), Alignment::countUninformativePatterns(4, 6));
}

TEST(Ascertainment, SubsetsInMaskOrder) {
    std::vector<unsigned> elements{1, 2, 3};
    std::vector<std::vector<unsigned>> subsets;
    generateSubsets(elements, subsets);
    // Bit i of the subset's index selects element i: index 5 is binary 101 and gives {1, 3}.
    EXPECT_EQ(subsets, (std::vector<std::vector<unsigned>>{{}, {1}, {2}, {1, 2}, {3}, {1, 3}, {2, 3}, {1, 2, 3}}));
    std::vector<unsigned> many(31, 0);
    EXPECT_EXIT(generateSubsets(many, subsets), ::testing::ExitedWithCode(2), "Cannot work with more than 31 states");
}

TEST(ConstantSites, AddedAsConstantColumns) {
    std::unique_ptr<Alignment> aln = from_columns({{"ACGT", 1}, {"CCCC", 2}});
    // Counts are in state order A, C, G, T. The extra C joins the existing CCCC pattern and the
    // zero for G adds nothing, so only AAAA and TTTT are new and there are 4 patterns.
    aln->addConstPatterns("2,1,0,1");
    EXPECT_EQ(site_columns(*aln), (std::vector<std::string>{"ACGT", "CCCC", "CCCC", "AAAA", "AAAA", "CCCC", "TTTT"}));
    expect_finished(*aln);
    EXPECT_EQ(aln->getNPattern(), 4);
    for (int p = 1; p < 4; p++)
        EXPECT_TRUE(aln->at(p).isConst());
    EXPECT_NEAR(aln->const_site_fraction, 6.0 / 7.0, 1e-12);
}

TEST(ConstantSitesDeathTest, BadCounts) {
    std::unique_ptr<Alignment> aln = from_columns({{"ACGT", 1}});
    EXPECT_EXIT(aln->addConstPatterns("1,2,3"), ::testing::ExitedWithCode(2),
                "Const pattern frequency vector has different number of states: 1,2,3");
    EXPECT_EXIT(aln->addConstPatterns("1,-2,3,0"), ::testing::ExitedWithCode(2),
                "Const pattern frequency must be non-negative");
    // The text has too few entries as well, but the unreadable number is reported first.
    EXPECT_EXIT(aln->addConstPatterns("1,x"), ::testing::ExitedWithCode(2),
                "Expecting integer, but found \"x\" instead");
}

TEST(Ungrouping, EverySiteItsOwnPattern) {
    // Two columns occur twice, so the five sites start out in three patterns.
    std::unique_ptr<Alignment> aln = from_columns({{"ACGT", 1}, {"AAAA", 1}, {"ACGT", 1}, {"CCGG", 1}, {"AAAA", 1}});
    const std::vector<std::string> columns = site_columns(*aln);
    aln->ungroupSitePattern();
    EXPECT_EQ(site_columns(*aln), columns);
    EXPECT_EQ(aln->site_to_pattern, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const Pattern &pat : *aln)
        EXPECT_EQ(pat.frequency, 1);
    EXPECT_TRUE(aln->at(1).isConst());
    EXPECT_TRUE(aln->at(4).isConst());
    EXPECT_FALSE(aln->at(2).isConst());
    // Equal patterns now exist side by side, so a lookup by content could no longer name a single
    // one.
    EXPECT_TRUE(aln->pattern_lookup.empty());
}

} // namespace
