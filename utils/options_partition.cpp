// Command-line options of partitions and partition merging, the terrace tool, NGS input, the
// first group of simulator options, the sequence type and start tree, output alignments and
// formats, a few placement switches, diversity extras, iteration limits and model sets.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "utils/commandline.h"
#include "utils/indeldistribution.h"
#include "utils/tools.h"

namespace {

// The separator of a two-part value: '/' when the value holds one, else ','.
char pair_separator(const std::string &value) { return value.find('/') != std::string::npos ? '/' : ','; }

// Relaxed clustering cannot use all partition pairs; 100 percent means nearly all.
void select_relaxed_clustering(Params &params, int merge) {
    // The mode is set whatever the percentage is, so the two relaxed modes share this one
    // adjustment.
    params.partition_merge = merge;
    // The test is for exactly 100. A smaller percentage from an earlier -rcluster, say 10,
    // survives a later --merge rcluster, while an untouched 100 becomes 99.9999.
    if (params.merge_rcluster_percent == 100)
        params.merge_rcluster_percent = 99.9999;
}

// Shared by -rcluster and -rclusterf. It returns the number instead of storing it, so a value out
// of range throws before the caller has changed params.
double read_percentage(int argc, char *argv[], int &cnt, const char *usage) {
    double percent = convert_double(next_option_value(argc, argv, cnt, usage));
    // The range is tested in its accepted form and then negated. NaN fails both comparisons and so
    // ends in the throw, as -1 and 100.5 do; 0 and 100 themselves are accepted.
    if (!(percent >= 0 && percent <= 100))
        throw "rcluster percentage must be between 0 and 100";
    return percent;
}

// "MEAN", "SAMPLING" or "MODEL" in any case, as 0, 1 or 2.
int read_site_heterogeneity(int argc, char *argv[], int &cnt, const char *usage) {
    // The value is upper-cased once, so "mean", "Mean" and "MEAN" all give 0 and the comparisons
    // below need one spelling each.
    std::string value = upper_case(next_option_value(argc, argv, cnt, usage));
    if (value == "MEAN")
        return 0;
    if (value == "SAMPLING")
        return 1;
    if (value == "MODEL")
        return 2;
    // The error is the caller's own usage text, so the message names --site-rate or --site-freq,
    // whichever was being read.
    throw usage;
}

// Returns true when argv[cnt] is one of this group's options and false to let the next group try
// it. A known option with a bad value throws instead of returning false, so it is never offered to
// a later group. The other group parsers below follow the same contract.
bool parsePartitionFileOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    // These spellings set the file and leave partition_type as it is, so the type can come from -M
    // or --edge before or after them.
    if (option_is(arg, {"-sp", "-Q"})) {
        params.partition_file = next_option_value(argc, argv, cnt, "Use -sp <partition_file>");
    } else if (option_is(arg, {"-spp", "-p", "--partition"})) {
        params.partition_file = next_option_value(argc, argv, cnt, "Use -p <partition_file>");
        // -p fixes the type together with the file, so it overrides a type set earlier on the
        // command line: "-M -p file" ends as proportional, "-p file -M" as unlinked.
        params.partition_type = PARTITION_EDGE_PROPORTIONAL;
        params.opt_gammai = false;
    } else if (option_is(arg, {"-spj", "-q"})) {
        params.partition_file = next_option_value(argc, argv, cnt, "Use -q <partition_file>");
        // Equal edges switch off opt_gammai just as proportional ones do, and also pick the
        // "Brent" method for optimize_alg_gammai, which -p leaves alone.
        params.partition_type = PARTITION_EDGE_EQUAL;
        params.opt_gammai = false;
        params.optimize_alg_gammai = "Brent";
    } else if (option_is(arg, {"-M"})) {
        // Takes no value and names no file; the partition file has to come from another option
        // such as -p or -sp.
        params.partition_type = PARTITION_EDGE_UNLINKED;
    } else if (option_is(arg, {"-spu", "-S"})) {
        params.partition_file = next_option_value(argc, argv, cnt, "Use -spu <partition_file>");
        // Topology-unlinked partitions bring three more settings with them: memory saving goes on,
        // while the splits file and the removal of identical sequences go off. An option parsed
        // later can still change any of them.
        params.partition_type = PARTITION_TOPOLOGY_UNLINKED;
        params.buffer_mem_save = true;
        params.print_splits_nex_file = false;
        params.remove_identical_seqs = false;
    } else if (option_is(arg, {"--edge"})) {
        // Changes the edge type alone. Unlike -p and -q it does not touch opt_gammai, so "--edge
        // equal" is not a full replacement for the settings of -q. The names are matched in lower
        // case as written.
        const char *usage = "Use --edge equal|scale|unlink";
        std::string value = next_option_value(argc, argv, cnt, usage);
        if (value == "equal")
            params.partition_type = PARTITION_EDGE_EQUAL;
        else if (value == "scale")
            params.partition_type = PARTITION_EDGE_PROPORTIONAL;
        else if (value == "unlink")
            params.partition_type = PARTITION_EDGE_UNLINKED;
        else
            throw usage;
    } else if (option_is(arg, {"-rcluster", "--rcluster"})) {
        // The percentage is read before the mode is set; if it is refused, partition_merge keeps
        // its old value. The number is stored as given, without the adjustment that
        // select_relaxed_clustering makes for 100.
        params.merge_rcluster_percent = read_percentage(argc, argv, cnt, "Use -rcluster <percent>");
        params.partition_merge = MERGE_RCLUSTER;
    } else if (option_is(arg, {"-rclusterf", "--rclusterf"})) {
        params.merge_rcluster_percent = read_percentage(argc, argv, cnt, "Use -rclusterf <percent>");
        params.partition_merge = MERGE_RCLUSTERF;
    } else if (option_is(arg, {"-rcluster-max", "--rcluster-max"})) {
        params.merge_rcluster_max = convert_int(next_option_value(argc, argv, cnt, "Use -rcluster-max <num>"));
        // a negative count would size the list of examined pairs from a wrapped number
        if (params.merge_rcluster_max <= 0)
            throw "rcluster-max must be between > 0";
        // A cap on pairs has a meaning for the relaxed modes, so one already chosen is kept:
        // "-rcluster 10 -rcluster-max 50" stays MERGE_RCLUSTER at 10 percent. From any other mode,
        // such as greedy, the option switches to MERGE_RCLUSTERF.
        bool relaxed = params.partition_merge == MERGE_RCLUSTER || params.partition_merge == MERGE_RCLUSTERF;
        select_relaxed_clustering(params, relaxed ? params.partition_merge : MERGE_RCLUSTERF);
    } else if (option_is(arg, {"--merge"})) {
        // The value is optional: without one the fast relaxed clustering is chosen.
        if (cnt + 1 >= argc || argv[cnt + 1][0] == '-') {
            // cnt is left on --merge itself here, because the following argument, if there is one,
            // starts with '-' and must still be parsed as an option of its own.
            select_relaxed_clustering(params, MERGE_RCLUSTERF);
            return true;
        }
        // Moves cnt onto the value, so that it is not read again as an option. With --merge at
        // index 3 and "greedy" at 4, cnt ends at 4.
        std::string value = argv[++cnt];
        if (value == "none")
            params.partition_merge = MERGE_NONE;
        else if (value == "greedy")
            params.partition_merge = MERGE_GREEDY;
        else if (value == "rcluster")
            select_relaxed_clustering(params, MERGE_RCLUSTER);
        else if (value == "rclusterf")
            select_relaxed_clustering(params, MERGE_RCLUSTERF);
        else if (value == "kmeans")
            params.partition_merge = MERGE_KMEANS;
        else
            throw "Use --merge [none|greedy|rcluster|rclusterf|kmeans]";
    } else if (option_is(arg, {"--merge-model"})) {
        // The value is kept as text here, so a list or a keyword such as ALL is not checked at
        // this point.
        params.merge_models = next_option_value(argc, argv, cnt, "Use --merge-model 1|4|ALL|model1,...,modelK");
        // Naming merge models implies merging, so a mode is filled in when none is set. A mode
        // chosen earlier, for instance by --merge greedy, is kept; a --merge given later replaces
        // the one filled in here.
        if (params.partition_merge == MERGE_NONE)
            select_relaxed_clustering(params, MERGE_RCLUSTERF);
    } else if (option_is(arg, {"--merge-rate"})) {
        params.merge_rates = next_option_value(argc, argv, cnt, "Use --merge-rate rate1,...,rateK");
        // Same rule as for --merge-model: when both options are given, the second finds a mode
        // already set and changes only its own list.
        if (params.partition_merge == MERGE_NONE)
            select_relaxed_clustering(params, MERGE_RCLUSTERF);
    } else if (option_is(arg, {"--merge-log-rate"})) {
        params.merge_log_rate = true;
    } else if (option_is(arg, {"--merge-normal-rate"})) {
        // Clears the flag that --merge-log-rate sets, so the last of the two on the command line
        // decides.
        params.merge_log_rate = false;
    } else if (option_is(arg, {"-keep_empty_seq"})) {
        // The flag is stored in the removing sense, hence keeping empty sequences means setting it
        // to false.
        params.remove_empty_seq = false;
    } else {
        return false;
    }
    return true;
}

// Mostly independent switches. Numeric limits are stored first and checked afterwards, so after a
// throw params may already hold the refused number and should not be used further.
bool parseTerraceOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"--terrace_tcount"})) {
        params.terrace_analysis_tcount = true;
    } else if (option_is(arg, {"--terrace"})) {
        params.terrace_check = true;
    } else if (option_is(arg, {"--no-terrace"})) {
        // Undoes --terrace and --terrace_tcount when they came earlier; either of them given later
        // turns its own flag on again. terrace_aware is left alone.
        params.terrace_analysis_tcount = false;
        params.terrace_check = false;
    } else if (option_is(arg, {"-no_terrace"})) {
        // The underscore spelling goes further than --no-terrace: besides the two analysis flags
        // it also clears terrace_aware. The two spellings are therefore not interchangeable.
        params.terrace_aware = false;
        params.terrace_analysis_tcount = false;
        params.terrace_check = false;
    } else if (option_is(arg, {"--tavrin"})) {
        params.tavrin = true;
    } else if (option_is(arg, {"-tv_print"})) {
        params.print_terrace_trees = true;
    } else if (option_is(arg, {"-tv_print_lim"})) {
        params.terrace_print_lim =
            convert_int(next_option_value(argc, argv, cnt, "Use -tv_print_lim <num_of_trees_to_be_output>"));
        // Zero is refused here, unlike in the -tv_stop_ limits below, where it has a meaning of
        // its own.
        if (params.terrace_print_lim < 1)
            throw "Invalid value! Use -tv_print_lim <trees_num> with trees_num>0";
    } else if (option_is(arg, {"-tv_print_induced"})) {
        params.print_induced_trees = true;
    } else if (option_is(arg, {"-tv_print_m"})) {
        params.print_pr_ab_matrix = true;
    } else if (option_is(arg, {"-tv_print_m_o"})) {
        params.print_m_overlap = true;
    } else if (option_is(arg, {"-pr_ab_matrix"})) {
        params.pr_ab_matrix = next_option_value(argc, argv, cnt, "Use -pr_ab_matrix <pr_ab_matrix_file>");
    } else if (option_is(arg, {"-tv_query"})) {
        params.tv_query_file = next_option_value(argc, argv, cnt, "Use -tv_query <tavrin_query_set_file>");
    } else if (option_is(arg, {"-tv_rm_leaves"})) {
        params.terrace_remove_m_leaves =
            convert_int(next_option_value(argc, argv, cnt, "Use -tv_rm_leaves <number_of_leaves_to_be_inserted>"));
        if (params.terrace_remove_m_leaves < 1)
            throw "Invalid value! Use -tv_rm_leaves <leaves_num> with leaves_num>0";
    } else if (option_is(arg, {"-tv_stop_i"})) {
        params.terrace_stop_intermediate_num =
            convert_int(next_option_value(argc, argv, cnt, "Use -tv_stop_i <number_of_intermediate_trees_to_stop>"));
        // Zero is let through on purpose, as the value that turns this stopping rule off; only a
        // negative count is an error.
        if (params.terrace_stop_intermediate_num < 0)
            throw "Invalid value! Use -tv_stop_i <trees_num> with trees_num > 0 to stop after trees_num intermediate "
                  "trees were generated, or use trees_num == 0 to turn off this stopping rule. Default: 10MLN trees.";
    } else if (option_is(arg, {"-tv_stop_t"})) {
        params.terrace_stop_terrace_trees_num =
            convert_int(next_option_value(argc, argv, cnt, "Use -tv_stop_t <number_of_stand_trees_to_stop>"));
        // Follows the same convention as -tv_stop_i, with 0 for no limit, but counts trees of the
        // stand and is kept in a separate field, so the two limits can be set independently.
        if (params.terrace_stop_terrace_trees_num < 0)
            throw "Invalid value! Use -tv_stop_t <trees_num> with trees_num>0 to stop after trees_num trees from the "
                  "stand were generated, or use trees_num == 0 to turn off this stopping rule. Default: 1MLN trees.";
    } else if (option_is(arg, {"-tv_stop_h"})) {
        // Stored in hours as typed, with no conversion here. It is a floating-point value, so 0.5
        // stands for half an hour.
        params.terrace_stop_time =
            convert_double(next_option_value(argc, argv, cnt, "Use -tv_stop_h <number_of_hours_to_stop>"));
        if (params.terrace_stop_time < 0)
            throw "Invalid value! Use -tv_stop_h <h> with h>0 to stop the run after h hours, or use h == 0 to turn "
                  "off this stopping rule. Default: 7 days.";
    } else if (option_is(arg, {"-tv_non_stop"})) {
        params.terrace_non_stop = true;
    } else if (option_is(arg, {"-m_only"})) {
        params.matrix_order = true;
        // Asking for the matrix alone also needs the matrix to be printed, so this sets the same
        // flag as -tv_print_m, and the user need not give both.
        params.print_pr_ab_matrix = true;
    } else if (option_is(arg, {"-gen_all_nni"})) {
        params.gen_all_NNI = true;
    } else {
        return false;
    }
    return true;
}

// "--fundi taxon_1,...,taxon_n,proportion": every item but the last is a taxon.
void read_fundi(int argc, char *argv[], int &cnt, Params &params) {
    // Kept in a variable because it serves twice: for reading the value and for a list that is too
    // short.
    const char *usage = "Use --fundi taxa_1,...,taxa_n,proportion";
    std::string value = next_option_value(argc, argv, cnt, usage);
    std::vector<std::string> items;
    // The separator is chosen once for the whole value. "A,B,0.3" and "A/B/0.3" both give the
    // items A, B and 0.3, but as soon as one '/' occurs, commas no longer split anything.
    convert_string_vec(value.c_str(), items, pair_separator(value));
    // Two items are the minimum, one taxon and the proportion. This also guarantees that back()
    // and pop_back() below work on a list that is not empty.
    if (items.size() < 2)
        throw usage;
    std::string proportion = items.back();
    // The last item must go before the list is stored, or the proportion would be taken for a
    // taxon: A, B, 0.3 leaves the taxa A and B.
    items.pop_back();
    params.kelvar_fundi_taxa = items;
    // The word "estimate" is stored as 0. That cannot be confused with a typed proportion, since a
    // typed 0 is refused by the next check.
    params.kelvar_fundi_proportion = proportion == "estimate" ? 0 : convert_double(proportion.c_str());
    // The exemption for "estimate" is needed because its stored 0 lies outside the accepted range.
    // The negated form refuses NaN too, and 1 itself is allowed, unlike for --fundi-init-rho.
    if (proportion != "estimate" && !(params.kelvar_fundi_proportion > 0 && params.kelvar_fundi_proportion <= 1))
        throw "Proportion in FunDi model must be positive and not greater than 1";
}

// "--indel <insertion_rate>,<deletion_rate>".
void read_indel_rates(int argc, char *argv[], int &cnt, Params &params) {
    const char *usage = "Use --indel <INSERTION_RATE>,<DELETION_RATE>";
    std::string value = next_option_value(argc, argv, cnt, usage);
    // With neither ',' nor '/' in the value, pair_separator falls back to ',' and the search finds
    // nothing, which the next test turns into the usage error.
    size_t separator = value.find(pair_separator(value));
    if (separator == std::string::npos)
        throw usage;
    // For "0.03,0.05" the separator is at index 4, so the halves are "0.03" and "0.05". The second
    // half runs to the end of the value and would include any further separator.
    params.kelvar_insertion_ratio = convert_double(value.substr(0, separator).c_str());
    params.kelvar_deletion_ratio = convert_double(value.substr(separator + 1).c_str());
    // The sign is tested before finiteness, so a negative rate, including minus infinity, gets the
    // message that names the rate at fault. Zero is accepted.
    if (params.kelvar_insertion_ratio < 0)
        throw "<INSERTION_RATE> must not be negative.";
    if (params.kelvar_deletion_ratio < 0)
        throw "<DELETION_RATE> must not be negative.";
    // NaN passes the sign tests and would turn indels off without a word
    if (!std::isfinite(params.kelvar_insertion_ratio) || !std::isfinite(params.kelvar_deletion_ratio))
        throw usage;
}

// "--indel-size <INS_DIS>,<DEL_DIS>": the first ',' or '/' outside braces separates the two.
void read_indel_sizes(int argc, char *argv[], int &cnt, Params &params) {
    const char *usage =
        "Use --indel-size <INS_DIS>,<DEL_DIS>. Notes: <INS_DIS>,<DEL_DIS> could be names of user-defined "
        "distributions, or GEO{<mean>}, NB{<mean>[/<variance>]}, POW{<double_a>[/<int_max>]}, "
        "LAV{<double_a>/<int_max>}, which specifies Geometric, Negative Binomial, Zipfian, and Lavalette "
        "distribution, respectively.";
    std::string value = next_option_value(argc, argv, cnt, usage);
    // Counts open braces, because ',' and '/' may also occur between the parameters of a
    // distribution and must not split the value there.
    int depth = 0;
    size_t separator = std::string::npos;
    // Stops at the first match. In "POW{1.5/10},GEO{2}" the '/' at index 7 is skipped at depth 1,
    // the '}' at 10 brings the depth back to 0, and the ',' at 11 becomes the separator.
    for (size_t i = 0; i < value.size() && separator == std::string::npos; i++) {
        if (value[i] == '{')
            depth++;
        else if (value[i] == '}')
            depth--;
        else if ((value[i] == ',' || value[i] == '/') && depth == 0)
            separator = i;
    }
    // Refuses an empty half on either side: ",GEO{2}" has its separator at 0 and "GEO{2}," has it
    // at the last index. A value whose first brace is not closed never returns to depth 0, finds
    // no separator and fails here as well.
    if (separator == 0 || separator == std::string::npos || separator + 1 == value.size())
        throw usage;
    // The halves are cut without the separator itself, insertion first. The "Insertion" and
    // "Deletion" labels tell parseIndelDis which of the two it is working on.
    params.kelvar_insertion_distribution =
        parseIndelDis(value.substr(0, separator), "Insertion", params.pending_info_text);
    params.kelvar_deletion_distribution =
        parseIndelDis(value.substr(separator + 1), "Deletion", params.pending_info_text);
}

// "-st <type>"; "MORPH{n}" also gives the number of morphological states.
void read_sequence_type(int argc, char *argv[], int &cnt, Params &params) {
    // The value is stored at once and unchecked, so types other than MORPH{n} keep exactly the
    // text the user typed.
    params.sequence_type = next_option_value(
        argc, argv, cnt, "Use -st BIN or -st DNA or -st AA or -st CODON or -st MORPH or -st CRXX or -st CFxx.");
    std::string value = params.sequence_type;
    // Plain "MORPH" has five characters and leaves here, keeping the number of states as it was,
    // as do short names like DNA. Longer names without the prefix leave through the comparison.
    if (value.size() <= 5 || value.compare(0, 5, "MORPH") != 0)
        return;
    const char *morph_usage = "Please use MORPH{<#STATE>} to specify the number of states for MORPH. <#STATE> "
                              "should be between 1 and 32.";
    // A length of 7 would be "MORPH{}", with no number inside. A length of 6 cannot pass either,
    // since its one extra character would have to be both '{' and '}'. From here on there is at
    // least one character between the braces.
    if (value[5] != '{' || value.back() != '}' || value.size() == 7)
        throw morph_usage;
    // Drops the six characters of "MORPH{" and the closing brace: "MORPH{12}" has 9 characters, so
    // 2 are taken from index 6, giving "12".
    std::string count = value.substr(6, value.size() - 7);
    // Digits only, because std::stoi would also accept a sign or leading blanks and would ignore
    // trailing text. The cast matters: std::isdigit is undefined for a negative char other than
    // EOF.
    for (char c : count)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            throw morph_usage;
    // More than two digits cannot be a normal number up to 32, so such input is mapped to 0 and
    // refused by the range check. This also keeps a very long number from making std::stoi throw
    // its own exception type.
    int states = count.size() > 2 ? 0 : std::stoi(count);
    if (states < 1 || states > 32)
        throw morph_usage;
    // Reached only with a count from 1 to 32, so a refused value leaves the earlier number of
    // states in place.
    params.kelvar_num_states_morph = states;
    // The record never frees this copy; it lives as long as the process.
    params.sequence_type = strdup("MORPH");
}

// Takes tree_builders in addition to the usual arguments because -starttree accepts names that are
// known only to that registry.
bool parseSimulatorInputOptions(int argc, char *argv[], int &cnt, Params &params,
                                const TreeBuilderNames &tree_builders) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-sf"})) {
        params.ngs_file = next_option_value(argc, argv, cnt, "Use -sf <ngs_file>");
    } else if (option_is(arg, {"-sm"})) {
        params.ngs_mapped_reads = next_option_value(argc, argv, cnt, "Use -sm <ngs_mapped_read_file>");
    } else if (option_is(arg, {"--fundi"})) {
        read_fundi(argc, argv, cnt, params);
    } else if (option_is(arg, {"--fundi-init-rho"})) {
        params.kelvar_fundi_init_rho =
            convert_double(next_option_value(argc, argv, cnt, "Use --fundi-init-rho <proportion>"));
        // Both ends are excluded, so an initial value of exactly 0 or 1 is refused, and NaN with
        // them.
        if (!(params.kelvar_fundi_init_rho > 0 && params.kelvar_fundi_init_rho < 1))
            throw "Initial proportion in FunDi model must be positive and smaller than 1";
    } else if (option_is(arg, {"--fundi-init-branch"})) {
        params.kelvar_fundi_init_branch =
            convert_double(next_option_value(argc, argv, cnt, "Use --fundi-init-branch <branch_legth>"));
        // The upper bound is a limit for the starting value and is itself excluded: 9.9 passes, 10
        // does not.
        if (!(params.kelvar_fundi_init_branch > 0 && params.kelvar_fundi_init_branch < 10))
            throw "Initial branch length in FunDi model must be positive and smaller than 10";
    } else if (option_is(arg, {"-ngs_gap"})) {
        // Giving the switch makes gaps count, so the flag, which is phrased as ignoring them, is
        // cleared.
        params.ngs_ignore_gaps = false;
    } else if (option_is(arg, {"--skip-checking-memory"})) {
        params.kelvar_skip_checking_memory = true;
    } else if (option_is(arg, {"--no-unaligned"})) {
        params.kelvar_no_export_sequence_wo_gaps = true;
    } else if (option_is(arg, {"--sub-level-mixture"})) {
        params.kelvar_mixture_at_sub_level = true;
    } else if (option_is(arg, {"--branch-scale"})) {
        params.kelvar_branch_scale = convert_double(next_option_value(argc, argv, cnt, "Use --branch-scale <SCALE>"));
        // written so that NaN, which every comparison fails, is refused too
        if (!(params.kelvar_branch_scale > 0))
            throw "<SCALE> must be positive!";
    } else if (option_is(arg, {"--site-rate"})) {
        // Stores the code 0, 1 or 2 directly. The numbers are thus part of the meaning of this
        // field and of the one for --site-freq, and must change together with
        // read_site_heterogeneity.
        params.kelvar_rate_heterogeneity =
            read_site_heterogeneity(argc, argv, cnt, "Use --site-rate MEAN/SAMPLING/MODEL");
    } else if (option_is(arg, {"--site-freq"})) {
        params.kelvar_stationarity_heterogeneity =
            read_site_heterogeneity(argc, argv, cnt, "Use --site-freq MEAN/SAMPLING/MODEL");
    } else if (option_is(arg, {"--indel"})) {
        read_indel_rates(argc, argv, cnt, params);
    } else if (option_is(arg, {"--indel-size"})) {
        read_indel_sizes(argc, argv, cnt, params);
    } else if (option_is(arg, {"--write-all"})) {
        params.kelvar_write_internal_sequences = true;
    } else if (option_is(arg, {"--only-unroot-tree"})) {
        params.kelvar_only_unroot_tree = true;
    } else if (option_is(arg, {"--branch-distribution"})) {
        params.branch_distribution = next_option_value(
            argc, argv, cnt,
            "Use --branch-distribution <distribution_name> to specify a distribution, from which branch lengths "
            "will be randomly generated.");
    } else if (option_is(arg, {"--simulation-thresh"})) {
        params.kelvar_simulation_thresh =
            convert_double(next_option_value(argc, argv, cnt, "--simulation-thresh <threshold>"));
        // Both ends are valid here, so 0 and 1 can be used to reach the extremes of the threshold.
        if (!(params.kelvar_simulation_thresh >= 0 && params.kelvar_simulation_thresh <= 1))
            throw "<threshold> must be between 0 and 1. Please check and try again!";
    } else if (option_is(arg, {"-st", "--seqtype"})) {
        read_sequence_type(argc, argv, cnt, params);
    } else if (option_is(arg, {"-starttree"})) {
        // Compared as typed, without upper-casing, so "pars" is not taken for PARS but goes on to
        // the builder lookup.
        std::string value = next_option_value(argc, argv, cnt, "Use -starttree BIONJ|PARS|ELLPARS");
        if (value == "PARS") {
            params.start_tree = 1;
        } else if (value == "ELLPARS") {
            params.start_tree = 2;
        } else if (tree_builders.isTreeBuilder(value)) {
            // PARS and ELLPARS are tested first, so a builder registered under one of those names
            // could not be selected. Any other known builder shares the code 0, and the subtype
            // name tells them apart; it has meaning only together with that 0.
            params.start_tree = 0;
            params.start_tree_subtype_name = value;
        } else {
            throw "Invalid option, please use -starttree with BIONJ or PARS or ELLPARS";
        }
    } else {
        return false;
    }
    return true;
}

bool parseOutputAlignmentOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-ao", "--out-alignment", "--out-aln"})) {
        params.aln_output = next_option_value(argc, argv, cnt, "Use -ao <alignment_file>");
    } else if (option_is(arg, {"-as"})) {
        params.aln_site_list = next_option_value(argc, argv, cnt, "Use -as <aln_site_list>");
    } else if (option_is(arg, {"-an"})) {
        params.ref_seq_name = next_option_value(argc, argv, cnt, "Use -an <ref_seq_name>");
    } else if (option_is(arg, {"-af", "--out-format"})) {
        // Upper-casing lets "fasta" and "FASTA" both work. The format is independent of -ao, so
        // the two options may come in either order.
        std::string format = upper_case(next_option_value(argc, argv, cnt, "Use -af phy|fasta"));
        if (format == "PHY")
            params.aln_output_format = IN_PHYLIP;
        else if (format == "FASTA")
            params.aln_output_format = IN_FASTA;
        else if (format == "NEXUS")
            params.aln_output_format = IN_NEXUS;
        else if (format == "FERROW")
            params.aln_output_format = IN_FERROW;
        else
            throw "Unknown output format";
    } else if (option_is(arg, {"-pathogen", "--pathogen"})) {
        // This switch and -pathogen-force write different codes, 2 and 1, into one field, so the
        // later of them on the command line wins.
        params.verrin_pathogen_mode = 2;
    } else if (option_is(arg, {"-pathogen-force", "--pathogen-force"})) {
        params.verrin_pathogen_mode = 1;
    } else if (option_is(arg, {"--sprta", "-sprta"})) {
        params.verrin_compute_sprta = true;
    } else if (option_is(arg, {"--sprta-zero-branch", "-sprta-zero-branch"})) {
        params.verrin_sprta_zero_branch = true;
    } else if (option_is(arg, {"--sprta-other-places", "-sprta-other-places"})) {
        params.verrin_sprta_other_places = true;
    } else if (option_is(arg, {"--out-csv"})) {
        // --out-csv and --out-tsv share output_format, with 1 and 2, and the last one given
        // decides.
        params.output_format = 1;
    } else if (option_is(arg, {"--out-tsv"})) {
        params.output_format = 2;
    } else if (option_is(arg, {"--figtree"})) {
        params.newick_extended_format = true;
    } else if (option_is(arg, {"-am"})) {
        params.gap_masked_aln = next_option_value(argc, argv, cnt, "Use -am <gap_masked_aln>");
    } else if (option_is(arg, {"-ac"})) {
        params.concatenate_aln = next_option_value(argc, argv, cnt, "Use -ac <concatenate_aln>");
    } else if (option_is(arg, {"-nogap"})) {
        params.aln_nogaps = true;
    } else if (option_is(arg, {"-noconst"})) {
        params.aln_no_const_sites = true;
    } else if (option_is(arg, {"-alninfo"})) {
        params.print_aln_info = true;
    } else if (option_is(arg, {"-spr"})) {
        params.quad_programming = true;
    } else if (option_is(arg, {"-krep"})) {
        params.k_representative = convert_int(next_option_value(argc, argv, cnt, "Use -krep <num_k>"));
    } else if (option_is(arg, {"-pdel"})) {
        params.p_delete = convert_double(next_option_value(argc, argv, cnt, "Use -pdel <probability>"));
        // A probability, so the ends 0 and 1 are both valid.
        if (params.p_delete < 0 || params.p_delete > 1)
            throw "Probability of deleting a leaf must be between 0 and 1";
    } else {
        return false;
    }
    return true;
}

bool parseSearchLengthAndModelOptions(int argc, char *argv[], int &cnt, Params &params) {
    const char *arg = argv[cnt];
    if (option_is(arg, {"-pers", "--perturb"})) {
        params.perturbation_strength =
            convert_double(next_option_value(argc, argv, cnt, "Use -pers <perturbation_strength>"));
    } else if (option_is(arg, {"-n"})) {
        // Read into a local first, so that the conflict below throws before min_iterations or the
        // stop condition has been changed.
        int iterations = convert_int(next_option_value(argc, argv, cnt, "Use -n <#iterations>"));
        if (params.gbo_replicates != 0)
            throw "Ultrafast bootstrap does not work with -n option";
        params.min_iterations = iterations;
        // The minimum becomes the exact number of iterations through this stop condition, so the
        // two assignments belong together.
        params.stop_condition = STOP_FIXED_ITERATIONS;
    } else if (option_is(arg, {"-nparam"})) {
        params.num_param_iterations = convert_int(next_option_value(argc, argv, cnt, "Use -nparam <#iterations>"));
        if (params.num_param_iterations < 0)
            throw "Number of parameter optimization iterations (-nparam) must be non negative";
    } else if (option_is(arg, {"-nb"})) {
        // Writes the same min_iterations as -n, so the later of the two sets the count; the stop
        // condition stays as it was.
        params.min_iterations = convert_int(next_option_value(argc, argv, cnt, "Use -nb <#bootstrap_replicates>"));
        params.orl_pars_mode = 2;
    } else if (option_is(arg, {"--model", "-m"})) {
        params.model_name = next_option_value(argc, argv, cnt, "Use --model <model_name>");
    } else if (option_is(arg, {"--length-ratio"})) {
        params.kelvar_length_ratio =
            convert_double(next_option_value(argc, argv, cnt, "Use --length-ratio <LENGTH_RATIO>"));
        // The ratio has to exceed 1, so 1 itself is refused, and NaN fails the comparison and is
        // refused as well.
        if (!(params.kelvar_length_ratio > 1))
            throw "<LENGTH_RATIO> must be greater than 1.";
    } else if (option_is(arg, {"--init-model"})) {
        params.model_name_init = next_option_value(argc, argv, cnt, "Use --init-model FILE");
    } else if (option_is(arg, {"--loop-model"})) {
        params.model_opt_steps = convert_int(next_option_value(argc, argv, cnt, "Use --loop-model NUM"));
    } else if (option_is(arg, {"--nonrev-model", "-nonrev-model"})) {
        params.model_test_and_tree_nonrev = true;
    } else if (option_is(arg, {"-mset", "--mset", "--models", "-mexchange", "--mexchange"})) {
        // Five spellings lead here, so the usage text is built from the one the user typed.
        params.model_set = next_option_value(argc, argv, cnt, std::string("Use ") + arg + " <model_set>");
        // This one set name implies the same switch as --nonrev-model. Choosing another set later
        // does not clear the flag again.
        if (params.model_set == "non-reversible")
            params.model_test_and_tree_nonrev = true;
    } else if (option_is(arg, {"-madd", "--madd"})) {
        params.model_extra_set = next_option_value(argc, argv, cnt, "Use -madd <extra_model_set>");
    } else if (option_is(arg, {"-msub", "--msub", "--model-sub"})) {
        params.model_subset = next_option_value(argc, argv, cnt, "Use -msub <model_subset>");
    } else if (option_is(arg, {"-mfreq", "--freqs"})) {
        params.state_freq_set = next_option_value(argc, argv, cnt, "Use -mfreq <state_freq_set>");
    } else if (option_is(arg, {"-mrate", "--mrate", "--rates"})) {
        params.ratehet_set = next_option_value(argc, argv, cnt, "Use -mrate <rate_set>");
    } else if (option_is(arg, {"--score-diff"})) {
        const char *value = next_option_value(argc, argv, cnt, "Use --score-diff <score>");
        // "all", in any case, is stored as -1.0. The word is tested first because it is not a
        // number that convert_double could be given.
        params.score_diff_thres = iEquals(value, "all") ? -1.0 : convert_double(value);
        // no score is within an undefined distance of the best: every later candidate would go
        if (std::isnan(params.score_diff_thres))
            throw "Use --score-diff <score>";
    } else if (option_is(arg, {"-mdef", "--mdef"})) {
        params.model_def_file = next_option_value(argc, argv, cnt, "Use -mdef <model_definition_file>");
    } else if (option_is(arg, {"--modelomatic"})) {
        params.modelomatic = true;
    } else if (option_is(arg, {"-mredo", "--mredo", "--model-redo"})) {
        params.model_test_again = true;
    } else if (option_is(arg, {"-mtree", "--mtree"})) {
        // -mtree and -mretree are two levels of one setting, 1 and 2, and not separate flags; the
        // later one replaces the earlier.
        params.model_test_and_tree = 1;
    } else if (option_is(arg, {"-mretree"})) {
        params.model_test_and_tree = 2;
    } else if (option_is(arg, {"-msep"})) {
        params.model_test_separate_rate = true;
    } else if (option_is(arg, {"-mwopt", "--mix-opt"})) {
        params.optimize_mixmodel_weight = true;
    } else if (option_is(arg, {"--opt-rate-mat"})) {
        params.optimize_rate_matrix = true;
    } else if (option_is(arg, {"-parallel-over-sites", "--parallel-over-sites"})) {
        params.parallel_over_sites = true;
    } else if (option_is(arg, {"-parallel-order-thread", "--parallel-order-thread"})) {
        params.parallel_order_thread = true;
    } else if (option_is(arg, {"-rl"})) {
        params.mh_site_rate = false;
    } else if (option_is(arg, {"-nr"})) {
        params.mean_rate = convert_double(next_option_value(argc, argv, cnt, "Use -nr <mean_rate>"));
        // Zero passes this check; only a negative mean rate is an error.
        if (params.mean_rate < 0)
            throw "Wrong mean rate for MH model";
    } else if (option_is(arg, {"-mstore"})) {
        params.store_trans_matrix = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

// The one entry point of these options for other code. It returns false, without an error, when no
// group knows argv[cnt], which leaves the caller free to try other parsers.
bool parsePartitionOptions(int argc, char *argv[], int &cnt, Params &params,
                           const TreeBuilderNames &tree_builders) {
    // The groups are tried from left to right and the first true ends the chain, so an option
    // spelled the same in two groups would belong to the earlier one. cnt is shared by reference,
    // so the position after a value has been read reaches the caller.
    return parsePartitionFileOptions(argc, argv, cnt, params) || parseTerraceOptions(argc, argv, cnt, params) ||
           parseSimulatorInputOptions(argc, argv, cnt, params, tree_builders) ||
           parseOutputAlignmentOptions(argc, argv, cnt, params) ||
           parseSearchLengthAndModelOptions(argc, argv, cnt, params);
}
