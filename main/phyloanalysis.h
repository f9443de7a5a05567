// The analysis pipeline and its report: the ".morvane" file written at the end of every
// ordinary analysis, with its model and tree sections.
#ifndef MORVANE_MAIN_PHYLOANALYSIS_H
#define MORVANE_MAIN_PHYLOANALYSIS_H

#include <ostream>
#include <string>
#include <vector>

#include "utils/checkpoint.h"
#include "utils/params.h"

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

// ---- report (begin)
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

// ---------------------------------------------------------------- side files
// The optional per-site, per-branch and per-partition files the options ask for, written after
// the final tree; pattern_lh: the final tree's per-pattern log-likelihoods.
void printMiscInfo(Params &params, MorvaneTree &tree, double *pattern_lh);
// One site-rate file: empirical Bayes rates (bayes) or maximum-likelihood rates.
void printSiteRates(MorvaneTree &tree, const char *file_name, bool bayes);
// The tree strings, one per line, to the output prefix followed by suffix.
void printTrees(const std::vector<std::string> &trees, Params &params, std::string suffix);

// Per-site and per-partition files of a finished likelihood tree (each reports itself on the
// console; a failed open or write is the fatal "Cannot write to file NAME").
void printSiteLh(const char *file_name, PhyloTree *tree, double *pattern_lh = nullptr, bool append = false,
                 const char *line_name = nullptr);
void printPartitionLh(const char *file_name, PhyloTree *tree, double *pattern_lh = nullptr, bool append = false,
                      const char *line_name = nullptr);
void printSiteLhCategory(const char *file_name, PhyloTree *tree, SiteLoglType type);
void printSiteProbCategory(const char *file_name, PhyloTree *tree, SiteLoglType type);
void printSiteStateFreq(const char *file_name, PhyloTree *tree, double *state_freqs = nullptr);
void printSiteStateFreq(const char *file_name, Alignment *aln);
void printAncestralSequences(const char *out_prefix, PhyloTree *tree, int kind);

// ---------------------------------------------------------------- simulator command export
// The "KELVAR COMMAND" block of the report, or nothing when the analysis cannot be exported.
void exportKelvarCMD(Params &params, MorvaneTree &tree, std::ostream &out);

// ---------------------------------------------------------------- console summaries
// Before the search: model, branch-length handling and search settings; df free parameters.
void printAnalysisInfo(int df, MorvaneTree &tree, Params &params);
// After the search: tree length, iterations and times; records the CPU time for the report.
void printFinalSearchInfo(Params &params, MorvaneTree &tree, double search_cpu_time, double search_wall_time);
// The list of output files of the run (also writes the distinct intermediate trees of -wdt).
void printOutfilesInfo(Params &params, MorvaneTree &tree);
// ---- report (end)

#endif
