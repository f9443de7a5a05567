// The unconstrained least-squares solver, the variances and the objective, checked against a
// dense weighted least-squares solve done here in (rate, rate x date) coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "dating/rategroups.h"
#include "dating/constrained.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"
#include "dating_fixtures.h"

using namespace dating_test;

namespace {

// What the oracle knows of a node: its date is fixed at `value` or free.
struct Role {
    bool fixed = false;
    double value = 0;
};

struct Solution {
    bool ok = false;
    double rate = 0;
    std::vector<double> dates;
    double objective = 0;
};

// Weighted least squares in u = (rate, t of the free nodes) with t = rate x date: every
// residual B(i) - (t(i) - t(P(i))) is linear in u. With a given rate only the t are unknown.
Solution oracle(const Tree &tree, const std::vector<Role> &roles, bool rateGiven,
                double givenRate) {
    const int N = tree.N();
    std::vector<int> column(N + 1, -1);
    int n = rateGiven ? 0 : 1;
    for (int i = 0; i <= N; i++)
        if (!roles[i].fixed) column[i] = n++;
    std::vector<std::vector<double>> M(n, std::vector<double>(n, 0.0));
    std::vector<double> rhs(n, 0.0);
    for (int i = 1; i <= N; i++) {
        const int p = tree[i]->parent;
        std::vector<double> a(n, 0.0);
        double constant = tree[i]->branchLength; // residual = constant - a.u
        auto add = [&](int node, double sign) {
            if (roles[node].fixed) {
                if (rateGiven) constant -= sign * givenRate * roles[node].value;
                else a[0] += sign * roles[node].value;
            } else {
                a[column[node]] += sign;
            }
        };
        add(i, 1);
        add(p, -1);
        const double w = 1 / tree[i]->branchVariance;
        for (int r = 0; r < n; r++) {
            rhs[r] += w * a[r] * constant;
            for (int c = 0; c < n; c++) M[r][c] += w * a[r] * a[c];
        }
    }
    Solution s;
    std::vector<double> u;
    if (!denseSolve(M, rhs, u)) return s;
    s.ok = true;
    s.rate = rateGiven ? givenRate : u[0];
    s.dates.resize(N + 1);
    for (int i = 0; i <= N; i++)
        s.dates[i] = roles[i].fixed ? roles[i].value : u[column[i]] / s.rate;
    for (int i = 1; i <= N; i++) {
        const double e =
            tree[i]->branchLength - s.rate * (s.dates[i] - s.dates[tree[i]->parent]);
        s.objective += e * e / tree[i]->branchVariance;
    }
    return s;
}

// Dates along a clock from 2000 at the root, branch lengths rate x elapsed time x (1 + noise).
std::vector<double> clockTree(Tree &tree, std::mt19937 &random, double rate, double noise) {
    std::uniform_real_distribution<double> elapsed(0.5, 10.0), jitter(-noise, noise);
    std::vector<double> truth(tree.N() + 1, 2000.0);
    for (int x : lsd::preorder_polytomy_withTips(tree.pr, tree.nodes)) {
        if (x == 0) continue;
        truth[x] = truth[tree[x]->parent] + elapsed(random);
        tree[x]->branchLength = rate * (truth[x] - truth[tree[x]->parent]) * (1 + jitter(random));
    }
    return truth;
}

void setPrecise(lsd::Node *node, double date) {
    node->constraintType = 'p';
    node->date = date;
}

void prepare(Tree &tree, double b) {
    tree.pr->varianceParameterUsed = b;
    tree.pr->hasTwoDistinctDates = true;
    lsd::computeVariance(tree.pr, tree.nodes);
    lsd::initialize_status(tree.pr, tree.nodes);
}

} // namespace

TEST(DatingSolver, FreeAndPreciseNodesEqualTheDenseSolution) {
    std::mt19937 random(11);
    int clamped = 0;
    for (int round = 0; round < 40; round++) {
        for (bool rateGiven : {false, true}) {
            Tree tree;
            randomTree(tree, 3 + round % 8, random);
            const std::vector<double> truth = clockTree(tree, random, 0.004, 0.3);
            std::vector<Role> roles(tree.N() + 1);
            std::bernoulli_distribution precise(0.25), datedTip(0.8);
            for (int i = 0; i <= tree.N(); i++) {
                const bool tip = i >= tree.inner();
                if ((tip && datedTip(random)) || (!tip && i > 0 && precise(random))) {
                    roles[i] = {true, truth[i]};
                    setPrecise(tree[i], truth[i]);
                }
            }
            // Two distinct tip dates at least, so that the rate is identifiable.
            for (int i : {tree.inner(), tree.N()}) {
                roles[i] = {true, truth[i]};
                setPrecise(tree[i], truth[i]);
            }
            if (truth[tree.inner()] == truth[tree.N()]) continue;
            tree.pr->rateGivenFlags[0] = rateGiven;
            if (rateGiven) tree.pr->rate = 0.0035;
            prepare(tree, 0.002);
            const Solution expected = oracle(tree, roles, rateGiven, 0.0035);
            ASSERT_TRUE(expected.ok);
            ASSERT_TRUE(lsd::without_constraint_multirates(tree.pr, tree.nodes, false));
            if (expected.rate < tree.pr->rateLowerBound) {
                // Noisy lengths can make a negative rate fit best: the smallest rate is used.
                EXPECT_EQ(tree.pr->rate, tree.pr->rateLowerBound);
                clamped++;
                continue;
            }
            EXPECT_LT(relativeError(tree.pr->rate, expected.rate), 1e-8) << round;
            for (int i = 0; i <= tree.N(); i++)
                EXPECT_LT(relativeError(tree[i]->date, expected.dates[i]), 1e-8)
                    << "round " << round << " node " << i;
            // A tree whose free nodes fit every branch exactly has an objective of 0 to rounding.
            EXPECT_NEAR(tree.pr->objective, expected.objective, 1e-8 * expected.objective + 1e-15);
        }
    }
    EXPECT_LT(clamped, 5);
}

TEST(DatingSolver, BoundedNodesReachTheBestFeasibleActiveSet) {
    std::mt19937 random(5);
    int withActiveBound = 0;
    for (int round = 0; round < 60; round++) {
        Tree tree;
        randomTree(tree, 3 + round % 8, random);
        const std::vector<double> truth = clockTree(tree, random, 0.01, 0.4);
        std::vector<Role> roles(tree.N() + 1);
        for (int i = tree.inner(); i <= tree.N(); i++) {
            roles[i] = {true, truth[i]};
            setPrecise(tree[i], truth[i]);
        }
        // Up to three bounded internal nodes, with bounds near their clock dates.
        std::vector<int> bounded;
        std::uniform_real_distribution<double> shift(-3, 3);
        const char kinds[3] = {'l', 'u', 'b'};
        for (int i = 0; i < tree.inner() && bounded.size() < 3; i++) {
            if (random() % 2) continue;
            lsd::Node *node = tree[i];
            node->constraintType = kinds[random() % 3];
            node->lowerBound = truth[i] + shift(random) - 1;
            node->upperBound = node->lowerBound + 1.5;
            if (node->constraintType == 'l' || node->constraintType == 'b')
                tree.pr->hasLowerBounds = true;
            if (node->constraintType == 'u' || node->constraintType == 'b')
                tree.pr->hasUpperBounds = true;
            bounded.push_back(i);
        }
        prepare(tree, 0.01);
        // Every bounded node free, at its lower or at its upper bound.
        double best = std::numeric_limits<double>::infinity();
        Solution bestSolution;
        int combinations = 1;
        for (size_t k = 0; k < bounded.size(); k++) combinations *= 3;
        for (int code = 0; code < combinations; code++) {
            std::vector<Role> trial = roles;
            bool possible = true;
            for (size_t k = 0, c = code; k < bounded.size(); k++, c /= 3) {
                const lsd::Node *node = tree[bounded[k]];
                const int state = c % 3;
                const bool hasLower = node->constraintType != 'u';
                const bool hasUpper = node->constraintType != 'l';
                if ((state == 1 && !hasLower) || (state == 2 && !hasUpper)) possible = false;
                if (state == 1) trial[bounded[k]] = {true, node->lowerBound};
                if (state == 2) trial[bounded[k]] = {true, node->upperBound};
            }
            if (!possible) continue;
            const Solution s = oracle(tree, trial, false, 0);
            if (!s.ok) continue;
            bool feasible = true;
            for (int i : bounded) {
                const lsd::Node *node = tree[i];
                if (node->constraintType != 'u' && s.dates[i] < node->lowerBound - 1e-9) feasible = false;
                if (node->constraintType != 'l' && s.dates[i] > node->upperBound + 1e-9) feasible = false;
            }
            if (feasible && s.objective < best) {
                best = s.objective;
                bestSolution = s;
            }
        }
        ASSERT_TRUE(bestSolution.ok);
        ASSERT_TRUE(lsd::without_constraint_multirates(tree.pr, tree.nodes, false)) << round;
        EXPECT_NEAR(tree.pr->objective, best, 1e-8 * best + 1e-15) << round;
        EXPECT_LT(relativeError(tree.pr->rate, bestSolution.rate), 1e-8) << round;
        for (int i = 0; i <= tree.N(); i++)
            EXPECT_LT(relativeError(tree[i]->date, bestSolution.dates[i]), 1e-8) << round;
        // KKT: every active bound has a non-negative multiplier.
        std::list<int> active;
        for (int i : bounded)
            if (lsd::limit(tree[i])) active.push_back(-i);
        withActiveBound += !active.empty();
        for (double m : lsd::computeLambda(active, tree.pr, tree.nodes)) EXPECT_GE(m, 0) << round;
        EXPECT_TRUE(lsd::conditions({}, tree.pr, tree.nodes));
    }
    EXPECT_GT(withActiveBound, 10); // the cases do exercise the active-set loop
}

TEST(DatingSolver, ExactClockIsRecoveredWithZeroObjective) {
    std::mt19937 random(3);
    for (int round = 0; round < 10; round++) {
        Tree tree;
        randomTree(tree, 4 + round, random);
        const std::vector<double> truth = clockTree(tree, random, 0.002, 0.0);
        for (int i = tree.inner(); i <= tree.N(); i++) setPrecise(tree[i], truth[i]);
        prepare(tree, 0.001);
        ASSERT_TRUE(lsd::without_constraint_multirates(tree.pr, tree.nodes, false));
        EXPECT_NEAR(tree.pr->objective, 0, 1e-18);
        EXPECT_LT(std::fabs(tree.pr->rate - 0.002) / 0.002, 1e-9);
        for (int i = 0; i <= tree.N(); i++) EXPECT_LT(std::fabs(tree[i]->date - truth[i]), 1e-9 * 2000);
    }
}

TEST(DatingSolver, TwoRateGroupsGiveBothRates) {
    // Branches under x run three times faster than the rest; a clock tree satisfies every
    // precedence constraint, so the solvers with and without them must agree.
    using Solver = bool (*)(lsd::Pr *, lsd::Node **, bool);
    for (Solver solve : {Solver(lsd::without_constraint_multirates),
                         Solver(lsd::with_constraint_multirates)}) {
        Tree tree;
        readTree(tree, "(((a:1,b:1)x:1,c:1)y:1,(d:1,e:1)z:1);");
        std::mt19937 random(8);
        const std::vector<double> truth = clockTree(tree, random, 0.01, 0.0);
        const int x = tree.find("x");
        for (int i = 1; i <= tree.N(); i++)
            if (tree[i]->parent == x) tree[i]->branchLength *= 3;
        for (int i = tree.inner(); i <= tree.N(); i++) setPrecise(tree[i], truth[i]);
        lsd::Part *group = new lsd::Part("fast");
        group->subtrees.push_back(new lsd::Subtree(new lsd::Pair(false, "x")));
        tree.pr->rateGroups.push_back(group);
        tree.pr->rateMultipliers = {1.0, 1.0};
        tree.pr->rateGivenFlags = {false, false, false};
        prepare(tree, 0.001);
        std::vector<double> lengths;
        for (int i = 0; i <= tree.N(); i++) lengths.push_back(tree[i]->branchLength);
        ASSERT_TRUE(solve(tree.pr, tree.nodes, true));
        // The alternation stops once a round moves the rates by less than 1e-5 relative, which
        // leaves them within about ten times that of the fixed point.
        EXPECT_LT(std::fabs(tree.pr->rate - 0.01) / 0.01, 1e-3);
        EXPECT_LT(std::fabs(tree.pr->rateMultipliers[1] * tree.pr->rate - 0.03) / 0.03, 1e-3);
        for (int i = 1; i <= tree.N(); i++) EXPECT_EQ(tree[i]->branchLength, lengths[i]);
        EXPECT_EQ(tree[tree.find("a")]->rateGroup, 1);
        EXPECT_EQ(tree[x]->rateGroup, 0);
    }
}

TEST(DatingSolver, SingularSystemsFailAndLeaveTheTreeAsItWas) {
    // No fixed date at all: the rate cannot be estimated.
    Tree tree;
    readTree(tree, "((a:1,b:2):1,c:3);");
    for (int i = 0; i <= tree.N(); i++) tree[i]->date = 7;
    lsd::Part *group = new lsd::Part("g");
    group->subtrees.push_back(new lsd::Subtree(new lsd::Pair(true, "c")));
    tree.pr->rateGroups.push_back(group);
    tree.pr->rateMultipliers = {1.0, 4.0};
    tree.pr->hasTwoDistinctDates = true;
    tree.pr->varianceParameterUsed = 0.1;
    lsd::computeVariance(tree.pr, tree.nodes);
    EXPECT_FALSE(lsd::without_constraint(tree.pr, tree.nodes));
    for (int i = 0; i <= tree.N(); i++) EXPECT_EQ(tree[i]->date, 7);
    // The multi-rate entry gives back the lengths and variances it scaled.
    EXPECT_FALSE(lsd::without_constraint_multirates(tree.pr, tree.nodes, true));
    EXPECT_EQ(tree[tree.find("c")]->branchLength, 3);
    EXPECT_DOUBLE_EQ(tree[tree.find("c")]->branchVariance, 3.1);
}

TEST(DatingSolver, GroupMultipliers) {
    Tree tree;
    readTree(tree, "((a:2,b:2):1,(c:1,d:1):1);");
    const double dates[] = {0, 1, 1, 2, 2, 2, 2}; // node order: root, two internals, tips d c b a
    for (int i = 0; i <= tree.N(); i++) tree[i]->date = dates[i];
    // Group 1: the tip branches of (a, b), group 2: the branch above (c, d), which spans no time
    // once its ends share a date.
    const int a = tree.find("a"), b = tree.find("b");
    tree[a]->rateGroup = tree[b]->rateGroup = 1;
    const int cd = tree[tree.find("c")]->parent;
    tree[cd]->rateGroup = 2;
    tree[cd]->date = tree[0]->date;
    tree.pr->rateGroups = {new lsd::Part("one"), new lsd::Part("two")};
    tree.pr->rateMultipliers = {1.0, 1.0, 0.5};
    tree.pr->rateGivenFlags = {false, false, false, false};
    tree.pr->rate = 0.5;
    tree.pr->varianceParameterUsed = 0.5;
    lsd::computeVariance(tree.pr, tree.nodes);
    lsd::calculateMultiplier(tree.pr, tree.nodes);
    // Group 1 minimises sum (B - m rho t)^2 / V over its two branches: m = B / (rho t) = 2 / (0.5 x 1).
    const double t = tree[a]->date - tree[tree[a]->parent]->date;
    EXPECT_DOUBLE_EQ(tree.pr->rateMultipliers[1], 2 / (0.5 * t));
    EXPECT_EQ(tree.pr->rateMultipliers[2], 0.5);
}

TEST(DatingVariance, FormsAndObjective) {
    Tree tree;
    readTree(tree, "((a:0.1,b:0.3):0.2,c:0.4);");
    tree.pr->sequenceLength = 200;
    tree.pr->nullBlen = 0.15;
    // Informative lengths 0.2, 0.4, 0.3: median 0.3; 10/s = 0.05.
    EXPECT_DOUBLE_EQ(lsd::median_branch_lengths(tree.pr, tree.nodes), 0.3);
    EXPECT_DOUBLE_EQ(lsd::effectiveVarianceParameter(tree.pr, tree.nodes), 0.3);
    EXPECT_DOUBLE_EQ(lsd::median({0.1, 0.3, 0.2}), 0.2);
    EXPECT_DOUBLE_EQ(lsd::median({0.4, 0.1, 0.3, 0.2}), 0.25);
    tree.pr->varianceParameterUsed = 0.05;
    lsd::computeVariance(tree.pr, tree.nodes);
    for (int i = 1; i <= tree.N(); i++)
        EXPECT_DOUBLE_EQ(tree[i]->branchVariance, tree[i]->branchLength + 0.05);
    lsd::computeVarianceEstimateRoot(tree.pr, tree.nodes, 0.6);
    for (int c : tree[0]->children) EXPECT_DOUBLE_EQ(tree[c]->branchVariance, 0.65);
    tree.pr->varianceMode = 0;
    lsd::computeVariance(tree.pr, tree.nodes);
    for (int i = 1; i <= tree.N(); i++) EXPECT_DOUBLE_EQ(tree[i]->branchVariance, 1.0 / 200);
    tree.pr->varianceMode = 2;
    // Second run: dates 0 (root), 10 (ab), tips 30, 25, 5 with rate 0.01; the tip dated before
    // its parent gets b alone.
    tree.pr->rate = 0.01;
    const int ab = tree[tree.find("a")]->parent;
    tree[0]->date = 0;
    tree[ab]->date = 10;
    tree[tree.find("c")]->date = 30;
    tree[tree.find("b")]->date = 25;
    tree[tree.find("a")]->date = 5;
    lsd::computeNewVariance(tree.pr, tree.nodes);
    EXPECT_DOUBLE_EQ(tree[ab]->branchVariance, 0.1 + 0.05);
    EXPECT_DOUBLE_EQ(tree[tree.find("b")]->branchVariance, 0.15 + 0.05);
    EXPECT_DOUBLE_EQ(tree[tree.find("a")]->branchVariance, 0.05);
    lsd::computeNewVarianceEstimateRoot(tree.pr, tree.nodes);
    EXPECT_DOUBLE_EQ(tree[tree.find("c")]->branchVariance, 0.05 + 0.4);
    tree[0]->date = 40; // the dated root branches sum to a negative length
    lsd::computeNewVarianceEstimateRoot(tree.pr, tree.nodes);
    EXPECT_DOUBLE_EQ(tree[tree.find("c")]->branchVariance, 0.05);
    tree[0]->date = 0;
    // Objective by hand.
    lsd::computeVariance(tree.pr, tree.nodes);
    double expected = 0;
    for (int i = 1; i <= tree.N(); i++) {
        const double e = tree[i]->branchLength - 0.01 * (tree[i]->date - tree[tree[i]->parent]->date);
        expected += e * e / tree[i]->branchVariance;
    }
    lsd::computeObjective(tree.pr, tree.nodes);
    EXPECT_NEAR(tree.pr->objective, expected, 1e-15);
    // The two root branches as one branch of length br.
    const int c1 = tree[0]->children[0], c2 = tree[0]->children[1];
    lsd::computeVarianceEstimateRoot(tree.pr, tree.nodes, 0.6);
    lsd::computeObjectiveEstimateRoot(c1, c2, 0.6, tree.pr, tree.nodes);
    const double root = 0.6 - 0.01 * (tree[c1]->date + tree[c2]->date);
    double rest = 0;
    for (int i = 1; i <= tree.N(); i++) {
        if (i == c1 || i == c2) continue;
        const double e = tree[i]->branchLength - 0.01 * (tree[i]->date - tree[tree[i]->parent]->date);
        rest += e * e / tree[i]->branchVariance;
    }
    EXPECT_NEAR(tree.pr->objective, root * root / 0.65 + rest, 1e-15);
}

TEST(DatingVarianceDeath, NoInformativeBranchEndsTheRun) {
    Tree tree;
    readTree(tree, "((a:0.001,b:0.001):0.001,c:0.001);");
    tree.pr->nullBlen = 0.01;
    EXPECT_EXIT(lsd::median_branch_lengths(tree.pr, tree.nodes), testing::ExitedWithCode(2),
                "Not any branch length >= 0.01 \\(informative branch length threshold set via "
                "option -l\\)");
}

TEST(DatingSolver, IntervalTipsTryBothStarts) {
    // Tips known only within intervals: the lower start runs, then the upper one, and both
    // rates are kept for the report.
    std::mt19937 random(9);
    Tree tree;
    randomTree(tree, 6, random);
    const std::vector<double> truth = clockTree(tree, random, 0.01, 0.2);
    for (int i = tree.inner(); i <= tree.N(); i++) {
        tree[i]->constraintType = 'b';
        tree[i]->lowerBound = truth[i] - 1;
        tree[i]->upperBound = truth[i] + 1;
    }
    tree[tree.N()]->lowerBound = truth[tree.N()] + 5; // dates that no clock rate fits exactly
    tree[tree.N()]->upperBound = truth[tree.N()] + 6;
    tree.pr->hasLowerBounds = tree.pr->hasUpperBounds = true;
    tree.pr->varianceParameterUsed = 0.01;
    lsd::computeVariance(tree.pr, tree.nodes);
    ASSERT_TRUE(lsd::without_constraint_active_set(true, tree.pr, tree.nodes));
    EXPECT_GT(tree.pr->lowerStartRate, 0);
    EXPECT_GT(tree.pr->upperStartRate, 0);
    EXPECT_TRUE(lsd::conditions({}, tree.pr, tree.nodes));
    // Without trying both, the lower start alone decides.
    tree.pr->upperStartRate = 0;
    ASSERT_TRUE(lsd::without_constraint_active_set(false, tree.pr, tree.nodes));
    EXPECT_EQ(tree.pr->upperStartRate, 0);
}
