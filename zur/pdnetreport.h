// Text reports of the diversity analyses on split networks.
#ifndef ZUR_PDNETREPORT_H
#define ZUR_PDNETREPORT_H

#include <iosfwd>
#include <string>
#include <vector>

#include "zur/pdnetwork.h"
#include "zur/pdreport.h"

// Writes the ".zur" report of a network search (or of the user sets); without `full` only the
// summary table.
void summarizeSplit(Params &params, PDNetwork &sg, SplitSetList &pd_set, PDRelatedMeasures &pd_more,
                    const PDRunInfo &info, bool full);

// Lists the pairs of taxa that no split of weight above 1e-5 separates.
void checkSplitDistance(std::ostream &out, PDNetwork &sg);

// Ranks the taxa by the order in which nested optimal sets take them in; markers: -10 several
// optimal sets, -1 and -2 around a stretch where the sets are not nested. True when no marker
// was needed.
bool makeRanking(SplitSetList &pd_set, IntVector &ranking, IntVector &indices);

// The share of the sets of one result that hold each taxon.
void computeTaxaFrequency(SplitSet &taxa_set, DoubleVector &freq);

// The optimal sets as TAXSETs of a NEXUS SETS block.
void printNexusSets(const char *filename, PDNetwork &sg, SplitSetList &pd_set);

// One line per row: the row number (from start_row), then each value after two spaces.
void printGainMatrix(const char *filename, DoubleMatrix &delta_gain, int start_row);

#endif
