// The entry of the least-squares dating code: one call dates every input tree of a command line
// in the dating code's own syntax, and writes the report and the dated trees to the channel.
#ifndef MORVANE_DATING_TIMETREE_H
#define MORVANE_DATING_TIMETREE_H

#include <ostream>

#include "dating/inputoutputstream.h"
#include "dating/records.h"

namespace lsd {

// Sets the minimum time span of every branch (internal and external), estimating and rounding
// it when -u is the letter e; m is the smallest input branch length.
void imposeMinBlen(std::ostream &report, Pr *pr, Node **nodes, double m, bool print);

// Writes the results of one dated tree: warnings and results to the report and the standard
// output, the tree to the NEXUS and Newick outputs.
void output(double br, int index, InputOutputStream *io, Pr *pr, Node **nodes,
            std::ostream &report, std::ostream &nexus, std::ostream &newickOut, int r,
            bool bootstrapMismatch);

// The root branch given by the tree itself (its root's first two children, read as one branch):
// both halves get the variance of the whole. Returns its length.
double givenRootBranch(const Pr *pr, Node **nodes);

// The rate and root parts of one "- Dating results:" text.
std::string ratesAndRoot(const Pr *pr, Node **nodes);

int buildTimeTree(int argc, char **argv, InputOutputStream *io);

} // namespace lsd

#endif
