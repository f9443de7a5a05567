// Rate groups: branches that get their own substitution rate, a multiple of the main rate.
#ifndef MORVANE_DATING_RATEGROUPS_H
#define MORVANE_DATING_RATEGROUPS_H

#include <istream>
#include <string>
#include <vector>

#include "dating/records.h"

namespace lsd {

void readPartitionFile(std::istream &in, Pr *pr);
void splitExternalBranches(Pr *pr, Node **nodes);
void assignRateGroupToTree(Pr *pr, Node **nodes);
int assignRateGroupToSubTree(Subtree *subtree, Pr *pr, Node **nodes, int group);
int assignRecursive(int node, Node **nodes, int group);
std::vector<double> read_double_from_line(const std::string &line);
int firstCharacter(const std::string &text, int from);
int lastCharacter(const std::string &text, int from);

} // namespace lsd

#endif
