// With a single process the exchange of trees between processes does nothing: no message,
// no counter moves, the pool and the stop rule stay as they are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/mpihelper.h"

namespace {

TEST(TreeExchangeOneProcess, NothingIsSentAndNothingChanges) {
    MPIHelper &mpi = MPIHelper::getInstance();
    mpi.init(0, nullptr);
    ASSERT_EQ(mpi.getNumProcesses(), 1);
    Params &params = morvanetree_test::searchSettings();
    Alignment *aln = morvanetree_test::alignmentFromText("4 6\nA ACGTAC\nB ACGTTC\nC ACCTTG\nD TCCTTG\n", "one4");
    morvanetree_test::SearchFixture fixture(aln, "((A,B),C,D);", "JC", params);
    MorvaneTree &tree = *fixture.tree;
    tree.candidateTrees.clear();
    tree.candidateTrees.update("((0:0.1,1:0.1):0.1,2:0.1,3:0.1);", -50.0);
    // a stop rule that holds: one process must still not set the stop flag
    tree.stop_rule.stop_condition = STOP_FIXED_ITERATIONS;
    tree.stop_rule.min_iteration = 0;
    tree.stop_rule.curIteration = 3;
    tree.pending_best_update.assign(1, false);

    testing::internal::CaptureStdout();
    tree.syncCandidateTrees(20, false);
    tree.syncCandidateTrees(20, true);
    tree.curScore = -10.0;
    tree.syncCurrentTree();
    tree.sendStopMessage();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "");
    EXPECT_EQ(mpi.getNumTreeSent(), 0);
    EXPECT_EQ(mpi.getNumTreeReceived(), 0);
    EXPECT_EQ(tree.candidateTrees.size(), 1u);
    EXPECT_EQ(tree.candidateTrees.getBestScore(), -50.0);
    EXPECT_EQ(tree.stop_rule.curIteration, 3);
    EXPECT_FALSE(tree.stop_rule.should_stop);
}

} // namespace
