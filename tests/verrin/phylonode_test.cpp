// Node records of the library's tree: side indexes, leaf and internal variants, lengths,
// branch-support data, the Newick text of a leaf and the total list of a node.
#include <gtest/gtest.h>

#include <sstream>

#include "verrin/alignment/alignment.h"
#include "verrin/model/model.h"
#include "verrin/tree/phylonode.h"

namespace verrin {
namespace {

// Goes through the stream operator, so the tests see the node number, a space and the numeric
// side: node 5 on RIGHT reads "5 2".
std::string printed(const Index &index) {
    std::ostringstream out;
    out << index;
    return out.str();
}

// A default index reads as node 0 with side 3, which is how an unset neighbour looks in the later
// tests.
TEST(VerrinPhyloNode, IndexesPackNodeAndSide) {
    EXPECT_EQ(printed(Index(5, RIGHT)), "5 2");
    EXPECT_EQ(printed(Index()), "0 3");
    // The largest node number that fits in 30 bits, with all of them set. The whole index takes 4
    // bytes, so two bits remain for the side, and changing either part must leave the other
    // untouched.
    Index index((1u << 30) - 1, LEFT);
    EXPECT_EQ(index.getVectorIndex(), (1u << 30) - 1);
    EXPECT_EQ(index.getMiniIndex(), LEFT);
    index.setMiniIndex(TOP);
    EXPECT_EQ(index.getVectorIndex(), (1u << 30) - 1);
    index.setVectorIndex(7);
    EXPECT_EQ(index.getMiniIndex(), TOP);
    EXPECT_EQ(printed(index), "7 0");
    EXPECT_EQ(sizeof(Index), 4u);
}

TEST(VerrinPhyloNode, LeavesAndInternalNodes) {
    std::vector<PhyloNode> nodes;
    nodes.emplace_back();
    nodes.emplace_back(LeafNode(3));
    nodes.emplace_back(LeafNode(4));
    // This reference is valid only while the vector does not grow. After the loop that appends 100
    // nodes, the test goes back to nodes[0] for that reason.
    PhyloNode &internal = nodes[0];
    EXPECT_TRUE(internal.isInternal());
    EXPECT_TRUE(internal.isOutdated());
    EXPECT_EQ(internal.getNodelhIndex(), 0u);
    EXPECT_EQ(internal.getNeighborIndex(TOP), Index());
    internal.setNeighborIndex(LEFT, Index(1, TOP));
    internal.setNeighborIndex(RIGHT, Index(2, TOP));
    nodes[1].setNeighborIndex(TOP, Index(0, LEFT));
    // A leaf has a single neighbour, so asking for LEFT returns what was stored under TOP.
    EXPECT_EQ(nodes[1].getNeighborIndex(LEFT), Index(0, LEFT));
    nodes[1].setUpperLength(0.1);
    // Lengths are held in single precision: 0.1 comes back as about 0.10000000149. The 0.25 and
    // 0.5 used below are exact in binary and can be compared directly.
    EXPECT_EQ(nodes[1].getUpperLength(), static_cast<double>(0.1f));
    EXPECT_NE(nodes[1].getUpperLength(), 0.1);
    // For a child side, the length is read from the child found through the neighbour index. For
    // TOP it is the node's own, and a leaf gives its own for LEFT too.
    EXPECT_EQ(internal.getCorrespondingLength(LEFT, nodes), static_cast<double>(0.1f));
    internal.setCorrespondingLength(RIGHT, nodes, 0.25);
    EXPECT_EQ(nodes[2].getUpperLength(), 0.25);
    internal.setUpperLength(0.5);
    EXPECT_EQ(internal.getCorrespondingLength(TOP, nodes), 0.5);
    EXPECT_EQ(nodes[2].getCorrespondingLength(LEFT, nodes), 0.25);
    nodes[1].addLessInfoSeqs(9);
    EXPECT_EQ(nodes[1].getLessInfoSeqs(), (std::vector<NumSeqsType>{9}));
    EXPECT_EQ(nodes[1].getSeqNameIndex(), 3u);
    // Lists move in and replace the old ones; the vector can grow without breaking links.
    auto list = std::make_unique<SeqRegions>();
    list->emplace_back(TYPE_R, 9);
    // Taken before the move, so that the checks can tell a handed-over list from a copied one.
    SeqRegions *raw = list.get();
    nodes[1].setPartialLh(TOP, std::move(list));
    EXPECT_EQ(nodes[1].getPartialLh(RIGHT).get(), raw);
    // Growing the vector moves the nodes, but each list stays at its heap address, and links hold
    // node numbers instead of pointers, so both survive.
    for (int k = 0; k < 100; ++k) nodes.emplace_back();
    EXPECT_EQ(nodes[1].getPartialLh(TOP).get(), raw);
    EXPECT_EQ(nodes[0].getCorrespondingLength(LEFT, nodes), static_cast<double>(0.1f));
    // Putting in a fresh internal record clears the neighbours that were set before.
    nodes[0].setNode(InternalNode());
    EXPECT_EQ(nodes[0].getNeighborIndex(LEFT), Index());
}

// Each statement runs in a child process, and the second argument is a regular expression matched
// against its error output, hence the escaped parentheses.
TEST(VerrinPhyloNodeDeathTest, VariantAccessorsCheckTheVariant) {
    PhyloNode internal;
    EXPECT_DEATH(internal.getSeqNameIndex(), "!is_internal_");
    EXPECT_DEATH(internal.setNode(LeafNode(1)), "Wrong data type! data should be a leaf node");
    PhyloNode leaf(LeafNode(1));
    EXPECT_DEATH(leaf.getNodelhIndex(), "isInternal\\(\\)");
    EXPECT_DEATH(leaf.setNode(InternalNode()), "Wrong data type! data should be an internal node");
}

TEST(VerrinPhyloNode, SupportRecords) {
    NodeLh lh;
    lh.setLhDiff2(-3);
    lh.setLhDiff3(-5);
    // With -3 and -5 the result is the difference nearer to zero, negated: 3. A tie at -3 gives 3
    // as well.
    EXPECT_EQ(lh.getHalf_aLRT(), 3);
    lh.setLhDiff3(-3);
    EXPECT_EQ(lh.getHalf_aLRT(), 3);
    lh.set_aLRT_SH(0.9);
    lh.setLhContribution(-1.5);
    EXPECT_EQ(lh.get_aLRT_SH(), 0.9);
    EXPECT_EQ(lh.getLhContribution(), -1.5);
    // The failure count starts at the constructor's 1, so one increase makes it 2.
    TraversingNode item(Index(2, LEFT), 1, -0.5);
    item.increaseFailureCount();
    EXPECT_EQ(item.getFailureCount(), 2);
    EXPECT_EQ(item.getLhDiff(), -0.5);
    std::unique_ptr<SeqRegions> elsewhere = std::make_unique<SeqRegions>();
    // Given an address, the record refers to the caller's pointer, which must outlive it. The
    // owning form below takes the list over instead.
    UpdatingNode borrowing(Index(1, TOP), &elsewhere, 0.1, true, 0, 0);
    EXPECT_EQ(borrowing.getIncomingRegions().get(), elsewhere.get());
    UpdatingNode owning(Index(1, TOP), std::make_unique<SeqRegions>(), 0.1, false, 0, 0);
    EXPECT_NE(owning.getIncomingRegions().get(), nullptr);
    EXPECT_FALSE(owning.needUpdate());
    owning.setUpdate(true);
    EXPECT_TRUE(owning.needUpdate());
}

TEST(VerrinPhyloNode, LeafNewickTexts) {
    const StrVector names = {"X", "m1", "m2"};
    PhyloNode leaf(LeafNode(0));
    EXPECT_EQ(leaf.exportString(true, names, false, false, false), "X:0");
    leaf.setUpperLength(0.1);
    // A leaf without folded samples appends the given annotation after its length, even with the
    // annotate argument false.
    EXPECT_EQ(leaf.exportString(true, names, false, false, false, "[&a]"), "X:0.10000000149[&a]");
    leaf.setUpperLength(0);
    leaf.addLessInfoSeqs(1);
    leaf.addLessInfoSeqs(2);
    struct Case {
        bool binary, internal_id, supports, annotate;
        const char *text;
    };
    // The binary form nests the folded samples in pairs joined at zero length, in the order they
    // were added; the other form lists them in one clade. Name and support go on the outer clade,
    // separated by a slash, while the inner joint carries only the support.
    for (const Case &c : {Case{true, false, false, false, "((X:0,m1:0):0,m2:0):0"},
                          Case{true, true, true, false, "((X:0,m1:0)0:0,m2:0)X_MinorSeqsClade/0:0"},
                          Case{false, false, false, false, "(X:0,m1:0,m2:0):0"},
                          Case{false, true, false, true, "(X:0[&a],m1:0[&a],m2:0[&a])X_MinorSeqsClade:0[&a]"}})
        EXPECT_EQ(leaf.exportString(c.binary, names, c.internal_id, c.supports, c.annotate, c.annotate ? "[&a]" : ""),
                  c.text);
    PhyloNode internal;
    // Only leaves have a text here; an internal node gives an empty one even with every switch on.
    EXPECT_EQ(internal.exportString(true, names, true, true, true), "");
}

TEST(VerrinPhyloNode, TotalListOfANode) {
    int saved = verbose_mode;
    verbose_mode = VB_QUIET;
    Alignment aln;
    aln.seq_type = SeqRegion::SEQ_DNA;
    aln.ref_seq = {0, 1, 2, 3, 0, 1, 2, 3};
    Model model(ModelBase::JC, SeqRegion::SEQ_DNA);
    std::vector<PhyloNode> nodes;
    nodes.emplace_back();
    nodes.emplace_back(LeafNode(0));
    Sequence sample("s");
    sample.emplace_back(1, 2);
    nodes[1].setPartialLh(TOP, sample.getLowerLhVector(8, 4, SeqRegion::SEQ_DNA));
    nodes[1].setNeighborIndex(TOP, Index(0, LEFT));
    nodes[1].setUpperLength(0.01);
    auto upper = std::make_unique<SeqRegions>();
    // Positions count from 0, so a single region ending at 7 covers all eight sites.
    upper->emplace_back(TYPE_N, 7);
    // Stored on LEFT because the leaf's neighbour index names that side of node 0; the computation
    // must pick the parent's list facing this leaf.
    nodes[0].setPartialLh(LEFT, std::move(upper));
    std::unique_ptr<SeqRegions> total;
    nodes[1].computeTotalLhAtNode<4>(total, nodes[0], &aln, model.model_base.get(), 1e-8, false);
    std::unique_ptr<SeqRegions> expected;
    nodes[0].getPartialLh(LEFT)->mergeUpperLower<4>(expected, 0.01, *nodes[1].getPartialLh(TOP), -1, &aln,
                                                    model.model_base.get(), 1e-8);
    ASSERT_TRUE(total);
    EXPECT_TRUE(*total == *expected);
    // Treated as the root, the same leaf must ignore the parent's list: the expected value comes
    // from its own list alone. The total from the first call is replaced.
    nodes[1].computeTotalLhAtNode<4>(total, nodes[0], &aln, model.model_base.get(), 1e-8, true);
    nodes[1].getPartialLh(TOP)->computeTotalLhAtRoot<4>(expected, model.model_base.get(), -1);
    EXPECT_TRUE(*total == *expected);
    verbose_mode = saved;
}

} // namespace
} // namespace verrin
