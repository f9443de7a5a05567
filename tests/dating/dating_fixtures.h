// Shared helpers of the dating tests: trees from Newick texts, random trees built directly
// as node arrays, and a plain dense linear solve.
#ifndef MORVANE_TESTS_DATING_FIXTURES_H
#define MORVANE_TESTS_DATING_FIXTURES_H

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dating/readers.h"
#include "dating/records.h"
#include "dating/treeutils.h"

namespace dating_test {

// A tree with its record; frees both at the end.
struct Tree {
    lsd::Pr *pr = new lsd::Pr();
    lsd::Node **nodes = nullptr;
    Tree() = default;
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() {
        if (nodes) lsd::freeNodes(nodes, pr->branchCount + 1);
        delete pr;
    }
    int N() const { return pr->branchCount; }
    int inner() const { return pr->innerNodeCount; }
    lsd::Node *operator[](int i) const { return nodes[i]; }
    int find(const std::string &label) const {
        for (int i = 0; i <= N(); i++)
            if (nodes[i]->label == label) return i;
        return -1;
    }
};

// Reads a rooted Newick text (children lists filled).
inline void readTree(Tree &tree, const std::string &newick, bool rooted = true) {
    std::istringstream in(newick);
    int top = 0;
    tree.pr->rooted = rooted;
    tree.pr->rootingMethod = rooted ? "" : "a";
    tree.nodes = lsd::tree2data(in, tree.pr, top);
    lsd::computeSuc_polytomy(tree.pr, tree.nodes);
}

// A random rooted binary tree of the given tip count in the dating layout: internal nodes in
// preorder (root 0), then the tips. Branch lengths are left at 0.
inline void randomTree(Tree &tree, int tips, std::mt19937 &random) {
    // Grow by splitting random tips of a plain parent array.
    std::vector<int> parent{-1};
    std::vector<std::vector<int>> children(1);
    std::vector<int> open{0};
    while (static_cast<int>(open.size()) < tips) {
        std::uniform_int_distribution<size_t> pick(0, open.size() - 1);
        const size_t k = pick(random);
        const int x = open[k];
        for (int c = 0; c < 2; c++) {
            parent.push_back(x);
            children.push_back({});
            children[x].push_back(static_cast<int>(parent.size()) - 1);
        }
        open[k] = static_cast<int>(parent.size()) - 2;
        open.push_back(static_cast<int>(parent.size()) - 1);
    }
    const int total = static_cast<int>(parent.size());
    std::vector<int> index(total, -1);
    int nextInner = 0;
    std::vector<int> stack{0}, order;
    while (!stack.empty()) {
        const int x = stack.back();
        stack.pop_back();
        order.push_back(x);
        for (auto it = children[x].rbegin(); it != children[x].rend(); ++it) stack.push_back(*it);
    }
    for (int x : order)
        if (!children[x].empty()) index[x] = nextInner++;
    int nextTip = nextInner; // tips follow the internal nodes
    for (int x : order)
        if (children[x].empty()) index[x] = nextTip++;
    tree.nodes = new lsd::Node *[total];
    for (int x = 0; x < total; x++) {
        lsd::Node *node = new lsd::Node();
        node->parent = parent[x] < 0 ? -1 : index[parent[x]];
        node->label = children[x].empty() ? "t" + std::to_string(index[x]) : "";
        tree.nodes[index[x]] = node;
    }
    tree.pr->rooted = true;
    tree.pr->innerNodeCount = nextInner;
    tree.pr->branchCount = total - 1;
    lsd::computeSuc_polytomy(tree.pr, tree.nodes);
}

// A strict clock on a random tree: the root dated rootDate, each branch an elapsed time drawn
// from [shortest, longest], its length rate x time x (1 + a noise in [-noise, noise]), every
// tip dated; returns the true dates.
inline std::vector<double> clockTree(Tree &tree, std::mt19937 &random, int tips, double rate,
                                     double rootDate, double shortest, double longest,
                                     double noise) {
    randomTree(tree, tips, random);
    std::uniform_real_distribution<double> elapsed(shortest, longest), jitter(-noise, noise);
    std::vector<double> truth(tree.N() + 1, rootDate);
    for (int x : lsd::preorder_polytomy_withTips(tree.pr, tree.nodes)) {
        if (x == 0) continue;
        truth[x] = truth[tree[x]->parent] + elapsed(random);
        const double length = rate * (truth[x] - truth[tree[x]->parent]);
        tree[x]->branchLength = noise > 0 ? length * (1 + jitter(random)) : length;
    }
    for (int t = tree.inner(); t <= tree.N(); t++) {
        tree[t]->constraintType = 'p';
        tree[t]->date = truth[t];
    }
    tree.pr->hasTwoDistinctDates = true;
    tree.pr->varianceParameterUsed = 0.01;
    for (int i = 1; i <= tree.N(); i++) tree[i]->branchVariance = tree[i]->branchLength + 0.01;
    return truth;
}

// Solves A x = b by Gaussian elimination with partial pivoting; false when singular.
inline bool denseSolve(std::vector<std::vector<double>> A, std::vector<double> b,
                       std::vector<double> &x) {
    const size_t n = b.size();
    for (size_t col = 0; col < n; col++) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; r++)
            if (std::fabs(A[r][col]) > std::fabs(A[pivot][col])) pivot = r;
        if (std::fabs(A[pivot][col]) < 1e-14) return false;
        std::swap(A[col], A[pivot]);
        std::swap(b[col], b[pivot]);
        for (size_t r = col + 1; r < n; r++) {
            const double f = A[r][col] / A[col][col];
            for (size_t k = col; k < n; k++) A[r][k] -= f * A[col][k];
            b[r] -= f * b[col];
        }
    }
    x.assign(n, 0.0);
    for (size_t r = n; r-- > 0;) {
        double s = b[r];
        for (size_t k = r + 1; k < n; k++) s -= A[r][k] * x[k];
        x[r] = s / A[r][r];
    }
    return true;
}

// Root-to-tip distance of every tip, by label, summed along the parents.
inline std::map<std::string, double> tipDistances(const Tree &tree) {
    std::map<std::string, double> out;
    for (int t = tree.inner(); t <= tree.N(); t++) {
        double d = 0;
        for (int x = t; tree[x]->parent != -1; x = tree[x]->parent) d += tree[x]->branchLength;
        out[tree[t]->label] = d;
    }
    return out;
}

inline double relativeError(double a, double b) {
    const double scale = std::max(std::fabs(a), std::fabs(b));
    return scale == 0 ? 0 : std::fabs(a - b) / scale;
}

} // namespace dating_test

#endif
