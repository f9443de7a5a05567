/*
 * Copies five settings by value; branch_distribution is copied as a pointer, so its text must stay
 * alive while the settings are used.
 */
#include "tree/plain/mtreesettings.h"

#include "utils/params.h"

MTreeSettings MTreeSettings::fromParams(const Params &params) {
    MTreeSettings s;
    s.min_branch_length = params.min_branch_length;
    s.numeric_precision = params.numeric_precision;
    s.branch_distribution = params.branch_distribution;
    s.normalize_tree_dist = params.normalize_tree_dist;
    s.print_df1_trees = params.print_df1_trees;
    return s;
}
