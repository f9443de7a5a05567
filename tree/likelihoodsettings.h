// The settings the likelihood tree reads, by the names of the program's settings record. The
// tree takes them afresh from its record at each read (PhyloTree::likelihoodSettings): the
// pipeline changes several of them while the tree lives (branch-length bounds, memory mode,
// replicate count, model epsilon, outgroup). A record made here holds the defaults of a newly
// created settings record.
#ifndef MORVANE_TREE_LIKELIHOODSETTINGS_H
#define MORVANE_TREE_LIKELIHOODSETTINGS_H

#include <string>
#include <vector>

class Params;

struct LikelihoodSettings {
    // The fields keep the names of the program's settings record.

    // Kernels, threads and memory
    // Non-reversible kernels even for reversible models.
    bool kernel_nonrev = false;
    // Threads asked for (0: AUTO).
    int num_threads = 0;
    // Ceiling of AUTO threads.
    int num_threads_max = 0;
    // 1 when the run saves memory for partial likelihoods (-mem).
    int lh_mem_save = 0;
    // Buffer memory saved (whole packets in the kernels, no step tables).
    bool buffer_mem_save = false;
    // Memory limit: bytes, or a fraction of RAM.
    double max_mem_size = 0.0;
    // The safe (scaled) likelihood kernel.
    bool lk_safe_scaling = false;
    // Sequence count from which the safe kernel is used.
    int numseq_safe_scaling = 0;
    // Proportion of sites the robust likelihood keeps (1.0: off).
    double robust_phy_keep = 0.0;
    // 1.0 switches the median likelihood on.
    double robust_median = 0.0;

    // Branch lengths and distances
    // Bounds of branch lengths.
    double min_branch_length = 0.0;
    double max_branch_length = 0.0;
    // 0 optimise, 1 fix, 2 scale only.
    int fixed_branch_length = 0;
    // Observed instead of model distances.
    bool compute_obs_dist = false;
    // Variance of the least-squares fit.
    int ls_variance = 0;
    // Experimental features.
    bool experimental = false;
    // Log-likelihood epsilon of parameter estimation.
    double model_epsilon = 0.0;
    // Fixed Gamma shape (negative: estimate).
    double gamma_shape = 0.0;

    // NNI moves
    bool nni5 = false;
    int nni5_num_eval = 0;
    bool least_square_nni = false;

    // Ancestral states and site output
    double min_ancestral_prob = 0.0;
    int print_site_state_freq = 0;

    // FunDi model
    double kelvar_fundi_proportion = 0.0;
    std::vector<std::string> kelvar_fundi_taxa;
    double kelvar_fundi_init_branch = 0.0;
    double kelvar_fundi_init_rho = 0.0;
    double fundi_epsilon = 0.0;

    // Run kinds the tree adapts to
    bool kelvar = false;
    bool kelvar_inference_mode = false;
    bool fss_switch = false;
    bool adaptive_perturbation = false;
    // Coravel replicates (0: off).
    int gbo_replicates = 0;
    int print_coravel_trees = 0;
    std::string dating_method;
    // Resampling of partitions (GENE, GENESITE; null: sites).
    const char *bootstrap_spec = nullptr;
    // Random trees: their kind and size.
    int tree_gen = 0;
    int sub_size = 0;
    int ran_seed = 0;

    // Trees in and out
    // Outgroup taxon (-o).
    const char *root = nullptr;
    bool is_rooted = false;
    const char *user_file = nullptr;
    const char *out_prefix = nullptr;
    int suppress_output_flags = 0;
    int write_intermediate_trees = 0;
    int numeric_precision = 0;

    // Tree mixtures and branch lengths per class
    std::string optimize_alg_treeweight;
    std::string optimize_alg_mixlen;
    std::string optimize_alg_freerate;
    std::string treemix_optimize_method;
    bool treemix_hmm = false;
    bool hmm_no_avg_brlen = false;
    double hmm_min_stran = 0.0;

    static LikelihoodSettings fromParams(const Params &params);
    // Takes every field from params, keeping the storage of the texts already held.
    void takeFrom(const Params &params);
};

#endif
