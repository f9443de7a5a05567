// The pipeline's path for very many close samples: the alignment is read into the Verrin
// library's reference-based form and, when the data suit it, the library places the
// samples, searches by SPR and writes the tree files.
#include <unistd.h>
#include "utils/inputfiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "utils/banner.h"
#include "utils/gzstream.h"
#include "utils/mpihelper.h"
#include "utils/outputfile.h"
#include "utils/tools.h"
#include "verrin/alignment/alignment.h"
#include "verrin/ferrow/ferrow.h"
#include "verrin/model/model.h"
#include "verrin/tree/tree.h"

namespace {

// Takes one analysis through the Verrin library, from the input files to the written trees.
// runVerrin settles the output names, refuses to overwrite results and sets the library's global
// verbosity; run_library then reads the data, decides whether they suit the library, infers the
// tree and writes the files. Problems inside run_library travel as exceptions, which runVerrin
// turns into a fatal error after restoring the verbosity. A false result means that the caller
// must go on with the ordinary analysis.
const char *text_or_empty(const char *text) { return text ? text : ""; }

// Writes a result whole or not at all.
void write_result_file(const std::string &path, const std::string &text) {
    write_output_file(path, [&](std::ostream &out) { out << text; });
}

// The library reads plain files by name: a gzip-compressed input, or one behind a UTF-8
// byte-order mark, is expanded by the program's own input stream into a temporary file for
// the time of the run.
class PlainInput {
public:
    // Leaves path_ as given for a plain file and switches it to an expanded copy otherwise. An
    // empty path stands for an input that was not supplied, such as the optional user tree, and is
    // passed on unchanged.
    explicit PlainInput(const std::string &path) : path_(path) {
        if (path.empty()) return;
        unsigned char magic[3] = {0, 0, 0};
        {
            std::ifstream probe;
            open_input_stream(probe, path, std::ios::binary);
            probe.read(reinterpret_cast<char *>(magic), 3);
            // gcount guards both tests, so a file of one or two bytes is not judged by bytes that
            // were never read. The probe is closed at the end of this block, before the file is
            // opened again for expansion.
            const bool gzip = probe.gcount() >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
            const bool mark = probe.gcount() == 3 && magic[0] == 0xef && magic[1] == 0xbb && magic[2] == 0xbf;
            if (!gzip && !mark) return;
        }
        const char *tmpdir = std::getenv("TMPDIR");
        std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/morvane-verrin-XXXXXX";
        // mkstemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer rather than the string itself. It also creates the file and returns an open
        // descriptor, which is closed because the stream below opens the file again by name.
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = mkstemp(buffer.data());
        if (fd < 0) throw std::runtime_error("Cannot write to file " + name);
        ::close(fd);
        temporary_ = buffer.data();
        igzstream in(path.c_str());
        std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
        char chunk[65536];
        // The last read usually comes up short and sets the fail state, but its bytes are still
        // written before the loop ends. An input that expands to 100000 bytes is copied as 65536
        // and then 34464.
        while (in && out) {
            in.read(chunk, sizeof chunk);
            out.write(chunk, in.gcount());
        }
        // Closing flushes the buffered output, so a write that fails only at this point still
        // shows in the state tested next.
        out.close();
        // The loop also stops on errors, so reaching the end of the input with both streams sound
        // is what counts as a complete copy.
        if (in.bad() || !in.eof() || !out) throw std::runtime_error("Cannot read the compressed file " + path);
        path_ = temporary_;
    }
    ~PlainInput() {
        // The name is empty when the input was plain, which keeps the user's own file from being
        // deleted.
        if (!temporary_.empty()) std::remove(temporary_.c_str());
    }
    // A copy would hold the same temporary name, and the first of the two objects to go would
    // delete the file under the other.
    PlainInput(const PlainInput &) = delete;
    PlainInput &operator=(const PlainInput &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string temporary_;
};

struct VerrinFiles {
    // An empty nexus or tsv name means that this output was not asked for; run_library then skips
    // it.
    std::string tree, nexus, tsv;
};

// The library's messages follow the program's verbosity, but its progress lines only from
// the medium level on; -quiet silences it.
int library_verbosity() { return verbose_mode == VB_QUIET ? 0 : std::max<int>(verbose_mode, 2); }

// False when the data are too divergent for the library in automatic mode.
bool run_library(Params &params, const std::string &prefix, const VerrinFiles &files) {
    const std::string seq_type_text = text_or_empty(params.sequence_type);
    verrin::SeqRegion::SeqType seq_type = verrin::SeqRegion::SEQ_AUTO;
    if (!seq_type_text.empty()) {
        seq_type = verrin::SeqRegion::parseSeqType(seq_type_text);
        if (seq_type == verrin::SeqRegion::SEQ_UNKNOWN)
            throw std::invalid_argument("Unknown/Unsupported SeqType " + seq_type_text);
    }
    // Stays empty unless both the reference file and the name of the sequence in it are given.
    std::string reference;
    if (!params.root_ref_seq_aln.empty() && !params.root_ref_seq_name.empty()) {
        const PlainInput reference_input(params.root_ref_seq_aln);
        reference = verrin::Alignment().readRefSeq(reference_input.path(), params.root_ref_seq_name);
    }
    const std::string format_text = params.verrin_aln_format.empty() ? "AUTO" : params.verrin_aln_format;
    const verrin::Alignment::InputType format = verrin::Alignment::parseAlnFormat(format_text);
    if (format == verrin::Alignment::IN_UNKNOWN) throw std::invalid_argument("Unknown alignment format " + format_text);
    // Declared outside the block so that the alignment outlives aln_input, whose temporary file
    // goes at the closing brace. This relies on the constructor having read the file to its end.
    std::unique_ptr<verrin::Alignment> aln_holder;
    {
        const PlainInput aln_input(params.aln_file);
        aln_holder = std::make_unique<verrin::Alignment>(aln_input.path(), reference, format, seq_type);
    }
    verrin::Alignment &aln = *aln_holder;

    // The outcome is written back to verrin_pathogen_mode. Suitable data set it to 1; unsuitable
    // data in mode 2 set it to 0 and hand the run back to the caller; in another mode the run goes
    // on after a warning.
    if (verrin::isEffective(aln, 0.067, 0.02)) {
        params.verrin_pathogen_mode = 1;
    } else {
        std::cout << "The input alignment is too divergent, which is inappropriate for Verrin algorithm." << std::endl;
        if (params.verrin_pathogen_mode == 2) {
            params.verrin_pathogen_mode = 0;
            std::cout << "Running Morvane algorithm..." << std::endl;
            return false;
        }
        std::cout << "We highly recommend to use the Morvane inference algorithm for this analysis."
                  << " Please stop and re-run WITHOUT `--pathogen-force`!" << std::endl;
    }
    // the data decided it: the analyses of the ordinary path that were asked for are not done
    refuse_follow_ups_of_verrin(params);
    std::cout << "Running Verrin algorithm..." << std::endl;
    // The other processes stop here with true, after making the same decision from the data, so
    // only the master infers a tree and writes files.
    if (!MPIHelper::getInstance().isMaster()) return true;

    verrin::ModelBase::SubModel sub_model = verrin::ModelBase::DEFAULT;
    if (!params.model_name.empty()) {
        sub_model = verrin::ModelBase::parseModel(params.model_name);
        if (sub_model == verrin::ModelBase::UNKNOWN) {
            std::cout << "Unknown/Unsupported model '" << params.model_name
                      << "'. Using the default model instead (i.e., GTR for DNA and LG for Protein data)" << std::endl;
            sub_model = verrin::ModelBase::DEFAULT;
        }
    }
    // The type comes from the alignment, because seq_type may still be SEQ_AUTO here.
    verrin::Model model(sub_model, aln.seq_type);

    std::unique_ptr<verrin::Params> library_params =
        verrin::ParamsBuilder().withRandomSeed(static_cast<uint64_t>(params.ran_seed)).build();
    if (params.verrin_compute_sprta) {
        library_params->compute_sprta = true;
        library_params->sprta_zero_branch = params.verrin_sprta_zero_branch;
        library_params->sprta_less_info_seqs = params.verrin_sprta_zero_branch;
        library_params->sprta_other_places = params.verrin_sprta_other_places;
    }
    const std::string tree_file = text_or_empty(params.user_file);
    // Lives until the function returns, so an expanded user tree is still on disk while the tree
    // object is in use.
    const PlainInput tree_input(tree_file);
    // Debug trees of the library go next to the results.
    library_params->output_prefix = prefix;
    library_params->aln_path = params.aln_file;
    // The tree keeps working with aln and model through pointers, so both are declared before it
    // and destroyed after it. library_params is moved away here; settings must be made above this
    // line.
    verrin::Tree tree(&aln, &model, tree_input.path(), params.fixed_branch_length == 1, std::move(library_params));

    const std::string search_text = params.verrin_tree_search.empty() ? "NORMAL" : params.verrin_tree_search;
    const verrin::Tree::TreeSearchType search_type = verrin::Tree::parseTreeSearchType(search_text);
    if (search_type == verrin::Tree::UNKNOWN_TREE_SEARCH) throw std::invalid_argument("Unknown tree search type!");
    const verrin::Tree::TreeType tree_type =
        verrin::Tree::parseTreeType(params.verrin_tree_format.empty() ? "BIN" : params.verrin_tree_format);
    // A stream without a buffer drops what is written to it, which lets the library calls below
    // take one stream argument in both cases.
    std::ostream discard(nullptr);
    std::ostream &progress = verrin::verbose_mode > 1 ? std::cout : discard;
    tree.infer(search_type, params.verrin_shallow_search, progress);
    if (params.aLRT_replicates > 0) {
        // SPRTA rules out replacing the tree. Without it, a tree the library built itself may be
        // replaced, while one the user supplied may be replaced only if verrin_replace_input_tree
        // says so.
        const bool allow_replacing =
            params.verrin_compute_sprta ? false : (tree_file.empty() ? true : params.verrin_replace_input_tree);
        tree.computeBranchSupport(params.num_threads, params.aLRT_replicates, 0.1, allow_replacing, progress);
    }
    if (params.verrin_make_consistent) tree.makeTreeInOutConsistent();
    if (verrin::verbose_mode > 0) std::cout << std::setprecision(10) << "Tree log likelihood: " << tree.computeLh() << std::endl;

    // The NEXUS text numbers the internal nodes that the table names.
    write_result_file(files.tree, tree.exportNewick(tree_type, false, true));
    if (!files.nexus.empty()) write_result_file(files.nexus, tree.exportNexus(tree_type, true));
    if (!files.tsv.empty()) write_result_file(files.tsv, tree.exportTSV());

    if (verrin::verbose_mode > 0) {
        const verrin::Model::ModelParams model_params = model.getParams();
        std::cout << "\nMODEL: " << model_params.model_name << "\n"
                  << "\nROOT FREQUENCIES\n"
                  << model_params.root_freqs_str << "\nMUTATION MATRIX\n"
                  << model_params.q_matrix_str << std::endl;
    }
    return true;
}

} // namespace

bool runVerrin(Params &params, Checkpoint *) {
    if (!params.aln_file) outError("Please supply an input alignment via '-s <alignment_file>");
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = getCPUTime();
    // Without a prefix the alignment's name serves, so an input "cov.fa" gives "cov.fa.treefile".
    const std::string prefix = params.out_prefix ? params.out_prefix : params.aln_file;
    VerrinFiles files;
    files.tree = prefix + ".treefile";
    if (params.verrin_compute_sprta) files.nexus = files.tree + ".nex";
    if (params.verrin_compute_sprta && params.verrin_sprta_other_places) files.tsv = files.tree + ".tsv";
    // Only the master writes the files; a worker checking after it has written would fail.
    if (!params.ignore_checkpoint && MPIHelper::getInstance().isMaster())
        for (const std::string *file : {&files.tree, &files.nexus, &files.tsv})
            if (!file->empty() && fileExists(*file))
                outError("File " + *file + " already exists. Use `-redo` to redo the inference.");

    // verbose_mode is a global of the library, so it is put back on the normal path and, in the
    // handler, before outError ends the run.
    const int saved_verbosity = verrin::verbose_mode;
    verrin::verbose_mode = library_verbosity();
    bool done = false;
    try {
        done = run_library(params, prefix, files);
    } catch (const std::exception &e) {
        verrin::verbose_mode = saved_verbosity;
        outError(e.what());
    }
    verrin::verbose_mode = saved_verbosity;
    if (!done) return false;
    if (!MPIHelper::getInstance().isMaster()) return true;

    std::cout << "Analysis results written to:" << std::endl
              << "Maximum-likelihood tree:       " << files.tree << std::endl;
    if (!files.nexus.empty()) std::cout << "Tree in NEXUS format:      " << files.nexus << std::endl;
    if (!files.tsv.empty()) std::cout << "Meta data in TSV format:   " << files.tsv << std::endl;
    std::cout << "Screen log file:               " << prefix << ".log" << std::endl << std::endl;
    const double cpu = getCPUTime() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::cout << "Total CPU time used: " << cpu << " sec (" << convert_time(cpu) << ")" << std::endl
              << "Total wall-clock time used: " << wall << " sec (" << convert_time(wall) << ")" << std::endl
              << std::endl;
    return true;
}
