// Tree utilities of the dating code and the dated tree writers.
#include <gtest/gtest.h>

#include "dating/collapse.h"
#include "dating/treewriters.h"
#include "dating_fixtures.h"

using dating_test::readTree;
using dating_test::Tree;

TEST(DatingTreeUtils, ChildrenListsAndTraversals) {
    // Root 0 with tips 4, 5 and internal node 1 whose tips are 2 and 3.
    Tree tree;
    tree.pr->rooted = true;
    // Internal nodes take the low indices and tips follow. With 2 internal nodes and 5 branches,
    // indices 0 and 1 are internal, 2 to 5 are tips, and the arrays hold branchCount + 1 = 6
    // entries.
    tree.pr->innerNodeCount = 2;
    tree.pr->branchCount = 5;
    tree.nodes = new lsd::Node *[6];
    const int parents[] = {-1, 0, 1, 1, 0, 0};
    for (int i = 0; i < 6; i++) {
        tree.nodes[i] = new lsd::Node();
        tree.nodes[i]->parent = parents[i];
    }
    lsd::computeSuc_polytomy(tree.pr, tree.nodes);
    // Children come out in descending index order, and the traversals below inherit it, so
    // changing that order breaks their expected lists too.
    EXPECT_EQ(tree[0]->children, (std::vector<int>{5, 4, 1}));
    EXPECT_EQ(tree[1]->children, (std::vector<int>{3, 2}));
    EXPECT_EQ(lsd::preorder_polytomy(tree.pr, tree.nodes), (std::list<int>{0, 1}));
    EXPECT_EQ(lsd::postorder_polytomy(tree.pr, tree.nodes), (std::list<int>{1, 0}));
    EXPECT_EQ(lsd::preorder_polytomy_withTips(tree.pr, tree.nodes), (std::list<int>{0, 5, 4, 1, 3, 2}));
    int first[2], second[2];
    // There are only two slots per node, so the root's middle child, 4, lands in neither array.
    lsd::computeSuc(parents, first, second, 6, 2);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(second[0], 5); // a binary view keeps the last child seen second
    EXPECT_EQ(first[1], 2);
    EXPECT_EQ(second[1], 3);
    EXPECT_EQ(lsd::mrca(tree.nodes, std::vector<int>{2, 3}), 1);
    // A lone tip yields its parent, not itself, whereas a list that already holds the ancestor of
    // its other members, as {2, 1} below, yields that ancestor.
    EXPECT_EQ(lsd::mrca(tree.nodes, std::vector<int>{2}), 1);
    EXPECT_EQ(lsd::mrca(tree.nodes, std::vector<int>{3, 4}), 0);
    EXPECT_EQ(lsd::mrca(tree.nodes, std::vector<int>{2, 1}), 1);
    EXPECT_EQ(lsd::intersect(std::list<int>{1, 2, 3}, std::list<int>{1, 2, 4}), (std::list<int>{1, 2}));
    // Both lists contain 1, yet the result is empty: the list overload keeps what the two share
    // from the front, and 1 differs from 3 at once. The vector overload below goes by membership
    // and repeats 2 as often as the second argument does.
    EXPECT_TRUE(lsd::intersect(std::list<int>{1, 2}, std::list<int>{3, 1}).empty());
    EXPECT_EQ(lsd::intersect(std::vector<int>{1, 2}, std::vector<int>{2, 3, 2}), (std::vector<int>{2, 2}));
    double values[] = {3, 1, 2, 0};
    // The count limits the sort to the first three values, so the trailing 0 must stay in place
    // although it is the smallest.
    lsd::sort(values, 3);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[2], 3);
    EXPECT_EQ(values[3], 0);
}

TEST(DatingTreeUtils, DownwardRedatingMarksConstrainedChildren) {
    Tree tree;
    readTree(tree, "((a:1,b:1)x:1,c:1);");
    const int x = tree.find("x"), a = tree.find("a"), b = tree.find("b");
    tree[0]->date = 10;
    tree[x]->minBranchLength = 2;
    tree[a]->minBranchLength = 0.5;
    // Only a is activated, so the walk down from x must redate a and leave b out.
    lsd::activeTC(tree[a]);
    const std::list<int> down = lsd::down_polytomy(x, tree.pr, tree.nodes);
    // x precedes a because a's date builds on x's new one: 10 + 2 = 12, then 12 + 0.5 = 12.5.
    EXPECT_EQ(down, (std::list<int>{x, a}));
    EXPECT_EQ(tree[x]->date, 12);
    EXPECT_EQ(tree[a]->date, 12.5);
    EXPECT_TRUE(lsd::markLeaf(tree[a]));
    EXPECT_FALSE(lsd::markLeaf(tree[b]));
}

TEST(DatingTreeUtils, HeightsDistancesAndTopology) {
    Tree tree;
    readTree(tree, "((a:1,b:2)x:3,c:4);");
    const std::vector<double> dist = lsd::rtt(tree.pr, tree.nodes);
    EXPECT_EQ(dist[tree.find("a")], 4);
    EXPECT_EQ(dist[tree.find("c")], 4);
    EXPECT_EQ(dist[tree.find("x")], 3);
    // Dates all negative: ages count from 0.
    tree.pr->rate = 0.5;
    const double dates[] = {-30, -20, -5, -10, -10}; // root, x, c, b, a
    for (int i = 0; i <= tree.N(); i++) tree[i]->date = dates[i];
    // Branch lengths are overwritten with rate x elapsed time: x gets 0.5 x (-20 + 30) = 5 and c
    // gets 0.5 x (-5 + 30) = 12.5.
    lsd::calculate_tree_height(tree.pr, tree.nodes);
    EXPECT_EQ(tree[tree.find("x")]->branchLength, 5);
    EXPECT_EQ(tree[tree.find("c")]->branchLength, 12.5);
    EXPECT_EQ(tree[0]->height, 12.5);
    // Height is measured from the level of the farthest tip, c, not from the tips below x: 12.5 -
    // 5 = 7.5.
    EXPECT_EQ(tree[tree.find("x")]->height, 7.5);
    EXPECT_EQ(tree[0]->age, 30);
    EXPECT_EQ(tree[tree.find("a")]->age, 10);

    Tree other;
    readTree(other, "((a:1,b:2)x:3,c:4);");
    // The lengths of the first tree were replaced above, so a match here shows that only shape and
    // labels count.
    EXPECT_TRUE(lsd::checkTopology(tree.pr, tree.nodes, other.nodes));
    Tree swapped;
    readTree(swapped, "((a:1,c:2)x:3,b:4);");
    EXPECT_FALSE(lsd::checkTopology(tree.pr, tree.nodes, swapped.nodes));
    EXPECT_EQ(lsd::getPosition(tree.nodes, "b", 0, tree.N() + 1), tree.find("b"));
    // b has index 3, outside the searched range, and an absent label gives -1 instead of ending
    // the run.
    EXPECT_EQ(lsd::getPosition(tree.nodes, "b", 0, 2), -1);
}

TEST(DatingTreeUtilsDeath, ErrorPaths) {
    // EXPECT_EXIT runs the call in a child process and matches the pattern against its stderr, so
    // the test itself survives the exit.
    EXPECT_EXIT(lsd::myExit("bad %s %d\n", "thing", 3), testing::ExitedWithCode(2),
                "^ERROR: bad thing 3\n$");
    Tree tree;
    readTree(tree, "((a:1,a:2)x:3,c:4);");
    EXPECT_EXIT(lsd::getPosition(tree.nodes, "a", 0, tree.N() + 1), testing::ExitedWithCode(2),
                "^ERROR: There are at least two nodes that have the same label a\n$");
}

TEST(DatingWriters, NewickAndNexus) {
    // Root with children (x, c), x with children (a, b); dates 2000, 2001, 2002.
    Tree tree;
    readTree(tree, "((a:1,b:1):1,c:2);");
    // The writers follow the order of the children lists, so setting it by hand makes the output
    // match the input string.
    tree[0]->children = {1, tree.find("c")};
    tree[1]->children = {tree.find("a"), tree.find("b")};
    tree[0]->date = 2000;
    tree[1]->date = 2001;
    for (const char *tip : {"a", "b", "c"}) tree[tree.find(tip)]->date = 2002;
    tree.pr->outDateFormat = 1;
    EXPECT_EQ(lsd::nexusDate(0, tree.pr, tree.nodes),
              "((a[&date=\"2002\"]:1,b[&date=\"2002\"]:1)[&date=\"2001\"]:1,c[&date=\"2002\"]:2)"
              "[&date=\"2000\"];\n");
    int tips = 0;
    EXPECT_EQ(lsd::newick(0, 0, tree.pr, tree.nodes, tips), "((a:1,b:1):1,c:2);\n");
    EXPECT_EQ(tips, 3);
    // The writer adds to the counter it is given, so it is reset before each call.
    tips = 0;
    // The start node's own branch length is left out, even though node 1 has a parent.
    EXPECT_EQ(lsd::newick(1, 1, tree.pr, tree.nodes, tips), "(a:1,b:1);\n");
    EXPECT_EQ(tips, 2);
    tips = 0;
    const int c = tree.find("c");
    // Starting at a tip gives a bare fragment: its length is kept, but there is no semicolon or
    // newline.
    EXPECT_EQ(lsd::newick(c, c, tree.pr, tree.nodes, tips), "c:2");
    EXPECT_EQ(tips, 1);

    // Intervals: a fixed tip carries its date only, a bounded tip both intervals.
    const int a = tree.find("a"), b = tree.find("b");
    tree[a]->constraintType = 'p';
    tree[b]->constraintType = 'b';
    // One entry per node, indexed like the nodes: root, internal node, c, b, a. So b, at index 3,
    // shows heights 3 to 4.5.
    std::vector<double> L(5), U(5), HL(5), HU(5);
    for (int i = 0; i < 5; i++) {
        L[i] = tree[i]->date - 0.5;
        U[i] = tree[i]->date + 0.25;
        HL[i] = i;
        HU[i] = i + 1.5;
    }
    tree.pr->outDateFormat = 2;
    // Changed after the intervals were filled, so b keeps the interval around 2002. Its written
    // length becomes 2002.5 - 2001 = 1.5, which shows that lengths here follow the dates and not
    // the input.
    tree[b]->date = 2002.5;
    const std::string text = lsd::nexusICDate(0, tree.pr, tree.nodes, L.data(), U.data(), HL.data(), HU.data());
    EXPECT_EQ(text,
              "((a[&date=2002]:1,b[&date=\"2002-07-02\",CI_height={3,4.5},CI_date={2001-07-02,"
              "2002-04-01}]:1.5)[&date=\"2001\",CI_height={1,2.5},CI_date=\"{2000-07-02,2001-04-01}\"]:1,"
              "c[&date=\"2002\",CI_height={2,3.5},CI_date={2001-07-02,2002-04-01}]:2)[&date=\"2000\","
              "CI_height={0,1.5},CI_date=\"{1999-07-02,2000-04-01}\"];\n");
    tree.pr->outDateFormat = 3;
    EXPECT_EQ(lsd::nexusDate(b, tree.pr, tree.nodes), "b[&date=\"2002-07\"]:1.5");
}

TEST(DatingWriters, LaddersOfAnyDepth) {
    // 200000 tips on a ladder whose internal branches are all too short to keep.
    const int tips = 200000;
    std::string newick;
    // For three tips this builds ((t0:1,t1:1):0,t2:1); so each further tip adds one level of
    // nesting.
    for (int i = 1; i < tips; i++) newick += "(";
    newick += "t0:1";
    for (int i = 1; i < tips; i++) newick += ",t" + std::to_string(i) + ":1)" + (i + 1 < tips ? ":0" : ";");
    Tree tree;
    readTree(tree, newick);
    ASSERT_EQ(tree.inner(), tips - 1);
    int count = 0;
    const std::string text = lsd::newick(0, 0, tree.pr, tree.nodes, count);
    EXPECT_EQ(count, tips);
    // The extra character is the newline after the semicolon. Comparing sizes holds whatever order
    // the children are written in.
    EXPECT_EQ(text.size(), newick.size() + 1);
    // The threshold lies between the internal lengths of 0 and the tip lengths of 1, so every
    // internal branch collapses and every tip ends up directly under the root.
    tree.pr->nullBlen = 0.5;
    testing::internal::CaptureStdout();
    lsd::collapseUnInformativeBranches(tree.pr, tree.nodes, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tree.inner(), 1);
    EXPECT_EQ(tree[0]->children.size(), static_cast<size_t>(tips));
}
