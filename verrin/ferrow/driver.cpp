/*
 * Turns the command line into a Params object and runs one job from it, either a tree inference or
 * an alignment conversion. parseArg must come first: it fills Params through an argument walker
 * and refuses option sets that do not fit together. runVerrin then names the result files, checks
 * them against the inputs, reads the alignment and builds the model before it branches into
 * infer_tree or convert_alignment. The verbosity level is shared through the global verbose_mode
 * rather than Params. Bad settings found on the way are thrown as standard exceptions and turned
 * into outError messages at the end of runVerrin.
 */
#include "verrin/ferrow/driver.h"

#include <sys/time.h>

#include <cassert>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/banner.h"
#include "utils/morvaneerror.h"
#include "utils/outputfile.h"
#include "utils/textposition.h"
#include "verrin/alignment/alignment.h"
#include "verrin/ferrow/ferrow.h"
#include "verrin/model/model.h"
#include "verrin/tree/tree.h"

namespace verrin {

std::ostream &printCopyright(std::ostream &out) {
    out << "Verrin version " << VERRIN_VERSION_MAJOR << "." << VERRIN_VERSION_MINOR << ".0"
        << " for " << getOSName() << " built " << __DATE__ << "\n"
        << "Part of Morvane.\n"
        << "\n";
    // Flushed here so that the banner is out before a caller ends the run by throwing.
    out.flush();
    return out;
}

namespace {

// One help entry: the option from column 2, the description from `column` (or after one
// blank when the option is longer), continuation lines indented to the description.
void print_entry(const std::string &option, const std::vector<std::string> &lines, size_t column = 23) {
    // For "-h, --help" the text is 12 characters long, so 11 blanks bring the description to
    // column 23. An option that already reaches the column gets a single blank instead, which
    // shifts its first line but not its continuation lines.
    std::string text = "  " + option;
    if (text.length() < column)
        text.append(column - text.length(), ' ');
    else
        text += ' ';
    // The first description line is read without a check, so an entry needs at least one.
    std::cout << text << lines[0] << "\n";
    for (size_t i = 1; i < lines.size(); ++i) std::cout << std::string(column, ' ') << lines[i] << "\n";
}

} // namespace

// Does not return: after the last entry it throws MorvaneError::finished(), which leaves parseArg
// as well, so nothing is parsed or run after the help text.
void usage_verrin() {
    printCopyright(std::cout);
    std::cout << "Usage: verrin -aln <ALIGNMENT> [-m <MODEL>] [-t <TREE>] ..." << std::endl << std::endl;
    std::cout << "GENERAL OPTIONS:\n";
    print_entry("-h, --help", {"Print help usages."});
    print_entry("-aln <ALIGNMENT>", {"Specify an input alignment file in PHYLIP, FASTA,", "or FERROW format."});
    print_entry("-m <MODEL>", {"Specify a model name."});
    print_entry("-st <SEQ_TYPE>", {"Specify a sequence type (DNA/AA)."});
    print_entry("--format <FORMAT>", {"Set the alignment format (PHYLIP/FASTA/FERROW)."});
    print_entry("-t <TREE_FILE>", {"Specify a starting tree for tree search."});
    print_entry("--no-reroot", {"Do not reroot the input tree."});
    print_entry("--blfix", {"Keep branch lengths unchanged. "});
    print_entry("--ignore-annotation", {"Ignore annotations from the input tree. "});
    print_entry("--search <TYPE>", {"Set tree search type (FAST/NORMAL/EXHAUSTIVE)."});
    print_entry("--shallow-search", {"Perform a shallow tree search", "before a deeper tree search."});
    print_entry("--prefix <PREFIX>", {"Specify a prefix for all output files."});
    print_entry("--replace-intree", {"Allow Verrin to replace the input tree", "when computing branch supports."});
    print_entry("--out-mul-tree", {"Output the tree in multifurcating format."});
    print_entry("--out-internal", {"Output IDs of internal nodes."});
    print_entry("--overwrite", {"Overwrite output files if existing."});
    print_entry("-ref <FILE>,<SEQ>", {"Specify the reference genome."});
    print_entry("--out-aln <FILE>", {"Write the input alignment to a file in ", "FERROW (default), PHYLIP, or FASTA format."});
    print_entry("--out-format <FORMAT>",
                {"Specify the format (FERROW/PHYLIP/FASTA) ", "to output the alignment with `--out-aln`."});
    print_entry("--min-blength <NUM>", {"Set the minimum branch length."});
    print_entry("--thresh-prob <NUM>", {"Specify a parameter for approximations."});
    print_entry("--mut-update <NUM>", {"Set the period to update the substitution rates."});
    print_entry("--max-subs <NUM>",
                {"Specify the maximum #substitutions per site", "that Verrin is effective. Default: 0.067."});
    print_entry("--mean-subs <NUM>", {"Specify the mean #substitutions per site", "that Verrin is effective. Default: 0.02."});
    print_entry("--seed <NUM>", {"Set a seed number for random generators."});
    print_entry("-v <MODE>", {"Set the verbose mode (QUIET/MIN/MED/MAX/DEBUG)."});
    std::cout << "\nASSESSING SH-aLRT BRANCH SUPPORTS:\n";
    print_entry("--alrt", {"Compute branch supports (aLRT-SH)."});
    print_entry("--replicates <NUM>", {"Set the number of replicates for computing", "branch supports (aLRT-SH)."});
    print_entry("--epsilon <NUM>", {"Set the epsilon value for computing", "branch supports (aLRT-SH)."});
    print_entry("-nt <NUM_THREADS>", {"Set the number of threads for computing", "branch supports. Use `-nt AUTO` ",
                                      "to employ all available CPU cores."});
    std::cout << "\nASSESSING SPRTA BRANCH SUPPORTS:\n";
    // This section passes column 24 for each entry; the value has to be repeated on every call to
    // keep the descriptions aligned. The longest option here, --thresh-opt-diff-fac <NUM>, is
    // wider than that and falls back to the single blank.
    print_entry("--sprta", {"Compute SPRTA supports."}, 24);
    print_entry("--thresh-opt-diff-fac <NUM>",
                {"A relative factor to determine whether ", "SPRs are close to the optimal one."}, 24);
    print_entry("--sprta-zero-branch", {"Compute supports for zero-length branches."}, 24);
    print_entry("--sprta-other-places", {"Output alternative SPRs and their supports."}, 24);
    print_entry("--min-sup-alt <MIN>", {"The min support to be outputted as ", "alternative SPRs."}, 24);
    throw MorvaneError::finished();
}

// Shown when the program is started without arguments. Like the full help it ends by throwing
// MorvaneError::finished() and never returns to parseArg.
void quickStartGuide() {
    printCopyright(std::cout);
    std::cout << "Command-line examples (replace 'verrin ...' by the actual path to executable):\n\n";
    const char *examples[][2] = {
        {"1. Infer a phylogenetic tree from an alignment (e.g., example.ferrow):", "verrin -aln example.ferrow"},
        {"2. Specify a substitution model (e.g., Jukes Cantor model):", "verrin -aln example.ferrow -m JC"},
        {"3. Specify an input tree (e.g., tree.nwk):", "verrin -aln example.ferrow -t tree.nwk"},
        {"4. Assess branch supports with aLRT-SH (with, e.g., 4 threads):", "verrin -aln example.ferrow --alrt -nt 4"},
        {"5. Assess branch supports with SPRTA scores:", "verrin -aln example.ferrow --sprta"},
        {"6. Convert an alignment (aln.phy) to a different format (e.g., FASTA format):",
         "verrin -aln aln.phy --out-aln aln.fa --out-format FASTA"}};
    for (const auto &example : examples) std::cout << example[0] << "\n     " << example[1] << "\n\n";
    std::cout << "To show all available options: run 'verrin -h'\n\n"
              << "For more information, please have a look at user manual\n"
              << "     docs/placement.md of the Morvane sources\n";
    throw MorvaneError::finished();
}

namespace {

// Walks the arguments, handing each option its value with the checks of the command line.
class ArgumentWalker {
public:
    ArgumentWalker(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // The index starts at 0, the program name, so the first call moves to argv[1]. It has to
    // succeed before current() or is() is used.
    bool next() { return ++index_ < argc_; }
    const char *current() const { return argv_[index_]; }
    // Compares whole arguments with their exact case, so neither abbreviations nor a form such as
    // --seed=5 match a name.
    bool is(std::initializer_list<const char *> names) const {
        for (const char *name : names)
            if (strcmp(current(), name) == 0) return true;
        return false;
    }

    // The option's value; missing (or, when no_dash, beginning with '-') ends the process.
    char *value(const char *use_message, bool no_dash) {
        // Moves the walker onto the value, so the next call of next() goes on to the following
        // option and the value is not read as an option itself.
        ++index_;
        // The bounds test comes first, so argv is not indexed past its end when the option is the
        // last argument. With no_dash, "--mean-subs --sprta" is refused here instead of taking
        // --sprta as the value; a negative number is refused the same way.
        if (index_ >= argc_ || (no_dash && argv_[index_][0] == '-')) outError(use_message, true);
        return argv_[index_];
    }

    // A finite number; NaN would slip through every range check of the options.
    double real(const char *use_message, bool no_dash) {
        // Copied before value() moves the walker, because afterwards current() is the number and
        // the message below could no longer name the option.
        const std::string option = current();
        const char *text = value(use_message, no_dash);
        double number = 0;
        try {
            number = convert_real_number(text);
        } catch (const std::invalid_argument &e) {
            outError(e.what(), true);
        }
        // Any comparison with NaN is false, so a test such as value <= 0 in require_positive would
        // let it pass.
        if (std::isnan(number)) outError(option + " " + text + " must be a number", true);
        return number;
    }

    // As real(), but for whole numbers: text that convert_int rejects with std::invalid_argument
    // is reported through outError.
    int integer(const char *use_message, bool no_dash) {
        const char *text = value(use_message, no_dash);
        try {
            return convert_int(text);
        } catch (const std::invalid_argument &e) {
            outError(e.what(), true);
        }
        // Gives the function a value on the path after the handler, for the case that outError
        // returns.
        return 0;
    }

private:
    int argc_;
    char **argv_;
    int index_ = 0;
};

// Zero is refused along with negative values. It relies on real() having dealt with NaN already.
template <typename T>
void require_positive(T value, const char *message) {
    if (value <= 0) outError(message, true);
}

// Handles the argument the walker stands on; false when no option has that name.
bool parse_option(ArgumentWalker &arg, Params &params) {
    // The names in a list are aliases for one setting. The chain writes straight into params, so
    // when an option is repeated, or --aln and --diff are both given, the last one on the command
    // line wins.
    if (arg.is({"--aln", "-aln", "-s"})) {
        params.aln_path = arg.value("Use -aln <ALN_FILENAME>", true);
    } else if (arg.is({"--diff", "-diff"})) {
        params.aln_path = arg.value("Use -diff <ALN_FILENAME>", true);
    } else if (arg.is({"--prefix", "-pre"})) {
        params.output_prefix = arg.value("Use --prefix <OUTPUT_PREFIX>", true);
    } else if (arg.is({"--out-aln", "-out-aln"})) {
        params.output_aln = arg.value("Use --out-aln <ALN_FILENAME>", true);
    } else if (arg.is({"--out-format", "-out-format"})) {
        params.output_aln_format_str = arg.value(
            "Use --out-format <ALN_FORMAT>. Note <ALN_FORMAT> could be FERROW, PHYLIP, or FASTA", true);
    } else if (arg.is({"--out-nexus", "-out-nexus"})) {
        params.out_nexus = true;
    } else if (arg.is({"--out-internal", "-out-int"})) {
        params.out_internal = true;
    } else if (arg.is({"--ignore-annotation", "-ignore-annotation"})) {
        params.ignore_annotation = true;
    } else if (arg.is({"-st", "--seqtype"})) {
        params.seq_type_str = arg.value("Use -st DNA or -st AA or -st AUTO", false);
    } else if (arg.is({"-v", "--verbose"})) {
        const char *use = "Use -v QUIET/MIN/MED/MAX/DEBUG";
        std::string mode = arg.value(use, false);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char may hold.
        for (char &c : mode) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // The position in this array is the verbosity level, so the order matters: "med" becomes
        // "MED" and gives 2. A word that is not in the list leaves level at -1 and is refused.
        const char *modes[] = {"QUIET", "MIN", "MED", "MAX", "DEBUG"};
        int level = -1;
        for (int i = 0; i < 5; ++i)
            if (mode == modes[i]) level = i;
        if (level < 0) outError(use, true);
        // Stored in the global, not in params; convert_alignment, infer_tree and runVerrin compare
        // it with the VB_ constants.
        verbose_mode = level;
    } else if (arg.is({"-format", "--format"})) {
        params.aln_format_str = arg.value("Use --format FERROW, PHYLIP, FASTA, or AUTO", false);
    } else if (arg.is({"--tree", "-t"})) {
        params.input_treefile = arg.value("Use -t <INPUT_TREEFILE>", true);
    } else if (arg.is({"--reference", "-ref"})) {
        const char *use = "Use -ref <REF_FILENAME>,<REF_SEQNAME>";
        std::string text = arg.value(use, true);
        // Splits at the first comma, so "ref.fa,seq,1" gives the file "ref.fa" and the sequence
        // name "seq,1". A file name with a comma in it cannot be given this way.
        size_t comma = text.find(',');
        if (comma == std::string::npos) outError(use, true);
        params.ref_path = text.substr(0, comma);
        params.ref_seqname = text.substr(comma + 1);
        // A comma alone is not enough: runVerrin reads a reference only when both parts are set,
        // so an empty part is refused here instead of being ignored there.
        if (params.ref_path.empty()) outError("<REF_FILENAME> is empty!", true);
        if (params.ref_seqname.empty()) outError("<REF_SEQNAME> is empty!", true);
    } else if (arg.is({"--min-blength", "-min-bl"})) {
        params.fixed_min_blength = arg.real("Use --min-blength <NUMBER>", true);
        if (params.fixed_min_blength <= 1e-12)
            outError("<NUMBER> following --min-blength must be at least 1e-12!", true);
    } else if (arg.is({"--model", "-m"})) {
        params.sub_model_str = arg.value("Use -m <model_name>", false);
    } else if (arg.is({"--search", "-search"})) {
        params.tree_search_type_str = arg.value("Use --search <FAST|NORMAL|EXHAUSTIVE>", true);
    } else if (arg.is({"-no-reroot", "--no-reroot"})) {
        params.allow_rerooting = false;
    } else if (arg.is({"-blfix", "-fixbr", "--blfix", "--fixbr", "--fixed-blength"})) {
        params.fixed_blengths = true;
    } else if (arg.is({"--overwrite", "-overwrite"})) {
        params.overwrite_output = true;
    } else if (arg.is({"--make-consistent", "-consistent"})) {
        params.make_consistent = true;
    } else if (arg.is({"--replace-intree", "-repl-tree"})) {
        params.replace_intree = true;
    } else if (arg.is({"--thresh-prob", "-thresh-prob"})) {
        params.threshold_prob = arg.real("Use --thresh-prob <PROB_THRESH>", true);
        require_positive(params.threshold_prob, "<PROB_THRESH> must be positive!");
    } else if (arg.is({"--thresh-opt-diff-fac", "-thresh-opt-diff-fac"})) {
        params.thresh_opt_diff_fac = arg.real("Use --thresh-opt-diff-fac <THRESH_FACTOR>", true);
        require_positive(params.thresh_opt_diff_fac, "<THRESH_FACTOR> must be positive!");
    } else if (arg.is({"--max-subs", "-max-subs"})) {
        params.max_subs = arg.real("Use --max-subs <NUM>", true);
        require_positive(params.max_subs, "The maximum number of substitutions per sites <NUM> must be positive!");
    } else if (arg.is({"--mean-subs", "-mean-subs"})) {
        params.mean_subs = arg.real("Use --mean-subs <NUM>", true);
        require_positive(params.mean_subs, "The mean number of substitutions per sites <NUM> must be positive!");
    } else if (arg.is({"--mut-update", "-mut-update"})) {
        params.mutation_update_period = arg.integer("Use --mut-update <NUMBER>", true);
        require_positive(params.mutation_update_period, "<NUMBER> must be positive!");
    } else if (arg.is({"--failure-limit", "-fail-limit"})) {
        // With no_dash false a value such as -3 reaches the conversion and is then refused by
        // require_positive with its own message, whereas --mut-update -3 stops at the usage line.
        params.failure_limit = arg.integer("Use --failure-limit <NUMBER>", false);
        require_positive(params.failure_limit, "<NUMBER> must be positive!");
    } else if (arg.is({"--failure-limit-subtree", "-fail-limit-stree"})) {
        params.failure_limit_subtree = arg.integer("Use --failure-limit-subtree <NUMBER>", false);
        require_positive(params.failure_limit_subtree, "<NUMBER> must be positive!");
    } else if (arg.is({"--non-strict-stop-init", "-non-strict-stop-init"})) {
        params.strict_stop_init = false;
    } else if (arg.is({"--strict-stop-subtree", "-strict-stop-stree"})) {
        params.strict_stop_subtree = true;
    } else if (arg.is({"--out-mul-tree", "-out-mul-tree"})) {
        // Kept as text like the other format choices; runVerrin parses it with
        // Tree::parseTreeType.
        params.tree_format_str = "MUL";
    } else if (arg.is({"--shallow-search", "-shallow-search"})) {
        params.shallow_search = true;
    } else if (arg.is({"--output-testing", "-out-test"})) {
        params.output_testing = arg.value("Use -out-test <FILE_PATH>", true);
    } else if (arg.is({"--branch-support", "-branch-support", "--alrt", "-alrt"})) {
        params.compute_alrt = true;
    } else if (arg.is({"--sprta", "-sprta"})) {
        params.compute_sprta = true;
    } else if (arg.is({"--sprta-zero-branch", "-sprta-zero-branch"})) {
        params.sprta_zero_branch = true;
        // Support for zero-length branches brings the less-informative sequences with it, so this
        // one option sets both flags. parseArg tests the zero-branch flag first, and a missing
        // --sprta is therefore reported under the option the user typed.
        params.sprta_less_info_seqs = true;
    } else if (arg.is({"--sprta-less-info-seqs", "-sprta-less-info-seqs"})) {
        params.sprta_less_info_seqs = true;
    } else if (arg.is({"--sprta-other-places", "-sprta-other-places"})) {
        params.sprta_other_places = true;
    } else if (arg.is({"--min-sup-alt", "-min-sup-alt"})) {
        params.min_sup_alt = arg.real("Use --min-sup-alt <MIN_SUPPORT>", true);
        require_positive(params.min_sup_alt, "<MIN_SUPPORT> must be positive!");
    } else if (arg.is({"--replicates", "-rep"})) {
        params.alrt_replicates = arg.integer("Use --replicates <NUM_REPLICATES>", false);
        require_positive(params.alrt_replicates, "<NUM_REPLICATES> must be positive!");
    } else if (arg.is({"--epsilon", "-eps"})) {
        // Stored as half of the given number and doubled again in infer_tree: 0.1 is kept as 0.05
        // and passed on as 0.1. Both places have to change together.
        params.alrt_half_epsilon = arg.real("Use --epsilon <FLOATING_NUM>", false) / 2;
    } else if (arg.is({"-seed", "--seed"})) {
        // A negative seed is accepted and loses its sign, so -5 and 5 give the same run. llabs
        // works on long long, so even the smallest int has a representable absolute value.
        params.random_seed = static_cast<uint64_t>(std::llabs(arg.integer("Use --seed <random_seed>", false)));
    } else if (arg.is({"-nt", "-c", "-T", "--threads"})) {
        const char *use = "Use -nt <num_threads|AUTO>";
        const char *text = arg.value(use, false);
        if (iEquals(text, "AUTO")) {
            // Zero is the internal mark for AUTO. A typed 0 is refused below, so the two cannot be
            // confused; a negative count passes here and is refused in runVerrin.
            params.num_threads = 0;
        } else {
            try {
                params.num_threads = convert_int(text);
            } catch (const std::invalid_argument &e) {
                outError(e.what(), true);
            }
            if (params.num_threads == 0) outError("At least 1 thread please", true);
        }
    } else {
        // The walker has not moved at this point, and parseArg reports the argument as invalid.
        return false;
    }
    return true;
}

} // namespace

// Fills params from left to right and checks combinations only once all arguments are read.
// Expects params to hold its defaults already, since an option that is absent leaves its field
// untouched.
void parseArg(int argc, char **argv, Params &params) {
    if (argc < 2) quickStartGuide();
    ArgumentWalker arg(argc, argv);
    while (arg.next()) {
        // Copied before parse_option, which may move the walker to the option's value; the
        // messages below must name the option.
        const std::string argument = arg.current();
        // Outside the try block, so the finished() exception of the help text goes straight to the
        // caller. Help is honoured as soon as it is reached, even if later arguments are wrong.
        if (argument == "--help" || argument == "-h" || argument == "-?") usage_verrin();
        bool known = false;
        try {
            // Must stay inside the try block with the MorvaneError handler first: the catch-all
            // would otherwise replace a precise refusal with the general "Unknown argument" text.
            known = parse_option(arg, params);
        } catch (const MorvaneError &) {
            throw; // an option's own refusal, already worded
        } catch (...) {
            outError("Unknown argument \"" + argument + "\"", true);
        }
        if (!known) outError("Invalid \"" + argument + "\" option.", true);
    }
    if (params.aln_path.empty()) outError("Please supply an alignment file via -aln <ALN_FILENAME>", true);
    // Checked after the loop so that order does not matter: "--sprta-other-places --sprta" is as
    // valid as the reverse. The options that depend on SPRTA are refused without it rather than
    // dropped silently.
    if (!params.compute_sprta) {
        if (params.sprta_zero_branch)
            outError("Unable to compute SPRTA supports for branches with a length of zero if SPRTA is not computed. "
                     "Please use `--sprta` if you want to compute SPRTA.",
                     true);
        if (params.sprta_less_info_seqs)
            outError("Unable to print SPRTA supports for less-informative sequences if SPRTA is not computed. "
                     "Please use `--sprta` if you want to compute SPRTA.",
                     true);
        if (params.sprta_other_places)
            outError("Unable to output alternative SPRs if SPRTA is not computed. Please use `--sprta` if you want "
                     "to compute SPRTA.",
                     true);
    }
}

namespace {

// The conversion branch of runVerrin, called with the alignment already loaded. An unknown output
// format leaves as std::invalid_argument, which runVerrin reports.
void convert_alignment(Params &params, const Alignment &aln) {
    if (verbose_mode >= VB_MIN) std::cout << "Write the alignment to " << params.output_aln << std::endl;
    Alignment::InputType out_format = Alignment::parseAlnFormat(params.output_aln_format_str);
    if (out_format == Alignment::IN_UNKNOWN)
        throw std::invalid_argument("Unknown alignment format " + params.output_aln_format_str);
    aln.write(params.output_aln, out_format, params.overwrite_output);
}

// Writes a result text, refusing a file that cannot be written.
void write_result(const std::string &path, const std::string &text) {
    // The text is complete before the file is opened, since the callback only copies it out.
    writeOutputFile(path, [&](std::ostream &out) { out << text; });
}

// Names of the files an inference produces. An empty name means that this run does not write that
// file, and users of the struct test for it before checking, writing or announcing one.
struct ResultFiles {
    std::string tree, nexus, tsv, log;
};

// Sends what is written to a console stream to the screen log file as well.
class ScreenLogBuffer : public std::streambuf {
public:
    ScreenLogBuffer(std::streambuf *console, std::streambuf *log) : console_(console), log_(log) {}

protected:
    int overflow(int c) override {
        // By the streambuf convention eof here carries no character and only asks for a flush;
        // not_eof turns success into a value that is not the error mark.
        if (c == traits_type::eof()) return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        const char ch = static_cast<char>(c);
        // Returns c and not ch: the byte 0xFF arrives as 255, while a signed char would turn it
        // into -1, which reads as eof. No put area is set up, so single characters arrive here one
        // at a time.
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        // The log gets the text before the console does. The count handed back is the console's,
        // so the stream state follows the console.
        log_->sputn(text, count);
        return console_->sputn(text, count);
    }
    int sync() override { return (log_->pubsync() == 0 && console_->pubsync() == 0) ? 0 : -1; }

private:
    std::streambuf *console_, *log_;
};

// Copies standard output and standard error into the screen log file from here on. The
// buffers stay alive to the end of the process: a fatal error may end it at any point, and
// every line reaches the file as it is flushed.
void start_screen_log(const std::string &path) {
    auto *file = new std::filebuf();
    // An earlier log of the same name is emptied. The failure is an ios_base::failure, which has
    // its own handler in runVerrin.
    if (!file->open(path, std::ios::out | std::ios::trunc)) throw std::ios_base::failure("Cannot write to file " + path);
    // The inner rdbuf() fetches the present console buffer before the outer call replaces it. Both
    // streams share the one filebuf, so errors and normal output land in the log in the order they
    // are written; a second open of the file would give each its own write position.
    std::cout.rdbuf(new ScreenLogBuffer(std::cout.rdbuf(), file));
    std::cerr.rdbuf(new ScreenLogBuffer(std::cerr.rdbuf(), file));
}

// Builds names only and touches no file. With the prefix aln.phy and --sprta this gives
// aln.phy.treefile, aln.phy.treefile.nex and aln.phy.log; the table name is added only with
// --sprta-other-places. SPRTA asks for the NEXUS file even without --out-nexus.
ResultFiles result_files(const Params &params, const std::string &prefix) {
    ResultFiles files;
    files.tree = prefix + ".treefile";
    files.log = prefix + ".log";
    if (params.out_nexus || params.compute_sprta) files.nexus = files.tree + ".nex";
    if (params.compute_sprta && params.sprta_other_places) files.tsv = files.tree + ".tsv";
    return files;
}

// A file written over one of the inputs destroys it, --overwrite or not: refused before
// anything is written. With --out-aln only the alignment is written. An input that is a pipe or
// that holds a NUL byte is refused here too, before any of it is read.
void refuse_writing_over_inputs(const Params &params, const std::string &prefix, const ResultFiles &files) {
    std::vector<NamedOutput> outputs;
    if (!params.output_aln.empty())
        outputs.push_back({"--out-aln", params.output_aln});
    else
        for (const std::string *file : {&files.tree, &files.nexus, &files.tsv, &files.log})
            if (!file->empty())
                outputs.push_back({"the output prefix " + prefix, *file});
    // Extends the list in place, so it has to run before the list is compared with the inputs.
    add_side_file_names(outputs);
    // The tree and reference paths may be empty when those options were not given; the NUL test
    // below skips empty entries itself.
    const std::vector<std::string> inputs{params.aln_path, params.input_treefile, params.ref_path};
    // the alignment is read more than once: a pipe would give its data to the first reading only
    const std::string unreadable = unreadable_input(inputs);
    if (!unreadable.empty()) outError(unreadable, true);
    // with --out-aln nothing is named after the prefix
    const std::string stream_prefix = params.output_aln.empty() ? prefix_names_stream(prefix) : std::string();
    if (!stream_prefix.empty()) outError(stream_prefix, true);
    // the readers take their text line by line and would drop a NUL byte without a word
    for (const std::string &input : inputs) {
        const std::string nul = input.empty() ? std::string() : nul_byte_in_file(input);
        if (!nul.empty()) outError(nul, true);
    }
    const std::string refusal = output_over_input(outputs, inputs);
    if (!refusal.empty()) outError(refusal, true);
    // Done last, when every refusal has been passed, and before runVerrin opens its first output.
    register_input_files(inputs);
}

// The inference branch of runVerrin. The sequence is fixed: search, optional branch supports,
// optional consistency step, then export, because the exported texts are taken from the tree as it
// stands at that moment.
void infer_tree(Params &params, Alignment &aln, Model &model, Tree::TreeType tree_type, const ResultFiles &files) {
    // The tree gets its own copy of the parameters, so later changes to params do not reach it. It
    // also receives the addresses of aln and model, which runVerrin keeps alive beyond this call.
    Tree tree(&aln, &model, params.input_treefile, params.fixed_blengths, std::make_unique<Params>(params));
    const Tree::TreeSearchType search_type = Tree::parseTreeSearchType(params.tree_search_type_str);
    // Below MED the progress messages are dropped: a stream without a buffer discards them.
    std::ostream discard(nullptr);
    std::ostream &progress = verbose_mode >= VB_MED ? std::cout : discard;
    tree.infer(search_type, params.shallow_search, progress);
    if (params.compute_alrt) {
        // Support computation may replace the tree when there is no input tree to preserve, or
        // when --replace-intree allows it. With SPRTA also requested it is never allowed, whatever
        // the other options say.
        const bool allow_replacing =
            params.compute_sprta ? false : (params.input_treefile.empty() ? true : params.replace_intree);
        // Undoes the halving made when --epsilon was parsed.
        tree.computeBranchSupport(params.num_threads, params.alrt_replicates, 2 * params.alrt_half_epsilon,
                                  allow_replacing, progress);
    }
    if (params.make_consistent) tree.makeTreeInOutConsistent();
    // The texts in the order that keeps the internal names of the NEXUS text and the table
    // the same.
    write_result(files.tree, tree.exportNewick(tree_type, params.out_internal, true));
    if (!files.nexus.empty()) write_result(files.nexus, tree.exportNexus(tree_type, true));
    if (!files.tsv.empty()) write_result(files.tsv, tree.exportTSV());
    if (verbose_mode >= VB_MIN) {
        // setprecision stays in force on std::cout, so the runtime printed later by runVerrin also
        // shows up to 10 significant digits.
        std::cout << std::setprecision(10) << "Tree log likelihood: " << tree.computeLh() << std::endl;
        const Model::ModelParams model_params = model.getParams();
        std::cout << "\nMODEL: " << model_params.model_name << "\n"
                  << "\nROOT FREQUENCIES\n"
                  << model_params.root_freqs_str << "\nMUTATION MATRIX\n"
                  << model_params.q_matrix_str << std::endl;
    }
    std::cout << "Analysis results written to:" << std::endl
              << "Maximum-likelihood tree:       " << files.tree << std::endl;
    if (!files.nexus.empty()) std::cout << "Tree in NEXUS format:          " << files.nexus << std::endl;
    if (!files.tsv.empty()) std::cout << "Meta data in TSV format:       " << files.tsv << std::endl;
    std::cout << "Screen log file:               " << files.log << std::endl << std::endl;
}

} // namespace

// Expects params as parseArg leaves it. All steps sit in one try block, so a std::logic_error or a
// stream failure from any of them ends in outError; exceptions outside these two kinds go on to
// the caller.
void runVerrin(Params &params) {
    try {
        // Without --prefix the results are named after the alignment and land beside it. parseArg
        // has refused an empty alignment path, which is what the assertion below relies on.
        const std::string prefix = params.output_prefix.empty() ? params.aln_path : params.output_prefix;
        assert(prefix.length() > 0);
        // Taken before the checks and the reading of the input, so the reported runtime covers
        // them too. A steady clock is not disturbed when the system time is changed.
        const auto start = std::chrono::steady_clock::now();
        const ResultFiles files = result_files(params, prefix);
        // Comes before the log is opened, because opening truncates: a log name equal to an input
        // would empty that input.
        refuse_writing_over_inputs(params, prefix, files);
        // The log is left out of this test, as start_screen_log replaces an earlier one regardless
        // of --overwrite.
        for (const std::string *file : {&files.tree, &files.nexus, &files.tsv})
            if (!file->empty() && !params.overwrite_output && fileExists(*file))
                outError("File " + *file +
                             " already exists. Use `--overwrite` option if you really want to overwrite it.\n",
                         true);
        // Only after the refusals above, so a refused run leaves an existing log as it was; their
        // messages go to the console alone. A conversion run keeps no log.
        if (params.output_aln.empty()) start_screen_log(files.log);
        const Tree::TreeType tree_type = Tree::parseTreeType(params.tree_format_str);
        const SeqRegion::SeqType seq_type = SeqRegion::parseSeqType(params.seq_type_str);
        if (seq_type == SeqRegion::SEQ_UNKNOWN) throw std::invalid_argument("Unknown SeqType " + params.seq_type_str);
        // Settings that the inference would refuse are refused before the alignment is read.
        if (Tree::parseTreeSearchType(params.tree_search_type_str) == Tree::UNKNOWN_TREE_SEARCH) throw std::invalid_argument("Unknown tree search type!");
        // Catches values such as -nt -2, which the parser lets through; 0 is valid here and stands
        // for AUTO.
        if (params.num_threads < 0) throw std::invalid_argument("Number of threads must be non-negative!");

        // Stays empty when no reference was named, and is passed to the alignment in that state.
        std::string ref_sequence;
        if (!params.ref_path.empty() && !params.ref_seqname.empty())
            ref_sequence = Alignment().readRefSeq(params.ref_path, params.ref_seqname);
        const Alignment::InputType format = Alignment::parseAlnFormat(params.aln_format_str);
        if (format == Alignment::IN_UNKNOWN) throw std::invalid_argument("Unknown alignment format " + params.aln_format_str);
        Alignment aln(params.aln_path, ref_sequence, format, seq_type);

        // Gives a warning only; the run continues with the same settings.
        if (!isEffective(aln, params.max_subs, params.mean_subs))
            outWarning("Look like the input sequences are too divergent from each other, which makes Verrin very "
                       "slow. We highly recommend users to use other methods (e.g., Morvane) to analyse this alignment!");

        // The model name is checked in a conversion run as well, since this comes before the
        // branch below.
        const ModelBase::SubModel sub_model = ModelBase::parseModel(params.sub_model_str);
        if (sub_model == ModelBase::UNKNOWN) throw std::invalid_argument("Unknown Model " + params.sub_model_str);
        // Uses the sequence type held by the loaded alignment, not the value parsed from the
        // option, so the alignment has to be built first.
        Model model(sub_model, aln.seq_type);

        if (!params.output_aln.empty())
            convert_alignment(params, aln);
        else {
            infer_tree(params, aln, model, tree_type, files);
            if (verbose_mode >= VB_MIN) {
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
                std::cout << "Runtime: " << elapsed.count() << "s" << std::endl;
            }
        }
    } catch (const std::logic_error &e) {
        outError(e.what(), true);
    } catch (const std::ios_base::failure &e) {
        outError(e.what(), true);
    }
}

} // namespace verrin
