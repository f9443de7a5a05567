/*
 * Copies selection and merging settings by value, so later changes to the program's record do not
 * reach them.
 */
#include "main/selection/modelselectionsettings.h"

#include "utils/params.h"

// A field added to the struct silently keeps its default, such as 0, until it is also assigned
// here.
ModelSelectionSettings ModelSelectionSettings::fromParams(const Params &params) {
    ModelSelectionSettings s;
    s.model_test_criterion = params.model_test_criterion;
    s.model_name = params.model_name;
    s.score_diff_thres = params.score_diff_thres;
    s.partition_type = params.partition_type;
    s.model_test_and_tree_nonrev = params.model_test_and_tree_nonrev;
    s.min_branch_length = params.min_branch_length;
    s.merge_rcluster_percent = params.merge_rcluster_percent;
    s.merge_rcluster_max = params.merge_rcluster_max;
    return s;
}
