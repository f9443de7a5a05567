// Model selection as the analysis pipeline calls it. The selection itself (Ostrel, partition
// merging, Q-mixture classes) is not part of this build: an empty model string leaves the
// choice to the model factory's default for the data type, and a model string that asks for
// selection ends the run with a fatal error.
#ifndef MORVANE_MAIN_MODELSELECTION_H
#define MORVANE_MAIN_MODELSELECTION_H

#include <map>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"

class MorvaneTree;
class Params;

// Set once model selection has chosen a model for the run; the report and the MCMCTree export
// read it. Nothing sets it while selection is not built.
extern bool model_selection_ran;

// Whether the -m value starts model selection ("TEST..." or "OX...").
bool model_string_asks_selection(const std::string &model_name);

// Model selection for the tree's data. best_subst_name and best_rate_name receive the chosen
// parts, nest_network is the nested-model network, keep_best_per_class goes to the candidate
// set; none is touched while selection is not built.
void runOstrel(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info, std::string &best_subst_name,
               std::string &best_rate_name, std::map<std::string, std::vector<std::string>> &nest_network,
               bool keep_best_per_class);

// Selection of the number of classes of a Q-mixture model, when the model string asks for it.
void optimiseQMixModel(Params &params, MorvaneTree *&tree, ModelCheckpoint &model_info);

#endif
