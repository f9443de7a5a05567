// Least-squares estimation of the rate and the node dates of a rooted tree without precedence
// constraints: a linear-time closed-form solve, an active-set loop for date bounds, and the
// alternation between dates and rate-group multipliers.
#ifndef MORVANE_DATING_UNCONSTRAINED_H
#define MORVANE_DATING_UNCONSTRAINED_H

#include <list>

#include "dating/records.h"

namespace lsd {

bool without_constraint(Pr *pr, Node **nodes);
std::list<double> computeLambda(std::list<int> active, const Pr *pr, Node **nodes);
void starting_pointLower(const Pr *pr, Node **nodes, std::list<int> &active);
void starting_pointUpper(const Pr *pr, Node **nodes, std::list<int> &active);
bool conditions(const std::list<double> &multipliers, const Pr *pr, Node **nodes);
bool without_constraint_active_set(Pr *pr, Node **nodes, int start);
bool without_constraint_active_set(bool tryBothStarts, Pr *pr, Node **nodes);
// The choice of starts from the kinds of dates read, around one start-form loop: start 0 with
// two distinct precise dates, else the lower start, and the upper start where allowed.
bool activeSetStrategy(bool tryBothStarts, Pr *pr, Node **nodes,
                       bool (*loop)(Pr *, Node **, int));
void calculateMultiplier(Pr *pr, Node **nodes);
bool without_constraint_multirates(Pr *pr, Node **nodes, bool assignGroups);
// The alternation between the dates (by the given start strategy and start-form loop) and the
// rate-group multipliers, shared by the solvers with and without precedence constraints.
bool multiratesAlternation(Pr *pr, Node **nodes, bool assignGroups,
                           bool (*strategy)(bool, Pr *, Node **),
                           bool (*loop)(Pr *, Node **, int));

} // namespace lsd

#endif
