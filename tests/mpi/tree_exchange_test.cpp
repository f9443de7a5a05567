// The exchange of trees between the processes of one search, run on every rank at once: the
// pooled start trees and their broadcast, the stop flag of the broadcast, the answers to
// current trees with the master's best trees, and the stop answers before the final barrier.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tree/morvanetree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/mpihelper.h"
#include "utils/params.h"

namespace {

using morvanetree_test::SearchFixture;

const int TAXA = 7;

// A distinct topology for each i < 21 on seven taxa: the pair (a, b) as a cherry, the other
// five in a fixed caterpillar. Names are taxon ids.
std::string distinct_tree(int i) {
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < TAXA; a++)
        for (int b = a + 1; b < TAXA; b++)
            pairs.push_back({a, b});
    auto [a, b] = pairs.at(i);
    std::vector<int> rest;
    for (int t = 0; t < TAXA; t++)
        if (t != a && t != b)
            rest.push_back(t);
    std::ostringstream out;
    out << "((" << a << ":0.1," << b << ":0.1):0.1," << rest[0] << ":0.1,(" << rest[1] << ":0.1,(" << rest[2]
        << ":0.1,(" << rest[3] << ":0.1," << rest[4] << ":0.1):0.1):0.1):0.1);";
    return out.str();
}

double score_of(int i) { return -1000.0 - i; }

int rank() { return MPIHelper::getInstance().getProcessID(); }
int processes() { return MPIHelper::getInstance().getNumProcesses(); }

Alignment *seven_taxa() {
    const char *text = "7 12\n"
                       "A  ACGTACGTACGT\n"
                       "B  ACGTACGTACGA\n"
                       "C  ACGAACGTTCGA\n"
                       "D  TCGAACCTTCGA\n"
                       "E  TCGAGCCTTCAA\n"
                       "F  TCCAGCCTACAA\n"
                       "G  TCCAGCGTACAT\n";
    // every rank writes its own file: the ranks share the temporary folder
    return morvanetree_test::alignmentFromText(text, "exchange7_rank" + std::to_string(rank()));
}

// A search tree of this rank with an empty pool of ample capacity and the stop rule of a
// fixed iteration count.
std::unique_ptr<SearchFixture> search_tree(int ntop) {
    Params &params = morvanetree_test::searchSettings();
    params.num_top_init_trees = ntop;
    std::unique_ptr<SearchFixture> fixture(new SearchFixture(seven_taxa(), "((A,B),C,(D,(E,(F,G))));", "JC"));
    MorvaneTree &tree = *fixture->tree;
    tree.candidateTrees.clear();
    tree.candidateTrees.maxCandidates = 200;
    tree.stop_rule.stop_condition = STOP_FIXED_ITERATIONS;
    tree.stop_rule.min_iteration = 1000000;
    tree.stop_rule.curIteration = 0;
    tree.stop_rule.should_stop = false;
    tree.pending_best_update.assign(processes(), false);
    return fixture;
}

// The indices of the pool's trees, each checked to keep its score.
std::set<int> pool_indices(MorvaneTree &tree) {
    std::map<std::string, int> index;
    for (int i = 0; i < 21; i++)
        index[tree.candidateTrees.convertTreeString(distinct_tree(i))] = i;
    std::set<int> found;
    for (auto &entry : tree.candidateTrees) {
        int i = index.at(tree.candidateTrees.convertTreeString(entry.second.tree));
        EXPECT_EQ(entry.first, score_of(i)) << "tree " << i;
        found.insert(i);
    }
    return found;
}

// The best `count` of the indices (a smaller index scores better).
std::set<int> best_of(const std::set<int> &indices, int count) {
    std::set<int> best;
    for (int i : indices) {
        if (static_cast<int>(best.size()) >= count)
            break;
        best.insert(i);
    }
    return best;
}

TEST(TreeExchange, DistinctTreesHaveDistinctTopologies) {
    std::unique_ptr<SearchFixture> fixture = search_tree(20);
    std::set<std::string> topologies;
    for (int i = 0; i < 21; i++)
        topologies.insert(fixture->tree->candidateTrees.convertTreeString(distinct_tree(i)));
    EXPECT_EQ(topologies.size(), 21u);
}

// Rank r holds trees r, r + P, r + 2P, ...; workers send their best --ntop, the master keeps
// them all and broadcasts its best max(nTrees, P), of which each worker takes its best --ntop.
TEST(TreeExchange, PoolsAreGatheredAndTheMastersBestReachEveryWorker) {
    struct Case {
        int n_trees, ntop, per_process;
    };
    const Case cases[] = {
        {20, 20, 7}, // the start-tree exchange: everything fits
        {20, 5, 7},  // a broadcast list longer than the workers' own --ntop (other digit count)
        {1, 20, 7},  // fewer trees asked than processes: one per process
        {2, 1, 4},   // workers send a single tree each
    };
    const int P = processes();
    for (const Case &c : cases) {
        SCOPED_TRACE("nTrees " + std::to_string(c.n_trees) + " ntop " + std::to_string(c.ntop));
        std::unique_ptr<SearchFixture> fixture = search_tree(c.ntop);
        MorvaneTree &tree = *fixture->tree;
        // 21 distinct topologies shared out among the processes
        const int per_process = std::min(c.per_process, 21 / P);
        std::vector<std::set<int>> own(P);
        for (int p = 0; p < P; p++)
            for (int k = 0; k < per_process; k++)
                own[p].insert(p + P * k);
        for (int i : own[rank()])
            tree.candidateTrees.update(distinct_tree(i), score_of(i));

        std::set<int> master_pool = own[0];
        int gathered = 0;
        for (int p = 1; p < P; p++) {
            std::set<int> sent = best_of(own[p], c.ntop);
            gathered += static_cast<int>(sent.size());
            master_pool.insert(sent.begin(), sent.end());
        }
        std::set<int> broadcast = best_of(master_pool, std::max(c.n_trees, P));

        testing::internal::CaptureStdout();
        tree.syncCandidateTrees(c.n_trees, false);
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_NE(out.find(std::to_string(broadcast.size()) + " trees broadcasted to workers\n"), std::string::npos)
            << out;
        if (rank() == 0) {
            EXPECT_EQ(pool_indices(tree), master_pool);
            EXPECT_NE(out.find("Master: " + std::to_string(gathered) + " candidate trees gathered from workers\n"),
                      std::string::npos)
                << out;
        } else {
            std::set<int> expected = own[rank()];
            std::set<int> taken = best_of(broadcast, c.ntop);
            expected.insert(taken.begin(), taken.end());
            EXPECT_EQ(pool_indices(tree), expected);
            EXPECT_NE(out.find("Worker " + std::to_string(rank()) + ": " +
                               std::to_string(best_of(own[rank()], c.ntop).size()) +
                               " candidate trees sent to master\n"),
                      std::string::npos)
                << out;
            EXPECT_FALSE(tree.stop_rule.should_stop);
        }
        // Start trees do not count as iterations.
        EXPECT_EQ(tree.stop_rule.curIteration, 0);
    }
}

// The second start-tree exchange counts the gathered trees as iterations of the master, and
// a stop rule that already holds on the master stops every worker.
TEST(TreeExchange, TheBroadcastCarriesTheMastersStop) {
    const int P = processes();
    for (bool master_stops : {false, true}) {
        SCOPED_TRACE(master_stops ? "master's rule holds" : "no rule holds");
        std::unique_ptr<SearchFixture> fixture = search_tree(20);
        MorvaneTree &tree = *fixture->tree;
        tree.candidateTrees.update(distinct_tree(rank()), score_of(rank()));
        if (rank() == 0 && master_stops)
            tree.stop_rule.min_iteration = 0;

        testing::internal::CaptureStdout();
        tree.syncCandidateTrees(20, true);
        std::string out = testing::internal::GetCapturedStdout();

        if (rank() == 0) {
            EXPECT_EQ(tree.stop_rule.curIteration, P - 1);
            EXPECT_EQ(static_cast<int>(tree.candidateTrees.size()), P);
        } else {
            EXPECT_EQ(tree.stop_rule.should_stop, master_stops);
            std::string line = "Worker " + std::to_string(rank()) + " gets STOP message!\n";
            EXPECT_EQ(out.find(line) != std::string::npos, master_stops) << out;
            EXPECT_EQ(tree.stop_rule.curIteration, 0);
            EXPECT_EQ(static_cast<int>(tree.candidateTrees.size()), P);
        }
    }
}

// Sends this worker's current tree, index i with the given score, and takes the answer.
void send_current(MorvaneTree &tree, int i, double score) {
    tree.readTreeString(distinct_tree(i));
    tree.curScore = score;
    tree.syncCurrentTree();
}

// Serves `count` current-tree messages on the master.
void serve(MorvaneTree &tree, int count) {
    for (int k = 0; k < count; k++)
        tree.syncCurrentTree();
}

TEST(TreeExchange, CurrentTreesAreAnsweredOnceAndANewBestReachesTheOtherWorkers) {
    const int P = processes();
    std::unique_ptr<SearchFixture> fixture = search_tree(20);
    MorvaneTree &tree = *fixture->tree;
    Params::getInstance().popSize = 3;
    MPIHelper &mpi = MPIHelper::getInstance();
    const int sent_before = mpi.getNumTreeSent();
    const int received_before = mpi.getNumTreeReceived();
    if (rank() == 0)
        for (int i = 10; i < 15; i++)
            tree.candidateTrees.update(distinct_tree(i), score_of(i));
    testing::internal::CaptureStdout();

    // Worker 1 alone offers a new best tree; nobody gets the best trees in this round.
    if (rank() == 1)
        send_current(tree, 0, score_of(0));
    if (rank() == 0)
        serve(tree, 1);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) {
        for (int p = 0; p < P; p++)
            EXPECT_EQ(tree.pending_best_update[p], p != 1) << "process " << p;
        EXPECT_EQ(tree.stop_rule.curIteration, 1);
        EXPECT_EQ(mpi.getNumTreeSent(), sent_before);
        EXPECT_EQ(mpi.getNumTreeReceived(), received_before + 1);
    }
    if (rank() == 1) {
        EXPECT_EQ(mpi.getNumTreeSent(), sent_before + 1);
        EXPECT_EQ(mpi.getNumTreeReceived(), received_before);
    }

    // Every worker offers a poor tree; all but worker 1 receive the master's best three.
    if (rank() != 0)
        send_current(tree, 15 + rank(), score_of(15 + rank()));
    else
        serve(tree, P - 1);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) {
        EXPECT_EQ(mpi.getNumTreeSent(), sent_before + 3 * (P - 2));
        EXPECT_EQ(tree.stop_rule.curIteration, P);
        for (int p = 1; p < P; p++)
            EXPECT_FALSE(tree.pending_best_update[p]) << "process " << p;
    } else if (rank() == 1) {
        EXPECT_EQ(mpi.getNumTreeReceived(), received_before);
        EXPECT_TRUE(tree.candidateTrees.empty());
    } else {
        EXPECT_EQ(mpi.getNumTreeReceived(), received_before + 3);
        EXPECT_EQ(pool_indices(tree), (std::set<int>{0, 10, 11}));
        // trees received with an answer do not count as iterations of the worker
        EXPECT_EQ(tree.stop_rule.curIteration, 0);
    }

    // The master stops: each worker's next message is answered with the stop text, and all
    // processes meet at the end.
    if (rank() != 0) {
        send_current(tree, 20, score_of(20));
        EXPECT_TRUE(tree.stop_rule.should_stop);
    }
    tree.sendStopMessage();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Sending STOP message to workers\n"), std::string::npos) << out;
    if (rank() != 0)
        EXPECT_NE(out.find("Worker " + std::to_string(rank()) + " gets STOP message!\n"), std::string::npos)
            << out;
    else
        EXPECT_EQ(pool_indices(tree).count(20), 1u);
    EXPECT_FALSE(mpi.gotMessage());
}

// A worker whose own stop rule ended its search has no message waiting at the master; it
// offers its tree until the stop answer comes, so the master's wait for every worker ends.
TEST(TreeExchange, AWorkerThatStoppedByItselfStillReceivesTheStop) {
    std::unique_ptr<SearchFixture> fixture = search_tree(20);
    MorvaneTree &tree = *fixture->tree;
    if (rank() != 0) {
        tree.readTreeString(distinct_tree(rank()));
        tree.curScore = score_of(rank());
    }
    testing::internal::CaptureStdout();
    tree.sendStopMessage();
    std::string out = testing::internal::GetCapturedStdout();
    if (rank() != 0)
        EXPECT_TRUE(tree.stop_rule.should_stop);
    else
        EXPECT_EQ(static_cast<int>(tree.candidateTrees.size()), processes() - 1);
    EXPECT_FALSE(MPIHelper::getInstance().gotMessage());
}

} // namespace
