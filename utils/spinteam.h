// A team of threads that stays awake between the likelihood kernels' loops. An OpenMP region
// per loop costs about 3 us at eight threads, as much as a tenth of a short kernel call, and
// the runtime's threads then spin at its end; here the workers spin on one word for a short
// while after each loop, so the next loop reaches them with a single store and ends when a
// counter reaches zero. After `spinSeconds` without a loop they sleep, so a process busy with
// other work does not keep the cores.
//
// The calling thread is member 0. A loop asked for while the team is already running one (from
// another thread, or from inside a member's task), from inside an active OpenMP region, or for
// one member runs on the calling thread alone: task(0, 1).
#ifndef MORVANE_UTILS_SPINTEAM_H
#define MORVANE_UTILS_SPINTEAM_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

class SpinTeam {
public:
    // The process's team; its workers are started on first use, as many as the largest team
    // asked for less one.
    static SpinTeam &shared();

    // Runs task(member, members) on member 0, the calling thread, and at once on those of the
    // members 1 .. members - 1 that arrive before member 0 is done; returns when all of them
    // are done. A member arrives at most once per loop. The task must share its work out as
    // the members come (each takes what no other has begun), so that member 0 alone does all
    // that the others did not reach: a worker woken from sleep may come late or not at all.
    // `members` is 1 when the loop runs alone.
    template <class Task> void run(int members, Task &&task) {
        struct Call {
            static void invoke(void *context, int member, int count) { (*static_cast<Task *>(context))(member, count); }
        };
        if (members <= 1 || !enter(members)) {
            task(0, 1);
            return;
        }
        dispatch(&Call::invoke, &task);
    }

    // Keeps the workers of a team of `members` spinning as if a loop had just ended: a caller
    // whose loops run alone for now (too small for the team, or held back by a clock) but come
    // often, so that its next team loop does not wait for sleeping workers. The workers beyond
    // that team go on to sleep. Nothing inside an OpenMP region.
    void keepAwake(int members = MAX_WORKERS + 1) {
        if (started.load(std::memory_order_relaxed) > 0 && !in_parallel_region()) {
            const uint64_t count = static_cast<uint64_t>(std::min(std::max(members, 1), MAX_WORKERS + 1) - 1);
            const uint64_t beats = (heartbeat.load(std::memory_order_relaxed) >> 8) + 1;
            heartbeat.store(beats << 8 | count, std::memory_order_relaxed);
        }
    }

    // Offers the loop now running again to the workers that left it (a held team's members that
    // left while the caller worked alone): each of them that is not inside it enters it once more
    // while it is open. Only from inside a loop of the team, on member 0.
    void recall();

    // How long an idle worker spins before it sleeps (seconds); the default is 1 ms.
    void setSpinSeconds(double seconds);
    double spinSeconds() const { return spin_seconds.load(std::memory_order_relaxed); }
    // Workers started so far, and how many of them sleep now.
    int workers() const;
    int sleepingWorkers() const { return sleepers.load(std::memory_order_seq_cst); }
    // Whether worker `member` (1 ..) sleeps now.
    bool asleep(int member) const {
        return member > 0 && member <= MAX_WORKERS &&
               (sleeping[member / 64].load(std::memory_order_seq_cst) >> (member % 64) & 1) != 0;
    }

    ~SpinTeam();
    SpinTeam(const SpinTeam &) = delete;
    SpinTeam &operator=(const SpinTeam &) = delete;

private:
    using Invoke = void (*)(void *, int, int);
    SpinTeam();
    // Takes the team for a loop of `members` (starting workers as needed); false when it must
    // run alone.
    bool enter(int members);
    // Hands the loop to the members taken by enter, runs member 0, waits for the others and
    // releases the team.
    void dispatch(Invoke invoke, void *context);
    void work(int member, uint64_t seen);
    // A worker enters loop `loop` unless member 0 has closed it.
    bool join(uint64_t loop);
    void startWorkers(int count);
    // Whether an offer (its sequence number times 256 plus its member count) takes member m.
    static bool for_member(uint64_t offered, int m) { return static_cast<uint64_t>(m) < (offered & 255); }
    // Whether one of the members 1 .. members - 1 sleeps.
    bool sleeping_below(int members) const;

    static constexpr int MAX_WORKERS = 255;
    // The loop on offer: its sequence number times 256 plus its member count, in one word so
    // that a worker reads both at once.
    alignas(64) std::atomic<uint64_t> offer{0};
    // the loop's task, on the offer's cache line: a worker that sees the offer has it too
    Invoke invoke_ = nullptr;
    void *context_ = nullptr;
    // The open loop's sequence number (low 32 bits) << 32, ENTRY_CLOSED once member 0 is done,
    // and the workers inside it.
    alignas(64) std::atomic<uint64_t> entry{0};
    static constexpr uint64_t ENTRY_CLOSED = uint64_t(1) << 31, ENTRY_INSIDE = ENTRY_CLOSED - 1;
    alignas(64) std::atomic<bool> busy{false};
    // changed by keepAwake: a count of calls << 8 | the last call's member count less one
    alignas(64) std::atomic<uint64_t> heartbeat{0};
    // The loop recalled last (its sequence number << 16) and a count of recalls (low 16 bits).
    alignas(64) std::atomic<uint64_t> recalls{0};
    friend class HeldTeam;
    static bool in_parallel_region();
    int members_ = 0;
    std::atomic<int> started{0}; // workers started (members 1 .. started), changed under busy
    std::atomic<int> alive{0}; // workers whose loop has not ended
    std::atomic<int> sleepers{0};
    // the sleeping workers, a bit per member (bit m % 64 of word m / 64)
    std::atomic<uint64_t> sleeping[(MAX_WORKERS + 1) / 64] = {};
    std::atomic<bool> stopping{false};
    std::atomic<double> spin_seconds{1e-3};
    long owner_process = 0; // the process that started the workers: a forked child has none
    mutable std::mutex sleep_mutex;
    std::condition_variable wake, ended;
};

// The team held for a run of loops with the calling thread's own work between them, on one
// dispatch: a Newton solve of one branch length (or a pass over every branch) asks for a loop at
// every step, each too short to pay for a dispatch of its own and for workers that leave between
// the loops. On this kind of machine a cache line moving between two cores costs about a
// microsecond, as much as a tenth of a loop, so a loop costs two such moves and no more: member 0
// writes the loop on one line that every member reads, and every member writes, on a line of its
// own, that it is done; no member waits for another's claim and none takes another's work.
//
// Loop k runs task(m, members) exactly once for every m in [0, members): on member m's thread
// when member m has come to the team, else on the calling thread after its own part. A member
// that comes promises, on its own line, to run the next loop; from then on it runs every loop
// (the calling thread waits for it) and writes its line once per loop. A member that has not
// come has its part taken by the calling thread with one exchange on that member's line, which
// the member, when it comes, reads as done; so every part keeps its member: what member m wrote
// in one loop is what it reads in the next, from its own cache. A member that has waited for a
// loop longer than the team's spin time (the calling thread busy with work of its own, or kept
// off its core) takes its promise back and leaves, to sleep with the process's idle team: the
// calling thread runs its parts with no wait, and the next loop calls the member back, which
// promises again when it comes. A held team that the caller leaves idle keeps no core.
class HeldTeam {
public:
    // The most members a held team uses: the others of a larger team stay out.
    static constexpr int MAX_MEMBERS = 64;

    // Runs main() on the calling thread with the team held for `members`. When the team cannot
    // be held (taken, one member, inside an OpenMP region, already held on this thread) main()
    // runs as it is and current() stays what it was.
    template <class Main> static void run(int members, Main &&main) {
        if (members <= 1 || current()) {
            main();
            return;
        }
        HeldTeam held;
        SpinTeam::shared().run(members, [&](int member, int count) {
            if (count == 1) {
                main();
                return;
            }
            if (member != 0) {
                if (member < MAX_MEMBERS)
                    held.serve(member);
                return;
            }
            held.members_ = count < MAX_MEMBERS ? count : MAX_MEMBERS;
            held.open();
            try {
                main();
            } catch (...) {
                held.close();
                throw;
            }
            held.close();
        });
    }

    // The team held on this thread, or null.
    static HeldTeam *current();
    int members() const { return members_; }

    // Runs task(m, members) once for every part m (see above) and returns when all are done:
    // part 0 on the calling thread, the others on their members' threads or, for a member that
    // has not come, on the calling thread after part 0. What the parts wrote is then there for
    // the calling thread to read.
    template <class Task> void loop(Task &&task) {
        loop(task, [](int) {});
    }

    // The same, and done(m) on the calling thread for every part m in order, as soon as parts
    // 0 .. m are all done: what follows a loop and reads the parts in order (a sum in pattern
    // order) runs while the calling thread waits for the later parts, instead of after them.
    // done must not throw; after a part that threw no done() is called.
    template <class Task, class Done> void loop(Task &&task, Done &&done) {
        using TaskType = std::remove_reference_t<Task>;
        using DoneType = std::remove_reference_t<Done>;
        struct Call {
            static void invoke(void *context, int member, int count) {
                (*static_cast<TaskType *>(context))(member, count);
            }
        };
        struct After {
            static void invoke(void *context, int member, int) { (*static_cast<DoneType *>(context))(member); }
        };
        begin(&Call::invoke, &task);
        try {
            task(0, members_);
        } catch (...) {
            end(nullptr, nullptr);
            throw;
        }
        end(&After::invoke, &done);
    }

    HeldTeam(const HeldTeam &) = delete;
    HeldTeam &operator=(const HeldTeam &) = delete;

private:
    using Invoke = void (*)(void *, int, int);
    HeldTeam() = default;
    void open();
    void close();
    void begin(Invoke invoke, void *context);
    // Waits for the members that promised the loop and runs the parts of the others; with
    // `after`, calls it for every part in order once that part and those before it are done.
    void end(Invoke after, void *after_context);
    void serve(int member);
    // Waits for an offer past `seen` (or the team's end) for the spin time at most; the offer last
    // read.
    uint64_t spinFor(uint64_t seen, double spin_seconds) const;

    // The loop on offer: its number << 1, and 1 once the team is let go. The loop's task and
    // the team's size share its line: a member that reads the offer has them too.
    alignas(64) std::atomic<uint64_t> offer{0};
    Invoke invoke_ = nullptr;
    void *context_ = nullptr;
    int members_ = 1;
    uint64_t loop_ = 0; // the loop on offer (member 0's copy)
    uint64_t departures_seen_ = 0; // member 0's count of departures it recalled
    // members that left the team for want of a loop, counted as they leave
    alignas(64) std::atomic<uint64_t> departures_{0};
    HeldTeam *saved_ = nullptr;
    // Member m's line: the last loop whose part m is done << 1, and 1 when member m has
    // promised the loop after it. Written by member m, or once by member 0 when it takes the
    // part of a member that has not come.
    struct alignas(64) Line {
        std::atomic<uint64_t> state{0};
    };
    Line lines_[MAX_MEMBERS];
};

// Keeps the OpenMP regions of the calling thread on that thread alone while it lives: a thread
// that runs work side by side with others (a worker tree's thread) would
// otherwise start an OpenMP team of its own at its first region, as large as the run's, whose
// threads stay (and spin) as long as it does. The count the thread had comes back at the end.
class OpenMPAlone {
public:
    OpenMPAlone();
    ~OpenMPAlone();
    OpenMPAlone(const OpenMPAlone &) = delete;
    OpenMPAlone &operator=(const OpenMPAlone &) = delete;

private:
    int saved_;
};

#endif
