#include "utils/spinteam.h"

#include <omp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <thread>

namespace {

// Set on the team's own threads: at exit they must not wait for themselves.
thread_local bool on_worker = false;
// Set by a held team's member that leaves it: the recalls it had seen by then, so that its
// worker answers only the recalls that come after.
thread_local bool left_held = false;
thread_local uint64_t recalls_when_left = 0;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A wait that has lasted (some tens of microseconds) yields the core: with more threads than
// free cores, the thread waited for may be the one this core's time slice keeps out.
inline void pause_or_yield(unsigned spins) {
    if (spins < 4096)
        spin_pause();
    else
        std::this_thread::yield();
}

using SteadyClock = std::chrono::steady_clock;

inline double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

SpinTeam &SpinTeam::shared() {
    static SpinTeam team;
    return team;
}

namespace {
// Set in a forked child: the team there has none of its parent's workers.
std::atomic<bool> forked{false};
void mark_forked() { forked.store(true, std::memory_order_relaxed); }
} // namespace

SpinTeam::SpinTeam() : owner_process(static_cast<long>(getpid())) { pthread_atfork(nullptr, nullptr, mark_forked); }

void SpinTeam::setSpinSeconds(double seconds) { spin_seconds.store(std::max(0.0, seconds), std::memory_order_relaxed); }

int SpinTeam::workers() const { return alive.load(std::memory_order_seq_cst); }

bool SpinTeam::in_parallel_region() { return omp_in_parallel() != 0; }

bool SpinTeam::enter(int members) {
    if (omp_in_parallel() || busy.exchange(true, std::memory_order_acquire))
        return false;
    if (forked.load(std::memory_order_relaxed) && static_cast<long>(getpid()) != owner_process) {
        // A forked child has only the thread that forked: the workers it remembers do not
        // exist, and a lock one of them held would stay locked.
        owner_process = static_cast<long>(getpid());
        started = 0;
        alive.store(0);
        sleepers.store(0);
        for (std::atomic<uint64_t> &bits : sleeping)
            bits.store(0);
        new (&sleep_mutex) std::mutex;
        new (&wake) std::condition_variable;
        new (&ended) std::condition_variable;
    }
    members = std::min(members, MAX_WORKERS + 1);
    if (started < members - 1)
        startWorkers(members - 1);
    members_ = members;
    return true;
}

void SpinTeam::startWorkers(int count) {
    const uint64_t current = offer.load(std::memory_order_acquire);
    for (int member = started + 1; member <= count; member++) {
        alive.fetch_add(1);
        // detached: a worker ends on its own at exit, and a forked child simply has none
        std::thread([this, member, current] {
            on_worker = true;
            work(member, current);
        }).detach();
    }
    started = count;
}

void SpinTeam::dispatch(Invoke invoke, void *context) {
    invoke_ = invoke;
    context_ = context;
    const uint64_t loop = (offer.load(std::memory_order_relaxed) >> 8) + 1;
    entry.store((loop & 0xffffffffu) << 32, std::memory_order_relaxed);
    offer.store(loop << 8 | static_cast<uint64_t>(members_), std::memory_order_seq_cst);
    if (sleeping_below(members_)) {
        std::lock_guard<std::mutex> lock(sleep_mutex);
        wake.notify_all();
    }
    // Member 0 done, the loop closes: a worker that arrives now stays out, and the call waits
    // only for those inside. A worker woken late costs the loop nothing.
    auto close = [&] {
        entry.fetch_or(ENTRY_CLOSED, std::memory_order_acq_rel);
        while ((entry.load(std::memory_order_acquire) & ENTRY_INSIDE) != 0)
            spin_pause();
        busy.store(false, std::memory_order_release);
    };
    try {
        invoke(context, 0, members_);
    } catch (...) {
        close();
        throw;
    }
    close();
}

bool SpinTeam::sleeping_below(int members) const {
    // members 1 .. members - 1, word by word
    for (int word = 0; word * 64 < members; word++) {
        const int low = word == 0 ? 1 : 0, high = std::min(64, members - word * 64);
        if (high <= low)
            continue;
        const uint64_t mask = (high == 64 ? ~uint64_t(0) : (uint64_t(1) << high) - 1) & ~((uint64_t(1) << low) - 1);
        if ((sleeping[word].load(std::memory_order_seq_cst) & mask) != 0)
            return true;
    }
    return false;
}

void SpinTeam::recall() {
    const uint64_t loop = (offer.load(std::memory_order_relaxed) >> 8) & 0xffffffffffffu;
    const uint64_t count = (recalls.load(std::memory_order_relaxed) + 1) & 0xffffu;
    recalls.store(loop << 16 | count, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard<std::mutex> lock(sleep_mutex);
        wake.notify_all();
    }
}

bool SpinTeam::join(uint64_t loop) {
    const uint64_t tag = (loop & 0xffffffffu) << 32;
    uint64_t state = entry.load(std::memory_order_acquire);
    while ((state & ~uint64_t(0xffffffffu)) == tag && (state & ENTRY_CLOSED) == 0)
        if (entry.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    return false;
}

void SpinTeam::work(int member, uint64_t seen) {
    // `seen` is the offer current when the worker was started, before the loop it was started
    // for: the worker takes every offer after it.
    SteadyClock::time_point idle_since = SteadyClock::now();
    uint64_t beat = heartbeat.load(std::memory_order_relaxed);
    uint64_t recalled = recalls.load(std::memory_order_acquire);
    unsigned spins = 0;
    // A loop of fewer members than this one's number passes it by and leaves its idle clock as
    // it was: a run of small teams (a worker tree's climb on a few threads) would otherwise keep
    // every worker of a larger team spinning beside it for nothing.
    auto enter = [&](uint64_t now) {
        if (!for_member(now, member))
            return;
        if (join(now >> 8)) {
            left_held = false;
            invoke_(context_, member, static_cast<int>(now & 255));
            entry.fetch_sub(1, std::memory_order_acq_rel);
            if (left_held)
                recalled = recalls_when_left;
        }
        idle_since = SteadyClock::now();
        spins = 0;
    };
    for (;;) {
        const uint64_t call = recalls.load(std::memory_order_acquire);
        const uint64_t now = offer.load(std::memory_order_acquire);
        if (now != seen) {
            seen = now;
            if (stopping.load(std::memory_order_acquire))
                break;
            enter(now);
            continue;
        }
        if (call != recalled) {
            // the loop this worker left, offered again while it is open (a recall of another
            // loop is one that has ended: joining it fails)
            recalled = call;
            if ((call >> 16) == ((now >> 8) & 0xffffffffffffu))
                enter(now);
            continue;
        }
        // only the offer's line is read at every turn (an end is offered too)
        spin_pause();
        if ((++spins & 255) != 0)
            continue;
        if (stopping.load(std::memory_order_relaxed))
            break;
        const SteadyClock::time_point at = SteadyClock::now();
        const uint64_t beat_now = heartbeat.load(std::memory_order_relaxed);
        if (beat_now != beat) {
            beat = beat_now;
            if (static_cast<uint64_t>(member) <= (beat_now & 255)) {
                idle_since = at;
                continue;
            }
        }
        if (seconds_between(idle_since, at) < spin_seconds.load(std::memory_order_relaxed))
            continue;
        {
            // asleep until a loop for this member, a recall or the end: the loops of smaller
            // teams go by (they wake only the members they have)
            std::unique_lock<std::mutex> lock(sleep_mutex);
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            std::atomic<uint64_t> &bits = sleeping[member / 64];
            const uint64_t bit = uint64_t(1) << (member % 64);
            bits.fetch_or(bit, std::memory_order_seq_cst);
            for (;;) {
                const uint64_t now = offer.load(std::memory_order_seq_cst);
                if (recalls.load(std::memory_order_seq_cst) != recalled || stopping.load(std::memory_order_seq_cst))
                    break;
                if (now != seen) {
                    if (for_member(now, member))
                        break;
                    seen = now;
                }
                wake.wait(lock);
            }
            bits.fetch_and(~bit, std::memory_order_seq_cst);
            sleepers.fetch_sub(1, std::memory_order_seq_cst);
        }
        idle_since = SteadyClock::now();
    }
    std::lock_guard<std::mutex> lock(sleep_mutex);
    alive.fetch_sub(1, std::memory_order_seq_cst);
    ended.notify_all();
}

SpinTeam::~SpinTeam() {
    if (static_cast<long>(getpid()) != owner_process)
        return; // a forked child that never ran a loop: its workers are its parent's
    std::unique_lock<std::mutex> lock(sleep_mutex);
    stopping.store(true, std::memory_order_seq_cst);
    offer.fetch_add(256, std::memory_order_seq_cst);
    wake.notify_all();
    // A worker that ends the process itself (a fatal error inside a loop) cannot wait for its
    // own end; the others are let go.
    if (on_worker)
        return;
    ended.wait_for(lock, std::chrono::seconds(2), [this] { return alive.load(std::memory_order_seq_cst) == 0; });
}

namespace {
thread_local HeldTeam *held_here = nullptr;
} // namespace

HeldTeam *HeldTeam::current() { return held_here; }

void HeldTeam::open() {
    saved_ = held_here;
    held_here = this;
}

void HeldTeam::close() {
    held_here = saved_;
    offer.store(offer.load(std::memory_order_relaxed) | 1, std::memory_order_release);
}

void HeldTeam::begin(Invoke invoke, void *context) {
    invoke_ = invoke;
    context_ = context;
    loop_++;
    offer.store(loop_ << 1, std::memory_order_release);
    // members that left since the last call come back for the loops after this one
    const uint64_t departures = departures_.load(std::memory_order_acquire);
    if (departures != departures_seen_) {
        departures_seen_ = departures;
        SpinTeam::shared().recall();
    }
}

void HeldTeam::end(Invoke after, void *after_context) {
    // Every line is read in each round, so the reads of lines other cores wrote overlap. Parts
    // are handed to `after` in order: `reported` counts those handed so far.
    const uint64_t taken = loop_ << 1;
    std::exception_ptr failed;
    int reported = 0;
    auto report = [&](int upto) {
        if (!after || failed)
            return;
        for (; reported < upto; reported++)
            after(after_context, reported, members_);
    };
    report(1);
    for (unsigned spins = 0;; spins++) {
        bool waiting = false;
        for (int m = 1; m < members_; m++) {
            uint64_t state = lines_[m].state.load(std::memory_order_acquire);
            if ((state >> 1) >= loop_) {
                if (m == reported)
                    report(m + 1);
                continue;
            }
            if ((state & 1) == 0 &&
                lines_[m].state.compare_exchange_strong(state, taken, std::memory_order_acq_rel,
                                                        std::memory_order_acquire)) {
                // a member that has not come: its part here, and it counts the loop as done
                try {
                    invoke_(context_, m, members_);
                } catch (...) {
                    if (!failed)
                        failed = std::current_exception();
                }
                if (m == reported)
                    report(m + 1);
                continue;
            }
            waiting = true; // it promised this loop (or promised it just now)
        }
        if (!waiting)
            break;
        pause_or_yield(spins);
    }
    if (failed)
        std::rethrow_exception(failed);
    report(members_);
}

void HeldTeam::serve(int member) {
    std::atomic<uint64_t> &line = lines_[member].state;
    // the promise of the loop after the last one done (by member 0, if it took parts of ours)
    uint64_t state = line.load(std::memory_order_acquire);
    while ((state & 1) == 0)
        if (line.compare_exchange_weak(state, state | 1, std::memory_order_acq_rel, std::memory_order_acquire))
            state |= 1;
    const double spin = SpinTeam::shared().spinSeconds();
    for (;;) {
        const uint64_t next = (state >> 1) + 1;
        uint64_t now = offer.load(std::memory_order_acquire);
        if ((now >> 1) < next && (now & 1) == 0)
            now = spinFor(now, spin);
        if ((now & 1) != 0 && (now >> 1) < next)
            return; // once the team is let go no loop comes
        if ((now >> 1) < next) {
            // No loop within the spin time: the promise back, and out of the team. Member 0
            // takes this member's parts from the next loop on (only this member writes its line
            // while the promise stands); an offer that came meanwhile finds the line either
            // promised, and waits for the part, or not, and takes it. The member's thread then
            // waits (and sleeps) with the process's team, and member 0 never waits for it to
            // wake: the next loop calls it back (the recalls seen now are not for it).
            line.store(state & ~uint64_t(1), std::memory_order_release);
            left_held = true;
            recalls_when_left = SpinTeam::shared().recalls.load(std::memory_order_acquire);
            departures_.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        invoke_(context_, member, members_);
        state = next << 1 | 1;
        line.store(state, std::memory_order_release);
    }
}

uint64_t HeldTeam::spinFor(uint64_t seen, double spin_seconds) const {
    // only the offer's line is read while waiting; the clock now and then
    const SteadyClock::time_point from = SteadyClock::now();
    for (unsigned spins = 1;; spins++) {
        spin_pause();
        const uint64_t now = offer.load(std::memory_order_acquire);
        if (now != seen)
            return now;
        if ((spins & 255) == 0 && seconds_between(from, SteadyClock::now()) >= spin_seconds)
            return now;
    }
}

OpenMPAlone::OpenMPAlone() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }

OpenMPAlone::~OpenMPAlone() { omp_set_num_threads(saved_); }
