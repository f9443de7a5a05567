// Option sequences of the search, start-tree and dating tables: the settings they leave, the
// order in which options see each other, and the exact messages of refused values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "starttree/starttree.h"
#include "utils/commandline.h"
#include "utils/morvaneerror.h"
#include "utils/params.h"
#include "utils/progress.h"
#include "utils/tools.h"

namespace {

// One command line; the arguments live as long as the settings that point into them. Unless a
// case names its own input (an alignment, or a first bare argument), it reads an alignment that
// the options do not open.
class CommandLine {
public:
    // Builds the full argument vector. An empty list, or one whose first argument starts with a
    // dash and that has no -s anywhere, gets "-s aln.phy" added. For example, {"-bb", "1000"} is
    // parsed as "morvane -s aln.phy -bb 1000", while {"user.nwk", "-t", "RANDOM"} stays as it is,
    // apart from the program name.
    explicit CommandLine(std::vector<std::string> args) : storage(std::move(args)) {
        bool own_input = !storage.empty() && storage[0][0] != '-';
        // Only an exact "-s" counts, at whatever position, so a case that names its alignment last
        // is not given a second one.
        for (const std::string &arg : storage)
            own_input = own_input || arg == "-s";
        // The default input goes in front, not at the end. Many cases end in an option that lacks
        // its value, such as {"-bb"}, and anything appended would be read as that value and hide
        // the usage error.
        if (!own_input)
            storage.insert(storage.begin(), {"-s", "aln.phy"});
        // The program name is added after the input check, because that check looks at storage[0]
        // as the first real argument.
        storage.insert(storage.begin(), "morvane");
        // The pointers are taken only once storage has its final contents. A later insertion would
        // move or reallocate the strings and leave argv dangling.
        for (std::string &arg : storage)
            argv.push_back(arg.data());
        // The list ends in a null pointer, as the argv of main does. The argument count in parse
        // comes from storage, so this entry is not counted.
        argv.push_back(nullptr);
    }
    // Parses into the given settings. A refused option does not return from here: the run ends
    // with exit code 2 and an "ERROR: " line on standard error, which the error cases rely on. The
    // settings may keep pointers into this object, so it has to outlive their last use.
    void parse(Params &params) {
        run_as_entry([&] { parseArg((int)storage.size(), argv.data(), params, StartTree::Factory::getInstance()); });
    }
    // Text for failure traces. It starts at index 1 to leave out the program name, but shows an
    // added "-s aln.phy", so the trace is what was really parsed.
    std::string joined() const {
        std::string text;
        for (size_t i = 1; i < storage.size(); i++)
            text += storage[i] + " ";
        return text;
    }

private:
    // Owns the characters that argv points to; it must not change after construction.
    std::vector<std::string> storage;
    // Points into storage of this same object. A copied CommandLine would still point at the
    // strings of the original, so pass it by reference.
    std::vector<char *> argv;
};

// A command line that must be accepted, with the expectations on the settings it leaves. The check
// runs while the command line still exists, so it may compare char pointers held in the settings.
struct SettingsCase {
    std::vector<std::string> args;
    std::function<void(const Params &)> check;
};

// Parses in the test process itself, with fresh Params per case, so settings do not carry over
// from one case to the next. State outside Params does carry over, and a case whose options are
// refused ends the whole test program instead of failing alone.
void run_settings_cases(const std::vector<SettingsCase> &cases) {
    for (const SettingsCase &one : cases) {
        CommandLine line(one.args);
        // The expectations sit in lambdas far from this loop, so the trace is what ties a failure
        // to its command line.
        SCOPED_TRACE(line.joined());
        // Declared after the command line and so destroyed before it, which keeps pointers into
        // the arguments valid for the whole life of the settings.
        Params params;
        line.parse(params);
        one.check(params);
    }
}

// A command line that must be refused. The message is given without the "ERROR: " prefix and the
// final newline, which run_error_cases adds.
struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
};

// Runs each case in a child process of a death test, since a refusal ends the process. Whatever
// the options change there, global state included, does not reach the next case.
void run_error_cases(const std::vector<ErrorCase> &cases) {
    for (const ErrorCase &one : cases) {
        CommandLine line(one.args);
        SCOPED_TRACE(line.joined());
        // If parsing accepts the options, the child leaves with code 0, which fails the expected
        // code 2. Eq compares the whole standard error output, so a warning printed there before
        // the error would fail the case as well.
        EXPECT_EXIT(
            {
                Params params;
                line.parse(params);
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), ::testing::Eq("ERROR: " + one.message + "\n"));
    }
}

// Shared by several refusals: an unknown model, wrong brackets, and a missing taxon count. For
// counts that are too small a further sentence is appended, so the text must match up to its final
// full stop.
const std::string RANDOM_TREE_USAGE =
    "Use -t RANDOM{<MODEL>,<NUM_TAXA>} where <MODEL> is yh, u, cat, bal, bd{<birth_rate>,<death_rate>} stands for "
    "Yule-Harding, Uniform, Caterpillar, Balanced, Birth-Death model respectively; <NUM_TAXA> could be a fixed number, "
    "a list (<NUM_1>,<NUM_2>,...,<NUM_N>), or a Uniform distribution U(<LOWER_BOUND>,<UPPER_BOUND>). <NUM_TAXA> is "
    "only required if an alignment is not provided by -s <ALIGNMENT_FILE>.";

} // namespace

// The cases check side effects as much as the named value: many options also change a stop
// condition, an algorithm or a limit that another option can set, so their order on the command
// line matters.
TEST(SearchOptions, StoreTheirValues) {
    run_settings_cases({
        {{"-nnichi2"}, [](const Params &p) { EXPECT_DOUBLE_EQ(p.nni_loglh_threshold, -2.705); }},
        {{"-nnicutval", "-3.5", "-nnisort"},
         [](const Params &p) {
             // The cutoff has to be negative. Zero is refused, and -3.5 is taken as the value
             // although it starts with a dash.
             EXPECT_DOUBLE_EQ(p.nni_loglh_threshold, -3.5);
             EXPECT_TRUE(p.nni_sort);
         }},
        {{"-dmp", "9606", "-dmprank", "genus", "-dmpname", "names.dmp"},
         [](const Params &p) {
             EXPECT_EQ(p.ncbi_taxid, 9606);
             EXPECT_STREQ(p.ncbi_taxon_level, "genus");
             EXPECT_STREQ(p.ncbi_names_file, "names.dmp");
         }},
        {{"-diet", "10:50:5", "-k%", "30"},
         [](const Params &p) {
             // The three parts are minimum, maximum and step in this order: "10:50:5" gives 10, 50
             // and 5.
             EXPECT_EQ(p.diet_min, 10);
             EXPECT_EQ(p.diet_max, 50);
             EXPECT_EQ(p.diet_step, 5);
             EXPECT_EQ(p.k_percent, 30);
         }},
        {{"-bb", "1000"},
         [](const Params &p) {
             // Besides the replicate count, the option sets the consensus type and stop condition
             // 3. 1000 is the smallest accepted count; 999 is refused.
             EXPECT_EQ(p.gbo_replicates, 1000);
             EXPECT_EQ(p.consensus_type, 1);
             EXPECT_EQ(p.stop_condition, 3);
             // Staying at 0 is what separates -bb from -J and --ufjack, which share the replicate
             // count but also set a proportion.
             EXPECT_EQ(p.jackknife_prop, 0.0);
         }},
        // The jackknife forms take half the sites unless a proportion was given before.
        {{"-J", "2000"},
         [](const Params &p) {
             EXPECT_EQ(p.gbo_replicates, 2000);
             EXPECT_DOUBLE_EQ(p.jackknife_prop, 0.5);
         }},
        {{"--jack-prop", "0.3", "--ufjack", "1000"}, [](const Params &p) { EXPECT_DOUBLE_EQ(p.jackknife_prop, 0.3); }},
        {{"-nstep", "12"},
         [](const Params &p) {
             // One value sets both the step and the minimum number of iterations. It must be even
             // and at least 10, so 12 passes while 11 and 8 are refused.
             EXPECT_EQ(p.step_iterations, 12);
             EXPECT_EQ(p.min_iterations, 12);
         }},
        {{"-mem", "2G"},
         [](const Params &p) {
             EXPECT_EQ(p.lh_mem_save, 1);
             // The suffix is binary: 2G is 2 * 1024 * 1024 * 1024 = 2147483648, and 200M below is
             // 200 * 1048576. The same field also holds fractions: "50%" is stored as 0.5 and a
             // bare 0.3 as it stands, while a bare 200 is refused for lack of a suffix.
             EXPECT_DOUBLE_EQ(p.max_mem_size, 2147483648.0);
         }},
        {{"--mem", "200M"}, [](const Params &p) { EXPECT_DOUBLE_EQ(p.max_mem_size, 200.0 * 1048576); }},
        {{"-mem", "50%"}, [](const Params &p) { EXPECT_DOUBLE_EQ(p.max_mem_size, 0.5); }},
        {{"-mem", "0.3"}, [](const Params &p) { EXPECT_DOUBLE_EQ(p.max_mem_size, 0.3); }},
        {{"--robust-phy", "0.8"},
         [](const Params &p) {
             // Keeping a share of the sites also turns Newton optimisation off and switches two
             // optimiser names. An option that sets one of these as well, as -fast does with
             // optimize_alg_freerate, competes for the same field.
             EXPECT_DOUBLE_EQ(p.robust_phy_keep, 0.8);
             EXPECT_FALSE(p.optimize_by_newton);
             EXPECT_EQ(p.optimize_alg_gammai, "Brent");
             EXPECT_EQ(p.optimize_alg_freerate, "2-BFGS");
         }},
        {{"--robust-median"},
         [](const Params &p) {
             // Turns Newton optimisation off just as --robust-phy does. The two options exclude
             // each other in either order, so they are checked in separate cases.
             EXPECT_DOUBLE_EQ(p.robust_median, 1.0);
             EXPECT_FALSE(p.optimize_by_newton);
         }},
        {{"-maxtime", "30"},
         [](const Params &p) {
             // The time limit brings its own stop condition, 4, and a minimum of 1000000
             // iterations, so it overlaps with options that set an iteration minimum.
             EXPECT_DOUBLE_EQ(p.maxtime, 30);
             EXPECT_EQ(p.min_iterations, 1000000);
             EXPECT_EQ(p.stop_condition, 4);
         }},
        // -ninit lowers the number of top trees, -ntop afterwards sets it freely.
        {{"-ninit", "10"},
         [](const Params &p) {
             // Ten initial trees cannot supply more than ten top trees, so the second number
             // follows the first down.
             EXPECT_EQ(p.numInitTrees, 10);
             EXPECT_EQ(p.num_top_init_trees, 10);
         }},
        {{"-ninit", "50", "-ntop", "30"},
         [](const Params &p) {
             // The order matters here: -ntop comes last, so its 30 is what remains.
             EXPECT_EQ(p.numInitTrees, 50);
             EXPECT_EQ(p.num_top_init_trees, 30);
         }},
        {{"-nbest", "10", "-ninit", "5"},
         [](const Params &p) {
             // -nbest is compared with the number of initial trees known when it is read. Here
             // that is still the default of 100, so 10 passes, and the later -ninit 5 does not
             // repeat the comparison. In the other order, "-ninit 10 -nbest 10" is refused.
             EXPECT_EQ(p.popSize, 10);
             EXPECT_EQ(p.numInitTrees, 5);
         }},
        {{"-fast"},
         [](const Params &p) {
             // With nothing set before it, -fast brings the minimum to 2; the next case shows that
             // it leaves an earlier 20 alone. Stop condition 0 is also what -te and --tree-fix
             // leave.
             EXPECT_EQ(p.numInitTrees, 2);
             EXPECT_EQ(p.min_iterations, 2);
             EXPECT_EQ(p.stop_condition, 0);
             EXPECT_DOUBLE_EQ(p.model_epsilon, 0.05);
             EXPECT_DOUBLE_EQ(p.model_epsilon_fine, 0.01);
             EXPECT_DOUBLE_EQ(p.model_epsilon_coarse, 0.05);
             // These switches are stored as numbers, where 1.0 means on. -fast sets all three,
             // while the --suppress options of the dating table set them one at a time.
             EXPECT_EQ(p.suppress_list_of_sequences, 1.0);
             EXPECT_EQ(p.suppress_zero_distance_warnings, 1.0);
             EXPECT_EQ(p.suppress_duplicate_sequence_warnings, 1.0);
             EXPECT_EQ(p.optimize_alg_freerate, "1-BFGS");
             EXPECT_FALSE(p.opt_gammai);
         }},
        // -fast keeps a minimum set before it.
        {{"-nstep", "20", "--fast"}, [](const Params &p) { EXPECT_EQ(p.min_iterations, 20); }},
        {{"--num-sup-trees", "7", "-tabu"},
         [](const Params &p) {
             // Both options appear together because they configure the same search. --adt-pert is
             // left out, since it cannot be combined with -tabu.
             EXPECT_TRUE(p.fss_switch);
             EXPECT_TRUE(p.tabu_search);
             EXPECT_EQ(p.max_pop_size, 7);
         }},
        {{"--adt-pert"},
         [](const Params &p) {
             EXPECT_TRUE(p.adaptive_perturbation);
             EXPECT_DOUBLE_EQ(p.stable_thres, 1.0);
         }},
        {{"-me", "0.5"},
         [](const Params &p) {
             // One value replaces all three tolerances, including the finer one that -fast keeps
             // at 0.01. It must be positive and at most 1.0.
             EXPECT_DOUBLE_EQ(p.model_epsilon, 0.5);
             EXPECT_DOUBLE_EQ(p.model_epsilon_fine, 0.5);
             EXPECT_DOUBLE_EQ(p.model_epsilon_coarse, 0.5);
         }},
        {{"--fundi-epsilon", "1", "--ox-epsilon", "0.2"},
         [](const Params &p) {
             // An epsilon of exactly 1 is still accepted here. The two options write separate
             // fields and leave each other alone.
             EXPECT_DOUBLE_EQ(p.fundi_epsilon, 1.0);
             EXPECT_DOUBLE_EQ(p.ostrel_epsilon, 0.2);
         }},
        {{"-orlane"},
         [](const Params &p) {
             // The option replaces three search settings at once; start tree 0 is the value that
             // "-t BIONJ" gives too.
             EXPECT_FALSE(p.snni);
             EXPECT_EQ(p.start_tree, 0);
             EXPECT_EQ(p.num_top_init_trees, 1);
         }},
        // -nstop raises the iteration limit to ten times its count, never lowers it.
        {{"--nstop", "50"},
         [](const Params &p) {
             // Ten times 50 is 500, below the limit of 1000 already in place, so the limit stays.
             // The cases below give 500 * 10 = 5000, keep a larger 2000 from -nm, and cap
             // 1000000000 * 10 at the largest 32-bit int instead of overflowing.
             EXPECT_EQ(p.stop_condition, 2);
             EXPECT_EQ(p.unsuccess_iteration, 50);
             EXPECT_EQ(p.max_iterations, 1000);
         }},
        {{"-nstop", "500"}, [](const Params &p) { EXPECT_EQ(p.max_iterations, 5000); }},
        {{"-nm", "2000", "--nstop", "50"}, [](const Params &p) { EXPECT_EQ(p.max_iterations, 2000); }},
        {{"-nm", "2000", "--nstop", "500"}, [](const Params &p) { EXPECT_EQ(p.max_iterations, 5000); }},
        {{"-nstop", "1000000000"}, [](const Params &p) { EXPECT_EQ(p.max_iterations, 2147483647); }},
        {{"-bb", "1000", "-nstop", "200"},
         [](const Params &p) {
             // The bootstrap's stop condition 3 survives a later -nstop, which would otherwise set
             // 2. The limit is still raised, to 200 * 10 = 2000.
             EXPECT_EQ(p.stop_condition, 3);
             EXPECT_EQ(p.max_iterations, 2000);
         }},
        {{"-nni1"},
         [](const Params &p) {
             EXPECT_FALSE(p.nni5);
             EXPECT_EQ(p.nni_type, 2);
         }},
        {{"-onebran", "-fivebran", "-nni-eval", "3", "-bl-eval", "2"},
         [](const Params &p) {
             // -onebran and -fivebran write the same two fields, so the later one decides.
             EXPECT_TRUE(p.nni5);
             EXPECT_EQ(p.nni_type, 3);
             EXPECT_EQ(p.nni5_num_eval, 3);
             EXPECT_EQ(p.bl_num_eval, 2);
         }},
        {{"-nomore", "-bmore", "-noweight", "-treediff", "-norell"},
         [](const Params &p) {
             EXPECT_FALSE(p.use_max_tree_per_bootstrap);
             EXPECT_FALSE(p.use_weighted_bootstrap);
             EXPECT_TRUE(p.distinct_trees);
             EXPECT_FALSE(p.use_rell_method);
         }},
    });
}

// A conflict is reported by whichever option is read second, and the wording differs with it: "-n
// 10 -bb 1000" is refused by the bootstrap option, "-bb 1000 -n 10" by -n. Both orders are listed
// because each is a separate check.
TEST(SearchOptions, RefuseBadValuesAndConflicts) {
    // The values sit on or just past the limits: 999 replicates against 1000, a jackknife
    // proportion of exactly 1, and -nbest equal to the default 100 initial trees. Cases with a
    // lone option test the missing value.
    run_error_cases({
        {{"-nnicutval"}, "Use -nnicutval <log_diff_value>"},
        {{"-nnicutval", "0"}, "cutoff value for -nnicutval must be negative"},
        {{"-diet"}, "Use -diet <d in %>"},
        {{"-bb"}, "Use -B <#replicates>"},
        {{"-bb", "999"}, "#replicates must be >= 1000"},
        // Options that fix the number of iterations exclude the ultrafast bootstrap, both ways.
        {{"-fast", "-bb", "1000"}, "Ultrafast bootstrap does not work with -fast, -te or -n option"},
        {{"-n", "10", "-bb", "1000"}, "Ultrafast bootstrap does not work with -fast, -te or -n option"},
        {{"--show-lh", "-bb", "1000"}, "Ultrafast bootstrap does not work with -fast, -te or -n option"},
        {{"-bb", "1000", "-n", "10"}, "Ultrafast bootstrap does not work with -n option"},
        {{"-te", "tree.nwk", "-B", "1000"}, "Ultrafast bootstrap does not work with -fast, -te or -n option"},
        {{"--tree-fix", "--coravel", "1000"}, "Ultrafast bootstrap does not work with -fast, -te or -n option"},
        {{"-bb", "1000", "-fast"}, "Ultrafast bootstrap (-bb) does not work with -fast option"},
        {{"-beps", "0"}, "Epsilon must be positive"},
        {{"-nstep", "11"}, "At least step size of 10 and even number please"},
        {{"-nstep", "8"}, "At least step size of 10 and even number please"},
        {{"--jack-prop", "1"}, "Jackknife proportion must be between 0.0 and 1.0"},
        {{"--robust-phy", "1.5"}, "--robust-phy parameter must be between 0 and 1"},
        {{"--robust-median", "--robust-phy", "0.5"}, "Can't couple --robust-phy with --robust-median"},
        {{"--robust-phy", "0.5", "--robust-median"}, "Can't couple --robust-phy with --robust-median"},
        {{"-mem"}, "Use -mem max_mem_size"},
        {{"-mem", "200"}, "Invalid -mem option. Example: -mem 200M, -mem 10G"},
        {{"-mem", "2K"}, "Invalid -mem option. Example: -mem 200M, -mem 10G"},
        {{"-mem", "-1G"}, "-mem must be non-negative"},
        {{"-mem", "150%"}, "-mem percentage must be between 0 and 100"},
        {{"-ninit", "-1"}, "-ninit must be non-negative"},
        {{"-nbest", "100"}, "-nbest 100 must be smaller than the number of initial trees (-ninit 100)"},
        {{"-ninit", "10", "-nbest", "10"}, "-nbest 10 must be smaller than the number of initial trees (-ninit 10)"},
        {{"-tabu", "--adt-pert"}, "option -tabu and --adt-pert cannot be combined"},
        {{"-beststart"}, "Use -best_start <binary_alignment_file>"},
        {{"-ell"}, "-ell option is discontinued."},
        {{"-me", "0"}, "Model epsilon must be positive"},
        {{"--epsilon", "1.5"}, "Model epsilon must not be larger than 1.0"},
        {{"-fundi-epsilon", "-1"}, "Fundi epsilon must be positive"},
        {{"--ox-epsilon", "2"}, "Ostrel epsilon must not be larger than 1.0"},
        {{"--nstop", "0"}, "-nstop iterations must be positive"},
        {{"-nni-eval", "0"}, "Positive -nni-eval expected"},
        {{"-bl-eval", "0"}, "Positive -bl-eval expected"},
        {{"-smooth"}, "Use -smooth <num_iterations>"},
        {{"-beps", "x"}, "Expecting floating-point number, but found \"x\" instead"},
    });
}

TEST(StartTreeOptions, StoreTheirValues) {
    // The capture spans all cases, so one comparison at the end proves both that the expected
    // warning appears and that no other case prints anything.
    testing::internal::CaptureStdout();
    // Cases without -s are still parsed with the added "-s aln.phy". Among the output switches,
    // naming --no-treefile twice together with --no-log gives 3, the same as naming it once, so
    // the flags are combined as bits and not summed.
    run_settings_cases({
        {{"-t", "PARS"},
         [](const Params &p) {
             // The start tree keywords are recognised before the value is taken as a file name,
             // which is why user_file stays null.
             EXPECT_EQ(p.start_tree, 1);
             EXPECT_EQ(p.user_file, nullptr);
         }},
        {{"-t", "ELLPARS"}, [](const Params &p) { EXPECT_EQ(p.start_tree, 2); }},
        {{"--tree", "BIONJ"},
         [](const Params &p) {
             // Start tree 0 alone does not say which method was asked for; the name is kept beside
             // it.
             EXPECT_EQ(p.start_tree, 0);
             EXPECT_EQ(p.start_tree_subtype_name, "BIONJ");
         }},
        {{"-t", "tree.nwk"},
         [](const Params &p) {
             // Text that is no keyword becomes the tree file. Start tree 2 is also what ELLPARS
             // gives, so user_file is what tells the two apart.
             EXPECT_STREQ(p.user_file, "tree.nwk");
             EXPECT_EQ(p.start_tree, 2);
         }},
        // A user tree after -te is used as given.
        {{"-te", "user.tree"},
         [](const Params &p) {
             // Zero iterations and stop condition 0 keep the given tree fixed, which is why -te
             // and the ultrafast bootstrap refuse each other in both orders.
             EXPECT_STREQ(p.user_file, "user.tree");
             EXPECT_EQ(p.min_iterations, 0);
             EXPECT_EQ(p.stop_condition, 0);
             EXPECT_EQ(p.start_tree, 4);
         }},
        {{"-s", "aln.phy", "-t", "RANDOM"},
         [](const Params &p) {
             // Without a model the generator is 1, the same as for an explicit yh.
             EXPECT_EQ(p.start_tree, 3);
             EXPECT_EQ(p.tree_gen, 1);
         }},
        // The alignment may also come after the random tree.
        {{"-t", "RAND", "-s", "aln.phy"}, [](const Params &p) { EXPECT_EQ(p.start_tree, 3); }},
        {{"-t", "RANDOM{yh}", "-s", "aln.phy"},
         [](const Params &p) {
             // A model without a count is accepted because an alignment is named; sub_size then
             // keeps its value of 4.
             EXPECT_EQ(p.tree_gen, 1);
             EXPECT_EQ(p.sub_size, 4);
         }},
        {{"-t", "RANDOM{yh,100}"},
         [](const Params &p) {
             EXPECT_EQ(p.start_tree, 3);
             EXPECT_EQ(p.tree_gen, 1);
             EXPECT_EQ(p.sub_size, 100);
         }},
        {{"-t", "random50"},
         [](const Params &p) {
             // The short form puts the count directly after the keyword, in lower case too, and
             // uses generator 1.
             EXPECT_EQ(p.tree_gen, 1);
             EXPECT_EQ(p.sub_size, 50);
         }},
        {{"-t", "RANDOM{cat/12}"},
         [](const Params &p) {
             // A slash separates the model from the count just as a comma does.
             EXPECT_EQ(p.tree_gen, 3);
             EXPECT_EQ(p.sub_size, 12);
         }},
        {{"-t", "RANDOM{u,U{10,20}}"},
         [](const Params &p) {
             // The nested U{10,20} fills the two bounds of a range instead of a single count. The
             // lower bound must be above 3 and the upper one not below it.
             EXPECT_EQ(p.tree_gen, 2);
             EXPECT_EQ(p.kelvar_num_taxa_uniform_start, 10);
             EXPECT_EQ(p.kelvar_num_taxa_uniform_end, 20);
         }},
        {{"-t", "RANDOM{bal,{8,16,32}}"},
         [](const Params &p) {
             // A braced list is kept in order. Each number must be above 3, so {10,2} is refused.
             EXPECT_EQ(p.tree_gen, 4);
             EXPECT_EQ(p.kelvar_num_taxa_list, (std::vector<int>{8, 16, 32}));
         }},
        {{"-t", "RANDOM{bd{2,1},30}"},
         [](const Params &p) {
             EXPECT_EQ(p.tree_gen, 5);
             EXPECT_EQ(p.sub_size, 30);
             // The rates are scaled to a sum of 1: bd{2,1} becomes 2/3 and 1/3. This is the case
             // that prints the normalising warning checked at the end.
             EXPECT_NEAR(p.birth_rate, 2.0 / 3.0, 1e-12);
             EXPECT_NEAR(p.death_rate, 1.0 / 3.0, 1e-12);
         }},
        {{"-s", "aln.phy", "-t", "RANDOM{bd{0.7/0.3}}"},
         [](const Params &p) {
             EXPECT_EQ(p.tree_gen, 5);
             // 0.7 and 0.3 already add up to 1, so they are stored unchanged and no warning is
             // printed.
             EXPECT_DOUBLE_EQ(p.birth_rate, 0.7);
             EXPECT_DOUBLE_EQ(p.death_rate, 0.3);
         }},
        {{"-nt", "AUTO"}, [](const Params &p) { EXPECT_EQ(p.num_threads, 0); }},
        {{"-T", "auto"}, [](const Params &p) { EXPECT_EQ(p.num_threads, 0); }},
        {{"--threads", "4", "-ntmax", "8"},
         [](const Params &p) {
             // Explicit counts must be at least 1. That leaves 0 free to stand for AUTO, as in the
             // two cases above.
             EXPECT_EQ(p.num_threads, 4);
             EXPECT_EQ(p.num_threads_max, 8);
         }},
        {{"-lsvar", "fitch_margoliash"}, [](const Params &p) { EXPECT_EQ(p.ls_variance, 2); }},
        {{"-lsvar", "p"}, [](const Params &p) { EXPECT_EQ(p.ls_variance, 4); }},
        {{"-AICc"}, [](const Params &p) { EXPECT_EQ(p.model_test_criterion, 1); }},
        {{"-AIC", "--merit", "BIC"}, [](const Params &p) { EXPECT_EQ(p.model_test_criterion, 2); }},
        {{"-merit", "AICC"}, [](const Params &p) { EXPECT_EQ(p.model_test_criterion, 1); }},
        {{"-g", "constraint.nwk"},
         [](const Params &p) {
             // A constraint tree also switches off the removal of identical sequences, as -lmclust
             // and --unlink-tree do.
             EXPECT_STREQ(p.constraint_tree_file, "constraint.nwk");
             EXPECT_FALSE(p.remove_identical_seqs);
         }},
        {{"-lmap", "all"}, [](const Params &p) { EXPECT_EQ(p.lmap_num_quartets, 0); }},
        {{"--lmap", "5000000000"}, [](const Params &p) { EXPECT_EQ(p.lmap_num_quartets, 5000000000LL); }},
        {{"-lmclust", "clusters.nex"},
         [](const Params &p) {
             // Without -lmap the number of quartets is 0, the value that "-lmap all" stores. A
             // number given before, as in the next case, is kept.
             EXPECT_EQ(p.lmap_num_quartets, 0);
             EXPECT_FALSE(p.remove_identical_seqs);
         }},
        {{"-lmap", "300", "-lmclust", "clusters.nex"}, [](const Params &p) { EXPECT_EQ(p.lmap_num_quartets, 300); }},
        {{"--link-partition", "GTR+G"},
         [](const Params &p) {
             EXPECT_EQ(p.model_joint, "GTR+G");
             EXPECT_TRUE(p.link_model);
         }},
        {{"--unlink-tree"},
         [](const Params &p) {
             EXPECT_EQ(p.partition_type, 3);
             EXPECT_FALSE(p.remove_identical_seqs);
         }},
        {{"-redo"},
         [](const Params &p) {
             // -redo repeats the model test as well; --redo-tree in the next case ignores the
             // checkpoint but leaves model_test_again off.
             EXPECT_TRUE(p.ignore_checkpoint);
             EXPECT_TRUE(p.model_test_again);
         }},
        {{"--redo-tree", "--undo", "-cptime", "120"},
         [](const Params &p) {
             EXPECT_TRUE(p.ignore_checkpoint);
             EXPECT_FALSE(p.model_test_again);
             EXPECT_TRUE(p.force_unfinished);
             EXPECT_EQ(p.checkpoint_dump_interval, 120);
         }},
        // The output switches accumulate.
        {{"--no-outfiles", "--no-uniqueseq"}, [](const Params &p) { EXPECT_EQ(p.suppress_output_flags, 15); }},
        {{"--no-treefile", "--no-log", "--no-treefile"},
         [](const Params &p) { EXPECT_EQ(p.suppress_output_flags, 3); }},
        {{"--no-morvane"}, [](const Params &p) { EXPECT_EQ(p.suppress_output_flags, 4); }},
        {{"--lie-markov"}, [](const Params &p) { EXPECT_EQ(p.matrix_exp_technique, 3); }},
        {{"--scaling-squaring"}, [](const Params &p) { EXPECT_EQ(p.matrix_exp_technique, 0); }},
        {{"--tree-fix"},
         [](const Params &p) {
             // The same two values that -te leaves, so --tree-fix is refused together with the
             // ultrafast bootstrap too.
             EXPECT_EQ(p.min_iterations, 0);
             EXPECT_EQ(p.stop_condition, 0);
         }},
    });
    // Ends the capture, so it has to come after the last case. Failure text that gtest prints in
    // the meantime is captured as well, so one failed check above also makes the comparison below
    // fail and shows up in it.
    std::string warnings = testing::internal::GetCapturedStdout();
    // Only the rates 2 and 1 needed scaling.
    EXPECT_EQ(warnings, "WARNING: Normalizing birth rate and death rate so that sum of them is equal to 1.\n");
}

// Range errors inside U{...} and lists carry their own short message, while a single count that is
// too small repeats the whole usage text. Names are matched by case: "-merit aic" is refused
// although AIC is valid.
TEST(StartTreeOptions, RefuseBadValuesAndConflicts) {
    run_error_cases({
        {{"-t"}, "Use -t,-te <start_tree | BIONJ | PARS | ELLPARS | RANDOM>"},
        {{"-bb", "1000", "-te", "tree.nwk"}, "Ultrafast bootstrap does not work with -te option"},
        {{"-bb", "1000", "--tree-fix"}, "Ultrafast bootstrap does not work with -te option"},
        {{"-t", "RANDOM{xx,10}"}, RANDOM_TREE_USAGE},
        {{"-t", "RANDOM(yh,10)"}, RANDOM_TREE_USAGE},
        {{"-t", "random"}, RANDOM_TREE_USAGE},
        {{"-t", "RANDOM{yh,3}"}, RANDOM_TREE_USAGE + " <NUM_TAXA> must be greater than 3."},
        {{"-t", "RANDOM3"}, RANDOM_TREE_USAGE + " <NUM_TAXA> must be greater than 3."},
        {{"-t", "RANDOM{yh,U{3,10}}"}, "<LOWER_BOUND> must be greater than 3."},
        {{"-t", "RANDOM{yh,U{10,9}}"}, "<UPPER_BOUND> must not be less than <LOWER_BOUND>"},
        {{"-t", "RANDOM{yh,{10,2}}"}, "<NUM_TAXA> must be greater than 3."},
        {{"-t", "RANDOM{bd,10}"}, "Use bd{<birth_rate>,<death_rate>} to specify the Birth-Death model."},
        {{"-t", "RANDOM{bd{1},10}"}, "Use bd{<birth_rate>,<death_rate>} to specify the Birth-Death model."},
        {{"-t", "RANDOM{bd{0,0},10}"}, "<birth_rate> must be positive."},
        {{"-t", "RANDOM{bd{1,1},10}"}, "<death_rate> must be non-negative and less than <birth_rate>"},
        {{"-t", "RANDOM{bd{1,-0.1},10}"}, "<death_rate> must be non-negative and less than <birth_rate>"},
        {{"-lsvar", "x"}, "Use -lsvar <o|ft|fm|st|p>"},
        {{"-merit", "aic"}, "Use -merit AIC|AICC|BIC"},
        {{"-nt", "0"}, "At least 1 thread please"},
        {{"-ntmax", "0"}, "At least 1 thread please"},
        {{"-nt"}, "Use -nt <num_threads|AUTO>"},
        {{"-lmap", "-5"}, "Number of quartets must be >= 1"},
        {{"-lmap", "many"}, "Expecting large integer , but found \"many\" instead"},
        {{"-mixlen", "0"}, "-mixlen must be >= 1"},
        {{"--model-joint"}, "Use --model-joint MODEL_NAME"},
        {{"--link-partition"}, "Use --link-partition MODEL_NAME"},
        {{"-cptime"}, "Use -cptime <checkpoint_time_interval>"},
        {{"--sprrad"}, "Use -sprrad <SPR radius used in parsimony search>"},
    });
}

// Whether the alignment is named before or after -t is known only after the last argument.
TEST(StartTreeOptions, RandomTreeWithoutTaxonCountNeedsAnAlignment) {
    // None of the four forms gives a taxon count; a model or birth and death rates alone do not
    // replace it.
    for (const char *tree : {"RANDOM", "RAND", "RANDOM{yh}", "random{bd{0.6,0.4}}"}) {
        // The bare first argument counts as the case's own input, so no "-s aln.phy" is added.
        // With it, the missing alignment could not be tested.
        CommandLine line({"user.nwk", "-t", tree});
        SCOPED_TRACE(line.joined());
        EXPECT_EXIT(
            {
                Params params;
                line.parse(params);
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), ::testing::Eq("ERROR: " + RANDOM_TREE_USAGE + "\n"));
    }
    // A later -t with a count, or an alignment, satisfies it.
    for (std::vector<std::string> args : {std::vector<std::string>{"user.nwk", "-t", "RANDOM", "-t", "RANDOM{yh,10}"},
                                          std::vector<std::string>{"-t", "RANDOM{yh}", "-s", "aln.phy"}}) {
        // The first line still has no alignment, but its second -t replaces the first and brings a
        // count of 10. The other names its alignment after the tree.
        CommandLine line(args);
        SCOPED_TRACE(line.joined());
        Params params;
        line.parse(params);
        // Parsing would already have ended the run on a missing count. The direct call checks the
        // same settings once more through the function's own interface.
        EXPECT_NO_THROW(checkStartTreeOptions(params));
    }
}

TEST(DatingOptions, StoreTheirValues) {
    // The progress display is a process-wide setting outside Params, and the -bar case turns it
    // on, so its state is saved here.
    bool display_before = progress_display::getProgressDisplay();
    run_settings_cases({
        {{"--date", "dates.txt"},
         [](const Params &p) {
             EXPECT_EQ(p.date_file, "dates.txt");
             // LSD is filled in because no method was chosen. The next case shows that an earlier
             // --dating mcmctree is not overwritten by --date.
             EXPECT_EQ(p.dating_method, "LSD");
         }},
        {{"--dating", "mcmctree", "--date", "dates.txt"},
         [](const Params &p) { EXPECT_EQ(p.dating_method, "mcmctree"); }},
        {{"--date-tip", "2020-01-01", "--date-root", "1900"},
         [](const Params &p) {
             EXPECT_EQ(p.date_tip, "2020-01-01");
             EXPECT_EQ(p.date_root, "1900");
             EXPECT_EQ(p.dating_method, "LSD");
         }},
        {{"--dating", "LSD", "--date-no-outgroup", "--date-ci", "100", "--clock-sd", "0", "--date-outlier", "3"},
         [](const Params &p) {
             EXPECT_FALSE(p.date_with_outgroup);
             EXPECT_EQ(p.date_replicates, 100);
             // Zero is a valid deviation and a value of its own; only negative numbers are
             // refused.
             EXPECT_EQ(p.clock_stddev, 0.0);
             EXPECT_EQ(p.date_outlier, 3.0);
         }},
        {{"--mcmc-clock", "IND", "--mcmc-bds", "1,2,0.1", "--mcmc-iter", "100,10,1000"},
         [](const Params &p) {
             EXPECT_EQ(p.mcmc_clock, 2);
             // Kept as text after the check of its three parts, not as numbers, and so is the
             // --mcmc-iter value.
             EXPECT_EQ(p.mcmc_bds, "1,2,0.1");
             EXPECT_EQ(p.mcmc_iter, "100,10,1000");
         }},
        {{"--suppress-zero-distance", "--suppress-duplicate-sequence"},
         [](const Params &p) {
             // Each switch sets its own field, so the list of sequences stays at 0.0; -fast is
             // what sets all three together.
             EXPECT_EQ(p.suppress_zero_distance_warnings, 1.0);
             EXPECT_EQ(p.suppress_duplicate_sequence_warnings, 1.0);
             EXPECT_EQ(p.suppress_list_of_sequences, 0.0);
         }},
        {{"--nn-path-rates", "rates.onnx"},
         [](const Params &p) {
             // Naming a model file is enough to turn the neural network model on.
             EXPECT_EQ(p.nn_path_rates, "rates.onnx");
             EXPECT_TRUE(p.use_nn_model);
         }},
        {{"--kelvar", "out"},
         [](const Params &p) {
             // The simulator option sets more than its output name: it marks the multiple random
             // streams as used and puts HKY in as the model.
             EXPECT_TRUE(p.kelvar);
             EXPECT_TRUE(p.multi_rstreams_used);
             EXPECT_EQ(p.kelvar_output_filename, "out");
             EXPECT_EQ(p.model_name, "HKY");
         }},
        {{"--length", "500", "--num-alignments", "3", "--openmp-alg", "em", "--mem-limit", "0.5"},
         [](const Params &p) {
             EXPECT_EQ(p.kelvar_sequence_length, 500);
             EXPECT_EQ(p.kelvar_dataset_num, 3);
             // The algorithm name is accepted in lower case too.
             EXPECT_EQ(p.kelvar_openmp_alg, 1);
             EXPECT_DOUBLE_EQ(p.mem_limit_factor, 0.5);
         }},
        {{"--rebuild-indel-history", "1", "--index-from-one", "--distribution", "pools.txt"},
         [](const Params &p) {
             // 1 is still inside the range; 1.5 is refused.
             EXPECT_DOUBLE_EQ(p.rebuild_indel_history_param, 1.0);
             EXPECT_EQ(p.site_starting_index, 1);
             EXPECT_STREQ(p.kelvar_distribution_file, "pools.txt");
         }},
        // Only the first comma separates the alignment from the sequence name.
        {{"--root-seq", "aln.phy,seq,1"},
         [](const Params &p) {
             // "aln.phy,seq,1" splits into "aln.phy" and "seq,1", so sequence names may contain
             // commas. Both parts must be non-empty.
             EXPECT_EQ(p.root_ref_seq_aln, "aln.phy");
             EXPECT_EQ(p.root_ref_seq_name, "seq,1");
         }},
        {{"-aln-format", "FASTA", "-tree-search", "FAST", "-out-mul-tree", "-mut", "mutations.txt"},
         [](const Params &p) {
             EXPECT_EQ(p.verrin_aln_format, "FASTA");
             EXPECT_EQ(p.verrin_tree_search, "FAST");
             // -out-mul-tree takes no value, so the -mut after it is read as the next option.
             EXPECT_EQ(p.verrin_tree_format, "MUL");
             EXPECT_EQ(p.mutation_file, "mutations.txt");
             EXPECT_TRUE(p.include_pre_mutations);
         }},
        {{"-bar"}, [](const Params &) { EXPECT_TRUE(progress_display::getProgressDisplay()); }},
    });
    // Puts the display back as it was, so the tests that run later in this process do not depend
    // on this one.
    progress_display::setProgressDisplay(display_before);
}

// Covers wrong numbers among exactly three parts. A wrong number of parts, as in "1,2,3,4", has a
// message of its own.
const char *const MCMC_ITER = "--mcmc-iter must be three integers: a burn-in of 0 or more, then a sample "
                              "frequency and a number of samples of at least 1 (e.g. 20000,100,20000)";

// Options differ in how they treat a value that starts with a dash. "--clock-sd -1" reaches the
// range check and is called negative, while "--mem-limit -0.5" and "--distribution -x" count as a
// missing value and give the usage text.
TEST(DatingOptions, RefuseBadValues) {
    // The --mcmc-iter cases cover the ways a part can fail: letters, exponent form, a frequency of
    // 0, a negative burn-in, a number beyond 32 bits and trailing text. The one with a line break
    // would otherwise add a line of its own to the control file.
    run_error_cases({
        {{"--dating"}, "Use --dating LSD or --dating mcmctree"},
        {{"--dating", "BEAST"}, "Currently only LSD (least-square dating) method or MCMCTree method is supported"},
        // The value is consumed as it stands, even when it looks like an option.
        {{"--dating", "-fast"}, "Currently only LSD (least-square dating) method or MCMCTree method is supported"},
        {{"--date-ci", "0"}, "--date-ci must be positive"},
        {{"--clock-sd", "-1"}, "--clock-sd must be non-negative"},
        {{"--date-outlier", "-0.5"}, "--date-outlier must be non-negative"},
        {{"--mcmc-clock", "equal"},
         "Only equal rate, independent and correlated clock models are supported in MCMCtree"},
        {{"--mcmc-bds", "1,1"},
         "three parameters should be set for birth-death model of MCMCtree (birth-rate, death-rate and "
         "sampling-fraction)"},
        {{"--mcmc-bds", "1,1,"},
         "three parameters should be set for birth-death model of MCMCtree (birth-rate, death-rate and "
         "sampling-fraction)"},
        {{"--mcmc-iter", "1,2,3,4"},
         "three parameters should be set for MCMCtree dating (Burin, samplefreq and nsamples)"},
        // written into the control file as they stand: whole numbers in their ranges only
        {{"--mcmc-iter", "a,b,c"}, MCMC_ITER},
        {{"--mcmc-iter", "100,10,1e3"}, MCMC_ITER},
        {{"--mcmc-iter", "100, 0, 10"}, MCMC_ITER},
        {{"--mcmc-iter", "-1,10,10"}, MCMC_ITER},
        {{"--mcmc-iter", "1,1,99999999999"}, MCMC_ITER},
        {{"--mcmc-iter", "1,1,2\nclock = 9"}, MCMC_ITER},
        {{"--mcmc-iter", "1,1,2 x"}, MCMC_ITER},
        {{"--mcmc-bds"}, "Use --mcmc-bds <birth_rate>,<death_rate>,<sampling_fraction>"},
        {{"--nn-path-model"}, "Use --nn-path-model <model_file>"},
        {{"--distribution", "-x"}, "Use --distribution <distribution_file>"},
        {{"--length", "0"}, "Positive --length please"},
        {{"--rebuild-indel-history", "1.5"}, "<proportion> must be between 0 and 1."},
        {{"--mem-limit", "0"}, "<FACTOR> must be in range (0,1]"},
        {{"--mem-limit", "-0.5"}, "Use --mem-limit <FACTOR>"},
        {{"--openmp-alg", "XM"}, "Kelvar-OpenMP algorithm should be IM or EM."},
        {{"--num-alignments", "0"}, "Positive --num-alignments please"},
        {{"--root-seq", ",seq"}, "Use --root-seq <ALN_FILE>,<SEQ_NAME>"},
        {{"--ref-seq", "aln.phy,"}, "Use --root-seq <ALN_FILE>,<SEQ_NAME>"},
        {{"-ref", "aln.phy"}, "Use --root-seq <ALN_FILE>,<SEQ_NAME>"},
        {{"-aln-format"}, "Use -aln-format FERROW, PHYLIP, FASTA, or AUTO"},
        {{"--tree-search"}, "Use -tree-search <FAST|NORMAL|EXHAUSTIVE>"},
        {{"--tree-search", "-fast"}, "Use -tree-search <FAST|NORMAL|EXHAUSTIVE>"},
        {{"--mutation"}, "Use --mutation <MUTATION_FILE>"},
    });
}

// The simulator's help goes to standard output; the error line that ends the run names the
// option and what it lacks.
TEST(DatingOptions, SimulatorWithoutOutputNameShowsItsHelp) {
    // Two ways to lack the name: nothing follows the option, or another option does. The empty
    // string stands for the first.
    for (const char *next : {"", "-m"}) {
        std::vector<std::string> args = {"--kelvar"};
        // An empty string must not be pushed, since it would be passed as a real, empty argument.
        if (*next)
            args.push_back(next);
        CommandLine line(args);
        SCOPED_TRACE(line.joined());
        // The exact comparison of standard error also proves that the help text is not written
        // there.
        EXPECT_EXIT(
            {
                Params params;
                line.parse(params);
                std::exit(0);
            },
            ::testing::ExitedWithCode(2),
            ::testing::Eq("ERROR: Use --kelvar <OUTPUT_ALIGNMENT>: the option needs the name of the alignment to write\n"));
        // A death test captures standard error only. In this second run the child redirects
        // descriptor 1 to descriptor 2 before parsing, which makes the help visible to the
        // matcher. The error line lands in the same text, hence the substring match. The
        // redirection ends with the child.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                Params params;
                line.parse(params);
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), ::testing::HasSubstr("KELVAR: ALIGNMENT SIMULATOR"));
    }
}
