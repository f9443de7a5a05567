// The analysis pipeline and its report: the ".morvane" file written at the end of every
// ordinary analysis, with its model and tree sections.
#ifndef MORVANE_MAIN_PHYLOANALYSIS_H
#define MORVANE_MAIN_PHYLOANALYSIS_H

#include <ostream>
#include <string>

#include "utils/checkpoint.h"

class Alignment;
class ModelSubst;
class MorvaneTree;
class Params;
class PhyloTree;

// The results of model selection, one entry per fitted model. Model selection is not built
// yet, so the pipeline hands the report an empty store.
class ModelCheckpoint : public Checkpoint {};

// CPU time (seconds) recorded by the end-of-search summary for the report's time stamp; 0
// while no such summary ran.
extern double recorded_analysis_cpu_time;

// ---------------------------------------------------------------- report file
// Writes the report (prefix + ".morvane", complete or not at all) and the output-file list.
void reportPhyloAnalysis(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info);
// The alignment summary of an unpartitioned analysis; removed: identical sequences set aside.
void reportAlignment(std::ostream &out, Alignment &alignment, int removed);
// The body of the "REFERENCES" section; selection_ran: model selection stored results.
void reportReferences(Params &params, std::ostream &out, bool selection_ran = false);

// ---------------------------------------------------------------- model sections
void reportModelSelection(std::ostream &out, Params &params, ModelCheckpoint *info, PhyloTree *tree);
void reportSubstitutionProcess(std::ostream &out, Params &params, MorvaneTree &tree);
void reportModel(std::ostream &out, PhyloTree &tree);
void reportModel(std::ostream &out, Alignment *aln, ModelSubst *model);
void reportMixModel(std::ostream &out, Alignment *aln, ModelSubst *model);
void reportLinkSubstMatrix(std::ostream &out, Alignment *aln, ModelSubst *model);
void reportRate(std::ostream &out, PhyloTree &tree);
void reportRate_TreeMix(std::ostream &out, PhyloTree &tree);
void reportNexusFile(std::ostream &out, ModelSubst *model, std::string name);

// ---------------------------------------------------------------- tree section
// main_tree non-zero: the final tree (warnings and support legend); zero: a partition tree.
void reportTree(std::ostream &out, Params &params, PhyloTree &tree, double tree_lh, double lh_variance,
                double main_tree);

#endif
