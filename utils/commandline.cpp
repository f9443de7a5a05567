#include "utils/commandline.h"

#include <sys/time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/helpscreens.h"
#include "utils/morvaneerror.h"
#include "utils/mpihelper.h"
#include "utils/optionvalues.h"
#include "utils/profilemix.h"
#include "utils/progress.h"
#include "utils/tools.h"

namespace {

// Ends the run for an error met while reading an option: the master reports it (exit code 2),
// every other process leaves silently so that the message appears once.
[[noreturn]] void refuse_option(const std::string &message) {
    if (MPIHelper::getInstance().getProcessID() == 0)
        throw MorvaneError(message);
    throw MorvaneError::finished();
}

// The options in the parser's fixed order; the first table that knows an argument handles it.
bool parse_one_option(int argc, char *argv[], int &cnt, Params &params, const TreeBuilderNames &tree_builders) {
    return parseGeneralOptions(argc, argv, cnt, params) ||
           parsePartitionOptions(argc, argv, cnt, params, tree_builders) ||
           parseModelOptions(argc, argv, cnt, params) || parseSearchOptions(argc, argv, cnt, params) ||
           parseStartTreeOptions(argc, argv, cnt, params, tree_builders) ||
           parseDatingOptions(argc, argv, cnt, params);
}

void write_start_settings(int argc, char *argv[], Params &params, const TreeBuilderNames &tree_builders) {
    progress_display::setProgressDisplay(false);
    params.setDefaults();
    verbose_mode = VB_MIN;
    params.start_tree_subtype_name = tree_builders.defaultTreeBuilder();
    struct timeval now;
    gettimeofday(&now, nullptr);
    params.ran_seed = static_cast<int>(now.tv_usec);
    params.subsampling_seed = params.ran_seed;
    params.command_line.clear();
    for (int i = 1; i < argc; i++) {
        params.command_line += argv[i];
        params.command_line += " ";
    }
}

void read_options(int argc, char *argv[], Params &params, const TreeBuilderNames &tree_builders) {
    for (int cnt = 1; cnt < argc; cnt++) {
        const char *arg = argv[cnt];
        try {
            const int option_at = cnt;
            if (parse_one_option(argc, argv, cnt, params, tree_builders)) {
                // what the option's own checks let through, the table of values refuses
                checkOptionValue(argc, argv, option_at);
                continue;
            }
            if (arg[0] == '-')
                throw std::string("Invalid \"") + arg + "\" option.";
            if (!params.user_file)
                params.user_file = argv[cnt];
            else
                params.second_user_file = argv[cnt];
        } catch (const char *message) {
            refuse_option(message);
        } catch (const std::string &message) {
            refuse_option(message);
        } catch (const MorvaneError &) {
            throw; // a help screen that has been written, or a refusal already made
        } catch (...) {
            refuse_option(std::string("Unknown argument \"") + arg + "\"");
        }
    }
    // A random start tree without a taxon count needs an alignment, which may be named
    // anywhere on the command line: judge it once every option has been read.
    try {
        checkStartTreeOptions(params);
    } catch (const char *message) {
        refuse_option(message);
    } catch (const std::string &message) {
        refuse_option(message);
    }
}

void check_option_combinations(const Params &params) {
    if (params.root && params.is_rooted)
        outError("Not allowed to specify both -o <taxon> and -root");
    if (params.model_test_and_tree && params.partition_type != PARTITION_EDGE_UNLINKED)
        outError("-mtree not allowed with edge-linked partition model (-spp or -q)");
    // one tree search per thread would share the run's search state
    if (params.model_test_and_tree && params.openmp_by_model)
        outError(std::string("--thread-model cannot be combined with ") +
                 (params.model_test_and_tree == 2 ? "-mretree" : "-mtree"));
    if (params.do_au_test && params.topotest_replicates == 0)
        outError("For AU test please specify number of bootstrap replicates via -zb option");
    // checked on the whole command line: either option may come first, and one alone meets
    // the default of the other
    if (params.min_rate_cats > params.max_rate_cats)
        outError("-cmin " + convertIntToString(params.min_rate_cats) + " must not be greater than -cmax " +
                 convertIntToString(params.max_rate_cats));
    if (params.gbo_replicates && params.num_bootstrap_samples)
        outError("Coravel (-bb) and standard bootstrap (-b) must not be specified together");
    const std::string &model = params.model_name;
    bool ostrel_only = contains(model, "ONLY") || (model.compare(0, 2, "OX") == 0 && model.compare(0, 3, "OXP") != 0);
    if (ostrel_only && (params.gbo_replicates || params.num_bootstrap_samples))
        outError("Ostrel only cannot be combined with bootstrap analysis");
    if (params.num_runs > 1) {
        // --gcf reads its trees into the same setting as -z
        if (!params.treeset_file.empty())
            outError(std::string("Can't combine --runs and ") +
                     (params.consensus_type == CONSENSUS_CONCORDANCE ? "--gcf" : "-z") + " options");
        if (params.lmap_num_quartets >= 0)
            outError("Can't combine --runs and -lmap options");
    }
}

bool ends_with_separator(const char *name) {
    size_t len = std::strlen(name);
    return len > 0 && (name[len - 1] == '/' || name[len - 1] == '\\');
}

// A directory given with a trailing separator loses it, in the file setting and the prefix.
char *prefix_from_directory(char *name) {
    if (ends_with_separator(name))
        name[std::strlen(name) - 1] = '\0';
    return name;
}

void derive_output_prefix(Params &params) {
    if (params.out_prefix)
        return;
    if (params.eco_dag_file)
        params.out_prefix = params.eco_dag_file;
    else if (params.user_file && params.consensus_type == CONSENSUS_CONCORDANCE)
        params.out_prefix = params.user_file;
    else if (params.partition_file)
        params.out_prefix = prefix_from_directory(params.partition_file);
    else if (params.aln_file)
        params.out_prefix = prefix_from_directory(params.aln_file);
    else if (params.ngs_file)
        params.out_prefix = params.ngs_file;
    else if (params.ngs_mapped_reads)
        params.out_prefix = params.ngs_mapped_reads;
    else if (!params.user_file && params.tavrin && params.pr_ab_matrix)
        params.out_prefix = params.pr_ab_matrix;
    else
        params.out_prefix = params.user_file;
}

void derive_simulator_settings(Params &params) {
    if (!params.kelvar)
        return;
    if (!params.aln_file && !params.user_file && !params.partition_file && params.tree_gen == TREE_GEN_NONE)
        outError("A tree filepath is a mandatory input to execute Kelvar when neither Inference mode nor Random mode "
                 "(generating a random tree) is inactive. Use -t <TREE_FILEPATH> ; or Activate the inference mode by "
                 "-s <ALIGNMENT_FILE> ; or Activate Random mode by -t RANDOM{<MODEL>,<NUM_TAXA>} where <MODEL> is yh, "
                 "u, cat, bal, bd{<birth_rate>,<death_rate>} stands for Yule-Harding, Uniform, Caterpillar, Balanced, "
                 "Birth-Death model respectively.");
    if (params.tree_freq_file || params.site_freq_file)
        outError("Sorry! `-ft` (--site-freq) and `-fs` (--tree-freq) options are not fully supported in Kelvar. "
                 "However, Kelvar can estimate posterior mean frequencies from the alignment. Please try again "
                 "without `-ft` and `-fs` options!");
    if (!params.user_file && params.tree_gen != TREE_GEN_NONE) {
        // The random tree is written beside the alignment, named after the simulator's output.
        std::string name;
        if (params.aln_file) {
            std::string aln = params.aln_file;
            size_t last = aln.find_last_of("/\\");
            if (last != std::string::npos)
                name = aln.substr(0, last + 1);
        }
        name += params.kelvar_output_filename + ".treefile";
        // The record never frees this copy; it lives as long as the process.
        params.user_file = strdup(name.c_str());
        params.out_prefix = params.user_file;
    }
}

void derive_settings(Params &params) {
    // concordance factors asked for without any input: the tree they are put on is missing,
    // which is an error and not a request for the usage screen
    if (params.consensus_type == CONSENSUS_CONCORDANCE && !params.user_file && !params.aln_file &&
        !params.partition_file)
        outError("No target tree file provided: concordance factors need it with -t");
    // A presence-absence matrix is an input of the stand analysis: its driver says what else
    // it needs (a matrix alone is enough to rewrite it).
    const bool stand_input = params.tavrin && params.pr_ab_matrix;
    if (!params.user_file && !params.aln_file && !params.ngs_file && !params.ngs_mapped_reads &&
        !params.partition_file && !params.kelvar && !stand_input)
        quickStartGuide();
    params.treemix_hmm = contains(params.treemix_optimize_method, "hmm") && contains(params.model_name, "+T");
    check_option_combinations(params);
    if (!params.partition_file)
        params.terrace_analysis_tcount = false;
    if (params.partition_type == PARTITION_TOPOLOGY_UNLINKED) {
        if (params.constraint_tree_file)
            outError("-g constraint tree option does not work with -S yet.");
        if (params.num_bootstrap_samples)
            outError(params.jackknife_prop != 0 ? "-j jackknife option does not work with -S yet."
                                                : "-b bootstrap option does not work with -S yet.");
    }
    if (params.link_exchange_rates && !contains(params.model_name, "GTR") && !contains(params.model_joint, "GTR"))
        outError("Must have either GTR or GTR20 as part of the model when using --link-exchange-rates.");
    if (params.use_nn_model && params.modelomatic)
        outError("--modelomatic option does not work with --use-nn-model.");
    if (params.date_file.empty() && params.date_tip.empty() != params.date_root.empty())
        outError("Both --date-root and --date-tip must be provided when --date file is absent");
    if (params.coravel_nni_correction) {
        if (params.gbo_replicates < 1)
            params.coravel_nni_correction = false;
        else
            params.stop_condition = STOP_UNSUCCESSFUL_ITERATIONS;
        params.print_coravel_trees = 2;
    }
    derive_output_prefix(params);
    if ((contains(params.model_name, "LINK") || contains(params.model_name, "MERGE")) &&
        params.partition_merge == MERGE_NONE)
        params.partition_merge = MERGE_RCLUSTERF;
    derive_simulator_settings(params);
    parseProfileMix(params);
}

} // namespace

void read_birth_death_rates(const std::string &text, const char *usage, const char *birth_message, Params &params) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        throw usage;
    std::string inner = text.substr(1, text.size() - 2);
    std::vector<std::string> rates;
    convert_string_vec(inner.c_str(), rates, inner.find('/') != std::string::npos ? '/' : ',');
    if (rates.size() != 2)
        throw usage;
    double birth_rate = convert_double(rates[0].c_str());
    double death_rate = convert_double(rates[1].c_str());
    if (!(birth_rate > 0)) // NaN is no rate either
        throw birth_message;
    if (!(death_rate >= 0 && death_rate < birth_rate))
        throw "<death_rate> must be non-negative and less than <birth_rate>";
    double sum = birth_rate + death_rate;
    if (std::fabs(sum - 1.0) > 1e-5) {
        outWarning("Normalizing birth rate and death rate so that sum of them is equal to 1.");
        birth_rate /= sum;
        death_rate /= sum;
    }
    params.birth_rate = birth_rate;
    params.death_rate = death_rate;
}

void parseArg(int argc, char *argv[], Params &params, const TreeBuilderNames &tree_builders) {
    write_start_settings(argc, argv, params, tree_builders);
    read_options(argc, argv, params, tree_builders);
    derive_settings(params);
}
