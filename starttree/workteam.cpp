#include "starttree/workteam.h"

#include <chrono>
#include <thread>

namespace StartTree {

namespace {
// Between two scans of a build a join takes some tens of microseconds: a thread that has just
// finished its shares spins that long for the next scan before it goes to sleep.
constexpr auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(100);

// A sleeping thread looks for work this often. Nothing wakes it for a job: waking a thread
// is a system call that can take a millisecond on a busy machine, and the thread that hands
// out the job would wait for it; as nothing waits for the sleeping threads, they may come late.
constexpr auto POLL_WHILE_ASLEEP = std::chrono::microseconds(500);

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

void WorkTeam::runShares(void (*invoke)(void *, size_t), void *context, size_t first, size_t count) {
    jobInvoke = invoke;
    jobContext = context;
    jobFirst = first;
    finished.store(0, std::memory_order_relaxed);
    const uint64_t generation = (claim.load(std::memory_order_relaxed) >> (2 * INDEX_BITS)) + 1;
    claim.store((generation << (2 * INDEX_BITS)) | (uint64_t(count) << INDEX_BITS), std::memory_order_seq_cst);
    takeShares();
    // Only shares that another thread has started are waited for.
    for (unsigned spins = 0; finished.load(std::memory_order_acquire) < count; ++spins) {
        pause_briefly();
        if (spins % 1024 == 1023)
            std::this_thread::yield();
    }
}

void WorkTeam::takeShares() {
    for (uint64_t seen = claim.load(std::memory_order_acquire); hasWork(seen);
         seen = claim.load(std::memory_order_acquire)) {
        const uint64_t taken = claim.fetch_add(1, std::memory_order_acq_rel);
        if (!hasWork(taken))
            return;
        jobInvoke(jobContext, jobFirst + indexOf(taken));
        finished.fetch_add(1, std::memory_order_release);
    }
}

void WorkTeam::serve() {
    bool justWorked = true;
    for (;;) {
        takeShares();
        const uint64_t seen = claim.load(std::memory_order_acquire);
        if (hasWork(seen)) {
            justWorked = true;
            continue;
        }
        if (stopping.load(std::memory_order_acquire))
            return;
        waitForChange(seen, justWorked);
        justWorked = false;
    }
}

void WorkTeam::waitForChange(uint64_t seen, bool spinFirst) {
    auto changed = [&] {
        return claim.load(std::memory_order_acquire) != seen || stopping.load(std::memory_order_acquire);
    };
    if (spinFirst) {
        const auto spinUntil = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
        for (unsigned spins = 0; !changed(); ++spins) {
            pause_briefly();
            if (spins % 64 == 63 && std::chrono::steady_clock::now() > spinUntil)
                break;
        }
    }
    std::unique_lock<std::mutex> lock(sleeping);
    wakeUp.wait_for(lock, POLL_WHILE_ASLEEP, changed);
}

void WorkTeam::stop() {
    // Under the lock, so that no thread is between its last look and its sleep.
    std::lock_guard<std::mutex> lock(sleeping);
    stopping.store(true, std::memory_order_seq_cst);
    wakeUp.notify_all();
}

} // namespace StartTree
