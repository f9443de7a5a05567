// Command-line options of rate heterogeneity, the likelihood kernel, state frequencies,
// mixture-class search, tree mixtures, optimisers and branch lengths, iteration limits, the
// standard bootstrap, tree and distance outputs, branch tests and per-site output files.
#include <string>

#include "utils/commandline.h"
#include "utils/statefreqtype.h"
#include "utils/tools.h"

namespace {

// The settings shared by the options that keep branch lengths fixed or only scale them.
void fix_branch_lengths(Params &params, int mode) {
    // mode is 1 for fixed lengths (-fixbr, -blfix, --show-lh) and 2 for scaled ones (-blscale).
    // The remaining settings are the same for both, so a later call changes only the mode.
    params.fixed_branch_length = mode;
    params.opt_gammai = false;
    params.optimize_alg_gammai = "Brent";
    // Lowering the minimum to 0 also affects read_max_iterations, which compares against it: after
    // -blfix even "-nm 1" is accepted.
    params.min_iterations = 0;
    // -sr writes stop_condition as well. An -sr given after one of these options replaces the
    // fixed stop, and one given before is overwritten here.
    params.stop_condition = STOP_FIXED_ITERATIONS;
}

// The tree mixture as a hidden Markov model, with one of its three sharing variants.
void select_hmm(Params &params, bool same_model, bool gamma_model, bool tree_model) {
    // Each caller passes exactly one true flag. Writing the three flags on each call clears the
    // variant of an earlier option, so "-hmmster{gm} -hmmster{tm}" ends with only hmm_tree_model
    // set.
    params.treemix_hmm = true;
    params.hmm_same_model = same_model;
    params.hmm_gamma_model = gamma_model;
    params.hmm_tree_model = tree_model;
    // -tmix_opt_method writes the same field. It has to follow the -hmmster option on the command
    // line to have an effect, since this line overwrites an earlier choice.
    params.treemix_optimize_method = "hmm";
}

// Reads the maximum for -sr and -nm and returns it without storing it; params is const here. When
// the check throws, the caller's assignment does not happen and max_iterations keeps its old
// value.
int read_max_iterations(int argc, char *argv[], int &cnt, const char *usage, const Params &params) {
    int iterations = convert_int(next_option_value(argc, argv, cnt, usage));
    // An equal value is refused too: with a minimum of 0, 1 is the smallest maximum accepted. The
    // comparison uses min_iterations as it stands at this point of the command line.
    if (iterations <= params.min_iterations)
        throw "Specified max iteration must be greater than min iteration";
    return iterations;
}

// A count of bootstrap samples, at least 1.
int read_bootstrap_samples(int argc, char *argv[], int &cnt, const char *usage) {
    // The count is tested before it is returned, so the caller's field never receives 0 or a
    // negative number. Other fields that the caller set before this call stay changed when it
    // throws.
    int samples = convert_int(next_option_value(argc, argv, cnt, usage));
    if (samples < 1)
        throw "Wrong number of bootstrap samples";
    return samples;
}

// The -f letter codes; anything else must be a four-digit tying code.
int read_frequency_type(int argc, char *argv[], int &cnt) {
    // A row gives two spellings for one type, a short letter code and a capital word, so "-f q"
    // and "-f EQ" mean the same.
    struct Code {
        const char *letter;
        const char *word;
        StateFreqType type;
    };
    static const Code CODES[] = {{"q", "EQ", FREQ_EQUAL},         {"c", "EM", FREQ_EMPIRICAL}, {"o", "ES", FREQ_ESTIMATE},
                                 {"u", "UD", FREQ_USER_DEFINED}, {"ry", "RY", FREQ_RY},        {"ws", "WS", FREQ_WS},
                                 {"mk", "MK", FREQ_MK}};
    // Holding the value as a std::string makes the comparisons below go by content; two char
    // pointers would be compared by address.
    std::string value = next_option_value(argc, argv, cnt, "Use -f <c | o | u | q | ry | ws | mk | <digits>>");
    for (const Code &code : CODES)
        if (value == code.letter || value == code.word)
            return code.type;
    // Text that matches neither column arrives here, including a code in the wrong case: "Q" is
    // neither "q" nor "EQ". Judging such text is left to parseStateFreqDigits.
    return parseStateFreqDigits(value);
}

// Covers the model side: kernel, state frequencies, rate categories, mixture classes and the
// hidden Markov variants. Range checks often follow the store, so a refused value may remain in
// params after the throw.
bool parseRateAndFrequencyOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-nni_lh"})) {
        params.nni_lh = true;
    } else if (option_is(arg, {"-lmd"})) {
        params.lambda = convert_double(next_option_value(argc, argv, cnt, "Use -lmd <lambda>"));
        // The interval is open at 0 and closed at 1: 0 throws, 1 passes.
        if (params.lambda <= 0 || params.lambda > 1)
            throw "Lambda must be in (0,1]";
    } else if (option_is(arg, {"-lk"})) {
        // The five names are matched exactly and in this case, so "avx" throws. The name typed and
        // the constant differ for two of them: SSE selects LK_SSE2 and FMA selects LK_AVX_FMA.
        std::string kernel = next_option_value(argc, argv, cnt, "-lk x86|SSE|AVX|FMA|AVX512");
        if (kernel == "x86")
            params.lk_kernel = LK_X86;
        else if (kernel == "SSE")
            params.lk_kernel = LK_SSE2;
        else if (kernel == "AVX")
            params.lk_kernel = LK_AVX;
        else if (kernel == "FMA")
            params.lk_kernel = LK_AVX_FMA;
        else if (kernel == "AVX512")
            params.lk_kernel = LK_AVX512;
        else
            throw "Incorrect -lk likelihood kernel option";
    } else if (option_is(arg, {"-safe", "--safe"})) {
        // This turns the scaling on outright, whereas -safe-seq below stores a number of sequences
        // in another field. Neither option changes the other's setting.
        params.lk_safe_scaling = true;
    } else if (option_is(arg, {"-safe-seq"})) {
        params.numseq_safe_scaling = convert_int(next_option_value(argc, argv, cnt, "-safe-seq <number of sequences>"));
        if (params.numseq_safe_scaling < 10)
            throw "Too small -safe-seq";
    } else if (option_is(arg, {"--kernel-nonrev"})) {
        params.kernel_nonrev = true;
    } else if (option_is(arg, {"-f"})) {
        params.freq_type = read_frequency_type(argc, argv, cnt);
    } else if (option_is(arg, {"--keep-zero-freq"})) {
        // --inc-zero-freq clears the same flag, so the later of the two options decides.
        params.keep_zero_freq = true;
    } else if (option_is(arg, {"--min-freq"})) {
        params.min_state_freq = convert_double(next_option_value(argc, argv, cnt, "Use --min-freq NUM"));
        // Both ends are excluded, each with a message of its own: 0 and 1.0 throw, 0.001 passes.
        if (params.min_state_freq <= 0)
            throw "--min-freq must be positive";
        if (params.min_state_freq >= 1.0)
            throw "--min-freq must be < 1.0";
    } else if (option_is(arg, {"--inc-zero-freq"})) {
        params.keep_zero_freq = false;
    } else if (option_is(arg, {"-fs"})) {
        char *file = next_option_value(argc, argv, cnt, "Use -fs <site_freq_file>");
        // -fs and -ft each test the field that the other one fills, so the pair is refused in
        // either order. This works because the fields are pointers that count as unset while null.
        // The file name is read into a local first, so a refused option does not store it.
        if (params.tree_freq_file)
            throw "Specifying both -fs and -ft not allowed";
        params.site_freq_file = file;
    } else if (option_is(arg, {"-ft", "--tree-freq"})) {
        char *file = next_option_value(argc, argv, cnt, "Use -ft <treefile_to_infer_site_frequency_model>");
        if (params.site_freq_file)
            throw "Specifying both -fs and -ft not allowed";
        params.tree_freq_file = file;
        // -ft needs some form of site frequency output and picks 1 only if none was chosen. A 2
        // stored by an earlier --freq-max is kept; overwriting it unconditionally would lose that
        // choice.
        if (params.print_site_state_freq == 0)
            params.print_site_state_freq = 1;
    } else if (option_is(arg, {"-fconst"})) {
        params.freq_const_patterns = next_option_value(argc, argv, cnt, "Use -fconst <const_pattern_frequencies>");
    } else if (option_is(arg, {"--nrate"})) {
        params.num_rate_cats = convert_int(next_option_value(argc, argv, cnt, "Use -c <#rate_category>"));
        // One category is enough here, while -cmin and -cmax below start at 2: "--nrate 1" passes
        // and "-cmin 1" throws.
        if (params.num_rate_cats < 1)
            throw "Wrong number of rate categories";
    } else if (option_is(arg, {"-cmin", "--cmin"})) {
        params.min_rate_cats = convert_int(next_option_value(argc, argv, cnt, "Use -cmin <#min_rate_category>"));
        if (params.min_rate_cats < 2)
            throw "Wrong number of rate categories for -cmin";
    } else if (option_is(arg, {"-cmax", "--cmax"})) {
        params.max_rate_cats = convert_int(next_option_value(argc, argv, cnt, "Use -cmax <#max_rate_category>"));
        if (params.max_rate_cats < 2)
            throw "Wrong number of rate categories for -cmax";
    } else if (option_is(arg, {"-start_subst", "--start_subst"})) {
        params.start_subst = next_option_value(argc, argv, cnt, "Use -start_subst <substitution matrix + freq>");
    } else if (option_is(arg, {"-skip-opt-combin-subst", "--skip-opt-combin-subst"})) {
        // The option asks to skip a step, so it clears the flag that asks for it.
        params.check_combin_q_mat = false;
    } else if (option_is(arg, {"-qmax", "--qmax"})) {
        params.max_mix_cats = convert_int(next_option_value(argc, argv, cnt, "Use -qmax <#max_mix_classes>"));
        if (params.max_mix_cats < 2)
            throw "Wrong number of classes in mixture for -qmax. Must be at least 2";
    } else if (option_is(arg, {"-mrate-twice", "--mrate-twice"})) {
        // Only 0 and 1 pass, and the number becomes a bool after the test. Through a plain
        // conversion a value such as 2 would count as true without any message.
        int twice = convert_int(next_option_value(argc, argv, cnt, "Use -mrate-twice <0|1>"));
        if (twice != 0 && twice != 1)
            throw "Wrong option for -mrate-twice. Only 0 or 1 is allowed.";
        params.opt_rhas_again = twice == 1;
    } else if (option_is(arg, {"-lrt", "--lrt"})) {
        params.opt_qmix_pthres = convert_double(next_option_value(argc, argv, cnt, "Use -lrt <p-value threshold>"));
        // The threshold may be 1 but not 0.
        if (params.opt_qmix_pthres <= 0 || params.opt_qmix_pthres > 1)
            throw "Wrong p-value threshold for -opt_qmix_pthres. Must be between 0.0 and 1.0";
        // Giving a threshold also selects the criterion that uses it. The line comes after the
        // range check, so a refused threshold leaves the criterion unchanged.
        params.opt_qmix_criteria = 1;
    } else if (option_is(arg, {"-a"})) {
        params.gamma_shape = convert_double(next_option_value(argc, argv, cnt, "Use -a <gamma_shape>"));
        // The shape has to be above 0, and -amin applies the same rule to the lower limit. The two
        // are stored apart and are not compared with each other here.
        if (params.gamma_shape <= 0)
            throw "Wrong gamma shape parameter (alpha)";
    } else if (option_is(arg, {"-amin", "--alpha-min"})) {
        params.min_gamma_shape = convert_double(next_option_value(argc, argv, cnt, "Use -amin <min_gamma_shape>"));
        if (params.min_gamma_shape <= 0)
            throw "Wrong minimum gamma shape parameter (alpha)";
    } else if (option_is(arg, {"-gmean", "--gamma-mean"})) {
        // Mean and median are the two values of one flag, so the later of -gmean and -gmedian
        // wins.
        params.gamma_median = false;
    } else if (option_is(arg, {"-gmedian", "--gamma-median"})) {
        params.gamma_median = true;
    } else if (option_is(arg, {"-i"})) {
        params.p_invar_sites = convert_double(next_option_value(argc, argv, cnt, "Use -i <p_invar_sites>"));
        if (params.p_invar_sites < 0)
            throw "Wrong number of proportion of invariable sites";
    } else if (option_is(arg, {"-optfromgiven"})) {
        params.optimize_from_given_params = true;
    } else if (option_is(arg, {"-hmmster", "-hmmster{sm}"})) {
        // Plain -hmmster is a short form of the {sm} variant. The three flags are passed by
        // position in the order same model, gamma model, tree model; swapping two of them would
        // still compile and select another variant.
        select_hmm(params, true, false, false);
    } else if (option_is(arg, {"-hmmster{gm}"})) {
        select_hmm(params, false, true, false);
    } else if (option_is(arg, {"-hmmster{tm}"})) {
        select_hmm(params, false, false, true);
    } else if (option_is(arg, {"-hmm_min_stran"})) {
        params.hmm_min_stran = convert_double(next_option_value(
            argc, argv, cnt, "Use -hmm_min_stran <minimum HMM same-category transition probability>"));
        // 0 is accepted and 1 is not: a minimum probability of 1 for staying in the same category
        // would leave no room for a change of category.
        if (params.hmm_min_stran < 0 || params.hmm_min_stran >= 1)
            throw "Wrong probability for -hmm_min_stran";
    } else if (option_is(arg, {"-hmm_no_avg_brlen"})) {
        params.hmm_no_avg_brlen = true;
    } else if (option_is(arg, {"-tmix_opt_method"})) {
        params.treemix_optimize_method =
            next_option_value(argc, argv, cnt, "Use -tmix_opt_method <hmm/hmm2mast/mast2hmm/mast>");
        // The reference only shortens the test below. The value is already stored at this point,
        // so an unknown method is in params when the throw happens.
        const std::string &method = params.treemix_optimize_method;
        if (method != "hmm" && method != "hmm2mast" && method != "mast" && method != "mast2hmm" && method != "hmast")
            throw "Wrong value for -tmix_opt_method";
    } else {
        return false;
    }
    return true;
}

// Covers the optimisers, the limits on branch lengths and the rules for stopping the search.
// Several options here call fix_branch_lengths or compare with fields it sets, so the order on the
// command line can change the result.
bool parseOptimiserOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-brent"})) {
        params.optimize_by_newton = false;
    } else if (option_is(arg, {"-jointopt"})) {
        // -jointopt and -brent_ginvar set and clear one flag, so the later one wins; -brent has a
        // flag of its own.
        params.optimize_model_rate_joint = true;
    } else if (option_is(arg, {"-brent_ginvar"})) {
        params.optimize_model_rate_joint = false;
    } else if (option_is(arg, {"-fixbr", "-blfix"})) {
        fix_branch_lengths(params, 1);
    } else if (option_is(arg, {"-blscale"})) {
        fix_branch_lengths(params, 2);
    } else if (option_is(arg, {"-blmin"})) {
        params.min_branch_length = convert_double(next_option_value(argc, argv, cnt, "Use -blmin <min_branch_length>"));
        // Negative, zero and too large values are told apart so that each gets its own message.
        // Zero is refused because the computation runs into numerical trouble with it, as the
        // message says.
        if (params.min_branch_length < 0)
            throw "Negative -blmin not allowed!";
        if (params.min_branch_length == 0)
            throw "Zero -blmin is not allowed due to numerical problems";
        if (params.min_branch_length > 0.1)
            throw "-blmin must be < 0.1";
    } else if (option_is(arg, {"-blmax"})) {
        params.max_branch_length = convert_double(next_option_value(argc, argv, cnt, "Use -blmax <max_branch_length>"));
        // 0.5 itself is accepted. As -blmin refuses anything above 0.1, a minimum and a maximum
        // given on the command line cannot cross, and no comparison between the two is needed.
        if (params.max_branch_length < 0.5)
            throw "-blmax smaller than 0.5 is not allowed";
    } else if (option_is(arg, {"--show-lh"})) {
        // --show-lh is a bundle: branch lengths fixed with mode 1, identical sequences kept, the
        // checkpoint ignored and the highest verbosity used here. A later -quiet lowers the
        // verbosity again without undoing the other three.
        fix_branch_lengths(params, 1);
        params.remove_identical_seqs = false;
        params.ignore_checkpoint = true;
        verbose_mode = VB_DEBUG;
    } else if (option_is(arg, {"-sr"})) {
        params.max_iterations = read_max_iterations(argc, argv, cnt, "Use -sr <#max_iteration>", params);
        // This is what sets -sr apart from -nm, which stores the maximum and leaves the stopping
        // rule alone. "-blfix -nm 5" keeps STOP_FIXED_ITERATIONS, while "-blfix -sr 5" ends with
        // STOP_BY_PREDICTION.
        params.stop_condition = STOP_BY_PREDICTION;
    } else if (option_is(arg, {"-nm", "--nmax"})) {
        params.max_iterations = read_max_iterations(argc, argv, cnt, "Use -nm <#max_iteration>", params);
    } else if (option_is(arg, {"-sc"})) {
        params.stop_confidence = convert_double(next_option_value(argc, argv, cnt, "Use -sc <stop_confidence_value>"));
        // Both ends are excluded: 0.5 and 1 throw, 0.95 passes.
        if (params.stop_confidence <= 0.5 || params.stop_confidence >= 1)
            throw "Stop confidence value must be in range (0.5,1)";
    } else if (option_is(arg, {"--runs"})) {
        params.num_runs = convert_int(next_option_value(argc, argv, cnt, "Use --runs <number_of_runs>"));
        // At least one run is needed, so 0 throws.
        if (params.num_runs < 1)
            throw "Positive --runs please";
    } else if (option_is(arg, {"-gurobi"})) {
        params.gurobi_solver = true;
    } else if (option_is(arg, {"-gthreads"})) {
        int threads = convert_int(next_option_value(argc, argv, cnt, "Use -gthreads <gurobi_threads>"));
        if (threads == 0)
            throw "Wrong number of threads";
        params.gurobi_solver = true;
        params.gurobi_threads = threads != 0;
    } else {
        return false;
    }
    return true;
}

// Covers the standard bootstrap and jackknife, the tree files to write and the distances between
// trees. The bootstrap branches set several fields whose final values depend on the number of
// samples, so their inner order matters.
bool parseBootstrapAndTreeOutputOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    // Six spellings share this branch because they differ in two points only: whether the ML tree
    // is computed and whether sites are resampled by jackknife. arg is tested again inside to tell
    // them apart, which works because it still points at the option after the value has been read.
    if (option_is(arg, {"-b", "--boot", "-j", "--jack", "-bo", "--bonly"})) {
        // "-b 100" sets multi_tree, asks for a consensus tree and leaves compute_ml_tree alone.
        // "-bo 100" clears compute_ml_tree and leaves consensus_type alone. "-j 100" does the same
        // as -b and also fills the jackknife proportion if it is still 0.
        params.multi_tree = true;
        if (option_is(arg, {"-bo", "--bonly"}))
            params.compute_ml_tree = false;
        else
            params.consensus_type = CONSENSUS_TREE;
        // The default of one half is used only while the proportion is 0.0, so a value already set
        // is not overwritten.
        if (option_is(arg, {"-j", "--jack"}) && params.jackknife_prop == 0.0)
            params.jackknife_prop = 0.5;
        params.num_bootstrap_samples = read_bootstrap_samples(argc, argv, cnt, "Use -b <num_bootstrap_samples>");
        // A single replicate yields no consensus.
        if (params.num_bootstrap_samples == 1) {
            // This has to come after the assignments above: for "-b 1" consensus_type was just set
            // to CONSENSUS_TREE and is now taken back. The ML tree is dropped as well, so -b 1 and
            // -bo 1 end with the same settings.
            params.compute_ml_tree = false;
            params.consensus_type = CONSENSUS_NONE;
        }
    } else if (option_is(arg, {"--bsam", "-bsam", "--sampling"})) {
        params.bootstrap_spec = next_option_value(argc, argv, cnt, "Use -bsam <bootstrap_specification>");
        // A resampling specification also keeps empty sequences from being removed. The
        // specification itself is stored as text and not checked here.
        params.remove_empty_seq = false;
    } else if (option_is(arg, {"--subsample"})) {
        params.subsampling = convert_int(next_option_value(argc, argv, cnt, "Use --subsample NUM"));
    } else if (option_is(arg, {"--subsample-seed"})) {
        params.subsampling_seed = convert_int(next_option_value(argc, argv, cnt, "Use --subsample-seed <random_seed>"));
    } else if (option_is(arg, {"--tbe"})) {
        // --tbe and --tbe-raw store 1 and 2 in one field, so they replace each other.
        params.transfer_bootstrap = 1;
    } else if (option_is(arg, {"--tbe-raw"})) {
        params.transfer_bootstrap = 2;
    } else if (option_is(arg, {"-bc", "--bcon"})) {
        params.multi_tree = true;
        params.compute_ml_tree = false;
        params.num_bootstrap_samples = read_bootstrap_samples(argc, argv, cnt, "Use -bc <num_bootstrap_samples>");
        // A consensus is requested only for two or more samples. With "-bc 1" the field is left as
        // it was, in contrast to -b 1, which resets it to CONSENSUS_NONE.
        if (params.num_bootstrap_samples != 1)
            params.consensus_type = CONSENSUS_TREE;
    } else if (option_is(arg, {"-orlpars"})) {
        params.orl_pars_mode = 1;
    } else if (option_is(arg, {"-orl"})) {
        params.orl_mode = true;
    } else if (option_is(arg, {"-wct"})) {
        params.write_candidate_trees = true;
    } else if (option_is(arg, {"-wt", "--treels"})) {
        // write_intermediate_trees is a level from 1 to 3. -wt and -wtc both store 1 and differ in
        // that -wtc also prints the likelihoods; -wt2 and -wt3 raise the level and print them too.
        params.write_intermediate_trees = 1;
    } else if (option_is(arg, {"-wdt"})) {
        params.write_uniq_trees = true;
    } else if (option_is(arg, {"-wtc"})) {
        params.write_intermediate_trees = 1;
        params.print_tree_lh = true;
    } else if (option_is(arg, {"-wt2"})) {
        params.write_intermediate_trees = 2;
        params.print_tree_lh = true;
    } else if (option_is(arg, {"-wt3"})) {
        params.write_intermediate_trees = 3;
        params.print_tree_lh = true;
    } else if (option_is(arg, {"-wbl"})) {
        params.print_branch_lengths = true;
    } else if (option_is(arg, {"-wit"})) {
        params.write_init_tree = true;
    } else if (option_is(arg, {"--write-branches"})) {
        params.write_branches = true;
    } else if (option_is(arg, {"-rf_all", "--tree-dist-all"})) {
        // rf_dist_mode holds one kind of comparison: 2 for all pairs, 1 for adjacent trees, 3 and
        // 4 for comparisons with a second tree file. The modes 1 and 2 take no value, so they
        // leave second_tree alone.
        params.rf_dist_mode = 2;
    } else if (option_is(arg, {"-rf_adj"})) {
        params.rf_dist_mode = 1;
    } else if (option_is(arg, {"-rf", "--tree-dist"})) {
        params.second_tree = next_option_value(argc, argv, cnt, "Use -rf <second_tree>");
        params.rf_dist_mode = 3;
    } else if (option_is(arg, {"-rf1", "--tree-dist1"})) {
        params.second_tree = next_option_value(argc, argv, cnt, "Use --tree-dist1 <second_tree>");
        params.rf_dist_mode = 3;
        // -rf1 uses the same mode 3 as -rf; this flag is the only difference between them.
        params.rf_same_pair = true;
    } else if (option_is(arg, {"-rf2", "--tree-dist2"})) {
        params.second_tree = next_option_value(argc, argv, cnt, "Use -rf2 <second_tree>");
        params.rf_dist_mode = 4;
    } else if (option_is(arg, {"--normalize-dist"})) {
        params.normalize_tree_dist = true;
    } else {
        return false;
    }
    return true;
}

// Replicate counts of the branch tests: 0, or at least 1000.
bool is_replicate_count(int replicates) { return replicates == 0 || replicates >= 1000; }

// Covers the branch tests and the output files per site or per partition. Some fields hold a
// single choice, where the last option wins; others are bit sets, where options add up. Check
// which kind a field is before adding an option that writes it.
bool parseBranchTestAndSiteOutputOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-aLRT"})) {
        const char *usage = "Use -aLRT <threshold%> <#replicates>";
        // The threshold is read first and the replicates second. Both stay in locals until the
        // tests have passed, so a refused pair changes neither field.
        int threshold = convert_int(next_option_value(argc, argv, cnt, usage));
        int replicates = convert_int(next_option_value(argc, argv, cnt, usage));
        if (threshold < 85 || threshold > 101)
            throw "aLRT threshold must be between 85 and 100";
        if (!is_replicate_count(replicates))
            throw "aLRT replicates must be at least 1000";
        params.aLRT_threshold = threshold;
        params.aLRT_replicates = replicates;
    } else if (option_is(arg, {"-alrt", "--alrt"})) {
        int replicates = convert_int(next_option_value(argc, argv, cnt, "Use -alrt <#replicates | 0>"));
        if (!is_replicate_count(replicates))
            throw "aLRT replicates must be at least 1000";
        // With 0 the parametric flag is set and aLRT_replicates is not touched; with 1000 or more
        // it is the other way round. "-alrt 0 -alrt 1000" therefore leaves both requests in place.
        if (replicates == 0)
            params.aLRT_test = true;
        else
            params.aLRT_replicates = replicates;
    } else if (option_is(arg, {"-abayes", "--abayes"})) {
        params.aBayes_test = true;
    } else if (option_is(arg, {"-lbp", "--lbp"})) {
        params.localbp_replicates = convert_int(next_option_value(argc, argv, cnt, "Use -lbp <#replicates>"));
        // 0 and 1000 pass, 500 throws. The count is already stored when the test runs.
        if (!is_replicate_count(params.localbp_replicates))
            throw "Local bootstrap (LBP) replicates must be at least 1000";
    } else if (option_is(arg, {"-wsl", "--sitelh"})) {
        // print_site_lh holds one level of detail, so -wsl, -wslg, -wslm and -wslmr replace one
        // another. Site probabilities have a separate field with the same kind of values, so
        // "-wslg -wspm" keeps both requests.
        params.print_site_lh = WSL_SITE;
    } else if (option_is(arg, {"-wpl", "--partlh"})) {
        params.print_partition_lh = true;
    } else if (option_is(arg, {"-wmp"})) {
        params.print_marginal_prob = true;
    } else if (option_is(arg, {"-wslg", "-wslr"})) {
        params.print_site_lh = WSL_RATECAT;
    } else if (option_is(arg, {"-wslm"})) {
        params.print_site_lh = WSL_MIXTURE;
    } else if (option_is(arg, {"-wslmr", "-wslrm"})) {
        params.print_site_lh = WSL_MIXTURE_RATECAT;
    } else if (option_is(arg, {"-wspr"})) {
        params.print_site_prob = WSL_RATECAT;
    } else if (option_is(arg, {"-wspm"})) {
        params.print_site_prob = WSL_MIXTURE;
    } else if (option_is(arg, {"-wspmr", "-wsprm"})) {
        params.print_site_prob = WSL_MIXTURE_RATECAT;
    } else if (option_is(arg, {"-asr", "--ancestral"})) {
        params.print_ancestral_sequence = 1;
        // Identical sequences are kept in the alignment for both kinds of ancestral
        // reconstruction. -asr stores 1 and -asr-joint stores 2 in the same field, so the later
        // one decides the kind.
        params.remove_identical_seqs = false;
    } else if (option_is(arg, {"-asr-min", "--asr-min"})) {
        params.min_ancestral_prob = convert_double(next_option_value(argc, argv, cnt, "Use -asr-min <probability>"));
        // Both ends are accepted; only values outside 0 to 1 throw.
        if (params.min_ancestral_prob < 0 || params.min_ancestral_prob > 1)
            throw "Minimum ancestral probability [-asr-min] must be between 0 and 1.0";
    } else if (option_is(arg, {"-asr-joint"})) {
        params.print_ancestral_sequence = 2;
        params.remove_identical_seqs = false;
    } else if (option_is(arg, {"-wsr", "--rate"})) {
        // The field is a bit set, so -wsr and --mlrate can be combined: starting from 0, the two
        // options give 1 | 2 = 3 in either order. A plain assignment would drop the first request.
        params.print_site_rate |= 1;
    } else if (option_is(arg, {"--mlrate"})) {
        params.print_site_rate |= 2;
    } else if (option_is(arg, {"-wsptrees"})) {
        params.print_trees_site_posterior = 1;
    } else if (option_is(arg, {"-wsf"})) {
        // Unlike the rates above, this is a plain assignment: -wsf stores 1 and --freq-max stores
        // 2, and the later one wins.
        params.print_site_state_freq = 1;
    } else if (option_is(arg, {"--freq-max", "-fmax"})) {
        params.print_site_state_freq = 2;
    } else if (option_is(arg, {"-wba"})) {
        params.print_bootaln = true;
    } else if (option_is(arg, {"-wbsf"})) {
        params.print_boot_site_freq = true;
    } else if (option_is(arg, {"-wsa"})) {
        params.print_subaln = true;
    } else if (option_is(arg, {"-wtl"})) {
        params.print_tree_lh = true;
    } else if (option_is(arg, {"-wpi"})) {
        // -wpi writes the concatenated alignment too (the writers read print_partition_info as
        // asking for it): print_conaln stays what -wca says, so that each option given can be
        // told apart where it does not apply
        params.print_partition_info = true;
    } else if (option_is(arg, {"-wca"})) {
        params.print_conaln = true;
    } else if (option_is(arg, {"-wsplits"})) {
        params.print_splits_file = true;
    } else if (option_is(arg, {"--no-splits.nex"})) {
        // The flag is cleared here, and it is a different field from the one -wsplits sets, so the
        // two outputs are controlled independently.
        params.print_splits_nex_file = false;
    } else if (option_is(arg, {"-ns"})) {
        int simulations = convert_int(next_option_value(argc, argv, cnt, "Use -ns <num_simulations>"));
        // The count is checked before it is stored; at least one simulation is required.
        if (simulations < 1)
            throw "Wrong number of simulations for WH-test";
        params.whtest_simulations = simulations;
    } else if (option_is(arg, {"-mr"})) {
        params.rate_file = next_option_value(argc, argv, cnt, "Use -mr <rate_file>");
    } else if (option_is(arg, {"-cat_mean"})) {
        // The three -cat options each change one bit and leave the others alone, so their order
        // does not matter. Starting from 5, -cat_mean gives 5 | 2 = 7, -cat_nolog then clears bit
        // 1 and gives 6, and -cat_site clears bit 4 and gives 2.
        params.mcat_type |= 2;
    } else if (option_is(arg, {"-cat_nolog"})) {
        params.mcat_type &= ~1;
    } else if (option_is(arg, {"-cat_site"})) {
        params.mcat_type &= ~4;
    } else if (option_is(arg, {"-vesk"})) {
        params.do_pars_multistate = true;
        // Ignoring the checkpoint is part of this option, as it is of --show-lh, so state saved by
        // an earlier run is not picked up.
        params.ignore_checkpoint = true;
    } else if (option_is(arg, {"-pval"})) {
        params.gene_pvalue_file = next_option_value(argc, argv, cnt, "Use -pval <gene_pvalue_file>");
    } else if (option_is(arg, {"-nnitest"})) {
        params.testNNI = true;
    } else if (option_is(arg, {"-anni"})) {
        params.approximate_nni = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

bool parseModelOptions(int argc, char *argv[], int &cnt, Params &params) {
    // The parsers are tried from left to right and the first true ends the chain. One that does
    // not know the option returns false with cnt and params unchanged, so the next one sees the
    // same argument. If the last one returns false too, the caller learns that the option is not a
    // model option. Exceptions from a bad value pass straight through.
    return parseRateAndFrequencyOptions(argc, argv, cnt, params) || parseOptimiserOptions(argc, argv, cnt, params) ||
           parseBootstrapAndTreeOutputOptions(argc, argv, cnt, params) ||
           parseBranchTestAndSiteOutputOptions(argc, argv, cnt, params);
}
