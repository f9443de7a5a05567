// The active-set solver under precedence constraints and bounds, checked against the best
// feasible point over every active set, each solved densely here. In u = (rate, t) with
// t = rate x date the objective is a convex quadratic and every constraint is linear, so the
// least objective over the feasible equality-constrained optima is the global optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dating/constrained.h"
#include "dating/variance.h"
#include "dating_fixtures.h"

using namespace dating_test;

namespace {

struct Solution {
    bool ok = false;
    double rate = 0;
    std::vector<double> dates;
    double objective = std::numeric_limits<double>::infinity();
};

// One equality row: sum coefficient x u = last entry, u = (rate, t(0..N)).
using Row = std::vector<double>;

// Minimises the objective under the given equality rows through the dense KKT system.
Solution equalitySolve(const Tree &tree, const std::vector<Row> &rows) {
    const int N = tree.N(), n = N + 2, m = static_cast<int>(rows.size());
    std::vector<std::vector<double>> M(n + m, std::vector<double>(n + m, 0.0));
    std::vector<double> rhs(n + m, 0.0);
    for (int i = 1; i <= N; i++) {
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
    if (!denseSolve(M, rhs, u) || u[0] < 1e-10 * (1 - 1e-9)) return s;
    s.ok = true;
    s.rate = u[0];
    s.objective = 0;
    for (int i = 0; i <= N; i++) s.dates.push_back(u[1 + i] / u[0]);
    for (int i = 1; i <= N; i++) {
        const double e = tree[i]->branchLength - (u[1 + i] - u[1 + tree[i]->parent]);
        s.objective += e * e / tree[i]->branchVariance;
    }
    return s;
}

bool feasible(const Tree &tree, const Solution &s) {
    for (int i = 0; i <= tree.N(); i++) {
        const lsd::Node *node = tree[i];
        const double scale = 1e-9 * std::max(1.0, std::fabs(s.dates[i]));
        if (i > 0 && s.dates[i] - s.dates[node->parent] - node->minBranchLength < -scale)
            return false;
        const char t = node->constraintType;
        if ((t == 'l' || t == 'b') && s.dates[i] < node->lowerBound - scale) return false;
        if ((t == 'u' || t == 'b') && s.dates[i] > node->upperBound + scale) return false;
    }
    return true;
}

// Every combination of active precedence constraints and bounds; the rate estimated, or held
// at the given value when it is positive.
Solution bruteForce(const Tree &tree, double rate = 0) {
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
    for (int edges = 0; edges < (1 << N); edges++)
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
            const Solution s = equalitySolve(tree, rows);
            if (s.ok && feasible(tree, s) && s.objective < best.objective) best = s;
        }
    return best;
}

// A clock tree with noisy lengths; tips dated precisely, by bounds or not at all, a few
// internal nodes bounded, and minimum time spans large enough to bind.
void makeCase(Tree &tree, std::mt19937 &random, int tips) {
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

} // namespace

TEST(DatingConstrainedSolver, EqualsTheBestFeasibleActiveSet) {
    std::mt19937 random(17);
    int solved = 0, withPrecedence = 0, atFloor = 0;
    for (int round = 0; round < 60; round++) {
        Tree tree;
        makeCase(tree, random, 3 + round % 3);
        const Solution best = bruteForce(tree);
        const bool ok = lsd::with_constraint_active_set(true, tree.pr, tree.nodes);
        if (!best.ok) {
            EXPECT_FALSE(ok) << round; // nothing feasible cannot be dated
            continue;
        }
        if (tree.pr->rate == tree.pr->rateLowerBound || best.rate < 2e-10) {
            // Noisy lengths can drive the rate onto its smallest value, where the dates grow
            // beyond any useful precision; such trees are not compared.
            atFloor++;
            continue;
        }
        ASSERT_TRUE(ok) << round;
        solved++;
        // The joint optimum over rate and dates, not only the best dates at the final rate.
        EXPECT_NEAR(tree.pr->objective, best.objective, 1e-9 * best.objective + 1e-14) << round;
        EXPECT_LT(relativeError(tree.pr->rate, best.rate), 1e-6) << round;
        for (int i = 0; i <= tree.N(); i++)
            EXPECT_LT(relativeError(tree[i]->date, best.dates[i]), 1e-6)
                << "round " << round << " node " << i;
        // KKT: a fresh solve on the final active set returns the same point and multipliers
        // that are all non-negative.
        const std::list<int> active = lsd::getActiveSet(tree.pr, tree.nodes);
        for (int entry : active) withPrecedence += entry > 0;
        std::vector<double> dates;
        for (int i = 0; i <= tree.N(); i++) dates.push_back(tree[i]->date);
        std::list<double> multipliers;
        ASSERT_TRUE(lsd::with_constraint(tree.pr, tree.nodes, active, multipliers));
        ASSERT_EQ(multipliers.size(), active.size());
        for (double m : multipliers) EXPECT_GE(m, 0) << round;
        for (int i = 0; i <= tree.N(); i++) EXPECT_NEAR(tree[i]->date, dates[i], 1e-9) << round;
        EXPECT_TRUE(lsd::conditionsQP(multipliers, tree.pr, tree.nodes));
    }
    EXPECT_GT(solved, 45);
    EXPECT_LT(atFloor, 5);
    EXPECT_GT(withPrecedence, 10); // the cases do bind precedence constraints
}

// Zero branch lengths, zero or whole minimum spans and whole-year bounds make many constraints
// bind at once; such ties send the loop back to active sets it has solved before, and it must
// end on a feasible point instead of going round until it gives up.
TEST(DatingConstrainedSolver, EndsWhenDegenerateStepsRepeatAnActiveSet) {
    std::mt19937 random(5);
    int compared = 0;
    for (int round = 0; round < 120; round++) {
        Tree tree;
        makeCase(tree, random, 3 + round % 2);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 1; i <= tree.N(); i++) {
            if (unit(random) < 0.5) tree[i]->branchLength = 0;
            tree[i]->minBranchLength = unit(random) < 0.5 ? 0 : std::round(2 * unit(random));
        }
        for (int i = 0; i <= tree.N(); i++) {
            tree[i]->lowerBound = std::round(tree[i]->lowerBound);
            tree[i]->upperBound = std::round(tree[i]->upperBound);
            if (tree[i]->constraintType == 'p') tree[i]->date = std::round(tree[i]->date);
        }
        lsd::computeVariance(tree.pr, tree.nodes);
        const Solution best = bruteForce(tree);
        const bool ok = lsd::with_constraint_active_set(true, tree.pr, tree.nodes);
        if (!best.ok || best.rate < 1e-9) continue;
        compared++;
        if (tree.pr->rate == tree.pr->rateLowerBound) continue; // see above
        ASSERT_TRUE(ok) << round;
        std::vector<double> dates;
        for (int i = 0; i <= tree.N(); i++) dates.push_back(tree[i]->date);
        Solution found;
        found.dates = dates;
        EXPECT_TRUE(feasible(tree, found)) << round;
        EXPECT_NEAR(tree.pr->objective, best.objective, 1e-9 * best.objective + 1e-14) << round;
    }
    EXPECT_GT(compared, 40);
}

TEST(DatingConstrainedSolver, TiedGroupsAreWalkedFromTheirFixedMember) {
    Tree tree;
    readTree(tree, "(((b:1,x:1)a:1,c:1)top:1,d:1)r;");
    const int top = tree.find("top"), a = tree.find("a"), b = tree.find("b"), x = tree.find("x");
    ASSERT_TRUE(top >= 0 && a >= 0 && b >= 0 && x >= 0);
    tree[a]->minBranchLength = 0.5;
    tree[b]->minBranchLength = 0.25;
    lsd::initialize_status(tree.pr, tree.nodes);
    lsd::activeTC(tree[a]);
    lsd::activeTC(tree[b]);

    // Without a fixed member the group is one list, deepest first, without its top.
    {
        std::vector<int> R(tree.N() + 1, -1);
        std::vector<std::list<int>> S(tree.inner());
        std::vector<double> O(tree.N() + 1, 0.0);
        std::list<std::list<int>> T;
        lsd::reduceTree_polytomy(tree.pr, tree.nodes, R, S, O, T);
        ASSERT_EQ(T.size(), 1u);
        EXPECT_EQ(T.front(), (std::list<int>{b, a}));
        EXPECT_EQ(R[x], top); // x hangs from the group, 0.5 below its top
        EXPECT_DOUBLE_EQ(O[x], 0.5);
        EXPECT_DOUBLE_EQ(O[b], 0.75);
    }
    // With b fixed its queue climbs to the top, fixing every date on the way.
    tree[b]->constraintType = 'p';
    tree[b]->date = 10;
    tree[b]->status += 8;
    const std::vector<std::deque<int>> queues =
        lsd::computeFeuilles_polytomy({b}, tree.pr, tree.nodes);
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0], (std::deque<int>{b, a}));
    EXPECT_DOUBLE_EQ(tree[a]->date, 9.75);
    EXPECT_DOUBLE_EQ(tree[top]->date, 9.25);
    EXPECT_TRUE(lsd::markLeaf(tree[a]));
    EXPECT_TRUE(lsd::markLeaf(tree[top]));
}
