/*
 * Fits a rate and node dates by minimising the sum over branches of (length - rate * elapsed
 * time)^2 / variance. A closed-form solve dates the tree while some nodes are held fixed. An
 * active-set loop around it decides which date bounds hold with equality, releasing them by
 * multiplier sign and adding them by a step test. The outer layer alternates this dating with a
 * fit of one multiplier per rate group, on branches temporarily divided by those multipliers.
 * Rate, dates and objective live in the shared Pr and Node records, so each step reads what the
 * last solve left there.
 */
#include "dating/unconstrained.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "dating/rategroups.h"
#include "dating/treeutils.h"
#include "dating/variance.h"

namespace lsd {

namespace {
// Far above what a converging solve needs; reaching one means the solve failed.
int activeSetLimit(const Pr *pr) { return 10 * (pr->branchCount + 1); }
// One round of multiratesAlternation can run the start strategy up to twelve times: once plainly,
// ten times with longer steps, and once more to return to the best step.
const int ROUND_LIMIT = 1000;

// Slot 0 of the flags stands for the overall rate, slots from 1 on for the rate groups.
bool rateGiven(const Pr *pr) { return !pr->rateGivenFlags.empty() && pr->rateGivenFlags[0]; }
} // namespace

// Setting the derivative by a free node's date to zero gives that date as W * parent date + K + X
// / rate. The pass up the tree finds the coefficients, the pass down removes the parent's date,
// and the objective is then a quadratic in the rate alone. For a root with fixed tips at 10 and
// 20, lengths 1 and 2 and variances 1, K = 15 and X = -1.5; the rate comes out as 0.1 and the root
// date as 15 - 1.5 / 0.1 = 0.
bool without_constraint(Pr *pr, Node **nodes) {
    const int nI = pr->innerNodeCount, N = pr->branchCount;
    if (N < 0 || nI <= 0) return false;
    std::vector<double> W(nI, 0.0), K(nI, 0.0), X(nI, 0.0);
    // Constant and rate-divided parts of any node's date (a fixed node has only the first).
    auto Kof = [&](int i) { return leaf(nodes[i]) ? nodes[i]->date : K[i]; };
    auto Xof = [&](int i) { return leaf(nodes[i]) ? 0.0 : X[i]; };
    for (int i : postorder_polytomy(pr, nodes)) {
        Node *node = nodes[i];
        if (leaf(node)) {
            W[i] = 0;
            K[i] = node->date;
            X[i] = 0;
            continue;
        }
        const bool root = node->parent == -1;
        // A collects the weight on this node's own date and divides the other sums at the end. The
        // root has no branch above it, so that share is left out.
        double A = root ? 0 : 1 / node->branchVariance;
        double Ks = 0;
        double Xs = root ? 0 : node->branchLength / node->branchVariance;
        for (int j : node->children) {
            const Node *c = nodes[j];
            if (leaf(c)) {
                A += 1 / c->branchVariance;
                Ks += c->date / c->branchVariance;
                Xs -= c->branchLength / c->branchVariance;
            } else if (j < nI) {
                // An inner child's date follows this node by the share W[j], so only 1 - W[j] of
                // its weight counts here. A free tip adds nothing, because it can be placed to fit
                // its branch exactly.
                A += (1 - W[j]) / c->branchVariance;
                Ks += K[j] / c->branchVariance;
                Xs += (X[j] - c->branchLength) / c->branchVariance;
            }
        }
        if (root) {
            // A is 0 when no fixed date lies below the root: an inner node with only free tips
            // gets W = 1, and 1 - W = 0 carries that upwards. Such a tree could be shifted in time
            // at no cost.
            if (node->children.empty() || A == 0) return false;
            K[i] = Ks / A;
            X[i] = Xs / A;
        } else {
            W[i] = (1 / node->branchVariance) / A;
            K[i] = Ks / A;
            X[i] = Xs / A;
        }
    }
    // Parents must come first: K and X of the parent have to be free of its own parent before a
    // child uses them.
    for (int i : preorder_polytomy(pr, nodes)) {
        if (nodes[i]->parent == -1 || leaf(nodes[i])) continue;
        const int p = nodes[i]->parent;
        K[i] = K[i] + W[i] * Kof(p);
        X[i] = X[i] + W[i] * Xof(p);
    }
    double rho = pr->rate;
    if (!rateGiven(pr)) {
        double S2 = 0, S1 = 0;
        for (int i = 1; i <= N; i++) {
            const Node *node = nodes[i];
            // Free tips have no slot in K and X, which end at innerNodeCount, and their residual
            // is zero anyway.
            if (i >= nI && !leaf(node)) continue;
            const double a = Kof(node->parent) - Kof(i);
            const double b = Xof(node->parent) - Xof(i);
            // The residual of a branch is (length + b) + rate * a, so the objective is S2 * rate^2
            // + S1 * rate + a constant, lowest at -S1 / (2 * S2).
            S2 += a * a / node->branchVariance;
            S1 += 2 * (node->branchLength + b) * a / node->branchVariance;
        }
        if (N < 1 || std::fabs(S2) < 1e-10) return false;
        rho = -S1 / (2 * S2);
        // The quadratic opens upwards, so when its lowest point is below the bound, the bound
        // itself is the best allowed rate.
        if (rho < pr->rateLowerBound) rho = pr->rateLowerBound;
        pr->rate = rho;
    }
    for (int i = 0; i < nI; i++)
        if (!leaf(nodes[i])) nodes[i]->date = K[i] + X[i] / rho;
    // Free tips come after the inner nodes because they are placed from their parent's final date.
    for (int i = nI; i <= N; i++)
        if (!leaf(nodes[i]))
            nodes[i]->date = nodes[nodes[i]->parent]->date + nodes[i]->branchLength / rho;
    computeObjective(pr, nodes);
    return true;
}

// The multiplier is the objective's derivative by the node's date, with the sign turned for an
// upper bound, so a negative value means that moving off the bound into the allowed range would
// lower the objective. With rate 0.1, parent date 0, lower bound 10, length 2, variance 1 and no
// children, the residual is 1 and the multiplier -0.2: the node would rather be at 20.
std::list<double> computeLambda(std::list<int> active, const Pr *pr, Node **nodes) {
    std::list<double> multipliers;
    const double rho = pr->rate;
    for (int entry : active) {
        // Date bounds are stored as negated node indices. The root's bound is therefore entry 0,
        // which this test must let through.
        if (entry > 0) continue;
        const int k = -entry;
        const Node *node = nodes[k];
        if (!lower(node) && !upper(node)) continue;
        double g = 0;
        if (node->parent != -1)
            g += -2 * rho * (node->branchLength - rho * (node->date - nodes[node->parent]->date)) /
                 node->branchVariance;
        if (k < pr->innerNodeCount)
            for (int j : node->children)
                g += 2 * rho * (nodes[j]->branchLength - rho * (nodes[j]->date - node->date)) /
                     nodes[j]->branchVariance;
        double value = lower(node) ? g : -g;
        // Rounding noise just below zero would otherwise count as a reason to release the bound.
        if (std::fabs(value) < 1e-10) value = 0;
        multipliers.push_back(value);
    }
    return multipliers;
}

// Nodes with an upper bound alone keep the date they already have and stay out of the list.
void starting_pointLower(const Pr *pr, Node **nodes, std::list<int> &active) {
    for (int i = 0; i <= pr->branchCount; i++) {
        Node *node = nodes[i];
        if (node->constraintType != 'l' && node->constraintType != 'b') continue;
        activeLower(node);
        node->date = node->lowerBound;
        active.push_back(-i);
    }
}

// A node with both bounds starts on its upper one here, but on its lower one in
// starting_pointLower.
void starting_pointUpper(const Pr *pr, Node **nodes, std::list<int> &active) {
    for (int i = 0; i <= pr->branchCount; i++) {
        Node *node = nodes[i];
        if (node->constraintType != 'u' && node->constraintType != 'b') continue;
        activeUpper(node);
        node->date = node->upperBound;
        active.push_back(-i);
    }
}

// Tests whether the loop may stop: no bound wants to be released and no date is outside its range.
// The comparisons have no tolerance, so a node on an active bound must carry the exact bound
// value.
bool conditions(const std::list<double> &multipliers, const Pr *pr, Node **nodes) {
    for (double value : multipliers)
        if (value < 0) return false;
    for (int i = 0; i <= pr->branchCount; i++) {
        const Node *node = nodes[i];
        const char t = node->constraintType;
        if ((t == 'l' || t == 'b') && node->lowerBound > node->date) return false;
        if ((t == 'u' || t == 'b') && node->date > node->upperBound) return false;
    }
    return true;
}

bool without_constraint_active_set(Pr *pr, Node **nodes, int start) {
    return without_constraint_active_set(pr, nodes, start,
                                         [&](const std::list<int> &active,
                                             std::list<double> &multipliers) {
                                             // The solve has to come first, since the multipliers
                                             // are derivatives at the new dates and rate.
                                             if (!without_constraint(pr, nodes)) return false;
                                             multipliers = computeLambda(active, pr, nodes);
                                             return true;
                                         },
                                         [&] { computeObjective(pr, nodes); });
}

// Keeps two points: x, the one reached so far, and the dates of the latest solve. Each pass moves
// x towards the solved dates as far as the bounds allow, releases at most one bound, activates at
// most one, and solves again. It ends when conditions holds, a solve fails or the change limit is
// passed.
bool without_constraint_active_set(Pr *pr, Node **nodes, int start, const BasicSolver &solve,
                                   const ObjectiveFunction &objective) {
    const int N = pr->branchCount;
    initialize_status(pr, nodes);
    std::list<int> active;
    if (start == -1) starting_pointLower(pr, nodes, active);
    else if (start == 1) starting_pointUpper(pr, nodes, active);
    std::vector<double> x(N + 1), d(N + 1);
    for (int i = 0; i <= N; i++) x[i] = nodes[i]->date;
    std::list<double> multipliers;
    bool result = solve(active, multipliers);
    int changes = 0;
    while (result) {
        if (conditions(multipliers, pr, nodes)) break;
        if (++changes > activeSetLimit(pr)) {
            result = false;
            break;
        }
        for (int i = 0; i <= N; i++) d[i] = nodes[i]->date - x[i];
        double alpha = 1;
        int blocking = -1;
        bool blockingLower = false;
        // Finds how far x can move before a bound stops it. With x = 10, a solved date of 4 and a
        // lower bound of 7, d is -6 and the step -3 / -6 = 0.5. The strict comparison keeps the
        // first node on a tie.
        for (int i = 0; i <= N; i++) {
            const Node *node = nodes[i];
            if (node->status != 0) continue;
            const char t = node->constraintType;
            if ((t == 'l' || t == 'b') && d[i] < 0) {
                const double step = (node->lowerBound - x[i]) / d[i];
                if (step < alpha) {
                    alpha = step;
                    blocking = i;
                    blockingLower = true;
                }
            }
            if ((t == 'u' || t == 'b') && d[i] > 0) {
                const double step = (node->upperBound - x[i]) / d[i];
                if (step < alpha) {
                    alpha = step;
                    blocking = i;
                    blockingLower = false;
                }
            }
        }
        if (!multipliers.empty()) {
            auto most = multipliers.begin();
            size_t position = 0, mostPosition = 0;
            for (auto it = multipliers.begin(); it != multipliers.end(); ++it, ++position)
                if (*it < *most) {
                    most = it;
                    mostPosition = position;
                }
            if (*most < 0) {
                // Multipliers follow the bound entries of the active list in order.
                int entry = 0;
                size_t seen = 0;
                for (int e : active) {
                    // This filter has to match the one in computeLambda, or the position would
                    // lead to another node's entry.
                    if (e > 0 || (!lower(nodes[-e]) && !upper(nodes[-e]))) continue;
                    if (seen++ == mostPosition) {
                        entry = e;
                        break;
                    }
                }
                active.remove(entry);
                desactive(nodes[-entry]);
            }
        }
        for (int i = 0; i <= N; i++) x[i] += alpha * d[i];
        if (blocking != -1) {
            active.push_back(-blocking);
            Node *node = nodes[blocking];
            if (blockingLower) {
                activeLower(node);
                // Taken from the bound itself, because x + alpha * d may miss it by a rounding
                // error.
                node->date = node->lowerBound;
            } else {
                activeUpper(node);
                node->date = node->upperBound;
            }
        }
        result = solve(active, multipliers);
    }
    // Runs after a failure too, so the objective belongs to the dates left in the nodes.
    objective();
    return result;
}

// A failed start 0 falls through to the bound starts. When both bound starts run, the later one
// leaves its dates in the tree, and each successful one records its rate in its own field. Without
// lower bounds the upper start is the only one tried here.
bool activeSetStrategy(bool tryBothStarts, Pr *pr, Node **nodes, const StartLoop &loop) {
    if (pr->hasTwoDistinctDates && loop(pr, nodes, 0)) return true;
    bool result = false;
    if (pr->hasLowerBounds) {
        result = loop(pr, nodes, -1);
        if (result) pr->lowerStartRate = pr->rate;
        if (!(tryBothStarts && pr->hasUpperBounds)) return result;
    }
    if (loop(pr, nodes, 1)) {
        pr->upperStartRate = pr->rate;
        return true;
    }
    return result;
}

bool without_constraint_active_set(bool tryBothStarts, Pr *pr, Node **nodes) {
    // The function name is overloaded, so the cast picks the form that takes a start.
    return activeSetStrategy(tryBothStarts, pr, nodes,
                             static_cast<bool (*)(Pr *, Node **, int)>(without_constraint_active_set));
}

void calculateMultiplier(Pr *pr, Node **nodes) { groupMultipliers(pr, nodes, -1, -1, 0); }

void calculateMultiplier_lambda(int r1, int r2, double br, Pr *pr, Node **nodes) {
    groupMultipliers(pr, nodes, r1, r2, br);
}

// For fixed dates and rate, the objective of group g is P * m^2 + Q * m + a constant in its
// multiplier m, lowest at -Q / (2 * P). One branch of length 2 over 10 time units at rate 0.1 and
// variance 1 gives P = 1, Q = -4 and m = 2. Branch lengths must be unscaled when this runs.
void groupMultipliers(Pr *pr, Node **nodes, int r1, int r2, double br) {
    const int G = static_cast<int>(pr->rateGroups.size());
    const double rho = pr->rate;
    std::vector<double> P(G + 1, 0.0), Q(G + 1, 0.0);
    auto add = [&](int g, double t, double length, double variance) {
        if (g < 0 || g > G) return;
        P[g] += rho * rho * t * t / variance;
        Q[g] += -2 * rho * length * t / variance;
    };
    for (int i = 1; i <= pr->branchCount; i++) {
        if (i == r1 || i == r2) continue;
        const Node *node = nodes[i];
        add(node->rateGroup, node->date - nodes[node->parent]->date, node->branchLength,
            node->branchVariance);
    }
    // The two halves of the root branch are one branch of length br, counted in r1's group.
    if (r1 >= 0)
        add(nodes[r1]->rateGroup, nodes[r1]->date + nodes[r2]->date - 2 * nodes[0]->date, br,
            nodes[r1]->branchVariance);
    for (int g = 1; g <= G; g++) {
        if (g < static_cast<int>(pr->rateGivenFlags.size()) && pr->rateGivenFlags[g]) continue;
        // A group without elapsed time says nothing about its rate: it keeps its multiplier.
        if (P[g] == 0) continue;
        double m = -Q[g] / (2 * P[g]);
        // The lower bound applies to the group's absolute rate, m * rho, so it is divided by rho
        // to limit m.
        if (m * rho < pr->rateLowerBound) m = pr->rateLowerBound / rho;
        pr->rateMultipliers[g] = m;
    }
}

// Scaling leaves each term of the objective as it was, since (b/m - rt)^2 / (v/m^2) = (b - mrt)^2
// / v. This lets a solver that knows a single rate handle groups. Reading from the saved values
// keeps repeated calls from dividing twice.
void scaleBranches(const Pr *pr, Node **nodes, const std::vector<double> &lengths,
                   const std::vector<double> &variances, int skip1, int skip2) {
    for (int i = 1; i <= pr->branchCount; i++) {
        if (i == skip1 || i == skip2) continue;
        const double m = groupMultiplier(pr, nodes[i]);
        nodes[i]->branchLength = lengths[i] / m;
        nodes[i]->branchVariance = variances[i] / (m * m);
    }
}

void saveBranches(const Pr *pr, Node **nodes, std::vector<double> &lengths, std::vector<double> &variances) {
    lengths.assign(pr->branchCount + 1, 0.0);
    variances.assign(pr->branchCount + 1, 0.0);
    for (int i = 1; i <= pr->branchCount; i++) {
        lengths[i] = nodes[i]->branchLength;
        variances[i] = nodes[i]->branchVariance;
    }
}

double groupMultiplier(const Pr *pr, const Node *node) {
    const int g = node->rateGroup;
    if (g > 0 && g < static_cast<int>(pr->rateMultipliers.size()) && pr->rateMultipliers[g] > 0)
        return pr->rateMultipliers[g];
    return 1;
}

bool groupRatesMoving(const Pr *pr, double rate_before, const std::vector<double> &previous) {
    const double rho = pr->rate;
    if (std::fabs((rate_before - rho) / rho) >= 1e-5)
        return true;
    for (int g = 1; g < static_cast<int>(previous.size()); g++) {
        const double m = pr->rateMultipliers[g];
        // Compares absolute rates, so a multiplier going from 2 to 2.0001 at a steady rate is a
        // change of 5e-5 and still counts as moving.
        if (m > 0 && std::fabs((rate_before * previous[g] - rho * m) / m / rho) >= 1e-5)
            return true;
    }
    return false;
}

void restoreBranches(const Pr *pr, Node **nodes, const std::vector<double> &lengths,
                     const std::vector<double> &variances) {
    for (int i = 1; i <= pr->branchCount; i++) {
        nodes[i]->branchLength = lengths[i];
        nodes[i]->branchVariance = variances[i];
    }
}

namespace {

// Group rates are printed as multiplier times rate. Round 0 has no earlier rate to compare with,
// so its diff is null.
void printRound(const Pr *pr, int round, const double *diff) {
    std::printf("ROUND %d , objective function %.15e , rate %.15f , other_rates ", round,
                pr->objective, pr->rate);
    for (size_t g = 1; g < pr->rateMultipliers.size(); g++)
        std::printf(" %.15f", pr->rateMultipliers[g] * pr->rate);
    if (diff) std::printf(", diff %.15f", *diff);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

// From a previous multiplier of 1 and a step to 1.1, the trials are 1.2, 1.4, 1.8 and so on, all
// groups moving by the same factor. A group whose multiplier did not move stays put.
bool extendMultiplierStep(Pr *pr, const std::vector<double> &previous, const std::function<bool()> &solve) {
    const std::vector<double> step = pr->rateMultipliers;
    const size_t G = std::min(previous.size(), step.size());
    double best = pr->objective, bestFactor = 1;
    bool lastIsBest = true;
    for (double factor = 2; factor <= 1024; factor *= 2) {
        std::vector<double> trial = step;
        bool valid = true;
        for (size_t g = 1; g < G; g++) {
            trial[g] = previous[g] + factor * (step[g] - previous[g]);
            // a rate stays above the lower bound, as the round itself keeps it
            valid = valid && trial[g] > 0 && trial[g] * pr->rate >= pr->rateLowerBound;
        }
        if (!valid) break;
        pr->rateMultipliers = trial;
        lastIsBest = solve() && pr->objective < best;
        if (!lastIsBest) break;
        best = pr->objective;
        bestFactor = factor;
    }
    // Either the last trial was the best or none was run, so the tree already matches the current
    // multipliers.
    if (lastIsBest) return true;
    // The rejected trial has overwritten dates, rate and objective, so the best step needs a fresh
    // solve.
    for (size_t g = 1; g < G; g++) pr->rateMultipliers[g] = previous[g] + bestFactor * (step[g] - previous[g]);
    return solve();
}

bool without_constraint_multirates(Pr *pr, Node **nodes, bool assignGroups) {
    return multiratesAlternation(pr, nodes, assignGroups, without_constraint_active_set,
                                 without_constraint_active_set);
}

// Solves once with the incoming multipliers, then repeats: fit the multipliers to the dates, scale
// the branches, date the tree again. Without rate groups the first solve is the whole job. Lengths
// and variances are saved on entry and put back on each return path, while rate, multipliers and
// dates keep their new values.
bool multiratesAlternation(Pr *pr, Node **nodes, bool assignGroups,
                           bool (*strategy)(bool, Pr *, Node **),
                           bool (*loop)(Pr *, Node **, int)) {
    std::vector<double> lengths, variances;
    saveBranches(pr, nodes, lengths, variances);
    const bool groups = !pr->rateGroups.empty();
    if (groups) {
        if (assignGroups) assignRateGroupToTree(pr, nodes);
        scaleBranches(pr, nodes, lengths, variances);
    }
    bool result = strategy(true, pr, nodes);
    if (!result || !groups) {
        restoreBranches(pr, nodes, lengths, variances);
        return result;
    }
    const int G = static_cast<int>(pr->rateGroups.size());
    if (pr->verbose) printRound(pr, 0, nullptr);
    std::vector<double> s(G + 1, 1.0);
    bool converged = false;
    for (int round = 1; round <= ROUND_LIMIT; round++) {
        const double rhoOld = pr->rate;
        for (int g = 1; g <= G; g++) s[g] = pr->rateMultipliers[g];
        // The fit needs the original lengths; on scaled ones it would find a correction to the old
        // multiplier instead of the multiplier itself.
        restoreBranches(pr, nodes, lengths, variances);
        calculateMultiplier(pr, nodes);
        auto solve = [&] {
            restoreBranches(pr, nodes, lengths, variances);
            scaleBranches(pr, nodes, lengths, variances);
            return strategy(false, pr, nodes);
        };
        result = solve();
        if (result) result = extendMultiplierStep(pr, s, solve);
        const double rho = pr->rate;
        const double diff = std::fabs((rhoOld - rho) / rho);
        if (pr->verbose) {
            for (int g = 1; g <= G; g++) std::cout << pr->rateMultipliers[g] << " ";
            std::cout << rho << std::endl;
            printRound(pr, round, &diff);
        }
        // A failed solve leaves the loop here as well, with result already false; converged then
        // only says that the round limit was not the reason.
        if (!result || !groupRatesMoving(pr, rhoOld, s)) {
            converged = true;
            break;
        }
    }
    if (!converged) result = false;
    // The rounds ran with tryBothStarts false, so with lower bounds present the upper start has
    // not been solved for the final multipliers. This has to happen while the branches are still
    // scaled.
    if (!pr->hasTwoDistinctDates && (!pr->hasLowerBounds || pr->hasUpperBounds)) {
        result = loop(pr, nodes, 1);
        if (result) pr->upperStartRate = pr->rate;
    }
    restoreBranches(pr, nodes, lengths, variances);
    return result;
}

} // namespace lsd
