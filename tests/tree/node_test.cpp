/*
 * Builds small trees by hand and checks the node and neighbour records on them, first for the
 * plain classes and then for the phylogenetic ones derived from them. A branch is two one-way
 * records, so the link helper adds both, and SmallTree uses it to give either node type the same
 * six-node tree. The plain tests cover lengths, attributes, replaced neighbours, paths and
 * ownership. The phylogenetic ones follow values cached on the records: what a copy takes along,
 * and which directions each clearing call resets.
 */
#include "tree/plain/node.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "tree/phylonode.h"
#include "tree/plain/sequence.h"
#include "utils/params.h"

namespace {

// Each call appends to both lists, so the order of calls fixes the order of the neighbours.
void link(Node *a, Node *b, double len) {
    a->addNeighbor(b, len);
    b->addNeighbor(a, len);
}

// A small unrooted tree built by hand:  l0 - x - l1, x - y (2.0), y - l2 (0.5), y - l3 (4.0);
// x - l0 1.0, x - l1 3.0.
struct SmallTree {
    // Call this once before using the tree. Leaves get ids 0 to 3, x gets 4 and y gets 5; with
    // PhyloNode the records are PhyloNeighbor objects, which the casts in the later tests rely on.
    template <class NodeType> void build() {
        for (int i = 0; i < 4; i++)
            leaves.push_back(new NodeType(i, ("l" + std::to_string(i)).c_str()));
        x = new NodeType(4);
        y = new NodeType(5);
        link(leaves[0], x, 1.0);
        link(leaves[1], x, 3.0);
        link(x, y, 2.0);
        link(y, leaves[2], 0.5);
        link(y, leaves[3], 4.0);
    }
    // The tree owns its nodes. If build was not called, x and y are still null and deleting them
    // does nothing.
    ~SmallTree() {
        for (Node *n : leaves)
            delete n;
        delete x;
        delete y;
    }
    NodeVector leaves;
    Node *x = nullptr, *y = nullptr;
};

TEST(NodeTest, DegreeLeafAndCherry) {
    Node lonely(0);
    // A node without neighbours counts as a leaf, just like one with a single neighbour.
    EXPECT_TRUE(lonely.isLeaf());
    SmallTree t;
    t.build<Node>();
    EXPECT_TRUE(t.leaves[0]->isLeaf());
    EXPECT_FALSE(t.x->isLeaf());
    EXPECT_EQ(t.x->degree(), 3);
    EXPECT_TRUE(t.x->isCherry());
    EXPECT_TRUE(t.leaves[0]->isInCherry());
    // Node x is the centre of the cherry of l0 and l1; being in a cherry is a property of the
    // leaves.
    EXPECT_FALSE(t.x->isInCherry());
    Node a(0), b(1), c(2);
    link(&a, &b, 1);
    link(&b, &c, 1);
    EXPECT_FALSE(b.isLeaf()); // two neighbours
    EXPECT_EQ(Node(3, 42).name, "42");
    // The cast selects the constructor that takes text; a null name becomes an empty one.
    EXPECT_EQ(Node(3, static_cast<const char *>(nullptr)).name, "");
}

TEST(NodeTest, NeighbourRecordsAndAttributes) {
    Node a(0), b(1);
    DoubleVector none;
    a.addNeighbor(&b, none);
    // An empty length vector gives -1, the mark for no length.
    EXPECT_EQ(a.neighbors[0]->length, -1.0);
    DoubleVector lens{0.25, 0.5};
    b.addNeighbor(&a, lens, 7);
    // A plain record holds one length, so only the first of the two values is kept.
    EXPECT_EQ(b.neighbors[0]->length, 0.25);
    EXPECT_EQ(b.neighbors[0]->id, 7);

    Neighbor *nei = b.neighbors[0];
    nei->putAttr("x", 0.1);
    nei->putAttr("third", 1.0 / 3.0);
    nei->putAttr("n", 12);
    nei->putAttr("s", std::string("two words"));
    EXPECT_EQ(nei->attributes["x"], "0.1");
    // Numbers are stored as text with ten significant digits, so a value read back can differ
    // slightly from the one put in.
    EXPECT_EQ(nei->attributes["third"], "0.3333333333");
    EXPECT_EQ(nei->attributes["n"], "12");
    nei->putAttr("x", 5.5);
    EXPECT_EQ(nei->attributes["x"], "5.5");
    std::string value;
    EXPECT_TRUE(nei->getAttr("s", value));
    // Reading stops at the first blank, so "two words" comes back as "two".
    EXPECT_EQ(value, "two");
    EXPECT_FALSE(nei->getAttr("missing", value));

    Split sp(2, 0.0);
    nei->split = &sp;
    std::unique_ptr<Neighbor> copy(nei->newNeighbor());
    EXPECT_EQ(copy->node, &a);
    EXPECT_EQ(copy->length, 0.25);
    EXPECT_EQ(copy->id, 7);
    EXPECT_EQ(copy->attributes, nei->attributes);
    // The copy takes the node, length, id and attributes, but not the pointer to the split.
    EXPECT_EQ(copy->split, nullptr);
    // The split is a local declared after the nodes and is destroyed before them, so the record
    // must let go of it first.
    nei->split = nullptr;

    DoubleVector got;
    nei->getLength(got);
    EXPECT_EQ(got, DoubleVector{0.25});
    DoubleVector set{2.0};
    nei->setLength(set);
    // The index makes no difference here, as the record has a single length.
    EXPECT_EQ(nei->getLength(3), 2.0);
    DoubleVector two{1.0, 2.0};
    EXPECT_DEATH(nei->setLength(two), "vec.size\\(\\) == 1");
    EXPECT_DEATH(nei->getLength(two, 2), "start_pos < vec.size\\(\\)");
    EXPECT_DEATH(nei->setLength(two, 0, 2), "num_elem == 1");
}

TEST(NodeTest, UpdateNeighbor) {
    Node a(0), b(1), c(2), d(3);
    link(&a, &b, 1.5);
    // Without a record for c nothing is replaced, and -1 is returned.
    EXPECT_EQ(a.updateNeighbor(&c, &d), -1.0);
    EXPECT_EQ(a.neighbors[0]->node, &b);
    // When the old neighbour is found, the length of its record is returned.
    EXPECT_EQ(a.updateNeighbor(&b, &c), 1.5);
    EXPECT_EQ(a.neighbors[0]->node, &c);
    a.updateNeighbor(&c, &d, 9.0);
    EXPECT_EQ(a.neighbors[0]->node, &d);
    EXPECT_EQ(a.neighbors[0]->length, 9.0);
    a.updateNeighbor(&b, &c, 3.0); // no record for b: nothing happens
    EXPECT_EQ(a.neighbors[0]->node, &d);
    EXPECT_TRUE(a.isNeighbor(&d));
    EXPECT_FALSE(a.isNeighbor(&b));
    // the line goes to standard output; the death test reads standard error
    EXPECT_DEATH(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            a.findNeighbor(&c);
        },
        "ERROR : Could not find neighbors of node 2\n.*Assertion `0' failed");
}

TEST(NodeTest, HeightLongestPathAndDistance) {
    SmallTree t;
    t.build<Node>();
    // brute force: longest leaf-to-leaf path among the six pairs
    // l0-l1 4, l0-l2 3.5, l0-l3 7, l1-l2 5.5, l1-l3 9, l2-l3 4.5
    Node *n1, *n2;
    // The longest path is l1 - x - y - l3, 3 + 2 + 4 = 9. The search starts at l0, which is not on
    // one of its ends, so the result must not depend on the starting leaf.
    double longest = t.leaves[0]->longestPath2(n1, n2);
    EXPECT_DOUBLE_EQ(longest, 9.0);
    EXPECT_TRUE((n1 == t.leaves[1] && n2 == t.leaves[3]) || (n1 == t.leaves[3] && n2 == t.leaves[1]));
    // With y as the parent only l0 (1.0) and l1 (3.0) are below x. The deepest leaf is returned
    // and its distance is stored in height.
    EXPECT_EQ(t.x->calcHeight(t.y), t.leaves[1]);
    EXPECT_DOUBLE_EQ(t.x->height, 3.0);
    // This distance counts branches and ignores their lengths: l0 - x - y - l3 is 3.
    EXPECT_EQ(t.leaves[0]->calDist(t.leaves[3]), 3);
    EXPECT_EQ(t.leaves[0]->calDist(t.leaves[1]), 2);
    Node stranger(9);
    // A node that cannot be reached gives 0.
    EXPECT_EQ(t.leaves[0]->calDist(&stranger), 0);
}

// Adds one to an outside counter when destroyed; the counter must outlive the object.
struct CountingSequence : Sequence {
    explicit CountingSequence(int *counter) : counter(counter) {}
    ~CountingSequence() override { (*counter)++; }
    int *counter;
};

TEST(NodeTest, NodeOwnsItsSequenceHolder) {
    int deleted = 0;
    {
        Node n(0);
        // The node takes over the object and deletes it at the end of this scope. A count of 0
        // would mean a leak.
        n.sequence = new CountingSequence(&deleted);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(PhyloNodeTest, NeighbourCopyKeepsDirectionAndSize) {
    PhyloNode a(0), b(1);
    a.addNeighbor(&b, 0.5);
    PhyloNeighbor *nei = static_cast<PhyloNeighbor *>(a.neighbors[0]);
    EXPECT_EQ(nei->partial_lh, nullptr);
    EXPECT_EQ(nei->computed_flags, 0);
    double buffer[4];
    nei->partial_lh = buffer;
    nei->computed_flags = 3;
    nei->scaling_total = 2.5;
    nei->direction = TOWARD_ROOT;
    nei->size = 4;
    nei->putAttr("k", 1);
    std::unique_ptr<PhyloNeighbor> copy(static_cast<PhyloNeighbor *>(nei->newNeighbor()));
    // The buffer, flags and scaling belong to one record and start empty in the copy, while
    // direction, size and attributes describe the branch and are copied.
    EXPECT_EQ(copy->partial_lh, nullptr);
    EXPECT_EQ(copy->computed_flags, 0);
    EXPECT_EQ(copy->scaling_total, 0.0);
    EXPECT_EQ(copy->direction, TOWARD_ROOT);
    EXPECT_EQ(copy->size, 4);
    EXPECT_EQ(copy->attributes.at("k"), "1");
    DoubleVector lens{0.1, 0.2};
    b.addNeighbor(&a, lens);
    // The form that takes a vector must create the derived record too, or the static casts to
    // PhyloNeighbor would be invalid.
    EXPECT_NE(dynamic_cast<PhyloNeighbor *>(b.neighbors[0]), nullptr);
}

TEST(PhyloNodeTest, ComputeSizeCachesAndClearingRecomputes) {
    SmallTree t;
    t.build<PhyloNode>();
    auto *x = static_cast<PhyloNode *>(t.x);
    auto *y = static_cast<PhyloNode *>(t.y);
    // Counts the leaves on the side of x away from y, here l0 and l1. The result is cached on the
    // record from y to x.
    EXPECT_EQ(x->computeSize(y), 2);
    EXPECT_EQ(y->computeSize(x), 2);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(y->findNeighbor(x))->size, 2);
    // a planted value is returned without walking
    static_cast<PhyloNeighbor *>(y->findNeighbor(x))->size = 17;
    EXPECT_EQ(x->computeSize(y), 17);
    // clearing every direction that points towards l0 resets y's record for x
    static_cast<PhyloNode *>(t.leaves[0])->clearReversePartialLh(nullptr);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(t.leaves[2]->findNeighbor(y))->size, 0);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(y->findNeighbor(x))->size, 0);
    EXPECT_EQ(x->computeSize(y), 2);

    // whole-subtree clearing, sizes only in memory-saving mode
    for (Node *n : {t.x, t.y})
        for (Neighbor *nei : n->neighbors)
            static_cast<PhyloNeighbor *>(nei)->computed_flags = 1;
    // Clears the records that lead from x through y and beyond, flags only. The record from x to
    // l0 lies on the other side and keeps its flag, and the cached size of 2 stays.
    y->clearAllPartialLh(false, x, false);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(x->findNeighbor(y))->computed_flags, 0);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(y->findNeighbor(t.leaves[3]))->computed_flags, 0);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(x->findNeighbor(t.leaves[0]))->computed_flags, 1);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(y->findNeighbor(x))->size, 2);
    y->clearAllPartialLh(true, x, true);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(y->findNeighbor(x))->size, 0);

    // Nothing lies beyond the leaf l0, so just this record is reset and its sibling to l1 keeps
    // its flag.
    static_cast<PhyloNeighbor *>(x->findNeighbor(t.leaves[0]))->clearForwardPartialLh(x);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(x->findNeighbor(t.leaves[0]))->computed_flags, 0);
    EXPECT_EQ(static_cast<PhyloNeighbor *>(x->findNeighbor(t.leaves[1]))->computed_flags, 1);
}

} // namespace
