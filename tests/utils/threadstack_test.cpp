// Stacks for recursive walks of trees 10^6 levels deep: the work thread and the OpenMP workers.
#include "utils/threadstack.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// One level of a recursive walk: a few hundred bytes of frame, as tree walks have.
int recurse(int depth) {
    volatile char frame[200];
    frame[0] = 1;
    if (depth == 0)
        return frame[0];
    return recurse(depth - 1) + frame[0];
}

const int TREE_DEPTH = 1000000;

TEST(ThreadStack, WorkThreadHoldsAWalkOfAMillionLevels) {
    // about 250 MB of stack: far beyond the 8 MB of an ordinary main thread
    int result = run_on_large_stack([] { return recurse(TREE_DEPTH); });
    EXPECT_EQ(result, TREE_DEPTH + 1);
}

// A signal sent to the process is handled on the run's thread (or a worker of it), where the
// run's handlers end it, never on the thread that only waits for the run: a handler there
// would close the log and remove the run's files while the run still wrote them.
pthread_t waiting_thread;
volatile std::sig_atomic_t handled_on = 0;  // 1: on the waiting thread, 2: elsewhere
void note_where_handled(int) { handled_on = pthread_equal(pthread_self(), waiting_thread) ? 1 : 2; }

TEST(ThreadStack, ASignalToTheProcessReachesTheRunNotItsWaiter) {
    struct sigaction action {}, previous {};
    action.sa_handler = note_where_handled;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    waiting_thread = pthread_self();
    handled_on = 0;
    const int where = run_on_large_stack([] {
        kill(getpid(), SIGUSR2);
        // delivered at once wherever it goes; the bound only keeps a lost signal from hanging
        for (int i = 0; i < 100000 && handled_on == 0; i++)
            usleep(100);
        return static_cast<int>(handled_on);
    });
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(where, 2);
}

TEST(ThreadStack, OpenMPWorkersHoldAWalkOfAMillionLevels) {
    // as the entry does, before the runtime starts its workers; the workers then run on the
    // large stack whatever thread started them
    ASSERT_GT(reserve_thread_stacks(), 0u);
    std::atomic<int> finished{0};
    int result = run_on_large_stack([&] {
#pragma omp parallel num_threads(3)
        {
            if (recurse(TREE_DEPTH) == TREE_DEPTH + 1)
                finished++;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(finished.load(), 3);
}

// Bytes mapped by this process now.
size_t mapped_bytes() {
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Under an address-space limit the stacks of all threads fit into a quarter of what the limit
// leaves; threads that cannot have 64 MB each are refused by name.
TEST(ThreadStackDeathTest, StacksFitUnderAnAddressSpaceLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t budget = size_t(2) << 30;
    auto limited = [&](int threads) {
        const size_t left = budget;
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = mapped_bytes() + left;
        setrlimit(RLIMIT_AS, &limit);
        const size_t granted = reserve_thread_stacks(WORK_THREAD_STACK_BYTES, threads);
        // a quarter of what is left, shared by the threads (what is mapped grew a little)
        const bool fits = granted > 0 && granted <= left / 4 / threads && granted >= left / 8 / threads;
        std::exit(fits ? 0 : 1);
    };
    EXPECT_EXIT(limited(4), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(limited(64), ::testing::ExitedWithCode(2),
                "ERROR: Cannot reserve a stack of 64 MB for each of 64 threads within the address-space limit "
                "\\(ulimit -v\\)");
}

} // namespace
