// The settings of a concordance-factor analysis, taken from the program's settings record
// by the command or the pipeline that runs it.
#ifndef MORVANE_TREE_CONCORDANCESETTINGS_H
#define MORVANE_TREE_CONCORDANCESETTINGS_H

#include <string>

class Params;

struct ConcordanceSettings {
    // The fields keep the names of the program's settings record.
    const char *out_prefix = nullptr;
    // FigTree-style labels ("[&sCF=...]") instead of values appended to the node names.
    bool newick_extended_format = false;
    // Number of random quartets per branch for the site concordance factors (0: none).
    int site_concordance = 0;
    // 0 parsimony; 1 likelihood, states drawn; 2 likelihood, uninformative subtrees unknown.
    int site_concordance_type = 0;
    // Per-tree and per-locus attributes as well.
    bool site_concordance_partition = false;
    // Per-quartet attributes for the quartet file.
    bool print_cf_quartets = false;
    // The discordant NNI trees in the legend.
    bool print_df1_trees = false;

    static ConcordanceSettings fromParams(const Params &params);
};

#endif
