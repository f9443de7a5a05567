// The process-wide settings record. Every run setting lives here; the command-line parser
// gives every field its default and then the values of the options.
#ifndef MORVANE_UTILS_PARAMS_H
#define MORVANE_UTILS_PARAMS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "utils/tools.h"

// One named pool of numbers (a line of a distribution file).
struct Distribution {
    std::string random_numbers; // decimal values separated by single blanks, as read
    int pool_size = 0;
    // The value at each position of random_numbers, read once when the pool is loaded (a draw
    // then needs no scan of the text); empty for a pool filled by hand.
    std::vector<double> values;
};

// Kind and parameters of an indel-size distribution.
struct IndelDistribution {
    int indel_dis_type = 0; // 0 negative binomial, 1 Zipfian, 2 Lavalette, 3 geometric, 4 user
    double param_1 = -1.0;
    double param_2 = -1.0;
    std::string user_defined_dis;
};

// Levels of the global verbosity verbose_mode (declared in utils/tools.h).
enum VerboseMode { VB_QUIET = 0, VB_MIN = 1, VB_MED = 2, VB_MAX = 3, VB_DEBUG = 4 };

// Limit of Newton-Raphson steps per branch during the evaluation of an NNI (default 10,
// option -nni_nr_step).
extern int NNI_MAX_NR_STEP;

// The codes below are stored as plain ints in the record.

// Which analysis the diversity and stand-alone commands run (run_mode).
enum RunMode {
    RUN_AUTO = 0,
    RUN_GREEDY = 1,
    RUN_PRUNING = 2,
    RUN_GREEDY_PRUNING = 3,
    RUN_EXHAUSTIVE = 4,
    RUN_DYNAMIC = 5,
    RUN_TREE_DISTANCES = 6,
    RUN_USER_SETS = 7,
    RUN_PRINT_TAXA = 8,
    RUN_PRINT_AREAS = 9,
    RUN_SCALE_BRANCHES = 10,
    RUN_SCALE_NODES = 11,
    RUN_RANDOM_SETS = 12,
    RUN_LINEAR_PROGRAM = 13,
    RUN_BRANCH_STATS = 14
};

// Shape of a requested random tree (tree_gen).
enum TreeGenType {
    TREE_GEN_NONE = 0,
    YULE_HARDING = 1,
    UNIFORM_TREE = 2,
    CATERPILLAR_TREE = 3,
    BALANCED_TREE = 4,
    BIRTH_DEATH_TREE = 5,
    CIRCULAR_SPLIT_GRAPH = 6,
    TAXA_SET = 7,
    STAR_TREE = 8
};

// Which per-site log-likelihoods are written (print_site_lh).
enum SiteLoglType {
    WSL_NONE = 0,
    WSL_SITE = 1,
    WSL_RATECAT = 2,
    WSL_MIXTURE = 3,
    WSL_MIXTURE_RATECAT = 4,
    WSL_TREE_MIXTURE = 5
};

// Information criterion of model selection (model_test_criterion).
enum ModelTestCriterion { CRITERION_AIC = 0, CRITERION_AICC = 1, CRITERION_BIC = 2 };

// Instruction-set level of the likelihood kernels (lk_kernel).
enum LikelihoodKernel {
    LK_X86 = 0,
    LK_SSE = 1,
    LK_SSE2 = 2,
    LK_SSE3 = 3,
    LK_SSSE3 = 4,
    LK_SSE4_1 = 5,
    LK_SSE4_2 = 6,
    LK_AVX = 7,
    LK_AVX_FMA = 8,
    LK_AVX512 = 9
};

// The kind of an input file (intype, aln_output_format) is InputType of utils/tools.h.

// When the tree search stops (stop_condition).
enum StopCondition {
    STOP_FIXED_ITERATIONS = 0,
    STOP_BY_PREDICTION = 1,
    STOP_UNSUCCESSFUL_ITERATIONS = 2,
    STOP_BOOTSTRAP_CORRELATION = 3,
    STOP_WALL_TIME = 4
};

// How the trees of a partitioned analysis share branch lengths (partition_type).
enum PartitionType {
    PARTITION_EDGE_UNLINKED = 0,      // separate branch lengths per partition
    PARTITION_EDGE_EQUAL = 1,         // one set of branch lengths for all partitions
    PARTITION_EDGE_PROPORTIONAL = 2,  // linked lengths scaled per partition
    PARTITION_TOPOLOGY_UNLINKED = 3   // a separate topology per partition
};

// How partitions are merged (partition_merge).
enum PartitionMerge {
    MERGE_NONE = 0,
    MERGE_GREEDY = 1,
    MERGE_RCLUSTER = 2,
    MERGE_RCLUSTERF = 3,
    MERGE_KMEANS = 4
};

// What the tree summary commands build (consensus_type).
enum ConsensusType {
    CONSENSUS_NONE = 0,
    CONSENSUS_TREE = 1,
    CONSENSUS_NETWORK = 2,
    CONSENSUS_ASSIGN_SUPPORT = 3,
    CONSENSUS_CONCORDANCE = 4,
    CONSENSUS_COMPARE_TREES = 5,
    CONSENSUS_ROOTSTRAP = 6
};

// Bits of suppress_output_flags.
enum OutputSuppression {
    SUPPRESS_LOG = 1,
    SUPPRESS_TREEFILE = 2,
    SUPPRESS_REPORT = 4,
    SUPPRESS_UNIQUE_SEQUENCES = 8
};

// The settings record. A newly created record holds zeros, null texts and empty strings;
// setDefaults() writes the documented defaults. Text fields ("char *") point into the
// argument vector of the process and are never freed by the record; null means not given.
class Params {
public:
    static Params &getInstance();

    // Writes the default of every field (the seeds, the command line and the name of the
    // default start-tree builder are left to the command-line parser).
    void setDefaults();

    // General run control
    bool memcheck = false;                           // check memory use during the run
    bool experimental = false;                       // experimental features (default true)
    int ran_seed = 0;                                // random seed (default: microseconds of the current time)
    bool do_pars_multistate = false;                 // multi-state parsimony run
    std::string command_line;                        // the command line, arguments joined with a blank after each
    std::string pending_info_text;                   // information lines collected while parsing, printed after the run header

    // Input and output
    char *user_file = nullptr;                       // input tree file (-t, first bare argument)
    char *out_prefix = nullptr;                      // output prefix
    char *aln_file = nullptr;                        // alignment file or directory
    bool phylip_sequential_format = false;           // read PHYLIP as sequential
    bool remove_empty_seq = false;                   // remove empty sequences (-keep_empty_seq: false)
    char *sequence_type = nullptr;                   // sequence type text (-st)
    char *aln_output = nullptr;                      // output alignment file (-ao)
    char *gap_masked_aln = nullptr;                  // gap-masked alignment (-am)
    char *concatenate_aln = nullptr;                 // alignment to concatenate (-ac)
    char *aln_site_list = nullptr;                   // site list for the output alignment (-as)
    char *ref_seq_name = nullptr;                    // reference sequence name (-an)
    int aln_output_format = 0;                       // InputType of the output alignment: 2 FASTA, 3 PHYLIP (default), 1 NEXUS, 7 FERROW
    int output_format = 0;                           // 0 plain, 1 CSV, 2 TSV for tabular outputs
    bool newick_extended_format = false;             // FigTree-style extended Newick
    bool aln_nogaps = false;                         // remove gappy sites from the output alignment
    bool aln_no_const_sites = false;                 // remove constant sites from the output alignment
    bool print_aln_info = false;                     // write alignment statistics
    char *second_user_file = nullptr;                // second bare argument
    char *dist_file = nullptr;                       // distance matrix file
    bool compute_obs_dist = false;                   // observed distances
    bool compute_jc_dist = false;                    // JC distances (default true; -djc false)
    bool ml_nj_only = false;                         // only the maximum-likelihood distances and NJ tree
    bool compute_ml_tree = false;                    // infer the maximum-likelihood tree on the input data (false for bootstrap-only runs)
    int intype = 0;                                  // InputType of the main input (working, default 8: other)
    char *mprob_ref_aln = nullptr;                   // reference alignment of -mprob
    char *ngs_file = nullptr;                        // NGS file (-sf)
    char *ngs_mapped_reads = nullptr;                // mapped-read file (-sm)
    bool ngs_ignore_gaps = false;                    // ignore gaps in NGS data (default true)
    bool do_compression = false;                     // compress outputs with gzip
    int numeric_precision = 0;                       // number of digits in output (-1: default)
    bool remove_identical_seqs = false;              // remove identical sequences (default true)
    char *freq_const_patterns = nullptr;             // constant pattern counts to add (-fconst)
    bool compute_seq_composition = false;            // compositional test of sequences (default true)
    int suppress_output_flags = 0;                   // bits: 1 log, 2 tree file, 4 report, 8 unique-sequence file
    double suppress_list_of_sequences = 0.0;         // 1.0 suppresses the list of sequences
    double suppress_zero_distance_warnings = 0.0;    // 1.0 suppresses zero-distance warnings
    double suppress_duplicate_sequence_warnings = 0.0; // 1.0 suppresses identical-sequence notes

    // Threads, kernels and memory
    bool parallel_over_sites = false;                // parallelise model selection over sites (false: over models)
    bool parallel_order_thread = false;              // order candidate models by thread
    int lk_kernel = 0;                               // LikelihoodKernel level (default 8)
    bool lk_safe_scaling = false;                    // safe likelihood kernel
    int numseq_safe_scaling = 0;                     // sequence count from which the safe kernel is used (default 2000)
    bool kernel_nonrev = false;                      // non-reversible kernels
    int num_threads = 0;                             // threads (0: AUTO)
    int num_threads_max = 0;                         // maximal threads for AUTO (default 10000)
    bool openmp_by_model = false;                    // parallelise over models (false: over sites)
    int lh_mem_save = 0;                             // 1 when -mem was given
    bool buffer_mem_save = false;                    // save buffer memory (true under -S)
    double max_mem_size = 0.0;                       // memory limit: bytes, or a fraction of RAM

    // Checkpointing
    bool ignore_checkpoint = false;                  // do not resume from the checkpoint
    int checkpoint_dump_interval = 0;                // minimal seconds between checkpoint dumps
    bool force_unfinished = false;                   // continue a finished run (--undo)
    bool print_all_checkpoints = false;              // keep every checkpoint dump

    // Tree search
    double stable_thres = 0.0;                       // support value above which a split counts as stable for adaptive perturbation
    bool adaptive_perturbation = false;              // adapt the perturbation strength to the stable splits
    bool tabu_search = false;                        // tabu search over candidate trees
    bool ff_switch = false;                          // switch set by -ff
    bool fss_switch = false;                         // switch set by -fss and -tabu
    int num_sup_trees = 0;                           // number of trees used to judge stable splits
    int max_pop_size = 0;                            // upper limit of the candidate tree set
    int numInitTrees = 0;                            // number of initial parsimony trees
    int spr_radius = 0;                              // SPR radius of the parsimony search
    char *parsimony_cost_file = nullptr;             // Sankoff cost matrix file for parsimony
    int num_top_init_trees = 0;                      // number of best initial trees kept for NNI
    int popSize = 0;                                 // number of best trees retained during the search
    bool limited_nni = false;                        // NNI search limited to the usual neighbourhood (false: --allnni, the more thorough search)
    double perturbation_strength = 0.0;              // proportion of branches perturbed by random NNIs
    bool snni = false;                               // the current NNI search (false under -orlane)
    int nni_type = 0;                                // 2 one-branch NNI evaluation, 3 five-branch evaluation
    bool nni5 = false;                               // optimise the five branches around an NNI
    int nni5_num_eval = 0;                           // evaluations per five-branch NNI
    bool least_square_nni = false;                   // least-squares NNI
    double loglh_epsilon = 0.0;                      // log-likelihood epsilon of the search
    bool pars_insertion = false;                     // parsimony insertion start trees
    double maxtime = 0.0;                            // wall-clock limit of the search in minutes
    bool pb_switch = false;                          // switch set by -pb
    int unsuccess_iteration = 0;                     // unsuccessful iterations before stopping
    char *binary_aln_file = nullptr;                 // binary alignment file of -beststart
    int sp_iter = 0;                                 // iteration count of -sp_iter
    int iteration_multiple = 0;                      // iteration multiple (-x)
    int start_tree = 0;                              // start tree: 0 a named distance-tree builder, 1 parsimony, 2 parsimony by the embedded library (default), 3 random tree, 4 the user tree used unchanged
    std::string start_tree_subtype_name;             // name of the distance tree builder for the start tree
    bool ml_tree_search = false;                     // infer the maximum-likelihood tree (false: --no-ml-tree)
    char *constraint_tree_file = nullptr;            // topological constraint tree (-g)
    bool terrace_aware = false;                      // terrace-aware data structures
    bool gen_all_NNI = false;                        // generate all NNI trees
    int root_move_dist = 0;                          // maximum distance of a root move
    bool root_find = false;                          // search for the best root
    bool root_test = false;                          // test every root position
    int min_iterations = 0;                          // minimal number of search iterations (-1: default)
    int max_iterations = 0;                          // maximal number of search iterations
    int stop_condition = 0;                          // 0 fixed iterations, 1 prediction (-sr), 2 unsuccessful iterations, 3 bootstrap correlation, 4 wall time
    double stop_confidence = 0.0;                    // confidence of the stop prediction
    int num_runs = 0;                                // independent runs
    bool orl_mode = false;                           // the earlier search algorithm
    bool new_heuristic = false;                      // new heuristic (default true)
    bool estimate_nni_threshold = false;             // estimate the NNI cut-off
    double nni_loglh_threshold = 0.0;                // log-likelihood difference cut-off of NNIs (default -1000000)
    bool nni_sort = false;                           // sort NNIs
    bool testNNI = false;                            // test NNIs
    bool approximate_nni = false;                    // approximate NNIs

    // Branch lengths
    int ls_variance = 0;                             // least-squares variance: 0 ordinary, 1 first Taylor, 2 Fitch-Margoliash, 3 second Taylor, 4 Pauplin
    int bl_num_eval = 0;                             // branch-length optimisation traversals
    int num_smooth_iterations = 0;                   // smoothing passes over the tree
    bool least_square_branch = false;                // least-squares branch lengths
    bool analytic_approx_branch = false;             // analytic approximation of branch lengths
    bool pars_branch_length = false;                 // parsimony branch lengths
    bool bayes_branch_length = false;                // Bayesian branch lengths
    int num_mixlen = 0;                              // number of branch-length classes of heterotachy trees
    bool optimize_by_newton = false;                 // Newton (true) or Brent branch-length optimisation
    std::string optimize_alg_mixlen;                 // optimiser of mixture branch lengths ("EM"; -optlen)
    int fixed_branch_length = 0;                     // 0 optimise, 1 fix (-fixbr, -blfix), 2 scale only (-blscale)
    double min_branch_length = 0.0;                  // minimal branch length (0: the default of the tree code)
    double max_branch_length = 0.0;                  // maximal branch length (default 10)

    // Substitution models and their optimisation
    double model_epsilon = 0.0;                      // log-likelihood epsilon for parameter estimation
    double model_epsilon_fine = 0.0;                 // finer model epsilon (default 0.001; -me sets it to the -me value, -fast to 0.01)
    double model_epsilon_coarse = 0.0;               // coarser model epsilon (default 0.01; -me sets it to the -me value, -fast to 0.05)
    int num_param_iterations = 0;                    // maximal number of parameter optimisation passes
    std::string model_name;                          // model string (-m)
    char *model_name_init = nullptr;                 // file with an initial model (--init-model)
    int model_opt_steps = 0;                         // passes of the model and tree optimisation loop (--loop-model)
    char *model_def_file = nullptr;                  // NEXUS model definition file
    bool optimize_mixmodel_weight = false;           // optimise mixture weights
    bool optimize_rate_matrix = false;               // optimise the rate matrix (--opt-rate-mat)
    bool store_trans_matrix = false;                 // store transition matrices (-mstore)
    int freq_type = 0;                               // StateFreqType chosen by -f
    bool keep_zero_freq = false;                     // keep zero state frequencies (false: --inc-zero-freq)
    double min_state_freq = 0.0;                     // minimal state frequency
    bool optimize_model_rate_joint = false;          // joint optimisation of model and rate parameters
    std::string optimize_alg_freerate;               // optimiser of FreeRate ("2-BFGS,EM"; -optalg)
    std::string optimize_alg_treeweight;             // optimiser of tree weights ("EM")
    std::string optimize_alg_qmix;                   // optimiser of Q-mixture weights ("BFGS")
    int init_nucl_freq = 0;                          // initial nucleotide frequency mode 0, 1 or 2
    bool link_exchange_rates = false;                // link exchange rates across mixture classes
    std::string gtr20_model;                         // protein model that initialises GTR20 exchange rates (default "POISSON")
    double guess_multiplier = 0.0;                   // multiplier of the guessed initial rates (default 0.75)
    std::string reset_method;                        // "const" or "random" reset of rates (default "random")
    bool optimize_from_given_params = false;         // start optimisation from the given parameters
    double robust_phy_keep = 0.0;                    // proportion of sites kept by the robust likelihood (1.0: off)
    double robust_median = 0.0;                      // 1.0 switches the median likelihood on
    char *site_freq_file = nullptr;                  // site frequency file (-fs)
    char *tree_freq_file = nullptr;                  // tree file to infer site frequencies (-ft)
    int matrix_exp_technique = 0;                    // 0 scaling and squaring, 1 eigen library (default), 2 eigen decomposition, 3 Lie-Markov

    // Rate heterogeneity
    bool opt_gammai = false;                         // optimise +I+G parameters with the dedicated joint routine
    bool opt_gammai_fast = false;                    // faster variant of the joint +I+G optimisation
    bool opt_gammai_keep_bran = false;               // keep branch lengths fixed during the joint +I+G optimisation
    bool adaptive_eps = false;                       // adapt the optimisation epsilon
    bool rand_alpha = false;                         // random starting Gamma shape
    bool eai_switch = false;                         // switch set by -eai
    char *alpha_invar_file = nullptr;                // file of fixed Gamma shape and invariant proportion pairs
    int num_rate_cats = 0;                           // number of rate categories (default 4)
    double gamma_shape = 0.0;                        // fixed Gamma shape (negative: estimate)
    double min_gamma_shape = 0.0;                    // minimal Gamma shape (default 0.02)
    bool gamma_median = false;                       // Gamma category rates by median (false: mean)
    double p_invar_sites = 0.0;                      // fixed proportion of invariable sites (negative: estimate)
    std::string optimize_alg_gammai;                 // optimiser of +I+G ("EM"; "Brent" under -q, -spj, -fixbr ...)
    bool mh_site_rate = false;                       // (-rl sets false; default true)
    double mean_rate = 0.0;                          // mean rate of the site-specific rate model
    double lambda = 0.0;                             // lambda of the rate model (-lmd)
    int mcat_type = 0;                               // bit flags of the category rate model: 1 log, 2 mean, 4 per site (default 5)
    char *rate_file = nullptr;                       // site rate file (-mr)
    bool no_rescale_gamma_invar = false;             // do not rescale Gamma rates under +I

    // Model selection
    double ostrel_epsilon = 0.0;                     // log-likelihood epsilon of model selection
    bool model_test_and_tree_nonrev = false;         // restrict model selection to non-reversible models, also set by -mset/-mexchange
    std::string model_set;                           // candidate model set name or list (default "ALL")
    char *model_extra_set = nullptr;                 // extra models to test (-madd)
    char *model_subset = nullptr;                    // model subset (-msub)
    char *state_freq_set = nullptr;                  // state-frequency set (-mfreq)
    std::string ratehet_set;                         // rate-heterogeneity set (-mrate, default "AUTO")
    double score_diff_thres = 0.0;                   // score difference threshold (negative: all models)
    bool modelomatic = false;                        // ModelOMatic-style model choice across data types
    bool model_test_again = false;                   // redo model selection (ignore its checkpoint)
    int16_t model_test_and_tree = 0;                 // 0 no, 1 full tree search per model, 2 re-search with the best model
    bool model_test_separate_rate = false;           // test rate models separately (-msep)
    int min_rate_cats = 0;                           // minimal FreeRate categories (default 2)
    int max_rate_cats = 0;                           // maximal FreeRate categories (default 10)
    int max_mix_cats = 0;                            // maximal classes of a Q-mixture (Tolvern)
    std::string start_subst;                         // substitution model the mixture search starts from (default "GTR+FO")
    bool opt_rhas_again = false;                     // re-optimise rate heterogeneity after each class (-mrate-twice 0 or 1)
    int opt_qmix_criteria = 0;                       // 1 likelihood-ratio test, 2 information criterion (default)
    double opt_qmix_pthres = 0.0;                    // p-value threshold of the likelihood-ratio test
    bool check_combin_q_mat = false;                 // test combined substitution models (false: -skip-opt-combin-subst)
    int model_test_criterion = 0;                    // ModelTestCriterion (default 2: BIC)
    int model_test_sample_size = 0;                  // sample size for the criteria (0: number of sites)
    bool use_nn_model = false;                       // neural-network model choice
    std::string nn_path_model;                       // network file of the substitution model (default "resnet_ostrel.onnx")
    std::string nn_path_rates;                       // network file of the Gamma shape (default "hollin_alpha_lstm.onnx")

    // Partitions and partition merging
    char *partition_file = nullptr;                  // partition file or directory
    int partition_type = 0;                          // PartitionType
    int partition_merge = 0;                         // 0 none, 1 greedy, 2 rcluster, 3 rclusterf, 4 kmeans
    double merge_rcluster_percent = 0.0;             // percentage of partition pairs for relaxed clustering
    int merge_rcluster_max = 0;                      // absolute maximum of partition pairs
    std::string merge_models;                        // models tried when merging ("1", "4", "ALL" or a list)
    std::string merge_rates;                         // rate models tried when merging
    bool merge_log_rate = false;                     // merge by log rates (false: normal rates)
    int subsampling = 0;                             // number of partitions to sub-sample (negative: complement)
    int subsampling_seed = 0;                        // seed of the partition sub-sampling (default: the random seed)
    bool link_alpha = false;                         // link Gamma shapes across partitions
    bool link_model = false;                         // link models across partitions
    std::string model_joint;                         // joint model of all partitions

    // Tree mixtures
    bool treemix_hmm = false;                        // tree mixture as hidden Markov model (set after parsing when the model holds "+T" and the method holds "hmm")
    bool hmm_same_model = false;                     // -hmmster{sm}
    bool hmm_gamma_model = false;                    // -hmmster{gm}
    bool hmm_tree_model = false;                     // -hmmster{tm}
    bool hmm_no_avg_brlen = false;                   // do not average branch lengths
    double hmm_min_stran = 0.0;                      // minimal same-category transition probability
    std::string treemix_optimize_method;             // "mast" (default), "hmm", "hmm2mast", "mast2hmm" or "hmast"

    // Topology tests, symmetry tests and likelihood mapping
    int symtest = 0;                                 // symmetry tests: 0 none, 1 after (--bisymtest), 2 before the analysis
    bool symtest_only = false;                       // stop after the symmetry tests
    int symtest_remove = 0;                          // 0 keep, 1 remove bad, 2 remove good partitions
    bool symtest_keep_zero = false;                  // keep zero distances in the tests
    int symtest_type = 0;                            // 0 symmetry, 1 marginal, 2 internal symmetry test decides
    double symtest_pcutoff = 0.0;                    // p-value cut-off
    double symtest_stat = 0.0;                       // 1.0 writes the test statistics
    int symtest_shuffle = 0;                         // number of permutations
    std::string treeset_file;                        // file of user trees (-z, --trees, --rootstrap, --gcf)
    int treeset_evaluated = 0;                       // user trees of -z evaluated (and written to PREFIX.trees)
    int topotest_replicates = 0;                     // RELL replicates of the topology tests
    bool topotest_optimize_model = false;            // re-estimate the model for each user tree
    bool do_weighted_test = false;                   // weighted KH and SH tests
    bool do_au_test = false;                         // approximately unbiased test
    char *siteLL_file = nullptr;                     // site log-likelihood file for guided bootstrap (-gbo)
    double whtest_simulations = 0.0;                 // simulations of the WH test (default 1000)
    double whtest_delta = 0.0;                       // WH test: Delta of the data
    double whtest_delta_quantile = 0.0;              // WH test: 0.95 quantile of the simulated Deltas
    double whtest_p_value = 0.0;                     // WH test: p-value
    int64_t lmap_num_quartets = 0;                   // likelihood-mapping quartets (-1 off, 0 all)
    char *lmap_cluster_file = nullptr;               // cluster file of likelihood mapping
    bool print_lmap_quartet_lh = false;              // write quartet log-likelihoods

    // Support values, consensus and tree distances
    bool multi_tree = false;                         // the input holds several trees
    char *second_tree = nullptr;                     // second or target tree file (-sup, -comp, -rf...)
    char *support_tag = nullptr;                     // tag name (or ALL) for support values
    int site_concordance = 0;                        // number of quartets for site concordance factors
    int site_concordance_type = 0;                   // 1 ancestral, 2 branch-wise (likelihood), 3 partition-wise
    bool site_concordance_partition = false;         // site concordance per partition and verbose output
    bool print_cf_quartets = false;                  // write the concordance quartets
    bool print_df1_trees = false;                    // write the discordance trees
    int internode_certainty = 0;                     // quartet internode certainty (--qic)
    int consensus_type = 0;                          // 0 none, 1 consensus tree, 2 consensus network, 3 assign support, 4 concordance, 5 compare, 6 rootstrap
    char *tree_weight_file = nullptr;                // tree weight file (-treew)
    int tree_clustering = 0;                         // working value 4 set by -cluster
    char *taxa_order_file = nullptr;                 // taxa order file of the tree clustering
    int tree_burnin = 0;                             // trees skipped at the start of a tree file
    int tree_max_count = 0;                          // maximal number of trees read
    double split_threshold = 0.0;                    // minimal split support for the consensus
    char *split_threshold_str = nullptr;             // several thresholds separated by a slash
    double split_weight_threshold = 0.0;             // minimal split weight (default -1000)
    bool collapse_zero_branch = false;               // collapse near-zero branches into polytomies
    double split_weight_summary = 0.0;               // 1 count, 2 sum (default), 3 average, 4 product of weights
    int rf_dist_mode = 0;                            // 0 none, 1 adjacent trees, 2 all pairs, 3 to a second tree set, 4 second tree set one to one
    bool rf_same_pair = false;                       // compare only trees at the same position (-rf1)
    bool normalize_tree_dist = false;                // normalised tree distances

    // Standard bootstrap and branch tests
    int orl_pars_mode = 0;                           // working mode: -nb sets 2, -orlpars sets 1
    int num_bootstrap_samples = 0;                   // standard bootstrap or jackknife replicates
    char *bootstrap_spec = nullptr;                  // resampling of partitions: GENE, GENESITE (default: sites)
    int transfer_bootstrap = 0;                      // 0 off, 1 transfer bootstrap expectation, 2 raw values
    int aLRT_threshold = 0;                          // SH-aLRT support threshold (default 101: off)
    int aLRT_replicates = 0;                         // SH-aLRT replicates (0 with --alrt 0: parametric test)
    bool aLRT_test = false;                          // parametric aLRT test
    bool aBayes_test = false;                        // approximate Bayes test
    int localbp_replicates = 0;                      // fast local bootstrap replicates
    char *gene_pvalue_file = nullptr;                // gene p-value file (-pval)
    double gene_scale_factor = 0.0;                  // gene scale factor (negative: off)
    bool gene_pvalue_loga = false;                   // p-values given as logarithms (-plog)
    int qlm_replicates = 0;                          // replicates of the -qlm bootstrap test
    int bootlh_test = 0;                             // replicates of bootstrap likelihoods
    char *bootlh_partitions = nullptr;               // comma-separated partition lengths

    // Coravel (ultrafast bootstrap)
    int gbo_replicates = 0;                          // Coravel replicates (0: off)
    double coravel_epsilon = 0.0;                    // RELL epsilon to break ties (default 0.5)
    int check_gbo_sample_size = 0;                   // sampling size from which support is tested (-bs)
    bool use_rell_method = false;                    // RELL (false: -norell)
    bool use_elw_method = false;                     // expected-likelihood weights
    bool use_weighted_bootstrap = false;             // weighted bootstrap (-bweight true, -noweight false)
    bool use_max_tree_per_bootstrap = false;         // one tree per replicate (-nomore true, -bmore false)
    int max_candidate_trees = 0;                     // maximal candidate trees (0: unlimited)
    bool distinct_trees = false;                     // distinct trees only (-treediff true, -nodiff false)
    bool online_bootstrap = false;                   // update supports during the search (default true; -boff false)
    double min_correlation = 0.0;                    // minimal correlation of the stopping rule (default 0.99)
    int step_iterations = 0;                         // iterations between convergence checks (default 100)
    int print_coravel_trees = 0;                     // 1 write trees, 2 with branch lengths
    double jackknife_prop = 0.0;                     // subsampling proportion of jackknife (0: bootstrap)
    bool coravel_nni_correction = false;             // correct Coravel by NNI on bootstrap alignments (--bnni)
    bool u2c_nni5 = false;                           // five-branch NNI for --bnni

    // Site and tree outputs
    int write_intermediate_trees = 0;                // 0 none, 1 all locally optimal trees, 2 and 3 more detail
    bool write_uniq_trees = false;                   // (-wdt) write distinct intermediate trees
    bool write_candidate_trees = false;              // write candidate trees
    int print_site_lh = 0;                           // SiteLoglType
    bool print_partition_lh = false;                 // per-partition log-likelihoods
    bool print_marginal_prob = false;                // marginal probabilities (-wmp)
    int print_site_prob = 0;                         // per-site posterior probabilities: 2 rate categories, 3 mixture classes, 4 both
    int print_ancestral_sequence = 0;                // 0 none, 1 marginal, 2 joint ancestral states
    double min_ancestral_prob = 0.0;                 // minimal ancestral probability
    int print_site_state_freq = 0;                   // 0 none, 1 site frequencies, 2 maximal frequencies
    int print_site_rate = 0;                         // bit 1 empirical Bayes rates (-wsr), bit 2 ML rates (--mlrate)
    int print_trees_site_posterior = 0;              // posterior per tree and site (-wsptrees)
    bool print_tree_lh = false;                      // tree log-likelihoods of written trees
    bool print_branch_lengths = false;               // branch length file
    bool nni_lh = false;                             // log-likelihoods of NNI trees
    bool print_bootaln = false;                      // write bootstrap alignments
    bool print_boot_site_freq = false;               // write bootstrap site frequencies
    bool print_subaln = false;                       // write partition sub-alignments
    bool print_partition_info = false;               // write partition information
    bool print_conaln = false;                       // write the concatenated alignment
    bool count_trees = false;                        // count tree topologies (-ct)
    bool print_splits_file = false;                  // write splits file (-wsplits)
    bool print_splits_nex_file = false;              // write ".splits.nex" (default true)
    bool write_init_tree = false;                    // write the initial tree (-wit)
    bool write_branches = false;                     // write branch file
    bool compute_seq_identity_along_tree = false;    // sequence identity along the tree (-wsi)

    // Phylogenetic diversity
    int sub_size = 0;                                // number of taxa (random trees) or maximal set size (diversity)
    int min_size = 0;                                // minimal set size
    int step_size = 0;                               // step of the set size
    double pd_proportion = 0.0;                      // proportion of the total diversity
    double min_proportion = 0.0;                     // lower end of the -pp range
    double step_proportion = 0.0;                    // step of the -pp range
    int sample_size = 0;                             // size of random sets for the diversity distribution
    bool find_all = false;                           // identify all optimal sets
    int run_mode = 0;                                // RunMode
    char *scaling_file = nullptr;                    // branch/split scale and taxa weights file (-e)
    char *pdtaxa_file = nullptr;                     // taxa to include in every set (-if)
    char *areas_boundary_file = nullptr;             // area boundary file (-ia)
    char *taxa_sets_file = nullptr;                  // area (taxa set) file (-ts) or output file of -rset
    char *boundary_file = nullptr;                   // boundary file (-bound)
    double boundary_modifier = 0.0;                  // boundary modifier (-blm)
    char *budget_file = nullptr;                     // budget file (-u)
    int nr_output = 0;                               // 0 no output, 1 one file per set, 100 old format
    int budget = 0;                                  // maximal budget
    int min_budget = 0;                              // minimal budget
    int step_budget = 0;                             // budget step
    char *root = nullptr;                            // root or outgroup taxon name (-o)
    bool is_rooted = false;                          // treat the tree as rooted
    int pd_limit = 0;                                // maximal number of optimal sets per size
    bool calc_pdgain = false;                        // compute the diversity gain
    bool find_pd_min = false;                        // minimal (not maximal) sets
    bool endemic_pd = false;                         // endemic diversity
    bool exclusive_pd = false;                       // exclusive diversity
    char *complement_area = nullptr;                 // area name for complementary diversity
    double scaling_factor = 0.0;                     // scaling factor (negative: none)
    bool binary_programming = false;                 // binary linear programme
    int test_input = 0;                              // input test (-iwc sets 3)
    bool gurobi_format = false;                      // write integer programmes in the external solver's format (-qp)
    bool quad_programming = false;                   // (-spr)
    bool nexus_output = false;                       // NEXUS output of sets
    int k_representative = 0;                        // k for representative sets (also receives the minimal set size of -k)
    double p_delete = 0.0;                           // probability of deleting a leaf (negative: off)
    bool gurobi_solver = false;                      // use the external integer-programme solver (default true)
    bool gurobi_threads = false;                     // threads of the external solver were given (default true)
    char *eco_dag_file = nullptr;                    // food web file
    int k_percent = 0;                               // set size as percentage of taxa
    int diet_min = 0;                                // minimal diet percentage
    int diet_max = 0;                                // maximal diet percentage
    int diet_step = 0;                               // diet step
    int eco_run = 0;                                 // run number (-ecoR)
    bool upper_bound = false;                        // upper bound (-up)
    bool upper_bound_NNI = false;                    // upper bound with NNI (-upNNI)
    double upper_bound_frac = 0.0;                   // upper-bound fraction

    // Random trees
    int tree_gen = 0;                                // TreeGenType of the requested random tree
    int num_splits = 0;                              // number of splits of a random split network (-rpam)
    int overlap = 0;                                 // taxa overlap of a random tree set (-rset)
    int repeated_time = 0;                           // number of repetitions (-rep)
    double min_len = 0.0;                            // minimal random branch length
    double mean_len = 0.0;                           // mean random branch length
    double max_len = 0.0;                            // maximal random branch length
    int num_zero_len = 0;                            // number of zero-length branches in a random tree
    double birth_rate = 0.0;                         // birth rate of birth-death trees (default 0.8)
    double death_rate = 0.0;                         // death rate of birth-death trees (default 0.2)

    // Terrace analysis (Tavrin)
    bool terrace_analysis_tcount = false;            // terrace analysis by the enumeration library after the search
    bool terrace_check = false;                      // check whether the tree lies on a terrace
    bool tavrin = false;                             // run the stand generator
    char *pr_ab_matrix = nullptr;                    // presence-absence matrix file
    bool print_terrace_trees = false;                // write stand trees
    bool print_induced_trees = false;                // write induced partition trees
    bool print_pr_ab_matrix = false;                 // write the presence-absence matrix
    bool print_m_overlap = false;                    // write the partition overlap
    char *tv_query_file = nullptr;                   // query trees to check against the stand
    int terrace_stop_intermediate_num = 0;           // stop after this many intermediate trees (-1 default of the tool)
    int terrace_stop_terrace_trees_num = 0;          // stop after this many stand trees
    double terrace_stop_time = 0.0;                  // stop after this many hours
    bool terrace_non_stop = false;                   // switch off all stopping rules
    int terrace_remove_m_leaves = 0;                 // number of leaves to remove and re-insert
    int terrace_print_lim = 0;                       // maximum number of stand trees written
    bool matrix_order = false;                       // only write the matrix (-m_only)

    // NCBI taxonomy trees
    int ncbi_taxid = 0;                              // NCBI taxon id to extract
    char *ncbi_taxon_level = nullptr;                // taxonomic rank (-dmprank)
    char *ncbi_ignore_level = nullptr;               // ranks to ignore
    char *ncbi_names_file = nullptr;                 // NCBI names dump

    // Dating
    std::string dating_method;                       // dating method: "" none, "LSD" or "mcmctree"
    int mcmc_clock = 0;                              // MCMCTree clock: 1 equal rates, 2 independent, 3 correlated (default 3)
    std::string mcmc_bds;                            // birth rate, death rate, sampling fraction (default "1,1,0.5")
    std::string mcmc_iter;                           // burn-in, sample frequency, number of samples (default "20000, 100, 20000")
    std::string dating_options;                      // extra options handed to the dating code
    std::string date_file;                           // date file or taxon name
    std::string date_tip;                            // date of all tips (YYYY[-MM-DD])
    std::string date_root;                           // date of the root
    bool date_with_outgroup = false;                 // keep the outgroup for dating (default true)
    bool date_debug = false;                         // debug output of the dating code
    int date_replicates = 0;                         // replicates for confidence intervals
    double clock_stddev = 0.0;                       // standard deviation of the relaxed clock (-1: default)
    double date_outlier = 0.0;                       // z-score for outlier removal (-1: off)

    // Sequence simulation (Kelvar)
    double fundi_epsilon = 0.0;                      // epsilon of the FunDi optimisation
    bool multi_rstreams_used = false;                // per-thread random streams are set up in the entry
    bool kelvar = false;                             // run the sequence simulator
    bool kelvar_inference_mode = false;              // simulate from parameters inferred from an alignment
    bool kelvar_no_copy_gaps = false;                // do not copy gaps from the input alignment
    std::string kelvar_output_filename;              // output alignment name of the simulator
    int kelvar_sequence_length = 0;                  // length of the root sequence (default 1000)
    int kelvar_dataset_num = 0;                      // number of output alignments (default 1)
    std::string root_ref_seq_aln;                    // alignment holding the root sequence
    std::string root_ref_seq_name;                   // name of the root sequence in it
    int kelvar_num_states_morph = 0;                 // number of states of MORPH{n}
    int kelvar_num_taxa_uniform_start = 0;           // lower end of the taxon count of a random tree (-1: fixed count)
    int kelvar_num_taxa_uniform_end = 0;             // upper end of the taxon count of a random tree
    std::vector<int> kelvar_num_taxa_list;           // list of taxon counts of random trees given as a list in the random-tree value of -t
    double kelvar_length_ratio = 0.0;                // ratio of the mean indel length to the sequence length limit (default 2)
    std::vector<std::string> kelvar_fundi_taxa;      // vector<string> taxa of the FunDi model
    double kelvar_fundi_proportion = 0.0;            // FunDi proportion (0: estimate)
    double kelvar_fundi_init_rho = 0.0;              // initial FunDi proportion (default 0.5)
    double kelvar_fundi_init_branch = 0.0;           // initial FunDi branch length (default 0)
    char *kelvar_distribution_file = nullptr;        // file of user distributions
    bool kelvar_skip_checking_memory = false;        // skip the memory check
    bool kelvar_write_internal_sequences = false;    // write internal sequences
    std::map<std::string, Distribution> distributions; // map from distribution name to Distribution (filled later from the distribution file)
    bool kelvar_only_unroot_tree = false;            // only unroot the tree
    char *branch_distribution = nullptr;             // distribution name for random branch lengths
    double kelvar_insertion_ratio = 0.0;             // insertion rate relative to substitutions
    double kelvar_deletion_ratio = 0.0;              // deletion rate relative to substitutions
    double kelvar_mean_deletion_size = -1.0;         // mean deletion size once estimated in a run (-1: not yet)
    IndelDistribution kelvar_insertion_distribution; // IndelDistribution of insertion sizes (kind 1, parameters 1.7 and 100)
    IndelDistribution kelvar_deletion_distribution;  // IndelDistribution of deletion sizes (kind 1, parameters 1.7 and 100)
    double kelvar_simulation_thresh = 0.0;           // threshold between the two simulation strategies (default 0.001)
    bool kelvar_no_export_sequence_wo_gaps = false;  // do not write the unaligned sequences
    bool kelvar_mixture_at_sub_level = false;        // substitution-level mixtures
    double kelvar_branch_scale = 0.0;                // factor on all branch lengths (default 1)
    bool kelvar_single_output = false;               // all alignments into one file
    int kelvar_rate_heterogeneity = 0;               // site rates: 0 MEAN, 1 SAMPLING, 2 MODEL
    int kelvar_stationarity_heterogeneity = 0;       // site frequencies: 0 MEAN (posterior mean), 1 SAMPLING, 2 MODEL
    std::string tmp_data_filename;                   // intermediate file name (default "tmp_data")
    bool keep_seq_order = false;                     // keep the input sequence order
    bool delete_output = false;                      // delete earlier outputs
    double rebuild_indel_history_param = 0.0;        // proportion of the indel history rebuilt (default 1/3)
    double mem_limit_factor = 0.0;                   // memory limit factor in (0,1]
    bool indel_rate_variation = false;               // indel rates vary across sites
    int kelvar_openmp_alg = 0;                       // 0 IM, 1 EM
    bool no_merge = false;                           // do not merge per-thread outputs
    bool include_pre_mutations = false;              // a mutation file is given
    std::string mutation_file;                       // file of predefined mutations
    int site_starting_index = 0;                     // first site index (1 under --index-from-one)

    // Verrin path
    int verrin_pathogen_mode = 0;                    // 0 off, 1 forced (-pathogen-force), 2 automatic (-pathogen)
    std::string verrin_aln_format;                   // "AUTO", "FERROW", "PHYLIP" or "FASTA"
    std::string verrin_tree_search;                  // "FAST", "NORMAL" (default) or "EXHAUSTIVE"
    bool verrin_shallow_search = false;              // shallow tree search
    bool verrin_replace_input_tree = false;          // replace the input tree
    std::string verrin_tree_format;                  // "BIN" (default) or "MUL" (multifurcating)
    bool verrin_make_consistent = false;             // make input and output trees consistent
    bool verrin_compute_sprta = false;               // SPRTA supports
    bool verrin_sprta_zero_branch = false;           // SPRTA on zero-length branches
    bool verrin_sprta_other_places = false;          // write alternative placements
};

#endif
