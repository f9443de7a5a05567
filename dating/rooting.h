// Rooting an unrooted dating tree, unrooting a rooted one, and moving the root onto another
// branch while every node keeps its index.
#ifndef MORVANE_DATING_ROOTING_H
#define MORVANE_DATING_ROOTING_H

#include "dating/records.h"

namespace lsd {

void unrooted2rooted(Pr *&pr, Node **nodes);
Node **unrooted2rootedS(Pr *&pr, Node **nodes, int r);
void rooted2unrooted(Pr *&pr, Node **nodes);
int reroot_rootedtree(int r, Pr *pr, Node **source, Node **&target);
bool reroot_rootedtree(double &br, int r, int c1, int c2, Pr *pr, Node **source,
                       Node **&target);
bool reroot_rootedtree(double &br, int r, int c1, int c2, Pr *pr, Node **source,
                       Node **&target, int *&parents, int *&branchMap);
bool reroot_rootedtree(double &br, int r, Pr *pr, Node **&nodes);

} // namespace lsd

#endif
