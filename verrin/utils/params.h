// Every tunable value of the library in one plain record, and the builder that hands a
// validated record to its owner.
#ifndef MORVANE_VERRIN_UTILS_PARAMS_H
#define MORVANE_VERRIN_UTILS_PARAMS_H

#include <cstdint>
#include <memory>
#include <string>

namespace verrin {

struct Params {
    Params();

    std::string aln_path;
    std::string ref_path;
    std::string ref_seqname;
    std::string aln_format_str = "AUTO";
    std::string sub_model_str = "DEFAULT";
    bool overwrite_output = false;
    bool fixed_blengths = false;
    bool allow_rerooting = true;
    double threshold_prob = 1e-8;
    double threshold_prob_squared = 0; // derived
    int32_t failure_limit = 5;
    int32_t failure_limit_subtree = 4;
    int32_t failure_limit_subtree_short_search = 1;
    bool strict_stop_init = true;
    bool strict_stop_subtree = false;
    bool strict_stop_subtree_short_search = true;
    double sample_lh_thresh_factor = 18.0;
    double sample_lh_thresh = 0; // derived
    double subtree_lh_thresh_factor = 14.0;
    double subtree_lh_thresh = 0; // derived
    double subtree_lh_thresh_factor_short_search = 6.0;
    double subtree_lh_thresh_short_search = 0; // derived
    double failure_lh_thresh = 0.01;
    double fixed_min_blength = -1;
    double min_blength_factor = 0.2;
    double max_blength_factor = 40.0;
    double min_blength_mid_factor = 4.1;
    double lh_diff_thresh = 1e-7;
    double lh_diff_fold_thresh = 1.001;
    int32_t mutation_update_period = 25;
    std::string output_aln;
    std::string output_aln_format_str = "FERROW";
    std::string input_treefile;
    int32_t num_tree_traversal = 1;
    // A move must gain more than the negation of this value; kept negative so that no
    // accepted value lets the search take losing moves.
    double SPR_thresh = -0.1;
    double stop_search_thresh = 1.0;
    double SPR_thresh_short_search = -1.0;
    std::string tree_format_str = "BIN";
    bool shallow_search = false;
    // Points into the caller's argument vector; never freed here.
    const char *output_testing = nullptr;
    bool compute_alrt = false;
    int32_t alrt_replicates = 1000;
    double alrt_half_epsilon = 0.05;
    int32_t num_threads = 1;
    uint64_t random_seed;
    std::string output_prefix;
    bool replace_intree = false;
    std::string seq_type_str = "AUTO";
    std::string tree_search_type_str = "NORMAL";
    bool make_consistent = false;
    bool ignore_annotation = false;
    bool out_internal = false;
    bool out_nexus = false;
    bool compute_sprta = false;
    bool sprta_zero_branch = false;
    bool sprta_less_info_seqs = false;
    bool sprta_other_places = false;
    double min_sup_alt = 0.01;
    double zero_blength_thresh = 0; // derived
    double thresh_opt_diff_fac = 1.0;
    double thresh_opt_diff = 0; // derived
    double max_subs = 0.067;
    double mean_subs = 0.02;
};

class ParamsBuilder {
public:
    ParamsBuilder();

    ParamsBuilder &withRandomSeed(const uint64_t &seed);
    ParamsBuilder &withThreshProb(const double &thresh_prob);
    ParamsBuilder &withMinBlengthFactor(const double &min_blength_factor);
    ParamsBuilder &withMaxBlengthFactor(const double &max_blength_factor);
    ParamsBuilder &withFixedMinBlength(const double &fixed_min_blength);
    ParamsBuilder &withMutationUpdatePeriod(const int32_t &mutation_update_period);
    ParamsBuilder &withNumTreeTraversal(const int32_t &num_tree_traversal);
    // Stores the negated value: the search reads it on the scale of placement costs.
    ParamsBuilder &withSPRThresh(const double &SPR_thresh);
    ParamsBuilder &withStopTreeSearchThresh(const double &stop_search_thresh);

    // Hands the record over; a second call returns an empty pointer.
    std::unique_ptr<Params> build();

private:
    std::unique_ptr<Params> params_;
};

} // namespace verrin

#endif
