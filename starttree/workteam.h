// The threads of one distance-tree build. A build opens one OpenMP parallel region: the calling
// thread runs the joining loop and hands each scan to the team as numbered shares; the other
// threads take shares while there are any, spin a little between scans and then sleep. The
// calling thread takes shares too and never waits for a thread that has not started one, so a
// busy machine that deschedules team threads makes a scan no slower than one thread alone
// would be (only a share already started is waited for, and shares are short).
#ifndef MORVANE_STARTTREE_WORKTEAM_H
#define MORVANE_STARTTREE_WORKTEAM_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace StartTree {

class WorkTeam {
public:
    // A team of the calling thread and threads - 1 others (which call serve()).
    explicit WorkTeam(int threads) : threads(threads < 1 ? 1 : threads) {}
    WorkTeam(const WorkTeam &) = delete;
    WorkTeam &operator=(const WorkTeam &) = delete;

    // Threads of the team, the calling one included.
    int size() const { return threads; }

    // Runs work(k) once for every k in [0, count), on the calling thread and on whichever
    // team threads come; returns once every share is done. Only the thread that made the
    // team may call it.
    template <class F> void forEachShare(size_t count, F &&work) {
        if (threads == 1 || count < 2) {
            for (size_t k = 0; k < count; ++k)
                work(k);
            return;
        }
        using Work = std::remove_reference_t<F>;
        auto invoke = [](void *context, size_t k) { (*static_cast<Work *>(context))(k); };
        for (size_t first = 0; first < count; first += MAX_SHARES) {
            const size_t shares = count - first < MAX_SHARES ? count - first : MAX_SHARES;
            runShares(invoke, const_cast<void *>(static_cast<const void *>(&work)), first, shares);
        }
    }

    // For the other threads of the team: take shares until stop() is called.
    void serve();
    // Ends serve() on every thread.
    void stop();

private:
    // The claim word: generation, number of shares and next share, so that one atomic step
    // claims a share of the current job and nothing of an old one.
    static constexpr unsigned INDEX_BITS = 20;
    static constexpr uint64_t INDEX_MASK = (uint64_t(1) << INDEX_BITS) - 1;
    static constexpr size_t MAX_SHARES = size_t(INDEX_MASK) - 1024; // room for late claims
    static size_t indexOf(uint64_t claim) { return size_t(claim & INDEX_MASK); }
    static size_t countOf(uint64_t claim) { return size_t((claim >> INDEX_BITS) & INDEX_MASK); }
    static bool hasWork(uint64_t claim) { return indexOf(claim) < countOf(claim); }

    void runShares(void (*invoke)(void *, size_t), void *context, size_t first, size_t count);
    // Claims and runs shares while the current job has any left.
    void takeShares();
    // Returns when the claim word is no longer seen, when stop() was called, or after a
    // short sleep; spins a little first when asked.
    void waitForChange(uint64_t seen, bool spinFirst);

    const int threads;
    // Each on a cache line of its own: every share claims one and finishes the other, while
    // idle threads keep reading the claim word.
    alignas(64) std::atomic<uint64_t> claim{0};
    alignas(64) std::atomic<size_t> finished{0};
    alignas(64) std::atomic<bool> stopping{false};
    std::mutex sleeping;
    std::condition_variable wakeUp;
    // The current job; written before its claim word is published, read after a claim.
    void (*jobInvoke)(void *, size_t) = nullptr;
    void *jobContext = nullptr;
    size_t jobFirst = 0;
};

// Runs body(team) on the calling thread inside one OpenMP parallel region of the given number
// of threads, whose other threads serve the team meanwhile. With one thread no region is
// opened. An exception leaving body ends the region and is thrown again after it.
template <class Body> void with_work_team(int threads, Body &&body) {
#ifdef _OPENMP
    if (threads > 1) {
        WorkTeam team(threads);
        std::exception_ptr failure;
#pragma omp parallel num_threads(threads)
        {
            if (omp_get_thread_num() == 0) {
                try {
                    body(team);
                } catch (...) {
                    failure = std::current_exception();
                }
                team.stop();
            } else {
                team.serve();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
#endif
    (void)threads;
    WorkTeam alone(1);
    body(alone);
}

} // namespace StartTree

#endif
