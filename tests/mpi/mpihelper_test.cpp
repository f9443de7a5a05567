// Every rank runs these tests together; collective steps happen in the same order on all.
#include <gtest/gtest.h>
#include <mpi.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/params.h"

namespace {

using Entries = std::map<std::string, std::string>;

// The copy is detached from the store, so a snapshot taken before a call still shows the old
// entries after it.
Entries entries_of(const Checkpoint &ckp) { return Entries(ckp.begin(), ckp.end()); }

// Asks MPI directly, which gives the tests a count that does not come from MPIHelper and that a
// LocalRun does not change.
int world_size() {
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

TEST(MPIHelper, RanksAndProcessCount) {
    MPIHelper &mpi = MPIHelper::getInstance();
    int size = world_size();
    // The size is the same on all ranks, so a run of one process leaves the test here on every
    // rank and none waits in the gather below.
    ASSERT_GE(size, 2);
    EXPECT_EQ(mpi.getNumProcesses(), size);
    int rank = mpi.getProcessID();
    // No rank is -1, so a slot that the gather did not fill fails the comparison.
    std::vector<int> ranks(size, -1);
    // Slot i receives what MPI's rank i passed in, so ranks[i] == i shows that getProcessID()
    // agrees with MPI's own numbering.
    MPI_Allgather(&rank, 1, MPI_INT, ranks.data(), 1, MPI_INT, MPI_COMM_WORLD);
    for (int i = 0; i < size; i++)
        EXPECT_EQ(ranks[i], i);
    EXPECT_EQ(mpi.isMaster(), rank == 0);
    EXPECT_EQ(mpi.isWorker(), rank != 0);
    EXPECT_EQ(mpi.getNumTreeSent(), 0);
}

TEST(MPIHelper, EveryProcessTakesTheMasterSeeds) {
    MPIHelper &mpi = MPIHelper::getInstance();
    Params &params = Params::getInstance();
    // The seeds start out different: rank 2 sets 1002 and 2014. After the sync it must hold rank
    // 0's 1000 and 2000.
    params.ran_seed = 1000 + mpi.getProcessID();
    params.subsampling_seed = 2000 + 7 * mpi.getProcessID();
    mpi.syncRandomSeed();
    EXPECT_EQ(params.ran_seed, 1000);
    EXPECT_EQ(params.subsampling_seed, 2000);
}

TEST(MPIHelper, ProcessesOnOneHostAreCounted) {
    MPIHelper &mpi = MPIHelper::getInstance();
    char name[MPI_MAX_PROCESSOR_NAME] = {0};
    int length = 0;
    MPI_Get_processor_name(name, &length);
    testing::internal::CaptureStdout();
    int count = mpi.countSameHost();
    std::string out = testing::internal::GetCapturedStdout();
    // The tests run on one machine.
    EXPECT_EQ(count, world_size());
    // The note is expected on every rank, not just the master; with three processes it begins
    // "NOTE: 3 processes".
    EXPECT_EQ(out, "NOTE: " + std::to_string(world_size()) + " processes are running on the same host " +
                       std::string(name) + "\n");
}

TEST(MPIHelper, TextsBetweenMasterAndWorkers) {
    MPIHelper &mpi = MPIHelper::getInstance();
    int size = world_size();
    const int tag = 7;
    if (mpi.isMaster()) {
        for (int dest = 1; dest < size; dest++)
            mpi.sendString("job for " + std::to_string(dest), dest, tag);
        // Replies come from any worker in any order; the result names the sender.
        std::set<int> senders;
        // One reply is due from each worker. The set drops duplicates, so its final size of size -
        // 1 means that no worker was counted twice.
        for (int i = 1; i < size; i++) {
            std::string reply;
            // The source is open but the tag is not: worker 1's extra text travels under tag 8 and
            // cannot be taken for a reply.
            int sender = mpi.recvString(reply, MPIHelper::ANY_SOURCE, tag);
            EXPECT_EQ(reply, "done by " + std::to_string(sender));
            senders.insert(sender);
        }
        EXPECT_EQ(static_cast<int>(senders.size()), size - 1);
        // A text ends at its first zero character.
        std::string cut;
        EXPECT_EQ(mpi.recvString(cut, 1, tag + 1), 1);
        EXPECT_EQ(cut, "before");
    } else {
        std::string job;
        EXPECT_EQ(mpi.recvString(job, 0, tag), 0);
        EXPECT_EQ(job, "job for " + std::to_string(mpi.getProcessID()));
        mpi.sendString("done by " + std::to_string(mpi.getProcessID()), 0, tag);
        // The length 12 counts "before", the zero and "after" (6 + 1 + 5); without it the string
        // would already end at the zero when built.
        if (mpi.getProcessID() == 1)
            mpi.sendString(std::string("before\0after", 12), 0, tag + 1);
    }
    // A rank arrives here after its last receive, so once all have arrived nothing of this test is
    // still waiting.
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_FALSE(mpi.gotMessage()); // everything sent was received
    MPI_Barrier(MPI_COMM_WORLD);    // before anyone sends the next test's messages
}

TEST(MPIHelper, GotMessageSeesAWaitingMessage) {
    MPIHelper &mpi = MPIHelper::getInstance();
    if (mpi.getProcessID() == 1)
        mpi.sendString("ping", 0, 3);
    if (mpi.isMaster()) {
        // Polls because the text may still be on its way when the master first looks.
        while (!mpi.gotMessage()) {
        }
        std::string text;
        EXPECT_EQ(mpi.recvString(text, MPIHelper::ANY_SOURCE, MPIHelper::ANY_TAG), 1);
        EXPECT_EQ(text, "ping");
        EXPECT_FALSE(mpi.gotMessage());
    }
    // Holds rank 1 back from sending the next test's text while the master still expects no
    // message.
    MPI_Barrier(MPI_COMM_WORLD);
}

// A search run on its own process sees a run of one, rank 0, and no waiting message, while
// the real rank still decides who writes; leaving the scope gives the run back its processes.
TEST(MPIHelper, LocalRunActsAsOneProcess) {
    MPIHelper &mpi = MPIHelper::getInstance();
    const int size = world_size();
    int rank = 0;
    // The real rank is read from MPI, since getProcessID() answers 0 on every rank inside the
    // scope.
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // Gives the master a message that gotMessage() must hide inside the scope and report again
    // after it.
    if (rank == 1)
        mpi.sendString("waiting", 0, 4);
    MPI_Barrier(MPI_COMM_WORLD);
    {
        MPIHelper::LocalRun outer;
        {
            // Scopes may nest: the end of the inner one must leave the count at 1 as long as the
            // outer one lives.
            MPIHelper::LocalRun inner;
            EXPECT_EQ(mpi.getNumProcesses(), 1);
        }
        EXPECT_EQ(mpi.getNumProcesses(), 1);
        EXPECT_EQ(mpi.getProcessID(), 0);
        EXPECT_EQ(mpi.isMaster(), rank == 0);
        EXPECT_EQ(mpi.isWorker(), rank != 0);
        EXPECT_FALSE(mpi.gotMessage());
    }
    EXPECT_EQ(mpi.getNumProcesses(), size);
    EXPECT_EQ(mpi.getProcessID(), rank);
    if (rank == 0) {
        while (!mpi.gotMessage()) {
        }
        std::string text;
        EXPECT_EQ(mpi.recvString(text, 1, 4), 1);
        EXPECT_EQ(text, "waiting");
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

TEST(MPIHelper, CheckpointsSentToTheMasterAreMerged) {
    MPIHelper &mpi = MPIHelper::getInstance();
    int size = world_size();
    int rank = mpi.getProcessID();
    Checkpoint ckp;
    if (mpi.isMaster()) {
        // "own" is in no worker's message and must survive the merge; "shared!k" is in all of
        // them, and the received value must replace "old".
        ckp["own"] = "master value";
        ckp["shared!k"] = "old";
        Entries expected = entries_of(ckp);
        for (int i = 1; i < size; i++) {
            // Messages are taken in whatever order they come, all into the same store, so the
            // expected keys are built from the returned sender and not from i.
            int sender = mpi.recvCheckpoint(&ckp);
            EXPECT_GE(sender, 1);
            std::string r = std::to_string(sender);
            expected["worker" + r + "!deep!key!x"] = "value with  spaces " + r;
            expected["worker" + r + "!empty"] = "";
            expected["top" + r] = r;
        }
        expected["shared!k"] = "new";
        EXPECT_EQ(entries_of(ckp), expected);
    } else {
        std::string r = std::to_string(rank);
        // Open structs prefix the keys, joined by "!": on rank 1 the first put lands under
        // "worker1!deep!key!x". Each endStruct drops one level, which gives "worker1!empty" and
        // then plain "top1".
        ckp.startStruct("worker" + r);
        ckp.startStruct("deep");
        ckp.put("key!x", "value with  spaces " + r);
        ckp.endStruct();
        ckp.put("empty", "");
        ckp.endStruct();
        ckp.put("top" + r, rank);
        ckp["shared!k"] = "new";
        mpi.sendCheckpoint(&ckp, 0);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

TEST(MPIHelper, CheckpointBroadcastReachesEveryWorker) {
    MPIHelper &mpi = MPIHelper::getInstance();
    int rank = mpi.getProcessID();
    Checkpoint ckp;
    // Both sides hold "mine", so the broadcast has a worker value to overwrite.
    ckp["mine"] = std::to_string(rank);
    if (mpi.isMaster()) {
        ckp["mine"] = "master";
        ckp["tree!newick"] = "((a,b),c);";
        ckp["a!b!c"] = "x y";
    }
    // Taken before the call to show that broadcasting leaves the master's own store unchanged.
    Entries before = entries_of(ckp);
    mpi.broadcastCheckpoint(&ckp);
    if (mpi.isMaster())
        EXPECT_EQ(entries_of(ckp), before);
    else
        EXPECT_EQ(entries_of(ckp),
                  (Entries{{"mine", "master"}, {"tree!newick", "((a,b),c);"}, {"a!b!c", "x y"}}));

    // An empty store on the master leaves the workers' stores as they were.
    Checkpoint empty_or_own;
    if (!mpi.isMaster())
        empty_or_own["kept"] = std::to_string(rank);
    Entries own = entries_of(empty_or_own);
    // Every rank makes this call too, although the master has nothing to send; the workers must
    // still hold "kept" afterwards.
    mpi.broadcastCheckpoint(&empty_or_own);
    EXPECT_EQ(entries_of(empty_or_own), own);
}

TEST(MPIHelper, CheckpointGatherCollectsOnTheMaster) {
    MPIHelper &mpi = MPIHelper::getInstance();
    int rank = mpi.getProcessID();
    Checkpoint ckp;
    // The rank in the key keeps the entries apart, so none overwrites another on the master; rank
    // 2 stores "4" under "rank2!value".
    ckp["rank" + std::to_string(rank) + "!value"] = std::to_string(rank * rank);
    mpi.gatherCheckpoint(&ckp);
    if (mpi.isMaster()) {
        Entries expected;
        for (int i = 0; i < world_size(); i++)
            expected["rank" + std::to_string(i) + "!value"] = std::to_string(i * i);
        EXPECT_EQ(entries_of(ckp), expected);
    } else {
        // Gathering goes one way: a worker ends with its own entry and receives none of the
        // others.
        EXPECT_EQ(entries_of(ckp), (Entries{{"rank" + std::to_string(rank) + "!value", std::to_string(rank * rank)}}));
    }
}

} // namespace
