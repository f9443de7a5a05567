/*
 * Removes internal branches that are too short or too weakly supported and joins what hung below
 * them to the nearest kept ancestor, which may then have many children. Decisions and child lists
 * are read from the old nodes, while new parents and lengths go into working copies that still use
 * old indices. A map from old to new index, with -1 for a removed node, then drives the building
 * of a compact node array. Internal nodes come before tips in both numberings, and the caller's pr
 * and nodes are replaced at the end.
 */
#include "dating/collapse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "dating/treeutils.h"

namespace lsd {

namespace {

// Meant for internal nodes, as supports are read for those alone. Both limits are inclusive, and
// the length is the original one: with a threshold of 0.01, a branch of 0.008 below a removed one
// of 0.005 goes too, although its working length is 0.013.
bool removedBranch(Node **nodes, int x, double threshold, bool useSupport,
                   const std::vector<double> &supports, const Pr *pr) {
    if (std::fabs(nodes[x]->branchLength) <= threshold) return true;
    return useSupport && supports[x] <= pr->minSupport;
}

// Reads the support values of the internal labels; false when one cannot be read.
bool readSupports(const Pr *pr, Node **nodes, std::vector<double> &supports) {
    // One unreadable label, an empty one included, makes the whole result false, and collapseTree
    // then drops the support test for the entire tree.
    bool readable = true;
    for (int i = firstNode(pr); i < pr->innerNodeCount; i++) {
        const char *text = nodes[i]->label.c_str();
        char *end = nullptr;
        // strtod sets errno on a range error but never clears it, so an old ERANGE would condemn a
        // good label.
        errno = 0;
        const double value = std::strtod(text, &end);
        // A value beyond the range of a double is as unusable as no number at all.
        if (end == text || errno == ERANGE || std::isinf(value)) readable = false;
        else supports[i] = value;
    }
    return readable;
}

// Settles the new parent of everything directly below the kept node i. The parent is stored as an
// old index; collapseTreeReOrder translates it later.
void handleChildren(int i, Pr *pr, Node **nodes, Node **working, int &next, int *map,
                    double threshold, bool useSupport, const std::vector<double> &supports) {
    for (int c : nodes[i]->children) {
        if (c >= pr->innerNodeCount) {
            working[c]->parent = i;
        } else if (removedBranch(nodes, c, threshold, useSupport, supports, pr)) {
            map[c] = -1;
            collapse(i, c, pr, nodes, working, next, map, threshold, useSupport, supports);
        } else {
            working[c]->parent = i;
            map[c] = next++;
        }
    }
}

} // namespace

void collapse(int ancestor, int x, Pr *pr, Node **nodes, Node **working, int &next, int *&map,
              double threshold, bool useSupport, const std::vector<double> &supports) {
    // Depth first, in children order, with an explicit stack: a ladder of short branches may
    // be as deep as the tree is large.
    std::vector<std::pair<int, size_t>> stack{{x, 0}};
    while (!stack.empty()) {
        const int removed = stack.back().first;
        const std::vector<int> &children = nodes[removed]->children;
        if (stack.back().second == children.size()) {
            stack.pop_back();
            continue;
        }
        // The child counter moves on before any push, so the walk resumes at the next sibling once
        // the subtree of c is done.
        const int c = children[stack.back().second++];
        // What hangs below removed branches gains the length of every one of them.
        const double gained = nodes[c]->branchLength + working[removed]->branchLength;
        // working[removed] already holds the lengths of the removed branches above it, so parents
        // must be handled before children. Removed branches of 0.001 and 0.002 above a tip of 0.5
        // give 0.003 and then 0.503.
        working[c]->branchLength = gained;
        if (c >= pr->innerNodeCount) {
            working[c]->parent = ancestor;
        } else if (removedBranch(nodes, c, threshold, useSupport, supports, pr)) {
            map[c] = -1;
            stack.push_back({c, 0});
        } else {
            working[c]->parent = ancestor;
            map[c] = next++;
        }
    }
}

int collapseTree(Pr *pr, Node **nodes, Node **working, int *&map, double threshold,
                 bool &useSupport) {
    const int f = firstNode(pr), K = pr->innerNodeCount, N = pr->branchCount;
    std::vector<double> supports(N + 1, 0.0);
    if (useSupport && !readSupports(pr, nodes, supports)) {
        useSupport = false;
        pr->warnings.push_back("- Can not read support values, invalid arguments\n");
    }
    // The copies carry no child lists; the walk keeps reading those from the old nodes, which stay
    // unchanged.
    for (int i = f; i <= N; i++) {
        Node *w = new Node();
        const Node *src = nodes[i];
        w->parent = src->parent;
        w->branchLength = src->branchLength;
        w->label = src->label;
        w->constraintType = src->constraintType;
        w->lowerBound = src->lowerBound;
        w->upperBound = src->upperBound;
        w->date = src->date;
        if (!pr->rateGroups.empty()) w->rateGroup = src->rateGroup;
        working[i] = w;
    }
    for (int i = 0; i <= N; i++) map[i] = i;
    map[f] = f;
    if (!pr->rooted) map[0] = 0;
    int next = f + 1;
    // When an outgroup is given and kept, the root's own children survive however short their
    // branches are. They are numbered first, and the loop below must visit them even if
    // removedBranch would reject them.
    const bool protectRoot = !pr->outgroupFile.empty() && !pr->removeOutgroups;
    if (protectRoot) {
        for (int c : nodes[f]->children) {
            if (c < K) map[c] = next++;
            working[c]->parent = f;
        }
        for (int i = f + 1; i < K; i++)
            if (!removedBranch(nodes, i, threshold, useSupport, supports, pr) ||
                nodes[i]->parent == f)
                handleChildren(i, pr, nodes, working, next, map, threshold, useSupport, supports);
    } else {
        // The root has no branch to test, so it is always handled. A removed node is skipped
        // because collapse has already passed its children to a kept ancestor.
        for (int i = f; i < K; i++)
            if (i == f || !removedBranch(nodes, i, threshold, useSupport, supports, pr))
                handleChildren(i, pr, nodes, working, next, map, threshold, useSupport, supports);
    }
    const int newInner = next;
    // Tips keep their order and close up behind the kept internal nodes. With K = 5, N = 10 and
    // three internal indices left, tip 5 becomes 3 and tip 10 becomes 8.
    for (int t = K; t <= N; t++) map[t] = newInner + t - K;
    return newInner;
}

void collapseTreeReOrder(Pr *pr, Node **working, Pr *newPr, Node **newNodes, int *&map) {
    const int f = firstNode(pr);
    const bool groups = !pr->rateGroups.empty();
    if (!pr->rooted) newNodes[0] = new Node();
    Node *top = new Node();
    top->parent = -1;
    top->constraintType = working[f]->constraintType;
    top->lowerBound = working[f]->lowerBound;
    top->upperBound = working[f]->upperBound;
    top->date = working[f]->date;
    top->branchLength = 0;
    if (groups) top->rateGroup = working[f]->rateGroup;
    newNodes[f] = top;
    for (int j = f + 1; j <= pr->branchCount; j++) {
        if (map[j] == -1) continue;
        const Node *w = working[j];
        Node *node = new Node();
        // The working parent was set to a kept node, so this lookup never yields -1.
        node->parent = map[w->parent];
        node->branchLength = w->branchLength;
        node->constraintType = w->constraintType;
        node->lowerBound = w->lowerBound;
        node->upperBound = w->upperBound;
        node->date = w->date;
        node->label = w->label;
        if (groups) node->rateGroup = w->rateGroup;
        newNodes[map[j]] = node;
    }
    (void)newPr;
}

void collapseUnInformativeBranches(Pr *&pr, Node **&nodes, bool announce) {
    const int f = firstNode(pr), K = pr->innerNodeCount, N = pr->branchCount;
    bool useSupport = pr->minSupport >= 0;
    Node **working = new Node *[N + 1]();
    int *map = new int[N + 1];
    // collapseTree may clear useSupport, so the message below names the support limit only if it
    // was really applied.
    const int newInner = collapseTree(pr, nodes, working, map, pr->nullBlen, useSupport);
    const int internalBranches = pr->rooted ? K - 1 : K - 2;
    const int removed = K - newInner;
    if (announce) {
        std::cout << "Collapse " << removed << " (over " << internalBranches
                  << ") internal branches having branch length <= " << pr->nullBlen;
        if (useSupport)
            std::cout << "\n (settable via option -l) or support value <= " << pr->minSupport
                      << "\n (settable via option -S)";
        else
            std::cout << "\n (settable via option -l)";
        std::cout << std::endl;
        if (internalBranches > 0 && static_cast<double>(removed) / internalBranches > 0.1) {
            std::ostringstream text;
            text << "- " << removed * 100.0 / internalBranches
                 << "% internal branches were collapsed.\n";
            pr->warnings.push_back(text.str());
        }
    }
    Pr *newPr = new Pr();
    newPr->copy(pr);
    newPr->innerNodeCount = newInner;
    newPr->branchCount = newInner + N - K;
    // The slots start uninitialised; the new indices run without gaps, so collapseTreeReOrder
    // fills them all.
    Node **newNodes = new Node *[newPr->branchCount + 1];
    collapseTreeReOrder(pr, working, newPr, newNodes, map);
    computeSuc_polytomy(newPr, newNodes);
    for (int i = f; i <= N; i++) delete working[i];
    delete[] working;
    delete[] map;
    // The old tree and pr are freed only after everything has been copied out of them. Any other
    // pointer to them is dangling from here on.
    freeNodes(nodes, N + 1);
    delete pr;
    pr = newPr;
    nodes = newNodes;
}

} // namespace lsd
