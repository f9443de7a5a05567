// Command-line options of least-squares and MCMCTree dating, warning suppression, neural-network
// model choice, the progress bar, the simulator, the Verrin path and the mutation file.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/commandline.h"
#include "utils/helpscreens.h"
#include "utils/progress.h"
#include "utils/tools.h"

namespace {

// A value that must not look like the next option.
char *next_plain_value(int argc, char *argv[], int &cnt, const char *missing_message) {
    // Fetching comes before the dash test, so a missing value is dealt with by next_option_value
    // and only a value that exists is inspected here.
    char *value = next_option_value(argc, argv, cnt, missing_message);
    // Only the first character decides, so a negative number such as -0.5 is refused with the
    // usage message before any range check sees it. An empty argument passes, because its first
    // character is the terminator.
    if (value[0] == '-')
        throw missing_message;
    return value;
}

// Options whose missing value is reported at once rather than through the parse loop.
char *next_value_or_exit(int argc, char *argv[], int &cnt, const char *missing_message, bool refuse_dash) {
    // The bounds test must stay first: it short-circuits, so argv[cnt + 1] is read only when it
    // exists. With refuse_dash false, a value that begins with a dash is taken as it stands.
    if (cnt + 1 >= argc || (refuse_dash && argv[cnt + 1][0] == '-'))
        outError(missing_message);
    // The increment leaves cnt on the value just consumed, not on the argument after it.
    return argv[++cnt];
}

// Zero is accepted. The message is thrown as the const char pointer itself, like the other errors
// in these parsers, so a handler has to catch const char * and not std::string.
double convert_non_negative(const char *value, const char *negative_message) {
    double number = convert_double(value);
    if (number < 0)
        throw negative_message;
    return number;
}

// Three comma-separated values, the last one not empty.
void check_three_values(const std::string &value, const char *message) {
    // The size is tested before items[2] is touched, so a short list cannot be indexed past its
    // end. The text is only split and counted; whether the items are numbers is not decided here.
    std::vector<std::string> items;
    convert_string_vec(value.c_str(), items, ',');
    if (items.size() != 3 || items[2].empty())
        throw message;
}

// The MCMCTree iterations go into its control file as they are: three whole numbers, a burn-in
// of 0 or more and a sample frequency and sample count of at least 1.
void check_mcmc_iterations(const std::string &value) {
    // Starting from the item count means that a list of the wrong length never enters the loop and
    // falls straight through to the throw. The same flag in the loop condition ends the scan at
    // the first bad item.
    std::vector<std::string> items;
    convert_string_vec(value.c_str(), items, ',');
    bool valid = items.size() == 3;
    for (size_t i = 0; valid && i < items.size(); i++) {
        std::string item = items[i];
        trimString(item);
        // A null end marks an item that never reached strtol; the later test on end rejects it
        // without dereferencing the pointer.
        char *end = nullptr;
        // strtol sets errno when a number overflows but does not clear it on success, so a value
        // left by an earlier call would make a good number look out of range.
        errno = 0;
        // The first character must be a digit or a minus sign, which refuses forms strtol would
        // take, such as +5. Negative numbers are let through to be converted and then fail the
        // range test. The cast is needed because isdigit is undefined for negative char values.
        const long number = item.empty() || !(std::isdigit(static_cast<unsigned char>(item[0])) || item[0] == '-')
                                ? -1
                                : std::strtol(item.c_str(), &end, 10);
        // The whole item must be consumed: 1e5 stops at the e and is refused, and a lone minus
        // sign leaves end at the start. The lower limit depends on position: 0,100,20000 passes,
        // while 20000,0,20000 fails at i = 1, where the minimum is 1. The upper limit keeps each
        // number within a signed 32-bit integer even where long is wider.
        valid = end && *end == '\0' && errno == 0 && number <= 2147483647L && number >= (i == 0 ? 0 : 1);
    }
    if (!valid)
        throw "--mcmc-iter must be three integers: a burn-in of 0 or more, then a sample frequency and a "
              "number of samples of at least 1 (e.g. 20000,100,20000)";
}

// Fills the method only while it is empty, so the order of options does not matter: an earlier
// --dating mcmctree survives a later --date, and a later --dating replaces the LSD set here.
void use_least_square_dating_by_default(Params &params) {
    if (params.dating_method.empty())
        params.dating_method = "LSD";
}

// Contract shared by the four group parsers: true means argv[cnt] was recognised and its value, if
// it takes one, consumed; false means the option belongs elsewhere, with params unchanged. A bad
// value leaves by exception, not by returning false.
bool parseDatingMethodOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"--dating"})) {
        params.dating_method = next_option_value(argc, argv, cnt, "Use --dating LSD or --dating mcmctree");
        // The comparison is case-sensitive, so lsd or MCMCTREE is refused.
        if (params.dating_method != "LSD" && params.dating_method != "mcmctree")
            throw "Currently only LSD (least-square dating) method or MCMCTree method is supported";
    } else if (option_is(arg, {"--date"})) {
        params.date_file = next_option_value(argc, argv, cnt, "Use --date <date_file>|TAXNAME");
        use_least_square_dating_by_default(params);
    } else if (option_is(arg, {"--date-tip"})) {
        params.date_tip = next_option_value(argc, argv, cnt, "Use --date-tip <YYYY[-MM-DD]>");
        use_least_square_dating_by_default(params);
    } else if (option_is(arg, {"--date-root"})) {
        params.date_root = next_option_value(argc, argv, cnt, "Use --date-root <YYYY[-MM-DD]>");
        use_least_square_dating_by_default(params);
    } else if (option_is(arg, {"--date-no-outgroup"})) {
        params.date_with_outgroup = false;
    } else if (option_is(arg, {"--date-outgroup"})) {
        params.date_with_outgroup = true;
    } else if (option_is(arg, {"--date-ci"})) {
        params.date_replicates = convert_positive_int(
            next_option_value(argc, argv, cnt, "Use --date-ci <number_of_replicates>"), "--date-ci must be positive");
    } else if (option_is(arg, {"--clock-sd"})) {
        params.clock_stddev = convert_non_negative(
            next_option_value(argc, argv, cnt, "Use --clock-sd <standard_dev_of_lognormal_relaxed_lock>"),
            "--clock-sd must be non-negative");
    } else if (option_is(arg, {"--date-outlier"})) {
        params.date_outlier = convert_non_negative(
            next_option_value(argc, argv, cnt, "Use --date-outlier <z_score_for_removing_outlier_nodes>"),
            "--date-outlier must be non-negative");
    } else if (option_is(arg, {"--date-debug"})) {
        params.date_debug = true;
    } else if (option_is(arg, {"--suppress-list-of-sequences"})) {
        params.suppress_list_of_sequences = 1.0;
    } else if (option_is(arg, {"--suppress-zero-distance"})) {
        params.suppress_zero_distance_warnings = 1.0;
    } else if (option_is(arg, {"--suppress-duplicate-sequence"})) {
        params.suppress_duplicate_sequence_warnings = 1.0;
    } else if (option_is(arg, {"--date-options"})) {
        params.dating_options =
            next_option_value(argc, argv, cnt, "Use --date-options <extra_options_for_dating_method>");
    } else if (option_is(arg, {"--mcmc-clock"})) {
        // The names must be in capitals as listed; what is stored is the number 1, 2 or 3, not the
        // text.
        std::string clock = next_option_value(argc, argv, cnt, "Use --mcmc-clock <EQUAL|IND|CORR>");
        if (clock == "EQUAL")
            params.mcmc_clock = 1;
        else if (clock == "IND")
            params.mcmc_clock = 2;
        else if (clock == "CORR")
            params.mcmc_clock = 3;
        else
            throw "Only equal rate, independent and correlated clock models are supported in MCMCtree";
    } else if (option_is(arg, {"--mcmc-bds"})) {
        params.mcmc_bds =
            next_option_value(argc, argv, cnt, "Use --mcmc-bds <birth_rate>,<death_rate>,<sampling_fraction>");
        // The rates stay as the user's text in params; this checks their count, not their numeric
        // values.
        check_three_values(params.mcmc_bds, "three parameters should be set for birth-death model of MCMCtree "
                                            "(birth-rate, death-rate and sampling-fraction)");
    } else if (option_is(arg, {"--mcmc-iter"})) {
        params.mcmc_iter = next_option_value(argc, argv, cnt, "Use --mcmc-iter <burnin>,<samplefreq>,<nsamples>");
        check_three_values(params.mcmc_iter,
                           "three parameters should be set for MCMCtree dating (Burin, samplefreq and nsamples)");
        // Runs after the count check so that each mistake gets its own message: 20000,100 is
        // reported as needing three parameters, while 20000,0,20000 reaches this call and gets the
        // message about integer ranges.
        check_mcmc_iterations(params.mcmc_iter);
    } else {
        return false;
    }
    return true;
}

bool parseNeuralNetworkOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"--use-nn-model"})) {
        params.use_nn_model = true;
    } else if (option_is(arg, {"--nn-path-model"})) {
        // Naming either network file also switches the network choice on, so --use-nn-model need
        // not be given with it.
        params.nn_path_model = next_option_value(argc, argv, cnt, "Use --nn-path-model <model_file>");
        params.use_nn_model = true;
    } else if (option_is(arg, {"--nn-path-rates"})) {
        params.nn_path_rates = next_option_value(argc, argv, cnt, "Use --nn-path-rates <rates_file>");
        params.use_nn_model = true;
    } else if (option_is(arg, {"-progress-bar", "--progress-bar", "-bar"})) {
        // Takes effect at once in the progress display's own state; nothing is recorded in params.
        progress_display::setProgressDisplay(true);
    } else {
        return false;
    }
    return true;
}

bool parseSimulatorOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"--kelvar"})) {
        params.kelvar = true;
        params.multi_rstreams_used = true;
        // Tested here instead of through next_plain_value because the option list has to be
        // printed before the throw.
        if (cnt + 1 >= argc || argv[cnt + 1][0] == '-') {
            // Without an output name the user sees the simulator's options, then the error
            // that says what was missing.
            usage_kelvar();
            throw "Use --kelvar <OUTPUT_ALIGNMENT>: the option needs the name of the alignment to write";
        }
        params.kelvar_output_filename = argv[++cnt];
        // HKY is only a fallback: a model name already set when this option is reached is kept.
        if (params.model_name.empty())
            params.model_name = "HKY";
    } else if (option_is(arg, {"--index-from-one"})) {
        params.site_starting_index = 1;
    } else if (option_is(arg, {"--distribution"})) {
        params.kelvar_distribution_file = next_plain_value(argc, argv, cnt, "Use --distribution <distribution_file>");
    } else if (option_is(arg, {"--no-copy-gaps"})) {
        params.kelvar_no_copy_gaps = true;
    } else if (option_is(arg, {"--single-output"})) {
        params.kelvar_single_output = true;
    } else if (option_is(arg, {"--length"})) {
        params.kelvar_sequence_length = convert_positive_int(
            next_option_value(argc, argv, cnt, "Use --length <SEQUENCE_LENGTH>"), "Positive --length please");
    } else if (option_is(arg, {"--rebuild-indel-history"})) {
        params.rebuild_indel_history_param =
            convert_double(next_option_value(argc, argv, cnt, "Use --rebuild-indel-history <proportion>"));
        // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
        // Both ends, 0 and 1, are allowed.
        if (!(params.rebuild_indel_history_param >= 0 && params.rebuild_indel_history_param <= 1))
            throw "<proportion> must be between 0 and 1.";
    } else if (option_is(arg, {"--keep-seq-order"})) {
        params.keep_seq_order = true;
    } else if (option_is(arg, {"--mem-limit"})) {
        params.mem_limit_factor = convert_double(next_plain_value(argc, argv, cnt, "Use --mem-limit <FACTOR>"));
        // Same negated form, but here 0 is excluded and 1 allowed. A value with a leading minus
        // does not get this far, since next_plain_value has already refused it.
        if (!(params.mem_limit_factor > 0 && params.mem_limit_factor <= 1))
            throw "<FACTOR> must be in range (0,1]";
    } else if (option_is(arg, {"--delete-output"})) {
        params.delete_output = true;
    } else if (option_is(arg, {"--openmp-alg"})) {
        // Folding to upper case first lets im and em be accepted as well.
        std::string alg = upper_case(next_option_value(argc, argv, cnt, "Use --openmp-alg <ALG>"));
        if (alg == "IM")
            params.kelvar_openmp_alg = 0;
        else if (alg == "EM")
            params.kelvar_openmp_alg = 1;
        else
            throw "Kelvar-OpenMP algorithm should be IM or EM.";
    } else if (option_is(arg, {"--no-merge"})) {
        params.no_merge = true;
    } else if (option_is(arg, {"--indel-rate-variation"})) {
        params.indel_rate_variation = true;
    } else if (option_is(arg, {"--num-alignments"})) {
        params.kelvar_dataset_num =
            convert_positive_int(next_option_value(argc, argv, cnt, "Use --num-alignments <NUMBER_OF_DATASETS>"),
                                 "Positive --num-alignments please");
    } else if (option_is(arg, {"--root-seq", "--ref-seq", "-ref"})) {
        const char *usage = "Use --root-seq <ALN_FILE>,<SEQ_NAME>";
        std::string value = next_option_value(argc, argv, cnt, usage);
        // The split is at the first comma, so the file name cannot contain one but the sequence
        // name can: aln.fa,seq,1 gives aln.fa and seq,1. A value such as aln.fa, has its comma at
        // index 6 of 7 characters and is refused for its empty name.
        size_t comma = value.find(',');
        // Both the alignment and the sequence name must be non-empty.
        if (comma == std::string::npos || comma == 0 || comma + 1 == value.size())
            throw usage;
        params.root_ref_seq_aln = value.substr(0, comma);
        params.root_ref_seq_name = value.substr(comma + 1);
    } else {
        return false;
    }
    return true;
}

bool parseVerrinOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-aln-format", "--aln-format"})) {
        // The word is stored as given, without comparison to the listed formats, and one starting
        // with a dash is accepted.
        params.verrin_aln_format =
            next_value_or_exit(argc, argv, cnt, "Use -aln-format FERROW, PHYLIP, FASTA, or AUTO", false);
    } else if (option_is(arg, {"--tree-search", "-tree-search"})) {
        // Unlike the alignment format, a following word that starts with a dash counts as a
        // missing value here, so the next option is not swallowed.
        params.verrin_tree_search =
            next_value_or_exit(argc, argv, cnt, "Use -tree-search <FAST|NORMAL|EXHAUSTIVE>", true);
    } else if (option_is(arg, {"--shallow-tree-search", "-shallow-search"})) {
        params.verrin_shallow_search = true;
    } else if (option_is(arg, {"--mutation", "-mut"})) {
        params.mutation_file = next_option_value(argc, argv, cnt, "Use --mutation <MUTATION_FILE>");
        // Giving a mutation file also turns this flag on; no other option in this group sets it.
        params.include_pre_mutations = true;
    } else if (option_is(arg, {"--replace-input-tree", "-rep-tree"})) {
        params.verrin_replace_input_tree = true;
    } else if (option_is(arg, {"--output-multifurcating-tree", "-out-mul-tree"})) {
        params.verrin_tree_format = "MUL";
    } else if (option_is(arg, {"--make-consistent", "-consistent"})) {
        params.verrin_make_consistent = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

// The groups are tried in order and the first to return true ends the chain, so a name listed in
// two groups would be handled by the earlier one. This relies on a group that declines leaving cnt
// where it was. False means that none of the four knows the option.
bool parseDatingOptions(int argc, char *argv[], int &cnt, Params &params) {
    return parseDatingMethodOptions(argc, argv, cnt, params) || parseNeuralNetworkOptions(argc, argv, cnt, params) ||
           parseSimulatorOptions(argc, argv, cnt, params) || parseVerrinOptions(argc, argv, cnt, params);
}
