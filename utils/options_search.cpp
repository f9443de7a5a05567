// Command-line options of NNI tests, NCBI taxonomy trees, food webs, the ultrafast bootstrap,
// robust likelihood, memory limits, candidate-tree bookkeeping and the search heuristics.
#include <algorithm>
#include <climits>
#include <string>

#include "utils/commandline.h"
#include "utils/tools.h"

namespace {

// The four bool parsers in this file share one contract. A known option writes its fields in
// params and returns true, or throws on a bad value. An unknown option returns false with cnt and
// params untouched, so the same argument can be offered to the next parser.
bool parseNniAndTaxonomyOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-nnicut"})) {
        params.estimate_nni_threshold = true;
    } else if (option_is(arg, {"-nnichi2"})) {
        // A preset threshold that needs no value on the command line. -nnicutval writes the same
        // field, so the later of the two options decides.
        params.nni_loglh_threshold = -2.705;
    } else if (option_is(arg, {"-nnicutval"})) {
        params.nni_loglh_threshold =
            convert_double(next_option_value(argc, argv, cnt, "Use -nnicutval <log_diff_value>"));
        // The threshold must lie strictly below zero: -2.5 passes, while 0 and 1.5 throw. The
        // field already holds the rejected value when the exception leaves.
        if (params.nni_loglh_threshold >= 0)
            throw "cutoff value for -nnicutval must be negative";
    } else if (option_is(arg, {"-nnisort"})) {
        params.nni_sort = true;
    } else if (option_is(arg, {"-plog"})) {
        params.gene_pvalue_loga = true;
    } else if (option_is(arg, {"-dmp"})) {
        params.ncbi_taxid = convert_int(next_option_value(argc, argv, cnt, "Use -dmp <ncbi_taxid>"));
    } else if (option_is(arg, {"-dmplevel", "-dmprank"})) {
        params.ncbi_taxon_level = next_option_value(argc, argv, cnt, "Use -dmprank <ncbi_taxon_rank>");
    } else if (option_is(arg, {"-dmpignore"})) {
        params.ncbi_ignore_level = next_option_value(argc, argv, cnt, "Use -dmpignore <ncbi_ignore_level>");
    } else if (option_is(arg, {"-dmpname"})) {
        params.ncbi_names_file = next_option_value(argc, argv, cnt, "Use -dmpname <ncbi_names_file>");
    } else if (option_is(arg, {"-eco"})) {
        params.eco_dag_file = next_option_value(argc, argv, cnt, "Use -eco <eco_dag_file>");
    } else if (option_is(arg, {"-k%"})) {
        params.k_percent = convert_int(next_option_value(argc, argv, cnt, "Use -k% <k in %>"));
    } else if (option_is(arg, {"-diet"})) {
        // One argument fills three fields: convert_range delivers the lower end, the upper end and
        // the step.
        convert_range(next_option_value(argc, argv, cnt, "Use -diet <d in %>"), params.diet_min, params.diet_max,
                      params.diet_step);
    } else if (option_is(arg, {"-up"})) {
        params.upper_bound = true;
    } else if (option_is(arg, {"-upNNI"})) {
        params.upper_bound_NNI = true;
    } else if (option_is(arg, {"-upFrac"})) {
        params.upper_bound_frac = convert_double(next_option_value(argc, argv, cnt, "Use -upFrac <fraction>"));
    } else if (option_is(arg, {"-ecoR"})) {
        params.eco_run = convert_int(next_option_value(argc, argv, cnt, "Use -ecoR <run number>"));
    } else {
        return false;
    }
    return true;
}

// Robust likelihood needs derivative-free optimisers for the branch lengths and rate parameters.
void use_derivative_free_optimisers(Params &params) {
    // Newton's method needs derivatives, so it is switched off, while Brent's method works from
    // function values alone. Both robust options call this after their checks, so a refused option
    // leaves the optimiser settings as they were.
    params.optimize_by_newton = false;
    params.optimize_alg_gammai = "Brent";
    params.optimize_alg_freerate = "2-BFGS";
}

// Several branches read what earlier options left behind (the stop condition, the jackknife
// proportion, the robust settings) as well as writing them. The defaults of these fields therefore
// help decide which combinations are refused.
bool parseCoravelOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-bb", "-B", "--coravel", "-J", "--ufjack"})) {
        // The jackknife forms share this branch but also need a proportion, and 0.0 stands for
        // none chosen yet. -J alone gives 0.5; --jack-prop 0.3 before -J stays 0.3, and
        // --jack-prop after -J overwrites the 0.5.
        if (option_is(arg, {"-J", "--ufjack"}) && params.jackknife_prop == 0.0)
            params.jackknife_prop = 0.5;
        const char *value = next_option_value(argc, argv, cnt, "Use -B <#replicates>");
        // The options that fix the number of iterations leave stop_condition 0 behind.
        if (params.stop_condition == 0)
            throw "Ultrafast bootstrap does not work with -fast, -te or -n option";
        params.gbo_replicates = convert_int(value);
        // The smallest accepted count is 1000, so 999 throws. A nonzero gbo_replicates is also how
        // -fast, -te and --tree-fix recognise that the bootstrap was requested, and refuse to run
        // with it.
        if (params.gbo_replicates < 1000)
            throw "#replicates must be >= 1000";
        params.consensus_type = 1;
        // -nstop looks for this value 3 and then leaves the stop condition alone.
        params.stop_condition = 3;
    } else if (option_is(arg, {"-beps", "--beps"})) {
        params.coravel_epsilon = convert_double(next_option_value(argc, argv, cnt, "Use -beps <epsilon>"));
        if (params.coravel_epsilon <= 0)
            throw "Epsilon must be positive";
    } else if (option_is(arg, {"-wbt", "--wbt", "--boot-trees"})) {
        params.print_coravel_trees = 1;
    } else if (option_is(arg, {"-wbtl", "--wbtl"})) {
        params.print_coravel_trees = 2;
    } else if (option_is(arg, {"-bs"})) {
        params.check_gbo_sample_size = convert_int(next_option_value(argc, argv, cnt, "Use -bs <begin_sampling_size>"));
    } else if (option_is(arg, {"-bmax"})) {
        params.max_candidate_trees = convert_int(next_option_value(argc, argv, cnt, "Use -bmax <max_candidate_trees>"));
    } else if (option_is(arg, {"-bcor", "--bcor"})) {
        params.min_correlation = convert_double(next_option_value(argc, argv, cnt, "Use -bcor <min_correlation>"));
    } else if (option_is(arg, {"--bnni", "-bnni"})) {
        params.coravel_nni_correction = true;
    } else if (option_is(arg, {"-u2c_nni5"})) {
        params.u2c_nni5 = true;
    } else if (option_is(arg, {"-nstep", "--nstep"})) {
        params.step_iterations = convert_int(next_option_value(argc, argv, cnt, "Use -nstep <step_iterations>"));
        // The step must be even and at least 10: 10 and 100 pass, 8 fails the first test and 11
        // the second. Negative values must be caught by the first test, because -11 % 2 is -1 in
        // C++ and would slip past the comparison with 1.
        if (params.step_iterations < 10 || params.step_iterations % 2 == 1)
            throw "At least step size of 10 and even number please";
        // The minimum follows the step, so -nstep 200 also sets min_iterations to 200. As the
        // field is then no longer -1, a later -fast keeps the 200 instead of putting in its own 2.
        params.min_iterations = params.step_iterations;
    } else if (option_is(arg, {"-boff"})) {
        params.online_bootstrap = false;
    } else if (option_is(arg, {"--jack-prop"})) {
        params.jackknife_prop =
            convert_double(next_option_value(argc, argv, cnt, "Use --jack-prop jackknife_proportion"));
        // Both ends are excluded, so 0.5 passes and 1.0 throws. Refusing 0.0 also keeps that value
        // free as the mark for no proportion chosen, which the -J branch tests.
        if (params.jackknife_prop <= 0.0 || params.jackknife_prop >= 1.0)
            throw "Jackknife proportion must be between 0.0 and 1.0";
    } else if (option_is(arg, {"--robust-phy"})) {
        const char *value = next_option_value(argc, argv, cnt, "Use --robust-phy proportion_of_best_sites_to_keep");
        // The two robust options exclude each other in either order: this branch looks for
        // robust_median being set, the other one for robust_phy_keep below 1.0. That relies on 0.0
        // and 1.0 being the values the fields hold before either option is seen.
        if (params.robust_median != 0.0)
            throw "Can't couple --robust-phy with --robust-median";
        params.robust_phy_keep = convert_double(value);
        // The upper end is included: 0.95 and 1.0 pass, 0 and 1.2 throw. A proportion of exactly
        // 1.0 does not block a later --robust-median, whose test asks for a value below 1.0.
        if (params.robust_phy_keep <= 0.0 || params.robust_phy_keep > 1.0)
            throw "--robust-phy parameter must be between 0 and 1";
        use_derivative_free_optimisers(params);
    } else if (option_is(arg, {"--robust-median"})) {
        if (params.robust_phy_keep < 1.0)
            throw "Can't couple --robust-phy with --robust-median";
        params.robust_median = 1.0;
        use_derivative_free_optimisers(params);
    } else {
        return false;
    }
    return true;
}

// The -mem value: bytes with a G or M suffix, a percentage with %, or a plain fraction of the RAM.
void parse_memory_limit(const char *value, Params &params) {
    // convert_double reports through end where the number stopped, and the character at that place
    // selects the unit. For 200M the number is 200, end is 3 and value[3] is M. The sign is tested
    // before the switch, so the rule holds for every unit.
    int end = 0;
    double size = convert_double(value, end);
    if (size < 0)
        throw "-mem must be non-negative";
    switch (value[end]) {
    case 'G':
        // max_mem_size carries two scales: a byte count for G and M, a share of the RAM for % and
        // plain numbers. G is 2^30 bytes, so 10G becomes 10737418240; M is 2^20 bytes, so 200M
        // becomes 209715200.
        params.max_mem_size = size * 1073741824.0;
        break;
    case 'M':
        params.max_mem_size = size * 1048576.0;
        break;
    case '%':
        // The percentage becomes a fraction first and the limit is tested on that fraction: 50%
        // gives 0.5, 100% gives 1.0 and passes, 150% gives 1.5 and throws.
        params.max_mem_size = size * 0.01;
        if (params.max_mem_size > 1.0)
            throw "-mem percentage must be between 0 and 100";
        break;
    default:
        // Without a unit the text must end right after the number, and the number may be at most
        // 1. So 0.5 means half the RAM, 10K fails on its suffix, and a bare 200 fails on its size
        // instead of being read as bytes.
        if (value[end] != 0 || size > 1.0)
            throw "Invalid -mem option. Example: -mem 200M, -mem 10G";
        params.max_mem_size = size;
        break;
    }
}

// Many of these switches come in pairs that write one field, such as -nodiff and -treediff or
// -noweight and -bweight. Within a pair the later option on the command line decides.
bool parseMemoryOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-mem", "--mem"})) {
        params.lh_mem_save = 1;
        parse_memory_limit(next_option_value(argc, argv, cnt, "Use -mem max_mem_size"), params);
    } else if (option_is(arg, {"--save-mem-buffer"})) {
        params.buffer_mem_save = true;
    } else if (option_is(arg, {"--no-save-mem-buffer"})) {
        params.buffer_mem_save = false;
    } else if (option_is(arg, {"-nodiff"})) {
        params.distinct_trees = false;
    } else if (option_is(arg, {"-treediff"})) {
        params.distinct_trees = true;
    } else if (option_is(arg, {"-norell"})) {
        params.use_rell_method = false;
    } else if (option_is(arg, {"-elw"})) {
        params.use_elw_method = true;
    } else if (option_is(arg, {"-noweight"})) {
        params.use_weighted_bootstrap = false;
    } else if (option_is(arg, {"-nomore"})) {
        // The option and the field run in opposite directions: -nomore sets the flag to true and
        // -bmore clears it.
        params.use_max_tree_per_bootstrap = true;
    } else if (option_is(arg, {"-bweight"})) {
        params.use_weighted_bootstrap = true;
    } else if (option_is(arg, {"-bmore"})) {
        params.use_max_tree_per_bootstrap = false;
    } else if (option_is(arg, {"-gz"})) {
        params.do_compression = true;
    } else if (option_is(arg, {"-newheu"})) {
        params.new_heuristic = true;
    } else {
        return false;
    }
    return true;
}

// -fast: few initial trees, a fixed short search, coarse model epsilons and a quiet start.
void use_fast_search(Params &params) {
    // Together with the stop_condition test in the -B branch this refuses the pair in either
    // order: here the replicates are already set, there the condition is already 0. Testing first
    // means that a refused -fast changes no field.
    if (params.gbo_replicates != 0)
        throw "Ultrafast bootstrap (-bb) does not work with -fast option";
    params.numInitTrees = 2;
    // -1 stands for no minimum given. After -nstep 50 the 50 is kept, while -fast alone gets 2.
    if (params.min_iterations == -1)
        params.min_iterations = 2;
    params.stop_condition = 0;
    params.model_epsilon = 0.05;
    params.model_epsilon_fine = 0.01;
    params.model_epsilon_coarse = 0.05;
    params.suppress_list_of_sequences = 1.0;
    params.suppress_zero_distance_warnings = 1.0;
    params.suppress_duplicate_sequence_warnings = 1.0;
    params.optimize_alg_freerate = "1-BFGS";
    // Options after -fast can still change what it sets: -fast --opt-gamma-inv ends with
    // opt_gammai true, the opposite order with false.
    params.opt_gammai = false;
}

// An epsilon in (0, 1]; the two messages name the setting.
double convert_epsilon(const char *value, const char *not_positive, const char *too_large) {
    // The value is checked before it is returned, so on an exception the caller's field keeps its
    // former value. 0.01 and 1.0 are returned, 0 throws the first message and 1.5 the second.
    double epsilon = convert_double(value);
    if (epsilon <= 0.0)
        throw not_positive;
    if (epsilon > 1.0)
        throw too_large;
    return epsilon;
}

// The branches here are not independent: -ninit trims num_top_init_trees, -nbest compares with
// numInitTrees, -tabu copies num_sup_trees and -nstop respects the stop condition of -B. Each one
// works with the values as they stand when its turn comes.
bool parseHeuristicOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-maxtime"})) {
        params.maxtime = convert_double(next_option_value(argc, argv, cnt, "Use -maxtime <time_in_minutes>"));
        params.min_iterations = 1000000;
        params.stop_condition = 4;
    } else if (option_is(arg, {"--ninit", "-ninit"})) {
        params.numInitTrees = convert_int(next_option_value(argc, argv, cnt, "Use -ninit <number_of_parsimony_trees>"));
        if (params.numInitTrees < 0)
            throw "-ninit must be non-negative";
        // Keeps the number of top trees within the number of initial trees. With 20 top trees,
        // -ninit 10 lowers them to 10 and -ninit 100 leaves them at 20.
        params.num_top_init_trees = std::min(params.num_top_init_trees, params.numInitTrees);
    } else if (option_is(arg, {"-fast", "--fast"})) {
        use_fast_search(params);
    } else if (option_is(arg, {"-fss"})) {
        params.fss_switch = true;
    } else if (option_is(arg, {"--stable-thres"})) {
        params.stable_thres =
            convert_double(next_option_value(argc, argv, cnt, "Use --stable-thres <support_value_threshold>"));
    } else if (option_is(arg, {"-ff"})) {
        params.ff_switch = true;
    } else if (option_is(arg, {"-tabu"})) {
        params.fss_switch = true;
        params.tabu_search = true;
        // The number is copied once, at this moment: a --num-sup-trees placed later does not alter
        // max_pop_size, and a later -poplim replaces the copy.
        params.max_pop_size = params.num_sup_trees;
    } else if (option_is(arg, {"--adt-pert"})) {
        if (params.tabu_search)
            throw "option -tabu and --adt-pert cannot be combined";
        params.adaptive_perturbation = true;
        // Replaces the threshold of an earlier --stable-thres; one given afterwards still takes
        // effect.
        params.stable_thres = 1.0;
    } else if (option_is(arg, {"-memcheck"})) {
        params.memcheck = true;
    } else if (option_is(arg, {"--ntop", "-ntop"})) {
        params.num_top_init_trees =
            convert_int(next_option_value(argc, argv, cnt, "Use -ntop <number_of_top_parsimony_trees>"));
    } else if (option_is(arg, {"--num-sup-trees"})) {
        params.num_sup_trees =
            convert_int(next_option_value(argc, argv, cnt, "Use --num-sup-trees <number_of_support_trees>"));
    } else if (option_is(arg, {"-fixai"})) {
        params.alpha_invar_file = next_option_value(argc, argv, cnt, "Use -fixai <alpha_invar_file>");
    } else if (option_is(arg, {"--opt-gamma-inv"})) {
        params.opt_gammai = true;
    } else if (option_is(arg, {"--no-opt-gamma-inv"})) {
        params.opt_gammai = false;
    } else if (option_is(arg, {"--opt-gammai-fast"})) {
        // The fast and kb variants switch on the base optimisation themselves, so neither needs
        // --opt-gamma-inv beside it.
        params.opt_gammai = true;
        params.opt_gammai_fast = true;
    } else if (option_is(arg, {"--opt-gammai-kb"})) {
        params.opt_gammai = true;
        params.opt_gammai_keep_bran = true;
    } else if (option_is(arg, {"--adaptive-eps"})) {
        params.adaptive_eps = true;
    } else if (option_is(arg, {"--rand-alpha"})) {
        params.rand_alpha = true;
    } else if (option_is(arg, {"-eai"})) {
        params.eai_switch = true;
    } else if (option_is(arg, {"-poplim"})) {
        params.max_pop_size = convert_int(next_option_value(argc, argv, cnt, "Use -poplim <max_pop_size>"));
    } else if (option_is(arg, {"--nbest", "-nbest"})) {
        params.popSize = convert_int(next_option_value(argc, argv, cnt, "Use -nbest <number_of_candidate_trees>"));
        // The comparison is strict and uses the initial-tree count known so far, so -ninit belongs
        // before -nbest: -ninit 100 -nbest 5 passes, -ninit 5 -nbest 5 throws. This message is
        // assembled from numbers and thrown as std::string, while the neighbouring ones are const
        // char*, so a handler must catch both types.
        if (params.popSize >= params.numInitTrees)
            throw "-nbest " + std::to_string(params.popSize) +
                " must be smaller than the number of initial trees (-ninit " + std::to_string(params.numInitTrees) +
                ")";
    } else if (option_is(arg, {"-beststart"})) {
        params.binary_aln_file = next_option_value(argc, argv, cnt, "Use -best_start <binary_alignment_file>");
    } else if (option_is(arg, {"-ell"})) {
        throw "-ell option is discontinued.";
    } else if (option_is(arg, {"-me", "--epsilon"})) {
        params.model_epsilon =
            convert_epsilon(next_option_value(argc, argv, cnt, "Use -me <model_epsilon>"),
                            "Model epsilon must be positive", "Model epsilon must not be larger than 1.0");
        // One value replaces all three epsilons, which removes the split between 0.01 and 0.05
        // that an earlier -fast made.
        params.model_epsilon_fine = params.model_epsilon;
        params.model_epsilon_coarse = params.model_epsilon;
    } else if (option_is(arg, {"-fundi-epsilon", "--fundi-epsilon"})) {
        params.fundi_epsilon =
            convert_epsilon(next_option_value(argc, argv, cnt, "Use --fundi-epsilon <fundi_epsilon>"),
                            "Fundi epsilon must be positive", "Fundi epsilon must not be larger than 1.0");
    } else if (option_is(arg, {"--ox-epsilon"})) {
        params.ostrel_epsilon =
            convert_epsilon(next_option_value(argc, argv, cnt, "Use --ox-epsilon <ostrel_epsilon>"),
                            "Ostrel epsilon must be positive", "Ostrel epsilon must not be larger than 1.0");
    } else if (option_is(arg, {"-pars_ins"})) {
        params.pars_insertion = true;
    } else if (option_is(arg, {"-allnni", "--allnni"})) {
        params.limited_nni = false;
    } else if (option_is(arg, {"-snni"})) {
        params.snni = true;
    } else if (option_is(arg, {"-orlane"})) {
        params.snni = false;
        params.start_tree = 0;
        params.num_top_init_trees = 1;
    } else if (option_is(arg, {"--nstop", "-nstop"})) {
        // The count goes into a local first, so a value below 1 throws before any search setting
        // has changed.
        int count = convert_positive_int(next_option_value(argc, argv, cnt, "Use -nstop <#iterations>"),
                                         "-nstop iterations must be positive");
        // After -B the stop condition stays 3, and -nstop then changes only the two iteration
        // counts below.
        if (params.stop_condition != 3)
            params.stop_condition = 2;
        params.unsuccess_iteration = count;
        // Ten times a large count would overflow; the limit then saturates.
        long long ten_times = 10LL * count;
        // The limit is raised but not lowered: with max_iterations at 1000, a count of 200 gives
        // 2000 and a count of 50 leaves 1000. A count of 300000000 would need 3000000000, so
        // INT_MAX is stored.
        params.max_iterations =
            (int)std::max<long long>(params.max_iterations, std::min<long long>(ten_times, INT_MAX));
    } else if (option_is(arg, {"-lsbran"})) {
        params.least_square_branch = true;
    } else if (option_is(arg, {"-tresk", "-pelnor"})) {
        params.analytic_approx_branch = true;
    } else if (option_is(arg, {"-parsbran"})) {
        params.pars_branch_length = true;
    } else if (option_is(arg, {"-bayesbran"})) {
        params.bayes_branch_length = true;
    } else if (option_is(arg, {"-fivebran", "-nni5"})) {
        params.nni5 = true;
        // nni5 and nni_type are kept in step: true with 3 here, false with 2 for -nni1. Code that
        // sets one of them should set the other too.
        params.nni_type = 3;
    } else if (option_is(arg, {"-onebran", "-nni1"})) {
        params.nni5 = false;
        params.nni_type = 2;
    } else if (option_is(arg, {"-nni-eval"})) {
        params.nni5_num_eval = convert_positive_int(
            next_option_value(argc, argv, cnt, "Use -nni-eval <num_evaluation>"), "Positive -nni-eval expected");
    } else if (option_is(arg, {"-bl-eval"})) {
        params.bl_num_eval = convert_positive_int(next_option_value(argc, argv, cnt, "Use -bl-eval <num_evaluation>"),
                                                  "Positive -bl-eval expected");
    } else if (option_is(arg, {"-smooth"})) {
        params.num_smooth_iterations = convert_int(next_option_value(argc, argv, cnt, "Use -smooth <num_iterations>"));
    } else {
        return false;
    }
    return true;
}

} // namespace

// Also used by the start-tree options, hence outside the unnamed namespace. 1 and above are
// returned, while 0 and negatives throw the caller's message. Only the pointer is thrown, so the
// text must outlive the call, as a string literal does.
int convert_positive_int(const char *value, const char *not_positive_message) {
    int count = convert_int(value);
    if (count < 1)
        throw not_positive_message;
    return count;
}

// The || chain stops at the first parser that returns true, so an argument is consumed once. If
// two parsers knew the same name, the earlier one would take it. False means that none of the four
// groups has the option.
bool parseSearchOptions(int argc, char *argv[], int &cnt, Params &params) {
    return parseNniAndTaxonomyOptions(argc, argv, cnt, params) || parseCoravelOptions(argc, argv, cnt, params) ||
           parseMemoryOptions(argc, argv, cnt, params) || parseHeuristicOptions(argc, argv, cnt, params);
}
