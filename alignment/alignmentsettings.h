// The settings an alignment reads while it is read, checked, summarised and resampled: the
// values of the program's settings record, taken over once when the alignment is made.
#ifndef MORVANE_ALIGNMENT_ALIGNMENTSETTINGS_H
#define MORVANE_ALIGNMENT_ALIGNMENTSETTINGS_H

#include <string>

class Params;

struct AlignmentSettings {
    // The fields keep the names of the program's settings record.
    // PHYLIP files are read as sequential rather than interleaved.
    bool phylip_sequential_format = false;
    // Summary of the alignment, the renamed sequences and the composition test.
    bool compute_seq_composition = false;
    // 1.0 leaves out the per-sequence list of the composition test.
    double suppress_list_of_sequences = 0.0;
    // 1.0 leaves out the notes on identical sequences.
    double suppress_duplicate_sequence_warnings = 0.0;
    // Zero state frequencies are kept rather than raised to the minimum.
    bool keep_zero_freq = false;
    double min_state_freq = 0.0;
    // 0 optimise, 1 fix, 2 scale only; fixed lengths allow an alignment of one state.
    int fixed_branch_length = 0;
    // A simulation run; without inference mode it takes no frequencies from data.
    bool kelvar = false;
    bool kelvar_inference_mode = false;
    // Subsampling proportion of the jackknife (0: bootstrap).
    double jackknife_prop = 0.0;
    // PartitionType of a partitioned analysis.
    int partition_type = 0;
    // Symmetry tests: p-value cut-off and whether zero distances are kept.
    double symtest_pcutoff = 0.0;
    bool symtest_keep_zero = false;
    // Symmetry tests: 1 binomial p-value, 2 maximum test (0: none); data sets tested.
    int symtest = 0;
    int symtest_shuffle = 1;
    // Neural-network model choice (DNA only, its own unknown state).
    bool use_nn_model = false;
    // -m: a counts file takes its virtual population size and sampling method from it.
    std::string model_name;

    static AlignmentSettings fromParams(const Params &params);
};

#endif
