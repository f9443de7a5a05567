// Collapsing uninformative internal branches.
#include <gtest/gtest.h>

#include <map>

#include "dating/collapse.h"
#include "dating_fixtures.h"

using dating_test::randomTree;
using dating_test::readTree;
using dating_test::Tree;
using dating_test::tipDistances;

namespace {

// Runs the collapse with stdout captured and hands back the printed report. The tree is changed in
// place and its nodes renumbered, so callers look nodes up by label again instead of reusing
// earlier indices.
std::string collapseAndCapture(Tree &tree) {
    testing::internal::CaptureStdout();
    lsd::collapseUnInformativeBranches(tree.pr, tree.nodes, true);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(DatingCollapse, RootToTipDistancesSurvive) {
    std::mt19937 random(4);
    for (int round = 0; round < 20; round++) {
        Tree tree;
        randomTree(tree, 4 + round % 9, random);
        std::uniform_real_distribution<double> length(0.1, 1.0);
        std::bernoulli_distribution shortBranch(0.5);
        // The root, index 0, has no branch. Internal branches get either 0.0005 or at least 0.1,
        // well clear of the 0.001 threshold on both sides, and tip branches stay long.
        for (int i = 1; i <= tree.N(); i++)
            tree[i]->branchLength = (i < tree.inner() && shortBranch(random)) ? 0.0005 : length(random);
        int expectedRemoved = 0;
        // Counted before the collapse, because inner() shrinks with it. The threshold is
        // inclusive, hence <=.
        for (int i = 1; i < tree.inner(); i++) expectedRemoved += tree[i]->branchLength <= 0.001;
        tree.pr->nullBlen = 0.001;
        const auto before = tipDistances(tree);
        // N() is the highest index, so N() + 1 nodes minus the internal ones gives the tips, whose
        // number must not change.
        const int inner = tree.inner(), tips = tree.N() + 1 - tree.inner();
        collapseAndCapture(tree);
        EXPECT_EQ(tree.inner(), inner - expectedRemoved);
        EXPECT_EQ(tree.N() + 1 - tree.inner(), tips);
        const auto after = tipDistances(tree);
        // A removed branch's length moves to the branches below it, so the sums are formed in
        // another order and match only up to rounding. Matching by key keeps renumbering out of
        // the comparison.
        for (const auto &tip : before) EXPECT_NEAR(after.at(tip.first), tip.second, 1e-12) << tip.first;
        for (int i = 1; i < tree.inner(); i++) EXPECT_GT(tree[i]->branchLength, 0.001);
        for (int i = 0; i < tree.inner(); i++)
            for (int c : tree[i]->children) EXPECT_EQ(tree[c]->parent, i);
    }
}

TEST(DatingCollapse, ChainOfRemovedNodes) {
    // x1 above x2, both removed; k below x2 is kept and gains both lengths.
    Tree tree;
    // The internal branches are those of k, x2, x1 and the unnamed node above x1, so removing two
    // out of four gives the 50% in the warning.
    readTree(tree, "(((((a:1,b:1)k:2,c:1)x2:0.0001,d:1)x1:0.0002,e:1):1,f:1);");
    tree.pr->nullBlen = 0.001;
    const std::string out = collapseAndCapture(tree);
    EXPECT_EQ(out, "Collapse 2 (over 4) internal branches having branch length <= 0.001\n "
                   "(settable via option -l)\n");
    const int k = tree.find("k");
    EXPECT_DOUBLE_EQ(tree[k]->branchLength, 2 + 0.0001 + 0.0002);
    EXPECT_DOUBLE_EQ(tree[tree.find("c")]->branchLength, 1.0003);
    // With x2 and x1 both gone, c must hang from the nearest kept ancestor, the unnamed node that
    // is already the parent of e.
    EXPECT_EQ(tree[tree.find("c")]->parent, tree[tree.find("e")]->parent);
    EXPECT_EQ(tree.pr->warnings, std::vector<std::string>{"- 50% internal branches were collapsed.\n"});
}

TEST(DatingCollapse, SupportThresholdAndItsWarnings) {
    // The root's label is read as a support too, so it needs one.
    const char *newick = "((((a:1,b:1)70:1,c:1)71:1,d:1)90:1,e:1)100;";
    Tree tree;
    // Every branch has length 1, so only support can remove a node. The limit is inclusive: 70
    // goes, 71 and 90 stay, and 1 of 3 branches is 33.3333%.
    readTree(tree, newick);
    tree.pr->nullBlen = 0.001;
    tree.pr->minSupport = 70;
    const std::string out = collapseAndCapture(tree);
    EXPECT_EQ(out, "Collapse 1 (over 3) internal branches having branch length <= 0.001\n (settable "
                   "via option -l) or support value <= 70\n (settable via option -S)\n");
    EXPECT_EQ(tree.find("70"), -1);
    EXPECT_NE(tree.find("71"), -1);
    EXPECT_EQ(tree.pr->warnings, std::vector<std::string>{"- 33.3333% internal branches were collapsed.\n"});

    // One label is not a number and the other overflows a double. Either one switches the support
    // test off for the whole tree: the node labelled 70 would qualify but stays, and the report
    // drops its support clause.
    for (const char *label : {"abc", "1e999"}) {
        Tree unreadable;
        readTree(unreadable, std::string("((((a:1,b:1)70:1,c:1)") + label + ":1,d:1)90:1,e:1)100;");
        unreadable.pr->nullBlen = 0.001;
        unreadable.pr->minSupport = 70;
        const std::string text = collapseAndCapture(unreadable);
        EXPECT_EQ(text, "Collapse 0 (over 3) internal branches having branch length <= 0.001\n "
                        "(settable via option -l)\n") << label;
        EXPECT_EQ(unreadable.pr->warnings,
                  std::vector<std::string>{"- Can not read support values, invalid arguments\n"});
        EXPECT_EQ(unreadable.inner(), 4);
    }
}

TEST(DatingCollapse, TenPercentLimitAndRenumbering) {
    // Twelve tips on a caterpillar: eleven internal nodes, ten internal branches.
    std::string newick = "a0:1";
    // Wraps the tree in one more node per step. Only n5 gets a short branch, and the last node,
    // n11, is the root and has no length.
    for (int i = 1; i < 12; i++)
        newick = "(" + newick + ",a" + std::to_string(i) + ":1)" + (i < 11 ? "n" + std::to_string(i) + ":" + (i == 5 ? "0.0001" : "1") : "n11") ;
    newick += ";";
    Tree tree;
    readTree(tree, newick);
    ASSERT_EQ(tree.inner(), 11);
    tree.pr->nullBlen = 0.001;
    collapseAndCapture(tree);
    EXPECT_EQ(tree.inner(), 10);
    // One of ten branches is exactly 10%, which does not warn; a warning needs a larger share.
    EXPECT_TRUE(tree.pr->warnings.empty());
    // Internal nodes are numbered as they are reached from the root.
    for (int i = 1; i < tree.inner(); i++) EXPECT_LT(tree[i]->parent, i);
    // Tips are numbered after the internal nodes, and their labels start with a while internal
    // ones start with n.
    for (int t = tree.inner(); t <= tree.N(); t++) EXPECT_EQ(tree[t]->label[0], 'a');
}

TEST(DatingCollapse, OutgroupsKeepTheRootBranches) {
    Tree tree;
    // All three internal branches are short, but y and z are children of the root. With an
    // outgroup file set only x goes, leaving the root, y and z.
    readTree(tree, "(((a:1,b:1)x:0.0001,c:1)y:0.0001,(d:1,e:1)z:0.0001);");
    tree.pr->nullBlen = 0.001;
    tree.pr->outgroupFile = "outgroups";
    collapseAndCapture(tree);
    EXPECT_EQ(tree.inner(), 3);
    EXPECT_NE(tree.find("y"), -1);
    EXPECT_NE(tree.find("z"), -1);
    EXPECT_EQ(tree.find("x"), -1);
    // Once the outgroups are to be removed, the root's branches lose that protection, and a second
    // pass over the same tree leaves the root alone.
    tree.pr->removeOutgroups = true;
    collapseAndCapture(tree);
    EXPECT_EQ(tree.inner(), 1);
}
