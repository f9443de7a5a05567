// Distributed partition merging on every rank: the first assignments of partition and merge
// jobs in the three orders, the broadcasts of the final scheme, and a merge result answered by
// the master with the slot's next job.
#include <gtest/gtest.h>
#include <mpi.h>

#include <set>
#include <string>
#include <vector>

#include "main/selection/phylotesting_merge.h"
#include "main/selection/phylotesting_mpi.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/params.h"

namespace {

// The slots of every process in the order each setting fills them, computed independently of
// the engine: (process, slot) pairs.
std::vector<std::pair<int, int>> fill_order(int procs, int threads, int mode) {
    std::vector<std::pair<int, int>> order;
    if (mode == 1) {
        for (int p = 0; p < procs; p++)
            order.emplace_back(p, 0);
    } else if (mode == 2) {
        for (int p = 0; p < procs; p++)
            for (int s = 0; s < threads; s++)
                order.emplace_back(p, s);
    } else {
        for (int s = 0; s < threads; s++)
            for (int p = 0; p < procs; p++)
                order.emplace_back(p, s);
    }
    return order;
}

struct SettingGuard {
    Params &params = Params::getInstance();
    bool sites = params.parallel_over_sites, order = params.parallel_order_thread;
    void set(int mode) {
        params.parallel_over_sites = mode == 1;
        params.parallel_order_thread = mode == 2;
    }
    ~SettingGuard() {
        params.parallel_over_sites = sites;
        params.parallel_order_thread = order;
    }
};

TEST(MergeProtocol, FirstPartitionAssignment) {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int procs = mpi.getNumProcesses(), rank = mpi.getProcessID();
    const int threads = 2;
    PhyloSuperTree tree;
    SettingGuard guard;
    Segmerle engine(&guard.params, &tree, nullptr, nullptr, threads);
    // fewer jobs than slots, exactly as many, and more
    for (int count : {procs - 1, procs * threads, procs * threads + 3})
        for (int mode = 0; mode < 3; mode++) {
            guard.set(mode);
            std::vector<SubsetJob> jobs;
            for (int k = 0; k < count; k++)
                jobs.emplace_back(10 + k, 100.0 - k);
            std::vector<int> own;
            const int got = engine.partjobAssignment(jobs, own);
            std::vector<int> expected;
            std::vector<int> queue;
            const auto order = fill_order(procs, threads, mode);
            // the slots of this process in slot order, then the jobs no slot took
            std::vector<int> slot_job(static_cast<size_t>(threads), -1);
            for (size_t k = 0; k < order.size() && k < jobs.size(); k++)
                if (order[k].first == rank)
                    slot_job[static_cast<size_t>(order[k].second)] = jobs[k].first;
            for (int id : slot_job) {
                if (id == -1)
                    break;
                expected.push_back(id);
            }
            for (size_t k = order.size(); k < jobs.size(); k++)
                queue.push_back(jobs[k].first);
            EXPECT_EQ(got, static_cast<int>(expected.size())) << count << " jobs, mode " << mode;
            EXPECT_EQ(own, expected) << count << " jobs, mode " << mode;
            // every process receives the queue; only the master takes from it
            EXPECT_EQ(engine.part_job_queue, queue) << count << " jobs, mode " << mode;
            EXPECT_EQ(engine.next_job, 0);
        }
}

TEST(MergeProtocol, FirstMergeAssignment) {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int procs = mpi.getNumProcesses(), rank = mpi.getProcessID();
    const int threads = 2;
    PhyloSuperTree tree;
    SettingGuard guard;
    Segmerle engine(&guard.params, &tree, nullptr, nullptr, threads);
    // six subsets; pair k merges subsets k and k + 1 (only the master knows them)
    if (mpi.isMaster()) {
        for (int s = 0; s < 6; s++) {
            engine.gene_sets.push_back({2 * s, 2 * s + 1});
            engine.lenvec.push_back(0.5 + s);
        }
        for (int k = 0; k < 5; k++)
            engine.candidate_pairs.push_back({k, k + 1, 0.0});
    }
    for (int count : {1, 5})
        for (int mode = 0; mode < 3; mode++) {
            guard.set(mode);
            std::vector<SubsetJob> jobs;
            if (mpi.isMaster())
                for (int k = 0; k < count; k++)
                    jobs.emplace_back(k, 10.0 - k);
            std::vector<MergeJob *> own;
            const int got = engine.mergejobAssignment(jobs, own);
            // the master gives its own slots first within each round: the same fill order
            // as partition jobs, the process's own jobs in slot order
            std::vector<int> expected;
            const auto order = fill_order(procs, threads, mode);
            size_t k = 0;
            for (const auto &slot : order) {
                if (k >= static_cast<size_t>(count))
                    break;
                if (slot.first == rank)
                    expected.push_back(static_cast<int>(k));
                k++;
            }
            ASSERT_EQ(got, static_cast<int>(expected.size())) << count << " jobs, mode " << mode;
            for (size_t j = 0; j < own.size(); j++) {
                const int pair = expected[j];
                EXPECT_EQ(own[j]->part1, pair);
                EXPECT_EQ(own[j]->part2, pair + 1);
                EXPECT_EQ(own[j]->set1, (std::set<int>{2 * pair, 2 * pair + 1}));
                EXPECT_EQ(own[j]->set2, (std::set<int>{2 * pair + 2, 2 * pair + 3}));
                EXPECT_DOUBLE_EQ(own[j]->len1, 0.5 + pair);
                EXPECT_DOUBLE_EQ(own[j]->len2, 1.5 + pair);
                delete own[j];
            }
            if (mpi.isMaster()) {
                const size_t given = std::min(order.size(), static_cast<size_t>(count));
                ASSERT_EQ(engine.merge_job_queue.size(), static_cast<size_t>(count) - given);
                for (size_t q = 0; q < engine.merge_job_queue.size(); q++)
                    EXPECT_EQ(engine.merge_job_queue[q]->part1, static_cast<int>(given + q));
            }
        }
}

TEST(MergeProtocol, FinalSchemeReachesEveryProcess) {
    MPIHelper &mpi = MPIHelper::getInstance();
    PhyloSuperTree tree;
    Segmerle engine(&Params::getInstance(), &tree, nullptr, nullptr, 1);
    SyncChkPoint sync(&engine, 0);
    std::vector<std::set<int>> sets;
    std::vector<std::string> names;
    if (mpi.isMaster()) {
        sets = {{2, 0}, {}, {5}};
        names = {"X+Y", "Z"};
    } else {
        sets = {{9}};
        names = {"stale"};
    }
    sync.broadcastVecSetInt(sets);
    sync.broadcastVecStr(names);
    if (mpi.isMaster())
        EXPECT_EQ(sets, (std::vector<std::set<int>>{{0, 2}, {}, {5}}));
    else
        EXPECT_EQ(sets, (std::vector<std::set<int>>{{0, 2}, {5}}));
    EXPECT_EQ(names, (std::vector<std::string>{"X+Y", "Z"}));
}

// Each worker's slot 1 sends a merge found done before and asks for its next job: the first
// to arrive gets the one queued job, the others the empty job; the master counts every result
// without storing anything.
TEST(MergeProtocol, MasterAnswersEachResultWithTheNextJob) {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int procs = mpi.getNumProcesses(), rank = mpi.getProcessID();
    const int threads = 2;
    PhyloSuperTree tree;
    ModelCheckpoint model_info;
    Segmerle engine(&Params::getInstance(), &tree, &model_info, nullptr, threads);
    engine.base_tag = rank * threads;
    engine.jobs_done = 0;
    engine.total_jobs = procs - 1;
    if (mpi.isMaster()) {
        engine.merge_job_queue.push_back(new MergeJob(4, 6, {4}, {6, 8}, 0.75, 1.5));
        engine.next_job = 0;
        SyncChkPoint server(&engine, 0);
        SyncChkPoint other(&engine, 1);
        int tag = 0, source = 0;
        // a messenger other than the first slot's never takes messages
        EXPECT_FALSE(other.gotMessage(tag, source));
        while (engine.jobs_done < engine.total_jobs)
            server.masterSyncOtherChkpts(false);
        EXPECT_TRUE(model_info.empty());
    } else {
        SyncChkPoint slot(&engine, 1);
        EXPECT_EQ(slot.tag, rank * threads + 1);
        ModelCheckpoint result;
        result.put(PF_TREE_LEN, 0.5);
        result.put(PF_MODEL_NAME, std::string("HKY+F"));
        result.put(PF_SET_NAME, std::string("p1+p2"));
        result.putBool(PF_DONE_BEFORE, true);
        MergeJob job(1, 2, {1}, {2}, 1.0, 1.0);
        EXPECT_EQ(slot.sendChkptToMaster(result, true, PF_MERGE_JOB, &job), -1);
        EXPECT_TRUE(result.empty());
        // which worker is first is up to the network: tell the master's answer by its content
        if (!job.isEmpty()) {
            EXPECT_EQ(job.part1, 4);
            EXPECT_EQ(job.set2, (std::set<int>{6, 8}));
        }
        int got = job.isEmpty() ? 0 : 1;
        int total = 0;
        MPI_Reduce(&got, &total, 1, MPI_INT, MPI_SUM, 1, MPI_COMM_WORLD);
        if (rank == 1) {
            EXPECT_EQ(total, 1);
        }
    }
    if (mpi.isMaster()) {
        int got = 0, total = 0;
        MPI_Reduce(&got, &total, 1, MPI_INT, MPI_SUM, 1, MPI_COMM_WORLD);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

} // namespace
