// Identical sequences set aside and put back next to their twins; stable pairs collapsed (at
// least four leaves stay) and restored; sequence identity along the tree.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/phylonode.h"
#include "tree/phylotree.h"

namespace {

class IdenticalTest : public ::testing::Test {
protected:
    void SetUp() override { phylotree_test::resetSettings(); }
    void TearDown() override { phylotree_test::resetSettings(); }

    std::unique_ptr<PhyloTree> tree(Alignment *aln, const std::string &text) {
        std::unique_ptr<PhyloTree> t(new PhyloTree());
        std::stringstream in(text);
        bool rooted = false;
        t->readTree(in, rooted);
        t->setParams(&Params::getInstance());
        t->setAlignment(aln);
        return t;
    }
    // Whether the two leaves hang from one inner node.
    static bool sisters(MTree &t, const std::string &a, const std::string &b) {
        Node *x = t.findLeafName(a), *y = t.findLeafName(b);
        return x && y && x->neighbors[0]->node == y->neighbors[0]->node;
    }
};

// seq1 = seq0 = seq4 and seq3 = seq2: the first duplicate of each group stays.
std::unique_ptr<Alignment> withDuplicates() {
    return model_test::makeAlignment(PML::SEQ_DNA, 4,
                                     {{0, 0, 1, 1, 0, 2, 3}, {1, 1, 2, 2, 1, 3, 0}, {2, 2, 3, 3, 2, 0, 1},
                                      {3, 3, 0, 0, 3, 1, 1}, {0, 0, 0, 0, 0, 2, 2}});
}

TEST_F(IdenticalTest, RemovalNotesAndReinsertionNextToTwin) {
    for (bool fast : {false, true}) {
        std::unique_ptr<Alignment> full = withDuplicates();
        Alignment *own = withDuplicates().release(); // the tree replaces and deletes its alignment
        PhyloTree t;
        t.aln = own;
        Params &params = Params::getInstance();
        params.suppress_duplicate_sequence_warnings = fast ? 1.0 : 0.0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(t.removeIdenticalSeqs(params), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.removed_seq_names, (StrVector{"seq4"}));
        EXPECT_EQ(t.twin_seq_names, (StrVector{"seq0"}));
        EXPECT_EQ(t.aln->getNSeq(), 6);
        std::string summary = "NOTE: 1 identical sequences (see below) will be ignored for subsequent analysis\n";
        std::string each = "NOTE: seq4 (identical to seq0) is ignored but added at the end\n";
        EXPECT_NE(out.find(summary), std::string::npos) << out;
        EXPECT_EQ(out.find(each) != std::string::npos, !fast) << out;

        // the reduced analysis' tree, then every removed taxon back beside its twin
        std::stringstream in("((seq0,seq1),(seq2,seq3),(seq5,seq6));");
        bool rooted = false;
        t.readTree(in, rooted);
        t.setAlignment(t.aln);
        Alignment *reduced = t.aln;
        t.reinsertIdenticalSeqs(full.get());
        EXPECT_EQ(t.aln, full.get());
        EXPECT_EQ(t.leafNum, 7);
        EXPECT_TRUE(sisters(t, "seq4", "seq0"));
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(t.findLeafName(full->getSeqName(i))->id, i);
        delete reduced;
    }
}

TEST_F(IdenticalTest, NoDuplicatesNothingChanges) {
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1, 2, 3}, {1, 1, 2, 2}});
    auto t = tree(aln.get(), "((seq0,seq1),(seq2,seq3));");
    std::string before;
    {
        std::ostringstream o;
        t->printTree(o);
        before = o.str();
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(t->removeIdenticalSeqs(Params::getInstance()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("identical sequences"), std::string::npos);
    EXPECT_EQ(t->aln, aln.get());
    t->reinsertIdenticalSeqs(aln.get());
    std::ostringstream after;
    t->printTree(after);
    EXPECT_EQ(after.str(), before);
}

// Six leaves in three cherries at distance 0: two pairs are collapsed, so four leaves stay; the
// leaf of the longer terminal branch goes; restoring puts each back beside its link.
TEST_F(IdenticalTest, CollapseKeepsFourLeavesAndRestores) {
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(
        PML::SEQ_DNA, 4, {{0, 0, 1, 1, 2, 2}, {1, 1, 2, 2, 3, 3}, {0, 0, 0, 0, 1, 1}, {3, 3, 3, 3, 3, 3}});
    aln->countConstSite();
    auto t = tree(aln.get(), "((seq0:0.3,seq1:0.1):0.2,(seq2:0.1,seq3:0.4):0.2,(seq4:0.2,seq5:0.2):0.2);");
    // pairs of a cherry at distance 0, every other pair at a distance that names it
    double *dist = new double[36];
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            dist[i * 6 + j] = i / 2 == j / 2 ? 0.0 : 1.0 + i * 6 + j;
    NodeVector pruned;
    StrVector linked;
    int count = t->collapseStableClade(90, pruned, linked, dist);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(t->leafNum, 4);
    EXPECT_EQ(t->aln->getNSeq(), 4);
    ASSERT_EQ(pruned.size(), 2u);
    // the first two cherries met: seq0 (0.3 > 0.1) goes to seq1, seq3 (0.4 > 0.1) to seq2
    EXPECT_EQ(pruned[0]->name, "seq0");
    EXPECT_EQ(linked[0], "seq1");
    EXPECT_EQ(pruned[1]->name, "seq3");
    EXPECT_EQ(linked[1], "seq2");
    // the distance matrix is the remaining leaves' block
    const int kept[4] = {1, 2, 4, 5};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(dist[i * 4 + j], kept[i] / 2 == kept[j] / 2 ? 0.0 : 1.0 + kept[i] * 6 + kept[j]);

    Alignment *sub = t->aln;
    Params::getInstance().min_branch_length = 0.25;
    t->restoreStableClade(aln.get(), pruned, linked);
    EXPECT_EQ(t->leafNum, 6);
    EXPECT_EQ(t->aln, aln.get());
    EXPECT_TRUE(sisters(*t, "seq0", "seq1"));
    EXPECT_TRUE(sisters(*t, "seq3", "seq2"));
    // seq1's branch was 0.1 after the collapse: shorter than twice the minimum length, so both
    // halves get the minimum length
    Node *leaf1 = t->findLeafName("seq1"), *leaf0 = t->findLeafName("seq0");
    Node *cherry = leaf1->neighbors[0]->node;
    EXPECT_DOUBLE_EQ(leaf1->neighbors[0]->length, 0.25);
    for (Neighbor *nei : cherry->neighbors)
        if (nei->node != leaf0 && nei->node != leaf1) {
            EXPECT_DOUBLE_EQ(nei->length, 0.25);
            EXPECT_DOUBLE_EQ(nei->node->findNeighbor(cherry)->length, 0.25);
        }
    delete sub;
    delete[] dist;
}

// A weak branch near a pair keeps the pair unless the two are at distance (almost) zero.
TEST_F(IdenticalTest, CollapseHonoursSupportAndDistance) {
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(
        PML::SEQ_DNA, 4, {{0, 0, 1, 1, 2, 2}, {1, 1, 2, 2, 3, 3}, {0, 0, 0, 0, 1, 1}, {3, 3, 3, 3, 3, 3}});
    aln->countConstSite();
    for (int support : {-1, 95}) {
        auto t = tree(aln.get(), "((seq0:0.1,seq1:0.2):0.2,(seq2:0.1,seq3:0.4):0.2,(seq4:0.2,seq5:0.2):0.2);");
        NodeVector inner;
        t->getInternalNodes(inner);
        for (Node *v : inner)
            for (Neighbor *nei : v->neighbors)
                static_cast<PhyloNeighbor *>(nei)->alrt_support = support;
        double *dist = new double[36];
        for (int i = 0; i < 36; i++)
            dist[i] = 0.01;
        NodeVector pruned;
        StrVector linked;
        int count = t->collapseStableClade(90, pruned, linked, dist);
        EXPECT_EQ(count, support < 90 ? 0 : 2) << "support " << support;
        if (count) {
            // the pruned leaves go back into the tree, which owns them again
            Alignment *sub = t->aln;
            t->restoreStableClade(aln.get(), pruned, linked);
            EXPECT_EQ(t->leafNum, 6);
            delete sub;
        }
        delete[] dist;
    }
}

// Percent of sites at which a clade's sequences agree; unknown and ambiguous entries do not
// break the agreement. Tree rooted at leaf seq0: ((seq1,seq2)X,(seq3,seq4)Y).
TEST_F(IdenticalTest, SequenceIdentityAlongTree) {
    // seq1/seq2 agree on sites 0, 1, 3 (site 3: seq2 unknown) of 4 -> 75;
    // seq3/seq4 agree on site 0 and site 2 (seq4 ambiguous R) -> 50
    const int N = 18, R = 3 + 5; // unknown, A or G
    std::unique_ptr<Alignment> aln =
        model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1, 1, 2, 2}, {0, 2, 2, 0, 1}, {1, 3, 0, 0, R}, {2, 3, N, 1, 2}});
    auto t = tree(aln.get(), "(seq0,(seq1,seq2)X,(seq3,seq4));");
    t->computeSeqIdentityAlongTree();
    EXPECT_EQ(t->findLeafName("seq1")->neighbors[0]->node->name, "X/75");
    EXPECT_EQ(t->findLeafName("seq3")->neighbors[0]->node->name, "50");
}

} // namespace
