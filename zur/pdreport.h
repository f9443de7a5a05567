// Text reports of the diversity analyses on trees.
#ifndef ZUR_PDREPORT_H
#define ZUR_PDREPORT_H

#include <iosfwd>
#include <string>

#include "zur/pdtree.h"

// What ran and how long it took: the reports name the algorithm the automatic choice
// picked and the user CPU time of the search.
struct PDRunInfo {
    int detected_mode = RUN_AUTO;
    double run_time = 0.0;
};

// The report file: the second bare argument when given, else the prefix followed by ".zur".
std::string pdReportName(const Params &params);

void printRunMode(std::ostream &out, int run_mode);
void summarizeHeader(std::ostream &out, const Params &params, bool budget_constraint, int input_kind,
                     const PDRunInfo &info);
void summarizeFooter(std::ostream &out, const PDRunInfo &info);

// Writes the report of the optimal PD sets on a tree and empties the result list.
// leaves and nodes are the counts of the tree, the root leaf of a rooted tree included.
// In the user-set analysis the measures fill a table before the sets.
void summarizeTree(const Params &params, PDTaxaSetList &pd_set, const PDRunInfo &info, int leaves, int nodes,
                   const PDRelatedMeasures &pd_more = PDRelatedMeasures());

// The table of the user-defined sets and their measures.
void printPDUser(std::ostream &out, const Params &params, const PDRelatedMeasures &pd_more);

// Writes the ".score" and ".pdtaxa" files (or the per-size files) of the sets;
// algorithm 1 is greedy, 2 pruning.
void printTaxaSet(const Params &params, PDTaxaSetList &pd_set, int algorithm);

#endif
