// Command-line options of the help screens and verbosity, phylogenetic diversity, rooting,
// distances, random trees, support values and concordance factors, consensus and tree-set
// summaries, the alignment file, symmetry tests and topology tests.
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

#include "utils/banner.h"
#include "utils/commandline.h"
#include "utils/helpscreens.h"
#include "utils/morvaneerror.h"
#include "utils/tools.h"

namespace {

// An integer option whose value is stored together with a random-tree shape.
bool random_tree_size(const char *arg, int argc, char *argv[], int &cnt, Params &params) {
    // Each row ties one option to the shape it selects and to the usage text that goes with
    // reading its value. Because the three stay together, another shape with a taxon count needs
    // one more row and no change to the loop.
    struct Shape {
        const char *option;
        int tree_gen;
        const char *usage;
    };
    // The first row, -r, is also the beginning of the other five spellings. The lookup therefore
    // relies on option_is comparing the whole word: a prefix match would take -rcat for -r.
    static const Shape SHAPES[] = {{"-r", YULE_HARDING, "Use -r <num_taxa>"},
                                   {"-rstar", STAR_TREE, "Use -rstar <num_taxa>"},
                                   {"-ru", UNIFORM_TREE, "Use -ru <num_taxa>"},
                                   {"-rcat", CATERPILLAR_TREE, "Use -rcat <num_taxa>"},
                                   {"-rbal", BALANCED_TREE, "Use -rbal <num_taxa>"},
                                   {"-rcsg", CIRCULAR_SPLIT_GRAPH, "Use -rcsg <num_taxa>"}};
    // The first match ends the search. For "-rcat 20" three rows fail, then the fourth stores 20
    // in sub_size and CATERPILLAR_TREE in tree_gen and returns true.
    for (const Shape &shape : SHAPES) {
        if (option_is(arg, {shape.option})) {
            // The value is read only after a row has matched, because next_option_value takes cnt
            // by reference and moves it on. Reading for a row that does not match would swallow an
            // argument that belongs to another option. sub_size is also filled by -k, so the later
            // of the two options on the command line decides it.
            params.sub_size = convert_int(next_option_value(argc, argv, cnt, shape.usage));
            params.tree_gen = shape.tree_gen;
            return true;
        }
    }
    // On this path cnt and params are still as the caller passed them, so parseRandomTreeOptions
    // can go on to test its own options against the same argument.
    return false;
}

// Prints a help or version screen, or sets the verbosity. The verbosity goes to the global
// verbose_mode and not to a field of params, and -quiet in parseSummaryOptions writes the same
// variable, so the last such option on the command line decides.
bool parseHelpOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-h", "--help"})) {
        // The second argument is itself a test of the spelling: --help passes true and -h passes
        // false. The two share a branch but ask for different forms of the screen; -ho and -?
        // repeat the false form, -hh and -hhh the true one.
        usage_morvane(argv, option_is(arg, {"--help"}));
    } else if (option_is(arg, {"-V", "-version", "--version"})) {
        printCopyright(std::cout);
        // The version request leaves by exception and not by returning true, so the caller does
        // not carry on with the next argument. The text has to be printed before this line, since
        // nothing after a throw runs.
        throw MorvaneError::finished();
    } else if (option_is(arg, {"-ho", "-?"})) {
        usage_morvane(argv, false);
    } else if (option_is(arg, {"-hh", "-hhh"})) {
        usage_morvane(argv, true);
    } else if (option_is(arg, {"-v0"})) {
        verbose_mode = VB_QUIET;
    } else if (option_is(arg, {"-v", "--verbose"})) {
        verbose_mode = VB_MED;
    } else if (option_is(arg, {"-vv", "-v2"})) {
        verbose_mode = VB_MAX;
    } else if (option_is(arg, {"-vvv", "-v3"})) {
        verbose_mode = VB_DEBUG;
    } else {
        // Only an argument that matched no branch gets here. The caller reads false as "not mine"
        // and offers the same argument to the next parser.
        return false;
    }
    return true;
}

// Compares the argument with one branch after another and stops at the first match. A bad value
// leaves by throwing a const char* message. Several branches store first and check afterwards, so
// params may hold the refused value once such a throw has happened; do not go on using it after
// catching one.
bool parseDiversityOptions(int argc, char *argv[], int &cnt, Params &params) {
    // arg keeps pointing at the option text even after next_option_value has moved cnt to the
    // value, so a branch may still use the spelling the user typed.
    const char *arg = argv[cnt];
    if (option_is(arg, {"-k"})) {
        // One value fills three fields through convert_range: the two ends in min_size and
        // sub_size, and the step in step_size. -mk writes min_size again on its own, so an -mk
        // given after -k replaces the lower end, while one given before it is overwritten.
        convert_range(next_option_value(argc, argv, cnt, "Use -k <num_taxa>"), params.min_size, params.sub_size,
                      params.step_size);
        // This copy has to follow convert_range, which fills min_size; placed earlier it would
        // take the previous value. It is made once, so a later -mk changes min_size but leaves
        // k_representative as it is here.
        params.k_representative = params.min_size;
    } else if (option_is(arg, {"-pre", "--prefix"})) {
        params.out_prefix = next_option_value(argc, argv, cnt, "Use -pre <output_prefix>");
    } else if (option_is(arg, {"-pp"})) {
        convert_range(next_option_value(argc, argv, cnt, "Use -pp <pd_proportion>"), params.min_proportion,
                      params.pd_proportion, params.step_proportion);
        // The limits themselves are accepted: a pd_proportion of 0 or 1 passes, while 1.5 throws.
        if (params.pd_proportion < 0 || params.pd_proportion > 1)
            throw "PD proportion must be between 0 and 1";
    } else if (option_is(arg, {"-mk"})) {
        params.min_size = convert_int(next_option_value(argc, argv, cnt, "Use -mk <min_taxa>"));
    } else if (option_is(arg, {"-bud"})) {
        // As with -k, one value fills a minimum, a maximum and a step. -mb writes min_budget alone
        // and so has to come after -bud to have an effect.
        convert_range(next_option_value(argc, argv, cnt, "Use -bud <budget>"), params.min_budget, params.budget,
                      params.step_budget);
    } else if (option_is(arg, {"-mb"})) {
        params.min_budget = convert_int(next_option_value(argc, argv, cnt, "Use -mb <min_budget>"));
    } else if (option_is(arg, {"-o"})) {
        params.root = next_option_value(argc, argv, cnt, "Use -o <taxon>");
    } else if (option_is(arg, {"-optalg"})) {
        params.optimize_alg_freerate = next_option_value(argc, argv, cnt, "Use -opt_alg <1-BFGS|2-BFGS|EM>");
    } else if (option_is(arg, {"-optlen"})) {
        params.optimize_alg_mixlen = next_option_value(argc, argv, cnt, "Use -optlen <BFGS|EM>");
    } else if (option_is(arg, {"-optalg_gammai"})) {
        params.optimize_alg_gammai = next_option_value(argc, argv, cnt, "Use -optalg_gammai <Brent|BFGS|EM>");
    } else if (option_is(arg, {"-optalg_treeweight"})) {
        params.optimize_alg_treeweight = next_option_value(argc, argv, cnt, "Use -optalg_treeweight <BFGS|EM>");
    } else if (option_is(arg, {"-optalg_qmix"})) {
        std::string value = next_option_value(argc, argv, cnt, "Use -optalg_qmix <BFGS|EM>");
        // The value is held as a std::string so that != compares characters; on two char pointers
        // it would compare addresses. The test comes before the store, so a refused name never
        // reaches params.
        if (value != "BFGS" && value != "EM")
            throw "Invalid option for -optalg_qmix : use 'BFGS' or 'EM'";
        params.optimize_alg_qmix = value;
    } else if (option_is(arg, {"-init_nucl_freq", "--init_nucl_freq"})) {
        const char *usage = "Use -init_nucl_freq <0|1|2>";
        params.init_nucl_freq = convert_int(next_option_value(argc, argv, cnt, usage));
        if (params.init_nucl_freq > 2)
            throw usage;
    } else if (option_is(arg, {"--link-exchange-rates", "--link-exchange"})) {
        // One switch presets three fields. A --reset-method or -optalg_qmix given later replaces
        // its preset, while one given earlier is overwritten here. For example, "--link-exchange
        // --reset-method random" ends with "random", and the reverse order ends with "const".
        params.link_exchange_rates = true;
        params.reset_method = "const";
        params.optimize_alg_qmix = "EM";
    } else if (option_is(arg, {"--gtr20-model", "--init-exchange"})) {
        // The usage text is built from arg, so it names whichever of the two spellings was typed.
        // The model name passes through upper_case before it is stored, which spares later
        // comparisons from dealing with mixed case.
        params.gtr20_model =
            upper_case(next_option_value(argc, argv, cnt, std::string("Use ") + arg + " <protein model name>"));
    } else if (option_is(arg, {"--guess-multiplier"})) {
        params.guess_multiplier = convert_double(next_option_value(argc, argv, cnt, "Use --guess-multiplier <value>"));
    } else if (option_is(arg, {"--reset-method"})) {
        std::string value = next_option_value(argc, argv, cnt, "Use --reset-method <const/random>");
        // Only the two lower-case words pass, compared exactly, so "Const" is refused. The field
        // is written after the test.
        if (value != "const" && value != "random")
            throw "Invalid option for --reset-method : use 'const' or 'random'";
        params.reset_method = value;
    } else if (option_is(arg, {"-root", "-rooted"})) {
        // Sets only the flag; the outgroup taxon given with -o goes to params.root, and neither
        // option touches the other's field.
        params.is_rooted = true;
    } else if (option_is(arg, {"--root-dist"})) {
        params.root_move_dist =
            convert_int(next_option_value(argc, argv, cnt, "Use --root-dist <maximum-root-move-distance>"));
    } else if (option_is(arg, {"--root-find"})) {
        params.root_find = true;
    } else if (option_is(arg, {"--root-test"})) {
        params.root_test = true;
    } else if (option_is(arg, {"-all"})) {
        params.find_all = true;
    } else if (option_is(arg, {"--greedy"})) {
        // run_mode holds a single choice. --greedy, -pr, -dd, -dist, -exhaust, -stats, -taxa,
        // -area, -scalebranch, -scalenode, -lp and -lpbin overwrite one another without a conflict
        // check, so the last one given decides what is run.
        params.run_mode = RUN_GREEDY;
    } else if (option_is(arg, {"-pr", "--pruning"})) {
        params.run_mode = RUN_PRUNING;
    } else if (option_is(arg, {"-e"})) {
        params.scaling_file = next_option_value(argc, argv, cnt, "Use -e <file>");
    } else if (option_is(arg, {"-if"})) {
        params.pdtaxa_file = next_option_value(argc, argv, cnt, "Use -if <file>");
    } else if (option_is(arg, {"-nni_nr_step"})) {
        // This setting lives in a global variable and not in params, so copying or resetting a
        // Params object does not carry it along.
        NNI_MAX_NR_STEP = convert_int(next_option_value(argc, argv, cnt, "Use -nni_nr_step <newton_raphson_steps>"));
    } else if (option_is(arg, {"-ia"})) {
        params.areas_boundary_file = next_option_value(argc, argv, cnt, "Use -ia <file>");
    } else if (option_is(arg, {"-u"})) {
        params.budget_file = next_option_value(argc, argv, cnt, "Use -u <file>");
    } else if (option_is(arg, {"-dd"})) {
        // The mode is set before the sample size is read. A failure in reading the number
        // therefore leaves run_mode already changed.
        params.run_mode = RUN_RANDOM_SETS;
        params.sample_size = convert_int(next_option_value(argc, argv, cnt, "Use -dd <sample_size>"));
    } else if (option_is(arg, {"-ts"})) {
        params.taxa_sets_file = next_option_value(argc, argv, cnt, "Use -ts <taxa_file>");
    } else if (option_is(arg, {"-bound"})) {
        params.boundary_file = next_option_value(argc, argv, cnt, "Use -bound <file>");
    } else if (option_is(arg, {"-blm"})) {
        params.boundary_modifier = convert_double(next_option_value(argc, argv, cnt, "Use -blm <boundary_modifier>"));
    } else if (option_is(arg, {"-dist", "-d"})) {
        // Naming a distance file also selects the mode. If another option that sets run_mode
        // follows, the mode changes but dist_file stays filled.
        params.run_mode = RUN_TREE_DISTANCES;
        params.dist_file = next_option_value(argc, argv, cnt, "Use -dist <distance_file>");
    } else if (option_is(arg, {"-djc"})) {
        // -djc clears its flag, while -dobs below sets a different one. The two do not exclude
        // each other: given together they leave compute_jc_dist false and compute_obs_dist true.
        params.compute_jc_dist = false;
    } else if (option_is(arg, {"-mlnj-only", "--mlnj-only"})) {
        params.ml_nj_only = true;
    } else if (option_is(arg, {"-dobs"})) {
        params.compute_obs_dist = true;
    } else if (option_is(arg, {"-experimental", "--experimental"})) {
        // --no-experimental writes the same flag with the opposite value, so the later of the two
        // wins.
        params.experimental = true;
    } else if (option_is(arg, {"--no-experimental"})) {
        params.experimental = false;
    } else {
        return false;
    }
    return true;
}

// Options that describe a random tree: its shape in tree_gen, its size in sub_size, and its branch
// lengths. The table lookup runs first and the remaining branches cover options with another kind
// of value or with several. tree_gen has one slot, so the last option that sets a shape wins.
bool parseRandomTreeOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (random_tree_size(arg, argc, argv, cnt, params)) {
        return true;
    } else if (option_is(arg, {"-rs"})) {
        // The alignment goes into the field that --aln and -s also fill, so only one alignment
        // name survives. No taxon count is read here, unlike with -r, which selects the same
        // shape.
        params.aln_file = next_option_value(argc, argv, cnt, "Use -rs <alignment_file>");
        params.tree_gen = YULE_HARDING;
    } else if (option_is(arg, {"-rbd"})) {
        const char *usage = "Use -rbd {<birth_rate>,<death_rate>} <num_taxa>";
        // The option takes two arguments: the two rates as one word, then the number of taxa. They
        // have to be read in this order, because each call of next_option_value moves cnt on by
        // one value.
        std::string rates = next_option_value(argc, argv, cnt, usage);
        // The rates are taken apart before the taxon count is read, and the helper is handed both
        // messages it may need: the usage text and the one for the birth rate.
        read_birth_death_rates(rates, usage, "<birth_rate> must be positive", params);
        params.sub_size = convert_int(next_option_value(argc, argv, cnt, usage));
        params.tree_gen = BIRTH_DEATH_TREE;
    } else if (option_is(arg, {"--rand"})) {
        // Chooses a shape without reading a size, so sub_size stays as other options left it. The
        // four codes must be typed in capitals; anything else throws.
        std::string value = next_option_value(argc, argv, cnt, "Use -rand UNI | CAT | BAL | NET");
        if (value == "UNI")
            params.tree_gen = UNIFORM_TREE;
        else if (value == "CAT")
            params.tree_gen = CATERPILLAR_TREE;
        else if (value == "BAL")
            params.tree_gen = BALANCED_TREE;
        else if (value == "NET")
            params.tree_gen = CIRCULAR_SPLIT_GRAPH;
        else
            throw "wrong --rand option";
    } else if (option_is(arg, {"--keep-ident", "-keep-ident"})) {
        // The option says "keep" but the field says "remove", hence false. --show-lh, -asr and
        // -asr-joint clear the same field as a side effect.
        params.remove_identical_seqs = false;
    } else if (option_is(arg, {"-rpam"})) {
        params.num_splits = convert_int(next_option_value(argc, argv, cnt, "Use -rpam <num_splits>"));
    } else if (option_is(arg, {"-rlen", "--rlen"})) {
        // Three separate arguments follow the option, in the order minimum, mean, maximum. With
        // "-rlen 0.01 0.1 1" the calls store 0.01, 0.1 and 1. Swapping two of these lines would
        // silently swap the meaning of what users type.
        const char *usage = "Use -rlen <min_len> <mean_len> <max_len>";
        params.min_len = convert_double(next_option_value(argc, argv, cnt, usage));
        params.mean_len = convert_double(next_option_value(argc, argv, cnt, usage));
        params.max_len = convert_double(next_option_value(argc, argv, cnt, usage));
    } else if (option_is(arg, {"-rzero"})) {
        // Zero is allowed and means that no branch is asked for; only a negative count throws.
        params.num_zero_len = convert_int(next_option_value(argc, argv, cnt, "Use -rzero <num_zero_branch>"));
        if (params.num_zero_len < 0)
            throw "num_zero_len must not be negative";
    } else if (option_is(arg, {"-rset"})) {
        const char *usage = "Use -rset <overlap> <outfile>";
        // The overlap comes first and the file name second. The name goes into taxa_sets_file, the
        // field that -ts also fills, so the two options replace each other's file. tree_gen then
        // holds TAXA_SET, and a tree shape chosen earlier is lost.
        params.overlap = convert_int(next_option_value(argc, argv, cnt, usage));
        params.taxa_sets_file = next_option_value(argc, argv, cnt, usage);
        params.tree_gen = TAXA_SET;
    } else if (option_is(arg, {"-rep"})) {
        params.repeated_time = convert_int(next_option_value(argc, argv, cnt, "Use -rep <repeated_times>"));
    } else if (option_is(arg, {"-lim"})) {
        params.pd_limit = convert_int(next_option_value(argc, argv, cnt, "Use -lim <pd_limit>"));
    } else if (option_is(arg, {"-noout"})) {
        // -noout, -1out and -oldout write the same field, so the last one counts. -nexout has a
        // flag of its own and combines with any of them.
        params.nr_output = 0;
    } else if (option_is(arg, {"-1out"})) {
        params.nr_output = 1;
    } else if (option_is(arg, {"-oldout"})) {
        params.nr_output = 100;
    } else if (option_is(arg, {"-nexout"})) {
        params.nexus_output = true;
    } else if (option_is(arg, {"-exhaust"})) {
        params.run_mode = RUN_EXHAUSTIVE;
    } else if (option_is(arg, {"-seed", "--seed"})) {
        const char *usage = "Use -seed <random_seed>";
        int seed = convert_int(next_option_value(argc, argv, cnt, usage));
        // The most negative integer has no absolute value of the same type.
        if (seed == INT_MIN)
            throw usage;
        // The sign is dropped, so "-seed -5" and "-seed 5" both store 5. The test above keeps out
        // the one value for which std::abs is undefined.
        params.ran_seed = std::abs(seed);
    } else if (option_is(arg, {"-pdgain"})) {
        params.calc_pdgain = true;
    } else {
        return false;
    }
    return true;
}

// The options of concordance factors refuse each other in either order.
bool parseConcordanceOptions(int argc, char *argv[], int &cnt, Params &params) {
    // Two fields carry the conflict check. --gcf and --scf set consensus_type and refuse a
    // site_concordance_type other than 0; --ascf, --scfl and --scflg set that type and refuse
    // CONSENSUS_CONCORDANCE. For "--scfl 100 --gcf trees" the first option stores type 2 and the
    // second throws on it; in the reverse order --scfl throws on the consensus type. The check
    // relies on the type being 0 until one of these options sets it.
    const char *arg = argv[cnt];
    if (option_is(arg, {"--gcf"})) {
        // The value goes into a local first, so params is unchanged if the conflict test throws.
        char *value = next_option_value(argc, argv, cnt, "Use --gcf <user_trees_file>");
        if (params.site_concordance_type != 0)
            throw "Do not specify both --gcf and --scfl";
        // --scf sets the same consensus type and neither option tests for it, so --gcf and --scf
        // may be given together: one fills treeset_file, the other site_concordance.
        params.consensus_type = CONSENSUS_CONCORDANCE;
        params.treeset_file = value;
    } else if (option_is(arg, {"--scf"})) {
        // The count is read, tested for a conflict and then for its range before anything is
        // stored. A count of 1 is the smallest accepted; 0 throws.
        int quartets = convert_int(next_option_value(argc, argv, cnt, "Use --scf NUM_QUARTETS"));
        if (params.site_concordance_type != 0)
            throw "Do not specify both --scf and --scfl";
        if (quartets < 1)
            throw "Positive --scf please";
        params.consensus_type = CONSENSUS_CONCORDANCE;
        params.site_concordance = quartets;
    } else if (option_is(arg, {"--ascf"})) {
        int quartets = convert_int(next_option_value(argc, argv, cnt, "Use --ascf NUM_QUARTETS"));
        if (params.consensus_type == CONSENSUS_CONCORDANCE)
            throw "Do not specify both --scf and --ascf";
        if (quartets < 1)
            throw "Positive --ascf please";
        // The types 1, 2 and 3 tell --ascf, --scfl and --scflg apart, while the count goes into
        // the same site_concordance. These options test only consensus_type, so among themselves
        // the later one replaces both numbers.
        params.site_concordance_type = 1;
        params.site_concordance = quartets;
    } else if (option_is(arg, {"--bscf", "--scfl"})) {
        int quartets = convert_int(next_option_value(argc, argv, cnt, "Use --scfl NUM_QUARTETS"));
        if (params.consensus_type == CONSENSUS_CONCORDANCE)
            throw "Do not specify --scf or --gcf with --scfl";
        if (quartets < 1)
            throw "Positive --scfl please";
        params.site_concordance_type = 2;
        params.site_concordance = quartets;
    } else if (option_is(arg, {"--scflg"})) {
        int quartets = convert_int(next_option_value(argc, argv, cnt, "Use --scflg NUM_QUARTETS"));
        if (params.consensus_type == CONSENSUS_CONCORDANCE)
            throw "Do not specify --scf or --gcf with --scflg";
        if (quartets < 1)
            throw "Positive --scflg please";
        params.site_concordance_type = 3;
        params.site_concordance = quartets;
    } else if (option_is(arg, {"--scf1"})) {
        // This spelling is recognised only to be refused with a hint. Without the branch it would
        // be passed on as an unknown option and the user would not see the suggestion.
        throw "--scf1 option does not exist. Do you mean --scfl?";
    } else if (option_is(arg, {"--scf-part", "--cf-verbose"})) {
        params.site_concordance_partition = true;
    } else if (option_is(arg, {"--cf-quartet"})) {
        params.print_cf_quartets = true;
    } else if (option_is(arg, {"--df-tree"})) {
        params.print_df1_trees = true;
    } else if (option_is(arg, {"--qic"})) {
        params.internode_certainty = 1;
    } else {
        return false;
    }
    return true;
}

// Options for working on existing trees: support, consensus, comparison, scaling and thresholds.
// consensus_type has one slot, so of -sup, --rootstrap, -con, -net and -comp the last one given
// decides.
bool parseSummaryOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-sup", "--support"})) {
        // second_tree is shared with -comp and with the -rf options that take a file, so a later
        // one replaces the tree named here.
        params.second_tree = next_option_value(argc, argv, cnt, "Use -sup <target_tree_file>");
        params.consensus_type = CONSENSUS_ASSIGN_SUPPORT;
    } else if (option_is(arg, {"-suptag", "--suptag"})) {
        params.support_tag = next_option_value(argc, argv, cnt, "Use -suptag <tagname or ALL>");
    } else if (option_is(arg, {"-sup2"})) {
        // The option is recognised only to point to its replacement; the branch never stores
        // anything.
        throw "Deprecated -sup2 option, please use --gcf --tree FILE";
    } else if (option_is(arg, {"--rootstrap"})) {
        // treeset_file is also the target of --gcf and -z, so only the last tree file named
        // remains.
        params.treeset_file = next_option_value(argc, argv, cnt, "Use --rootstrap <user_trees_file>");
        params.consensus_type = CONSENSUS_ROOTSTRAP;
    } else if (parseConcordanceOptions(argc, argv, cnt, params)) {
        // The concordance parser has already read its value and stored the settings, or thrown, so
        // nothing is left to do. Had it returned false, cnt and params would be unchanged and the
        // chain would go on with the tests below.
        return true;
    } else if (option_is(arg, {"-treew"})) {
        params.tree_weight_file = next_option_value(argc, argv, cnt, "Use -treew <tree_weight_file>");
    } else if (option_is(arg, {"-con", "--con-tree"})) {
        params.consensus_type = CONSENSUS_TREE;
    } else if (option_is(arg, {"-net", "--con-net"})) {
        params.consensus_type = CONSENSUS_NETWORK;
    } else if (option_is(arg, {"-comp"})) {
        params.second_tree = next_option_value(argc, argv, cnt, "Use -comp <treefile>");
        params.consensus_type = CONSENSUS_COMPARE_TREES;
    } else if (option_is(arg, {"-stats"})) {
        params.run_mode = RUN_BRANCH_STATS;
    } else if (option_is(arg, {"-gbo"})) {
        params.siteLL_file = next_option_value(argc, argv, cnt, "Use -gbo <site likelihod file>");
    } else if (option_is(arg, {"-mprob"})) {
        params.mprob_ref_aln = next_option_value(argc, argv, cnt, "Use -mprob <ref_alignment>");
    } else if (option_is(arg, {"-min"})) {
        params.find_pd_min = true;
    } else if (option_is(arg, {"-excl"})) {
        params.exclusive_pd = true;
    } else if (option_is(arg, {"-endem"})) {
        params.endemic_pd = true;
    } else if (option_is(arg, {"-compl"})) {
        params.complement_area = next_option_value(argc, argv, cnt, "Use -compl <area_name>");
    } else if (option_is(arg, {"-cluster"})) {
        // The file and the clustering setting are stored together, so naming an order file is
        // enough to turn the setting on.
        params.taxa_order_file = next_option_value(argc, argv, cnt, "Use -cluster <taxa_order_file>");
        params.tree_clustering = 4;
    } else if (option_is(arg, {"-taxa"})) {
        params.run_mode = RUN_PRINT_TAXA;
    } else if (option_is(arg, {"-area"})) {
        params.run_mode = RUN_PRINT_AREAS;
    } else if (option_is(arg, {"-scale"})) {
        // -scale stores only the factor, while -scalebranch and -scalenode store the same field
        // and also choose a run mode. A later -scale therefore changes the factor of an earlier
        // -scalebranch without changing the mode.
        params.scaling_factor = convert_double(next_option_value(argc, argv, cnt, "Use -scale <scaling_factor>"));
    } else if (option_is(arg, {"-scaleg"})) {
        params.gene_scale_factor = convert_double(next_option_value(argc, argv, cnt, "Use -scaleg <gene_scale_factor>"));
    } else if (option_is(arg, {"-scalebranch"})) {
        params.run_mode = RUN_SCALE_BRANCHES;
        params.scaling_factor = convert_double(next_option_value(argc, argv, cnt, "Use -scalebranch <scaling_factor>"));
    } else if (option_is(arg, {"-scalenode"})) {
        params.run_mode = RUN_SCALE_NODES;
        params.scaling_factor = convert_double(next_option_value(argc, argv, cnt, "Use -scalenode <scaling_factor>"));
    } else if (option_is(arg, {"-prec"})) {
        params.numeric_precision = convert_int(next_option_value(argc, argv, cnt, "Use -prec <numeric_precision>"));
    } else if (option_is(arg, {"-lp"})) {
        params.run_mode = RUN_LINEAR_PROGRAM;
    } else if (option_is(arg, {"-lpbin"})) {
        params.run_mode = RUN_LINEAR_PROGRAM;
        // -lpbin is -lp plus this flag. Nothing here clears the flag again, so "-lpbin -lp" still
        // leaves it set.
        params.binary_programming = true;
    } else if (option_is(arg, {"-qp"})) {
        // Asking for this format also selects the solver, the same flag that -gurobi sets.
        params.gurobi_format = true;
        params.gurobi_solver = true;
    } else if (option_is(arg, {"-quiet", "--quiet"})) {
        verbose_mode = VB_QUIET;
    } else if (option_is(arg, {"-mult"})) {
        params.multi_tree = true;
    } else if (option_is(arg, {"-bi", "--burnin"})) {
        // Zero is a valid burn-in; only negative numbers throw.
        params.tree_burnin = convert_int(next_option_value(argc, argv, cnt, "Use -bi <burnin_value>"));
        if (params.tree_burnin < 0)
            throw "Burnin value must not be negative";
    } else if (option_is(arg, {"-tm"})) {
        params.tree_max_count = convert_int(next_option_value(argc, argv, cnt, "Use -tm <tree_max_count>"));
        if (params.tree_max_count < 0)
            throw "tree_max_count must not be negative";
    } else if (option_is(arg, {"-minsup", "--sup-min"})) {
        params.split_threshold = convert_double(next_option_value(argc, argv, cnt, "Use -minsup <split_threshold>"));
        // The threshold is a fraction and not a percentage: 0.5 passes, 50 throws. Both ends of
        // the range are accepted.
        if (params.split_threshold < 0 || params.split_threshold > 1)
            throw "Split threshold must be between 0 and 1";
    } else if (option_is(arg, {"-minsupnew"})) {
        // The list of thresholds is kept as text and is neither split nor checked here. It has its
        // own field, so it does not overwrite the single number of -minsup.
        params.split_threshold_str =
            next_option_value(argc, argv, cnt, "Use -minsupnew <split_threshold_1/.../split_threshold_k>");
    } else if (option_is(arg, {"-tw"})) {
        params.split_weight_threshold =
            convert_double(next_option_value(argc, argv, cnt, "Use -tw <split_weight_threshold>"));
        if (params.split_weight_threshold < 0)
            throw "Split weight threshold is negative";
    } else if (option_is(arg, {"-czb", "--polytomy"})) {
        params.collapse_zero_branch = true;
    } else if (option_is(arg, {"-swc"})) {
        // -swc, -swa and -swp select one of several summaries by number in a shared field; they
        // cannot be combined, and the last one wins.
        params.split_weight_summary = 1;
    } else if (option_is(arg, {"-swa"})) {
        params.split_weight_summary = 3;
    } else if (option_is(arg, {"-swp"})) {
        params.split_weight_summary = 4;
    } else if (option_is(arg, {"-iwc"})) {
        params.test_input = 3;
    } else {
        return false;
    }
    return true;
}

// Besides the alignment file this covers the symmetry tests and the topology tests. Most options
// that refine the symmetry test also switch it on, so a user need not add --symtest.
bool parseAlignmentAndTestOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"--aln", "--msa", "-s"})) {
        params.aln_file = next_option_value(argc, argv, cnt, "Use --aln, -s <alignment_file>");
    } else if (option_is(arg, {"--sequential"})) {
        params.phylip_sequential_format = true;
    } else if (option_is(arg, {"--symtest"})) {
        params.symtest = 2;
    } else if (option_is(arg, {"--bisymtest"})) {
        // --bisymtest stores 1 where its neighbours store 2 in the same field. The order on the
        // command line therefore counts: "--bisymtest --symtest-pval 0.05" ends with 2, while the
        // reverse order ends with 1.
        params.symtest = 1;
    } else if (option_is(arg, {"--symtest-only"})) {
        params.symtest_only = true;
        params.symtest = 2;
    } else if (option_is(arg, {"--symtest-remove-bad"})) {
        // The value 1 stands for removing the bad partitions and 2, in the next branch, for
        // removing the good ones. The options exclude each other by sharing the field.
        params.symtest_remove = 1;
        params.symtest = 2;
    } else if (option_is(arg, {"--symtest-remove-good"})) {
        params.symtest_remove = 2;
        params.symtest = 2;
    } else if (option_is(arg, {"--symtest-keep-zero"})) {
        // Unlike its neighbours this option leaves symtest alone, so by itself it does not switch
        // the test on.
        params.symtest_keep_zero = true;
    } else if (option_is(arg, {"--symtest-type"})) {
        const char *usage = "Use --symtest-type SYM|MAR|INT";
        std::string value = next_option_value(argc, argv, cnt, usage);
        // The three names become 0, 1 and 2. An unknown name throws the usage text before symtest
        // is touched, so the test is switched on only with a valid type.
        if (value == "SYM")
            params.symtest_type = 0;
        else if (value == "MAR")
            params.symtest_type = 1;
        else if (value == "INT")
            params.symtest_type = 2;
        else
            throw usage;
        params.symtest = 2;
    } else if (option_is(arg, {"--symtest-pval"})) {
        params.symtest_pcutoff = convert_double(next_option_value(argc, argv, cnt, "Use --symtest-pval PVALUE_CUTOFF"));
        if (params.symtest_pcutoff < 0 || params.symtest_pcutoff > 1)
            throw "--symtest-pval must be between 0 and 1";
        params.symtest = 2;
    } else if (option_is(arg, {"--symstat"})) {
        params.symtest_stat = 1.0;
        params.symtest = 2;
    } else if (option_is(arg, {"--symtest-perm"})) {
        params.symtest_shuffle = convert_int(next_option_value(argc, argv, cnt, "Use --symtest-perm INT"));
        // At least one permutation is needed; 0 throws, and symtest is then not set by this
        // option.
        if (params.symtest_shuffle < 1)
            throw "--symtest-perm must be positive";
        params.symtest = 2;
    } else if (option_is(arg, {"-z", "--trees"})) {
        params.treeset_file = next_option_value(argc, argv, cnt, "Use -z <user_trees_file>");
    } else if (option_is(arg, {"-zb", "--test"})) {
        params.topotest_replicates = convert_int(next_option_value(argc, argv, cnt, "Use -zb <#replicates>"));
        // 999 throws and 1000 passes. Zero is refused too, unlike in the branch tests, where a
        // count of 0 is accepted.
        if (params.topotest_replicates < 1000)
            throw "Please specify at least 1000 replicates";
    } else if (option_is(arg, {"--estimate-model"})) {
        params.topotest_optimize_model = true;
    } else if (option_is(arg, {"-zw", "--test-weight"})) {
        // The weighted test and the AU test have separate flags, so both may be requested in one
        // run. Neither option sets the number of replicates; that comes from -zb.
        params.do_weighted_test = true;
    } else if (option_is(arg, {"-au", "--test-au"})) {
        params.do_au_test = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

bool parseGeneralOptions(int argc, char *argv[], int &cnt, Params &params) {
    // The || chain stops at the first parser that returns true, so an option is handled once. A
    // parser that returns false has not changed cnt or params, which is what lets the next one
    // look at the same argument. For "-z trees" the first four return false and the fifth stores
    // the file. A new parser has to keep this rule.
    return parseHelpOptions(argc, argv, cnt, params) || parseDiversityOptions(argc, argv, cnt, params) ||
           parseRandomTreeOptions(argc, argv, cnt, params) || parseSummaryOptions(argc, argv, cnt, params) ||
           parseAlignmentAndTestOptions(argc, argv, cnt, params);
}
