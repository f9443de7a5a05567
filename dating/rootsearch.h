// Searching the branch that carries the root: each candidate branch is rerooted on and dated
// with the root free to move along it, and the least objective wins. Each search returns the
// node of the input tree below the chosen branch.
#ifndef MORVANE_DATING_ROOTSEARCH_H
#define MORVANE_DATING_ROOTSEARCH_H

#include <functional>

#include "dating/records.h"

namespace lsd {

// Every branch in index order; ties keep the lower index.
int estimate_root_without_constraint_rooted(Pr *&pr, Node **&nodes);
int estimate_root_with_constraint_rooted(Pr *&pr, Node **&nodes);
// Down from the given root while the objective keeps decreasing.
int estimate_root_without_constraint_local_rooted(Pr *&pr, Node **&nodes);
int estimate_root_with_constraint_local_rooted(Pr *&pr, Node **&nodes);
// The unconstrained exhaustive search, then the constrained local walk outwards from its result.
int estimate_root_with_constraint_fast_rooted(Pr *&pr, Node **&nodes);

// Builds a copy of the tree rerooted above node r (tips keep their status) and hands the
// root-branch length and the copy to use; the copy is released afterwards.
void withRerootedCopy(Pr *pr, Node **nodes, int r,
                      const std::function<void(double, Node **)> &use);

} // namespace lsd

#endif
