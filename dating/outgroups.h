// Outgroups: rooting every input tree on the branch that separates the outgroups from the
// ingroup, or cutting the outgroups away.
#ifndef MORVANE_DATING_OUTGROUPS_H
#define MORVANE_DATING_OUTGROUPS_H

#include <istream>
#include <list>
#include <stack>
#include <string>
#include <vector>

#include "dating/inputoutputstream.h"
#include "dating/records.h"

namespace lsd {

std::vector<std::string> getOutgroup(std::istream &in, const std::string &context);
void extrait_outgroup(InputOutputStream *io, Pr *pr, bool bootstrapMode);
int getBranchOut(const Pr *pr, Node **nodes, const std::vector<std::string> &outgroups,
                 bool &ingroupBelow);
std::list<int> path(const Pr *pr, Node **nodes, int from, int to);
bool isAncestor(Node **nodes, int a, int b);
bool contain(int value, const std::list<int> &list);
void concat(std::list<int> &list, std::stack<int> &stack);

} // namespace lsd

#endif
