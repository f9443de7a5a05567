// The offered locus orderings of the presence-absence matrix: overlaps, ordering a group of
// loci by overlap, reordering rows by a tree and the empty sub-matrix.
#include <gtest/gtest.h>

#include <sstream>

#include "terrace/presenceabsencematrix.h"
#include "tests/terrace/matrix_fixture.h"
#include "terrace/terracetree.h"

namespace {

IntVector coverage_of(const PresenceAbsenceMatrix &m) {
    IntVector coverage(m.part_num, 0);
    for (const IntVector &row : m.pr_ab_matrix)
        for (int j = 0; j < m.part_num; j++)
            coverage[j] += row[j];
    return coverage;
}

} // namespace

TEST(PresenceAbsenceMatrixOverlap, OverlapsAndOrderingByTheFirstLocus) {
    // Loci 1 and 2 share two and three taxa with locus 0; locus 3 shares three too.
    PresenceAbsenceMatrix m = read_matrix("5 4\na 1 1 1 1\nb 1 0 1 1\nc 1 1 1 1\nd 1 0 0 0\ne 0 1 0 0\n");
    IntVector coverage = coverage_of(m);
    IntVector overlaps;
    m.getPartOverlap(0, {1, 2, 3}, coverage, overlaps);
    for (size_t k = 0; k < overlaps.size(); k++) {
        int both = 0;
        for (const IntVector &row : m.pr_ab_matrix)
            both += row[0] && row[k + 1];
        EXPECT_EQ(overlaps[k], both);
    }
    EXPECT_EQ(overlaps, (IntVector{2, 3, 3}));

    // Decreasing overlap with the first locus; among equals the later locus first.
    IntVector ordered{0, 1, 2, 3};
    testing::internal::CaptureStdout();
    m.orderPartByOverlap_preceding(1, ordered, {1, 2, 3}, coverage);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ordered, (IntVector{0, 3, 2, 1}));
    EXPECT_EQ(printed.substr(0, 36), "------------\npreceding\n------------\n");

    std::vector<std::pair<int, int>> pairs{{1, 5}, {2, 7}, {3, 5}};
    m.reordering(pairs, 0, 3, coverage, 0);
    EXPECT_EQ(pairs[0].first, 2);
}

TEST(PresenceAbsenceMatrixOverlap, RowsFollowTheTreeAndTheSubMatrixIsEmpty) {
    PresenceAbsenceMatrix m = read_matrix("3 2\nx 1 0\ny 0 1\nz 1 1\n");
    TerraceTree tree;
    std::istringstream in("(z,y,x);");
    bool rooted = false;
    tree.readTree(in, rooted);
    NodeVector leaves;
    tree.getTaxa(leaves);
    m.reorderAccordingToTree(leaves);
    for (Node *leaf : leaves)
        EXPECT_EQ(m.taxa_names[leaf->id], leaf->name);
    EXPECT_EQ(m.pr_ab_matrix[m.findTaxonID("z")], (IntVector{1, 1}));

    PresenceAbsenceMatrix *sub = getSubMatrix(&m, {"x"}, &tree);
    EXPECT_EQ(sub->taxa_num, 0);
    EXPECT_TRUE(sub->pr_ab_matrix.empty());
    delete sub;
}
