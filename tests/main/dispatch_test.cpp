// Command dispatch: the first matching test decides which command runs.
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Each test walks a table: the row's lambda changes a fresh set of default settings, the
// dispatcher gets the result, and its answer is compared with the row's expected value. Rows often
// switch on the settings of two commands at once, so the expected value fixes which test comes
// first. Two tables check choose_command, with one and with two processes; the last checks
// prepare_diversity, which also rewrites the settings it is given. Calls that end the process run
// in a child.
char ALN[] = "aln.phy";
char TREE[] = "tree.nwk";
char TEXT[] = "text";

// Returns a copy, so the reset and the changes a row makes later touch that copy and not the
// shared instance behind getInstance.
Params default_settings() {
    Params params = Params::getInstance();
    params.setDefaults();
    return params;
}

// One line of a dispatch table: settings changes a default Params in place and command is the
// answer expected for it. The loops print what on a mismatch, since the failing line is the same
// for all rows.
struct Row {
    const char *what;
    std::function<void(Params &)> settings;
    Command command;
};

} // namespace

// Overlapping rows link the tests into an order: branch statistics win with tree_clustering also
// set, clusters win with ncbi_taxid also set, and the NCBI tree wins with tavrin also set, so
// moving one of these tests past its neighbour fails a row. Other rows differ by one setting:
// eco_dag_file with gen_all_NNI gives ALL_NNI_TREES, and adding user_file gives FOOD_WEB.
TEST(Dispatch, FirstMatchingRowRunsAndNothingElse) {
    // A row that sets a single option, such as areas, shows that the command can be reached but
    // says nothing about its place in the order.
    const Row rows[] = {
        {"simulator before the analysis", [](Params &p) { p.kelvar = true; p.aln_file = ALN; }, Command::SIMULATOR},
        {"random tree", [](Params &p) { p.tree_gen = YULE_HARDING; p.aln_file = ALN; }, Command::RANDOM_TREE},
        {"random start tree is no random-tree command",
         [](Params &p) { p.tree_gen = YULE_HARDING; p.start_tree = 3; p.aln_file = ALN; },
         Command::PHYLOGENETIC_ANALYSIS},
        {"multi-state parsimony", [](Params &p) { p.do_pars_multistate = true; p.rf_dist_mode = 2; },
         Command::PARSIMONY_MULTISTATE},
        {"RF distances", [](Params &p) { p.rf_dist_mode = 3; p.run_mode = RUN_PRINT_TAXA; }, Command::RF_DISTANCES},
        {"split system test", [](Params &p) { p.test_input = 3; p.user_file = TREE; p.run_mode = RUN_PRINT_TAXA; },
         Command::TEST_INPUT},
        {"taxa", [](Params &p) { p.run_mode = RUN_PRINT_TAXA; p.aln_file = ALN; }, Command::PRINT_TAXA},
        {"areas", [](Params &p) { p.run_mode = RUN_PRINT_AREAS; }, Command::PRINT_AREAS},
        {"scale branches", [](Params &p) { p.run_mode = RUN_SCALE_BRANCHES; }, Command::SCALE_BRANCH_LENGTHS},
        {"scale nodes", [](Params &p) { p.run_mode = RUN_SCALE_NODES; }, Command::SCALE_BRANCH_LENGTHS},
        {"random sets", [](Params &p) { p.run_mode = RUN_RANDOM_SETS; }, Command::DIVERSITY_DISTRIBUTION},
        {"branch statistics", [](Params &p) { p.run_mode = RUN_BRANCH_STATS; p.tree_clustering = 4; },
         Command::BRANCH_STATISTICS},
        {"clusters", [](Params &p) { p.tree_clustering = 4; p.ncbi_taxid = 9606; }, Command::TREE_CLUSTERS},
        {"NCBI tree", [](Params &p) { p.ncbi_taxid = 9606; p.tavrin = true; }, Command::NCBI_TREE},
        {"food web needs a tree", [](Params &p) { p.eco_dag_file = TEXT; p.gen_all_NNI = true; },
         Command::ALL_NNI_TREES},
        {"food web", [](Params &p) { p.eco_dag_file = TEXT; p.user_file = TREE; p.gen_all_NNI = true; },
         Command::FOOD_WEB},
        {"terraces", [](Params &p) { p.tavrin = true; p.aln_file = ALN; }, Command::TERRACE_ANALYSIS},
        {"alignment before consensus", [](Params &p) { p.aln_file = ALN; p.consensus_type = CONSENSUS_TREE; },
         Command::PHYLOGENETIC_ANALYSIS},
        {"partition file", [](Params &p) { p.partition_file = TEXT; }, Command::PHYLOGENETIC_ANALYSIS},
        {"concordance despite the alignment",
         [](Params &p) { p.aln_file = ALN; p.consensus_type = CONSENSUS_CONCORDANCE; }, Command::TREE_SUMMARY},
        {"guided bootstrap", [](Params &p) { p.aln_file = ALN; p.siteLL_file = TEXT; p.mprob_ref_aln = TEXT; },
         Command::ALIGNMENT_UTILITIES},
        {"multinomial probability", [](Params &p) { p.aln_file = ALN; p.mprob_ref_aln = TEXT; },
         Command::ALIGNMENT_UTILITIES},
        {"-gbo needs an alignment", [](Params &p) { p.siteLL_file = TEXT; p.user_file = TREE; },
         Command::PHYLOGENETIC_DIVERSITY},
        {"ultrafast bootstrap wins over -gbo",
         [](Params &p) { p.aln_file = ALN; p.siteLL_file = TEXT; p.gbo_replicates = 1000; },
         Command::PHYLOGENETIC_ANALYSIS},
        {"consensus tree", [](Params &p) { p.consensus_type = CONSENSUS_TREE; p.split_threshold_str = TEXT; },
         Command::TREE_SUMMARY},
        {"rootstrap", [](Params &p) { p.consensus_type = CONSENSUS_ROOTSTRAP; }, Command::TREE_SUMMARY},
        {"collapse", [](Params &p) { p.split_threshold_str = TEXT; p.user_file = TREE; },
         Command::COLLAPSE_LOW_SUPPORT},
        {"diversity", [](Params &p) { p.user_file = TREE; }, Command::PHYLOGENETIC_DIVERSITY},
    };
    for (const Row &row : rows) {
        // Built anew for each row, because the lambdas only set fields and undo nothing; an option
        // left from one row could decide the next.
        Params params = default_settings();
        row.settings(params);
        // The second argument is the number of processes. EXPECT_EQ lets the loop go on after a
        // mismatch, so one run reports all failing rows.
        EXPECT_EQ(choose_command(params, 1), row.command) << row.what;
    }
}

// With two processes, RUN_PRINT_TAXA next to an alignment gives the analysis, while the same
// settings give PRINT_TAXA in the one-process table. The taxa and random-tree rows have neither an
// alignment nor a partition file and get NEEDS_ONE_PROCESS.
TEST(Dispatch, SeveralProcessesRunOnlyTheSimulatorOrTheAnalysis) {
    const Row rows[] = {
        {"simulator", [](Params &p) { p.kelvar = true; p.aln_file = ALN; }, Command::SIMULATOR},
        {"alignment", [](Params &p) { p.aln_file = ALN; p.run_mode = RUN_PRINT_TAXA; },
         Command::PHYLOGENETIC_ANALYSIS},
        {"partition file", [](Params &p) { p.partition_file = TEXT; p.tavrin = true; },
         Command::PHYLOGENETIC_ANALYSIS},
        {"taxa", [](Params &p) { p.run_mode = RUN_PRINT_TAXA; p.user_file = TREE; }, Command::NEEDS_ONE_PROCESS},
        {"random tree", [](Params &p) { p.tree_gen = YULE_HARDING; }, Command::NEEDS_ONE_PROCESS},
    };
    for (const Row &row : rows) {
        Params params = default_settings();
        row.settings(params);
        EXPECT_EQ(choose_command(params, 2), row.command) << row.what;
    }
}

TEST(Dispatch, DiversityRunsOnTheTreeOrOnTheSplits) {
    // The input format is handed to the call directly. run is the expected return value; check
    // looks at the settings afterwards, because part of the decision is reported by changing them.
    struct Case {
        const char *what;
        int input_type;
        std::function<void(Params &)> settings;
        DiversityRun run;
        std::function<void(const Params &)> check;
    };
    // Format and options both count: IN_NEXUS alone leads to ON_SPLITS but RUN_TREE_DISTANCES
    // keeps it ON_TREE, while find_all or calc_pdgain moves IN_NEWICK to ON_SPLITS.
    // binary_programming needs RUN_LINEAR_PROGRAM together with find_all; the mode alone leaves it
    // false.
    const Case cases[] = {
        {"plain tree", IN_NEWICK, [](Params &) {}, DiversityRun::ON_TREE,
         [](const Params &p) { EXPECT_EQ(p.run_mode, RUN_AUTO); }},
        {"split network", IN_NEXUS, [](Params &) {}, DiversityRun::ON_SPLITS, [](const Params &) {}},
        {"distances of a NEXUS tree", IN_NEXUS, [](Params &p) { p.run_mode = RUN_TREE_DISTANCES; },
         DiversityRun::ON_TREE, [](const Params &p) { EXPECT_EQ(p.run_mode, RUN_TREE_DISTANCES); }},
        {"-all", IN_NEWICK, [](Params &p) { p.find_all = true; }, DiversityRun::ON_SPLITS, [](const Params &) {}},
        {"-pdgain", IN_NEWICK, [](Params &p) { p.calc_pdgain = true; }, DiversityRun::ON_SPLITS,
         [](const Params &) {}},
        {"taxon sets without a size", IN_NEWICK,
         [](Params &p) { p.taxa_sets_file = TEXT; p.sub_size = 0; }, DiversityRun::ON_TREE,
         [](const Params &p) {
             // sub_size 0 selects this mode: the next case keeps the default sub_size and gets
             // ON_SPLITS with multi_tree set. A tree_gen setting prevents the switch, as the
             // random-tree case stays at RUN_AUTO.
             EXPECT_EQ(p.run_mode, RUN_USER_SETS);
             EXPECT_FALSE(p.multi_tree);
         }},
        {"taxon sets with a size", IN_NEWICK, [](Params &p) { p.taxa_sets_file = TEXT; }, DiversityRun::ON_SPLITS,
         [](const Params &p) {
             EXPECT_EQ(p.run_mode, RUN_AUTO);
             EXPECT_TRUE(p.multi_tree);
         }},
        {"taxon sets of a random tree", IN_NEWICK,
         [](Params &p) { p.taxa_sets_file = TEXT; p.sub_size = 0; p.tree_gen = YULE_HARDING; },
         DiversityRun::ON_TREE, [](const Params &p) { EXPECT_EQ(p.run_mode, RUN_AUTO); }},
        {"all sets by linear programming", IN_NEXUS,
         [](Params &p) { p.run_mode = RUN_LINEAR_PROGRAM; p.find_all = true; }, DiversityRun::ON_SPLITS,
         [](const Params &p) { EXPECT_TRUE(p.binary_programming); }},
        {"linear programming alone", IN_NEWICK, [](Params &p) { p.run_mode = RUN_LINEAR_PROGRAM; },
         DiversityRun::ON_SPLITS, [](const Params &p) { EXPECT_FALSE(p.binary_programming); }},
    };
    for (const Case &c : cases) {
        Params params = default_settings();
        c.settings(params);
        // Has to precede check, which reads what this call wrote into params.
        EXPECT_EQ(prepare_diversity(params, c.input_type), c.run) << c.what;
        c.check(params);
    }

    // EXPECT_EXIT makes the call in a child process, so the exit with code 2 does not end the test
    // program. The pattern is anchored at both ends: the message must be all that the child writes
    // to stderr.
    Params phylip = default_settings();
    EXPECT_EXIT(prepare_diversity(phylip, IN_PHYLIP), ::testing::ExitedWithCode(2),
                "^ERROR: Unknown file input format\n$");
    // IN_NEXUS passes in the cases above, so this refusal comes from find_pd_min combined with
    // RUN_LINEAR_PROGRAM, not from the format.
    Params minimal = default_settings();
    minimal.run_mode = RUN_LINEAR_PROGRAM;
    minimal.find_pd_min = true;
    EXPECT_EXIT(prepare_diversity(minimal, IN_NEXUS), ::testing::ExitedWithCode(2),
                "^ERROR: Current linear programming does not support finding minimal PD sets!\n$");
}
