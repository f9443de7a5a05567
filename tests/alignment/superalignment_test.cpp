// The partitioned alignment's data model: the taxon union, presence patterns, removing and
// concatenating partitions, the combined matrix, and the variant with separate taxon sets.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "alignment/superalignmentunlinked.h"
#include "tests/alignment/alignment_fixtures.h"
#include "tests/alignment/superalignment_test_support.h"

namespace {

// Builds SuperAlignment objects from a few short rows and checks the structure derived from them:
// the union of taxon names, taxa_index, and a presence matrix whose sites are the partitions. The
// tests either pass the partitions to the constructor or fill the list and call init() themselves,
// which must come after the last partition is added. Later tests remove partitions, join them and
// print them, then compare the rebuilt union or the resulting rows. The final test covers
// SuperAlignmentUnlinked, where the layout depends on whether partitions share taxa. part() hands
// out a raw pointer that the tests do not delete.
Alignment *part(std::vector<std::string> rows, const char *type, std::vector<std::string> names,
                const std::string &name = "") {
    Alignment *aln = alignment_from_rows(rows, type, names).release();
    aln->name = name;
    return aln;
}

// The presence pattern of each site as text ("1110").
std::vector<std::string> presence(SuperAlignment &super) {
    std::vector<std::string> out;
    // A site of the super alignment stands for a whole partition, so the result has one text per
    // partition and one digit per taxon in union order. Partitions with equal taxon sets share a
    // pattern, hence the way through site_to_pattern.
    for (int site = 0; site < super.getNSite(); site++) {
        std::string text;
        for (PML::StateType s : super.at(super.site_to_pattern[site]))
            text += static_cast<char>('0' + s);
        out.push_back(text);
    }
    return out;
}

// Nothing is added to the base fixture; the two classes exist to give the tests separate suite
// names.
class SuperAlignmentTest : public PartitionTest {};
class SuperAlignmentUnlinkedTest : public PartitionTest {};

TEST_F(SuperAlignmentTest, UnionTaxonMapAndPresencePatterns) {
    struct Case {
        const char *what;
        std::vector<std::vector<std::string>> taxa;
        std::vector<std::string> names;
        std::vector<std::string> union_taxa;
        // Indexed by union taxon, then by partition: the row of that taxon within the partition,
        // or -1 where it is absent. In the first case t2 is {1, 0}, row 1 of the first partition
        // and row 0 of the second.
        std::vector<std::vector<int>> taxa_index;
        std::vector<std::string> patterns;
        // Distinct presence patterns, not partitions: three partitions with the same taxa collapse
        // into one pattern of frequency 3, even though the second lists them in reverse order.
        int npattern;
    } cases[] = {
        {"two partitions", {{"t1", "t2", "t3"}, {"t2", "t4"}}, {}, {"t1", "t2", "t3", "t4"},
         {{0, -1}, {1, 0}, {2, -1}, {-1, 1}}, {"1110", "0101"}, 2},
        {"given names first", {{"t1", "t2", "t3"}, {"t2", "t4"}}, {"t4", "t1"}, {"t4", "t1", "t2", "t3"},
         {{-1, 1}, {0, -1}, {1, 0}, {2, -1}}, {"0111", "1010"}, 2},
        {"three full partitions", {{"a", "b", "c"}, {"c", "b", "a"}, {"a", "b", "c"}}, {}, {"a", "b", "c"},
         {{0, 2, 0}, {1, 1, 1}, {2, 0, 2}}, {"111", "111", "111"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SuperAlignment super;
        for (auto &taxa : c.taxa)
            super.partitions.push_back(part(std::vector<std::string>(taxa.size(), "ACGT"), "DNA", taxa));
        // Names given here come first in the union and the remaining taxa follow in order of
        // appearance: {"t4", "t1"} leads to t4, t1, t2, t3. The case is const, so init() gets a
        // copy of its list.
        std::vector<std::string> names = c.names;
        super.init(&names);
        EXPECT_EQ(super.getSeqNames(), c.union_taxa);
        EXPECT_EQ(super.taxa_index, c.taxa_index);
        EXPECT_EQ(presence(super), c.patterns);
        EXPECT_EQ(super.getNPattern(), c.npattern);
        // The super alignment itself is binary, present or absent. The size of the real alphabet
        // has to be asked through getMaxNumStates(), which looks at the partitions and gives 4 for
        // DNA.
        EXPECT_EQ(super.num_states, 2);
        EXPECT_EQ(super.seq_type, PML::SEQ_BINARY);
        EXPECT_EQ(super.getMaxNumStates(), 4);
        if (c.npattern == 1) {
            EXPECT_EQ(super.at(0).frequency, 3);
        }
    }
}

TEST_F(SuperAlignmentTest, StatisticsAreSiteWeightedOverPartitions) {
    // 4 sites (1 constant, 2 informative) and 2 sites (both constant), 4 morphological states
    SuperAlignment super({part({"AAAA", "ACCA", "ACGT"}, "DNA", {"a", "b", "c"}), part({"01", "03"}, "MORPH", {"a", "d"}),
                          part({"AC", "AA", "AT"}, "DNA", {"b", "c", "d"})});
    EXPECT_EQ(super.getMaxNumStates(), 4);
    int informative = 0, variant = 0;
    double constant = 0, sites = 0;
    // The constant share must be weighted by sites. Unvarying columns are 1 of 4, 1 of 2 and 1 of
    // 2, which gives 3/8, whereas a plain mean of the three shares would be about 0.417.
    for (Alignment *p : super.partitions) {
        informative += p->informative_site_count;
        variant += p->variant_site_count;
        constant += p->const_site_fraction * p->getNSite();
        sites += p->getNSite();
    }
    EXPECT_EQ(super.informative_site_count, informative);
    EXPECT_EQ(super.variant_site_count, variant);
    EXPECT_NEAR(super.const_site_fraction, constant / sites, 1e-15);
    // 3 x 4 + 2 x 2 + 3 x 2 of 4 taxa x 8 sites
    EXPECT_NEAR(super.computeMissingData(), 1.0 - 22.0 / 32.0, 1e-15);
}

TEST_F(SuperAlignmentTest, RemovingPartitionsRebuildsTheUnion) {
    SuperAlignment super({part({"AC", "AG", "AT"}, "DNA", {"t1", "t2", "t3"}), part({"AC", "AG"}, "DNA", {"t2", "t4"}),
                          part({"CC", "CG"}, "DNA", {"t3", "t1"})});
    // Holds zero-based partition indices. Partition 1 is the only one with t4, so its removal must
    // also take t4 out of the union.
    std::set<int> gone{1};
    super.removePartitions(gone);
    EXPECT_EQ(super.getSeqNames(), (std::vector<std::string>{"t1", "t2", "t3"}));
    // The former third partition moves up to column 1. It lists t3 before t1, so t1 has row 1
    // there, t3 has row 0, and t2 gets -1.
    EXPECT_EQ(super.taxa_index, (std::vector<std::vector<int>>{{0, 1}, {1, -1}, {2, 0}}));
    EXPECT_EQ(presence(super), (std::vector<std::string>{"111", "101"}));
}

TEST_F(SuperAlignmentTest, ConcatenationLaysPartitionsEndToEnd) {
    SuperAlignment super({part({"ACGTACGTAC", "ACGTTCGTAA"}, "DNA", {"t1", "t2"}),
                          part({"GGCCA", "TGCCA"}, "DNA", {"t2", "t3"})});
    std::set<int> both{0, 1};
    // The joined alignment is a new object that the caller owns, unlike the partitions, which stay
    // with the super alignment.
    std::unique_ptr<Alignment> joined(super.concatenateAlignments(both));
    ASSERT_EQ(joined->getSeqNames(), (std::vector<std::string>{"t1", "t2", "t3"}));
    ASSERT_EQ(joined->getNSite(), 15);
    // Rows are matched by taxon name, not by position: t2 is the second row of one partition and
    // the first of the other. A taxon missing from a partition is filled over its full length, 5
    // sites for t1 and 10 for t3.
    EXPECT_EQ(row_text(joined.get(), 0), "ACGTACGTAC-----");
    EXPECT_EQ(row_text(joined.get(), 1), "ACGTTCGTAAGGCCA");
    EXPECT_EQ(row_text(joined.get(), 2), "----------TGCCA");
    // Equal columns are stored once with a frequency, so the frequencies rather than the number of
    // patterns must add up to the 10 + 5 sites.
    int total = 0;
    for (const Pattern &pat : *joined)
        total += pat.frequency;
    EXPECT_EQ(total, 15);

    // by data type: DNA, protein, DNA gives the DNA pair joined, then the protein partition
    SuperAlignment mixed({part({"ACGT", "ACGA"}, "DNA", {"a", "b"}), part({"WRKL", "WRKM"}, "AA", {"a", "c"}),
                          part({"TT", "TA"}, "DNA", {"b", "c"})});
    std::unique_ptr<Alignment> groups(mixed.concatenateAlignments());
    // The cast below is valid only for a super alignment, so the test must stop here if a plain
    // alignment comes back.
    ASSERT_TRUE(groups->isSuperAlignment());
    SuperAlignment *by_type = static_cast<SuperAlignment *>(groups.get());
    ASSERT_EQ(by_type->partitions.size(), 2u);
    EXPECT_EQ(by_type->partitions[0]->seq_type, PML::SEQ_DNA);
    EXPECT_EQ(by_type->partitions[0]->getNSite(), 6);
    EXPECT_EQ(by_type->partitions[1]->seq_type, PML::SEQ_PROTEIN);
    EXPECT_EQ(by_type->getSeqNames(), (std::vector<std::string>{"a", "b", "c"}));
    // Taxon b occurs in the DNA partitions alone and so has -1 for protein; c comes from the
    // second DNA partition and becomes row 2 of the joined one, which has 4 + 2 sites.
    EXPECT_EQ(by_type->taxa_index, (std::vector<std::vector<int>>{{0, 0}, {1, -1}, {2, 1}}));
}

TEST_F(SuperAlignmentTest, ConcatenationRefusesDifferentTypesAndStates) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // DNA and protein differ in their number of states too, so the expected message also fixes
    // that the type is compared first.
    SuperAlignment types({part({"ACGT", "ACGA"}, "DNA", {"a", "b"}), part({"WRKL", "WRKM"}, "AA", {"a", "b"})});
    std::set<int> both{0, 1};
    EXPECT_EXIT(types.concatenateAlignments(both), ::testing::ExitedWithCode(2),
                "Cannot concatenate sub-alignments of different type");
    // Both partitions are morphological and pass the type check; the highest digits 2 and 3 give
    // them 3 and 4 states.
    SuperAlignment states({part({"012", "120"}, "MORPH", {"a", "b"}), part({"0123", "1230"}, "MORPH", {"a", "b"})});
    EXPECT_EXIT(states.concatenateAlignments(both), ::testing::ExitedWithCode(2),
                "Cannot concatenate sub-alignments of different #states");
}

TEST_F(SuperAlignmentTest, CombinedMatrixWritesCodonsAsTriplets) {
    Alignment *codon = new Alignment;
    std::unique_ptr<Alignment> dna(alignment_from_rows({"AAACCCGGG", "AAGCCAGGT", "TTTCCCGGA"}, "DNA", {"a", "b", "c"}));
    codon->convertToCodonOrAA(dna.get(), "", false);
    SuperAlignment super({part({"ACGT", "ACGA", "TTGA", "CCGA"}, "DNA", {"a", "b", "d", "longer_name_x"}), codon});
    std::ostringstream out;
    super.printCombinedAlignment(out);
    // The width of 13 is 4 nucleotides plus 3 codons written as triplets, and an absent codon
    // partition is filled with nine "?". Names are padded to the longest, 13 characters, plus a
    // space. Taxon c comes last because it first appears in the second partition.
    EXPECT_EQ(out.str(), "5 13\n"
                         "a             ACGTAAACCCGGG\n"
                         "b             ACGAAAGCCAGGT\n"
                         "d             TTGA?????????\n"
                         "longer_name_x CCGA?????????\n"
                         "c             ????TTTCCCGGA\n");
    std::ostringstream ids;
    super.printCombinedAlignment(ids, true);
    // With the flag set, numbers from 0 replace the names, and the data starts after 11 characters
    // instead of 14. The 29 characters cover the header line and the first row without its line
    // end.
    EXPECT_EQ(ids.str().substr(0, 29), "5 13\n0          ACGTAAACCCGGG");
}

// ------------------------------------------------------------------ separate taxon sets

TEST_F(SuperAlignmentUnlinkedTest, SharedTaxaDecideTheLayout) {
    // One taxon in common, such as b in the third case, is enough for the linked layout. A single
    // partition shares nothing and counts as unlinked. The -1 values of the linked case are
    // fillers that the loop does not reach.
    struct Case {
        std::vector<std::vector<std::string>> taxa;
        const char *line;
        std::vector<std::string> names;
        bool unlinked;
        int flags, const_state, frequency;
    } cases[] = {
        {{{"a", "b"}, {"c", "d", "e"}}, "Unlinked 5 total sequences\n", {"a", "b", "c", "d", "e"}, true,
         PAT_INFORMATIVE, 3, 2},
        {{{"a", "b", "c"}}, "Unlinked 3 total sequences\n", {"a", "b", "c"}, true, PAT_CONST | PAT_INVARIANT, 1, 1},
        {{{"a", "b"}, {"b", "c"}}, "Linked 3 total sequences\n", {"a", "b", "c"}, false, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SuperAlignmentUnlinked super;
        for (auto &taxa : c.taxa)
            super.partitions.push_back(part(std::vector<std::string>(taxa.size(), "ACGT"), "DNA", taxa));
        // init() announces the chosen layout on the console, and the comparison is exact, so
        // further output from it would fail the test.
        testing::internal::CaptureStdout();
        super.init();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(super.unlinked_taxa, c.unlinked);
        EXPECT_EQ(super.getSeqNames(), c.names);
        if (!c.unlinked) {
            EXPECT_EQ(presence(super), (std::vector<std::string>{"110", "011"}));
            EXPECT_EQ(super.taxa_index.size(), 3u);
            continue;
        }
        // Without shared taxa there is no index to consult, so code that uses taxa_index has to
        // look at unlinked_taxa first.
        EXPECT_TRUE(super.taxa_index.empty());
        ASSERT_EQ(super.getNPattern(), 1);
        EXPECT_EQ(super.at(0).frequency, c.frequency);
        EXPECT_EQ(super.at(0).flags, c.flags);
        EXPECT_EQ(super.at(0).const_state, c.const_state);
        // All partitions point to the one pattern, whose frequency is therefore the number of
        // partitions, 2 in the first case and 1 in the second.
        EXPECT_EQ(super.site_to_pattern, std::vector<int>(c.taxa.size(), 0));
        EXPECT_EQ(super.at(0), Pattern(static_cast<int>(c.names.size()), 0));
    }
}

} // namespace
