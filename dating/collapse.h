// Collapsing internal branches that carry no information (too short, or too weakly
// supported), and renumbering the tree that remains.
#ifndef MORVANE_DATING_COLLAPSE_H
#define MORVANE_DATING_COLLAPSE_H

#include <vector>

#include "dating/records.h"

namespace lsd {

void collapseUnInformativeBranches(Pr *&pr, Node **&nodes, bool announce);
int collapseTree(Pr *pr, Node **nodes, Node **working, int *&map, double threshold,
                 bool &useSupport);
void collapse(int ancestor, int x, Pr *pr, Node **nodes, Node **working, int &next, int *&map,
              double threshold, bool useSupport, const std::vector<double> &supports);
void collapseTreeReOrder(Pr *pr, Node **working, Pr *newPr, Node **newNodes, int *&map);

} // namespace lsd

#endif
