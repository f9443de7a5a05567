// Removing outlier tips and renumbering the tree.
#include <gtest/gtest.h>

#include <map>

#include "dating/datefile.h"
#include "dating/outlierremoval.h"
#include "dating_fixtures.h"

using dating_test::readTree;
using dating_test::Tree;
using dating_test::tipDistances;

namespace {

// Looks up the tip indices before the removal, because remove_outlier_nodes renumbers the nodes
// and replaces the array behind tree.nodes. The variance parameter is set to 0.1 so that a later
// check can expect a variance of branch length plus 0.1.
bool removeTips(Tree &tree, const std::vector<std::string> &labels) {
    tree.pr->outlierNodes.clear();
    for (const std::string &label : labels) tree.pr->outlierNodes.push_back(tree.find(label));
    tree.pr->varianceParameterUsed = 0.1;
    return lsd::remove_outlier_nodes(tree.pr, tree.nodes);
}

// Checks the index order that the dating code relies on: the root at 0, inner nodes below inner(),
// tips from inner() to N(). Parent indices and child lists must agree, and an inner node with a
// single child must not survive.
void expectValidLayout(const Tree &tree) {
    EXPECT_EQ(tree[0]->parent, -1);
    for (int i = 1; i <= tree.N(); i++) {
        ASSERT_GE(tree[i]->parent, 0);
        EXPECT_LT(tree[i]->parent, tree.inner());
    }
    for (int i = 0; i < tree.inner(); i++) {
        EXPECT_GE(tree[i]->children.size(), 2u) << i;
        for (int c : tree[i]->children) EXPECT_EQ(tree[c]->parent, i);
    }
}

} // namespace

TEST(DatingOutlierRemoval, SurvivingTipsKeepTheirDistances) {
    // innerLost counts the inner nodes that vanish because they keep fewer than two children. In
    // the first row x is left with b alone, so b hangs from y with length 2 + 3 = 5. In the fourth
    // row x, w and z go, while y stays with b and g.
    struct Case {
        const char *tree;
        std::vector<std::string> removed;
        int innerLost;
    };
    const Case cases[] = {
        {"(((a:1,b:2)x:3,c:4)y:1,(d:1,e:2)z:1);", {"a"}, 1},
        {"(((a:1,b:2,c:5)x:3,f:4)y:1,(d:1,e:2)z:1);", {"b"}, 0},
        {"(((a:1,b:2)x:3,c:4)y:1,(d:1,e:2)z:1);", {"a", "b"}, 2},
        {"((((a:1,b:2)x:3,c:4)w:2,g:1)y:1,(d:1,e:2)z:1);", {"c", "a", "e"}, 3},
        {"(((a:1,b:2)x:3,c:4)y:1,(d:1,e:2)z:1);", {}, 0},
    };
    for (const Case &c : cases) {
        Tree tree;
        readTree(tree, c.tree);
        // Measured before the removal, since the old node array is replaced by it. Merging
        // branches must add their lengths, so the distances of the remaining tips stay equal.
        auto before = tipDistances(tree);
        for (const std::string &label : c.removed) before.erase(label);
        const int inner = tree.inner(), N = tree.N();
        lsd::Node **old = tree.nodes;
        EXPECT_TRUE(removeTips(tree, c.removed)) << c.tree;
        EXPECT_NE(tree.nodes, old); // always a new array
        EXPECT_EQ(tree.inner(), inner - c.innerLost) << c.tree;
        EXPECT_EQ(tree.N(), N - c.innerLost - static_cast<int>(c.removed.size())) << c.tree;
        EXPECT_EQ(tipDistances(tree), before) << c.tree;
        expectValidLayout(tree);
        // Variances have to be computed after branches are merged: b in the first row must get 5 +
        // 0.1, not 2 + 0.1.
        for (int i = 1; i <= tree.N(); i++)
            EXPECT_DOUBLE_EQ(tree[i]->branchVariance, tree[i]->branchLength + 0.1);
    }
}

TEST(DatingOutlierRemoval, RootChildRemoved) {
    Tree tree;
    readTree(tree, "((a:1,b:2)x:3,c:4);");
    EXPECT_FALSE(removeTips(tree, {"c"})); // x takes the root's place
    EXPECT_EQ(tree.inner(), 1);
    EXPECT_EQ(tree[0]->label, "x");
    // The branch of length 3 above x disappears with the old root, so a is now at distance 1
    // instead of 4.
    EXPECT_EQ(tipDistances(tree), (std::map<std::string, double>{{"a", 1}, {"b", 2}}));

    Tree search;
    readTree(search, "((a:1,b:2,d:3)x:3,c:4);");
    search.pr->rootingMethod = "a";
    EXPECT_TRUE(removeTips(search, {"c"})); // the root moves onto the branch of x's first child
    expectValidLayout(search);
    ASSERT_EQ(search[0]->children.size(), 2u);
    // The order of the root's children is not fixed, so the two are sorted by index: tips start at
    // inner(). The other child is x, which keeps two of its three children, and the split branch
    // has equal halves.
    int tip = search[0]->children[0], rest = search[0]->children[1];
    if (tip < search.inner()) std::swap(tip, rest);
    EXPECT_GE(tip, search.inner());
    EXPECT_EQ(search[rest]->children.size(), 2u);
    EXPECT_DOUBLE_EQ(search[tip]->branchLength, search[rest]->branchLength);

    Tree cherry;
    readTree(cherry, "(a:1,b:2);");
    EXPECT_EXIT(removeTips(cherry, {"a"}), testing::ExitedWithCode(2),
                "^ERROR: Removing outliers leaves fewer than two tips\n$");
}

TEST(DatingOutlierRemoval, ConstraintsAfterRemoval) {
    const char *newick = "(((a:1,b:2)x:3,c:4)y:1,(d:1,e:2)z:1);";
    // A null warning means that no warning may be recorded. The first two rows use rooting method
    // "a" and lose the constraint; the last two keep it.
    struct Case {
        std::vector<std::string> tips;
        const char *method;
        size_t kept;
        const char *warning;
    };
    const Case cases[] = {
        {{"a", "c"}, "a", 0, "- The input date constraint of the node L was ignored due to outliers removal.\n"},
        {{"a", "c", "d"}, "a", 0, "- The tips a are outliers and were removed, that might effect the input date constraint of the node L\n"},
        {{"a", "c"}, "", 1, nullptr},
        {{"a", "c"}, "k", 1, nullptr},
    };
    for (const Case &c : cases) {
        Tree tree;
        readTree(tree, newick);
        tree.pr->rootingMethod = c.method;
        lsd::Date *date = new lsd::Date("L", 'l', 0, -10, 0, -1);
        for (const std::string &label : c.tips) date->tips.push_back(tree.find(label));
        // The common ancestor of a and c is y; adding d makes it the root. The index is valid for
        // the numbering before the removal, so a kept constraint needs a new one.
        date->nodeIndex = lsd::mrca(tree.nodes, date->tips);
        tree.pr->innerDateConstraints.push_back(date);
        removeTips(tree, {"a"});
        ASSERT_EQ(tree.pr->innerDateConstraints.size(), c.kept) << c.method;
        if (c.warning) {
            ASSERT_EQ(tree.pr->warnings.size(), 1u);
            EXPECT_EQ(tree.pr->warnings[0], c.warning);
            EXPECT_EQ(tree[0]->constraintType, 'n');
        } else {
            EXPECT_TRUE(tree.pr->warnings.empty());
        }
        // A kept constraint is tied to its node by index, with the tip list emptied. The node is
        // checked by label because y may have another index after renumbering.
        if (c.kept) {
            EXPECT_TRUE(date->tips.empty());
            EXPECT_EQ(tree[date->nodeIndex]->label, "y");
            EXPECT_EQ(tree[date->nodeIndex]->constraintType, 'l');
        }
        delete date;
    }
    // A spliced-out node's bounds still bound its neighbours.
    Tree tree;
    readTree(tree, newick);
    lsd::Node *x = tree[tree.find("x")];
    x->constraintType = 'b';
    x->lowerBound = 1990;
    x->upperBound = 2000;
    removeTips(tree, {"a"});
    // Looked up again, as both the array and the indices have changed. Tip b lies below x, so it
    // takes over x's lower bound of 1990, while x's upper bound of 2000 says nothing about a
    // descendant.
    const lsd::Node *tipB = tree[tree.find("b")];
    EXPECT_EQ(tipB->constraintType, 'l');
    EXPECT_EQ(tipB->lowerBound, 1990);
}
