// The single-process build behaves as an MPI run of one process.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "utils/checkpoint.h"
#include "utils/mpihelper.h"
#include "utils/params.h"

namespace {

TEST(MPIHelperSingleProcess, BehavesAsOneProcess) {
    MPIHelper &mpi = MPIHelper::getInstance();
    EXPECT_EQ(&mpi, &MPIHelper::getInstance());
    char name[] = "morvane";
    char *argv[] = {name, nullptr};
    // Raised before init so that the zero expected below means something: a count of 3 must not
    // survive into the run.
    mpi.increaseTreeSent(3);
    mpi.init(1, argv);
    EXPECT_EQ(mpi.getProcessID(), 0);
    EXPECT_EQ(mpi.getNumProcesses(), 1);
    EXPECT_TRUE(mpi.isMaster());
    EXPECT_FALSE(mpi.isWorker());
    EXPECT_EQ(mpi.getNumTreeSent(), 0);
    EXPECT_EQ(mpi.getNumTreeReceived(), 0);
    EXPECT_EQ(mpi.getNumNNISearch(), 0);
    EXPECT_FALSE(mpi.gotMessage());

    Params &params = Params::getInstance();
    // Two different values, so a sync that overwrote one seed with the other, or drew new ones,
    // would fail the checks.
    params.ran_seed = 4711;
    params.subsampling_seed = 815;
    mpi.syncRandomSeed();
    EXPECT_EQ(params.ran_seed, 4711);
    EXPECT_EQ(params.subsampling_seed, 815);

    // Capture starts before the call because the count of 1 must also come without any console
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mpi.countSameHost(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    Checkpoint ckp;
    ckp["a!b"] = "with spaces";
    // A separate copy of the entries, since both calls work on ckp in place; with one process
    // neither may add, drop or alter an entry.
    std::map<std::string, std::string> before(ckp.begin(), ckp.end());
    mpi.broadcastCheckpoint(&ckp);
    mpi.gatherCheckpoint(&ckp);
    std::map<std::string, std::string> after(ckp.begin(), ckp.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(mpi.finalize(), 0);
}

} // namespace
