// The files a run reads and writes, and the one comparison of the two before anything is
// written.
#include "main/runfiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "main/dispatch.h"
#include "main/kelvar.h"
#include "main/phyloanalysis.h"
#include "main/phylotesting_names.h"
#include "model/modelfactory.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "utils/gzstream.h"
#include "utils/inputfiles.h"
#include "utils/mpihelper.h"
#include "utils/tools.h"
#include "zur/lpsolver.h"

namespace {

// The command the dispatch will run.
Command run_command(const Params &params) {
    return choose_command(params, MPIHelper::getInstance().getNumProcesses());
}

// The settings that name a file the command writes, on the command line as a bare word (the
// second file of a tree command, the file of a random tree) or as the value of an option that
// names an input elsewhere (-dist): such a word is no input, even when an earlier run left the
// file there.
std::vector<const char *> output_settings(const Params &params, Command command) {
    switch (command) {
    case Command::RANDOM_TREE:
        if (params.tree_gen == CIRCULAR_SPLIT_GRAPH && params.run_mode == RUN_TREE_DISTANCES)
            return {params.user_file, params.dist_file};
        return {params.user_file};
    case Command::SCALE_BRANCH_LENGTHS:
    case Command::BRANCH_STATISTICS:
    case Command::NCBI_TREE:
        return {params.second_user_file};
    case Command::TREE_SUMMARY:
        if (params.consensus_type == CONSENSUS_TREE || params.consensus_type == CONSENSUS_NETWORK ||
            params.consensus_type == CONSENSUS_ASSIGN_SUPPORT || params.consensus_type == CONSENSUS_COMPARE_TREES)
            return {params.second_user_file};
        return {};
    case Command::PHYLOGENETIC_DIVERSITY:
        if (params.run_mode == RUN_TREE_DISTANCES)
            return {params.dist_file};
        return {};
    default:
        return {};
    }
}

bool is_output_setting(const std::vector<const char *> &settings, const char *word) {
    return word && std::find(settings.begin(), settings.end(), word) != settings.end();
}

// The argument positions that hold the name of an output (or the output prefix), which are
// no inputs even when a file of that name is there from an earlier run.
std::set<int> output_words(const Params &params, int argc, char *argv[]) {
    const std::vector<const char *> settings = output_settings(params, run_command(params));
    std::set<int> words;
    for (int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        if (is_output_setting(settings, argv[i]))
            words.insert(i);
        if (i + 1 == argc)
            continue;
        if (option == "-ao" || option == "--out-alignment" || option == "--out-aln" || option == "-pre" ||
            option == "--prefix" || option == "--kelvar")
            words.insert(i + 1);
        else if (option == "-rset" && i + 2 < argc)
            words.insert(i + 2);
    }
    return words;
}

// The options that name a file the run reads, what the file holds and, for a file the run
// needs there, the refusal (followed by the name) that its reader gives when it is missing,
// said now before anything is written; the up-front pass and the listing of
// --print-run-files both read this table.
struct InputOption {
    const char *option, *kind, *missing;
    const char *(*value)(const Params &);
    // the results of its own kind that may replace the file under -redo (read whole before
    // the run writes anything): a tree file over a tree, fitted partition models or the best
    // scheme over a partition file
    std::vector<const char *> redo_results = {};
};

const char NOT_FOUND[] = "File not found ";
// the model factory's refusal of a name that is no model and no file, after the name
const char MODEL_NOT_KNOWN[] = " is neither a known model nor a model file";
const char NOT_READ[] = "File not found or incorrect input, pls check it again. ";

const InputOption INPUT_OPTIONS[] = {
    {"-s", "alignment", NOT_FOUND, [](const Params &p) -> const char * { return p.aln_file; }},
    {"-p", "partition", NOT_READ, [](const Params &p) -> const char * { return p.partition_file; },
     {".best_model.nex", ".best_scheme.nex"}},
    {"-te", "tree", NOT_FOUND,
     [](const Params &p) -> const char * { return p.tree_gen == TREE_GEN_NONE ? p.user_file : nullptr; },
     {".treefile"}},
    {"-z", "trees", NOT_FOUND, [](const Params &p) -> const char * { return p.treeset_file.c_str(); },
     {".treefile", ".trees"}},
    {"-g", "tree", NOT_FOUND, [](const Params &p) -> const char * { return p.constraint_tree_file; }},
    {"-mdef", "models", NOT_READ, [](const Params &p) -> const char * { return p.model_def_file; }},
    {"--date", "dates", nullptr, [](const Params &p) -> const char * { return p.date_file.c_str(); }},
    {"--root-seq", "alignment", nullptr, [](const Params &p) -> const char * { return p.root_ref_seq_aln.c_str(); }},
    {"--mutation", "mutations", nullptr, [](const Params &p) -> const char * { return p.mutation_file.c_str(); }},
    {"-sup", "trees", nullptr, [](const Params &p) -> const char * { return p.second_tree; }},
    {"-dist", "distances", nullptr, [](const Params &p) -> const char * { return p.dist_file; }},
    {"-fs", "site frequencies", nullptr, [](const Params &p) -> const char * { return p.site_freq_file; }},
    {"-ft", "tree", nullptr, [](const Params &p) -> const char * { return p.tree_freq_file; }},
    {"--init-model", "model", nullptr, [](const Params &p) -> const char * { return p.model_name_init; }},
    {"-mr", "rates", nullptr, [](const Params &p) -> const char * { return p.rate_file; }},
    {"-fixai", "parameters", nullptr, [](const Params &p) -> const char * { return p.alpha_invar_file; }},
    {"-gbo", "site likelihoods", nullptr, [](const Params &p) -> const char * { return p.siteLL_file; }},
    {"-mprob", "alignment", nullptr, [](const Params &p) -> const char * { return p.mprob_ref_aln; }},
    {"-ac", "alignment", nullptr, [](const Params &p) -> const char * { return p.concatenate_aln; }},
    {"-treew", "weights", nullptr, [](const Params &p) -> const char * { return p.tree_weight_file; }},
    {"--distribution", "distributions", nullptr, [](const Params &p) -> const char * { return p.kelvar_distribution_file; }},
};

// The files an alignment name reads: itself, the items of a comma list and the files of a
// folder, as the alignment reader takes them (its listing records them as inputs).
void add_alignment_files(const std::string &alignment, std::vector<std::string> &names) {
    std::vector<std::string> items;
    if (alignment.find(',') != std::string::npos)
        convert_string_vec(alignment.c_str(), items, ',');
    else
        items.push_back(alignment);
    for (const std::string &item : items) {
        names.push_back(item);
        std::vector<std::string> files;
        if (isDirectory(item.c_str()) && getFilesInDir((item + "/").c_str(), files, true))
            for (const std::string &file : files)
                names.push_back(item + "/" + file);
    }
}

// A name of an input file that the settings hold, with the refusal its reader gives when the
// run needs it and it is missing (null when the run does without).
struct InputName {
    std::string name;
    const char *missing;
    // what follows the name in the refusal
    const char *missing_after = "";
};

// A model string that names a model selection (or merging) rather than one model.
bool names_selection(const std::string &model) {
    auto has = [&](const char *piece) { return model.find(piece) != std::string::npos; };
    return has("TEST") || has("MF") || has("MERGE") || model.compare(0, 2, "OX") == 0;
}

// The model strings of a list (-mset, -madd) as the selection takes them: the items, split at
// the commas outside braces, without the '+' that adds them to a built-in set; the names of
// -mset (`upper`) in upper case, as the selection builds them.
void add_model_list(const std::string &list, bool upper, std::vector<std::string> &models) {
    for (std::string item : split_model_list(list.compare(0, 1, "+") == 0 ? list.substr(1) : list)) {
        if (upper)
            std::transform(item.begin(), item.end(), item.begin(), [](unsigned char c) { return std::toupper(c); });
        models.push_back(item);
    }
}

// The files of model parameters that the model strings of the run name, found by the model
// factory's own parse with the definitions the run reads (the built-in ones and those of
// -mdef, read by the models block's reader). `built`: those of the models that the factory
// builds as they are written, the model of -m (unless it asks for a selection, or partitions
// have models of their own), the joint model and, without a selection, the model of each
// partition as the reader of the partition file takes it; none where other readers take the
// model strings (a mixture of trees, the pathogen mode) or no model is built. `others`: those
// of the candidates of -mset and -madd as the selection takes them, of the partitions' models
// that a selection replaces and of every compound definition of -mdef, which the run may not
// build.
struct ModelFiles {
    std::vector<std::string> built, others;
};

bool mixes_trees(const Params &params);

ModelFiles model_files(const Params &params) {
    const char *definitions = params.model_def_file && isFile(params.model_def_file) ? params.model_def_file : nullptr;
    const std::unique_ptr<ModelsBlock, ModelsBlockDeleter> models_block(readModelDefinitions(definitions, true));
    const Command command = run_command(params);
    const bool factory_builds = (command == Command::PHYLOGENETIC_ANALYSIS || command == Command::SIMULATOR) &&
                                params.verrin_pathogen_mode == 0 && !mixes_trees(params) &&
                                params.model_name.compare(0, 5, "TMIX{") != 0;
    const bool selecting = names_selection(params.model_name);
    std::vector<std::string> built, others;
    std::vector<std::string> &sure = factory_builds ? built : others;
    const char *partitions = params.partition_file;
    if (!selecting)
        (partitions ? others : sure).push_back(params.model_name);
    sure.push_back(params.model_joint);
    if (partitions && isFile(partitions))
        for (const SuperAlignment::PartitionSource &source : SuperAlignment::readPartitionSources(params))
            if (!names_selection(source.model_name))
                (selecting ? others : sure).push_back(source.model_name);
    add_model_list(params.model_set, true, others);
    if (params.model_extra_set)
        add_model_list(params.model_extra_set, false, others);
    if (definitions) {
        const std::unique_ptr<ModelsBlock, ModelsBlockDeleter> user(readModelDefinitions(definitions, false));
        for (const auto &definition : *user)
            if (user->findMixModel(definition.first))
                others.push_back(definition.second.definition);
    }
    auto files_of = [&](const std::vector<std::string> &models) {
        std::vector<std::string> files;
        for (const std::string &model : models)
            if (!model.empty())
                for (const std::string &file :
                     ModelFactory::filesNamedIn(model, models_block.get(), PML::SEQ_UNKNOWN, params.model_joint))
                    files.push_back(file);
        return files;
    };
    return {files_of(built), files_of(others)};
}

// The names of input files that the settings hold; a tree that the run generates (a random
// tree, the tree of a simulation) is an output instead, and so is a file of output_settings.
// The files named inside them follow: the alignments of a partition file's charsets and the
// files of model parameters that model strings name.
std::vector<InputName> settings_inputs(const Params &params) {
    const std::vector<const char *> outputs = output_settings(params, run_command(params));
    std::vector<InputName> inputs;
    auto add = [&](const std::vector<std::string> &names, const char *missing) {
        for (const std::string &name : names)
            inputs.push_back({name, missing});
    };
    for (const InputOption &input : INPUT_OPTIONS) {
        const char *value = input.value(params);
        if (!value || !*value || is_output_setting(outputs, value))
            continue;
        std::vector<std::string> names;
        if (std::string(input.kind) == "alignment" || std::string(input.kind) == "partition")
            add_alignment_files(value, names);
        else
            names.push_back(value);
        add(names, input.missing);
    }
    // the alignments that the charsets of a partition file name, as its reader finds them
    for (const std::string &name : charset_alignment_files(params)) {
        std::vector<std::string> names;
        add_alignment_files(name, names);
        add(names, NOT_FOUND);
    }
    // files of model parameters named inside the model strings, as the model factory finds
    // them; a missing one of a model the factory builds ends the run as the factory would, but
    // before anything is written or removed
    const ModelFiles models = model_files(params);
    for (const std::string &name : models.built)
        inputs.push_back({name, "", MODEL_NOT_KNOWN});
    add(models.others, nullptr);
    return inputs;
}

std::vector<std::string> settings_input_names(const Params &params) {
    std::vector<std::string> names;
    for (const InputName &input : settings_inputs(params))
        names.push_back(input.name);
    return names;
}

// Model selection (and with it the best scheme of a partitioned analysis) runs unless one
// fixed model is given.
bool selects_models(const Params &params) { return params.model_name.empty() || names_selection(params.model_name); }

// A mixture of trees: as a hidden Markov model it writes the HMM's results.
bool mixes_trees(const Params &params) { return params.model_name.find("+T") != std::string::npos; }
bool fits_tree_hmm(const Params &params) {
    return mixes_trees(params) &&
           (params.treemix_hmm || params.treemix_optimize_method.find("hmm") != std::string::npos);
}

// Result files of an analysis beside its log, and whether the settings may have them written.
struct AnalysisFile {
    std::vector<const char *> suffixes;
    bool (*written)(const Params &);
};

const AnalysisFile ANALYSIS_FILES[] = {
    {{".treefile"}, [](const Params &p) { return !(p.suppress_output_flags & SUPPRESS_TREEFILE); }},
    {{".morvane"}, [](const Params &p) { return !(p.suppress_output_flags & SUPPRESS_REPORT); }},
    {{".uniqueseq.phy"}, [](const Params &p) { return !(p.suppress_output_flags & SUPPRESS_UNIQUE_SEQUENCES); }},
    {{".mldist"}, [](const Params &p) { return !p.dist_file; }},
    {{".bionj"}, [](const Params &p) { return !p.user_file; }},
    {{".trees"}, [](const Params &p) { return !p.treeset_file.empty(); }},
    {{".treelh"}, [](const Params &p) { return p.print_tree_lh; }},
    {{".contree", ".splits.nex"}, [](const Params &p) { return p.gbo_replicates > 0 || p.num_bootstrap_samples > 0; }},
    {{".boottrees"}, [](const Params &p) { return p.num_bootstrap_samples > 0; }},
    {{".bootaln"}, [](const Params &p) { return p.print_bootaln; }},
    {{".runtrees"}, [](const Params &p) { return p.num_runs > 1; }},
    // a partitioned analysis writes its fitted models as a partition file, and the trees of
    // the partitions with their own branch lengths (-Q) or the parsimony trees of their own
    // topologies (-S); selecting models (and merging partitions) writes the models' results
    // and the best scheme
    {{".parttrees"},
     [](const Params &p) {
         return p.partition_file && p.partition_type == PARTITION_EDGE_UNLINKED &&
                !(p.suppress_output_flags & SUPPRESS_TREEFILE);
     }},
    {{".parstree"},
     [](const Params &p) { return p.partition_file && p.partition_type == PARTITION_TOPOLOGY_UNLINKED; }},
    {{".best_model.nex"}, [](const Params &p) { return p.partition_file != nullptr; }},
    {{".model.gz"}, [](const Params &p) { return selects_models(p); }},
    {{".best_scheme.nex", ".best_scheme"}, [](const Params &p) { return p.partition_file && selects_models(p); }},
    {{".alninfo"}, [](const Params &p) { return p.print_aln_info; }},
    {{".sitefreq"}, [](const Params &p) { return p.tree_freq_file != nullptr; }},
    {{".sitelh"}, [](const Params &p) { return p.print_site_lh != 0; }},
    {{".partlh"}, [](const Params &p) { return p.print_partition_lh; }},
    {{".siteprob"}, [](const Params &p) { return p.print_site_prob != 0; }},
    {{".sitesf"}, [](const Params &p) { return p.print_site_state_freq != 0; }},
    {{".rate"}, [](const Params &p) { return (p.print_site_rate & 1) != 0; }},
    {{".mlrate"}, [](const Params &p) { return (p.print_site_rate & 2) != 0; }},
    {{".state"}, [](const Params &p) { return p.print_ancestral_sequence != 0; }},
    {{".branches.csv"}, [](const Params &p) { return p.write_branches; }},
    {{".imd_trees"}, [](const Params &p) { return p.write_candidate_trees; }},
    {{".treels"}, [](const Params &p) { return p.write_intermediate_trees != 0; }},
    {{".ditrees", ".ditrees_lh"}, [](const Params &p) { return p.write_uniq_trees; }},
    {{".splits"}, [](const Params &p) { return p.gbo_replicates > 0 && p.print_splits_file; }},
    {{".coravel"}, [](const Params &p) { return p.gbo_replicates > 0 && p.print_coravel_trees != 0; }},
    {{".tbe.tree", ".tbe.stat"}, [](const Params &p) { return p.transfer_bootstrap != 0; }},
    {{".tbe.rawtree"}, [](const Params &p) { return p.transfer_bootstrap == 2; }},
    {{".roottest.trees", ".roottest.csv"}, [](const Params &p) { return p.root_test; }},
    {{".lmap.svg", ".lmap.eps"}, [](const Params &p) { return p.lmap_num_quartets >= 0; }},
    {{".GTRPMIX.nex"}, [](const Params &p) { return p.link_exchange_rates; }},
    {{".terrace"}, [](const Params &p) { return p.terrace_analysis_tcount; }},
    {{".timetree.lsd", ".timetree.nex", ".timetree.nwk"}, [](const Params &p) { return p.dating_method == "LSD"; }},
    {{".blscale"}, [](const Params &p) { return p.fixed_branch_length == 2; }},
    {{".conaln"}, [](const Params &p) { return p.partition_file && (p.print_conaln || p.print_partition_info); }},
    {{".partinfo.nex", ".partitions"}, [](const Params &p) { return p.partition_file && p.print_partition_info; }},
    {{".lmap.quartetlh"}, [](const Params &p) { return p.lmap_num_quartets >= 0 && p.print_lmap_quartet_lh; }},
    {{".symtest.csv"}, [](const Params &p) { return p.symtest != 0; }},
    {{".symstat.csv"}, [](const Params &p) { return p.symtest != 0 && p.symtest_stat != 0.0; }},
    {{".mcmctree.hessian", ".mcmctree.ctl", ".dummy.phy"},
     [](const Params &p) { return p.dating_method == "mcmctree"; }},
    {{".timetree.subst", ".timetree.outgroup", ".timetree.date"},
     [](const Params &p) { return p.dating_method == "LSD" && p.date_debug; }},
    // a rooted tree (a model that is not reversible, which a selection or a partition file may
    // give) has its rootstrap supports written after a bootstrap
    {{".rootstrap.nex"}, [](const Params &p) { return p.gbo_replicates > 0 || p.num_bootstrap_samples > 0; }},
    {{".bootlh"}, [](const Params &p) { return p.num_bootstrap_samples > 0 && p.print_tree_lh; }},
    // a partitioned mixture writes one file per partition instead (add_partition_hmm_outputs)
    {{".hmm"}, [](const Params &p) { return !p.partition_file && fits_tree_hmm(p); }},
    {{".mprob"}, [](const Params &p) { return !p.partition_file && fits_tree_hmm(p) && p.print_marginal_prob; }},
    {{".whtest", ".whsim", ".whdist", ".nj"}, [](const Params &p) { return p.model_name == "WHTEST"; }},
    {{".obsdist"}, [](const Params &p) { return p.compute_obs_dist && !p.dist_file; }},
    {{".sitemix", ".sitemixall"}, [](const Params &p) { return p.print_trees_site_posterior != 0; }},
    {{".brlen"}, [](const Params &p) { return p.print_branch_lengths; }},
    {{".seqident_tree"}, [](const Params &p) { return p.compute_seq_identity_along_tree; }},
    {{".ai_results"}, [](const Params &p) { return p.eai_switch; }},
    {{".UB.NNI.main"}, [](const Params &p) { return p.upper_bound_NNI; }},
    {{".init_tree"}, [](const Params &p) { return p.write_init_tree; }},
    {{".lstree"}, [](const Params &p) { return p.least_square_branch && p.fixed_branch_length == 0; }},
    {{".lsbrlen"}, [](const Params &p) { return p.least_square_branch && p.fixed_branch_length == 0 && p.print_branch_lengths; }},
    {{".mptree"}, [](const Params &p) { return p.pars_branch_length; }},
    {{".mpbrlen"}, [](const Params &p) { return p.pars_branch_length && p.print_branch_lengths; }},
    {{".batree"}, [](const Params &p) { return p.bayes_branch_length; }},
    {{".babrlen"}, [](const Params &p) { return p.bayes_branch_length && p.print_branch_lengths; }},
};

// An analysis runs on the alignment, and the simulator runs one first on an alignment it
// mimics.
bool runs_analysis(const Params &params) {
    const Command command = run_command(params);
    return command == Command::PHYLOGENETIC_ANALYSIS || (command == Command::SIMULATOR && params.aln_file);
}

// What names a file written after the output prefix, in a refusal.
std::string by_prefix(const std::string &prefix) { return "the output prefix " + prefix; }

// The files in the folder of `base` whose names `wanted` accepts, each named as `base`'s
// folder followed by the file name; the folder is looked through, as numbered outputs may be
// very many.
std::vector<std::string> files_beside(const std::string &base,
                                      const std::function<bool(const std::string &)> &wanted) {
    namespace fs = std::filesystem;
    const fs::path path(base);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (wanted(it->path().filename().string()))
            names.push_back((path.parent_path() / it->path().filename()).string());
    return names;
}

// True when `text` starts with `start`, which is then taken off it.
bool strip_start(std::string &text, const std::string &start) {
    if (text.compare(0, start.size(), start) != 0)
        return false;
    text.erase(0, start.size());
    return true;
}

// True when `text` is longer than `end` and ends with it, which is then taken off it.
bool strip_end(std::string &text, const std::string &end) {
    if (text.size() <= end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
        return false;
    text.erase(text.size() - end.size());
    return true;
}

// True when `text` starts with one or more digits, which are then taken off it.
bool strip_number(std::string &text) {
    const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; });
    const bool found = end != text.begin();
    text.erase(text.begin(), end);
    return found;
}

// The files PREFIX.K.SUFFIX (and PREFIX.K.SUFFIX.N) of a command that writes one file for each
// cluster or set size K.
void add_numbered_outputs(const std::string &prefix, const std::vector<std::string> &suffixes,
                          std::vector<NamedOutput> &outputs) {
    const std::string stem = std::filesystem::path(prefix).filename().string();
    auto numbered = [&](std::string name) {
        if (!strip_start(name, stem + ".") || !strip_number(name))
            return false;
        for (const std::string &suffix : suffixes) {
            std::string rest = name;
            if (!strip_start(rest, suffix))
                continue;
            if (rest.empty() || (strip_start(rest, ".") && strip_number(rest) && rest.empty()))
                return true;
        }
        return false;
    };
    for (const std::string &name : files_beside(prefix, numbered))
        outputs.push_back({by_prefix(prefix), name});
}

// A partitioned mixture of trees writes PREFIX.NAME.hmm for each partition NAME (and
// PREFIX.NAME.mprob with -wmp); the names are read with the partitions, so the folder is looked
// through for any such file.
void add_partition_hmm_outputs(const Params &params, std::vector<NamedOutput> &outputs) {
    if (!params.partition_file || !mixes_trees(params))
        return;
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string stem = std::filesystem::path(prefix).filename().string();
    auto per_partition = [&](std::string name) {
        return strip_start(name, stem + ".") &&
               (strip_end(name, ".hmm") || (params.print_marginal_prob && strip_end(name, ".mprob")));
    };
    for (const std::string &name : files_beside(prefix, per_partition))
        outputs.push_back({by_prefix(prefix), name});
}

// The result files of the commands other than an analysis, and of a simulation beside its
// alignments: each command names its files after the output prefix, or writes the file that
// the command line names.
void add_command_outputs(const Params &params, Command command, std::vector<NamedOutput> &outputs) {
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    auto prefixed = [&](std::initializer_list<const char *> suffixes) {
        for (const char *suffix : suffixes)
            outputs.push_back({by_prefix(prefix), prefix + suffix});
    };
    // a file under the name that the command line gives it
    auto named = [&](const std::string &name) { outputs.push_back({"the command line", name}); };
    // the file that the command line names, else the prefix with the suffix
    auto named_or_prefixed = [&](const char *name, const char *suffix) {
        if (name)
            named(name);
        else
            prefixed({suffix});
    };
    // the temporaries of the cbc command beside the programme, where it may solve one
    auto cbc_temporaries = [&] {
        if (cbc_command_installed())
            for (const char *suffix : CBC_COMMAND_FILES)
                outputs.push_back({by_prefix(prefix), prefix + ".lp" + suffix});
    };
    const char *tree_file = params.user_file ? params.user_file : "";
    switch (command) {
    case Command::SIMULATOR:
        // the unrooted copy of the tree beside it, which is all that --only-unroot-tree writes
        if (params.kelvar_only_unroot_tree) {
            outputs.push_back({"--only-unroot-tree", unrootedTreeFileName(tree_file)});
            break;
        }
        // the random tree it simulates on, and the tree that names the inner nodes of the
        // inner sequences
        if (params.tree_gen != TREE_GEN_NONE && params.user_file)
            outputs.push_back({"--kelvar " + params.kelvar_output_filename, params.user_file});
        if (params.kelvar_write_internal_sequences)
            outputs.push_back({"--kelvar " + params.kelvar_output_filename,
                               params.kelvar_output_filename + ".full.treefile"});
        break;
    case Command::RANDOM_TREE:
        if (params.user_file)
            named(params.user_file);
        if (params.user_file && params.num_zero_len > 0)
            named(std::string(params.user_file) + ".collapsed");
        if (params.tree_gen == CIRCULAR_SPLIT_GRAPH && params.run_mode == RUN_TREE_DISTANCES && params.dist_file)
            outputs.push_back({"-dist", params.dist_file});
        break;
    case Command::RF_DISTANCES:
        prefixed({".rfdist"});
        // the details of two sets of trees, by verbosity
        if (params.rf_dist_mode == 3 && verbose_mode >= VB_MED)
            prefixed({".rfinfo", ".rftree"});
        if (params.rf_dist_mode == 3 && verbose_mode >= VB_MAX)
            prefixed({".incomp"});
        break;
    case Command::PRINT_TAXA:
        prefixed({".taxa"});
        break;
    case Command::PRINT_AREAS:
        prefixed({".names"});
        break;
    case Command::SCALE_BRANCH_LENGTHS:
        if (params.second_user_file)
            named(params.second_user_file);
        break;
    case Command::DIVERSITY_DISTRIBUTION:
        prefixed({".randompd"});
        break;
    case Command::BRANCH_STATISTICS:
        named_or_prefixed(params.second_user_file, ".stats");
        prefixed({".inlen"});
        break;
    case Command::TREE_CLUSTERS:
        prefixed({".clu-id"});
        add_numbered_outputs(prefix, {".clu", ".name-clu"}, outputs);
        break;
    case Command::NCBI_TREE:
        if (params.second_user_file)
            named(params.second_user_file);
        else
            outputs.push_back({"-dmp", std::string(tree_file) + ".tree"});
        break;
    case Command::FOOD_WEB:
        // the solver's solution and log beside the programme
        prefixed({".lp", ".lp.sol", ".lp.log", ".subFoodWeb", ".zur"});
        cbc_temporaries();
        break;
    case Command::TERRACE_ANALYSIS:
        // the matrix is written when it comes from the alignment, on request and by -m_only
        if (params.partition_file || params.print_pr_ab_matrix || params.matrix_order)
            prefixed({".pr_ab_matrix"});
        if (params.print_m_overlap)
            prefixed({".part_overlap"});
        if (params.print_induced_trees)
            prefixed({".stand_info"});
        if (params.tv_query_file)
            prefixed({".on_stand", ".off_stand"});
        prefixed({".stand_trees"});
        break;
    case Command::ALIGNMENT_UTILITIES:
        if (params.siteLL_file)
            prefixed({".patInfo", ".gbo", ".gbo.logP"});
        if (params.mprob_ref_aln)
            prefixed({".mprob"});
        break;
    case Command::TREE_SUMMARY:
        switch (params.consensus_type) {
        case CONSENSUS_TREE:
        case CONSENSUS_NETWORK:
        case CONSENSUS_ASSIGN_SUPPORT: {
            const char *suffix = params.consensus_type == CONSENSUS_TREE      ? ".contree"
                                 : params.consensus_type == CONSENSUS_NETWORK ? ".nex"
                                                                              : ".suptree";
            named_or_prefixed(params.second_user_file, suffix);
            // the star-dot splits beside the tree (on request) or network (verbose)
            const bool splits = params.consensus_type == CONSENSUS_TREE      ? params.print_splits_file
                                : params.consensus_type == CONSENSUS_NETWORK ? verbose_mode >= VB_MED
                                                                             : false;
            if (splits && params.second_user_file)
                named(std::string(params.second_user_file) + ".splits");
            else if (splits)
                prefixed({".splits"});
            break;
        }
        case CONSENSUS_CONCORDANCE:
            prefixed({".cf.tree", ".cf.tree.nex", ".cf.branch", ".cf.stat"});
            if (params.print_cf_quartets)
                prefixed({".cf.quartet"});
            if (params.site_concordance_partition)
                prefixed({".cf.stat_tree", ".cf.stat_loci"});
            break;
        case CONSENSUS_ROOTSTRAP:
            outputs.push_back({params.out_prefix ? by_prefix(prefix) : "the tree file " + std::string(tree_file),
                               (params.out_prefix ? prefix : std::string(tree_file)) + ".rootstrap.nex"});
            break;
        case CONSENSUS_COMPARE_TREES:
            if (params.second_tree)
                outputs.push_back({"-comp", std::string(params.second_tree) + ".draw"});
            named_or_prefixed(params.second_user_file, ".compare");
            break;
        default:
            break;
        }
        break;
    case Command::COLLAPSE_LOW_SUPPORT:
        outputs.push_back({"-minsupnew", std::string(tree_file) + ".collapsed"});
        break;
    case Command::PHYLOGENETIC_DIVERSITY:
        if (params.run_mode == RUN_TREE_DISTANCES && params.dist_file) {
            outputs.push_back({"-dist", params.dist_file});
            break;
        }
        prefixed({".zur", ".score", ".pdtaxa", ".pdarea", ".pdsets.nex", ".lp", ".lp.sol", ".lp.log", ".cover"});
        cbc_temporaries();
        if (params.calc_pdgain)
            prefixed({".pdgain"});
        add_numbered_outputs(prefix, {".pdtree", ".greedy", ".pruning", ".pdtaxa"}, outputs);
        break;
    default:
        break;
    }
}

// The simulator writes NAME.EXT, or NAME_k.EXT for k from 1 to the number of alignments, with
// the extension of the output format (and .gz when compressing); FERROW output is written as
// PHYLIP first. With insertions or deletions the sequences without gaps go to
// NAME.unaligned.fa (NAME_k.unaligned.fa), compressed alike; under --openmp-alg EM each thread
// writes its part of an alignment as NAME_T.EXT (NAME_k_T.EXT), which --no-merge keeps and
// which are joined and removed otherwise. `name` is a file name in the folder of NAME.
bool is_simulated_alignment(const Params &params, std::string name) {
    const std::string stem = std::filesystem::path(params.kelvar_output_filename).filename().string();
    const bool ferrow = params.aln_output_format == IN_FERROW;
    // a positive number of at most nine digits after the last "_", taken off the name
    auto strip_count = [&](long most) {
        const size_t underscore = name.rfind('_');
        if (underscore == std::string::npos)
            return false;
        const std::string digits = name.substr(underscore + 1);
        if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stol(digits) > most)
            return false;
        name.erase(underscore);
        return true;
    };
    if (params.do_compression && !ferrow)
        strip_end(name, ".gz");
    const bool indels = params.kelvar_insertion_ratio + params.kelvar_deletion_ratio > 0;
    const bool unaligned = indels && !params.kelvar_no_export_sequence_wo_gaps && strip_end(name, ".unaligned.fa");
    const bool extension = unaligned || (params.aln_output_format == IN_FASTA
                                             ? strip_end(name, ".fa")
                                             : strip_end(name, ".phy") || (ferrow && strip_end(name, ".ferrow")));
    if (!extension)
        return false;
    if (name == stem)
        return params.kelvar_dataset_num <= 1;
    const std::string kept = name;
    if (params.kelvar_dataset_num > 1 && strip_count(params.kelvar_dataset_num) && name == stem)
        return true;
    // a thread's part, of the one alignment or of alignment k
    name = kept;
    const bool thread_parts = params.no_merge || params.kelvar_openmp_alg == 1;
    if (!thread_parts || unaligned || !strip_count(1L << 30))
        return false;
    return name == stem ? params.kelvar_dataset_num <= 1
                        : params.kelvar_dataset_num > 1 && strip_count(params.kelvar_dataset_num) && name == stem;
}

// The simulated alignments that are there already (a file, or a link to one), and the side
// files NAME.writing that each is written under before it takes its name.
void add_simulated_alignments(const Params &params, std::vector<NamedOutput> &outputs) {
    auto simulated = [&](std::string name) {
        strip_end(name, ".writing");
        return is_simulated_alignment(params, name);
    };
    const std::string option = "--kelvar " + params.kelvar_output_filename;
    std::vector<std::string> names = files_beside(params.kelvar_output_filename, simulated);
    // the one alignment's name, also before it is there
    std::string single = getOutputNameWithExt(static_cast<InputType>(params.aln_output_format),
                                              params.kelvar_output_filename);
    if (params.do_compression && params.aln_output_format != IN_FERROW)
        single += ".gz";
    if (params.kelvar_dataset_num <= 1 && std::find(names.begin(), names.end(), single) == names.end())
        names.push_back(single);
    for (const std::string &name : names)
        outputs.push_back({option, name});
}

// The files that a checkpoint store is dumped to, each written as NAME.tmp first.
const char *const CHECKPOINT_STORES[] = {".ckp.gz", ".model.gz", ".blscale"};

bool is_checkpoint_store(const std::string &prefix, const std::string &name) {
    return std::any_of(std::begin(CHECKPOINT_STORES), std::end(CHECKPOINT_STORES),
                       [&](const char *suffix) { return name == prefix + suffix; });
}

// The side names that the writers fill before they give a file its name: that of every file
// written whole (write_output_file) and that of every checkpoint store. The simulator's are
// listed with its alignments.
void add_side_files(const Params &params, std::vector<NamedOutput> &outputs) {
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const size_t count = outputs.size();
    add_side_file_names(outputs);
    for (size_t i = 0; i < count; i++)
        if (is_checkpoint_store(prefix, outputs[i].name))
            outputs.push_back({outputs[i].option, outputs[i].name + ".tmp"});
}

} // namespace

std::vector<std::string> charset_alignment_files(const Params &params) {
    std::vector<std::string> names;
    const char *file = params.partition_file;
    if (!file || !isFile(file) || detectInputFile(file) != IN_NEXUS)
        return names;
    for (const SuperAlignment::PartitionSource &source : SuperAlignment::readPartitionSources(params))
        if (!source.alignment_file.empty())
            names.push_back(source.alignment_file);
    return names;
}

namespace {

// Every name the run may read a file by: those of the settings and every word of the command
// line that names no output, once each, whether a file of that name is there or not.
std::vector<std::string> run_input_names(const Params &params, int argc, char *argv[]) {
    std::vector<std::string> names = settings_input_names(params);
    const std::set<int> outputs = output_words(params, argc, argv);
    for (int i = 1; i < argc; i++) {
        if (outputs.count(i))
            continue;
        names.push_back(argv[i]);
        if (std::string(argv[i]).find(',') != std::string::npos) {
            std::vector<std::string> items;
            convert_string_vec(argv[i], items, ',');
            names.insert(names.end(), items.begin(), items.end());
        }
    }
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string &name : names)
        if (seen.insert(name).second)
            unique.push_back(name);
    return unique;
}

// The files that the run opens before it reads its inputs: an input among them would be lost
// even where the run may replace its outputs.
bool opened_before_inputs(const Params &params, const std::string &name) {
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    for (const char *suffix : {".log", ".ckp.gz", ".lock"})
        if (same_file(name, prefix + suffix))
            return true;
    return false;
}

// An input that -redo lets the run replace, and the results of its own kind that may.
struct ReplaceableInput {
    std::string name;
    std::vector<const char *> suffixes;
};

// The inputs that -redo lets the run replace with its results: an analysis reads its user tree
// (-t, -te), the trees of -z and its partition file whole before it writes any file but the log
// and the checkpoint, so it may write its own earlier results of the same kind over them.
std::vector<ReplaceableInput> inputs_redo_may_replace(const Params &params) {
    std::vector<ReplaceableInput> inputs;
    // the standard bootstrap and -runs read the user tree again for each run, after the first
    // has written its tree file
    const bool redo = params.ignore_checkpoint && params.model_test_again;
    if (!redo || !runs_analysis(params) || params.kelvar || params.num_bootstrap_samples > 0 || params.num_runs > 1)
        return inputs;
    for (const InputOption &input : INPUT_OPTIONS) {
        const char *value = input.value(params);
        if (value && *value && !input.redo_results.empty())
            inputs.push_back({value, input.redo_results});
    }
    return inputs;
}

// The results of the prefix that may replace `input`: its own kind's result files that the
// settings have written, when every output that reaches the input is one of them and is the
// prefix's own file there (no link of any kind, through which the run would write into
// another file); empty otherwise. The log, the lock, the checkpoint stores, their side files
// and numbered copies are never such results.
std::vector<std::string> results_replacing(const Params &params, const ReplaceableInput &input,
                                           const std::vector<NamedOutput> &outputs) {
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    std::vector<std::string> results;
    for (const AnalysisFile &file : ANALYSIS_FILES)
        if (file.written(params))
            for (const char *suffix : file.suffixes)
                for (const char *own_kind : input.suffixes)
                    if (std::string(suffix) == own_kind)
                        results.push_back(prefix + suffix);
    for (const NamedOutput &output : outputs) {
        if (!same_file(output.name, input.name))
            continue;
        struct stat status {};
        const bool result = std::find(results.begin(), results.end(), output.name) != results.end();
        if (!result || is_checkpoint_store(prefix, output.name) || lstat(output.name.c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode) || status.st_nlink != 1)
            return {};
    }
    return results;
}

// The folders whose every file the run reads as an alignment: a folder given as the alignment,
// the partition file or the data of a charset, or as an item of a list of them.
std::vector<std::string> alignment_folders(const Params &params) {
    std::vector<std::string> folders;
    std::vector<std::string> names = charset_alignment_files(params);
    for (const char *name : {params.aln_file, params.partition_file})
        if (name)
            names.push_back(name);
    for (const std::string &name : names) {
        std::vector<std::string> items;
        convert_string_vec(name.c_str(), items, ',');
        for (const std::string &item : items)
            if (isDirectory(item.c_str()))
                folders.push_back(item);
    }
    return folders;
}

// The refusal of an output written into a folder whose files are all read as alignments: the
// run's own files there (its lock first) would be read as alignments of the folder, and any
// output there would be one for the next run.
std::string output_in_alignment_folder(const Params &params, const std::vector<NamedOutput> &outputs) {
    for (const std::string &folder : alignment_folders(params))
        for (const NamedOutput &output : outputs) {
            const std::string parent = std::filesystem::path(output.name).parent_path().string();
            if (same_file(parent.empty() ? "." : parent, folder))
                return "The output file " + output.name + " of " + output.option + " lies in the folder " + folder +
                       ", whose files are all read as alignments; write the outputs into another folder";
        }
    return "";
}

} // namespace

std::vector<std::string> run_input_files(const Params &params, int argc, char *argv[]) {
    std::vector<std::string> inputs;
    for (const std::string &name : run_input_names(params, argc, argv))
        if (isFile(name.c_str()))
            inputs.push_back(name);
    return inputs;
}

std::vector<NamedOutput> run_output_files(const Params &params) {
    std::vector<NamedOutput> outputs;
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    for (const char *suffix : {".log", ".ckp.gz", ".lock"})
        outputs.push_back({by_prefix(prefix), prefix + suffix});
    // every dump of the checkpoint kept as PREFIX.N.ckp.gz
    if (params.print_all_checkpoints)
        add_numbered_outputs(prefix, {".ckp.gz"}, outputs);
    if (runs_analysis(params)) {
        for (const AnalysisFile &file : ANALYSIS_FILES)
            if (file.written(params))
                for (const char *suffix : file.suffixes)
                    outputs.push_back({by_prefix(prefix), prefix + suffix});
        add_partition_hmm_outputs(params, outputs);
    }
    add_command_outputs(params, run_command(params), outputs);
    for (const NamedOutput &output : convertedAlignmentOutputs(params))
        outputs.push_back(output);
    if (params.tree_gen == TAXA_SET && params.taxa_sets_file)
        outputs.push_back({"-rset", params.taxa_sets_file});
    if (params.kelvar)
        add_simulated_alignments(params, outputs);
    add_side_files(params, outputs);
    return outputs;
}

bool is_prefix_output(const Params &params, const std::string &name) {
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    for (const AnalysisFile &file : ANALYSIS_FILES)
        for (const char *suffix : file.suffixes)
            if (name == prefix + suffix)
                return true;
    const std::vector<NamedOutput> outputs = run_output_files(params);
    return std::any_of(outputs.begin(), outputs.end(), [&](const NamedOutput &output) { return output.name == name; });
}

namespace {

// The first input that the run needs and that is not there, or that is named as one of the
// run's own outputs not written yet (the log, say), which the reader would find in its place
// once the run has begun; empty when there is none.
std::string missing_input(const Params &params, const std::vector<NamedOutput> &outputs) {
    const std::vector<InputName> inputs = settings_inputs(params);
    for (const InputName &input : inputs)
        if (input.missing && !fileExists(input.name))
            return input.missing + input.name + input.missing_after;
    std::set<std::string> output_names;
    for (const NamedOutput &output : outputs)
        output_names.insert(std::filesystem::absolute(output.name).lexically_normal().string());
    for (const InputName &input : inputs)
        if (!fileExists(input.name) &&
            output_names.count(std::filesystem::absolute(input.name).lexically_normal().string()))
            return NOT_FOUND + input.name;
    return "";
}

// The names after which the run names further files, besides the prefix: the simulator's
// output name, and the file that a command writes under the name the command line gives it
// when it writes more files after it (NAME.collapsed).
std::vector<NamedOutput> output_base_names(const Params &params, const std::vector<NamedOutput> &outputs) {
    std::vector<NamedOutput> bases;
    if (params.kelvar)
        bases.push_back({"--kelvar", params.kelvar_output_filename});
    for (const NamedOutput &output : outputs) {
        const std::string::size_type slash = output.name.rfind('/');
        const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
        for (std::string::size_type dot = output.name.find('.', start + 1); dot != std::string::npos;
             dot = output.name.find('.', dot + 1))
            bases.push_back({output.option, output.name.substr(0, dot)});
    }
    return bases;
}

// The refusal of an output name that is a stream, as for the prefix, when files are named after
// it; empty when there is none.
std::string output_base_names_stream(const Params &params, const std::vector<NamedOutput> &outputs) {
    for (const NamedOutput &base : output_base_names(params, outputs)) {
        const std::string refusal = name_is_stream(base.name, "Output name " + base.name + " of " + base.option,
                                                   "give a name of a file in a folder");
        if (!refusal.empty())
            return refusal;
    }
    return "";
}

} // namespace

void check_outputs_are_no_inputs(const Params &params, int argc, char *argv[]) {
    const std::vector<std::string> names = run_input_names(params, argc, argv);
    const std::string unreadable = unreadable_input(names);
    if (!unreadable.empty())
        outError(unreadable);
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string stream_prefix = prefix_names_stream(prefix);
    if (!stream_prefix.empty())
        outError(stream_prefix);
    const std::vector<NamedOutput> outputs = run_output_files(params);
    const std::string after_stream =
        output_named_after_stream(outputs, names, "save the input to a file and give that file instead");
    if (!after_stream.empty())
        outError(after_stream);
    const std::string stream_output = output_base_names_stream(params, outputs);
    if (!stream_output.empty())
        outError(stream_output);
    const std::string in_folder = output_in_alignment_folder(params, outputs);
    if (!in_folder.empty())
        outError(in_folder);
    const std::string missing = missing_input(params, outputs);
    if (!missing.empty())
        outError(missing);
    const std::vector<std::string> inputs = run_input_files(params, argc, argv);
    // with -redo the inputs read whole before anything is written may be replaced by the
    // prefix's own results of their own kind, and only by them
    std::vector<std::string> kept;
    std::vector<std::pair<std::string, std::vector<std::string>>> replaced;
    const std::vector<ReplaceableInput> replaceable = inputs_redo_may_replace(params);
    for (const std::string &input : inputs) {
        std::vector<std::string> results;
        for (const ReplaceableInput &candidate : replaceable)
            if (results.empty() && same_file(candidate.name, input) && !opened_before_inputs(params, input))
                results = results_replacing(params, candidate, outputs);
        if (results.empty())
            kept.push_back(input);
        else
            replaced.push_back({input, results});
    }
    refuse_outputs_over_inputs(outputs, kept);
    // every reader records what it opens from here on; these are the inputs known before the
    // first byte is written, removed or renamed
    for (const std::string &input : kept)
        record_input_file(input);
    for (const auto &input : replaced)
        record_replaceable_input(input.first, input.second);
    std::vector<std::string> output_names;
    for (const NamedOutput &output : outputs)
        output_names.push_back(output.name);
    record_run_outputs(output_names);
}

void print_run_files(const Params &params) {
    for (const InputOption &input : INPUT_OPTIONS) {
        std::cout << "input\t" << input.option << "\t" << input.kind << "\t";
        for (const char *suffix : input.redo_results)
            std::cout << suffix << " ";
        std::cout << "\n";
    }
    for (const NamedOutput &output : run_output_files(params))
        std::cout << "output\t" << output.name << "\n";
    std::cout << std::flush;
}
