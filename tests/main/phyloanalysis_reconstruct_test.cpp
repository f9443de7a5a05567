// One tree reconstruction: the memory check and its switch to memory-saving mode, the model
// tolerance of the start tree, the decision on maximum-likelihood distances, the consensus
// threshold, whole reconstructions on a small simulated alignment (their console stages, their
// files and the score of the written tree re-evaluated independently), resuming after the
// final model fit, and the analyses of later subsystems that stop the run by name.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "starttree/starttree.h"
#include "tests/tools/simulated_alignment.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/checkpoint.h"
#include "utils/morvaneerror.h"
#include "utils/random.h"

namespace {

using phylotree_test::modelsBlock;

// The name is appended directly, which relies on TempDir() ending in a path separator.
std::string tempPath(const std::string &name) { return ::testing::TempDir() + name; }

bool fileExists(const std::string &path) { return std::filesystem::exists(path); }

// A small simulated DNA alignment (8 taxa, 400 sites, GTR+G4), read once per process.
Alignment *smallAlignment() {
    // One alignment serves every tree built in this process. The trees receive the raw pointer,
    // and this static owner keeps it alive until exit. Whatever is written to the alignment, such
    // as model_name in runSettings, carries over to the next test.
    static std::unique_ptr<Alignment> kept;
    if (!kept) {
        simulated::SimulationSpec spec;
        spec.ntaxa = 8;
        spec.nsites = 400;
        spec.seed = 5;
        std::string path = tempPath("small8.phy");
        // The simulated data take the way through a PHYLIP file so that the alignment comes from
        // the file-reading constructor. The fixed seed gives the same sites in each process.
        simulated::simulateAlignment(spec).writePhylip(path);
        InputType intype;
        int saved = verbose_mode;
        verbose_mode = 0;
        // gtest allows one stdout capture at a time, so the first call of this function must not
        // fall inside a caller's capture. The tests reach it first through runSettings, which
        // captures nothing itself.
        testing::internal::CaptureStdout();
        kept.reset(new Alignment(path.c_str(), nullptr, intype, "HKY+G4"));
        testing::internal::GetCapturedStdout();
        verbose_mode = saved;
    }
    return kept.get();
}

// Settings of a quiet, reproducible, single-threaded run writing under prefix.
Params &runSettings(const std::string &prefix_name) {
    // Params is one object shared by the whole process, so the reset has to come before the values
    // set below. A second call returns the same reference and overwrites the settings that an
    // earlier caller still holds.
    phylotree_test::resetSettings();
    Params &params = Params::getInstance();
    // out_prefix is a bare pointer into this string. Static storage keeps the characters alive
    // after the return, but the next call reassigns the string. A test that needs the text for
    // longer takes a copy with prefixOf.
    static std::string prefix;
    prefix = tempPath(prefix_name);
    params.out_prefix = &prefix[0];
    params.ran_seed = 3;
    params.num_threads = 1;
    params.lk_kernel = LK_SSE2;
    params.model_name = "HKY+G4";
    // The alignment outlives the settings reset, so its own model name is set again to agree with
    // the parameters.
    smallAlignment()->model_name = params.model_name;
    // Five fixed iterations keep the search short yet still count as a search; with 0 the search
    // and the final model fit would be skipped, as the "no_search" case expects.
    params.min_iterations = 5;
    params.stop_condition = STOP_FIXED_ITERATIONS;
    params.numInitTrees = 10;
    params.num_top_init_trees = 5;
    // A stream left by an earlier test is released before the new one is made. Seeding again in
    // every call keeps the random choices of a test independent of the tests that ran before it.
    if (randstream)
        finish_random();
    init_random(params.ran_seed);
    verbose_mode = VB_MIN;
    // The number format of std::cout survives from test to test. It is put back to general
    // notation with 6 digits, the standard default, so that numbers in captured text do not depend
    // on which test ran before.
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(6);
    return params;
}

std::string prefixOf(const Params &params) { return params.out_prefix; }

// A reconstruction as the analysis runs it, on a fresh tree object, with the console captured.
struct Reconstruction {
    explicit Reconstruction(Params &params, const std::string &checkpoint_file = "") {
        checkpoint.setDumpInterval(0);
        // Without a file name the checkpoint starts empty and the run is a fresh one. With a name,
        // the stored content is loaded before the tree is given the checkpoint, so that the stages
        // find the restored state from their start.
        if (!checkpoint_file.empty()) {
            checkpoint.setFileName(checkpoint_file);
            checkpoint.load();
        }
        tree = new MorvaneTree(smallAlignment());
        tree->setCheckpoint(&checkpoint);
        tree->setParams(&params);
    }
    // The destructor body runs before the members are destroyed, so the tree is deleted while the
    // checkpoint it points to still exists.
    ~Reconstruction() { delete tree; }
    // The console text is kept in a member so that it can be examined after the run. The death
    // tests call runTreeReconstruction directly instead, because a run that exits does not come
    // back to collect its capture.
    void run(Params &params) {
        testing::internal::CaptureStdout();
        runTreeReconstruction(params, tree);
        console = testing::internal::GetCapturedStdout();
    }
    bool printed(const std::string &text) const { return console.find(text) != std::string::npos; }
    Checkpoint checkpoint;
    MorvaneTree *tree = nullptr;
    std::string console;
};

// The log-likelihood of a tree file under a fully specified model, on a tree object of its own
// (nothing optimised): the score that the file stands for.
double evaluateTreeFile(const std::string &tree_file, const std::string &model_with_parameters) {
    // Apart from the shared alignment and settings, the score depends on the tree file and the
    // model string alone: the tree object and its checkpoint are new. The string comes from
    // getModelNameParams(true), so its numbers replace a fit.
    Params &params = Params::getInstance();
    Alignment *aln = smallAlignment();
    MorvaneTree tree(aln);
    Checkpoint checkpoint;
    tree.setCheckpoint(&checkpoint);
    tree.setParams(&params);
    bool rooted = false;
    tree.readTree(tree_file.c_str(), rooted);
    tree.setAlignment(aln);
    testing::internal::CaptureStdout();
    tree.initializeModel(params, model_with_parameters, modelsBlock());
    tree.initializeAllPartialLh();
    testing::internal::GetCapturedStdout();
    // Stored partial likelihoods are dropped first, so that the value is computed from the branch
    // lengths just read.
    tree.clearAllPartialLH();
    return tree.computeLikelihood();
}

// The number after the last occurrence of label in text.
double numberAfter(const std::string &text, const std::string &label) {
    // A label can be printed several times during a run, and the last value is the one wanted.
    // std::stod reads the number that follows and stops at the first character that cannot belong
    // to it.
    size_t at = text.rfind(label);
    EXPECT_NE(at, std::string::npos) << label;
    // NAN makes a later EXPECT_NEAR fail too, whereas going on would add the label length to npos
    // and parse text at an unrelated position.
    if (at == std::string::npos)
        return NAN;
    return std::stod(text.substr(at + label.size()));
}

// A search tree on the small alignment with its start tree and model, storage allocated.
struct PreparedTree {
    // With an empty newick the start tree is computed as params.start_tree asks; otherwise the
    // given tree is read and then bound to the alignment. Both ways end with settings and model,
    // so the stage functions can be called on the result without a whole run.
    explicit PreparedTree(Params &params, const std::string &newick = "") {
        tree.reset(new MorvaneTree(smallAlignment()));
        tree->setCheckpoint(&checkpoint);
        tree->setParams(&params);
        testing::internal::CaptureStdout();
        if (newick.empty()) {
            // Start-tree kinds 2 and 3 need initializeELL before computeInitialTree.
            if (params.start_tree == 2 || params.start_tree == 3)
                tree->initializeELL(params);
            tree->computeInitialTree(LK_SSE2, nullptr);
        } else {
            std::istringstream in(newick);
            bool rooted = false;
            tree->readTree(in, rooted);
            tree->setAlignment(smallAlignment());
        }
        tree->initSettings(params);
        tree->initializeModel(params, "HKY+G4", modelsBlock());
        testing::internal::GetCapturedStdout();
    }
    // Members are destroyed in reverse order of declaration: the tree goes first, and the
    // checkpoint it refers to after it.
    Checkpoint checkpoint;
    std::unique_ptr<MorvaneTree> tree;
};

// ------------------------------------------------------------------ memory check

struct MemoryCase {
    const char *name;
    double share; // required memory as a share of the physical memory
    bool switches;
};

// gtest finds this overload by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const MemoryCase &c, std::ostream *out) { *out << c.name; }

class MemorySwitch : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemorySwitch, SwitchesToMemorySavingModeFromNinetyFivePercent) {
    const MemoryCase &c = GetParam();
    Params &params = runSettings("memory");
    PreparedTree prepared(params);
    MorvaneTree &tree = *prepared.tree;
    // Taken before the check runs, while lh_mem_save is still off, so this is the requirement of
    // the normal mode that the later figures are compared with.
    const unsigned long long required = tree.getMemoryRequired(1, false);
    // the physical memory at which the requirement is exactly the share (as the check compares it)
    unsigned long long physical = static_cast<unsigned long long>(std::llround(required / c.share));
    // Rounding can leave the memory slightly too large. For required 1000 and share 0.95, 1000 /
    // 0.95 rounds to 1053, and 0.95 * 1053 = 1000.35 exceeds 1000; one step down to 1052 gives
    // 999.4, so the requirement reaches the share. For share 0.949 the ratio still stays below
    // 0.95.
    while (static_cast<double>(required) < c.share * static_cast<double>(physical))
        --physical;
    overridePhysicalMemory(physical);
    testing::internal::CaptureStdout();
    checkMemoryRequirement(params, tree);
    std::string console = testing::internal::GetCapturedStdout();
    // The override is process-wide, so it is taken back before the results are examined and before
    // another test starts.
    overridePhysicalMemory(0);
    EXPECT_EQ(console.find("NOTE: Switching to memory saving mode") != std::string::npos, c.switches) << console;
    if (c.switches) {
        EXPECT_EQ(params.lh_mem_save, 1);
        // Here max_mem_size is a share of the normal requirement, not a byte count: about 1.0 when
        // 95% of the memory is needed and about 0.79 (0.95 / 1.2) when 120% is needed.
        EXPECT_DOUBLE_EQ(params.max_mem_size, 0.95 * physical / required);
        // The same call now gives a smaller figure, because the check has changed the mode in the
        // settings.
        const unsigned long long saving = tree.getMemoryRequired(1, false);
        EXPECT_LT(saving, required);
        EXPECT_NE(console.find("% of normal mode)"), std::string::npos);
        EXPECT_NE(console.find("(" + std::to_string(saving * 100 / required) + "% of normal mode)"), std::string::npos)
            << console;
        // The shifts divide by 2^20 and 2^30 and drop the remainder, so 1536 MB is reported as 1
        // GB.
        EXPECT_NE(console.find("NOTE: " + std::to_string(saving >> 20) + " MB RAM (" + std::to_string(saving >> 30) +
                               " GB) is required!"),
                  std::string::npos)
            << console;
    } else {
        EXPECT_EQ(params.lh_mem_save, 0);
        EXPECT_NE(console.find("NOTE: " + std::to_string(required >> 20) + " MB RAM (" +
                               std::to_string(required >> 30) + " GB) is required!"),
                  std::string::npos)
            << console;
    }
}

// The three shares lie on the limit, just under it, and beyond the physical memory. The names
// become part of the test names, so they may hold letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shares, MemorySwitch,
                         ::testing::Values(MemoryCase{"exactly95", 0.95, true}, MemoryCase{"below95", 0.949, false},
                                           MemoryCase{"above", 1.2, true}),
                         [](const ::testing::TestParamInfo<MemoryCase> &info) { return info.param.name; });

TEST(MemoryCheck, LimitAboveThePhysicalMemoryIsCutToIt) {
    Params &params = runSettings("memory_limit");
    PreparedTree prepared(params);
    params.lh_mem_save = 1;
    // In contrast to the share used in the switch test, the limit is given in bytes here. 1e15
    // lies above 2^40, about 1.1e12, so the check has to lower it. Memory saving is already on, so
    // the limit is in force from the start.
    params.max_mem_size = 1e15; // bytes
    overridePhysicalMemory(1ULL << 40);
    testing::internal::CaptureStdout();
    checkMemoryRequirement(params, *prepared.tree);
    testing::internal::GetCapturedStdout();
    overridePhysicalMemory(0);
    EXPECT_DOUBLE_EQ(params.max_mem_size, static_cast<double>(1ULL << 40));
}

TEST(MemoryCheckDeathTest, TooLittleMemoryEvenWhenSavingIsFatal) {
    Params &params = runSettings("memory_small");
    PreparedTree prepared(params);
    // The statement runs in a child process. The override of 1000 bytes is lost with the child, so
    // nothing has to be reset here.
    EXPECT_EXIT(
        {
            overridePhysicalMemory(1000);
            checkMemoryRequirement(params, *prepared.tree);
        },
        ::testing::ExitedWithCode(2),
        "ERROR: Your RAM is below minimum requirement of .* GB RAM.*Memory saving mode cannot work, switch to "
        "another computer!!!");
}

TEST(MemoryCheckDeathTest, MemcheckEndsTheRunBeforeDistancesOrTrees) {
    Params &params = runSettings("memcheck");
    params.memcheck = true;
    const std::string prefix = prefixOf(params);
    // EXPECT_EXIT matches its pattern against the stderr of the child, so std::cout is redirected
    // there first. Exit code 0 shows that the memory check ends the run normally; the files are
    // then looked for from the parent, since the child wrote to the same folder.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            run_as_entry([&] {
                Reconstruction reconstruction(params);
                runTreeReconstruction(params, reconstruction.tree);
            });
        },
        ::testing::ExitedWithCode(0), "MB RAM \\([0-9]+ GB\\) is required!");
    EXPECT_FALSE(fileExists(prefix + ".mldist"));
    EXPECT_FALSE(fileExists(prefix + ".treefile"));
    EXPECT_FALSE(fileExists(prefix + ".bionj"));
}

// ------------------------------------------------------------------ settings of the stages

TEST(InitialTolerance, IsTheModelEpsilonTimesTenWhenASearchFollows) {
    struct Case {
        int iterations;
        double epsilon;
        double tolerance;
    };
    const Case cases[] = {{0, 0.05, 0.05}, {5, 0.05, 0.5}, {1, 0.01, 0.1}, {200, 0.2, 2.0}};
    Params &params = runSettings("tolerance");
    // A tree without topology is enough, because this function is called before anything is built.
    MorvaneTree tree(smallAlignment());
    // With 0 iterations the epsilon is used as it is (0.05 stays 0.05); from one iteration on it
    // is multiplied by ten (0.01 becomes 0.1).
    for (const Case &c : cases) {
        params.min_iterations = c.iterations;
        params.model_epsilon = c.epsilon;
        EXPECT_DOUBLE_EQ(initialModelTolerance(params, tree), c.tolerance) << c.iterations << " " << c.epsilon;
    }
}

TEST(MLDistances, AreSwitchedOffWhereTheStartTreeDoesNotComeFromThem) {
    struct Case {
        const char *name;
        std::function<void(Params &)> options;
        bool kept;
    };
    // The settings hold pointers to these names, and lambdas without a capture can use static
    // locals. No such files are written: the decision is made from the settings.
    static char user_tree[] = "user.tree";
    static char constraint[] = "constraint.tree";
    // The rows pair up. A single initial tree switches the distances off unless -t BIONJ needs
    // them, and a user tree does so unless snni is off or orl_mode is on. A constraint tree
    // switches them off even with -t BIONJ.
    const Case cases[] = {
        {"default", [](Params &) {}, true},
        {"-djc", [](Params &p) { p.compute_jc_dist = false; }, false},
        {"one initial tree", [](Params &p) { p.numInitTrees = 1; }, false},
        {"one iteration", [](Params &p) { p.min_iterations = 1; }, false},
        {"one initial tree, -t BIONJ", [](Params &p) { p.numInitTrees = 1; p.start_tree = 0; }, true},
        {"user tree", [](Params &p) { p.user_file = user_tree; }, false},
        {"user tree, -orlane", [](Params &p) { p.user_file = user_tree; p.snni = false; }, true},
        {"user tree, important quartets", [](Params &p) { p.user_file = user_tree; p.orl_mode = true; }, true},
        {"-t RANDOM", [](Params &p) { p.start_tree = 3; }, false},
        {"-g", [](Params &p) { p.constraint_tree_file = constraint; }, false},
        {"-g, -t BIONJ", [](Params &p) { p.constraint_tree_file = constraint; p.start_tree = 0; }, false},
    };
    // decideMLDistances writes its answer into compute_jc_dist, so every case starts again from
    // fresh settings.
    for (const Case &c : cases) {
        Params &params = runSettings("mldist");
        // The tree is built before the case's options are applied, so that a user file or a random
        // start affects the decision and not the preparation.
        PreparedTree prepared(params);
        params.min_iterations = 5;
        params.numInitTrees = 10;
        c.options(params);
        decideMLDistances(params, *prepared.tree);
        EXPECT_EQ(params.compute_jc_dist, c.kept) << c.name;
    }
}

// Both inner nodes have five neighbours: the top joins T1 to T4 and the clade, and the clade joins
// T5 to T8 and the top. The names are those of the simulated taxa.
const char STAR_TREE[] = "(T1,T2,T3,T4,(T5,T6,T7,T8));";

TEST(MLDistancesDeathTest, SearchOnAMultifurcatingTreeStops) {
    Params &params = runSettings("multifurcating");
    PreparedTree prepared(params, STAR_TREE);
    params.min_iterations = 5;
    // The exit takes place in a child process, so the parent can go on and call the same function
    // with other settings.
    EXPECT_EXIT(decideMLDistances(params, *prepared.tree), ::testing::ExitedWithCode(2),
                "Tree search does not work with initial multifurcating tree. Please specify `-n 0` to avoid this.");
    params.min_iterations = 0;
    decideMLDistances(params, *prepared.tree); // without a search the tree may stay multifurcating
}

TEST(ConsensusThreshold, FollowsTheMinimumSupportBelowOne) {
    struct Case {
        int replicates;
        double min_support;
        double threshold;
    };
    // Below 1 the support is turned into percent. Full support is lowered by the weight of one
    // replicate, 100 - 100 / 1000 = 99.9 or 100 - 100 / 200 = 99.5, so that a split found in all
    // trees still lies above the threshold.
    const Case cases[] = {{1000, 0.9, 90.0}, {1000, 0.0, 0.0}, {1000, 1.0, 99.9}, {200, 1.0, 99.5}};
    Params &params = runSettings("consensus");
    for (const Case &c : cases) {
        params.gbo_replicates = c.replicates;
        params.split_threshold = c.min_support;
        EXPECT_DOUBLE_EQ(coravelConsensusThreshold(params), c.threshold) << c.replicates << " " << c.min_support;
    }
}

// ------------------------------------------------------------------ whole reconstructions

// Stands for "Log-likelihood of " + the default distance-tree builder + " tree: ".
const char DISTANCE_TREE_LINE[] = "<distance tree line>";

// The name of the default builder is looked up while a test runs, so the case table can hold a
// constant marker. The comparison goes through std::string because it must compare the text and
// not the addresses.
std::string expandedLine(const char *line) {
    if (std::string(line) != DISTANCE_TREE_LINE)
        return line;
    return "Log-likelihood of " + StartTree::Factory::getNameOfDefaultTreeBuilder() + " tree: ";
}

struct RunCase {
    const char *name;
    std::function<void(Params &)> options;
    bool ml_distances;                  // ".mldist" written
    std::vector<const char *> present;  // console lines of the stages that ran
    std::vector<const char *> absent;   // and of those that must not
};

void PrintTo(const RunCase &c, std::ostream *out) { *out << c.name; }

class WholeReconstruction : public ::testing::TestWithParam<RunCase> {};

TEST_P(WholeReconstruction, RunsItsStagesAndWritesTheTreeOfItsScore) {
    const RunCase &c = GetParam();
    // The case name is part of the prefix, so the files of one case cannot be taken for those of
    // another.
    Params &params = runSettings(std::string("run_") + c.name);
    c.options(params);
    Reconstruction reconstruction(params);
    reconstruction.run(params);
    const std::string prefix = prefixOf(params);
    for (const char *line : c.present)
        EXPECT_TRUE(reconstruction.printed(expandedLine(line))) << line << "\n" << reconstruction.console;
    for (const char *line : c.absent)
        EXPECT_FALSE(reconstruction.printed(expandedLine(line))) << line << "\n" << reconstruction.console;
    // The distance file shows in both directions whether that stage ran.
    EXPECT_EQ(fileExists(prefix + ".mldist"), c.ml_distances);
    ASSERT_TRUE(fileExists(prefix + ".treefile"));
    // the written tree stands for the reported score, under the reported model parameters
    // (the tree file rounds the lengths, the console the score)
    const double score = reconstruction.tree->curScore;
    const double evaluated =
        evaluateTreeFile(prefix + ".treefile", reconstruction.tree->getModelNameParams(true));
    EXPECT_NEAR(evaluated, score, 1e-3);
    // The console value is rounded, so the tolerance is relative: a score of -3000 would allow a
    // difference of 3. The closer check is the evaluation of the written tree above.
    EXPECT_NEAR(numberAfter(reconstruction.console, "BEST SCORE FOUND : "), score, 1e-3 * std::fabs(score));
}

// Each case changes one feature of the quiet run and names the console lines that prove its stages
// ran or were skipped. The default case also rules out "CHECKPOINT:", because its checkpoint
// starts empty and nothing may be restored.
INSTANTIATE_TEST_SUITE_P(
    Options, WholeReconstruction,
    ::testing::Values(
        RunCase{"default",
                [](Params &) {},
                true,
                {"Computing ML distances based on estimated model parameters...", DISTANCE_TREE_LINE,
                 "FINALIZING TREE SEARCH", "Performs final model parameters optimization", "BEST SCORE FOUND : "},
                {"CHECKPOINT:", "Doing SPR Search"}},
        RunCase{"djc",
                [](Params &p) { p.compute_jc_dist = false; },
                false,
                {"Performs final model parameters optimization"},
                {"Computing ML distances", DISTANCE_TREE_LINE}},
        RunCase{"no_search",
                [](Params &p) { p.min_iterations = 0; },
                false,
                {"BEST SCORE FOUND : "},
                {"FINALIZING TREE SEARCH", "Performs final model parameters optimization", "OPTIMIZING CANDIDATE"}},
        RunCase{"random_start",
                [](Params &p) { p.start_tree = 3; },
                false,
                {"Generate random initial Yule-Harding tree...", "Log-likelihood of random tree: "},
                {DISTANCE_TREE_LINE}},
        RunCase{"spr",
                [](Params &p) { p.quad_programming = true; },
                true,
                {"Doing SPR Search", "Start tree.optimizeSPR()", "Finish tree.optimizeSPR()"},
                {"OPTIMIZING CANDIDATE TREE SET"}},
        RunCase{"rooted_user_tree",
                [](Params &p) {
                    // user_file keeps a pointer into this string, so it must outlive the lambda.
                    // The tree has two branches at the top, which makes it rooted, in line with
                    // is_rooted below.
                    static std::string rooted_tree = tempPath("rooted_start.tree");
                    std::ofstream(rooted_tree) << "((T1,T2),((T3,T4),((T5,T6),(T7,T8))));\n";
                    p.user_file = &rooted_tree[0];
                    p.start_tree = 4;
                    p.is_rooted = true;
                },
                false,
                {" rooted tree", "Performs final model parameters optimization"},
                {"Log-likelihood of BIONJ tree: "}},
        RunCase{"local_bootstrap",
                [](Params &p) { p.localbp_replicates = 100; },
                true,
                {"Testing tree branches by SH-like aLRT with 100 replicates...",
                 "Testing tree branches by local-BP test with 100 replicates..."},
                {"Tree is multifurcating"}}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; });

TEST(WholeReconstructionResume, RestoresTheFinalModelInsteadOfFittingItAgain) {
    Params &params = runSettings("resume");
    const std::string checkpoint_file = prefixOf(params) + ".ckp.gz";
    double first_score;
    {
        Reconstruction first(params, checkpoint_file);
        first.run(params);
        // Writes the state to the file that the second reconstruction loads.
        first.checkpoint.dump(true);
        EXPECT_TRUE(first.printed("Performs final model parameters optimization"));
        EXPECT_TRUE(first.checkpoint.getBool("finishedModelFinal"));
        EXPECT_TRUE(first.checkpoint.getBool("finishedCandidateSet"));
        // Copied before the scope ends, since the tree is deleted together with the first
        // reconstruction.
        first_score = first.tree->curScore;
    }
    // Settings and random seed start afresh under the same prefix, so the checkpoint is the link
    // to the first run.
    Params &again = runSettings("resume");
    Reconstruction second(again, checkpoint_file);
    second.run(again);
    EXPECT_TRUE(second.printed("CHECKPOINT: Final model parameters restored")) << second.console;
    EXPECT_FALSE(second.printed("Performs final model parameters optimization"));
    EXPECT_FALSE(second.printed("Computing ML distances"));
    EXPECT_NEAR(second.tree->curScore, first_score, 1e-6 * std::fabs(first_score));
}

TEST(WholeReconstruction, SearchSettingsSurviveTheFinalModelFit) {
    Params &params = runSettings("tabu");
    params.tabu_search = true;
    params.fss_switch = true;
    Reconstruction reconstruction(params);
    reconstruction.run(params);
    // Without a final fit the flags could not have been changed by it, and the checks below would
    // prove nothing.
    ASSERT_TRUE(reconstruction.printed("Performs final model parameters optimization"));
    // a further independent run searches as this one did
    EXPECT_TRUE(params.tabu_search);
    EXPECT_TRUE(params.fss_switch);
}

TEST(WholeReconstruction, SecondFileNameReceivesTheFinalTree) {
    Params &params = runSettings("second");
    // Static because second_user_file points into the string for the whole run.
    static std::string second;
    second = prefixOf(params) + ".second_tree";
    params.second_user_file = &second[0];
    Reconstruction reconstruction(params);
    reconstruction.run(params);
    ASSERT_TRUE(fileExists(second));
    const std::string model = reconstruction.tree->getModelNameParams(true);
    EXPECT_NEAR(evaluateTreeFile(second, model), reconstruction.tree->curScore, 1e-3);
    // The two files are compared by likelihood rather than by text, so a different order of the
    // taxa or a different layout does not matter.
    EXPECT_NEAR(evaluateTreeFile(second, model), evaluateTreeFile(prefixOf(params) + ".treefile", model), 1e-3);
}

TEST(WholeReconstruction, UpperBoundNNIFileIsOneLineOfTheRun) {
    Params &params = runSettings("upnni");
    params.upper_bound_NNI = true;
    params.upper_bound_frac = 0.25;
    Reconstruction reconstruction(params);
    reconstruction.run(params);
    std::ifstream in(prefixOf(params) + ".UB.NNI.main");
    ASSERT_TRUE(in.is_open());
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    // Stops here on an empty file, where size() - 1 below would wrap around. The next check finds
    // the first newline at the very end, which means there is exactly one line.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    std::vector<std::string> fields;
    std::stringstream line(text.substr(0, text.size() - 1));
    for (std::string field; std::getline(line, field, '\t');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 6u) << text;
    // taxa and sites of the simulated alignment, the fraction given, no upper-bound NNI counted
    EXPECT_EQ(fields[0], "8");
    EXPECT_EQ(fields[1], "400");
    EXPECT_EQ(std::stod(fields[2]), 0.25);
    EXPECT_EQ(fields[3], "0");
    EXPECT_EQ(fields[4], "0");
    // the score of the tree written, to the six digits of the line
    const double written = evaluateTreeFile(prefixOf(params) + ".treefile", reconstruction.tree->getModelNameParams(true));
    EXPECT_NEAR(std::stod(fields[5]), written, 1e-5 * std::fabs(written)) << text;
}

TEST(WholeReconstruction, BranchTestsOnAMultifurcatingTreeAreSwitchedOff) {
    Params &params = runSettings("star");
    const std::string tree_file = prefixOf(params) + ".user";
    {
        // The inner scope closes the file, so the whole tree is on disk before the run reads it.
        std::ofstream out(tree_file);
        out << STAR_TREE << "\n";
    }
    static std::string user_file;
    user_file = tree_file;
    params.user_file = &user_file[0];
    params.start_tree = 4;
    // A search on a multifurcating tree would end the run, so it is turned off here and the run
    // gets as far as the branch tests.
    params.min_iterations = 0;
    params.aLRT_replicates = 100;
    params.aBayes_test = true;
    Reconstruction reconstruction(params);
    reconstruction.run(params);
    EXPECT_TRUE(reconstruction.printed("WARNING: Tree is multifurcating and such test is not applicable"))
        << reconstruction.console;
    // The run writes the change back to the settings, so later steps that read them see no branch
    // test requested.
    EXPECT_EQ(params.aLRT_replicates, 0);
    EXPECT_FALSE(params.aBayes_test);
    EXPECT_FALSE(reconstruction.tree->isBifurcating());
}

// The tree of a reversible model has no root: the root-position test is given up before the
// fit, and nothing of it is written.
TEST(WholeReconstruction, RootTestUnderAReversibleModelIsGivenUpBeforeTheFit) {
    Params &params = runSettings("reversible_root_test");
    params.root_test = true;
    Reconstruction reconstruction(params);
    reconstruction.run(params);
    const std::string warning = "Ignore '--root-test' flag since the tree of the reversible model";
    // An ASSERT, because the position compared next has a meaning only if the warning was found.
    ASSERT_TRUE(reconstruction.printed(warning)) << reconstruction.console;
    EXPECT_LT(reconstruction.console.find(warning), reconstruction.console.find("BEST SCORE FOUND"));
    EXPECT_FALSE(params.root_test);
    EXPECT_FALSE(fileExists(prefixOf(params) + ".roottest.trees"));
    EXPECT_FALSE(fileExists(prefixOf(params) + ".roottest.csv"));
}

// ------------------------------------------------------------------ analyses not in this build

struct UnavailableCase {
    const char *name;
    std::function<void(Params &)> options;
    const char *output; // what the run printed up to its stop, then the stop
};

void PrintTo(const UnavailableCase &c, std::ostream *out) { *out << c.name; }

class UnavailableAnalysisDeathTest : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(UnavailableAnalysisDeathTest, StopsTheRunNamingIt) {
    const UnavailableCase &c = GetParam();
    Params &params = runSettings(std::string("unavailable_") + c.name);
    c.options(params);
    // The run happens in a child process with std::cout sent to stderr, the stream that gtest
    // matches. The expected output is a regular expression, which is why its dots are escaped.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            Reconstruction reconstruction(params);
            runTreeReconstruction(params, reconstruction.tree);
        },
        ::testing::ExitedWithCode(2), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Options, UnavailableAnalysisDeathTest,
    ::testing::Values(
        UnavailableCase{"coravel_off", [](Params &p) { p.gbo_replicates = 100; p.online_bootstrap = false; },
                        "Creating bootstrap support values\\.\\.\\..*Obsolete feature"}),
    [](const ::testing::TestParamInfo<UnavailableCase> &info) { return info.param.name; });

} // namespace
