// The files a run reads and writes, and the one comparison of the two before anything is
// written.
#include "main/runfiles.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "main/phyloanalysis.h"
#include "utils/mpihelper.h"
#include "utils/tools.h"

namespace {

// The argument positions that hold the name of an output (or the output prefix), which are
// no inputs even when a file of that name is there from an earlier run.
std::set<int> output_words(int argc, char *argv[]) {
    std::set<int> words;
    for (int i = 1; i + 1 < argc; i++) {
        const std::string option = argv[i];
        if (option == "-ao" || option == "--out-alignment" || option == "--out-aln" || option == "-pre" ||
            option == "--prefix" || option == "--kelvar")
            words.insert(i + 1);
        else if (option == "-rset" && i + 2 < argc)
            words.insert(i + 2);
    }
    return words;
}

// The names of input files that the settings hold; a tree that the run generates (a random
// tree, the tree of a simulation) is an output instead.
std::vector<std::string> settings_input_names(const Params &params) {
    std::vector<std::string> names;
    auto add = [&](const char *name) {
        if (name && *name)
            names.push_back(name);
    };
    if (params.aln_file) {
        std::vector<std::string> items;
        convert_string_vec(params.aln_file, items, ',');
        names.insert(names.end(), items.begin(), items.end());
    }
    add(params.partition_file);
    if (params.tree_gen == TREE_GEN_NONE)
        add(params.user_file);
    for (const std::string *name : {&params.treeset_file, &params.date_file, &params.root_ref_seq_aln,
                                    &params.mutation_file})
        add(name->c_str());
    for (const char *name : {params.second_tree, params.dist_file, params.constraint_tree_file,
                             params.model_def_file, params.site_freq_file, params.tree_freq_file,
                             params.model_name_init, params.rate_file, params.alpha_invar_file,
                             params.siteLL_file, params.mprob_ref_aln, params.concatenate_aln,
                             params.tree_weight_file, params.kelvar_distribution_file})
        add(name);
    // the files of a folder read as alignment or partitions
    for (const char *folder : {params.aln_file, params.partition_file}) {
        if (!folder || !isDirectory(folder))
            continue;
        std::vector<std::string> files;
        getFilesInDir((std::string(folder) + "/").c_str(), files);
        for (const std::string &file : files)
            names.push_back(std::string(folder) + "/" + file);
    }
    return names;
}

// Model selection (and with it the best scheme of a partitioned analysis) runs unless one
// fixed model is given.
bool selects_models(const Params &params) {
    const std::string &model = params.model_name;
    auto has = [&](const char *piece) { return model.find(piece) != std::string::npos; };
    return model.empty() || has("TEST") || has("MF") || has("MERGE") || model.compare(0, 2, "OX") == 0;
}

// A result file of an analysis beside its log, and whether the settings may have it written.
struct AnalysisFile {
    const char *suffix;
    bool (*written)(const Params &);
};

const AnalysisFile ANALYSIS_FILES[] = {
    {".treefile", [](const Params &p) { return !(p.suppress_output_flags & SUPPRESS_TREEFILE); }},
    {".morvane", [](const Params &p) { return !(p.suppress_output_flags & SUPPRESS_REPORT); }},
    {".uniqueseq.phy", [](const Params &p) { return !(p.suppress_output_flags & SUPPRESS_UNIQUE_SEQUENCES); }},
    {".mldist", [](const Params &p) { return !p.dist_file; }},
    {".bionj", [](const Params &p) { return !p.user_file; }},
    {".trees", [](const Params &p) { return !p.treeset_file.empty(); }},
    {".treelh", [](const Params &p) { return p.print_tree_lh; }},
    {".contree", [](const Params &p) { return p.gbo_replicates > 0 || p.num_bootstrap_samples > 0; }},
    {".splits.nex", [](const Params &p) { return p.gbo_replicates > 0 || p.num_bootstrap_samples > 0; }},
    {".boottrees", [](const Params &p) { return p.num_bootstrap_samples > 0; }},
    {".runtrees", [](const Params &p) { return p.num_runs > 1; }},
    {".best_scheme.nex", [](const Params &p) { return p.partition_file && selects_models(p); }},
    {".sitelh", [](const Params &p) { return p.print_site_lh != 0; }},
    {".rate", [](const Params &p) { return p.print_site_rate != 0; }},
    {".state", [](const Params &p) { return p.print_ancestral_sequence != 0; }},
};

// An analysis runs on the alignment, and the simulator runs one first on an alignment it
// mimics.
bool runs_analysis(const Params &params) {
    const Command command = choose_command(params, MPIHelper::getInstance().getNumProcesses());
    return command == Command::PHYLOGENETIC_ANALYSIS || (command == Command::SIMULATOR && params.aln_file);
}

// The simulator writes NAME.EXT, or NAME_k.EXT for k from 1 to the number of alignments, with
// the extension of the output format (and .gz when compressing); FERROW output is written as
// PHYLIP first. `name` is a file name in the folder of NAME.
bool is_simulated_alignment(const Params &params, std::string name) {
    const std::string stem = std::filesystem::path(params.kelvar_output_filename).filename().string();
    const bool ferrow = params.aln_output_format == IN_FERROW;
    auto strip = [&](const std::string &end) {
        const bool found = name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
        if (found)
            name.erase(name.size() - end.size());
        return found;
    };
    if (params.do_compression && !ferrow)
        strip(".gz");
    const bool extension =
        params.aln_output_format == IN_FASTA ? strip(".fa") : strip(".phy") || (ferrow && strip(".ferrow"));
    if (!extension)
        return false;
    if (name == stem)
        return params.kelvar_dataset_num <= 1;
    if (params.kelvar_dataset_num <= 1 || name.compare(0, stem.size() + 1, stem + "_") != 0)
        return false;
    const std::string digits = name.substr(stem.size() + 1);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stol(digits) <= params.kelvar_dataset_num;
}

// The simulated alignments that are there already (a file, or a link to one): the folder is
// looked through, as there may be very many of them.
void add_simulated_alignments(const Params &params, std::vector<NamedOutput> &outputs) {
    namespace fs = std::filesystem;
    const fs::path base(params.kelvar_output_filename);
    const fs::path folder = base.parent_path().empty() ? fs::path(".") : base.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (is_simulated_alignment(params, it->path().filename().string()))
            outputs.push_back({"--kelvar " + params.kelvar_output_filename,
                               (base.parent_path() / it->path().filename()).string()});
}

} // namespace

std::vector<std::string> run_input_files(const Params &params, int argc, char *argv[]) {
    std::vector<std::string> names = settings_input_names(params);
    const std::set<int> outputs = output_words(argc, argv);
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
    std::vector<std::string> inputs;
    std::set<std::string> seen;
    for (const std::string &name : names)
        if (seen.insert(name).second && isFile(name.c_str()))
            inputs.push_back(name);
    return inputs;
}

std::vector<NamedOutput> run_output_files(const Params &params) {
    std::vector<NamedOutput> outputs;
    const std::string prefix = params.out_prefix ? params.out_prefix : "";
    const std::string by_prefix = "the output prefix " + prefix;
    for (const char *suffix : {".log", ".ckp.gz", ".lock"})
        outputs.push_back({by_prefix, prefix + suffix});
    if (runs_analysis(params))
        for (const AnalysisFile &file : ANALYSIS_FILES)
            if (file.written(params))
                outputs.push_back({by_prefix, prefix + file.suffix});
    for (const NamedOutput &output : convertedAlignmentOutputs(params))
        outputs.push_back(output);
    if (params.tree_gen == TAXA_SET && params.taxa_sets_file)
        outputs.push_back({"-rset", params.taxa_sets_file});
    if (params.kelvar)
        add_simulated_alignments(params, outputs);
    return outputs;
}

void check_outputs_are_no_inputs(const Params &params, int argc, char *argv[]) {
    refuse_outputs_over_inputs(run_output_files(params), run_input_files(params, argc, argv));
}
