// Taking outlier tips out of a dating tree and renumbering what remains.
#ifndef MORVANE_DATING_OUTLIERREMOVAL_H
#define MORVANE_DATING_OUTLIERREMOVAL_H

#include <vector>

#include "dating/records.h"

namespace lsd {

bool remove_outlier_nodes(Pr *&pr, Node **&nodes);
bool remove_one_tip(Pr *pr, Node **nodes, int t, std::vector<int> &map);
bool shift_node_id(Pr *&pr, Node **&nodes, std::vector<int> &map);

} // namespace lsd

#endif
