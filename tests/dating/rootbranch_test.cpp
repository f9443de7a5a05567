// Dating with the root free along its branch, and the searches for the branch that carries the
// root. The solvers are checked against the dense brute force of bruteforce.h with the root
// branch counted as one term, the searches against dating every rerooting and on exact clocks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "bruteforce.h"
#include "dating/constrained.h"
#include "dating/datefile.h"
#include "dating/rootbranch.h"
#include "dating/rooting.h"
#include "dating/rootsearch.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"
#include "dating_fixtures.h"

using namespace dating_test;

namespace {

// The root branch of the tree as the callers give it: both halves carry its whole variance.
double rootBranch(Tree &tree) {
    const int r1 = tree[0]->children[0], r2 = tree[0]->children[1];
    const double br = tree[r1]->branchLength + tree[r2]->branchLength;
    tree[r1]->branchVariance = tree[r2]->branchVariance = lsd::variance(tree.pr, br);
    return br;
}

std::vector<double> dates(const Tree &tree) {
    std::vector<double> out;
    for (int i = 0; i <= tree.N(); i++) out.push_back(tree[i]->date);
    return out;
}

} // namespace

// Both forms against the brute force of their own objective: the constrained one weighs the
// root-branch residual by 1/(2V) under the precedence constraints, the other by 1/V with the
// bounds only. Both report res^2/V plus the other branches.
TEST(DatingRootBranchSolver, EqualsTheBestFeasibleActiveSet) {
    struct Form {
        bool constrained;
        double weight;
    };
    for (const Form form : {Form{true, 0.5}, Form{false, 1.0}}) {
        std::mt19937 random(form.constrained ? 23 : 29);
        int solved = 0;
        for (int round = 0; round < 40; round++) {
            Tree tree;
            makeCase(tree, random, 3 + round % 3);
            const int r1 = tree[0]->children[0], r2 = tree[0]->children[1];
            const double br = rootBranch(tree);
            const Solution best =
                bruteForce(tree, 0, form.constrained, RootBranch{true, br, form.weight});
            const bool ok =
                form.constrained
                    ? lsd::with_constraint_active_set_lambda(true, br, tree.pr, tree.nodes)
                    : lsd::without_constraint_active_set_lambda(true, br, tree.pr, tree.nodes);
            // An undated tip beside the root leaves its side of the root branch undetermined.
            const bool undatedChild =
                (r1 >= tree.inner() && tree[r1]->constraintType == 'n') ||
                (r2 >= tree.inner() && tree[r2]->constraintType == 'n');
            if (undatedChild) {
                EXPECT_FALSE(ok) << round;
                continue;
            }
            // On the smallest rate the dates run away; such trees are not compared.
            if (tree.pr->rate == tree.pr->rateLowerBound) continue;
            if (!best.ok) {
                EXPECT_FALSE(ok) << form.constrained << " " << round;
                continue;
            }
            if (best.rate < 2e-10) continue;
            ASSERT_TRUE(ok) << form.constrained << " " << round;
            solved++;
            // The root branch lets whole subtrees slide when it holds no dated path, so the
            // optimum need not be one point: the found point must be feasible and as good.
            Solution found;
            found.dates = dates(tree);
            EXPECT_TRUE(feasible(tree, found, form.constrained)) << round;
            const double e = br - tree.pr->rate * (tree[r1]->date + tree[r2]->date -
                                                   2 * tree[0]->date);
            const double minimised =
                tree.pr->objective + (form.weight - 1) * e * e / tree[r1]->branchVariance;
            EXPECT_NEAR(minimised, best.minimised, 1e-9 * best.minimised + 1e-14)
                << form.constrained << " " << round;
            // KKT: a fresh solve on the final active set keeps the point, with multipliers that
            // are all non-negative.
            const std::list<int> active = lsd::getActiveSet(tree.pr, tree.nodes);
            const std::vector<double> before = dates(tree);
            std::list<double> multipliers;
            ASSERT_TRUE(form.constrained
                            ? lsd::with_constraint_lambda(br, tree.pr, tree.nodes, active,
                                                          multipliers)
                            : lsd::without_constraint_lambda(br, tree.pr, tree.nodes, active,
                                                             multipliers));
            for (double m : multipliers) EXPECT_GE(m, 0) << round;
            for (int i = 0; i <= tree.N(); i++)
                EXPECT_NEAR(tree[i]->date, before[i], 1e-7 * std::fabs(before[i])) << round;
        }
        EXPECT_GT(solved, 20) << form.constrained;
    }
}

// With both root children dated and the root free, the root alone closes the root branch:
// D(0) = (D(r1) + D(r2))/2 - br/(2 rate), whatever the rest of the tree says.
TEST(DatingRootBranchSolver, FreeRootClosesTheRootBranch) {
    for (bool constrained : {false, true}) {
        Tree tree;
        readTree(tree, "(a:0.3,((b:0.2,c:0.1):0.05,d:0.4):0.2);");
        const int a = tree.find("a");
        for (const auto &[label, date] :
             std::vector<std::pair<std::string, double>>{{"a", 10}, {"b", 14}, {"c", 13}, {"d", 15}}) {
            lsd::Node *tip = tree[tree.find(label)];
            tip->constraintType = 'p';
            tip->date = date;
        }
        const int other = tree[0]->children[0] == a ? tree[0]->children[1] : tree[0]->children[0];
        tree.pr->hasTwoDistinctDates = true;
        tree.pr->varianceParameterUsed = 0.01;
        lsd::computeVariance(tree.pr, tree.nodes);
        const double br = rootBranch(tree);
        ASSERT_TRUE(constrained
                        ? lsd::with_constraint_active_set_lambda(true, br, tree.pr, tree.nodes)
                        : lsd::without_constraint_active_set_lambda(true, br, tree.pr, tree.nodes));
        const double rho = tree.pr->rate;
        const double expected = (tree[a]->date + tree[other]->date) / 2 - br / (2 * rho);
        EXPECT_NEAR(tree[0]->date, expected, 1e-10) << constrained;
        // The rest of the tree alone sets the rate: the same as the subtree without a.
        Tree rest;
        readTree(rest, "((b:0.2,c:0.1):0.05,d:0.4);");
        for (const auto &[label, date] :
             std::vector<std::pair<std::string, double>>{{"b", 14}, {"c", 13}, {"d", 15}}) {
            lsd::Node *tip = rest[rest.find(label)];
            tip->constraintType = 'p';
            tip->date = date;
        }
        rest.pr->hasTwoDistinctDates = true;
        rest.pr->varianceParameterUsed = 0.01;
        lsd::computeVariance(rest.pr, rest.nodes);
        ASSERT_TRUE(lsd::without_constraint_active_set(true, rest.pr, rest.nodes));
        if (!constrained) { EXPECT_NEAR(rho, rest.pr->rate, 1e-12); }
    }
}

// A root branch of length 0 is the plain problem with both root children at length 0.
TEST(DatingRootBranchSolver, ZeroRootBranchIsThePlainSolve) {
    for (bool constrained : {false, true}) {
        std::mt19937 a(41), b(41);
        for (int round = 0; round < 10; round++) {
            Tree tree, plain;
            makeCase(tree, a, 4);
            makeCase(plain, b, 4);
            for (Tree *t : {&tree, &plain}) {
                for (int c : (*t)[0]->children) (*t)[c]->branchLength = 0;
                lsd::computeVariance(t->pr, t->nodes);
            }
            const bool ok =
                constrained ? lsd::with_constraint_active_set_lambda(true, 0, tree.pr, tree.nodes)
                            : lsd::without_constraint_active_set_lambda(true, 0, tree.pr, tree.nodes);
            const bool okPlain =
                constrained ? lsd::with_constraint_active_set(true, plain.pr, plain.nodes)
                            : lsd::without_constraint_active_set(true, plain.pr, plain.nodes);
            ASSERT_EQ(ok, okPlain) << round;
            if (!ok) continue;
            EXPECT_DOUBLE_EQ(tree.pr->rate, plain.pr->rate) << round;
            for (int i = 0; i <= tree.N(); i++)
                EXPECT_DOUBLE_EQ(tree[i]->date, plain[i]->date) << round;
        }
    }
}

namespace {

// A strict clock: every branch length is the rate times its elapsed time, every tip dated.
struct Clock {
    Tree tree;
    std::vector<double> truth;
    double rate = 0.01;
    Clock(std::mt19937 &random, int tips)
        : truth(clockTree(tree, random, tips, 0.01, 1900, 0.5, 5.0, 0)) {}
};

using Search = std::function<int(lsd::Pr *&, lsd::Node **&)>;

} // namespace

// Exact clock data: every search, from an input rooted next to the true root, finds the true
// root branch and gives back the true rate and dates.
TEST(DatingRootSearch, ExactClockGivesBackTheTruth) {
    struct Case {
        const char *method;
        bool constrained;
        Search search;
    };
    const std::vector<Case> cases = {
        {"as", true, lsd::estimate_root_with_constraint_rooted},
        {"as", false, lsd::estimate_root_without_constraint_rooted},
        {"a", true, lsd::estimate_root_with_constraint_fast_rooted},
        {"l", true, lsd::estimate_root_with_constraint_local_rooted},
        {"l", false, lsd::estimate_root_without_constraint_local_rooted},
    };
    std::mt19937 random(3);
    for (int round = 0; round < 6; round++) {
        for (const Case &c : cases) {
            std::mt19937 copy = random;
            Clock clock(copy, 20 + 6 * round);
            Tree &truth = clock.tree;
            truth.pr->rootingMethod = c.method;
            truth.pr->withConstraints = c.constrained;
            // Move the root onto a branch next to the true one.
            const int c1 = truth[0]->children[0], c2 = truth[0]->children[1];
            const int side = c1 < truth.inner() ? c1 : c2;
            ASSERT_LT(side, truth.inner());
            const int moved = truth[side]->children[round % 2];
            double br = 0;
            lsd::Node **input = lsd::cloneLeaves(truth.pr, truth.nodes, 0);
            lsd::reroot_rootedtree(br, moved, c1, c2, truth.pr, truth.nodes, input);
            // The rerooting leaves the whole root branch on both sides; an input tree has halves.
            for (int c : input[0]->children) input[c]->branchLength = br / 2;
            lsd::computeVariance(truth.pr, input);
            lsd::Pr *pr = truth.pr;
            const int r = c.search(pr, input);
            bool checked = false;
            lsd::withRerootedCopy(pr, input, r, [&](double length, lsd::Node **dated) {
                const bool ok =
                    c.constrained
                        ? lsd::with_constraint_active_set_lambda_multirates(true, length, pr,
                                                                            dated, true)
                        : lsd::without_constraint_active_set_lambda_multirates(true, length, pr,
                                                                               dated, true);
                ASSERT_TRUE(ok);
                checked = true;
                EXPECT_NEAR(pr->rate, clock.rate, 1e-9 * clock.rate) << c.method << round;
                for (int i = 0; i <= truth.N(); i++)
                    EXPECT_NEAR(dated[i]->date, clock.truth[i], 1e-9 * 1900)
                        << c.method << " " << c.constrained << " round " << round << " node " << i;
            });
            EXPECT_TRUE(checked);
            lsd::freeNodes(input, truth.N() + 1);
        }
        random.discard(1000);
    }
}

// The exhaustive searches take the least objective over dating every rerooting (noisy lengths,
// so the objectives differ); the fast one, without constraints, is the exhaustive one.
TEST(DatingRootSearch, ExhaustiveSearchTakesTheLeastObjective) {
    std::mt19937 random(11);
    int searched = 0;
    for (int round = 0; round < 16; round++) {
        Tree tree;
        makeCase(tree, random, 3 + round % 6);
        // Dated tips only: every rerooting is then datable.
        for (int t = tree.inner(); t <= tree.N(); t++)
            if (tree[t]->constraintType != 'p') {
                tree[t]->constraintType = 'p';
                tree[t]->date = 0.5 * (tree[t]->lowerBound + tree[t]->upperBound) + 5;
            }
        for (int i = 0; i < tree.inner(); i++) tree[i]->constraintType = 'n';
        for (int i = 1; i <= tree.N(); i++) tree[i]->minBranchLength *= 0.2;
        tree.pr->hasLowerBounds = tree.pr->hasUpperBounds = false;
        lsd::initConstraint(tree.pr, tree.nodes);
        for (bool constrained : {true, false}) {
            tree.pr->rootingMethod = "as";
            // Oracle: date every rerooting on its own and keep the least objective.
            double least = std::numeric_limits<double>::infinity();
            int leastAt = 0;
            for (int r = 1; r <= tree.N(); r++)
                lsd::withRerootedCopy(tree.pr, tree.nodes, r, [&](double br, lsd::Node **copy) {
                    const bool ok =
                        constrained
                            ? lsd::with_constraint_active_set_lambda(true, br, tree.pr, copy)
                            : lsd::without_constraint_active_set_lambda(true, br, tree.pr, copy);
                    if (ok && tree.pr->objective < least) {
                        least = tree.pr->objective;
                        leastAt = r;
                    }
                });
            ASSERT_GT(leastAt, 0);
            lsd::Pr *pr = tree.pr;
            lsd::Node **nodes = tree.nodes;
            const int r = constrained ? lsd::estimate_root_with_constraint_rooted(pr, nodes)
                                      : lsd::estimate_root_without_constraint_rooted(pr, nodes);
            double found = 0;
            lsd::withRerootedCopy(pr, nodes, r, [&](double br, lsd::Node **copy) {
                if (constrained) lsd::with_constraint_active_set_lambda(true, br, pr, copy);
                else lsd::without_constraint_active_set_lambda(true, br, pr, copy);
                found = pr->objective;
            });
            EXPECT_NEAR(found, least, 1e-9 * least + 1e-15) << round << " " << constrained;
            searched++;
        }
    }
    EXPECT_EQ(searched, 32);
}
