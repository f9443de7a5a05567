#include "dating/rootbranch.h"

#include <cmath>
#include <limits>
#include <vector>

#include "dating/constrained.h"
#include "dating/rategroups.h"
#include "dating/treeutils.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"

namespace lsd {

namespace {

const int ROUND_LIMIT = 1000;
// Far more than the split search needs: within one active set the gap between the two halves'
// residuals is affine in the split, so the secant lands on it at the second step.
const int SPLIT_LIMIT = 200;

bool rootChildren(Node **nodes, int &r1, int &r2) {
    if (nodes[0]->children.size() != 2) return false;
    r1 = nodes[0]->children[0];
    r2 = nodes[0]->children[1];
    return true;
}

void halves(double br, Node **nodes) {
    int r1, r2;
    if (!rootChildren(nodes, r1, r2)) return;
    nodes[r1]->branchLength = br / 2;
    nodes[r2]->branchLength = br / 2;
}

// The root branch is split into b1 (above r1) and br - b1 (above r2), each half weighted by
// 1/v. For a fixed split this is the plain problem; over all splits the two half residuals e1
// and e2 share res = e1 + e2 and the plain objective's least value is res^2/(2 v). The
// objective is convex in the split and its derivative is proportional to e1 - e2, so the split
// where the two residuals are equal gives the least objective of the root-branch model, with
// the plain solver's multipliers (the split being free, they are those of the whole problem).
bool solveOnRootBranch(double br, Pr *pr, Node **nodes, const std::list<int> &active,
                       std::list<double> &multipliers, bool constrained) {
    int r1, r2;
    if (!rootChildren(nodes, r1, r2)) return false;
    for (int r : {r1, r2})
        if (r >= pr->innerNodeCount && nodes[r]->constraintType == 'n') {
            if (pr->rootingMethod == "k")
                myExit("Either provide dates for your outgroups or remove them with option -G\n");
            return false;
        }
    auto plain = [&]() {
        if (constrained) return with_constraint(pr, nodes, active, multipliers);
        if (!without_constraint(pr, nodes)) return false;
        multipliers = computeLambda(active, pr, nodes);
        return true;
    };
    if (br == 0) {
        nodes[r1]->branchLength = 0;
        nodes[r2]->branchLength = 0;
        return plain();
    }
    const double V = nodes[r1]->branchVariance;
    const double v = constrained ? V : V / 2;
    nodes[r1]->branchVariance = v;
    nodes[r2]->branchVariance = v;
    double tolerance = 0;
    auto gap = [&](double b1, double &g) {
        nodes[r1]->branchLength = b1;
        nodes[r2]->branchLength = br - b1;
        if (!plain()) return false;
        const double rho = pr->rate;
        const double d0 = nodes[0]->date, d1 = nodes[r1]->date, d2 = nodes[r2]->date;
        g = (b1 - rho * (d1 - d0)) - (br - b1 - rho * (d2 - d0));
        // What rounding leaves of a zero gap.
        tolerance = 1e-12 * std::fabs(br) + 64 * std::numeric_limits<double>::epsilon() * rho *
                                                (std::fabs(d0) + std::fabs(d1) + std::fabs(d2));
        return true;
    };
    const double inf = std::numeric_limits<double>::infinity();
    double lo = -inf, hi = inf, bestX = br / 2, bestG = 0, last = br / 2;
    bool ok = gap(bestX, bestG);
    double x0 = bestX, g0 = bestG;
    auto note = [&](double x, double g) {
        if (g < 0) lo = std::max(lo, x);
        if (g > 0) hi = std::min(hi, x);
        if (std::fabs(g) < std::fabs(bestG)) {
            bestX = x;
            bestG = g;
        }
    };
    note(x0, g0);
    // The gap grows with the split at a slope of at most 2, so a step of -g/2 never passes the
    // zero; the secant steps at least as far.
    double x1 = x0 - g0 / 2;
    for (int it = 0; ok && it < SPLIT_LIMIT && std::fabs(bestG) > tolerance; it++) {
        double g1;
        ok = gap(x1, g1);
        last = x1;
        if (!ok) break;
        note(x1, g1);
        if (std::fabs(g1) <= tolerance) break;
        const double direction = g1 > 0 ? -1 : 1;
        double next;
        if (g1 != g0 && x1 != x0) next = x1 - g1 * (x1 - x0) / (g1 - g0);
        else next = x1 + direction * std::max(std::fabs(g1) / 2, 2 * std::fabs(x1 - x0));
        if ((next - x1) * direction < std::fabs(g1) / 2) next = x1 + direction * std::fabs(g1) / 2;
        const bool bracketed = lo > -inf && hi < inf;
        if (bracketed) {
            if (hi - lo <= 4 * std::numeric_limits<double>::epsilon() * (std::fabs(lo) + std::fabs(hi)))
                break;
            // Bisect now and then so that a solve crossing active-set changes keeps shrinking.
            if (next <= lo || next >= hi || it % 5 == 4) next = (lo + hi) / 2;
        }
        x0 = x1;
        g0 = g1;
        x1 = next;
    }
    if (ok && last != bestX) ok = gap(bestX, bestG);
    nodes[r1]->branchVariance = V;
    nodes[r2]->branchVariance = V;
    nodes[r1]->branchLength = br / 2;
    nodes[r2]->branchLength = br / 2;
    if (!ok) return false;
    computeObjectiveEstimateRoot(r1, r2, br, pr, nodes);
    return true;
}

void objectiveEstimateRoot(double br, Pr *pr, Node **nodes) {
    int r1, r2;
    if (rootChildren(nodes, r1, r2)) computeObjectiveEstimateRoot(r1, r2, br, pr, nodes);
}

bool lambdaMultirates(bool tryBothStarts, double br, Pr *pr, Node **nodes, bool assignGroups,
                      bool constrained) {
    int r1, r2;
    if (!rootChildren(nodes, r1, r2)) return false;
    auto loop = [constrained](double length, Pr *p, Node **n, int start) {
        return constrained ? with_constraint_active_set_lambda(length, p, n, start)
                           : without_constraint_active_set_lambda(length, p, n, start);
    };
    auto strategy = [&](bool both, double length) {
        return activeSetStrategy(both, pr, nodes, [&](Pr *p, Node **n, int start) {
            return loop(length, p, n, start);
        });
    };
    std::vector<double> lengths, variances;
    saveBranches(pr, nodes, lengths, variances);
    const bool groups = !pr->rateGroups.empty();
    if (groups) {
        if (assignGroups) assignRateGroupToTree(pr, nodes);
        scaleBranches(pr, nodes, lengths, variances, r1, r2);
    }
    double scaled = br / groupMultiplier(pr, nodes[r1]);
    bool result = strategy(tryBothStarts, scaled);
    if (!result || !groups) {
        restoreBranches(pr, nodes, lengths, variances);
        return result;
    }
    const int G = static_cast<int>(pr->rateGroups.size());
    std::vector<double> s(G + 1, 1.0);
    bool converged = false;
    for (int round = 1; round <= ROUND_LIMIT; round++) {
        const double rhoOld = pr->rate;
        for (int g = 1; g <= G; g++) s[g] = pr->rateMultipliers[g];
        restoreBranches(pr, nodes, lengths, variances);
        calculateMultiplier_lambda(r1, r2, br, pr, nodes);
        auto solve = [&] {
            restoreBranches(pr, nodes, lengths, variances);
            scaleBranches(pr, nodes, lengths, variances);
            scaled = br / groupMultiplier(pr, nodes[r1]);
            return strategy(false, scaled);
        };
        result = solve();
        if (result) result = extendMultiplierStep(pr, s, solve);
        if (!groupRatesMoving(pr, rhoOld, s)) {
            converged = true;
            break;
        }
    }
    if (!converged) result = false;
    if (!pr->hasTwoDistinctDates && (!pr->hasLowerBounds || pr->hasUpperBounds)) {
        result = loop(scaled, pr, nodes, 1);
        if (result) pr->upperStartRate = pr->rate;
    }
    restoreBranches(pr, nodes, lengths, variances);
    return result;
}

} // namespace

bool without_constraint_lambda(double br, Pr *pr, Node **nodes, std::list<int> active,
                               std::list<double> &multipliers) {
    return solveOnRootBranch(br, pr, nodes, active, multipliers, false);
}

bool with_constraint_lambda(double br, Pr *pr, Node **nodes, std::list<int> active,
                            std::list<double> &multipliers) {
    return solveOnRootBranch(br, pr, nodes, active, multipliers, true);
}

bool remove_ne_lambda(const std::list<double> &multipliers, const std::list<int> &active,
                      int &entry) {
    double most = 0;
    auto e = active.begin();
    for (auto it = multipliers.begin(); it != multipliers.end() && e != active.end(); ++it, ++e)
        if (*it < most) {
            most = *it;
            entry = *e;
        }
    return most < 0;
}

bool without_constraint_active_set_lambda(double br, Pr *pr, Node **nodes, int start) {
    halves(br, nodes);
    return without_constraint_active_set(
        pr, nodes, start,
        [&](const std::list<int> &active, std::list<double> &multipliers) {
            return without_constraint_lambda(br, pr, nodes, active, multipliers);
        },
        [&] { objectiveEstimateRoot(br, pr, nodes); });
}

bool with_constraint_active_set_lambda(double br, Pr *pr, Node **nodes, int start) {
    halves(br, nodes);
    return with_constraint_active_set(
        pr, nodes, start,
        [&](const std::list<int> &active, std::list<double> &multipliers) {
            return with_constraint_lambda(br, pr, nodes, active, multipliers);
        },
        [&] { objectiveEstimateRoot(br, pr, nodes); });
}

bool without_constraint_active_set_lambda(bool tryBothStarts, double br, Pr *pr, Node **nodes) {
    return activeSetStrategy(tryBothStarts, pr, nodes, [br](Pr *p, Node **n, int start) {
        return without_constraint_active_set_lambda(br, p, n, start);
    });
}

bool with_constraint_active_set_lambda(bool tryBothStarts, double br, Pr *pr, Node **nodes) {
    return activeSetStrategy(tryBothStarts, pr, nodes, [br](Pr *p, Node **n, int start) {
        return with_constraint_active_set_lambda(br, p, n, start);
    });
}

bool without_constraint_active_set_lambda_multirates(bool tryBothStarts, double br, Pr *pr,
                                                     Node **nodes, bool assignGroups) {
    return lambdaMultirates(tryBothStarts, br, pr, nodes, assignGroups, false);
}

bool with_constraint_active_set_lambda_multirates(bool tryBothStarts, double br, Pr *pr,
                                                  Node **nodes, bool assignGroups) {
    return lambdaMultirates(tryBothStarts, br, pr, nodes, assignGroups, true);
}

} // namespace lsd
