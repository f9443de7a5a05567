// The active-set solver under precedence constraints and bounds, checked against the best
// feasible point over every active set (see bruteforce.h).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dating/constrained.h"
#include "dating/variance.h"
#include "bruteforce.h"
#include "dating_fixtures.h"

using namespace dating_test;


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
