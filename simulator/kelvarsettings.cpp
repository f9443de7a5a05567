/*
 * Fills the settings of one run from the program's parameter record and answers whether an option
 * was typed on the command line. The copy is made field by field and returned as a value, so later
 * changes to a number, flag or string in the settings do not reach the parameter record. The
 * option test works on the command line text carried among those fields, which is how a typed
 * option is told apart from a default.
 */
#include "simulator/kelvarsettings.h"

#include <sstream>

// A field without a line here keeps the default given in the struct, so a new setting needs both
// its declaration and its copy.
KelvarSettings KelvarSettings::fromParams(const Params &params) {
    KelvarSettings s;
    s.command_line = params.command_line;
    // The char pointer fields are copied as pointers, so the text they point to must outlive the
    // settings.
    s.user_file = params.user_file;
    s.out_prefix = params.out_prefix;
    s.aln_file = params.aln_file;
    s.sequence_type = params.sequence_type;
    s.partition_file = params.partition_file;
    s.partition_type = params.partition_type;
    s.model_name = params.model_name;
    s.ran_seed = params.ran_seed;
    s.num_threads = params.num_threads;
    s.aln_output_format = params.aln_output_format;
    s.do_compression = params.do_compression;
    s.suppress_output_flags = params.suppress_output_flags;
    s.no_merge = params.no_merge;
    s.delete_output = params.delete_output;
    s.mem_limit_factor = params.mem_limit_factor;
    s.root_ref_seq_aln = params.root_ref_seq_aln;
    s.root_ref_seq_name = params.root_ref_seq_name;
    s.mutation_file = params.mutation_file;
    s.site_starting_index = params.site_starting_index;
    s.include_pre_mutations = params.include_pre_mutations;
    s.distributions = params.distributions;
    s.indel_rate_variation = params.indel_rate_variation;
    s.rebuild_indel_history_param = params.rebuild_indel_history_param;
    s.kelvar_inference_mode = params.kelvar_inference_mode;
    s.kelvar_no_copy_gaps = params.kelvar_no_copy_gaps;
    s.kelvar_output_filename = params.kelvar_output_filename;
    s.kelvar_sequence_length = params.kelvar_sequence_length;
    s.kelvar_dataset_num = params.kelvar_dataset_num;
    s.kelvar_num_states_morph = params.kelvar_num_states_morph;
    s.kelvar_length_ratio = params.kelvar_length_ratio;
    s.kelvar_fundi_taxa = params.kelvar_fundi_taxa;
    s.kelvar_fundi_proportion = params.kelvar_fundi_proportion;
    s.kelvar_write_internal_sequences = params.kelvar_write_internal_sequences;
    s.kelvar_only_unroot_tree = params.kelvar_only_unroot_tree;
    s.kelvar_insertion_ratio = params.kelvar_insertion_ratio;
    s.kelvar_deletion_ratio = params.kelvar_deletion_ratio;
    s.kelvar_insertion_distribution = params.kelvar_insertion_distribution;
    s.kelvar_deletion_distribution = params.kelvar_deletion_distribution;
    s.kelvar_no_export_sequence_wo_gaps = params.kelvar_no_export_sequence_wo_gaps;
    s.kelvar_mixture_at_sub_level = params.kelvar_mixture_at_sub_level;
    s.kelvar_branch_scale = params.kelvar_branch_scale;
    s.kelvar_single_output = params.kelvar_single_output;
    s.kelvar_rate_heterogeneity = params.kelvar_rate_heterogeneity;
    s.kelvar_stationarity_heterogeneity = params.kelvar_stationarity_heterogeneity;
    s.kelvar_openmp_alg = params.kelvar_openmp_alg;
    s.kelvar_mean_deletion_size = params.kelvar_mean_deletion_size;
    s.kelvar_simulation_thresh = params.kelvar_simulation_thresh;
    return s;
}

// Splits at white space and compares whole arguments: "--length" is found neither in
// "--length-ratio 2" nor in "--length=100". An empty option gives false, since the extraction
// yields no empty argument.
bool commandLineHasOption(const std::string &command_line, const std::string &option) {
    std::istringstream in(command_line);
    std::string argument;
    while (in >> argument)
        if (argument == option)
            return true;
    return false;
}
