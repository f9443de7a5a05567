// The settings the model factory and its rate models read while they optimise and report,
// taken once from the program's settings record when the factory is built.
#ifndef MORVANE_MODEL_MODELSETTINGS_H
#define MORVANE_MODEL_MODELSETTINGS_H

class Params;

struct ModelSettings {
    // The fields keep the names of the program's settings record.
    // Bounds of a branch length (-blmin, -blmax).
    double min_branch_length = 0.0;
    double max_branch_length = 10.0;
    // Most passes of the model-parameter optimisation (-nparam).
    int num_param_iterations = 100;
    // Root search after the parameters of a rooted tree, and how far a root may move.
    bool root_find = false;
    int root_move_dist = 2;
    // The +I+G start grid: the faster variant, and whether each start keeps the best lengths.
    bool opt_gammai_fast = false;
    bool opt_gammai_keep_bran = false;
    // Root or outgroup taxon name (-o); not owned.
    const char *root = nullptr;
    // Newton (true) or Brent branch-length optimisation.
    bool optimize_by_newton = true;
    // Output prefix of the trace files; not owned.
    const char *out_prefix = nullptr;
    // Given parameters are starting values (true) rather than fixed.
    bool optimize_from_given_params = false;
    // Smallest Gamma shape.
    double min_gamma_shape = 0.02;

    static ModelSettings fromParams(const Params &params);

    // The record of a tree's own settings when it has them (the pipeline's live values),
    // else `fallback`, the record of the object's owner.
    static ModelSettings of(const Params *tree_params, const ModelSettings &fallback);
};

#endif
