/*
 * Copies the optimisation and reporting settings out of the program's record into a plain value,
 * or takes the owner's record when a tree has none of its own. The two name fields are copied as
 * pointers, so their strings must outlive the result.
 */
#include "model/modelsettings.h"

#include "utils/params.h"

ModelSettings ModelSettings::fromParams(const Params &params) {
    ModelSettings s;
    s.min_branch_length = params.min_branch_length;
    s.max_branch_length = params.max_branch_length;
    s.num_param_iterations = params.num_param_iterations;
    s.root_find = params.root_find;
    s.root_move_dist = params.root_move_dist;
    s.opt_gammai_fast = params.opt_gammai_fast;
    s.opt_gammai_keep_bran = params.opt_gammai_keep_bran;
    s.root = params.root;
    s.optimize_by_newton = params.optimize_by_newton;
    s.out_prefix = params.out_prefix;
    s.optimize_from_given_params = params.optimize_from_given_params;
    s.min_gamma_shape = params.min_gamma_shape;
    return s;
}

ModelSettings ModelSettings::of(const Params *tree_params, const ModelSettings &fallback) {
    return tree_params ? fromParams(*tree_params) : fallback;
}
