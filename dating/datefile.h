// Dates of a tree: the date text, the root and tip date texts, and the attachment of
// constraints on internal nodes to a node array with their consistency test.
#ifndef MORVANE_DATING_DATEFILE_H
#define MORVANE_DATING_DATEFILE_H

#include <string>

#include "dating/inputoutputstream.h"
#include "dating/records.h"

namespace lsd {

void readInputDate(InputOutputStream *io, Pr *pr, Node **&nodes, bool &constraintConsistent);
bool initConstraint(Pr *pr, Node **nodes);
bool initConstraintReRooted(Pr *pr, Node **nodes, int, int);
bool checkAllConstraintConsistent(const Pr *pr, Node **nodes);
int getInternalNodeId(const Pr *pr, Node **nodes, const std::string &name);
double readDouble(const std::string &text, int &pos);

} // namespace lsd

#endif
