// The compact, sequence-major summary of an alignment: which columns are kept, the sums of
// the dropped constant columns and the byte matrix.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/alignmentsummary.h"
#include "tests/alignment/alignment_fixtures.h"

namespace {

// Seven all-A columns, two AACC columns, one RRRR column (constant through ambiguity), one
// ARAA column (constant, mixed codes) and one AAGT column.
std::unique_ptr<Alignment> sample() {
    return alignment_from_rows({"AAAAAAAAARAA", "AAAAAAAAARRA", "AAAAAAACCRAG", "AAAAAAACCRAT"}, "DNA");
}

} // namespace

TEST(AlignmentSummary, KeepsOnlyColumnsThatTellSequencesApart) {
    std::unique_ptr<Alignment> aln = sample();
    ASSERT_EQ(aln->getNPattern(), 5);
    AlignmentSummary summary(aln.get(), false, false);
    EXPECT_EQ(summary.sequence_count, 4u);
    EXPECT_EQ(summary.total_frequency, 12u);
    EXPECT_EQ(summary.total_nonconst_frequency, 3u);
    // Kept: AACC (pattern 1, frequency 2) and AAGT (pattern 4); ARAA is constant and dropped.
    EXPECT_EQ(summary.kept_patterns, (std::vector<int>{1, 4}));
    EXPECT_EQ(summary.kept_frequencies, (std::vector<int>{2, 1}));
    EXPECT_EQ(summary.kept_nonconst_frequencies, (std::vector<int>{2, 1}));
    EXPECT_EQ(summary.kept_column_count, 2u);
    EXPECT_EQ(summary.min_state, 0);
    EXPECT_EQ(summary.max_state, 3u);
    EXPECT_EQ(summary.getSumOfConstantSiteFrequenciesForState(0), 7);
    EXPECT_EQ(summary.getSumOfConstantSiteFrequenciesForState(8), 1);
    EXPECT_EQ(summary.getSumOfConstantSiteFrequenciesForState(1), 0);
    EXPECT_EQ(summary.constant_sum_by_state.size(), 2u);
    EXPECT_EQ(summary.sequence_matrix, nullptr);

    ASSERT_TRUE(summary.constructSequenceMatrix(false));
    const std::vector<std::vector<char>> expected = {{0, 0}, {0, 0}, {1, 2}, {1, 3}};
    for (int seq = 0; seq < 4; seq++)
        for (int col = 0; col < 2; col++)
            EXPECT_EQ(summary.sequence_matrix[seq * 2 + col], expected[seq][col]);
}

TEST(AlignmentSummary, KeepingConstantAndAllColumns) {
    std::unique_ptr<Alignment> aln = sample();
    AlignmentSummary constants(aln.get(), true, false);
    // Constant columns with differing codes (ARAA) are kept; all-equal columns are not.
    EXPECT_EQ(constants.kept_patterns, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(constants.kept_nonconst_frequencies, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(constants.max_state, 8u);

    AlignmentSummary all(aln.get(), true, true);
    EXPECT_EQ(all.kept_column_count, 5u);
    EXPECT_TRUE(all.constant_sum_by_state.empty());
    ASSERT_TRUE(all.constructSequenceMatrixNoisily(false, "Analyzing sequences", "counted gaps in"));
    for (int seq = 0; seq < 4; seq++)
        for (int p = 0; p < 5; p++)
            EXPECT_EQ(static_cast<PML::StateType>(all.sequence_matrix[seq * 5 + p]), (*aln)[p][seq]);
    // With the ambiguity flag, R becomes the unknown state.
    ASSERT_TRUE(all.constructSequenceMatrix(true));
    EXPECT_EQ(all.sequence_matrix[0 * 5 + 2], 18);
    EXPECT_EQ(all.sequence_matrix[1 * 5 + 3], 18);
}

TEST(AlignmentSummary, ZeroFrequencyAndWideCodes) {
    std::unique_ptr<Alignment> aln = sample();
    (*aln)[4].frequency = 0;
    AlignmentSummary without(aln.get(), false, false);
    EXPECT_EQ(without.kept_patterns, (std::vector<int>{1}));
    AlignmentSummary boring(aln.get(), false, true);
    EXPECT_EQ(boring.kept_patterns, (std::vector<int>{1, 4}));

    (*aln)[1][2] = 130;
    AlignmentSummary wide(aln.get(), false, false);
    EXPECT_EQ(wide.max_state, 130u);
    EXPECT_FALSE(wide.constructSequenceMatrix(false));
    EXPECT_EQ(wide.sequence_matrix, nullptr);

    Alignment empty;
    empty.STATE_UNKNOWN = 18;
    AlignmentSummary nothing(&empty, false, false);
    EXPECT_EQ(nothing.min_state, 18);
    EXPECT_EQ(nothing.max_state, 18u);
}
