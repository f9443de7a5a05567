/*
 * Moves the root of a tree held as an array of nodes by rewriting parent links, child lists and
 * branch lengths, with node 0 kept as the slot of the root. The rerooting functions read a source
 * tree and write a target of the same size: they reverse the links on the path from the new root
 * branch up to the old root, and join the two old root branches into one. The bool overloads go
 * through rerootInto, then refresh the root variance and the constraints for the new shape.
 */
#include "dating/rooting.h"

#include <algorithm>
#include <vector>

#include "dating/datefile.h"
#include "dating/treeutils.h"
#include "dating/variance.h"

namespace lsd {

namespace {

void makeFreshRoot(Node *root) {
    root->parent = -1;
    root->constraintType = 'n';
    root->label.clear();
    root->minBranchLength = 0;
    root->rateGroup = 0;
    root->children.clear();
}

// x's new children: first, then x's source children other than prev, in source order.
void setChildren(Node **source, Node **target, int x, int first, int prev) {
    std::vector<int> children{first};
    for (int c : source[x]->children)
        if (c != prev) children.push_back(c);
    target[x]->children = children;
}

// Reroots the source into the target on the branch above r; fills the optional parent and
// branch maps; returns the length of the branch that now carries the root.
double rerootInto(int r, int c1, int c2, Pr *pr, Node **source, Node **target, int *parents,
                  int *branchMap) {
    const int N = pr->branchCount;
    // Has to come before the links are rewritten: a search passes the same target for many
    // candidates, and the last one left its reversed path there.
    cloneInternalNodes(pr, source, target);
    if (branchMap)
        for (int i = 0; i <= N; i++) branchMap[i] = i;
    double br;
    if (r == c1 || r == c2) {
        br = source[c1]->branchLength + source[c2]->branchLength;
        // Both root children carry the whole length br, not a half each; the place of the root
        // along the branch is left to the solve that follows.
        target[c1]->branchLength = br;
        target[c2]->branchLength = br;
    } else {
        target[0]->label.clear();
        target[0]->parent = -1;
        const int pr0 = source[r]->parent;
        target[r]->parent = 0;
        target[pr0]->parent = 0;
        target[0]->children = {r, pr0};
        if (branchMap) branchMap[pr0] = r;
        int prev = r, x = pr0, y = source[x]->parent;
        // Turns the path upside down. With 0->{1,4}, 1->{2,5}, 2->{3,6} and r = 3, the first x is
        // 2 and y is 1: node 2 gets children {1,6}, node 1 hangs below 2 and takes over the length
        // of source branch 2, so branchMap[1] = 2. Then y is 0 and the walk ends with x = 1.
        while (y != 0) {
            setChildren(source, target, x, y, prev);
            target[y]->parent = x;
            target[y]->branchLength = source[x]->branchLength;
            if (branchMap) branchMap[y] = x;
            prev = x;
            x = y;
            y = source[y]->parent;
        }
        // x is now the old root child on the path and s the other one. The old root vanishes
        // between them, so s hangs below x with both lengths added.
        const int s = c1 != x ? c1 : c2;
        target[s]->parent = x;
        setChildren(source, target, x, s, prev);
        target[s]->branchLength = source[s]->branchLength + source[x]->branchLength;
        br = source[r]->branchLength;
        target[r]->branchLength = br;
        target[pr0]->branchLength = br;
    }
    if (parents)
        for (int i = 0; i <= N; i++) parents[i] = target[i]->parent;
    return br;
}

} // namespace

// Needs node 1 as the top of the unrooted tree, with at least one child, and slot 0 allocated. The
// root goes in the middle of the branch from 1 to its first child, which leaves node 1's child
// list because it is now its sibling.
void unrooted2rooted(Pr *&pr, Node **nodes) {
    const int c = nodes[1]->children.front();
    makeFreshRoot(nodes[0]);
    nodes[0]->children = {1, c};
    const double half = nodes[c]->branchLength / 2;
    nodes[c]->branchLength = half;
    nodes[1]->branchLength = half;
    nodes[c]->parent = 0;
    nodes[1]->parent = 0;
    nodes[1]->children.erase(nodes[1]->children.begin());
    pr->rooted = true;
}

// Takes over the array: the old nodes are freed and the caller must go on with the returned ones.
// Parent, length and label are carried over, and the child lists are rebuilt from the parents. r
// has to be a neighbour of node 1.
Node **unrooted2rootedS(Pr *&pr, Node **nodes, int r) {
    const int n = pr->branchCount + 1;
    Node **rooted = new Node *[n];
    for (int i = 0; i < n; i++) {
        rooted[i] = new Node();
        rooted[i]->parent = nodes[i]->parent;
        rooted[i]->branchLength = nodes[i]->branchLength;
        rooted[i]->label = nodes[i]->label;
    }
    makeFreshRoot(rooted[0]);
    const double half = nodes[r]->branchLength / 2;
    rooted[r]->branchLength = half;
    rooted[1]->branchLength = half;
    rooted[r]->parent = 0;
    rooted[1]->parent = 0;
    freeNodes(nodes, n);
    pr->rooted = true;
    computeSuc_polytomy(pr, rooted);
    return rooted;
}

// Needs node 1 to be a child of the root. The other child is appended to node 1's children, while
// unrooted2rooted takes the front one, so undoing and redoing the root can put it on another
// branch.
void rooted2unrooted(Pr *&pr, Node **nodes) {
    const std::vector<int> &rootChildren = nodes[0]->children;
    const int c = rootChildren[0] != 1 ? rootChildren[0] : rootChildren[1];
    nodes[1]->parent = -1;
    nodes[c]->parent = 1;
    nodes[1]->children.push_back(c);
    nodes[c]->branchLength += nodes[1]->branchLength;
    pr->rooted = false;
}

// Sets parents, lengths and labels but no child lists. Unlike rerootInto it gives each root child
// half of the branch: 0.2 and 0.4 become 0.3 and 0.3. Returns the root child opposite r.
int reroot_rootedtree(int r, Pr *pr, Node **source, Node **&target) {
    for (int i = 0; i < pr->innerNodeCount; i++) {
        target[i]->parent = source[i]->parent;
        target[i]->branchLength = source[i]->branchLength;
        target[i]->label = source[i]->label;
    }
    const int c1 = source[0]->children[0], c2 = source[0]->children[1];
    if (r == c1 || r == c2) {
        for (int i = 0; i <= pr->branchCount; i++) {
            target[i]->parent = source[i]->parent;
            target[i]->branchLength = source[i]->branchLength;
        }
        const double mean = (source[c1]->branchLength + source[c2]->branchLength) * 0.5;
        target[c1]->branchLength = mean;
        target[c2]->branchLength = mean;
        return r == c1 ? c2 : c1;
    }
    target[0]->label.clear();
    target[0]->parent = -1;
    const int p = source[r]->parent;
    target[r]->parent = 0;
    target[p]->parent = 0;
    int x = p;
    while (source[x]->parent != 0) {
        const int y = source[x]->parent;
        target[y]->parent = x;
        target[y]->branchLength = source[x]->branchLength;
        x = y;
    }
    const int s = c1 != x ? c1 : c2;
    target[s]->parent = x;
    target[s]->branchLength = source[s]->branchLength + source[x]->branchLength;
    target[r]->branchLength = source[r]->branchLength * 0.5;
    target[p]->branchLength = source[r]->branchLength * 0.5;
    return p;
}

bool reroot_rootedtree(double &br, int r, int c1, int c2, Pr *pr, Node **source,
                       Node **&target) {
    br = rerootInto(r, c1, c2, pr, source, target, nullptr, nullptr);
    computeVarianceEstimateRoot(pr, target, br);
    return initConstraint(pr, target);
}

bool reroot_rootedtree(double &br, int r, int c1, int c2, Pr *pr, Node **source,
                       Node **&target, int *&parents, int *&branchMap) {
    br = rerootInto(r, c1, c2, pr, source, target, parents, branchMap);
    computeVarianceEstimateRoot(pr, target, br);
    return initConstraint(pr, target);
}

bool reroot_rootedtree(double &br, int r, Pr *pr, Node **&nodes) {
    const int c1 = nodes[0]->children[0], c2 = nodes[0]->children[1];
    Node **copy = cloneLeaves(pr, nodes, 0);
    const bool consistent = reroot_rootedtree(br, r, c1, c2, pr, nodes, copy);
    // The source is read during the whole reroot, so it is freed only now; pointers the caller
    // kept into the old array are dead after this.
    freeNodes(nodes, pr->branchCount + 1);
    nodes = copy;
    return consistent;
}

} // namespace lsd
