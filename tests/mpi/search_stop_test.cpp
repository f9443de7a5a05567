// Whole searches under several processes whose stop rules disagree at the start of the
// search loop: every process leaves the search, the exchange ends with the stop text only
// when it was left open, and no message is left behind. A deadlock shows as the test's
// time limit.
#include <gtest/gtest.h>
#include <mpi.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "nclextra/modelsblock.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tests/tree/morvanetree_run.h"
#include "tree/search/morvanetree.h"
#include "utils/mpihelper.h"
#include "utils/params.h"

namespace {

int rank() { return MPIHelper::getInstance().getProcessID(); }
bool master() { return rank() == 0; }

// Files of this rank in this run: runs under other process counts may share the folder.
std::string run_name() {
    return "np" + std::to_string(MPIHelper::getInstance().getNumProcesses()) + "_rank" + std::to_string(rank());
}

// The search settings of this rank, writing under names of its own.
Params &search_settings(int seed) {
    Params &params = morvanetree_test::searchSettings(seed);
    static std::string prefix;
    prefix = morvanetree_test::tempPath("searchstop_" + run_name());
    params.out_prefix = &prefix[0];
    params.min_branch_length = 1e-6; // the shortest branch an analysis allows
    return params;
}

Alignment *seven_taxa() {
    const char *text = "7 24\n"
                       "A  ACGTACGTACGTACGTTCGAACGT\n"
                       "B  ACGTACGTACGAACGTTCGAACGA\n"
                       "C  ACGAACGTTCGAACGATCGTACGA\n"
                       "D  TCGAACCTTCGAACCATCGTACCA\n"
                       "E  TCGAGCCTTCAATCCAGCGTACCA\n"
                       "F  TCCAGCCTACAATCCAGCCTAGCA\n"
                       "G  TCCAGCGTACATTCCAGCCTAGCT\n";
    return morvanetree_test::alignmentFromText(text, "searchstop7_" + run_name());
}

size_t count_of(const std::string &text, const std::string &line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        count++;
    return count;
}

// A deadlock ends the process after this many seconds instead of holding the suite.
const unsigned WATCHDOG_SECONDS = 60;

const char *const OPTIMIZING = "|               OPTIMIZING CANDIDATE TREE SET                      |";

// Whole searches from parsimony start trees, the master and the workers each with their own
// stop rule (the same command line cannot give them different ones, but their clocks and
// counters differ in a real run).
TEST(SearchStop, EveryProcessEndsWhateverRuleHoldsFirst) {
    struct Case {
        const char *name;
        int master_kind, master_limit; // stop kind, and its iterations or minutes
        int worker_kind, worker_limit;
        bool exchange; // the exchange goes on after the start trees
    };
    const Case cases[] = {
        // the workers' wall-clock rule already holds, the master searches on: the workers
        // keep offering their tree until the master's stop text answers them
        {"workers stopped by their clock", STOP_FIXED_ITERATIONS, 40, STOP_WALL_TIME, 0, true},
        // the master's rule holds at the start-tree broadcast: everyone stops there and no
        // stop message is sent
        {"master stopped at the broadcast", STOP_FIXED_ITERATIONS, 1, STOP_FIXED_ITERATIONS, 1000, false},
        // no rule holds at the start: an ordinary exchange
        {"both search", STOP_FIXED_ITERATIONS, 40, STOP_FIXED_ITERATIONS, 6, true},
    };
    alarm(WATCHDOG_SECONDS);
    Alignment *aln = seven_taxa();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Params &params = search_settings(5 + rank());
        params.start_tree = 1;
        params.numInitTrees = 6;
        params.stop_condition = master() ? c.master_kind : c.worker_kind;
        const int limit = master() ? c.master_limit : c.worker_limit;
        if (params.stop_condition == STOP_WALL_TIME)
            params.maxtime = limit;
        else
            params.min_iterations = limit;
        std::unique_ptr<ModelsBlock> models(readModelsDefinition(params));
        Checkpoint checkpoint;
        morvanetree_run::openCheckpoint(checkpoint, "");
        MorvaneTree tree(aln);
        const int received_before = MPIHelper::getInstance().getNumTreeReceived();
        const int sent_before = MPIHelper::getInstance().getNumTreeSent();

        testing::internal::CaptureStdout();
        const double best = morvanetree_run::searchWithTree(tree, aln, "JC", models.get(), checkpoint);
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_GT(best, -1e300);
        EXPECT_EQ(count_of(out, "Sending STOP message to workers\n"), c.exchange ? 1u : 0u) << out;
        if (master()) {
            EXPECT_EQ(count_of(out, OPTIMIZING), c.exchange ? 1u : 0u) << out;
            if (c.exchange) {
                EXPECT_GE(tree.stop_rule.curIteration, c.master_limit);
            }
        } else {
            // a worker is told to stop once: by the broadcast or by the stop text
            EXPECT_EQ(count_of(out, "Worker " + std::to_string(rank()) + " gets STOP message!\n"), 1u) << out;
            EXPECT_TRUE(tree.stop_rule.should_stop);
            if (c.worker_kind == STOP_WALL_TIME) {
                EXPECT_EQ(count_of(out, OPTIMIZING), 0u) << out;
                // it searched no iteration of its own, yet the master heard from it
                EXPECT_GT(MPIHelper::getInstance().getNumTreeSent(), sent_before);
            }
        }
        if (!c.exchange) {
            EXPECT_EQ(MPIHelper::getInstance().getNumTreeReceived(), received_before);
        }
        EXPECT_FALSE(MPIHelper::getInstance().gotMessage());
        MPI_Barrier(MPI_COMM_WORLD);
    }
    alarm(0);
}

// A resumed search skips the start trees, so no broadcast carries a stop: a master whose
// restored rule already holds must still answer the workers that search on.
TEST(SearchStop, AResumedMasterThatStopsAtOnceStillAnswersTheWorkers) {
    alarm(WATCHDOG_SECONDS);
    Params &params = search_settings(3 + rank());
    morvanetree_test::SearchFixture fixture(seven_taxa(), "((A,B),C,(D,(E,(F,G))));", "JC", params);
    MorvaneTree &tree = *fixture.tree;
    tree.curScore = fixture.logl();
    tree.candidateTrees.clear();
    tree.candidateTrees.update(tree.getTreeString(), tree.curScore);
    fixture.checkpoint->putBool("finishedCandidateSet", true);
    tree.stop_rule.stop_condition = STOP_FIXED_ITERATIONS;
    tree.stop_rule.min_iteration = master() ? 0 : 3;
    tree.stop_rule.curIteration = 0;

    testing::internal::CaptureStdout();
    tree.doTreeSearch();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(count_of(out, "Sending STOP message to workers\n"), 1u) << out;
    if (master()) {
        EXPECT_EQ(count_of(out, OPTIMIZING), 0u) << out;
    } else {
        EXPECT_EQ(count_of(out, OPTIMIZING), 1u) << out;
        EXPECT_TRUE(tree.stop_rule.should_stop);
        // the worker's first tree was answered with the stop text
        EXPECT_EQ(tree.stop_rule.curIteration, 1);
    }
    EXPECT_FALSE(MPIHelper::getInstance().gotMessage());
    MPI_Barrier(MPI_COMM_WORLD);
    alarm(0);
}

} // namespace
