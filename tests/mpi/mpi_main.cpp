// Entry of the MPI unit tests: every rank runs the same tests; only rank 0 prints the
// GoogleTest report, and the process exits with a failure when any rank failed. CTest starts
// several of these runs at once (with different process counts): the ranks of one run share a
// temporary folder of their own (made by the master, handed to every rank through
// TEST_TMPDIR, which ::testing::TempDir() reads), so that runs never meet in their files.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "utils/mpihelper.h"

namespace {

// The master's new folder, known to every rank; empty when it could not be made.
std::string shared_folder(int rank) {
    std::string folder;
    if (rank == 0) {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvane-mpi-test.XXXXXX";
        if (mkdtemp(&pattern[0]))
            folder = pattern;
    }
    int length = static_cast<int>(folder.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    folder.resize(length);
    if (length > 0)
        MPI_Bcast(&folder[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
    return folder;
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    MPIHelper::getInstance().init(argc, argv);
    int rank = MPIHelper::getInstance().getProcessID();
    const std::string folder = shared_folder(rank);
    if (!folder.empty())
        setenv("TEST_TMPDIR", (folder + "/").c_str(), 1);
    if (rank != 0) {
        auto &listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
    }
    int failed = RUN_ALL_TESTS() != 0;
    int any_failed = 0;
    MPI_Allreduce(&failed, &any_failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (rank == 0 && !folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    MPIHelper::getInstance().finalize();
    return any_failed;
}
