// Rate groups: the partition text, the external-branch group and the assignment to branches.
#include <gtest/gtest.h>

#include <set>

#include "dating/rategroups.h"
#include "dating_fixtures.h"

using dating_test::readTree;
using dating_test::Tree;

namespace {

// Six inner nodes and seven tips, so twelve branches. A lies under n1 and B under n5, which makes
// the root their common ancestor; the full-cover test depends on that.
const char *const EXAMPLE =
    "((A:0.12,D:0.12)n1:0.3,((B:0.3,C:0.5)n2:0.4,(E:0.5,(F:0.2,G:0.3)n3:0.33)n4:0.22)n5:0.2)root;";

// Labels of the nodes whose branch is in the group, from a plain walk of the subtree.
std::set<std::string> branchesIn(const Tree &tree, int group) {
    std::set<std::string> out;
    // Starts at 1 because the root has no branch above it, so its group never shows up in the
    // result.
    for (int i = 1; i <= tree.N(); i++)
        if (tree[i]->rateGroup == group) out.insert(tree[i]->label);
    return out;
}

// Climbs from each node to the root and keeps the node if it meets the named one on the way. This
// gives expected sets without using the code under test. For n4 the result is E, n3, F and G, plus
// n4 itself if withOwn is set.
std::set<std::string> below(const Tree &tree, const std::string &label, bool withOwn) {
    std::set<std::string> out;
    const int top = tree.find(label);
    for (int i = 1; i <= tree.N(); i++)
        for (int x = i; x != -1; x = tree[x]->parent)
            if (x == top && (i != top || withOwn)) out.insert(tree[i]->label);
    return out;
}

void assign(Tree &tree, const std::string &text) {
    std::istringstream in(text);
    lsd::readPartitionFile(in, tree.pr);
    lsd::assignRateGroupToTree(tree.pr, tree.nodes);
}

} // namespace

TEST(DatingRateGroups, ReadingTheText) {
    Tree tree;
    readTree(tree, EXAMPLE);
    // The first name in braces becomes the subtree's root and the rest its tips. Square brackets
    // set the bracketed flag, and the tab and the blank before the closing brace must not produce
    // extra tips.
    std::istringstream in("g1 2 {a}\ngroup2 1.5 {X a b} {[Y] c\td }\n");
    lsd::readPartitionFile(in, tree.pr);
    // Index 0 belongs to the main group, which the file does not name. The multiplier of
    // rateGroups[k] is therefore rateMultipliers[k + 1].
    EXPECT_EQ(tree.pr->rateMultipliers, (std::vector<double>{1.0, 2.0, 1.5}));
    ASSERT_EQ(tree.pr->rateGroups.size(), 2u);
    const lsd::Part *first = tree.pr->rateGroups[0];
    // The name keeps the blank that ended the word, so code that compares or prints group names
    // has to allow for it.
    EXPECT_EQ(first->name, "g1 ");
    ASSERT_EQ(first->subtrees.size(), 1u);
    EXPECT_EQ(first->subtrees[0]->root->name, "a");
    EXPECT_TRUE(first->subtrees[0]->tips.empty());
    const lsd::Part *second = tree.pr->rateGroups[1];
    ASSERT_EQ(second->subtrees.size(), 2u);
    EXPECT_EQ(second->subtrees[0]->root->name, "X");
    ASSERT_EQ(second->subtrees[0]->tips.size(), 2u);
    EXPECT_EQ(second->subtrees[0]->tips[1]->name, "b");
    EXPECT_TRUE(second->subtrees[1]->root->bracketed);
    EXPECT_EQ(second->subtrees[1]->root->name, "Y");
    EXPECT_EQ(second->subtrees[1]->tips.size(), 2u);

    // Reading stops at the first word that is not a number, so the 7 after x is not returned.
    EXPECT_EQ(lsd::read_double_from_line("0.004 0.5 x 7"), (std::vector<double>{0.004, 0.5}));
    EXPECT_TRUE(lsd::read_double_from_line("x").empty());
}

TEST(DatingRateGroups, SubtreeBranchSets) {
    struct Case {
        const char *text;
        std::vector<std::pair<int, std::set<std::string>>> groups;
    };
    Tree shape;
    readTree(shape, EXAMPLE);
    const std::set<std::string> underN4 = below(shape, "n4", false);
    const std::set<std::string> withN4 = below(shape, "n4", true);
    // Leaves n5, n2, B and C. Where subtrees are nested, the inner one keeps its own branches and
    // the outer group gets the remainder.
    std::set<std::string> n5only = below(shape, "n5", true);
    for (const std::string &label : withN4) n5only.erase(label);
    const Case cases[] = {
        {"g1 1 {n4}\n", {{1, underN4}}},
        {"g1 1 {[n4]}\n", {{1, withN4}}},
        // Nested subtrees, in either order of the lines.
        {"g1 1 {[n5]}\ng2 1 {[n4]}\n", {{1, n5only}, {2, withN4}}},
        {"g2 1 {[n4]}\ng1 1 {[n5]}\n", {{2, n5only}, {1, withN4}}},
        // A subtree that ends at n3: n3's own branch is in, the branches below it not.
        {"g1 1 {n4 n3}\n", {{1, {"E", "n3"}}}},
        // A subtree named by tips: the tips and what lies below their common ancestor's children.
        {"g1 1 {F G}\n", {{1, {"F", "G"}}}},
    };
    for (const Case &c : cases) {
        Tree tree;
        readTree(tree, EXAMPLE);
        assign(tree, c.text);
        for (const auto &group : c.groups)
            EXPECT_EQ(branchesIn(tree, group.first), group.second) << c.text << group.first;
        // A second assignment gives the same groups.
        std::vector<int> first;
        // Solving assigns groups repeatedly, so the result must not depend on the groups left by
        // an earlier pass. Index 0 is included to compare the root's value too.
        for (int i = 0; i <= tree.N(); i++) first.push_back(tree[i]->rateGroup);
        lsd::assignRateGroupToTree(tree.pr, tree.nodes);
        for (int i = 0; i <= tree.N(); i++) EXPECT_EQ(tree[i]->rateGroup, first[i]) << c.text;
        // A, D and n1 are outside the groups in these rows, so the main group still has branches
        // and keeps the multiplier 1.
        EXPECT_EQ(tree.pr->rateMultipliers[0], 1.0) << c.text;
    }
}

TEST(DatingRateGroups, OverlapsAndFullCover) {
    Tree tree;
    readTree(tree, EXAMPLE);
    testing::internal::CaptureStdout();
    // Both lines claim the same subtree. The later one takes all its branches and the first group
    // ends up empty. The two blanks after g2 in the warning come from the blank kept in the name.
    assign(tree, "g1 1 {n4}\ng2 1 {n4}\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: g2  there are overlapped subtrees in the partition file\n");
    EXPECT_EQ(branchesIn(tree, 2), below(tree, "n4", false));
    EXPECT_TRUE(branchesIn(tree, 1).empty());
    for (const char *text : {"g1 1 {mrca(A,B)}\n", "g1 1 {[mrca(A,B)]}\n"}) {
        Tree whole;
        readTree(whole, EXAMPLE);
        assign(whole, text);
        // The value -1 marks a main group without branches. The bracketed form gives the same
        // result, because the root has no branch of its own to add.
        EXPECT_EQ(whole.pr->rateMultipliers[0], -1.0) << text;
        EXPECT_EQ(branchesIn(whole, 0), std::set<std::string>{}) << text;
    }
    // The main group is empty only while the groups cover every branch: a common ancestor that
    // is the root under one rooting (as a root search tries them) is not under the next.
    Tree both, part;
    readTree(both, EXAMPLE);
    readTree(part, "((A:0.12,B:0.3)x:0.1,(C:0.5,D:0.12)y:0.2)r;");
    assign(both, "g1 1 {mrca(A,B)}\n");
    ASSERT_EQ(both.pr->rateMultipliers[0], -1.0);
    // Copies pointers, so both trees now refer to the same Part objects. The multipliers are
    // copied with their -1, which lets the next assignment show that the marker is reset.
    part.pr->rateGroups = both.pr->rateGroups;
    part.pr->rateMultipliers = both.pr->rateMultipliers;
    lsd::assignRateGroupToTree(part.pr, part.nodes);
    EXPECT_EQ(part.pr->rateMultipliers[0], 1.0);
    // In this tree A and B meet at x, so x, y, C and D stay in the main group.
    EXPECT_EQ(branchesIn(part, 1), (std::set<std::string>{"A", "B"}));
    // The Part objects came from the other tree, so this list is emptied before the two trees are
    // destroyed and just one of them still holds the pointers.
    part.pr->rateGroups.clear();
}

TEST(DatingRateGroups, ExternalBranches) {
    Tree tree;
    readTree(tree, EXAMPLE);
    lsd::splitExternalBranches(tree.pr, tree.nodes);
    ASSERT_EQ(tree.pr->rateGroups.size(), 1u);
    EXPECT_EQ(tree.pr->rateGroups[0]->name, "externalBranches");
    // One subtree for each of the seven tips.
    EXPECT_EQ(tree.pr->rateGroups[0]->subtrees.size(), 7u);
    EXPECT_EQ(tree.pr->rateMultipliers, (std::vector<double>{1.0, 1.0}));
    lsd::assignRateGroupToTree(tree.pr, tree.nodes);
    // Tips have the indices from inner() upwards, so the index alone tells which branches are
    // external.
    for (int i = 1; i <= tree.N(); i++) EXPECT_EQ(tree[i]->rateGroup, i >= tree.inner() ? 1 : 0) << i;
    // Assigning again (as every solve does) changes nothing.
    lsd::assignRateGroupToTree(tree.pr, tree.nodes);
    for (int i = 1; i <= tree.N(); i++) EXPECT_EQ(tree[i]->rateGroup, i >= tree.inner() ? 1 : 0) << i;
}

TEST(DatingRateGroupsDeath, BadLines) {
    // The messages are regular expressions, which is why literal braces are escaped. The first two
    // have no closing $ and so match just the beginning of the output.
    struct Case {
        const char *text, *message;
    };
    const Case cases[] = {
        {"g1 x {a}\n", "^ERROR: Error in the partition file: after the group name must be a positive real"},
        {"g1 -1 {a}\n", "^ERROR: Error in the partition file: after the group name must be a positive real"},
        {"g1 1 {A}\n\ng2 1 {B}\n", "^ERROR: Line 2 of the partition file is empty.\n$"},
        {"g1\n", "^ERROR: Line 1 of the partition file ends after the group name: g1\n$"},
        {"g1 1 {A} { }\n", "^ERROR: Line 1 of the partition file has braces without a node: g1 1 \\{A\\} \\{ \\}\n$"},
    };
    for (const Case &c : cases) {
        Tree tree;
        readTree(tree, EXAMPLE);
        std::istringstream in(c.text);
        // The call ends the process with status 2, so it runs in a child process and the loop can
        // go on to the next row.
        EXPECT_EXIT(lsd::readPartitionFile(in, tree.pr), testing::ExitedWithCode(2), c.message) << c.text;
    }
}
