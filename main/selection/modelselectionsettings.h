// The settings model selection and partition merging read while they run, taken once from
// the program's settings record where the pipeline enters them.
#ifndef MORVANE_MAIN_SELECTION_MODELSELECTIONSETTINGS_H
#define MORVANE_MAIN_SELECTION_MODELSELECTIONSETTINGS_H

#include <string>

class Params;

struct ModelSelectionSettings {
    // The fields keep the names of the program's settings record.
    // 0 AIC, 1 AICc, 2 BIC: the criterion that ranks the candidates and names the stored
    // best model, list and tree.
    int model_test_criterion = 0;
    // -m as the selection reads it (after the rewrites of the selection entry).
    std::string model_name;
    // Score distance past which the pruning filters drop rate or substitution parts
    // (negative: no pruning).
    double score_diff_thres = 0.0;
    // How partitions share branch lengths (PARTITION_EDGE_*, PARTITION_TOPOLOGY_UNLINKED).
    int partition_type = 0;
    // Non-reversible usual models and candidates allowed.
    bool model_test_and_tree_nonrev = false;
    // Shortest branch length: stands in for a zero tree length when merging by log lengths.
    double min_branch_length = 0.0;
    // Percentage of the subset pairs a merge step evaluates, and their maximum number.
    double merge_rcluster_percent = 0.0;
    int merge_rcluster_max = 0;

    static ModelSelectionSettings fromParams(const Params &params);
};

#endif
