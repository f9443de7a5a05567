// Dated trees as text: plain Newick, and NEXUS-annotated Newick with dates and intervals.
#ifndef MORVANE_DATING_TREEWRITERS_H
#define MORVANE_DATING_TREEWRITERS_H

#include <string>

#include "dating/records.h"

namespace lsd {

// A date in the output format the options ask for (decimal, year-month-day or year-month).
std::string dateText(const Pr *pr, double date);
std::string newick(int i, int top, const Pr *pr, Node **nodes, int &tipCount);
std::string nexusDate(int i, const Pr *pr, Node **nodes);
std::string nexusICDate(int i, const Pr *pr, Node **nodes, const double *L, const double *U,
                        const double *HL, const double *HU);

} // namespace lsd

#endif
