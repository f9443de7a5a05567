// Least-squares dating under temporal precedence constraints (every node at least its minimum
// time span after its parent) and date bounds: a feasible starting point, the reduced tree in
// which tied groups are collapsed onto their tops, and the primal active-set loop.
#ifndef MORVANE_DATING_CONSTRAINED_H
#define MORVANE_DATING_CONSTRAINED_H

#include <deque>
#include <list>
#include <vector>

#include "dating/records.h"
#include "dating/unconstrained.h"

namespace lsd {

bool starting_pointQP(Pr *pr, Node **nodes, std::list<int> &active, int start);
void reduceTree_polytomy(const Pr *pr, Node **nodes, std::vector<int> &R,
                         std::vector<std::list<int>> &S, std::vector<double> &O,
                         std::list<std::list<int>> &T);
std::list<int> suc_polytomy(int top, int v, const Pr *pr, Node **nodes, std::vector<int> &R,
                            std::vector<double> &O, std::list<int> &topChildren);
std::vector<std::deque<int>> computeFeuilles_polytomy(const std::list<int> &fixed, const Pr *pr,
                                                      Node **nodes);
std::list<int> getActiveSet(const Pr *pr, Node **nodes);

bool with_constraint(Pr *pr, Node **nodes, std::list<int> active, std::list<double> &multipliers);
bool conditionsQP(const std::list<double> &multipliers, const Pr *pr, Node **nodes);
bool with_constraint_active_set(Pr *pr, Node **nodes, int start);
// The same loop around another basic solver.
bool with_constraint_active_set(Pr *pr, Node **nodes, int start, const BasicSolver &solve,
                                const ObjectiveFunction &objective);
// Tries the starts the dates allow; stores the rates found from the lower and upper starts.
bool with_constraint_active_set(bool tryBothStarts, Pr *pr, Node **nodes);
// Rate groups under the constraints: the same alternation as without them.
bool with_constraint_multirates(Pr *pr, Node **nodes, bool assignGroups);

} // namespace lsd

#endif
