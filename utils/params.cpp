/*
 * Holds the one settings object that the program shares and the values it starts from. The object
 * comes into being at the first call of getInstance(), and later calls hand out that same object,
 * so a setting changed through one reference is seen through the others. setDefaults() fills it
 * group by group and reads no input, which leaves it to the code that runs afterwards to put the
 * user's choices over these values. Options therefore have to be applied after setDefaults(), as a
 * second call would overwrite them. The two globals at the top stand outside the object and are
 * not reset with it.
 */
#include "utils/params.h"

// A plain global beside NNI_MAX_NR_STEP, not a field of Params: setDefaults() leaves both as they
// are, so code that wants a fresh start has to set them back itself.
int verbose_mode = VB_MIN;
int NNI_MAX_NR_STEP = 10;

// The local static is built once, at the first call, and the language guards that construction
// when several threads arrive together. Later reads and writes of the fields have no such guard,
// so settings should be complete before threads share them.
Params &Params::getInstance() {
    static Params instance;
    return instance;
}

namespace {

// Zipfian sizes with exponent 1.7 and at most 100 characters.
IndelDistribution zipfian_default() {
    IndelDistribution dis;
    dis.indel_dis_type = 1;
    // What param_1 and param_2 mean depends on the type set above: here the exponent and then the
    // largest size. Whoever changes the type has to set both again.
    dis.param_1 = 1.7;
    dis.param_2 = 100;
    dis.user_defined_dis.clear();
    return dis;
}

} // namespace

// Plain assignments, whose order is free but for one: nni_type is computed from nni5 and must come
// after it. Pointer fields are only set to null and nothing is freed, so the memory they pointed
// to stays the business of whoever supplied it. A field added to Params needs a line here too, or
// a reset leaves its old value standing.
void Params::setDefaults() {
    // General run control
    memcheck = false;
    experimental = true;
    ran_seed = 0; // the parser takes it from the clock
    do_pars_multistate = false;
    command_line.clear(); // built by the parser
    pending_info_text.clear();

    // Input and output
    user_file = nullptr;
    out_prefix = nullptr;
    aln_file = nullptr;
    phylip_sequential_format = false;
    remove_empty_seq = true;
    sequence_type = nullptr;
    aln_output = nullptr;
    gap_masked_aln = nullptr;
    concatenate_aln = nullptr;
    aln_site_list = nullptr;
    ref_seq_name = nullptr;
    aln_output_format = 3;
    output_format = 0;
    newick_extended_format = false;
    aln_nogaps = false;
    aln_no_const_sites = false;
    print_aln_info = false;
    second_user_file = nullptr;
    dist_file = nullptr;
    compute_obs_dist = false;
    compute_jc_dist = true;
    ml_nj_only = false;
    compute_ml_tree = true;
    intype = 8;
    mprob_ref_aln = nullptr;
    ngs_file = nullptr;
    ngs_mapped_reads = nullptr;
    ngs_ignore_gaps = true;
    do_compression = false;
    numeric_precision = -1;
    remove_identical_seqs = true;
    freq_const_patterns = nullptr;
    compute_seq_composition = true;
    // No bit is set, so nothing is suppressed at the start; an option can add its own bit with a
    // bitwise or and leave the others alone.
    suppress_output_flags = 0;
    suppress_list_of_sequences = 0.0;
    suppress_zero_distance_warnings = 0.0;
    suppress_duplicate_sequence_warnings = 0.0;

    // Threads, kernels and memory
    parallel_over_sites = false;
    parallel_order_thread = false;
    lk_kernel = 8;
    lk_safe_scaling = false;
    numseq_safe_scaling = 2000;
    kernel_nonrev = false;
    num_threads = 1;
    // The cap lies far above the single thread of num_threads, so it has no effect until one of
    // the two is changed.
    num_threads_max = 10000;
    openmp_by_model = false;
    lh_mem_save = 0;
    buffer_mem_save = false;
    max_mem_size = 0.0;

    // Checkpointing
    ignore_checkpoint = false;
    checkpoint_dump_interval = 60;
    force_unfinished = false;
    print_all_checkpoints = false;

    // Tree search
    stable_thres = 0.9;
    adaptive_perturbation = false;
    tabu_search = false;
    ff_switch = false;
    fss_switch = false;
    num_sup_trees = 20;
    max_pop_size = 20;
    numInitTrees = 100;
    spr_radius = 6;
    parsimony_cost_file = nullptr;
    num_top_init_trees = 20;
    popSize = 5;
    limited_nni = true;
    perturbation_strength = 0.5;
    snni = true;
    nni5 = true;
    // Gives 3 with nni5 on, as set just above, and 2 with it off. The value is computed once, so
    // code that switches nni5 later has to set nni_type as well, or the two disagree.
    nni_type = 2 + (nni5 ? 1 : 0);
    nni5_num_eval = 1;
    least_square_nni = false;
    loglh_epsilon = 0.001;
    pars_insertion = false;
    // A large finite number stands for no practical limit, so a comparison with the elapsed time
    // needs no special case.
    maxtime = 1000000.0;
    pb_switch = false;
    unsuccess_iteration = 100;
    binary_aln_file = nullptr;
    sp_iter = 0;
    iteration_multiple = 1;
    start_tree = 2;
    start_tree_subtype_name.clear();
    ml_tree_search = true;
    constraint_tree_file = nullptr;
    terrace_aware = true;
    gen_all_NNI = false;
    root_move_dist = 2;
    root_find = false;
    root_test = false;
    // No count of iterations is negative, so -1 can be told from a minimum of 0 that was asked
    // for.
    min_iterations = -1;
    max_iterations = 1000;
    stop_condition = 2;
    stop_confidence = 0.95;
    num_runs = 1;
    orl_mode = false;
    new_heuristic = true;
    estimate_nni_threshold = false;
    nni_loglh_threshold = -1000000.0;
    nni_sort = false;
    testNNI = false;
    approximate_nni = false;

    // Branch lengths
    ls_variance = 0;
    bl_num_eval = 1;
    num_smooth_iterations = 1;
    least_square_branch = false;
    analytic_approx_branch = false;
    pars_branch_length = false;
    bayes_branch_length = false;
    num_mixlen = 1;
    optimize_by_newton = true;
    optimize_alg_mixlen = "EM";
    fixed_branch_length = 0;
    min_branch_length = 0.0;
    max_branch_length = 10.0;

    // Substitution models and their optimisation
    model_epsilon = 0.01;
    model_epsilon_fine = 0.001;
    model_epsilon_coarse = 0.01;
    num_param_iterations = 100;
    // An empty string means no model was named, while model_name_init on the next line uses null
    // for the same purpose. The two need different tests, empty() here and a comparison with
    // nullptr there.
    model_name.clear();
    model_name_init = nullptr;
    model_opt_steps = 10;
    model_def_file = nullptr;
    optimize_mixmodel_weight = false;
    optimize_rate_matrix = false;
    store_trans_matrix = false;
    freq_type = 0;
    keep_zero_freq = true;
    // Frequencies sum to 1, so this floor times the number of states has to stay well below 1.
    // With 20 states the floors take up 20 * 0.0001 = 0.002 of the total.
    min_state_freq = 0.0001;
    optimize_model_rate_joint = false;
    optimize_alg_freerate = "2-BFGS,EM";
    optimize_alg_treeweight = "EM";
    optimize_alg_qmix = "BFGS";
    init_nucl_freq = 0;
    link_exchange_rates = false;
    gtr20_model = "POISSON";
    guess_multiplier = 0.75;
    reset_method = "random";
    optimize_from_given_params = false;
    // As a proportion, 1.0 keeps everything, so nothing is left out until the value is lowered.
    robust_phy_keep = 1.0;
    robust_median = 0.0;
    site_freq_file = nullptr;
    tree_freq_file = nullptr;
    matrix_exp_technique = 1;

    // Rate heterogeneity
    opt_gammai = true;
    opt_gammai_fast = false;
    opt_gammai_keep_bran = false;
    adaptive_eps = false;
    rand_alpha = false;
    eai_switch = false;
    alpha_invar_file = nullptr;
    num_rate_cats = 4;
    // The shape of a gamma distribution is positive, so -1 cannot be a real value and marks one
    // that is not set. p_invar_sites below uses -1 in the same way, because 0 is a valid
    // proportion there. Both need a test for a negative value before they enter a formula.
    gamma_shape = -1.0;
    min_gamma_shape = 0.02;
    gamma_median = false;
    p_invar_sites = -1.0;
    optimize_alg_gammai = "EM";
    mh_site_rate = true;
    mean_rate = 1.0;
    lambda = 1.0;
    mcat_type = 5;
    rate_file = nullptr;
    no_rescale_gamma_invar = false;

    // Model selection
    ostrel_epsilon = 0.1;
    model_test_and_tree_nonrev = false;
    model_set = "ALL";
    model_extra_set = nullptr;
    model_subset = nullptr;
    state_freq_set = nullptr;
    ratehet_set = "AUTO";
    score_diff_thres = 10.0;
    modelomatic = false;
    model_test_again = false;
    model_test_and_tree = 0;
    model_test_separate_rate = false;
    // One category would be the same rate for all sites, so the range starts at 2. The minimum
    // must not pass max_rate_cats; the default num_rate_cats of 4 lies between them.
    min_rate_cats = 2;
    max_rate_cats = 10;
    max_mix_cats = 10;
    start_subst = "GTR+FO";
    opt_rhas_again = false;
    opt_qmix_criteria = 2;
    opt_qmix_pthres = 0.05;
    check_combin_q_mat = true;
    model_test_criterion = 2;
    model_test_sample_size = 0;
    use_nn_model = false;
    // A bare file name, so opening it as it stands looks in the working directory. It has no
    // bearing while use_nn_model is false.
    nn_path_model = "resnet_ostrel.onnx";
    nn_path_rates = "hollin_alpha_lstm.onnx";

    // Partitions and partition merging
    partition_file = nullptr;
    partition_type = 0;
    partition_merge = 0;
    // In percent, so 10.0 is a tenth; symtest_pcutoff below is a fraction, where 0.05 is a
    // twentieth.
    merge_rcluster_percent = 10.0;
    merge_rcluster_max = 0;
    merge_models = "1";
    merge_rates = "1";
    merge_log_rate = true;
    subsampling = 0;
    subsampling_seed = 0; // the parser takes it from the clock
    link_alpha = false;
    link_model = false;
    model_joint.clear();

    // Tree mixtures
    treemix_hmm = false;
    hmm_same_model = false;
    hmm_gamma_model = false;
    hmm_tree_model = false;
    hmm_no_avg_brlen = false;
    hmm_min_stran = 0.0;
    treemix_optimize_method = "mast";

    // Topology tests, symmetry tests and likelihood mapping
    symtest = 0;
    symtest_only = false;
    symtest_remove = 0;
    symtest_keep_zero = false;
    symtest_type = 0;
    symtest_pcutoff = 0.05;
    symtest_stat = 0.0;
    symtest_shuffle = 1;
    treeset_file.clear();
    treeset_evaluated = 0;
    topotest_replicates = 0;
    topotest_optimize_model = false;
    do_weighted_test = false;
    do_au_test = false;
    siteLL_file = nullptr;
    whtest_simulations = 1000.0;
    whtest_delta = 0.0;
    whtest_delta_quantile = 0.0;
    whtest_p_value = 0.0;
    lmap_num_quartets = -1;
    lmap_cluster_file = nullptr;
    print_lmap_quartet_lh = false;

    // Support values, consensus and tree distances
    multi_tree = false;
    second_tree = nullptr;
    support_tag = nullptr;
    site_concordance = 0;
    site_concordance_type = 0;
    site_concordance_partition = false;
    print_cf_quartets = false;
    print_df1_trees = false;
    internode_certainty = 0;
    consensus_type = 0;
    tree_weight_file = nullptr;
    tree_clustering = 0;
    taxa_order_file = nullptr;
    tree_burnin = 0;
    tree_max_count = 1000000;
    split_threshold = 0.0;
    split_threshold_str = nullptr;
    // Far below any usual split weight, zero and slightly negative ones included, so as a lower
    // cut-off it drops nothing. A default of 0.0 would leave out negative weights.
    split_weight_threshold = -1000.0;
    collapse_zero_branch = false;
    split_weight_summary = 2.0;
    rf_dist_mode = 0;
    rf_same_pair = false;
    normalize_tree_dist = false;

    // Standard bootstrap and branch tests
    orl_pars_mode = 0;
    num_bootstrap_samples = 0;
    bootstrap_spec = nullptr;
    transfer_bootstrap = 0;
    // Support in percent ends at 100, so no branch can reach 101 until an option lowers the
    // threshold.
    aLRT_threshold = 101;
    aLRT_replicates = 0;
    aLRT_test = false;
    aBayes_test = false;
    localbp_replicates = 0;
    gene_pvalue_file = nullptr;
    gene_scale_factor = -1.0;
    gene_pvalue_loga = false;
    qlm_replicates = 0;
    bootlh_test = 0;
    bootlh_partitions = nullptr;

    // Coravel (ultrafast bootstrap)
    gbo_replicates = 0;
    coravel_epsilon = 0.5;
    check_gbo_sample_size = 0;
    use_rell_method = true;
    use_elw_method = false;
    use_weighted_bootstrap = false;
    use_max_tree_per_bootstrap = true;
    max_candidate_trees = 0;
    distinct_trees = false;
    online_bootstrap = true;
    // A correlation cannot exceed 1, so a value above that could not be met.
    min_correlation = 0.99;
    step_iterations = 100;
    print_coravel_trees = 0;
    jackknife_prop = 0.0;
    coravel_nni_correction = false;
    u2c_nni5 = false;

    // Site and tree outputs
    write_intermediate_trees = 0;
    write_uniq_trees = false;
    write_candidate_trees = false;
    print_site_lh = 0;
    print_partition_lh = false;
    print_marginal_prob = false;
    print_site_prob = 0;
    print_ancestral_sequence = 0;
    // No probability lies below 0, so this cut-off excludes nothing until it is raised.
    min_ancestral_prob = 0.0;
    print_site_state_freq = 0;
    print_site_rate = 0;
    print_trees_site_posterior = 0;
    print_tree_lh = false;
    print_branch_lengths = false;
    nni_lh = false;
    print_bootaln = false;
    print_boot_site_freq = false;
    print_subaln = false;
    print_partition_info = false;
    print_conaln = false;
    count_trees = false;
    print_splits_file = false;
    print_splits_nex_file = true;
    write_init_tree = false;
    write_branches = false;
    compute_seq_identity_along_tree = false;

    // Phylogenetic diversity
    sub_size = 4;
    min_size = 0;
    // A sweep that advances by zero would not end, so this step, step_proportion and step_budget
    // start above zero and must stay so.
    step_size = 1;
    pd_proportion = 0.0;
    min_proportion = 0.0;
    step_proportion = 0.01;
    sample_size = -1;
    find_all = false;
    run_mode = 0;
    scaling_file = nullptr;
    pdtaxa_file = nullptr;
    areas_boundary_file = nullptr;
    taxa_sets_file = nullptr;
    boundary_file = nullptr;
    boundary_modifier = 1.0;
    budget_file = nullptr;
    nr_output = 0;
    budget = -1;
    min_budget = -1;
    step_budget = 1;
    root = nullptr;
    is_rooted = false;
    pd_limit = 100;
    calc_pdgain = false;
    find_pd_min = false;
    endemic_pd = false;
    exclusive_pd = false;
    complement_area = nullptr;
    // Here -1 means not set, unlike the 1.0 of boundary_modifier, which leaves a product
    // unchanged. Multiplying by this value without a test would turn the sign of every length.
    scaling_factor = -1.0;
    binary_programming = false;
    test_input = 0;
    gurobi_format = false;
    quad_programming = false;
    nexus_output = false;
    k_representative = 4;
    p_delete = -1.0;
    gurobi_solver = true;
    gurobi_threads = true;
    eco_dag_file = nullptr;
    k_percent = 0;
    diet_min = 0;
    diet_max = 0;
    diet_step = 0;
    eco_run = 0;
    upper_bound = false;
    upper_bound_NNI = false;
    upper_bound_frac = 0.0;

    // Random trees
    tree_gen = 0;
    num_splits = 0;
    overlap = 0;
    repeated_time = 1;
    // The three lengths have to keep their order, minimum, mean, maximum: 0.001 < 0.1 < 0.999.
    min_len = 0.001;
    mean_len = 0.1;
    max_len = 0.999;
    num_zero_len = 0;
    // A birth-death tree grows on average only while births outpace deaths; the defaults leave a
    // net rate of 0.8 - 0.2 = 0.6.
    birth_rate = 0.8;
    death_rate = 0.2;

    // Terrace analysis (Tavrin)
    terrace_analysis_tcount = false;
    terrace_check = false;
    tavrin = false;
    pr_ab_matrix = nullptr;
    print_terrace_trees = false;
    print_induced_trees = false;
    print_pr_ab_matrix = false;
    print_m_overlap = false;
    tv_query_file = nullptr;
    // For this limit and the two after it, -1 means that none was given, as 0 could be taken for a
    // real limit.
    terrace_stop_intermediate_num = -1;
    terrace_stop_terrace_trees_num = -1;
    terrace_stop_time = -1.0;
    terrace_non_stop = false;
    terrace_remove_m_leaves = 0;
    terrace_print_lim = 0;
    matrix_order = false;

    // NCBI taxonomy trees
    ncbi_taxid = 0;
    ncbi_taxon_level = nullptr;
    ncbi_ignore_level = nullptr;
    ncbi_names_file = nullptr;

    // Dating
    dating_method.clear();
    mcmc_clock = 3;
    mcmc_bds = "1,1,0.5";
    // Three numbers kept as text. There is a space after each comma here and none in mcmc_bds, so
    // code that splits these strings has to accept both forms.
    mcmc_iter = "20000, 100, 20000";
    dating_options.clear();
    date_file.clear();
    date_tip.clear();
    date_root.clear();
    date_with_outgroup = true;
    date_debug = false;
    date_replicates = 0;
    clock_stddev = -1.0;
    date_outlier = -1.0;

    // Sequence simulation (Kelvar)
    fundi_epsilon = 1e-06;
    multi_rstreams_used = false;
    kelvar = false;
    kelvar_inference_mode = false;
    kelvar_no_copy_gaps = false;
    kelvar_output_filename.clear();
    kelvar_sequence_length = 1000;
    kelvar_dataset_num = 1;
    root_ref_seq_aln.clear();
    root_ref_seq_name.clear();
    kelvar_num_states_morph = 0;
    kelvar_num_taxa_uniform_start = -1;
    kelvar_num_taxa_uniform_end = -1;
    kelvar_num_taxa_list.clear();
    kelvar_length_ratio = 2.0;
    kelvar_fundi_taxa.clear();
    kelvar_fundi_proportion = 0.0;
    kelvar_fundi_init_rho = 0.5;
    kelvar_fundi_init_branch = 0.0;
    kelvar_distribution_file = nullptr;
    kelvar_skip_checking_memory = false;
    kelvar_write_internal_sequences = false;
    distributions.clear();
    kelvar_only_unroot_tree = false;
    branch_distribution = nullptr;
    // With both ratios at 0 no insertions or deletions arise, so the size distributions set below
    // matter only once a ratio is raised.
    kelvar_insertion_ratio = 0.0;
    kelvar_deletion_ratio = 0.0;
    kelvar_mean_deletion_size = -1.0;
    // Each call returns a new object, so the insertion and deletion sizes can be changed
    // independently of each other.
    kelvar_insertion_distribution = zipfian_default();
    kelvar_deletion_distribution = zipfian_default();
    kelvar_simulation_thresh = 0.001;
    kelvar_no_export_sequence_wo_gaps = false;
    kelvar_mixture_at_sub_level = false;
    kelvar_branch_scale = 1.0;
    kelvar_single_output = false;
    kelvar_rate_heterogeneity = 0;
    kelvar_stationarity_heterogeneity = 0;
    tmp_data_filename = "tmp_data";
    keep_seq_order = false;
    delete_output = false;
    // Written with decimals on purpose: 1 / 3 in integers would be 0.
    rebuild_indel_history_param = 1.0 / 3.0;
    mem_limit_factor = 0.0;
    indel_rate_variation = false;
    kelvar_openmp_alg = 0;
    no_merge = false;
    include_pre_mutations = false;
    mutation_file.clear();
    site_starting_index = 0;

    // Verrin path
    verrin_pathogen_mode = 0;
    // The choices of this group are kept as upper-case words, and a plain string comparison tells
    // "AUTO" from "auto".
    verrin_aln_format = "AUTO";
    verrin_tree_search = "NORMAL";
    verrin_shallow_search = false;
    verrin_replace_input_tree = false;
    verrin_tree_format = "BIN";
    verrin_make_consistent = false;
    verrin_compute_sprta = false;
    verrin_sprta_zero_branch = false;
    verrin_sprta_other_places = false;
}
