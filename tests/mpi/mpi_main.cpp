// Entry of the MPI unit tests: every rank runs the same tests; only rank 0 prints the
// GoogleTest report, and the process exits with a failure when any rank failed.
#include <gtest/gtest.h>
#include <mpi.h>

#include "utils/mpihelper.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    MPIHelper::getInstance().init(argc, argv);
    int rank = MPIHelper::getInstance().getProcessID();
    if (rank != 0) {
        auto &listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
    }
    int failed = RUN_ALL_TESTS() != 0;
    int any_failed = 0;
    MPI_Allreduce(&failed, &any_failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPIHelper::getInstance().finalize();
    return any_failed;
}
