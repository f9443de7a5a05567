// Rooting and rerooting against a reroot done here on a plain parent array.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dating/datefile.h"
#include "dating/rooting.h"
#include "dating/variance.h"
#include "dating_fixtures.h"

using dating_test::randomTree;
using dating_test::readTree;
using dating_test::Tree;

namespace {

// Both vectors are indexed by node number, 0 to N. Entry 0 is the root and keeps parent -1 and
// length 0.
struct Plain {
    std::vector<int> parent;
    std::vector<double> length;
};

// The tree as undirected edges with the two root branches merged into one, rooted again on
// the edge above r (the edge joining the root's children when r is one of them).
Plain plainReroot(const Tree &tree, int r, bool halves) {
    const int N = tree.N();
    const int c1 = tree[0]->children[0], c2 = tree[0]->children[1];
    // Each edge is stored under both orders of its ends, so a lookup works whichever end the walk
    // arrives from.
    std::map<std::pair<int, int>, double> edge;
    std::vector<std::vector<int>> next(N + 1);
    auto link = [&](int u, int v, double w) {
        edge[{u, v}] = edge[{v, u}] = w;
        next[u].push_back(v);
        next[v].push_back(u);
    };
    // Branches that touch node 0 are left out here, which keeps the old root out of the graph; its
    // two branches come back as the single edge between c1 and c2.
    for (int i = 1; i <= N; i++)
        if (tree[i]->parent != 0) link(i, tree[i]->parent, tree[i]->branchLength);
    link(c1, c2, tree[c1]->branchLength + tree[c2]->branchLength);
    // The far end of the chosen edge is the old parent of r, except for a child of the root, whose
    // neighbour across the merged edge is its sibling.
    const int other = (r == c1 || r == c2) ? (r == c1 ? c2 : c1) : tree[r]->parent;
    const double whole = edge[{r, other}];
    Plain plain{std::vector<int>(N + 1, -1), std::vector<double>(N + 1, 0.0)};
    plain.parent[r] = plain.parent[other] = 0;
    // Root branches of 1 and 3 merge into 4. Rooting there again gives both sides 4 in the whole
    // form and 2 in the halves form.
    plain.length[r] = plain.length[other] = halves ? whole / 2 : whole;
    std::vector<int> stack{r, other};
    while (!stack.empty()) {
        const int u = stack.back();
        stack.pop_back();
        for (int v : next[u]) {
            // The parent test alone can't stop the walk from crossing the root edge, because r and
            // other both have parent 0, which is in no neighbour list. Without the two extra tests
            // each would be hung below the other.
            if (v == plain.parent[u] || (u == r && v == other) || (u == other && v == r)) continue;
            plain.parent[v] = u;
            plain.length[v] = edge[{u, v}];
            stack.push_back(v);
        }
    }
    return plain;
}

// Random lengths make a branch taken from the wrong place visible, which equal lengths would hide.
void randomLengths(Tree &tree, std::mt19937 &random) {
    std::uniform_real_distribution<double> length(0.01, 1.0);
    for (int i = 1; i <= tree.N(); i++) tree[i]->branchLength = length(random);
}

// Checks the links in both directions. The first loop finds a listed child that names another
// parent; the counts find a child that is missing from its parent's list. Nodes 1 to N must have a
// parent below inner, since it indexes the count vector.
void expectChildrenMatchParents(lsd::Node **nodes, int N, int inner) {
    for (int i = 0; i < inner; i++)
        for (int c : nodes[i]->children) EXPECT_EQ(nodes[c]->parent, i) << i << " " << c;
    std::vector<int> count(inner, 0);
    for (int i = 1; i <= N; i++) count[nodes[i]->parent]++;
    for (int i = 0; i < inner; i++) EXPECT_EQ(static_cast<int>(nodes[i]->children.size()), count[i]);
}

} // namespace

TEST(DatingRooting, EveryRerootMatchesThePlainReroot) {
    std::mt19937 random(21);
    for (int round = 0; round < 12; round++) {
        Tree tree;
        randomTree(tree, 3 + round % 7, random);
        randomLengths(tree, random);
        tree.pr->varianceParameterUsed = 0.1;
        const int c1 = tree[0]->children[0], c2 = tree[0]->children[1];
        // The same source tree serves each r, so a rerooting into target must leave it unchanged;
        // a fresh target is cloned for each form.
        for (int r = 1; r <= tree.N(); r++) {
            const Plain whole = plainReroot(tree, r, false);
            const Plain halves = plainReroot(tree, r, true);
            // Main and mapped forms.
            lsd::Node **target = lsd::cloneLeaves(tree.pr, tree.nodes, 0);
            int *parents = new int[tree.N() + 1];
            int *map = new int[tree.N() + 1];
            double br = 0;
            EXPECT_TRUE(lsd::reroot_rootedtree(br, r, c1, c2, tree.pr, tree.nodes, target, parents, map));
            // br returns the length of the undivided root branch, which both root children also
            // carry in this form.
            EXPECT_DOUBLE_EQ(br, whole.length[r]);
            for (int i = 1; i <= tree.N(); i++) {
                EXPECT_EQ(target[i]->parent, whole.parent[i]) << r << " " << i;
                EXPECT_DOUBLE_EQ(target[i]->branchLength, whole.length[i]) << r << " " << i;
                EXPECT_EQ(parents[i], whole.parent[i]);
                EXPECT_EQ(target[i]->label, tree[i]->label);
                // The map names the source branch each new branch comes from.
                if (whole.parent[i] != 0 && !(tree[i]->parent == 0 && whole.parent[i] != 0)) {
                    // Root children are skipped, and so are the old root's children: one of those
                    // may now hang on the merged branch, whose length is the sum of two source
                    // branches and matches no single one.
                    EXPECT_DOUBLE_EQ(target[i]->branchLength, tree[map[i]]->branchLength) << r << " " << i;
                }
                // The expected variance is the length plus the 0.1 set above. Both root children
                // use the whole root branch, so a br of 0.6 gives 0.7 on each side.
                const double variance = (whole.parent[i] == 0 ? br : whole.length[i]) + 0.1;
                EXPECT_DOUBLE_EQ(target[i]->branchVariance, variance);
            }
            expectChildrenMatchParents(target, tree.N(), tree.inner());
            lsd::freeNodes(target, tree.N() + 1);
            delete[] parents;
            delete[] map;
            // Outgroup form: the root in the middle of the branch.
            target = lsd::cloneLeaves(tree.pr, tree.nodes, 0);
            // This form returns the root's other child instead of filling br, and splits the
            // branch evenly.
            const int other = lsd::reroot_rootedtree(r, tree.pr, tree.nodes, target);
            EXPECT_EQ(halves.parent[other], 0);
            EXPECT_NE(other, r);
            for (int i = 1; i <= tree.N(); i++) {
                EXPECT_EQ(target[i]->parent, halves.parent[i]) << r << " " << i;
                EXPECT_DOUBLE_EQ(target[i]->branchLength, halves.length[i]) << r << " " << i;
            }
            lsd::freeNodes(target, tree.N() + 1);
        }
        // Replica form on a copy of the tree.
        Tree copy;
        // Pr::copy keeps the target's own node and branch counts, so they have to be set by hand
        // before the copy can be used.
        copy.pr->copy(tree.pr);
        copy.pr->innerNodeCount = tree.inner();
        copy.pr->branchCount = tree.N();
        copy.nodes = lsd::cloneLeaves(tree.pr, tree.nodes, 0);
        // This form has no separate source tree and reroots the nodes in place, so the internal
        // nodes must be filled in as well as the leaves.
        lsd::cloneInternalNodes(tree.pr, tree.nodes, copy.nodes);
        const int r = tree.N();
        const Plain whole = plainReroot(tree, r, false);
        double br = 0;
        lsd::reroot_rootedtree(br, r, copy.pr, copy.nodes);
        for (int i = 1; i <= tree.N(); i++) EXPECT_EQ(copy[i]->parent, whole.parent[i]);
    }
}

TEST(DatingRooting, ConstraintsFollowTheirTaxa) {
    Tree tree;
    readTree(tree, "(((a:1,b:1)x:1,c:1)y:1,(d:1,e:1)z:1);");
    lsd::Date date("mrca(d,e)", 'l', 0, 1990, 0, -1);
    // The constraint is tied to its tips, not to a node number, which lets its node be found again
    // after the root moves.
    date.tips = {tree.find("d"), tree.find("e")};
    tree.pr->innerDateConstraints.push_back(&date);
    tree.pr->varianceParameterUsed = 0.1;
    ASSERT_TRUE(lsd::initConstraint(tree.pr, tree.nodes));
    EXPECT_EQ(date.nodeIndex, tree.find("z"));
    // Rooted on the branch of d: the common ancestor of d and e is now the root.
    double br = 0;
    // The new root has d on one side and z, with e below it, on the other. The ancestor of d and e
    // therefore moves from z to node 0, and z must lose its constraint.
    ASSERT_TRUE(lsd::reroot_rootedtree(br, tree.find("d"), tree.pr, tree.nodes));
    EXPECT_EQ(date.nodeIndex, 0);
    EXPECT_EQ(tree[0]->constraintType, 'l');
    // 9 is 8 plus 1 for the lower bound, so the status word is rebuilt along with the constraint
    // type.
    EXPECT_EQ(tree[0]->status, 9);
    EXPECT_EQ(tree[tree.find("z")]->constraintType, 'n');
    // date is declared after tree and is destroyed first, so the list is emptied to leave tree no
    // pointer to it.
    tree.pr->innerDateConstraints.clear();
}

TEST(DatingRooting, UnrootAndRootAgain) {
    Tree tree;
    readTree(tree, "((a:1,b:2)x:3,(c:4,d:5)y:6);");
    const int x = tree.find("x");
    // The checks below use index 1 for y directly, so the numbering is confirmed first.
    ASSERT_EQ(tree.find("y"), 1);
    lsd::rooted2unrooted(tree.pr, tree.nodes);
    EXPECT_FALSE(tree.pr->rooted);
    EXPECT_EQ(tree[1]->parent, -1);
    EXPECT_EQ(tree[x]->parent, 1);
    // Removing the root joins its two branches, 3 + 6 = 9, and x now hangs below y, which becomes
    // the parentless top.
    EXPECT_EQ(tree[x]->branchLength, 9);
    const int first = tree[1]->children[0];
    // Child and length are saved before rooting again, because that step halves the branch and
    // changes the child lists.
    const double firstLength = tree[first]->branchLength;
    lsd::unrooted2rooted(tree.pr, tree.nodes);
    EXPECT_TRUE(tree.pr->rooted);
    EXPECT_EQ(tree[0]->children, (std::vector<int>{1, first}));
    EXPECT_EQ(tree[first]->parent, 0);
    EXPECT_EQ(tree[first]->branchLength, firstLength / 2);
    EXPECT_EQ(tree[1]->branchLength, firstLength / 2);
    expectChildrenMatchParents(tree.nodes, tree.N(), tree.inner());

    Tree unrooted;
    unrooted.pr->rootingMethod = "a";
    std::istringstream in("(a:1,b:2,(c:3,d:4)y:5);");
    // tree2data sets top, and unrooted2rootedS needs it to know where the three-way node is. The
    // returned array replaces the old pointer.
    int top = 0;
    unrooted.nodes = lsd::tree2data(in, unrooted.pr, top);
    unrooted.nodes = lsd::unrooted2rootedS(unrooted.pr, unrooted.nodes, top);
    EXPECT_TRUE(unrooted.pr->rooted);
    EXPECT_EQ(unrooted[unrooted.find("a")]->parent, 0);
    // The root goes on the branch of a, whose length 1 is split into 0.5 for a and 0.5 for node 1.
    EXPECT_EQ(unrooted[unrooted.find("a")]->branchLength, 0.5);
    EXPECT_EQ(unrooted[1]->branchLength, 0.5);
    EXPECT_EQ(unrooted[1]->parent, 0);
    expectChildrenMatchParents(unrooted.nodes, unrooted.N(), unrooted.inner());
}
