// The basic tree: numbering, searches, listings, lengths, editing, copying and drawing.
#include "tree/plain/mtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "utils/params.h"
#include "utils/random.h"

namespace {

// The flag is a by-value copy, so a value readTree may store in it is lost here; tests look at
// tree.rooted instead.
void read_text(MTree &tree, const std::string &text, bool rooted = false) {
    std::istringstream in(text);
    tree.readTree(in, rooted);
}

// A brtype of 0 writes names and topology alone, as in "(a,b,(c,d));", while WT_BR_LEN adds the
// lengths with ten decimals.
std::string write_text(MTree &tree, int brtype = 0) {
    std::ostringstream out;
    tree.printTree(out, brtype);
    return out.str();
}

// Unnamed nodes show up as "#" plus their id, so an expected list can name inner nodes too, such
// as "#7".
std::vector<std::string> names_of(const NodeVector &nodes) {
    std::vector<std::string> names;
    for (Node *n : nodes)
        names.push_back(n->name.empty() ? "#" + std::to_string(n->id) : n->name);
    return names;
}

// Seeding before each test and releasing the generator afterwards keeps tests independent of each
// other and of their order.
class MTreeTest : public ::testing::Test {
protected:
    void SetUp() override { init_random(2024); }
    void TearDown() override { finish_random(); }
};

TEST_F(MTreeTest, SearchesAndListings) {
    MTree tree;
    read_text(tree, "(a:1,(b:1,c:2)x:0.5,(d:1,e:1,f:1,g:1)y:2);");
    // Leaves a to g take the ids 0 to 6 in text order and the inner nodes follow: 7 is the unnamed
    // outer node and 8 is x.
    EXPECT_EQ(tree.findNodeName("x")->id, 8);
    // The name exists, but on an inner node, so the leaf search must give null where findNodeName
    // succeeds.
    EXPECT_EQ(tree.findLeafName("x"), nullptr);
    EXPECT_EQ(tree.findNodeID(3)->name, "d");
    EXPECT_EQ(tree.findNodeID(42), nullptr);
    // The tree is rooted at leaf a, and the search returns the first other leaf reached from
    // there, not the root itself.
    EXPECT_EQ(tree.findFirstTaxon()->name, "b");

    NodeVector taxa, internal, multi, all;
    tree.getTaxa(taxa);
    EXPECT_EQ(names_of(taxa), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    // Inner nodes are listed after the inner nodes below them, which puts the outer node 7 last.
    tree.getInternalNodes(internal);
    EXPECT_EQ(names_of(internal), (std::vector<std::string>{"x", "y", "#7"}));
    // Multifurcating means more than three neighbours: y has four children and a parent, while x
    // and node 7 have exactly three.
    tree.getMultifurcatingNodes(multi);
    EXPECT_EQ(names_of(multi), (std::vector<std::string>{"y"}));
    // The second node marks the direction the walk must not take. Starting at x and coming from 7,
    // it stays inside x and yields x, b and c.
    tree.getAllNodesInSubtree(tree.findNodeName("x"), tree.findNodeID(7), all);
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"x", "b", "c"}));
    NodeVector noncherry, cherry;
    // A leaf counts as a cherry leaf when another leaf hangs on the same node. That holds for b
    // and c on x and for d to g on y; a is alone on node 7.
    tree.getNonCherryLeaves(noncherry, cherry);
    EXPECT_EQ(names_of(noncherry), (std::vector<std::string>{"a"}));
    EXPECT_EQ(cherry.size(), 6u);

    NodeVector low, high;
    tree.getBranches(low, high);
    ASSERT_EQ(low.size(), 9u);
    // pre-order from the root leaf a: a-7, 7-x, x-b, x-c, 7-y, ...
    EXPECT_EQ(low[0]->name, "a");
    EXPECT_EQ(high[1]->name, "x");
    EXPECT_EQ(low[2]->name, "b");
    // The two vectors are ordered by id within a pair, not as parent and child: the branch from x
    // to b gives b (id 1) as low and x (id 8) as high.
    for (size_t i = 0; i < low.size(); i++)
        EXPECT_LT(low[i]->id, high[i]->id);
    BranchVector post;
    // The pair form keeps direction instead, with the parent first and the child second. In
    // post-order the branch at the root leaf a comes last.
    tree.getBranches(post, nullptr, nullptr, true);
    EXPECT_EQ(post[0].second->name, "b");
    EXPECT_EQ(post.back().first->name, "a");
    NodeVector near1, near2;
    // A depth of 1 from node 7 reaches just the branches touching it: those to a, x and y.
    tree.getBranches(1, near1, near2, tree.findNodeID(7));
    EXPECT_EQ(near1.size(), 3u);

    std::map<std::string, Node *> by_name;
    // The map covers the root leaf a as well, hence seven entries and not six.
    tree.getMapOfTaxonNameToNode(nullptr, nullptr, by_name);
    EXPECT_EQ(by_name.size(), 7u);
    EXPECT_EQ(by_name["g"]->id, 6);

    EXPECT_FALSE(tree.isBifurcating());
    // A branch is inner when both of its ends are inner nodes; the one between b and x fails
    // because b is a leaf.
    EXPECT_TRUE(tree.isInnerBranch(tree.findNodeName("x"), tree.findNodeID(7)));
    EXPECT_FALSE(tree.isInnerBranch(tree.findLeafName("b"), tree.findNodeName("x")));
    EXPECT_FALSE(tree.isABranch(tree.findLeafName("a"), tree.findLeafName("b")));
    EXPECT_TRUE(tree.isABranch(tree.findLeafName("a"), tree.findNodeID(7)));
    // The check reports through the flag and a printed line, and it returns to the caller rather
    // than ending the run.
    bool stop = false;
    testing::internal::CaptureStdout();
    tree.checkValidTree(stop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tree is not bifurcating.\n");
    EXPECT_TRUE(stop);
    EXPECT_EQ(tree.getNumTaxa(), 7);
}

TEST_F(MTreeTest, FarthestLeafAndPreOrderByHeight) {
    MTree tree;
    read_text(tree, "(a,(b,(c,d)),e);");
    // Without lengths the distance is a number of branches. Both c and d lie four branches from
    // the root, and the first one met wins the tie.
    EXPECT_EQ(tree.findFarthestLeaf()->name, "c");
    MTree rooted;
    // Two subtrees at the top level make the tree rooted, and the answer is then the root leaf
    // itself.
    read_text(rooted, "((a,b),(c,(d,e)));");
    EXPECT_EQ(rooted.findFarthestLeaf(), rooted.root);

    // children visited by ascending height
    Node *top = tree.root->neighbors[0]->node;
    // Heights are set against the text order a, inner node, e: they become 3, 2 and 1. Getting e
    // first therefore proves that height decides and not the position among the neighbours.
    for (Neighbor *nei : top->neighbors)
        nei->node->height = nei->node->name == "e" ? 1 : (nei->node->name == "a" ? 3 : 2);
    NodeVector nodes, dads;
    tree.getPreOrderBranches(nodes, dads, top);
    EXPECT_EQ(nodes[0]->name, "e");
    EXPECT_EQ(dads[0], top);
}

TEST_F(MTreeTest, LengthsAndDistances) {
    MTree tree;
    // l0-x 1, l1-x 3, x-y 2, y-l2 0.5, y-l3 4
    read_text(tree, "(l0:1,l1:3,(l2:0.5,l3:4):2);");
    EXPECT_DOUBLE_EQ(tree.treeLength(), 10.5);
    // The branch x-y is the one with inner nodes at both ends. The 4.5 of length beyond it exceeds
    // 0.1, so its length of 2 counts.
    EXPECT_DOUBLE_EQ(tree.treeLengthInternal(0.1), 2.0);
    EXPECT_DOUBLE_EQ(tree.treeLengthInternal(5.0), 0.0); // 0.5 + 4 beyond x-y is not above 5
    // The deepest leaf seen from the root l0 is l3, at 1 + 2 + 4 = 7.
    EXPECT_DOUBLE_EQ(tree.treeDepth(), 7.0);
    // The bounds here include equality: 0.5 counts y-l2, 2.0 counts x-y, and 3.0 counts both l1
    // (3) and l3 (4).
    EXPECT_EQ(tree.countZeroBranches(nullptr, nullptr, 0.5), 1);
    EXPECT_EQ(tree.countZeroInternalBranches(nullptr, nullptr, 2.0), 1);
    EXPECT_EQ(tree.countLongBranches(nullptr, nullptr, 3.0), 2);
    // The matrix is a flat row-major array indexed by leaf id, so it needs 4 * 4 entries. The pair
    // l1, l3 gives 3 + 2 + 4 = 9.
    double *dist = new double[16];
    tree.calcDist(dist);
    double expected[4][4] = {{0, 4, 3.5, 7}, {4, 0, 5.5, 9}, {3.5, 5.5, 0, 4.5}, {7, 9, 4.5, 0}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_DOUBLE_EQ(dist[i * 4 + j], expected[i][j]) << i << "," << j;
    delete[] dist;

    MTree negative;
    read_text(negative, "(a:-3,b,(c:2,d:-1):1);");
    // Negative lengths add nothing to the depth: the -3 at a counts as 0, which leaves c at 0 + 1
    // + 2 = 3.
    EXPECT_DOUBLE_EQ(negative.treeDepth(), 3.0);

    // The caller must size the outer vector to branchNum beforehand, because it is indexed by
    // branch id; each entry is itself a vector, here with one length.
    std::vector<DoubleVector> lens(tree.branchNum);
    tree.getBranchLengths(lens);
    EXPECT_EQ(lens[0], DoubleVector{1.0});
    for (auto &len : lens)
        len[0] *= 2;
    tree.setBranchLengths(lens);
    EXPECT_DOUBLE_EQ(tree.treeLength(), 21.0);
    Node *l2 = tree.findLeafName("l2");
    // A branch is stored once in each of its end nodes. Reading l2's length from the other end
    // shows that both copies were set, 0.5 doubled to 1.
    EXPECT_DOUBLE_EQ(l2->neighbors[0]->node->findNeighbor(l2)->length, 1.0);
    // Two entries do not match the five branches, so the size assertion ends the process.
    std::vector<DoubleVector> wrong(2);
    EXPECT_DEATH(tree.getBranchLengths(wrong), "len.size\\(\\) == branchNum");
}

TEST_F(MTreeTest, IdsFromNamesAndTransfer) {
    // Leaf names that are numbers become the ids, so the root, the first leaf in the text, has id
    // 2 and not 0.
    std::string text = "(2,0,(1,3));";
    MTree tree(text, false);
    EXPECT_EQ(tree.findLeafName("3")->id, 3);
    EXPECT_EQ(tree.root->id, 2);
    // The ids of leaves 0 and 1 are swapped while their names stay, so the second lookup by name
    // still finds the right leaf. Renaming by id then exchanges the two names in the output.
    tree.findLeafName("1")->id = 0;
    tree.findLeafName("0")->id = 1;
    tree.assignLeafNameByID();
    EXPECT_EQ(write_text(tree), "(2,1,(0,3));");

    StrVector order{"c", "a", "d", "b"};
    std::string named = "(a,b,(c,d));";
    MTree by_order;
    std::istringstream in(named);
    bool rooted = false;
    by_order.readTree(in, rooted);
    // A leaf's id becomes its position in the list: c stands first and gets 0, b stands last and
    // gets 3.
    by_order.assignIDs(order);
    EXPECT_EQ(by_order.findLeafName("c")->id, 0);
    EXPECT_EQ(by_order.findLeafName("b")->id, 3);
    // Both directions are compared before the exit: z has no leaf in the tree, and leaf d has no
    // entry in the list. Every mismatch is printed ahead of the final error.
    StrVector mismatch{"a", "b", "c", "z"};
    EXPECT_EXIT(by_order.assignIDs(mismatch), ::testing::ExitedWithCode(2),
                "ERROR: Sequence z does not appear in the tree\nERROR: Tree taxon d does not appear in the input "
                "taxa names\nERROR: Tree taxa and input taxa names do not match \\(see above\\)");

    MTree source;
    read_text(source, "(a,b,c);");
    // In spite of its copy-like form this takes the nodes over and leaves source without a root.
    // Use copyTree where the source must stay usable.
    MTree taken(source);
    EXPECT_EQ(source.root, nullptr);
    EXPECT_EQ(taken.leafNum, 3);
    EXPECT_EQ(write_text(taken), "(a,b,c);");
}

TEST_F(MTreeTest, CollapseRemoveNodeAndZeroBranches) {
    MTree tree;
    read_text(tree, "((a:1,b:1):0,c:1,d:1);");
    EXPECT_EQ(tree.collapseZeroBranches(nullptr, nullptr, 0.0), 1);
    Node *top = tree.root->neighbors[0]->node;
    EXPECT_EQ(top->degree(), 4);
    // The first neighbour of the removed node takes its slot and the rest go to the end: a
    // replaces the inner node before c and d, and b is appended. Written output follows this
    // order.
    std::vector<std::string> order;
    for (Neighbor *nei : top->neighbors)
        order.push_back(nei->node->name);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "d", "b"}));
    // The moved leaf's own link must point to the surviving node as well, otherwise walks from a
    // would reach the removed one.
    EXPECT_EQ(tree.findLeafName("a")->neighbors[0]->node, top);

    MTree leaves;
    // Zero branches that end in a leaf stay, since collapsing one would lose a taxon.
    read_text(leaves, "((a:0,b:0):1,c:0,d:0);");
    EXPECT_EQ(leaves.collapseZeroBranches(nullptr, nullptr, 0.0), 0);
    MTree unset;
    read_text(unset, "((a,b),(c,d),e);");
    // Unset lengths are stored as -1 and the bound includes equality, so -1.0 collapses both inner
    // branches. Five leaves then hang on one node.
    EXPECT_EQ(unset.collapseInternalBranches(nullptr, nullptr, -1.0), 2);
    EXPECT_EQ(unset.root->neighbors[0]->node->degree(), 5);

    // a rooted tree keeps its root on two subtrees: the two branches below it are one branch
    // of the unrooted tree; a short branch further down still goes
    MTree rooted;
    read_text(rooted, "((a:1,b:1):0,((c:1,d:1):0,e:1):2);", true);
    ASSERT_TRUE(rooted.rooted);
    EXPECT_EQ(rooted.collapseInternalBranches(nullptr, nullptr, 1e-6), 1);
    EXPECT_EQ(write_text(rooted), "((a,b),(c,e,d));");
}

TEST_F(MTreeTest, RemoveTaxa) {
    // Removing a leaf leaves its node with two neighbours, so that node goes and its branches are
    // joined: without c, d gets 2 + 3 = 5. Removing c and d together also dissolves the outer
    // node, joining a and b at 1 + 2 = 3.
    struct Case {
        const char *text;
        StrVector remove;
        int removed;
        const char *expected; // written with lengths
    } cases[] = {
        {"(a:1,b:1,(c:1,d:2):3);", {"c"}, 1, "(a:1.0000000000,b:1.0000000000,d:5.0000000000);"},
        // two unset lengths joined stay unset; an unset and a set one give the set one
        {"(a,b,(c,d));", {"c"}, 1, "(a,b,d);"},
        {"(a,b,(c,d:2));", {"c"}, 1, "(a,b,d:2.0000000000);"},
        {"(a:1,b:1,(c:1,d:2):3);", {"zz"}, 0, "(a:1.0000000000,b:1.0000000000,(c:1.0000000000,d:2.0000000000):3.0000000000);"},
        {"(a:1,b:1,c:1,d:1,(e:1,f:1):1);", {"a"}, 1, "(b:1.0000000000,c:1.0000000000,d:1.0000000000,(e:1.0000000000,f:1.0000000000):1.0000000000);"},
        {"(a:1,b:2,(c:1,d:1):1);", {"c", "d"}, 2, "(a:3.0000000000,b:0);"},
    };
    for (const Case &c : cases) {
        MTree tree;
        read_text(tree, c.text);
        StrVector remove = c.remove;
        EXPECT_EQ(tree.removeTaxa(remove), c.removed) << c.text;
        EXPECT_EQ(write_text(tree, WT_BR_LEN), c.expected) << c.text;
    }
    MTree tree;
    read_text(tree, "(a:1,b:1,(c:1,d:2):3);");
    StrVector remove{"c"};
    tree.removeTaxa(remove);
    EXPECT_EQ(tree.leafNum, 3);
    // Ids are closed up after a removal: d moves from 3 to 2, so leaf ids remain usable as array
    // indexes.
    EXPECT_EQ(tree.findLeafName("d")->id, 2);
    EXPECT_EQ(tree.branchNum, 3);
    // the root leaf itself
    StrVector root_name{"a"};
    // The tree must keep a leaf as its root, so removing a hands that role to b.
    tree.removeTaxa(root_name);
    EXPECT_EQ(tree.root->name, "b");
    EXPECT_EQ(tree.leafNum, 2);
}

TEST_F(MTreeTest, InsertTaxaAsZeroLengthSisters) {
    MTree tree;
    read_text(tree, "(a:0.5,b,c);");
    StrVector new_taxa{"e"}, existing{"a"};
    // Entry i of the first list is placed next to entry i of the second. A new node splits the
    // branch above a; the old length of 0.5 stays above that node, and a and e hang below it at
    // length 0.
    tree.insertTaxa(new_taxa, existing);
    Node *a = tree.findLeafName("a");
    Node *e = tree.findLeafName("e");
    Node *inner = a->neighbors[0]->node;
    EXPECT_EQ(e->neighbors[0]->node, inner);
    EXPECT_EQ(a->neighbors[0]->length, 0.0);
    EXPECT_EQ(e->neighbors[0]->length, 0.0);
    ASSERT_EQ(inner->degree(), 3);
    // The neighbour order is part of the expectation: the new leaf, then the existing one, then
    // the way back to the rest of the tree.
    EXPECT_EQ(inner->neighbors[0]->node, e);
    EXPECT_EQ(inner->neighbors[1]->node, a);
    EXPECT_EQ(inner->neighbors[2]->length, 0.5);
    EXPECT_EQ(inner->neighbors[2]->node->findNeighbor(inner)->length, 0.5);
    EXPECT_EQ(tree.leafNum, 4);
    EXPECT_EQ(e->id, 3);
    // several new taxa next to one existing taxon: nested cherries, every taxon kept
    StrVector more{"f", "g"}, at{"b", "b"};
    // The second insertion finds b already in a cherry with f and splits its branch again. Six
    // leaves in a bifurcating tree have 2 * 6 - 3 = 9 branches.
    tree.insertTaxa(more, at);
    EXPECT_EQ(tree.leafNum, 6);
    EXPECT_TRUE(tree.isBifurcating());
    EXPECT_EQ(tree.branchNum, 9);
}

TEST_F(MTreeTest, ResolveAndExtractBifurcating) {
    MTree star;
    read_text(star, "(a,b,c,d,e,f,(g,h,i,j));");
    star.resolveMultifurcation();
    // Resolving adds nodes and branches, so the tree is set up again before its counts are read:
    // ten leaves give 2 * 10 - 3 = 17 branches.
    star.initializeTree();
    EXPECT_TRUE(star.isBifurcating());
    EXPECT_EQ(star.leafNum, 10);
    EXPECT_EQ(star.branchNum, 17);

    MTree big;
    read_text(big, "(a,b,c,d,(e,f,g,h),i);");
    // The outer node has six neighbours and must come down to three. The second argument names the
    // neighbour to keep whatever else is dropped, or the subtree would lose its link to the root.
    big.extractBifurcatingSubTree(big.root->neighbors[0]->node, big.root);
    EXPECT_EQ(big.root->neighbors[0]->node->degree(), 3);
    EXPECT_TRUE(big.isBifurcating());
    EXPECT_TRUE(big.root->neighbors[0]->node->isNeighbor(big.root));
}

TEST_F(MTreeTest, ConvertToUnrooted) {
    MTree tree;
    // The added root leaf makes four leaves and two inner nodes.
    read_text(tree, "((a:1,b:2):3,c:4);");
    ASSERT_TRUE(tree.rooted);
    tree.convertToUnrooted();
    EXPECT_FALSE(tree.rooted);
    EXPECT_EQ(tree.leafNum, 3);
    // The root leaf and the node next to it both go, 6 - 2 = 4, and the two branches that met
    // there become one of length 3 + 4 = 7.
    EXPECT_EQ(tree.nodeNum, 4);
    Node *c = tree.findLeafName("c");
    EXPECT_EQ(c->neighbors[0]->length, 7.0);
    EXPECT_EQ(c->neighbors[0]->node, tree.findLeafName("a")->neighbors[0]->node);
    EXPECT_EQ(tree.findLeafName(ROOT_NAME), nullptr);
    EXPECT_TRUE(tree.root->isLeaf());

    MTree multi;
    // A length after the closing bracket belongs to the root branch and makes the tree rooted even
    // with three subtrees. The outer node still has three neighbours without the root, so it
    // stays.
    read_text(multi, "((a,b),c,d):0.5;");
    multi.convertToUnrooted();
    EXPECT_EQ(multi.root->name, "a");
    EXPECT_EQ(write_text(multi), "(a,b,(c,d));");
    MTree unset;
    read_text(unset, "((a,b),c);");
    // Joining two unset lengths must give -1 again and not the sum -2.
    unset.convertToUnrooted();
    EXPECT_EQ(unset.findLeafName("c")->neighbors[0]->length, -1.0);
    // The tree is already unrooted after the first call, so a second one breaks the precondition.
    EXPECT_DEATH(unset.convertToUnrooted(), "rooted && root");
    MTree renumbered;
    read_text(renumbered, "((a,b),c);");
    // The root leaf must carry the highest leaf id, here 3. Any removal that relies on this would
    // otherwise take the id of a real taxon out of the numbering.
    renumbered.root->id = 0;
    EXPECT_DEATH(renumbered.convertToUnrooted(), "root->isLeaf\\(\\) && root->id == leafNum-1");
}

TEST_F(MTreeTest, CopyTreeKeepsFullPrecision) {
    Params &params = Params::getInstance();
    int saved = params.numeric_precision;
    // With two digits a copy made through written text would turn 0.123456789 into 0.12 and 1e-9
    // into 0. The exact comparisons below therefore fail if rounding enters the copy.
    params.numeric_precision = 2;
    MTree source;
    read_text(source, "((x:0.123456789,b:2)95:0.5[&k=v],a:1e-9,c:3);");
    MTree copy;
    copy.copyTree(&source);
    // The shared setting is put back before the checks, so a failing one cannot leave it changed,
    // and the texts compared below are written with the usual precision.
    params.numeric_precision = saved;
    EXPECT_EQ(copy.leafNum, 4);
    EXPECT_EQ(copy.nodeNum, 6);
    EXPECT_EQ(copy.findLeafName("x")->neighbors[0]->length, 0.123456789);
    EXPECT_EQ(copy.findLeafName("a")->neighbors[0]->length, 1e-9);
    EXPECT_EQ(copy.findNodeName("95")->degree(), 3);
    EXPECT_EQ(copy.findLeafName("x")->neighbors[0]->node, copy.findNodeName("95"));
    // leaves numbered in the writer's order; no attributes
    EXPECT_EQ(copy.findLeafName("x")->id, 0);
    EXPECT_EQ(copy.findLeafName("c")->id, 3);
    // Numbering and rooting are separate matters: x is written first and has id 0, yet the root is
    // a, a leaf directly on the outer node.
    EXPECT_EQ(copy.root->name, "a");
    EXPECT_TRUE(copy.findNodeName("95")->findNeighbor(copy.root->neighbors[0]->node)->attributes.empty());
    EXPECT_EQ(write_text(copy, WT_BR_LEN), write_text(source, WT_BR_LEN));

    MTree rooted, rooted_copy;
    read_text(rooted, "((a:1,b:2):3,c:4):0.25;");
    rooted_copy.copyTree(&rooted);
    EXPECT_TRUE(rooted_copy.rooted);
    EXPECT_EQ(rooted_copy.root->name, ROOT_NAME);
    // The root leaf is numbered after the three taxa, which is the id convertToUnrooted insists
    // on.
    EXPECT_EQ(rooted_copy.root->id, 3);
    EXPECT_EQ(rooted_copy.root->neighbors[0]->length, 0.25);
    EXPECT_EQ(write_text(rooted_copy, WT_BR_LEN), write_text(rooted, WT_BR_LEN));

    // a source whose root is an internal node without leaf neighbours: the copy's root is the
    // first leaf written, as when the written text is read back
    MTree inner_root, inner_copy;
    read_text(inner_root, "((a,b),(c,d),(e,f));");
    // The last neighbour of the node beside the root leaf is the outer node, whose own neighbours
    // are all inner nodes.
    inner_root.root = inner_root.root->neighbors[0]->node->neighbors.back()->node;
    ASSERT_FALSE(inner_root.root->isLeaf());
    inner_copy.copyTree(&inner_root);
    EXPECT_EQ(inner_copy.root->name, "a");
    EXPECT_EQ(inner_copy.root->id, 0);
    EXPECT_FALSE(inner_copy.rooted);
    EXPECT_EQ(write_text(inner_copy), "(a,b,((c,d),(e,f)));");
}

TEST_F(MTreeTest, CopyTreeOfTaxonSubset) {
    MTree source;
    read_text(source, "(a:1,b:1,(c:1,d:1):1);");
    MTree copy;
    // One byte per leaf id says whether the leaf is kept. The explicit length is required because
    // the string contains zero bytes and would otherwise end at the first.
    std::string keep("\1\0\1\0", 4); // a and c
    copy.copyTree(&source, keep);
    EXPECT_EQ(copy.leafNum, 2);
    EXPECT_EQ(copy.root->name, "a");
    EXPECT_EQ(copy.root->neighbors[0]->node->name, "c");
    // With b and d gone no inner node is left, and the three branches between a and c add up to 1
    // + 1 + 1.
    EXPECT_EQ(copy.root->neighbors[0]->length, 3.0);

    MTree three;
    std::string keep3("\0\1\1\1", 4); // b, c, d: start at b, the flagged leaf with the smallest id
    three.copyTree(&source, keep3);
    EXPECT_EQ(three.leafNum, 3);
    EXPECT_EQ(three.root->name, "b");
    EXPECT_EQ(write_text(three, WT_BR_LEN), "(c:1.0000000000,d:1.0000000000,b:2.0000000000);");

    MTree rooted, rooted_copy;
    read_text(rooted, "((a:1,b:1):1,(c:1,d:1):1);");
    // The flags cover the four taxa but not the root leaf, which is kept in addition: three
    // flagged leaves plus the root make four.
    std::string keep_rooted("\1\1\1\0", 4);
    rooted_copy.copyTree(&rooted, keep_rooted);
    EXPECT_TRUE(rooted_copy.rooted);
    EXPECT_EQ(rooted_copy.root->name, ROOT_NAME);
    EXPECT_EQ(rooted_copy.leafNum, 4);
}

TEST_F(MTreeTest, ScalingAndSupportLabels) {
    MTree tree;
    read_text(tree, "(a:1,b:2,(c:1,d:1)95:4);");
    tree.scaleLength(0.5);
    EXPECT_EQ(tree.findLeafName("b")->neighbors[0]->length, 1.0);
    Node *x = tree.findNodeName("95");
    // Both stored copies of a branch have to be scaled, so the length is read from either end.
    EXPECT_EQ(x->findNeighbor(tree.root->neighbors[0]->node)->length, 2.0);
    EXPECT_EQ(tree.root->neighbors[0]->node->findNeighbor(x)->length, 2.0);
    // The extra flag rounds to whole numbers: 1.0 * 0.3 = 0.3 becomes 0 and 2.0 * 0.3 = 0.6
    // becomes 1.
    tree.scaleLength(0.3, true);
    EXPECT_EQ(tree.findLeafName("b")->neighbors[0]->length, 0.0);
    EXPECT_EQ(x->findNeighbor(tree.root->neighbors[0]->node)->length, 1.0);

    // Support values live in the names of inner nodes and are scaled as text: 95 becomes 0.95, and
    // the rounding call brings back 95 without decimals. Leaf names are left alone.
    tree.scaleCladeSupport(0.01);
    EXPECT_EQ(x->name, "0.95");
    tree.scaleCladeSupport(100, true);
    EXPECT_EQ(x->name, "95");
    EXPECT_EQ(tree.findLeafName("a")->name, "a");
    // A label that is not a number cannot be scaled, and the run ends with the label in the
    // message.
    x->name = "high";
    EXPECT_EXIT(tree.scaleCladeSupport(2.0), ::testing::ExitedWithCode(2), "high");

    MTree rax;
    read_text(rax, "(a:1,b:2,c:0);");
    rax.transformBranchLenRAX(2.0);
    // Each length t becomes exp(-t / 2) for the factor 2, so a length of 0 turns into 1.
    EXPECT_DOUBLE_EQ(rax.findLeafName("a")->neighbors[0]->length, std::exp(-0.5));
    EXPECT_DOUBLE_EQ(rax.findLeafName("c")->neighbors[0]->length, 1.0);
}

TEST_F(MTreeTest, TextDrawing) {
    MTree tree;
    read_text(tree, "(t1:1,(t2:1,t3:1,t4:1):1,t5:1);");
    std::ostringstream plain;
    tree.drawTree(plain, 0);
    EXPECT_EQ(plain.str(), "+---t1\n"
                           "|\n"
                           "|   +---t2\n"
                           "+---|\n"
                           "|   +---t3\n"
                           "|   |\n"
                           "|   +---t4\n"
                           "|\n"
                           "+---t5\n"
                           "\n");
    // The length is cleared at both ends, so the drawing does not depend on which end it reads.
    // Branches not above the given bound of 0.0 get a stem of stars.
    tree.findLeafName("t3")->neighbors[0]->length = 0;
    tree.findLeafName("t3")->neighbors[0]->node->findNeighbor(tree.findLeafName("t3"))->length = 0;
    std::ostringstream lengths;
    tree.drawTree(lengths, WT_BR_LEN, 0.0);
    EXPECT_EQ(lengths.str(), "+---t1 1\n"
                             "|\n"
                             "|   +---t2 1\n"
                             "+---| 1\n"
                             "|   +***t3 0\n"
                             "|   |\n"
                             "|   +---t4 1\n"
                             "|\n"
                             "+---t5 1\n"
                             "\n");

    // a deeper last child: no connector below it in its parent's column
    MTree deep;
    read_text(deep, "(a:1,b:1,(c:1,(d:1,e:1)x:1)y:1);");
    std::ostringstream ids;
    // Ids are printed with the name in brackets behind them; the unnamed outer node shows its id 5
    // alone.
    deep.drawTree(ids, WT_INT_NODE | WT_TAXON_ID);
    EXPECT_EQ(ids.str(), "+---a (0)\n"
                         "5\n"
                         "+---b (1)\n"
                         "|\n"
                         "|   +---c (2)\n"
                         "+---6 (y)\n"
                         "    |   +---d (3)\n"
                         "    +---7 (x)\n"
                         "        +---e (4)\n"
                         "\n");

    MTree scaled;
    read_text(scaled, "(t1:1,(t2:1,t3:0.05,t4:1):1,t5:1);");
    std::ostringstream wide;
    scaled.drawTree(wide, WT_BR_SCALE);
    std::istringstream lines(wide.str());
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
        all.push_back(line);
    // This stops the test before all[4] is read from a drawing that is too short.
    ASSERT_GE(all.size(), 5u);
    // depth 2 over 60 characters: unit length gives 29 stem characters, 0.05 gives the minimum 2
    EXPECT_EQ(all[0], "+" + std::string(29, '-') + "t1");
    EXPECT_EQ(all[4], "|" + std::string(29, ' ') + "+--t3");

    // no lengths at all: every stem keeps the fixed width instead of a division by zero
    MTree flat;
    read_text(flat, "(a,b,(c,d));");
    // The extended characters change just the corners of the first and last child. Unset lengths
    // are drawn with stars, as zero ones are.
    flat.setExtendedFigChar();
    std::ostringstream stars;
    flat.drawTree(stars, WT_BR_SCALE);
    EXPECT_EQ(stars.str(), "/***a\n|\n+***b\n|\n|   /***c\n\\***|\n    +***d\n\n");
}

} // namespace
