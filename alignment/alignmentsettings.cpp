/*
 * Takes the alignment-related values out of the program-wide settings record as one plain object,
 * so alignment code can read them without the record's full definition.
 */
#include "alignment/alignmentsettings.h"

#include "utils/params.h"

// Each field is assigned by hand: a field added to the struct but not here silently keeps its
// default from the header.
AlignmentSettings AlignmentSettings::fromParams(const Params &params) {
    AlignmentSettings s;
    s.phylip_sequential_format = params.phylip_sequential_format;
    s.compute_seq_composition = params.compute_seq_composition;
    s.suppress_list_of_sequences = params.suppress_list_of_sequences;
    s.suppress_duplicate_sequence_warnings = params.suppress_duplicate_sequence_warnings;
    s.keep_zero_freq = params.keep_zero_freq;
    s.min_state_freq = params.min_state_freq;
    s.fixed_branch_length = params.fixed_branch_length;
    s.kelvar = params.kelvar;
    s.kelvar_inference_mode = params.kelvar_inference_mode;
    s.jackknife_prop = params.jackknife_prop;
    s.partition_type = params.partition_type;
    s.symtest_pcutoff = params.symtest_pcutoff;
    s.symtest_keep_zero = params.symtest_keep_zero;
    s.symtest = params.symtest;
    s.symtest_shuffle = params.symtest_shuffle;
    s.use_nn_model = params.use_nn_model;
    s.model_name = params.model_name;
    return s;
}
