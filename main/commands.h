// The commands the dispatch can run. Each is built by the part of the program it belongs to;
// the headers included here declare those that their owners keep.
#ifndef MORVANE_MAIN_COMMANDS_H
#define MORVANE_MAIN_COMMANDS_H

#include "alignment/alignment.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "main/treecommands.h"
#include "main/alignmentcommands.h"
#include "main/phyloanalysis.h"
#include "tree/plain/mexttree.h"

class Checkpoint;

// Sequence simulation and random trees
void runKelvar(Params &params, Checkpoint *checkpoint);
// generateRandomTree: tree/plain/mexttree.h

// Stand-alone commands of the entry: distances, tree and alignment utilities
// (the tree commands, printAllNNITrees among them: main/treecommands.h; doParsMultiState,
// guidedBootstrap and computeMulProb: main/alignmentcommands.h)

// Analysis pipeline and tree summaries
void runPhyloAnalysis(Params &params, Checkpoint *checkpoint);
// (consensus tree and network, support assignment, rootstrap: main/phyloanalysis.h)
void assignBranchSupportNew(Params &params);

// Terrace analysis
void runterraceanalysis(Params &params);

// Phylogenetic diversity
void testInputFile(Params &params);
void printAreaList(Params &params);
void calcDistribution(Params &params);
void processECOpd(Params &params);
void runPDTree(Params &params);
void runPDSplit(Params &params);

#endif
