// The pool broadcast of a search under several processes, on scored trees of a real alignment:
// every process holds pools of its own, and after the exchange of the start trees every worker
// holds the master's best trees with the master's scores, digit for digit.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/mpi/primates_search.h"
#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/random.h"

namespace {

using morvanetree_test::SearchFixture;
using mpi_test::primates;
using mpi_test::processes;
using mpi_test::rank;

// A text sent from the master to every process with plain MPI, beside the program's own
// messages.
std::string from_master(const std::string &text) {
    int length = static_cast<int>(text.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string received(length, '\0');
    if (rank() == 0)
        received = text;
    MPI_Bcast(&received[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
    return received;
}

// The pool as canonical topology -> score.
std::map<std::string, double> pool_of(MorvaneTree &tree) {
    std::map<std::string, double> pool;
    for (auto &entry : tree.candidateTrees)
        pool[tree.candidateTrees.convertTreeString(entry.second.tree)] = entry.first;
    return pool;
}

TEST(PoolBroadcast, EveryWorkerHoldsTheMastersBestTreesWithTheirScores) {
    for (int ntop : {20, 3}) {
        SCOPED_TRACE("--ntop " + std::to_string(ntop));
        Params &params = morvanetree_test::searchSettings(40 + rank());
        params.num_top_init_trees = ntop;
        SearchFixture fixture(primates(), mpi_test::primatesTree(), "JC", params);
        MorvaneTree &tree = *fixture.tree;
        tree.candidateTrees.clear();
        tree.candidateTrees.maxCandidates = 200;
        tree.pending_best_update.assign(MPIHelper::getInstance().getNumProcesses(), false);
        // trees of this process's own stream, each with its lengths optimised
        const std::string start = tree.getTreeString();
        for (int k = 0; k < 6; ++k) {
            tree.readTreeString(start);
            tree.doRandomNNIs();
            tree.initializeAllPartialLh();
            tree.clearAllPartialLH();
            const double score = tree.optimizeAllBranches();
            tree.candidateTrees.update(tree.getTreeString(), score);
        }

        testing::internal::CaptureStdout();
        tree.syncCandidateTrees(ntop, false);
        testing::internal::GetCapturedStdout();

        // the master's best trees, in its own order, as it holds them after the gathering
        std::ostringstream best;
        if (rank() == 0) {
            std::vector<std::string> trees = tree.candidateTrees.getBestTreeStrings(ntop);
            std::vector<double> scores = tree.candidateTrees.getBestScores(ntop);
            best.precision(17);
            for (size_t i = 0; i < trees.size(); ++i)
                best << scores[i] << " " << tree.candidateTrees.convertTreeString(trees[i]) << "\n";
        }
        std::istringstream master_best(from_master(best.str()));
        const std::map<std::string, double> own = pool_of(tree);
        std::vector<double> master_scores;
        for (std::string line; std::getline(master_best, line);) {
            std::istringstream fields(line);
            double score;
            std::string topology;
            fields >> score >> topology;
            master_scores.push_back(score);
            auto found = own.find(topology);
            ASSERT_NE(found, own.end()) << "rank " << rank() << " lacks the master's tree " << topology;
            EXPECT_EQ(found->second, score) << "rank " << rank() << ", tree " << topology;
        }
        ASSERT_FALSE(master_scores.empty());
        // the master gathered every worker's best, so nothing better is left anywhere
        EXPECT_EQ(tree.candidateTrees.getBestScore(), master_scores.front()) << "rank " << rank();
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

} // namespace
