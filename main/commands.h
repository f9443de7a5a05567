// The commands the dispatch can run. Each is built by the part of the program it belongs to;
// until then main/unavailable_commands.cpp stands in for it with a fatal error that names
// what is missing. When a command arrives, its owner's header takes over its declaration
// and its stand-in is deleted.
#ifndef MORVANE_MAIN_COMMANDS_H
#define MORVANE_MAIN_COMMANDS_H

#include "alignment/alignment.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "main/treecommands.h"
#include "main/alignmentcommands.h"
#include "tree/mexttree.h"

class Checkpoint;

// Sequence simulation and random trees
void runKelvar(Params &params, Checkpoint *checkpoint);
// generateRandomTree: tree/mexttree.h

// Stand-alone commands of the entry: distances, tree and alignment utilities
// (the tree commands: main/treecommands.h; guidedBootstrap and computeMulProb:
// main/alignmentcommands.h)
void doParsMultiState(Params &params);

// Likelihood tree: every tree one NNI away from the user tree
void printAllNNITrees(Params &params);

// Analysis pipeline and tree summaries
void runPhyloAnalysis(Params &params, Checkpoint *checkpoint);
void computeConsensusTree(const char *input_trees, int burnin, int max_count, double cutoff,
                          double weight_threshold, const char *output_tree, const char *out_prefix,
                          const char *tree_weight_file, Params *params);
void computeConsensusNetwork(const char *input_trees, int burnin, int max_count, double cutoff,
                             int weight_summary, double weight_threshold, const char *output_tree,
                             const char *out_prefix, const char *tree_weight_file);
void assignBootstrapSupport(const char *input_trees, int burnin, int max_count, const char *target_tree,
                            bool rooted, const char *output_tree, const char *out_prefix,
                            const char *tree_weight_file, Params *params);
void assignBranchSupportNew(Params &params);
void runRootstrap(Params &params);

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
