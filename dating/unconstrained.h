// Least-squares estimation of the rate and the node dates of a rooted tree without precedence
// constraints: a linear-time closed-form solve, an active-set loop for date bounds, and the
// alternation between dates and rate-group multipliers.
#ifndef MORVANE_DATING_UNCONSTRAINED_H
#define MORVANE_DATING_UNCONSTRAINED_H

#include <functional>
#include <list>
#include <vector>

#include "dating/records.h"

namespace lsd {

// One solve for a fixed active list: fills the multipliers of its entries; false when singular.
using BasicSolver = std::function<bool(const std::list<int> &, std::list<double> &)>;
// One active-set loop from a start (-1 lower bounds, 0 none, 1 upper bounds).
using StartLoop = std::function<bool(Pr *, Node **, int)>;
// Recomputes the objective the loop reports at its end.
using ObjectiveFunction = std::function<void()>;

bool without_constraint(Pr *pr, Node **nodes);
std::list<double> computeLambda(std::list<int> active, const Pr *pr, Node **nodes);
void starting_pointLower(const Pr *pr, Node **nodes, std::list<int> &active);
void starting_pointUpper(const Pr *pr, Node **nodes, std::list<int> &active);
bool conditions(const std::list<double> &multipliers, const Pr *pr, Node **nodes);
bool without_constraint_active_set(Pr *pr, Node **nodes, int start);
// The bounds-only active-set loop around another basic solver.
bool without_constraint_active_set(Pr *pr, Node **nodes, int start, const BasicSolver &solve,
                                   const ObjectiveFunction &objective);
bool without_constraint_active_set(bool tryBothStarts, Pr *pr, Node **nodes);
// The choice of starts from the kinds of dates read, around one start-form loop: start 0 with
// two distinct precise dates, else the lower start, and the upper start where allowed.
bool activeSetStrategy(bool tryBothStarts, Pr *pr, Node **nodes, const StartLoop &loop);
void calculateMultiplier(Pr *pr, Node **nodes);
// The same with the branches to the root's children r1 and r2 taken as one root branch of
// length br in r1's group.
void calculateMultiplier_lambda(int r1, int r2, double br, Pr *pr, Node **nodes);
// Both: r1 = -1 for the plain form.
void groupMultipliers(Pr *pr, Node **nodes, int r1, int r2, double br);
// Divides each branch length by its group's multiplier (variances by its square), from the
// saved values; the branches above skip1 and skip2 are left as they are.
void scaleBranches(const Pr *pr, Node **nodes, const std::vector<double> &lengths,
                   const std::vector<double> &variances, int skip1 = -1, int skip2 = -1);
void restoreBranches(const Pr *pr, Node **nodes, const std::vector<double> &lengths,
                     const std::vector<double> &variances);
// The lengths and variances of branches 1..branchCount (index 0 unused), for restoreBranches.
void saveBranches(const Pr *pr, Node **nodes, std::vector<double> &lengths, std::vector<double> &variances);
// The multiplier of the node's rate group; 1 outside any group or for a multiplier not above 0.
double groupMultiplier(const Pr *pr, const Node *node);
// Whether a round of the rate-group alternation still changed the rate or a group's absolute
// rate (multiplier times rate) by 1e-5 or more, relative; `previous` holds the multipliers
// before the round, rate_before the rate.
bool groupRatesMoving(const Pr *pr, double rate_before, const std::vector<double> &previous);
// After one round of the alternation moved the multipliers from `previous` to their current
// values (and `solve` dated the tree with them): the same step taken 2, 4, 8, ... times while
// the objective keeps falling, the tree left dated with the best (false when that last solve
// fails). The plain alternation creeps
// where a group's rate and the dates trade off against each other (the tip branches of -E),
// thousands of rounds for a few digits; the longer steps cover that ground in a few solves.
bool extendMultiplierStep(Pr *pr, const std::vector<double> &previous, const std::function<bool()> &solve);
bool without_constraint_multirates(Pr *pr, Node **nodes, bool assignGroups);
// The alternation between the dates (by the given start strategy and start-form loop) and the
// rate-group multipliers, shared by the solvers with and without precedence constraints.
bool multiratesAlternation(Pr *pr, Node **nodes, bool assignGroups,
                           bool (*strategy)(bool, Pr *, Node **),
                           bool (*loop)(Pr *, Node **, int));

} // namespace lsd

#endif
