// Brute-force least-squares dating for small trees: every active set of precedence constraints
// and bounds solved densely. In u = (rate, t) with t = rate x date the objective is a convex
// quadratic and every constraint is linear, so the least objective over the feasible
// equality-constrained optima is the global optimum.
#ifndef MORVANE_TESTS_DATING_BRUTEFORCE_H
#define MORVANE_TESTS_DATING_BRUTEFORCE_H

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "dating/variance.h"
#include "dating_fixtures.h"

namespace dating_test {

struct Solution {
    bool ok = false;
    double rate = 0;
    std::vector<double> dates;
    double objective = std::numeric_limits<double>::infinity();
    // What the solver minimises; the objective unless the root branch weighs otherwise.
    double minimised = std::numeric_limits<double>::infinity();
};

// One equality row: sum coefficient x u = last entry, u = (rate, t(0..N)).
using Row = std::vector<double>;

// The root free on its branch: the branches to the root's two children count as one branch of
// length br through the root, its residual br - (t(r1) + t(r2) - 2 t(0)) weighted by
// weight / V(r1) in what is minimised and by 1 / V(r1) in the objective reported.
struct RootBranch {
    bool on = false;
    double br = 0;
    double weight = 1;
};

inline bool onRootBranch(const Tree &tree, const RootBranch &root, int i) {
    return root.on && tree[i]->parent == 0;
}

// Solves the KKT system; where it is singular (an objective flat along some direction) any
// solution is a minimiser, found here by a rank-revealing solve and kept only when it solves
// the system.
inline bool kktSolve(const std::vector<std::vector<double>> &M, const std::vector<double> &rhs,
                     std::vector<double> &u) {
    const int n = static_cast<int>(rhs.size());
    Eigen::MatrixXd A(n, n);
    Eigen::VectorXd b(n);
    for (int r = 0; r < n; r++) {
        b(r) = rhs[r];
        for (int c = 0; c < n; c++) A(r, c) = M[r][c];
    }
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver(A);
    solver.setThreshold(1e-12);
    const Eigen::VectorXd x = solver.solve(b);
    if ((A * x - b).norm() > 1e-9 * (1 + b.norm())) return false;
    u.assign(x.data(), x.data() + n);
    return true;
}

// Minimises the objective under the given equality rows through the dense KKT system.
inline Solution equalitySolve(const Tree &tree, const std::vector<Row> &rows,
                              const RootBranch &root = RootBranch()) {
    const int N = tree.N(), n = N + 2, m = static_cast<int>(rows.size());
    std::vector<std::vector<double>> M(n + m, std::vector<double>(n + m, 0.0));
    std::vector<double> rhs(n + m, 0.0);
    const int r1 = tree[0]->children[0], r2 = tree[0]->children[1];
    const double rootVariance = tree[r1]->branchVariance;
    if (root.on) {
        const double w = 2 * root.weight / rootVariance;
        std::vector<std::pair<int, double>> a{{1 + r1, 1.0}, {1 + r2, 1.0}, {1, -2.0}};
        for (auto [p, x] : a) {
            for (auto [q, y] : a) M[p][q] += w * x * y;
            rhs[p] += w * root.br * x;
        }
    }
    for (int i = 1; i <= N; i++) {
        if (onRootBranch(tree, root, i)) continue;
        // residual = B(i) - (t(i) - t(P(i)))
        const int a = 1 + i, b = 1 + tree[i]->parent;
        const double w = 2 / tree[i]->branchVariance, B = tree[i]->branchLength;
        M[a][a] += w;
        M[b][b] += w;
        M[a][b] -= w;
        M[b][a] -= w;
        rhs[a] += w * B;
        rhs[b] -= w * B;
    }
    for (int r = 0; r < m; r++)
    {
        for (int c = 0; c < n; c++) M[n + r][c] = M[c][n + r] = rows[r][c];
        rhs[n + r] = rows[r][n];
    }
    std::vector<double> u;
    Solution s;
    if (!kktSolve(M, rhs, u) || u[0] < 1e-10 * (1 - 1e-9)) return s;
    s.ok = true;
    s.rate = u[0];
    s.objective = 0;
    for (int i = 0; i <= N; i++) s.dates.push_back(u[1 + i] / u[0]);
    if (root.on) {
        const double e = root.br - (u[1 + r1] + u[1 + r2] - 2 * u[1]);
        s.objective += e * e / rootVariance;
        s.minimised = (root.weight - 1) * e * e / rootVariance;
    } else {
        s.minimised = 0;
    }
    for (int i = 1; i <= N; i++) {
        if (onRootBranch(tree, root, i)) continue;
        const double e = tree[i]->branchLength - (u[1 + i] - u[1 + tree[i]->parent]);
        s.objective += e * e / tree[i]->branchVariance;
    }
    s.minimised += s.objective;
    return s;
}

inline bool feasible(const Tree &tree, const Solution &s, bool precedence = true) {
    for (int i = 0; i <= tree.N(); i++) {
        const lsd::Node *node = tree[i];
        const double scale = 1e-9 * std::max(1.0, std::fabs(s.dates[i]));
        if (precedence && i > 0 && s.dates[i] - s.dates[node->parent] - node->minBranchLength < -scale)
            return false;
        const char t = node->constraintType;
        if ((t == 'l' || t == 'b') && s.dates[i] < node->lowerBound - scale) return false;
        if ((t == 'u' || t == 'b') && s.dates[i] > node->upperBound + scale) return false;
    }
    return true;
}

// Every combination of active precedence constraints (when they apply) and bounds; the rate
// estimated, or held at the given value when it is positive.
inline Solution bruteForce(const Tree &tree, double rate = 0, bool precedence = true,
                           const RootBranch &root = RootBranch()) {
    const int N = tree.N(), n = N + 2;
    std::vector<int> bounded;
    std::vector<Row> fixedRows;
    for (int i = 0; i <= N; i++) {
        const lsd::Node *node = tree[i];
        if (node->constraintType == 'p') {
            Row row(n + 1, 0.0);
            row[1 + i] = 1;
            row[0] = -node->date;
            fixedRows.push_back(row);
        } else if (node->constraintType != 'n') {
            bounded.push_back(i);
        }
    }
    int boundCodes = 1;
    for (size_t k = 0; k < bounded.size(); k++) boundCodes *= 3;
    Solution best;
    for (int edges = 0; edges < (precedence ? 1 << N : 1); edges++)
        for (int code = 0; code < 2 * boundCodes; code++) {
            std::vector<Row> rows = fixedRows;
            // The rate may sit on its smallest admissible value.
            if (code >= boundCodes || rate > 0) {
                if (code >= boundCodes && rate > 0) continue;
                Row row(n + 1, 0.0);
                row[0] = 1;
                row[n] = rate > 0 ? rate : 1e-10;
                rows.push_back(row);
            }
            for (int i = 1; i <= N; i++)
                if (edges & (1 << (i - 1))) {
                    Row row(n + 1, 0.0);
                    row[1 + i] = 1;
                    row[1 + tree[i]->parent] = -1;
                    row[0] = -tree[i]->minBranchLength;
                    rows.push_back(row);
                }
            bool possible = true;
            for (size_t k = 0, c = code % boundCodes; k < bounded.size(); k++, c /= 3) {
                const lsd::Node *node = tree[bounded[k]];
                const int state = c % 3;
                if (state == 0) continue;
                if ((state == 1 && node->constraintType == 'u') ||
                    (state == 2 && node->constraintType == 'l'))
                    possible = false;
                Row row(n + 1, 0.0);
                row[1 + bounded[k]] = 1;
                row[0] = -(state == 1 ? node->lowerBound : node->upperBound);
                rows.push_back(row);
            }
            if (!possible || static_cast<int>(rows.size()) > n) continue;
            const Solution s = equalitySolve(tree, rows, root);
            if (s.ok && feasible(tree, s, precedence) && s.minimised < best.minimised) best = s;
        }
    return best;
}

// A clock tree with noisy lengths; tips dated precisely, by bounds or not at all, a few
// internal nodes bounded, and minimum time spans large enough to bind.
inline void makeCase(Tree &tree, std::mt19937 &random, int tips) {
    randomTree(tree, tips, random);
    std::uniform_real_distribution<double> elapsed(0.5, 6.0), jitter(-0.6, 0.6), unit(0, 1);
    std::vector<double> truth(tree.N() + 1, 2000.0);
    for (int x : lsd::preorder_polytomy_withTips(tree.pr, tree.nodes)) {
        if (x == 0) continue;
        truth[x] = truth[tree[x]->parent] + elapsed(random);
        tree[x]->branchLength = 0.01 * (truth[x] - truth[tree[x]->parent]) * (1 + jitter(random));
        tree[x]->minBranchLength = 2.5 * unit(random);
    }
    const char kinds[3] = {'l', 'u', 'b'};
    int boundedInner = 0;
    for (int i = 0; i <= tree.N(); i++) {
        lsd::Node *node = tree[i];
        const bool tip = i >= tree.inner();
        const double draw = unit(random);
        if (tip && (draw < 0.55 || i == tree.inner() || i == tree.N())) {
            node->constraintType = 'p';
            node->date = truth[i];
        } else if ((tip && draw < 0.9) || (!tip && draw < 0.4 && boundedInner < 2)) {
            boundedInner += !tip;
            node->constraintType = kinds[random() % 3];
            node->lowerBound = truth[i] - 3 * unit(random);
            node->upperBound = node->lowerBound + 0.5 + 2 * unit(random);
            if (node->constraintType != 'u') tree.pr->hasLowerBounds = true;
            if (node->constraintType != 'l') tree.pr->hasUpperBounds = true;
        }
    }
    tree.pr->hasTwoDistinctDates = true;
    tree.pr->varianceParameterUsed = 0.01;
    lsd::computeVariance(tree.pr, tree.nodes);
}

} // namespace dating_test

#endif
