// The topological constraint: reading and normalising it, its splits, and its answers for
// taxon groups, whole trees, branches and NNI moves against an independent check on name sets.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tree/constraint_split_check.h"
#include "tests/tree/random_newick.h"
#include "tree/constrainttree.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

using constraint_check::NameSet;

// Fixture for the constraint tests. One test raises the global verbose_mode to see a message, so
// the level is saved before each test and put back after it; otherwise later tests in the same
// process would run at the raised level.
class ConstraintTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style each death test starts the test program anew and runs the test up to its
        // EXPECT_EXIT there, instead of only forking, so threads already running in the parent
        // cannot disturb the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        old_verbose = verbose_mode;
    }
    void TearDown() override { verbose_mode = old_verbose; }

    // Reads the constraint from a file holding the text.
    void readConstraint(ConstraintTree &constraint, const std::string &text, StrVector all_taxa = {}) {
        // The name is the same for each call, so a call overwrites the text of the one before. A
        // constraint has to be read completely before the next text is written.
        std::string file = ::testing::TempDir() + "constraint.nwk";
        // The stream is a temporary and is closed at the end of this statement, which puts the
        // text on disk before readConstraint opens the file.
        std::ofstream(file) << text << "\n";
        // With no list given, t1 to t20 count as the taxa of the full tree. A constraint naming a
        // taxon outside the list ends the process, so a test of that error passes a shorter list.
        if (all_taxa.empty())
            for (int i = 1; i <= 20; i++)
                all_taxa.push_back("t" + std::to_string(i));
        constraint.readConstraint(file.c_str(), all_taxa);
    }

    int old_verbose = 1;
};

// The local flag is dropped after reading; a caller that needs to know whether the text was taken
// as rooted looks at tree.rooted.
void read_tree(MTree &tree, const std::string &text) {
    std::istringstream in(text);
    bool rooted = false;
    tree.readTree(in, rooted);
}

// The stored splits as name sets, each the side holding the taxon of index 0.
std::set<NameSet> stored_splits(ConstraintTree &constraint) {
    // Turns the map from name to index round into a list of names by index. This needs the indices
    // to be exactly 0 to size - 1, each used once, because the list is sized by the number of
    // entries.
    std::vector<std::string> names(constraint.taxname_index.size());
    for (auto &entry : constraint.taxname_index)
        names[entry.second] = entry.first;
    std::set<NameSet> result;
    // The cast selects the split map among the bases of the constraint, so the loop runs over
    // pairs of a split and its value.
    for (auto &entry : static_cast<SplitIntMap &>(constraint)) {
        // A split and its complement describe the same bipartition. Requiring the side with index
        // 0 leaves one form for each, so the sets returned here can be compared directly.
        EXPECT_TRUE(entry.first->containTaxon(0));
        EXPECT_EQ(entry.second, 1);
        NameSet side;
        for (size_t i = 0; i < names.size(); i++)
            if (entry.first->containTaxon(static_cast<int>(i)))
                side.insert(names[i]);
        result.insert(side);
    }
    return result;
}

// The neighbour record of node whose subtree holds the leaf.
NeighborVec::iterator towards(Node *node, Node *leaf) {
    // The search goes by the names in each subtree, so a whole subtree can be addressed by any one
    // of its leaves: in (t6,(t3,t4)), t3 finds the record that leads to (t3,t4).
    for (auto it = node->neighbors.begin(); it != node->neighbors.end(); ++it) {
        NameSet side;
        constraint_check::collect_names((*it)->node, node, side);
        if ((*it)->node == leaf || side.count(leaf->name))
            return it;
    }
    // A leaf that is not found fails the test without stopping it, and the first record is
    // returned so that the caller still holds an iterator it can dereference.
    ADD_FAILURE() << "no subtree holds " << leaf->name;
    return node->neighbors.begin();
}

// The move holds iterators into the neighbour lists of node1 and node2. They stay valid only while
// no neighbour is added to or removed from those lists.
NNIMove make_move(Node *node1, Node *node2, Node *leaf1, Node *leaf2) {
    NNIMove move;
    move.node1 = static_cast<PhyloNode *>(node1);
    move.node2 = static_cast<PhyloNode *>(node2);
    move.node1Nei_it = towards(node1, leaf1);
    move.node2Nei_it = towards(node2, leaf2);
    return move;
}

// Swaps the two subtrees of the move by hand (the test's own NNI); a second call undoes it.
void swap_subtrees(NNIMove &move) {
    // Both subtrees are read before either record is overwritten. Only the node pointers change
    // and the lists keep their size, so the iterators of the move survive. After one call node1's
    // record holds b and node2's holds a; the next call reads them in that order and so restores
    // both.
    Node *a = (*move.node1Nei_it)->node, *b = (*move.node2Nei_it)->node;
    (*move.node1Nei_it)->node = b;
    (*move.node2Nei_it)->node = a;
    // The back links have to follow. collect_names avoids turning back only by comparing with the
    // node it came from, so a stale link from a to node1 would lead it from node2 through a to
    // node1 and round again without end.
    a->findNeighbor(move.node1)->node = move.node2;
    b->findNeighbor(move.node2)->node = move.node1;
}

TEST_F(ConstraintTreeTest, ReadsSplitsInTheFormHoldingTheFirstTaxon) {
    ConstraintTree constraint;
    EXPECT_TRUE(constraint.empty());
    readConstraint(constraint, "((t1,t2),(t3,t4),(t5,t6));");
    EXPECT_FALSE(constraint.empty());
    EXPECT_EQ(constraint.leafNum, 6);
    EXPECT_EQ(constraint.taxname_index.size(), 6u);
    // the reference splits from the test's own bipartitions
    std::set<NameSet> expected;
    // The test looks up which taxon has index 0 instead of assuming that it is t1, as the choice
    // of side depends on it.
    std::string zero;
    for (auto &entry : constraint.taxname_index)
        if (entry.second == 0)
            zero = entry.first;
    // Leaf branches are skipped because a side of one taxon constrains nothing. Three inner
    // branches are left; if t1 has index 0 they give {t1,t2}, {t1,t2,t5,t6} and {t1,t2,t3,t4}.
    for (auto &split : constraint_check::bipartitions(constraint)) {
        if (split.first.size() < 2 || split.second.size() < 2)
            continue;
        expected.insert(split.first.count(zero) ? split.first : split.second);
    }
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_EQ(stored_splits(constraint), expected);
}

TEST_F(ConstraintTreeTest, NodesOfDegreeTwoAreJoinedAndRootedTreesUnrooted) {
    // a tree handed over with a node of degree 2 on the branch of t3 (0.5 below it, 0.25 above)
    MTree source_with_node;
    read_tree(source_with_node, "((t1:1,t2:1):1,t3:0.75,(t4:1,t5:1):1);");
    Node *leaf3 = source_with_node.findLeafName("t3");
    Node *centre = leaf3->neighbors[0]->node;
    // The new node takes the next free id and nodeNum grows with it. Both ends of the old branch
    // are then pointed at the new node before it gets its own two records, so that links run both
    // ways on each half.
    Node *middle = source_with_node.newNode(source_with_node.nodeNum++);
    leaf3->updateNeighbor(centre, middle, 0.5);
    centre->updateNeighbor(leaf3, middle, 0.25);
    middle->addNeighbor(leaf3, 0.5);
    middle->addNeighbor(centre, 0.25);
    ConstraintTree constraint;
    verbose_mode = VB_MED;
    testing::internal::CaptureStdout();
    constraint.readConstraint(source_with_node);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Node of degree 2 collapsed\n"), std::string::npos) << out;
    EXPECT_EQ(constraint.leafNum, 5);
    // Five leaves and three inner nodes remain once the added node is gone, and a tree has one
    // branch fewer than nodes. The joined branch must carry the sum of its halves, 0.5 + 0.25 =
    // 0.75.
    EXPECT_EQ(constraint.nodeNum, 8);
    EXPECT_EQ(constraint.branchNum, 7);
    Node *t3 = constraint.findLeafName("t3");
    ASSERT_NE(t3, nullptr);
    EXPECT_DOUBLE_EQ(t3->neighbors[0]->length, 0.75);
    EXPECT_EQ(t3->neighbors[0]->node->degree(), 3);
    EXPECT_EQ(stored_splits(constraint).size(), 2u);

    // a rooted file: warned and unrooted, no root leaf left
    ConstraintTree rooted;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    readConstraint(rooted, "((t1,t2),(t3,(t4,t5)));");
    // Both streams are joined, so the check holds whichever of them carries the warning.
    out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("WARNING: Rooted constraint tree will be treated as unrooted tree"), std::string::npos) << out;
    EXPECT_FALSE(rooted.rooted);
    EXPECT_EQ(rooted.leafNum, 5);
    EXPECT_EQ(rooted.findLeafName(ROOT_NAME), nullptr);
    // The two branches at the former root make the same bipartition, {t1,t2} | {t3,t4,t5}, and
    // count once; {t4,t5} | {t1,t2,t3} is the second.
    EXPECT_EQ(stored_splits(rooted).size(), 2u);

    // a rooted tree handed over: unrooted with an informative line
    MTree source;
    read_tree(source, "((t1,t2),(t3,(t4,t5)));");
    ASSERT_TRUE(source.rooted);
    ConstraintTree copied;
    testing::internal::CaptureStdout();
    copied.readConstraint(source);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Converting rooted constraint tree to unrooted\n"), std::string::npos) << out;
    // Equal sets also need index 0 to lie on the same side of each split in both constraints: with
    // t1 there the first split is stored as {t1,t2}, with t4 as {t3,t4,t5}.
    EXPECT_EQ(stored_splits(copied), stored_splits(rooted));
}

TEST_F(ConstraintTreeTest, BadConstraintsAreFatal) {
    // The fatal calls run in child processes, so this object stays unread in the parent and can
    // serve for each of them.
    ConstraintTree constraint;
    EXPECT_EXIT(readConstraint(constraint, "((t1,t2),(t3,t9),(t5,t6));", {"t1", "t2", "t3", "t4", "t5", "t6"}),
                testing::ExitedWithCode(2),
                "ERROR: Taxon t9 in constraint tree does not appear in full tree\n(.|\n)*Bad constraint tree "
                "\\(see above\\)");
    EXPECT_EXIT(readConstraint(constraint, "(t1,t2,t3);"), testing::ExitedWithCode(2),
                "Constraint tree must contain at least 4 taxa");
    // Two subtrees at the top make this a rooted tree. Its extra root leaf must not count as the
    // fourth taxon.
    EXPECT_EXIT(readConstraint(constraint, "((t1,t2),t3);"), testing::ExitedWithCode(2),
                "Constraint tree must contain at least 4 taxa");
    ConstraintTree shrinking;
    readConstraint(shrinking, "((t1,t2),(t3,t4),t5);");
    // Five taxa less two leave three, so the minimum holds after a removal as well as on reading.
    StrVector two = {"t5", "t4"};
    EXPECT_EXIT(shrinking.removeTaxa(two), testing::ExitedWithCode(2), "Constraint tree must contain at least 4 taxa");
}

TEST_F(ConstraintTreeTest, RemovingTaxaRebuildsTheSplits) {
    ConstraintTree constraint;
    readConstraint(constraint, "((t1,t2),(t3,t4),(t5,t6));");
    StrVector none, absent = {"t10"}, six = {"t6", "t11"};
    EXPECT_EQ(constraint.removeTaxa(none), 0);
    EXPECT_EQ(constraint.removeTaxa(absent), 0);
    // The result counts the taxa really removed: t6 is in the constraint and t11 is not, which
    // gives 1.
    EXPECT_EQ(constraint.removeTaxa(six), 1);
    EXPECT_EQ(constraint.leafNum, 5);
    EXPECT_EQ(constraint.taxname_index.count("t6"), 0u);
    std::set<NameSet> splits = stored_splits(constraint);
    // Without t6 the split {t5,t6} shrinks to the single taxon t5 and is no longer a split, so two
    // of the three are left.
    EXPECT_EQ(splits.size(), 2u);
    // {t1,t2} | {t3,t4,t5} and {t3,t4} | {t1,t2,t5} stay
    StrVector a = {"t1", "t5"}, b = {"t2", "t3", "t4"};
    // Against {t1,t2} | {t3,t4,t5} all four intersections hold a name: t1, t5, t2 and {t3,t4}.
    // That is a conflict.
    EXPECT_FALSE(constraint.isCompatible(a, b));
    StrVector c = {"t1", "t2", "t5"}, d = {"t3", "t4"};
    EXPECT_TRUE(constraint.isCompatible(c, d));
    // a constraint never read removes nothing
    ConstraintTree empty;
    EXPECT_EQ(empty.removeTaxa(six), 0);
}

TEST_F(ConstraintTreeTest, TaxonGroupsAreTestedOnTheConstraintTaxa) {
    ConstraintTree constraint;
    readConstraint(constraint, "((t1,t2),(t3,t4),t5);");
    struct Case {
        StrVector taxa1, taxa2;
        bool expected;
    };
    // Taxa unknown to the constraint are ignored, and a side left with one constraint taxon cannot
    // conflict, since it misses one side of every split. In the second case {t1,t3} | {t2,t4}
    // meets {t1,t2} | {t3,t4,t5} in t1, t3, t2 and t4, so none of the four intersections is empty.
    std::vector<Case> cases = {
        {{"t1", "t2", "t6", "t7"}, {"t3", "t8", "t9"}, true},         // one constraint taxon on a side
        {{"t1", "t3", "t6"}, {"t2", "t4", "t7", "t8"}, false},        // restricted to {t1..t4}
        {{"t1", "t2", "t6"}, {"t3", "t4", "t7"}, true},               // restricted, agrees
        {{"t1", "t2", "t3"}, {"t4", "t5"}, false},                    // all taxa, conflicts with {t3,t4}
        {{"t1", "t2", "t5", "t9"}, {"t3", "t4"}, true},               // all taxa, a constraint split
        {{"t1", "t2", "t3", "t4"}, {"t5", "t6"}, true},               // a trivial split of the constraint
        {{"t1"}, {"t2", "t3", "t4", "t5"}, true},                     // a single name
        {{"t6", "t7", "t1"}, {"t8", "t2", "t3", "t4", "t5"}, true},   // one constraint taxon
    };
    auto constraint_splits = constraint_check::bipartitions(constraint);
    NameSet taxa = {"t1", "t2", "t3", "t4", "t5"};
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(constraint.isCompatible(cases[i].taxa1, cases[i].taxa2), cases[i].expected);
        // The same expected value is held against the independent check, so a wrong entry in the
        // table shows up as well as a wrong answer of the constraint.
        NameSet s1(cases[i].taxa1.begin(), cases[i].taxa1.end()), s2(cases[i].taxa2.begin(), cases[i].taxa2.end());
        EXPECT_EQ(constraint_check::respects(s1, s2, constraint_splits, taxa), cases[i].expected);
    }
}

TEST_F(ConstraintTreeTest, NNIMovesAreJudgedByTheBranchTheyCreate) {
    ConstraintTree constraint;
    readConstraint(constraint, "((t1,t2),(t3,t4),(t5,t6));");
    struct Case {
        std::string tree;
        // node1 and node2 are the parents of these leaves; the swapped subtrees hold the others
        std::string parent1, parent2, swapped1, swapped2;
        bool expected;
    };
    // In the first case node1 joins t1 and t2 and node2 is the centre; exchanging t2 for t3 leaves
    // t1 and t3 at node1, which separates t1 from t2. In the second, t3 stands for the whole
    // subtree (t3,t4), which changes places with t5 and so brings t5 and t6 together.
    std::vector<Case> cases = {
        // creates {t1,t3} | {t2,t4,t5,t6}
        {"((t1,t2),t3,(t4,(t5,t6)));", "t1", "t3", "t2", "t3", false},
        // creates {t1,t2,t3,t4} | {t5,t6}, a split of the constraint
        {"((t1,t2),t5,(t6,(t3,t4)));", "t5", "t6", "t5", "t3", true},
        // creates {t5,t6} | {t1,t2,t3,t4} from the other side
        {"((t1,t2),t5,(t6,(t3,t4)));", "t6", "t5", "t3", "t5", true},
        // creates {t2,t3} | {t1,t4,t5,t6}
        {"((t1,t2),t3,(t4,(t5,t6)));", "t1", "t3", "t1", "t3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tree + " " + c.swapped1 + "<->" + c.swapped2);
        PhyloTree tree;
        read_tree(tree, c.tree);
        Node *node1 = tree.findLeafName(c.parent1)->neighbors[0]->node;
        Node *node2 = tree.findLeafName(c.parent2)->neighbors[0]->node;
        ASSERT_TRUE(node1->isNeighbor(node2));
        NNIMove move = make_move(node1, node2, tree.findLeafName(c.swapped1), tree.findLeafName(c.swapped2));
        // The constraint is asked while the tree is still unchanged, because the move describes
        // the swap to come. Only then is the swap made, and the two sides of the branch are
        // collected from the new tree for the reference.
        EXPECT_EQ(constraint.isCompatible(move), c.expected);
        swap_subtrees(move);
        NameSet side1, side2;
        constraint_check::collect_names(node1, node2, side1);
        constraint_check::collect_names(node2, node1, side2);
        EXPECT_EQ(constraint_check::respects(side1, side2, constraint_check::bipartitions(constraint),
                                             {"t1", "t2", "t3", "t4", "t5", "t6"}),
                  c.expected);
    }
}

TEST_F(ConstraintTreeTest, StarConstraintAllowsEverything) {
    ConstraintTree constraint;
    readConstraint(constraint, "(t1,t2,t3,t4,t5);");
    // A star has leaf branches only and so stores no split. empty() is therefore true although
    // five taxa were read.
    EXPECT_TRUE(constraint.empty());
    PhyloTree tree;
    read_tree(tree, "((t1,t2),t3,(t4,t5));");
    EXPECT_TRUE(constraint.isCompatible(&tree));
    Node *node1 = tree.findLeafName("t1")->neighbors[0]->node;
    Node *node2 = tree.findLeafName("t3")->neighbors[0]->node;
    NNIMove move = make_move(node1, node2, tree.findLeafName("t2"), tree.findLeafName("t3"));
    EXPECT_TRUE(constraint.isCompatible(move));
    EXPECT_TRUE(constraint.isCompatible(node1, node2));
}

// Random constraints on some of the taxa against random trees on all of them: the answers
// for whole trees, branches and both NNIs of every inner branch agree with the check on names.
TEST_F(ConstraintTreeTest, AnswersAgreeWithTheCheckOnNameSets) {
    // The fixed seed repeats the same sequence of random numbers on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(2024);
    int compatible_trees = 0, compatible_moves = 0, moves = 0;
    for (int round = 0; round < 30; round++) {
        const int ntaxa = 10;
        // Sizes run from 4, the smallest constraint allowed, to 10, where the constraint covers
        // all the taxa.
        int nconstraint = 4 + round % 7;
        std::vector<std::string> names;
        for (int i = 0; i < ntaxa; i++)
            names.push_back("t" + std::to_string(i + 1));
        std::vector<std::string> picked = names;
        std::shuffle(picked.begin(), picked.end(), rng);
        picked.resize(nconstraint);
        random_newick::Tree shape = random_newick::random_tree(nconstraint, rng, round % 2 == 1);
        shape.labels = picked;
        ConstraintTree constraint;
        readConstraint(constraint, shape.newick(), names);
        // A constraint without splits allows everything and would only add agreements that prove
        // nothing.
        if (constraint.empty())
            continue;
        auto constraint_splits = constraint_check::bipartitions(constraint);
        NameSet constraint_taxa(picked.begin(), picked.end());
        for (int t = 0; t < 20; t++) {
            random_newick::Tree full = random_newick::random_tree(ntaxa, rng);
            full.labels = names;
            PhyloTree tree;
            read_tree(tree, full.newick());
            bool whole = constraint_check::tree_respects_constraint(tree, constraint);
            EXPECT_EQ(constraint.isCompatible(&tree), whole) << full.newick() << " " << shape.newick();
            compatible_trees += whole;
            NodeVector ends1, ends2;
            tree.generateNNIBraches(ends1, ends2);
            for (size_t b = 0; b < ends1.size(); b++) {
                Node *node1 = ends1[b], *node2 = ends2[b];
                NameSet side1, side2;
                constraint_check::collect_names(node1, node2, side1);
                constraint_check::collect_names(node2, node1, side2);
                EXPECT_EQ(constraint.isCompatible(node1, node2),
                          constraint_check::respects(side1, side2, constraint_splits, constraint_taxa));
                // the two NNIs of the branch: node1's first other subtree with each of node2's
                auto first1 = node1->neighbors.begin();
                // One subtree of node1 is enough. With A and B at node1 and C and D at node2,
                // swapping A with C gives {B,C} | {A,D} and A with D gives {B,D} | {A,C}; swapping
                // B instead makes the same two bipartitions.
                while ((*first1)->node == node2)
                    ++first1;
                for (auto it2 = node2->neighbors.begin(); it2 != node2->neighbors.end(); ++it2) {
                    if ((*it2)->node == node1)
                        continue;
                    NNIMove move;
                    move.node1 = static_cast<PhyloNode *>(node1);
                    move.node2 = static_cast<PhyloNode *>(node2);
                    move.node1Nei_it = first1;
                    move.node2Nei_it = it2;
                    // The order matters: the answer is taken on the unchanged tree, the reference
                    // on the swapped one, and the second swap restores the tree before the next
                    // move or branch is looked at.
                    bool answer = constraint.isCompatible(move);
                    swap_subtrees(move);
                    NameSet new1, new2;
                    constraint_check::collect_names(node1, node2, new1);
                    constraint_check::collect_names(node2, node1, new2);
                    bool reference = constraint_check::respects(new1, new2, constraint_splits, constraint_taxa);
                    swap_subtrees(move);
                    EXPECT_EQ(answer, reference);
                    compatible_moves += reference;
                    moves++;
                }
            }
        }
    }
    // both answers occur often enough for the comparison to mean something
    EXPECT_GT(compatible_trees, 5);
    // More than a tenth of the moves must be allowed and at least one refused, so a constraint
    // that gave the same answer to everything could not pass.
    EXPECT_GT(compatible_moves, moves / 10);
    EXPECT_LT(compatible_moves, moves);
}

} // namespace
