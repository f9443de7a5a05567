// The stand-alone tree commands of the entry: Robinson-Foulds distances, taxon lists,
// scaling, collapsing, branch statistics, comparison with a tree collection, NCBI taxonomy
// trees, bipartition cluster files and the NNI neighbours of a tree.
#ifndef MORVANE_MAIN_TREECOMMANDS_H
#define MORVANE_MAIN_TREECOMMANDS_H

#include <vector>

#include "utils/params.h"

// Robinson-Foulds distances as the RF mode of the settings asks.
void computeRFDist(Params &params);
// Distances between every tree of file1 and every tree of file2 whose taxon sets may differ.
void computeRFDistExtended(const char *file1, const char *file2, const char *out_file);
// Distance of each tree of file1 to the tree at the same position in file2.
void computeRFDistSamePair(const char *file1, const char *file2, const char *out_file);
// Writes the row-major rows x columns distances in the settings' output format.
void printRFDist(const char *out_file, double *rfdist, int rows, int columns, int rf_dist_mode,
                 bool announce = true);

void printTaxa(Params &params);
void scaleBranchLength(Params &params);
void collapseLowBranchSupport(char *user_file, char *split_threshold_str);
void branchStats(Params &params);
void compare(Params &params);
void processNCBITree(Params &params);
void calcTreeCluster(Params &params);
// Prints every tree one NNI away from the -t tree on standard output, one Newick line each.
void printAllNNITrees(Params &params);

#endif
