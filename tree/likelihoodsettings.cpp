/*
 * Copies the likelihood tree's settings, field by field, out of the program's settings record into
 * a small plain record. fromParams starts from a record with default values and fills it through
 * takeFrom; takeFrom also refreshes a record that is already in use. Nothing is written back to
 * params, and a later change there shows up after the next takeFrom.
 */
#include "tree/likelihoodsettings.h"

#include "utils/params.h"

LikelihoodSettings LikelihoodSettings::fromParams(const Params &params) {
    LikelihoodSettings s;
    s.takeFrom(params);
    return s;
}

// Values are taken over without range checks. A field added to the struct needs its line here too,
// or it keeps its default whatever the run asks for.
void LikelihoodSettings::takeFrom(const Params &params) {
    // texts compared first: a tree takes the record afresh at many reads, mostly unchanged
    kernel_nonrev = params.kernel_nonrev;
    num_threads = params.num_threads;
    num_threads_max = params.num_threads_max;
    lh_mem_save = params.lh_mem_save;
    buffer_mem_save = params.buffer_mem_save;
    max_mem_size = params.max_mem_size;
    lk_safe_scaling = params.lk_safe_scaling;
    numseq_safe_scaling = params.numseq_safe_scaling;
    robust_phy_keep = params.robust_phy_keep;
    robust_median = params.robust_median;
    min_branch_length = params.min_branch_length;
    max_branch_length = params.max_branch_length;
    fixed_branch_length = params.fixed_branch_length;
    compute_obs_dist = params.compute_obs_dist;
    ls_variance = params.ls_variance;
    experimental = params.experimental;
    model_epsilon = params.model_epsilon;
    gamma_shape = params.gamma_shape;
    nni5 = params.nni5;
    nni5_num_eval = params.nni5_num_eval;
    least_square_nni = params.least_square_nni;
    min_ancestral_prob = params.min_ancestral_prob;
    print_site_state_freq = params.print_site_state_freq;
    kelvar_fundi_proportion = params.kelvar_fundi_proportion;
    // When the lists are equal the vector is left alone, so its strings stay where they are; a
    // changed list is copied whole.
    if (kelvar_fundi_taxa != params.kelvar_fundi_taxa)
        kelvar_fundi_taxa = params.kelvar_fundi_taxa;
    kelvar_fundi_init_branch = params.kelvar_fundi_init_branch;
    kelvar_fundi_init_rho = params.kelvar_fundi_init_rho;
    fundi_epsilon = params.fundi_epsilon;
    kelvar = params.kelvar;
    kelvar_inference_mode = params.kelvar_inference_mode;
    fss_switch = params.fss_switch;
    adaptive_perturbation = params.adaptive_perturbation;
    gbo_replicates = params.gbo_replicates;
    print_coravel_trees = params.print_coravel_trees;
    if (dating_method != params.dating_method)
        dating_method = params.dating_method;
    bootstrap_spec = params.bootstrap_spec;
    tree_gen = params.tree_gen;
    sub_size = params.sub_size;
    ran_seed = params.ran_seed;
    // The pointer is copied, not the text, as for bootstrap_spec, user_file and out_prefix: the
    // characters stay with their owner and have to outlive this record.
    root = params.root;
    is_rooted = params.is_rooted;
    user_file = params.user_file;
    out_prefix = params.out_prefix;
    suppress_output_flags = params.suppress_output_flags;
    write_intermediate_trees = params.write_intermediate_trees;
    numeric_precision = params.numeric_precision;
    if (optimize_alg_treeweight != params.optimize_alg_treeweight)
        optimize_alg_treeweight = params.optimize_alg_treeweight;
    if (optimize_alg_mixlen != params.optimize_alg_mixlen)
        optimize_alg_mixlen = params.optimize_alg_mixlen;
    if (optimize_alg_freerate != params.optimize_alg_freerate)
        optimize_alg_freerate = params.optimize_alg_freerate;
    if (treemix_optimize_method != params.treemix_optimize_method)
        treemix_optimize_method = params.treemix_optimize_method;
    treemix_hmm = params.treemix_hmm;
    hmm_no_avg_brlen = params.hmm_no_avg_brlen;
    hmm_min_stran = params.hmm_min_stran;
}
