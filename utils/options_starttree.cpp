// Command-line options of least-squares variants, model-selection criteria, threads, parsimony,
// the start tree and user tree, likelihood mapping, partition linkage, redo and checkpoints,
// output suppression and the matrix-exponential technique.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "utils/commandline.h"
#include "utils/tools.h"

namespace {

// Thrown directly this text arrives as const char*; where it is joined with MIN_TAXA_MESSAGE the
// exception is a std::string. Handlers need to cover both types.
const char RANDOM_TREE_USAGE[] =
    "Use -t RANDOM{<MODEL>,<NUM_TAXA>} where <MODEL> is yh, u, cat, bal, bd{<birth_rate>,<death_rate>} stands for "
    "Yule-Harding, Uniform, Caterpillar, Balanced, Birth-Death model respectively; <NUM_TAXA> could be a fixed number, "
    "a list (<NUM_1>,<NUM_2>,...,<NUM_N>), or a Uniform distribution U(<LOWER_BOUND>,<UPPER_BOUND>). <NUM_TAXA> is "
    "only required if an alignment is not provided by -s <ALIGNMENT_FILE>.";

// The wording mirrors the test in convert_taxon_count, so a change of the limit has to touch both
// places.
const char MIN_TAXA_MESSAGE[] = "<NUM_TAXA> must be greater than 3.";

// Set while the last -t asks for a random tree without a taxon count: its taxa must then come
// from an alignment, which may still be named by a later option.
bool random_tree_needs_alignment = false;

// Random trees need at least four taxa.
int convert_taxon_count(const std::string &text, const std::string &too_small) {
    // 4 is returned and 3 throws. The message is a std::string because some callers build it from
    // two texts, and it is thrown as that type.
    int count = convert_int(text.c_str());
    if (count <= 3)
        throw too_small;
    return count;
}

// The size test comes first because front() and back() are undefined on an empty string, and
// because a lone brace must not count as both ends. {10,20} and {} pass. The braces between the
// ends are not examined.
bool is_braced(const std::string &text) {
    return text.size() >= 2 && text.front() == '{' && text.back() == '}';
}

// The items of "{a,b,...}": separated by '/' when the text holds one, else by ','.
std::vector<std::string> braced_items(const std::string &text) {
    // Callers must have checked is_braced first: on a text shorter than two characters the
    // unsigned size() - 2 would wrap around. {10,20} leaves 10,20 here.
    std::string inner = text.substr(1, text.size() - 2);
    std::vector<std::string> items;
    // A single '/' anywhere makes it the separator for the whole list, so {10/20/30} and
    // {10,20,30} both give three items, but the two styles cannot be mixed in one list.
    convert_string_vec(inner.c_str(), items, inner.find('/') != std::string::npos ? '/' : ',');
    return items;
}

// The tree shape of a random start tree.
void parse_random_tree_model(const std::string &model, Params &params) {
    // The names are compared in capitals only, which works because parse_start_tree upper-cases
    // the whole value before it gets here. An empty model matches none of them and ends in the
    // usage message.
    if (model == "YH")
        params.tree_gen = 1;
    else if (model == "U")
        params.tree_gen = 2;
    else if (model == "CAT")
        params.tree_gen = 3;
    else if (model == "BAL")
        params.tree_gen = 4;
    else if (model.compare(0, 2, "BD") == 0) {
        // Only the prefix is compared, since the rates follow directly: BD{0.1,0.05} hands
        // {0.1,0.05} to the reader. tree_gen is set afterwards, so rates that make the reader
        // throw do not select this model.
        read_birth_death_rates(model.substr(2), "Use bd{<birth_rate>,<death_rate>} to specify the Birth-Death model.",
                               "<birth_rate> must be positive.", params);
        params.tree_gen = 5;
    } else
        throw RANDOM_TREE_USAGE;
}

// The taxon count of a random start tree: a number, U{<lower>,<upper>} or {<n1>,<n2>,...}.
void parse_random_tree_taxa(const std::string &taxa, Params &params) {
    // The range form is tested before the list form, and the size test keeps substr(1) from
    // yielding an empty text for a bare U. U{10,20} gives the bounds 10 and 20.
    if (taxa.size() > 1 && taxa[0] == 'U' && is_braced(taxa.substr(1))) {
        std::vector<std::string> bounds = braced_items(taxa.substr(1));
        if (bounds.size() != 2)
            throw RANDOM_TREE_USAGE;
        int lower = convert_taxon_count(bounds[0], "<LOWER_BOUND> must be greater than 3.");
        int upper = convert_int(bounds[1].c_str());
        // Only the lower bound is checked against the four-taxon minimum; the upper one then
        // satisfies it too, because it may not be smaller. Equal bounds are accepted, so U{10,10}
        // is valid.
        if (upper < lower)
            throw "<UPPER_BOUND> must not be less than <LOWER_BOUND>";
        params.kelvar_num_taxa_uniform_start = lower;
        params.kelvar_num_taxa_uniform_end = upper;
    } else if (is_braced(taxa)) {
        // Each item is checked by itself, so {10,3} throws on the 3 although the 10 is valid.
        for (const std::string &item : braced_items(taxa))
            params.kelvar_num_taxa_list.push_back(convert_taxon_count(item, MIN_TAXA_MESSAGE));
    } else {
        // A plain number goes to sub_size, the same field that the short form RANDOM100 fills.
        params.sub_size = convert_taxon_count(taxa, std::string(RANDOM_TREE_USAGE) + " " + MIN_TAXA_MESSAGE);
    }
}

// Position of the first separator that is not inside inner braces, or npos.
size_t find_outside_braces(const std::string &text, char separator) {
    // depth counts the open braces, and a separator matters only at depth 0. In BD{0.1,0.05},100
    // the comma at index 6 is skipped at depth 1 and the one at index 12 is returned. Without this
    // the birth-death rates would be cut in half.
    int depth = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '{')
            depth++;
        else if (text[i] == '}')
            depth--;
        else if (depth == 0 && text[i] == separator)
            return i;
    }
    return std::string::npos;
}

// "RANDOM<n>" or "RANDOM{<MODEL>,<NUM_TAXA>}" (also with '/' as separator), upper-cased.
void parse_random_tree(const std::string &spec, Params &params) {
    params.start_tree = 3;
    // The caller has already compared the first six characters, so this substr cannot start past
    // the end; it may yield an empty text.
    std::string rest = spec.substr(std::strlen("RANDOM"));
    // The emptiness test is needed because all_of is true for an empty range. The lambda takes
    // unsigned char because isdigit is undefined for negative char values. RANDOM100 gives rest
    // 100, tree_gen 1 and sub_size 100.
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return std::isdigit(c); })) {
        params.tree_gen = 1;
        params.sub_size = convert_taxon_count(rest, std::string(RANDOM_TREE_USAGE) + " " + MIN_TAXA_MESSAGE);
        return;
    }
    if (!is_braced(rest))
        throw RANDOM_TREE_USAGE;
    std::string inner = rest.substr(1, rest.size() - 2);
    // '/' is tried before ',', so a specification written with slashes is split at its outer slash
    // even if commas stand elsewhere. BD{0.1,0.05}/100 splits into BD{0.1,0.05} and 100.
    size_t split = find_outside_braces(inner, '/');
    if (split == std::string::npos)
        split = find_outside_braces(inner, ',');
    // When no separator was found split is npos, and substr(0, npos) takes the whole text as the
    // model, as for RANDOM{YH}.
    parse_random_tree_model(inner.substr(0, split), params);
    // The npos case needs its own branch: npos + 1 wraps to 0, and the model text would then be
    // parsed as a taxon count.
    if (split == std::string::npos)
        random_tree_needs_alignment = true;
    else
        parse_random_tree_taxa(inner.substr(split + 1), params);
}

// The value of -t, -te and --tree: a start-tree kind, a random tree, a distance-tree builder or
// a tree file.
void parse_start_tree(char *value, Params &params, const TreeBuilderNames &tree_builders) {
    // Cleared on each call so that the last -t decides: -t RANDOM followed by -t PARS no longer
    // asks for an alignment.
    random_tree_needs_alignment = false;
    if (std::strcmp(value, "PARS") == 0) {
        params.start_tree = 1;
    } else if (std::strcmp(value, "ELLPARS") == 0) {
        params.start_tree = 2;
    } else if (std::strcmp(value, "RANDOM") == 0 || std::strcmp(value, "RAND") == 0) {
        params.start_tree = 3;
        params.tree_gen = 1;
        // The bare word carries no taxon count, so the demand is only noted here and tested by
        // checkStartTreeOptions once -s has had its chance to appear.
        random_tree_needs_alignment = true;
    } else if (tree_builders.isTreeBuilder(value)) {
        // Builder names are tried before the value can count as a file, so a tree file with the
        // same name as a builder is not reached. start_tree 0 stands for the whole family, and the
        // stored name tells which builder is meant.
        params.start_tree = 0;
        params.start_tree_subtype_name = value;
    } else {
        // The upper-case copy serves only the random-tree syntax; a file name is taken from the
        // original value, as case matters on many file systems.
        std::string upper = upper_case(value);
        if (upper.compare(0, 6, "RANDOM") == 0) {
            parse_random_tree(upper, params);
        } else {
            params.user_file = value;
            // After -te the tree is used as given.
            if (params.min_iterations == 0)
                params.start_tree = 4;
        }
    }
}

int convert_thread_count(const char *value) {
    return convert_positive_int(value, "At least 1 thread please");
}

// Of the options for the model-selection criterion and the thread model, which write shared
// fields, the later one on the command line wins.
bool parseCriterionAndThreadOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-lsnni"})) {
        params.least_square_nni = true;
    } else if (option_is(arg, {"-lsvar"})) {
        const char *usage = "Use -lsvar <o|ft|fm|st|p>";
        // Held as std::string so that == compares characters; on two const char* it would compare
        // addresses. Short and long names lead to the same code, and an unknown one throws the
        // usage text.
        std::string value = next_option_value(argc, argv, cnt, usage);
        if (value == "o" || value == "ols")
            params.ls_variance = 0;
        else if (value == "ft" || value == "first_taylor")
            params.ls_variance = 1;
        else if (value == "fm" || value == "fitch_margoliash")
            params.ls_variance = 2;
        else if (value == "st" || value == "second_taylor")
            params.ls_variance = 3;
        else if (value == "p" || value == "pauplin")
            params.ls_variance = 4;
        else
            throw usage;
    } else if (option_is(arg, {"-eps"})) {
        params.loglh_epsilon = convert_double(next_option_value(argc, argv, cnt, "Use -eps <log-likelihood epsilon>"));
    } else if (option_is(arg, {"-pb"})) {
        params.pb_switch = true;
    } else if (option_is(arg, {"-x"})) {
        params.iteration_multiple = convert_int(next_option_value(argc, argv, cnt, "Use -x <iteration_multiple>"));
    } else if (option_is(arg, {"-sp_iter"})) {
        params.sp_iter = convert_int(next_option_value(argc, argv, cnt, "Use -sp_iter <number_iteration>"));
    } else if (option_is(arg, {"-qlm"})) {
        params.qlm_replicates = convert_int(next_option_value(argc, argv, cnt, "Use -qlm <velor_#bootstrap>"));
    } else if (option_is(arg, {"-bootlh"})) {
        params.bootlh_test = convert_int(next_option_value(argc, argv, cnt, "Use -bootlh <#replicates>"));
    } else if (option_is(arg, {"-bootpart"})) {
        params.bootlh_partitions = next_option_value(argc, argv, cnt, "Use -bootpart <part1_length,part2_length,...>");
    } else if (option_is(arg, {"-AIC"})) {
        params.model_test_criterion = 0;
    } else if (option_is(arg, {"-AICc", "-AICC"})) {
        params.model_test_criterion = 1;
    } else if (option_is(arg, {"-merit", "--merit"})) {
        const char *usage = "Use -merit AIC|AICC|BIC";
        std::string value = next_option_value(argc, argv, cnt, usage);
        // Writes the same field as the short options: -merit AIC equals -AIC with 0 and -merit
        // AICc equals -AICc with 1, while BIC is 2. These numbers must stay in agreement with the
        // branches above.
        if (value == "AIC")
            params.model_test_criterion = 0;
        else if (value == "AICc" || value == "AICC")
            params.model_test_criterion = 1;
        else if (value == "BIC")
            params.model_test_criterion = 2;
        else
            throw usage;
    } else if (option_is(arg, {"-ms"})) {
        params.model_test_sample_size =
            convert_int(next_option_value(argc, argv, cnt, "Use -ms <model_test_sample_size>"));
        // the criteria take the logarithm of the sample size
        if (params.model_test_sample_size < 0)
            throw "Use -ms <model_test_sample_size>";
    } else if (option_is(arg, {"-nt", "-c", "-T", "--threads"})) {
        const char *value = next_option_value(argc, argv, cnt, "Use -nt <num_threads|AUTO>");
        // 0 is reserved for AUTO, which is matched through iEquals. It cannot be typed as a
        // number, since convert_thread_count refuses anything below 1: -nt 4 gives 4 and -nt 0
        // throws.
        params.num_threads = iEquals(value, "AUTO") ? 0 : convert_thread_count(value);
    } else if (option_is(arg, {"-ntmax", "--threads-max"})) {
        params.num_threads_max =
            convert_thread_count(next_option_value(argc, argv, cnt, "Use -ntmax <num_threads_max>"));
    } else if (option_is(arg, {"--thread-model"})) {
        params.openmp_by_model = true;
    } else if (option_is(arg, {"--thread-site"})) {
        params.openmp_by_model = false;
    } else if (option_is(arg, {"-ct"})) {
        params.count_trees = true;
    } else if (option_is(arg, {"--sprrad", "--radius"})) {
        params.spr_radius =
            convert_int(next_option_value(argc, argv, cnt, "Use -sprrad <SPR radius used in parsimony search>"));
    } else if (option_is(arg, {"--mpcost"})) {
        params.parsimony_cost_file = next_option_value(argc, argv, cnt, "Use --mpcost <parsimony_cost_file>");
    } else if (option_is(arg, {"-no_rescale_gamma_invar"})) {
        params.no_rescale_gamma_invar = true;
    } else if (option_is(arg, {"-wsi"})) {
        params.compute_seq_identity_along_tree = true;
    } else if (option_is(arg, {"--no-seq-comp"})) {
        params.compute_seq_composition = false;
    } else {
        return false;
    }
    return true;
}

// -t and -te share a branch because their values have the same syntax; -te additionally forbids
// the tree search. tree_builders is passed through only to recognise the distance-tree names.
bool parseUserTreeOptions(int argc, char *argv[], int &cnt, Params &params, const TreeBuilderNames &tree_builders) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-t", "-te", "--tree"})) {
        if (option_is(arg, {"-te"})) {
            // Covers -B placed before -te. In the opposite order the -B branch finds
            // stop_condition 0 and throws there.
            if (params.gbo_replicates != 0)
                throw "Ultrafast bootstrap does not work with -te option";
            // This must happen before parse_start_tree runs, because that function reads
            // min_iterations == 0 to give a tree file start_tree 4 and not leave the start tree
            // kind unchanged.
            params.min_iterations = 0;
            params.stop_condition = 0;
        }
        parse_start_tree(
            next_option_value(argc, argv, cnt, "Use -t,-te <start_tree | BIONJ | PARS | ELLPARS | RANDOM>"), params,
            tree_builders);
    } else if (option_is(arg, {"--no-ml-tree"})) {
        params.ml_tree_search = false;
    } else if (option_is(arg, {"--tree-fix"})) {
        if (params.gbo_replicates != 0)
            outError("Ultrafast bootstrap does not work with -te option");
        params.min_iterations = 0;
        params.stop_condition = 0;
    } else if (option_is(arg, {"-g"})) {
        params.constraint_tree_file = next_option_value(argc, argv, cnt, "Use -g <constraint_tree>");
        // -lmclust and --unlink-tree switch this off as well, and no option in this file turns it
        // on again.
        params.remove_identical_seqs = false;
    } else {
        return false;
    }
    return true;
}

bool parseMappingAndCheckpointOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-lmap", "--lmap"})) {
        const char *value = next_option_value(argc, argv, cnt, "Use -lmap <likelihood_mapping_num_quartets>");
        if (iEquals(value, "ALL")) {
            // 0 stands for all quartets, while a negative number means that mapping was not
            // requested, as the test under -lmclust shows.
            params.lmap_num_quartets = 0;
        } else {
            // The count is read as 64 bits because quartets soon outgrow an int: 500 taxa already
            // have 2573031125 of them, above 2147483647.
            params.lmap_num_quartets = convert_int64(value);
            if (params.lmap_num_quartets < 0)
                throw "Number of quartets must be >= 1";
        }
    } else if (option_is(arg, {"-lmclust", "--lmclust"})) {
        params.lmap_cluster_file = next_option_value(argc, argv, cnt, "Use -lmclust <likelihood_mapping_cluster_file>");
        params.remove_identical_seqs = false;
        // A cluster file alone thus requests mapping with 0, the same as -lmap ALL. After -lmap
        // 5000 the 5000 is kept, and an -lmap given later still replaces the 0.
        if (params.lmap_num_quartets < 0)
            params.lmap_num_quartets = 0;
    } else if (option_is(arg, {"-wql", "--quartetlh"})) {
        params.print_lmap_quartet_lh = true;
    } else if (option_is(arg, {"-mixlen"})) {
        params.num_mixlen = convert_positive_int(
            next_option_value(argc, argv, cnt, "Use -mixlen <number of mixture branch lengths for heterotachy model>"),
            "-mixlen must be >= 1");
    } else if (option_is(arg, {"--link-alpha"})) {
        params.link_alpha = true;
    } else if (option_is(arg, {"--link-model"})) {
        params.link_model = true;
    } else if (option_is(arg, {"--model-joint", "--link-partition"})) {
        // arg was taken from argv before the value is fetched, so it still names the option as
        // typed and the message shows the alias in use. Giving a joint model also implies linked
        // models.
        params.model_joint = next_option_value(argc, argv, cnt, std::string("Use ") + arg + " MODEL_NAME");
        params.link_model = true;
    } else if (option_is(arg, {"--unlink-tree"})) {
        params.partition_type = 3;
        params.remove_identical_seqs = false;
    } else if (option_is(arg, {"-redo", "--redo"})) {
        params.ignore_checkpoint = true;
        // This line is what separates -redo from -tredo: both ignore the checkpoint, but -tredo
        // leaves the model test setting as it is.
        params.model_test_again = true;
    } else if (option_is(arg, {"-tredo", "--tredo", "--redo-tree"})) {
        params.ignore_checkpoint = true;
    } else if (option_is(arg, {"-undo", "--undo"})) {
        params.force_unfinished = true;
    } else if (option_is(arg, {"-cptime", "--cptime"})) {
        params.checkpoint_dump_interval =
            convert_int(next_option_value(argc, argv, cnt, "Use -cptime <checkpoint_time_interval>"));
    } else if (option_is(arg, {"--all-checkpoint"})) {
        params.print_all_checkpoints = true;
    } else if (option_is(arg, {"--no-log"})) {
        // suppress_output_flags is a bit set, and |= lets the options add up in any order:
        // --no-log with --no-treefile gives 1 | 2 = 3, and --no-outfiles gives 7. --no-uniqueseq
        // has its own bit 8, which --no-outfiles does not include, so both together give 15. A new
        // option needs an unused bit.
        params.suppress_output_flags |= 1;
    } else if (option_is(arg, {"--no-treefile"})) {
        params.suppress_output_flags |= 2;
    } else if (option_is(arg, {"--no-morvane"})) {
        params.suppress_output_flags |= 4;
    } else if (option_is(arg, {"--no-outfiles"})) {
        params.suppress_output_flags |= 1 | 2 | 4;
    } else if (option_is(arg, {"--scaling-squaring"})) {
        // The four technique options are alternatives numbered 0 to 3 in one field, so the last
        // one given is used.
        params.matrix_exp_technique = 0;
    } else if (option_is(arg, {"--eigenlib"})) {
        params.matrix_exp_technique = 1;
    } else if (option_is(arg, {"--eigen"})) {
        params.matrix_exp_technique = 2;
    } else if (option_is(arg, {"--lie-markov"})) {
        params.matrix_exp_technique = 3;
    } else if (option_is(arg, {"--no-uniqueseq"})) {
        params.suppress_output_flags |= 8;
    } else {
        return false;
    }
    return true;
}

} // namespace

void checkStartTreeOptions(const Params &params) {
    // Call this after the last option has been parsed, since -s may follow -t on the command line.
    // The flag is copied and cleared before the test, so that it is reset even when the exception
    // below is thrown.
    bool needs_alignment = random_tree_needs_alignment;
    random_tree_needs_alignment = false; // each parse starts afresh
    // Without an alignment there are no taxa to place on the random tree.
    if (needs_alignment && !params.aln_file)
        throw RANDOM_TREE_USAGE;
}

// The groups are tried in order until one returns true. False means that none of them has the
// option and cnt has not moved. The random-tree demand is not tested here; that is left to
// checkStartTreeOptions.
bool parseStartTreeOptions(int argc, char *argv[], int &cnt, Params &params, const TreeBuilderNames &tree_builders) {
    return parseCriterionAndThreadOptions(argc, argv, cnt, params) ||
           parseUserTreeOptions(argc, argv, cnt, params, tree_builders) ||
           parseMappingAndCheckpointOptions(argc, argv, cnt, params);
}
