// The tip-state store against the patterns it is built from, and the pattern lookup that
// finds columns by hash without keeping them a second time.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/tipstates.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/utils/kernel_level_fixture.h"
#include "utils/kernelconfig.h"

namespace {

Pattern column(std::vector<PML::StateType> entries) {
    Pattern pat(static_cast<int>(entries.size()), 1);
    for (size_t k = 0; k < entries.size(); k++)
        pat[k] = entries[k];
    return pat;
}

// Every cell of the store is the pattern's entry, every padding cell the unknown state, and
// the rows are as long as the patterns rounded up to the padding.
void expect_store_matches(const TipStates &tips, const std::vector<Pattern> &patterns, size_t nseq,
                          PML::StateType unknown, int padding) {
    ASSERT_EQ(tips.getSequenceCount(), nseq);
    ASSERT_EQ(tips.getPatternCount(), patterns.size());
    const size_t padded = (patterns.size() + padding - 1) / padding * padding;
    ASSERT_EQ(tips.getPaddedPatternCount(), padded);
    EXPECT_EQ(tips.getPaddedPatternCount() % padding, 0u);
    for (size_t seq = 0; seq < nseq; seq++)
        for (size_t p = 0; p < padded; p++) {
            const PML::StateType expected = p < patterns.size() ? patterns[p][seq] : unknown;
            ASSERT_EQ(tips.getState(seq, p), expected) << "sequence " << seq << " pattern " << p;
            const PML::StateType raw = tips.getStateBytes() == 1 ? tips.getByteRow(seq)[p] : tips.getWideRow(seq)[p];
            ASSERT_EQ(raw, expected) << "sequence " << seq << " pattern " << p;
        }
}

class TipStatesTest : public KernelLevelTest {};

TEST(PatternLookup, ColumnsOfEqualHashAreToldApartByTheStoredPatterns) {
    // hashPattern({0, 65599}) = 65599 = hashPattern({1, 0}).
    std::vector<Pattern> patterns = {column({0, 65599}), column({1, 0})};
    ASSERT_EQ(hashPattern(patterns[0]), hashPattern(patterns[1]));
    PatternLookup lookup(patterns);
    EXPECT_TRUE(lookup.emplace(patterns[0], 0).second);
    EXPECT_TRUE(lookup.emplace(patterns[1], 1).second);
    EXPECT_FALSE(lookup.emplace(column({1, 0}), 7).second); // already held by pattern 1
    EXPECT_EQ(lookup.size(), 2u);
    EXPECT_EQ(lookup.at(column({0, 65599})), 0);
    EXPECT_EQ(lookup.at(column({1, 0})), 1);
    EXPECT_TRUE(lookup.find(column({2, 0})) == lookup.end());
    EXPECT_TRUE(lookup.find(column({1, 0, 0})) == lookup.end()); // longer column, other hash
    EXPECT_THROW(lookup.at(column({65599, 0})), std::out_of_range);

    // The lookup reads the list itself: a copy of the list with the lookup's entries finds
    // the same indices, and the original no longer finds a column that was changed in place.
    std::vector<Pattern> copy = patterns;
    PatternLookup copied(copy);
    copied = lookup;
    patterns[1][0] = 3;
    EXPECT_TRUE(lookup.find(column({1, 0})) == lookup.end());
    EXPECT_EQ(copied.at(column({1, 0})), 1);
    lookup.clear();
    EXPECT_TRUE(lookup.empty());
    EXPECT_TRUE(lookup.find(column({0, 65599})) == lookup.end());
}

TEST_F(TipStatesTest, StoreHoldsEveryPatternAndUnknownPadding) {
    // 5 distinct columns of DNA (the last repeats the first) with an ambiguity code, a gap and
    // an N: padded to 6 at SSE2, to 8 from AVX on.
    std::unique_ptr<Alignment> aln = alignment_from_rows({"ACGTRA", "ACGTAA", "CCGTAC", "A-NTAA"}, "DNA");
    ASSERT_EQ(aln->getNPattern(), 5);
    const PML::StateType unknown = static_cast<PML::StateType>(aln->STATE_UNKNOWN);
    for (int level : {LK_SSE2, LK_AVX, LK_AVX_FMA, LK_AVX512}) {
        set_kernel_config(level);
        const TipStates &tips = aln->getTipStates();
        EXPECT_EQ(tips.getStateBytes(), 1);
        EXPECT_EQ(tips.getPadding(), kernel_config().pattern_padding);
        expect_store_matches(tips, *aln, 4, unknown, kernel_config().pattern_padding);
    }
}

TEST_F(TipStatesTest, StoreIsRebuiltWhenThePatternsChange) {
    set_kernel_config(LK_AVX);
    std::unique_ptr<Alignment> aln = alignment_from_rows({"AC", "AG", "AT"}, "DNA");
    const TipStates *first = &aln->getTipStates();
    ASSERT_EQ(first->getPatternCount(), 2u);
    // A new column joins the patterns: the store follows it.
    Pattern extra = column({3, 3, 0});
    aln->site_to_pattern.push_back(-1);
    aln->addPattern(extra, 2);
    const TipStates &after = aln->getTipStates();
    expect_store_matches(after, *aln, 3, static_cast<PML::StateType>(aln->STATE_UNKNOWN), 4);
    // The same patterns rebuilt in another order (same count) are noticed as well.
    std::vector<Pattern> reversed(aln->rbegin(), aln->rend());
    static_cast<std::vector<Pattern> &>(*aln) = reversed;
    aln->pattern_lookup.clear();
    for (int p = 0; p < aln->getNPattern(); p++)
        aln->pattern_lookup.emplace((*aln)[p], p);
    expect_store_matches(aln->getTipStates(), *aln, 3, static_cast<PML::StateType>(aln->STATE_UNKNOWN), 4);
}

TEST_F(TipStatesTest, CodesBeyondAByteAreStoredInSixteenBits) {
    std::vector<Pattern> patterns = {column({0, 300, 7}), column({299, 2, 300})};
    for (int padding : {2, 8}) {
        TipStates tips;
        tips.build(patterns, 3, 301, padding);
        EXPECT_EQ(tips.getStateBytes(), 2);
        expect_store_matches(tips, patterns, 3, 301, padding);
    }
    // An unknown state beyond a byte needs 16 bits even when the patterns do not.
    TipStates tips;
    tips.build({column({1, 2})}, 2, 256, 4);
    EXPECT_EQ(tips.getStateBytes(), 2);
    expect_store_matches(tips, {column({1, 2})}, 2, 256, 4);
    // Beyond 16 bits the store cannot hold the codes: a clear error, not wrapped codes.
    EXPECT_EXIT(TipStates().build({column({0, 70000})}, 2, 70001, 2), ::testing::ExitedWithCode(2),
                "State code 70001 of the alignment is beyond the 16 bits of the kernels' tip states");
    // No patterns: rows of padding only, none at all.
    TipStates empty;
    empty.build({}, 3, 18, 4);
    EXPECT_EQ(empty.getPaddedPatternCount(), 0u);
}

TEST_F(TipStatesTest, RealProteinAlignmentRoundTrips) {
    set_kernel_config(LK_AVX512);
    std::ostringstream sink;
    std::streambuf *console = std::cout.rdbuf(sink.rdbuf());
    InputType intype;
    Alignment aln((std::string(MORVANE_TEST_DATA) + "/puzzle_globin.phy").c_str(), nullptr, intype, "");
    std::cout.rdbuf(console);
    ASSERT_GT(aln.getNPattern(), 0);
    const TipStates &tips = aln.getTipStates();
    EXPECT_EQ(tips.getStateBytes(), 1);
    expect_store_matches(tips, aln, aln.getNSeq(), static_cast<PML::StateType>(aln.STATE_UNKNOWN), 8);
    // Row starts: one aligned block, each row a whole number of padded patterns.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tips.getByteRow(0)) % kernel_config().alignment, 0u);
    EXPECT_EQ(tips.getByteRow(1) - tips.getByteRow(0), static_cast<ptrdiff_t>(tips.getPaddedPatternCount()));
}

} // namespace
