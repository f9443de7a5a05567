// Least-squares dating with the root free to move along its branch: the two branches that leave
// the root are read as one branch of length br through the root, and where the root falls on it
// is estimated together with the rate and the dates.
#ifndef MORVANE_DATING_ROOTBRANCH_H
#define MORVANE_DATING_ROOTBRANCH_H

#include <list>

#include "dating/records.h"

namespace lsd {

// One solve for a fixed active list. The root-branch residual br - rate x (D(r1) + D(r2) -
// 2 D(0)) counts with weight 1/V(r1) without precedence constraints and 1/(2 V(r1)) with them;
// the objective left in the record is computeObjectiveEstimateRoot in both.
bool without_constraint_lambda(double br, Pr *pr, Node **nodes, std::list<int> active,
                               std::list<double> &multipliers);
bool with_constraint_lambda(double br, Pr *pr, Node **nodes, std::list<int> active,
                            std::list<double> &multipliers);
// True when the most negative multiplier is below 0; entry receives its active-list entry.
bool remove_ne_lambda(const std::list<double> &multipliers, const std::list<int> &active,
                      int &entry);
bool without_constraint_active_set_lambda(double br, Pr *pr, Node **nodes, int start);
bool with_constraint_active_set_lambda(double br, Pr *pr, Node **nodes, int start);
bool without_constraint_active_set_lambda(bool tryBothStarts, double br, Pr *pr, Node **nodes);
bool with_constraint_active_set_lambda(bool tryBothStarts, double br, Pr *pr, Node **nodes);
bool without_constraint_active_set_lambda_multirates(bool tryBothStarts, double br, Pr *pr,
                                                     Node **nodes, bool assignGroups);
bool with_constraint_active_set_lambda_multirates(bool tryBothStarts, double br, Pr *pr,
                                                  Node **nodes, bool assignGroups);

} // namespace lsd

#endif
