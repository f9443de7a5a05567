// The settings of one simulation run: the values of the program's settings record that the
// simulator and its driver read, taken over once by the driver and handed to every simulator
// of the run.
#ifndef MORVANE_SIMULATOR_KELVARSETTINGS_H
#define MORVANE_SIMULATOR_KELVARSETTINGS_H

#include <map>
#include <string>
#include <vector>

#include "utils/params.h"

// Whether the command line (arguments joined by blanks) holds this option as one of its
// arguments.
bool commandLineHasOption(const std::string &command_line, const std::string &option);

struct KelvarSettings {
    // The fields keep the names of the program's settings record.
    std::string command_line;
    const char *user_file = nullptr;
    const char *out_prefix = nullptr;
    const char *aln_file = nullptr;
    const char *sequence_type = nullptr;
    const char *partition_file = nullptr;
    int partition_type = 0;
    std::string model_name;
    int ran_seed = 0;
    int num_threads = 0;
    int aln_output_format = 0;
    bool do_compression = false;
    int suppress_output_flags = 0;
    bool no_merge = false;
    bool delete_output = false;
    double mem_limit_factor = 0.0;
    std::string root_ref_seq_aln;
    std::string root_ref_seq_name;
    std::string mutation_file;
    int site_starting_index = 0;
    bool include_pre_mutations = false;
    std::map<std::string, Distribution> distributions;
    bool indel_rate_variation = false;
    double rebuild_indel_history_param = 0.0;

    bool kelvar_inference_mode = false;
    bool kelvar_no_copy_gaps = false;
    std::string kelvar_output_filename;
    int kelvar_sequence_length = 0;
    int kelvar_dataset_num = 0;
    int kelvar_num_states_morph = 0;
    double kelvar_length_ratio = 0.0;
    std::vector<std::string> kelvar_fundi_taxa;
    double kelvar_fundi_proportion = 0.0;
    bool kelvar_write_internal_sequences = false;
    bool kelvar_only_unroot_tree = false;
    double kelvar_insertion_ratio = 0.0;
    double kelvar_deletion_ratio = 0.0;
    IndelDistribution kelvar_insertion_distribution;
    IndelDistribution kelvar_deletion_distribution;
    bool kelvar_no_export_sequence_wo_gaps = false;
    bool kelvar_mixture_at_sub_level = false;
    double kelvar_branch_scale = 0.0;
    bool kelvar_single_output = false;
    int kelvar_rate_heterogeneity = 0;
    int kelvar_stationarity_heterogeneity = 0;
    int kelvar_openmp_alg = 0;

    // Derived once in a run and shared by all its simulators (the simulator of every
    // partition and branch model), so that each is drawn or computed only once: the mean
    // deletion size (-1 until estimated) and the threshold between the two simulation
    // strategies (estimated unless --simulation-thresh gave it).
    double kelvar_mean_deletion_size = -1.0;
    double kelvar_simulation_thresh = 0.0;

    static KelvarSettings fromParams(const Params &params);

    bool optionGiven(const std::string &option) const { return commandLineHasOption(command_line, option); }
};

#endif
