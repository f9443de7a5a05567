/*
 * Walks and updates an array of nodes linked by parent index, with inner nodes below
 * innerNodeCount and tips from there to branchCount inclusive. computeSuc_polytomy derives the
 * children lists from the parent links, and the traversals and calculate_tree_height read those
 * lists, so they must be rebuilt after parents change. mrca and rtt climb parent links alone and
 * work without the lists. The message functions at the end either stop the run through fatal or
 * write to stderr and return.
 */
#include "dating/treeutils.h"

#include "dating/readers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace lsd {

// Starts at each tip and climbs towards the first node, adding every node to its parent's list on
// the way. With inner nodes 0 and 1, tips 2 and 3 under 1 and tip 4 under 0, the lists become 0:
// {4, 1} and 1: {3, 2}. An inner node with no tip below it is never reached, so it enters no list.
void computeSuc_polytomy(const Pr *pr, Node **nodes) {
    const int f = firstNode(pr);
    const int inner = pr->innerNodeCount;
    std::vector<bool> visited(inner > 0 ? inner : 0, false);
    for (int i = f; i < inner; i++) nodes[i]->children.clear();
    for (int t = pr->branchCount; t >= inner; t--) {
        int x = nodes[t]->parent;
        if (x < 0) continue;
        nodes[x]->children.push_back(t);
        // A visited node already stands in its parent's list, as do its ancestors, so the climb
        // stops there. Without this test an inner node would be listed once per tip below it.
        while (x != f && x >= 0 && !visited[x]) {
            visited[x] = true;
            const int p = nodes[x]->parent;
            if (p < 0) break;
            nodes[p]->children.push_back(x);
            x = p;
        }
    }
}

// The binary form: the lower-numbered child comes first, and a third child would overwrite the
// second. Only firstChild is reset, so secondChild keeps the caller's value for a node with fewer
// than two children.
void computeSuc(const int *parent, int *firstChild, int *secondChild, int count, int innerCount) {
    for (int i = 0; i < innerCount; i++) firstChild[i] = -1;
    for (int i = 0; i < count; i++) {
        const int p = parent[i];
        if (p == -1) continue;
        if (firstChild[p] == -1) firstChild[p] = i;
        else secondChild[p] = i;
    }
}

namespace {

// Returns the first index up to last whose parent is -1. When there is none it returns
// innerNodeCount, which the inner-node walks take as "no root" and answer with an empty list.
int traversalRoot(const Pr *pr, Node **nodes, int last) {
    for (int i = 0; i <= last; i++)
        if (nodes[i]->parent == -1) return i;
    return pr->innerNodeCount;
}

// Iterative walks: trees of 10^5 tips would overflow the stack when recursing.
void preorderFrom(int root, const Pr *pr, Node **nodes, bool withTips, std::list<int> &out) {
    const int inner = pr->innerNodeCount;
    if (!withTips && root >= inner) return;
    std::vector<int> stack{root};
    while (!stack.empty()) {
        const int x = stack.back();
        stack.pop_back();
        out.push_back(x);
        if (x >= inner) continue;
        const std::vector<int> &ch = nodes[x]->children;
        // Pushed in reverse, so that the first child is popped first and the output follows list
        // order.
        for (auto it = ch.rbegin(); it != ch.rend(); ++it)
            if (withTips || *it < inner) stack.push_back(*it);
    }
}

} // namespace

std::list<int> preorder_polytomy(const Pr *pr, Node **nodes) {
    std::list<int> out;
    preorderFrom(traversalRoot(pr, nodes, pr->innerNodeCount - 1), pr, nodes, false, out);
    return out;
}

std::list<int> preorder_polytomy_withTips(const Pr *pr, Node **nodes) {
    std::list<int> out;
    const int root = traversalRoot(pr, nodes, pr->branchCount);
    if (root <= pr->branchCount) preorderFrom(root, pr, nodes, true, out);
    return out;
}

// Lists inner nodes only, each after all its inner descendants, so a caller can combine child
// results in one pass.
std::list<int> postorder_polytomy(const Pr *pr, Node **nodes) {
    std::list<int> out;
    const int inner = pr->innerNodeCount;
    const int root = traversalRoot(pr, nodes, inner - 1);
    if (root >= inner) return out;
    // Stack of (node, next child position).
    std::vector<std::pair<int, size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto &top = stack.back();
        const std::vector<int> &ch = nodes[top.first]->children;
        while (top.second < ch.size() && ch[top.second] >= inner) top.second++;
        if (top.second < ch.size()) {
            // The position is advanced and the child copied before the push, because push_back may
            // reallocate the stack and leave top dangling.
            const int next = ch[top.second++];
            stack.push_back({next, 0});
        } else {
            out.push_back(top.first);
            stack.pop_back();
        }
    }
    return out;
}

// Moves x and what lies below it to the earliest date the minimum branch lengths allow, and
// returns the nodes touched. Parents are handled before children, so each date builds on one just
// set: with the parent of x at 2000 and minimum lengths 0.5 and 0.25, x gets 2000.5 and its child
// 2000.75. The walk enters only children for which tc holds. x must have a parent.
std::list<int> down_polytomy(int x, const Pr *pr, Node **nodes) {
    std::list<int> out;
    std::vector<int> stack{x};
    while (!stack.empty()) {
        const int y = stack.back();
        stack.pop_back();
        out.push_back(y);
        activeMarkLeaf(nodes[y]);
        nodes[y]->date = nodes[nodes[y]->parent]->date + nodes[y]->minBranchLength;
        if (y < pr->innerNodeCount) {
            const std::vector<int> &ch = nodes[y]->children;
            for (auto it = ch.rbegin(); it != ch.rend(); ++it)
                if (tc(nodes[*it])) stack.push_back(*it);
        }
    }
    return out;
}

// Climbs from the parent of the first entry until every other entry has the candidate on its path
// to the root. A list of one non-root node therefore yields its parent, not the node itself. An
// empty list gives -1.
int mrca(Node **nodes, const std::vector<int> &list) {
    if (list.empty()) return -1;
    const int first = list[0];
    if (nodes[first]->parent == -1) return first;
    int candidate = nodes[first]->parent;
    bool restart = true;
    while (restart) {
        restart = false;
        // The root is an ancestor of everything, so no check is needed, and the candidate can
        // never step past it to -1.
        if (nodes[candidate]->parent == -1) return candidate;
        for (size_t k = 1; k < list.size(); k++) {
            if (list[k] == first) continue;
            int x = list[k];
            while (x != -1 && x != candidate) x = nodes[x]->parent;
            if (x == -1) {
                candidate = nodes[candidate]->parent;
                restart = true;
                break;
            }
        }
    }
    return candidate;
}

int mrca(Node **nodes, const std::list<int> &list) {
    return mrca(nodes, std::vector<int>(list.begin(), list.end()));
}

// Copies the tips in full but leaves inner nodes as blank Node objects, for cloneInternalNodes or
// the caller to fill. Everything sits offset places higher, and tip parents are shifted to match;
// negative parents stay as they are because they mark "no parent". The first offset slots are
// null. The array and its nodes are allocated here and belong to the caller.
Node **cloneLeaves(const Pr *pr, Node **nodes, int offset) {
    const int n = pr->branchCount + 1;
    Node **copy = new Node *[n + offset];
    for (int i = 0; i < offset; i++) copy[i] = nullptr;
    for (int i = 0; i < n; i++) {
        Node *node = new Node();
        if (i >= pr->innerNodeCount) {
            const Node *src = nodes[i];
            node->parent = src->parent < 0 ? src->parent : src->parent + offset;
            node->branchLength = src->branchLength;
            node->label = src->label;
            node->branchVariance = src->branchVariance;
            node->constraintType = src->constraintType;
            node->lowerBound = src->lowerBound;
            node->upperBound = src->upperBound;
            node->date = src->date;
            node->minBranchLength = src->minBranchLength;
            node->status = src->status;
        }
        copy[i + offset] = node;
    }
    return copy;
}

// Parent and branch length are copied for tips too, the rest for inner nodes only. No index is
// shifted, so both arrays must share one numbering.
void cloneInternalNodes(const Pr *pr, Node **source, Node **target) {
    for (int i = 0; i <= pr->branchCount; i++) {
        target[i]->branchLength = source[i]->branchLength;
        target[i]->parent = source[i]->parent;
        if (i < pr->innerNodeCount) {
            target[i]->label = source[i]->label;
            target[i]->minBranchLength = source[i]->minBranchLength;
            target[i]->children = source[i]->children;
        }
    }
}

// Sums branch lengths from each node up to node 0, whose own entry stays 0. Each node is climbed
// separately, so the cost grows with node count times depth.
std::vector<double> rtt(const Pr *pr, Node **nodes) {
    std::vector<double> dist(pr->branchCount + 1, 0.0);
    for (int i = 1; i <= pr->branchCount; i++) {
        double sum = 0;
        for (int x = i; x != 0 && x != -1; x = nodes[x]->parent) sum += nodes[x]->branchLength;
        dist[i] = sum;
    }
    return dist;
}

// Overwrites every branch length with elapsed time times rate, then sets heights and ages from the
// result. An elapsed time of 2 at rate 0.01 and group multiplier 1.5 gives 0.03; group 0 uses the
// plain rate. Every node except 0 needs a parent, and the children lists must be current.
void calculate_tree_height(const Pr *pr, Node **nodes) {
    const double rho = pr->rate;
    for (int i = 1; i <= pr->branchCount; i++) {
        const double elapsed = nodes[i]->date - nodes[nodes[i]->parent]->date;
        const int g = nodes[i]->rateGroup;
        if (!pr->rateGroups.empty() && g != 0)
            nodes[i]->branchLength = elapsed * (pr->rateMultipliers[g] * rho);
        else
            nodes[i]->branchLength = elapsed * rho;
    }
    std::vector<double> dist(pr->branchCount + 1, 0.0);
    double H = 0, T = 0;
    // Preorder guarantees that a parent's distance is final before its children add to it.
    for (int x : preorder_polytomy(pr, nodes)) {
        if (nodes[x]->parent >= 0) dist[x] = dist[nodes[x]->parent] + nodes[x]->branchLength;
        for (int c : nodes[x]->children)
            if (c >= pr->innerNodeCount) {
                dist[c] = dist[x] + nodes[c]->branchLength;
                H = std::max(H, dist[c]);
                T = std::max(T, nodes[c]->date);
            }
    }
    for (int i = 0; i <= pr->branchCount; i++) {
        nodes[i]->height = H - dist[i];
        nodes[i]->age = T - nodes[i]->date;
    }
}

// Compares index by index, so equal trees with different numbering count as different. Inner
// labels are ignored.
bool checkTopology(const Pr *pr, Node **a, Node **b) {
    for (int i = pr->innerNodeCount; i <= pr->branchCount; i++)
        if (a[i]->label != b[i]->label) return false;
    for (int i = 1; i <= pr->branchCount; i++)
        if (a[i]->parent != b[i]->parent) return false;
    return true;
}

// Keeps only the common leading run, stopping at the first difference: {0, 1, 4} and {0, 1, 5, 4}
// give {0, 1}.
std::list<int> intersect(const std::list<int> &a, const std::list<int> &b) {
    std::list<int> out;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end() && *i == *j; ++i, ++j)
        out.push_back(*i);
    return out;
}

// Order and repeats follow b.
std::vector<int> intersect(const std::vector<int> &a, const std::vector<int> &b) {
    std::vector<int> out;
    for (int x : b)
        if (isIn(x, a)) out.push_back(x);
    return out;
}

bool isIn(int value, const std::vector<int> &values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

void sort(double *values, int count) { std::sort(values, values + count); }

// Searches from up to but not including to, and returns -1 if nothing matches. The scan goes on
// after a match, because a second one is a fatal error.
int getPosition(Node **nodes, const std::string &label, int from, int to) {
    int found = -1;
    for (int i = from; i < to; i++) {
        if (nodes[i]->label != label) continue;
        if (found != -1) {
            fatal("There are at least two nodes that have the same label " + label);
        }
        found = i;
    }
    return found;
}

namespace {
void writeError(const char *format, va_list args) {
    std::fputs("Error: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fflush(stderr);
}
} // namespace

void myExit(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring the length uses up args, so the second formatting pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte is for the terminator vsnprintf writes; it lands on the string's own.
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    fatal(text);
}

void myErrorMsg(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeError(format, args);
    va_end(args);
}

} // namespace lsd
