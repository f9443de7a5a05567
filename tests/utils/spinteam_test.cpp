// The kernels' thread team: awake members each run a loop once, member 0 on the calling thread;
// a loop asked for inside an OpenMP region, inside another loop or while another thread holds
// the team runs alone on its caller; idle workers go to sleep and wake for the next loop; an
// exception of member 0 reaches the caller; a forked child starts a team of its own.
#include <gtest/gtest.h>

#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utils/spinteam.h"

namespace {

// Waits up to ten seconds for `done`, polling.
template <class Done> bool eventually(Done done) {
    for (int k = 0; k < 10000 && !done(); k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Sum over members of (member + 1) x loop, for `loops` loops of `members`.
long expected_sum(int members, int loops) {
    long sum = 0;
    for (int loop = 0; loop < loops; loop++)
        for (int m = 0; m < members; m++)
            sum += (m + 1) * static_cast<long>(loop);
    return sum;
}

// A loop of `members` whose member 0 waits (ten seconds at most) until all have arrived;
// returns how many did.
int loop_of_all(SpinTeam &team, int members) {
    std::atomic<int> arrived{0};
    team.run(members, [&](int member, int count) {
        arrived++;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (member == 0 && arrived.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    return arrived.load();
}

// CPU seconds of the whole process so far, every thread's user and system time.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

} // namespace

// Member 0 holds each loop open until the others arrived (or ten seconds passed): awake
// workers all take part, each on a thread of its own, once.
TEST(SpinTeam, AwakeWorkersAllTakePartMemberZeroOnTheCaller) {
    SpinTeam &team = SpinTeam::shared();
    for (int members : {2, 8, 3, 5}) {
        std::atomic<long> sum{0};
        std::vector<std::atomic<int>> runs(members);
        const int loops = 500;
        for (int loop = 0; loop < loops; loop++) {
            std::vector<std::thread::id> ids(members);
            std::atomic<int> arrived{0};
            int seen_count = -1;
            team.run(members, [&](int member, int count) {
                ids[member] = std::this_thread::get_id();
                runs[member]++;
                sum += (member + 1) * static_cast<long>(loop);
                arrived++;
                if (member != 0)
                    return;
                seen_count = count;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (arrived.load() < count && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            });
            ASSERT_EQ(seen_count, members);
            ASSERT_EQ(arrived.load(), members) << "loop " << loop;
            ASSERT_EQ(ids[0], std::this_thread::get_id());
            ASSERT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), static_cast<size_t>(members));
        }
        EXPECT_EQ(sum.load(), expected_sum(members, loops)) << members << " members";
        for (int m = 0; m < members; m++)
            EXPECT_EQ(runs[m].load(), loops) << "member " << m << " of " << members;
    }
    EXPECT_GE(team.workers(), 7);
}

// Work shared out as members come: member 0 alone does what nobody else took, and a worker
// that arrives after member 0 is done stays out of the loop, whose data may be gone.
std::atomic<int> last_returned_loop{-1};

TEST(SpinTeam, WorkNobodyElseTookIsMemberZerosAndLateWorkersStayOut) {
    SpinTeam &team = SpinTeam::shared();
    std::atomic<int> late{0};
    for (int loop = 0; loop < 3000; loop++) {
        const int items = 1 + loop % 50;
        std::vector<std::atomic<int>> done(items);
        std::atomic<int> next{0};
        team.run(8, [&, loop](int, int) {
            if (last_returned_loop.load() >= loop)
                late++;
            for (int k; (k = next.fetch_add(1)) < items;)
                done[k]++;
        });
        last_returned_loop = loop;
        for (int k = 0; k < items; k++)
            ASSERT_EQ(done[k].load(), 1) << "item " << k << " of loop " << loop;
    }
    EXPECT_EQ(late.load(), 0);
}

TEST(SpinTeam, LoopsThatCannotHaveTheTeamRunAloneOnTheirCaller) {
    SpinTeam &team = SpinTeam::shared();
    // one member asked for
    int calls = 0;
    team.run(1, [&](int member, int count) { calls += member == 0 && count == 1; });
    EXPECT_EQ(calls, 1);

    // inside an active OpenMP region: each thread's loop on that thread alone
    std::atomic<int> alone{0}, wrong{0}, region_threads{0};
#pragma omp parallel num_threads(4)
    {
        const std::thread::id self = std::this_thread::get_id();
#pragma omp single
        region_threads = omp_get_num_threads();
        team.run(4, [&](int member, int count) {
            if (member == 0 && count == 1 && std::this_thread::get_id() == self)
                alone++;
            else
                wrong++;
        });
    }
    ASSERT_GT(region_threads.load(), 1);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(alone.load(), region_threads.load());

    // a loop inside a member's task
    std::atomic<int> outer_members{0}, inner_alone{0}, inner_members{0};
    team.run(4, [&](int, int) {
        outer_members++;
        team.run(4, [&](int member, int count) {
            inner_members++;
            inner_alone += member == 0 && count == 1;
        });
    });
    EXPECT_GE(outer_members.load(), 1);
    EXPECT_EQ(inner_members.load(), outer_members.load());
    EXPECT_EQ(inner_alone.load(), outer_members.load());

    // two threads asking at once, many times: every loop covers all its members exactly once
    std::atomic<long> covered[2] = {{0}, {0}};
    std::atomic<int> bad{0};
    auto caller = [&](int which) {
        for (int loop = 0; loop < 3000; loop++) {
            std::vector<int> hits(6, 0);
            std::mutex hits_mutex;
            int members = 0;
            team.run(6, [&](int member, int count) {
                std::lock_guard<std::mutex> lock(hits_mutex);
                hits[member]++;
                if (member == 0)
                    members = count;
            });
            if (members != 1 && members != 6)
                bad++;
            for (int m = 0; m < 6; m++)
                if (hits[m] > (m < members ? 1 : 0) || hits[0] != 1)
                    bad++;
            covered[which] += members;
        }
    };
    std::thread first(caller, 0), second(caller, 1);
    first.join();
    second.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(covered[0].load() + covered[1].load(), 6000); // at least one member a loop
}

TEST(SpinTeam, IdleWorkersSleepAndWakeForTheNextLoop) {
    SpinTeam &team = SpinTeam::shared();
    const double spin = team.spinSeconds();
    team.setSpinSeconds(1e-4);
    ASSERT_EQ(loop_of_all(team, 4), 4);
    EXPECT_TRUE(eventually([&] { return team.sleepingWorkers() == team.workers(); }))
        << team.sleepingWorkers() << " of " << team.workers() << " asleep";
    // a loop for a sleeping team wakes it; so does one after workers were kept awake
    for (int k = 0; k < 20; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (k % 2)
            team.keepAwake();
        EXPECT_EQ(loop_of_all(team, 4), 4) << "loop " << k;
    }
    team.setSpinSeconds(spin);
}

// Loops of a small team, one after another, leave the workers beyond it to sleep, and none of
// them wakes for those loops or for a call that keeps that team awake; a loop of the whole
// team then has every worker again.
TEST(SpinTeam, WorkersBeyondASmallTeamSleepThroughItsLoops) {
    SpinTeam &team = SpinTeam::shared();
    const double spin = team.spinSeconds();
    team.setSpinSeconds(1e-4);
    ASSERT_EQ(loop_of_all(team, 5), 5);
    // every worker but member 1
    auto beyond_asleep = [&] {
        for (int m = 2; m <= team.workers(); m++)
            if (!team.asleep(m))
                return false;
        return true;
    };
    std::atomic<int> strangers{0};
    auto small_loop = [&] {
        team.run(2, [&](int member, int) {
            if (member > 1)
                strangers++;
        });
    };
    // up to ten seconds of back-to-back loops of two, until the others are all asleep
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!beyond_asleep() && std::chrono::steady_clock::now() < deadline)
        small_loop();
    EXPECT_TRUE(beyond_asleep()) << team.sleepingWorkers() << " of " << team.workers() << " workers asleep";
    // asleep they stay while the small loops go on, kept awake for that team between them:
    // none is woken by one
    int woken = 0;
    for (int k = 0; k < 2000; k++) {
        small_loop();
        team.keepAwake(2);
        if (k % 2 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        woken += !beyond_asleep();
    }
    EXPECT_EQ(woken, 0) << "loops after which a worker beyond the team was awake";
    EXPECT_EQ(strangers.load(), 0);
    EXPECT_EQ(loop_of_all(team, 5), 5);
    team.setSpinSeconds(spin);
}

TEST(SpinTeam, AnExceptionOfMemberZeroReachesTheCallerAfterTheOthersEnd) {
    SpinTeam &team = SpinTeam::shared();
    std::atomic<int> arrived{0}, others{0};
    EXPECT_THROW(team.run(4,
                          [&](int member, int) {
                              arrived++;
                              if (member == 0) {
                                  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                  while (arrived.load() < 4 && std::chrono::steady_clock::now() < deadline)
                                      std::this_thread::yield();
                                  throw std::runtime_error("member 0");
                              }
                              std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              others++;
                          }),
                 std::runtime_error);
    EXPECT_EQ(arrived.load(), 4);
    EXPECT_EQ(others.load(), 3);
    // the team is free again
    int members = 0;
    team.run(4, [&](int member, int count) {
        if (member == 0)
            members = count;
    });
    EXPECT_EQ(members, 4);
}

TEST(SpinTeam, AForkedChildRunsLoopsOnATeamOfItsOwn) {
    SpinTeam &team = SpinTeam::shared();
    team.run(4, [](int, int) {});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> ran{0};
        int members = 0;
        for (int loop = 0; loop < 100; loop++)
            team.run(4, [&](int member, int count) {
                ran++;
                if (member == 0)
                    members = count;
            });
        _exit(ran.load() >= 100 && ran.load() <= 400 && members == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A held team runs many loops on one dispatch: in each, every part runs exactly once, and
// what the parts wrote is there for member 0 when loop() returns (plain writes, read on the
// calling thread between the loops). A member that came runs its own part in every later loop,
// on a thread of its own that stays the part's; the part of a member that has not come yet runs
// on the calling thread (workers asleep at the start: the first loops take their parts). The
// team is current on the calling thread only while main runs; a run asked for inside it runs
// main inline.
TEST(HeldTeam, EveryPartRunsOnceAndKeepsItsMemberOnceItCame) {
    SpinTeam &team = SpinTeam::shared();
    const double spin = team.spinSeconds();
    for (int members : {2, 4, 3}) {
        SCOPED_TRACE(std::to_string(members) + " members");
        // Whether a sleeping worker wakes before member 0 ends the first loop is up to the
        // scheduler (a slow build, or a worker woken alone, can let every worker come in
        // time), so the team is held again until some part was seen taken by the caller.
        int taken_by_caller = 0;
        for (int attempt = 0; attempt < 200 && taken_by_caller == 0; attempt++) {
            // every worker asleep: the first loop cannot wait for them
            team.setSpinSeconds(0.0);
            ASSERT_TRUE(eventually([&] { return team.sleepingWorkers() == team.workers(); }));
            // then a spin time no wait between two loops reaches, even on a slow build: a
            // member that came keeps waiting for the next loop rather than giving its part back
            team.setSpinSeconds(10.0);
            std::vector<long> written(members, 0);
            std::vector<int> runs(members, 0);
            std::vector<std::thread::id> threads(members), owner(members);
            int wrong_sums = 0, wrong_runs = 0, nested_inline = 0, owner_changes = 0;
            int loops_all_own = 0;
            HeldTeam *seen = nullptr;
            EXPECT_EQ(HeldTeam::current(), nullptr);
            const std::thread::id caller = std::this_thread::get_id();
            HeldTeam::run(members, [&] {
                seen = HeldTeam::current();
                ASSERT_NE(seen, nullptr);
                EXPECT_EQ(seen->members(), members);
                HeldTeam::run(members, [&] { nested_inline += HeldTeam::current() == seen; });
                // until every member came (ten seconds at most), then 200 loops more
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                int after_all_came = 0;
                for (int loop = 1; after_all_came < 200 && std::chrono::steady_clock::now() < deadline; loop++) {
                    std::fill(written.begin(), written.end(), 0);
                    std::fill(runs.begin(), runs.end(), 0);
                    seen->loop([&](int member, int count) {
                        EXPECT_EQ(count, members);
                        threads[member] = std::this_thread::get_id();
                        runs[member]++;
                        // the others write last, after member 0 is done with its own part
                        if (member != 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(20));
                        written[member] = (member + 1) * static_cast<long>(loop);
                    });
                    long sum = 0;
                    for (long w : written)
                        sum += w;
                    wrong_sums += sum != expected_sum(members, loop + 1) - expected_sum(members, loop);
                    wrong_runs += std::count(runs.begin(), runs.end(), 1) != members;
                    EXPECT_EQ(threads[0], caller);
                    int own = 0;
                    for (int m = 1; m < members; m++) {
                        if (threads[m] == caller) {
                            taken_by_caller++;
                            // a member that came never gives its part back
                            owner_changes += owner[m] != std::thread::id();
                            continue;
                        }
                        own++;
                        if (owner[m] == std::thread::id())
                            owner[m] = threads[m];
                        owner_changes += owner[m] != threads[m];
                    }
                    if (after_all_came > 0 || own == members - 1)
                        after_all_came++;
                    loops_all_own += own == members - 1;
                }
                EXPECT_EQ(after_all_came, 200);
            });
            EXPECT_EQ(HeldTeam::current(), nullptr);
            EXPECT_EQ(nested_inline, 1);
            EXPECT_EQ(wrong_sums, 0);
            EXPECT_EQ(wrong_runs, 0);
            EXPECT_EQ(owner_changes, 0);
            EXPECT_EQ(loops_all_own, 200);
            EXPECT_EQ(std::set<std::thread::id>(owner.begin() + 1, owner.end()).size(), size_t(members - 1));
        }
        EXPECT_GT(taken_by_caller, 0);
    }
    team.setSpinSeconds(spin);
}

// A loop with a done callback hands every part to it exactly once, in part order, on the
// calling thread, and only once that part and every part before it are done: the later members
// finish first here (the earlier ones sleep longer), and the parts of members that have not
// come yet (workers asleep at the start) are taken by the caller, so both paths are seen.
TEST(HeldTeam, DoneTakesThePartsInOrderOnceEachAndThoseBeforeItAreDone) {
    SpinTeam &team = SpinTeam::shared();
    const double spin = team.spinSeconds();
    for (int members : {2, 5}) {
        SCOPED_TRACE(std::to_string(members) + " members");
        team.setSpinSeconds(0.0);
        ASSERT_TRUE(eventually([&] { return team.sleepingWorkers() == team.workers(); }));
        team.setSpinSeconds(10.0);
        int wrong_order = 0, early = 0, off_caller = 0, loops_with_helpers = 0;
        const std::thread::id caller = std::this_thread::get_id();
        HeldTeam::run(members, [&] {
            HeldTeam *held = HeldTeam::current();
            ASSERT_NE(held, nullptr);
            for (int loop = 0; loop < 300; loop++) {
                std::vector<std::atomic<int>> finished(members);
                std::vector<int> order;
                std::atomic<int> helped{0};
                held->loop(
                    [&](int member, int) {
                        if (std::this_thread::get_id() != caller)
                            helped++;
                        std::this_thread::sleep_for(std::chrono::microseconds(5 * (members - member)));
                        finished[member].store(1, std::memory_order_release);
                    },
                    [&](int part) {
                        off_caller += std::this_thread::get_id() != caller;
                        for (int m = 0; m <= part; m++)
                            early += finished[m].load(std::memory_order_acquire) == 0;
                        order.push_back(part);
                    });
                std::vector<int> expected(members);
                for (int m = 0; m < members; m++)
                    expected[m] = m;
                wrong_order += order != expected;
                loops_with_helpers += helped.load() > 0;
            }
        });
        EXPECT_EQ(wrong_order, 0);
        EXPECT_EQ(early, 0);
        EXPECT_EQ(off_caller, 0);
        EXPECT_GT(loops_with_helpers, 0);
    }
    team.setSpinSeconds(spin);
}

// A held team that cannot be had runs main as it is, with no team current: one member, or a
// team another loop holds. An exception of main reaches the caller, and the team is free again.
TEST(HeldTeam, NoTeamToHoldRunsMainAloneAndAnExceptionLetsTheTeamGo) {
    int alone = 0;
    HeldTeam::run(1, [&] { alone += HeldTeam::current() == nullptr; });
    SpinTeam::shared().run(3, [&](int member, int) {
        if (member == 0)
            HeldTeam::run(3, [&] { alone += HeldTeam::current() == nullptr; });
    });
    EXPECT_EQ(alone, 2);
    EXPECT_THROW(HeldTeam::run(4, [] {
                     HeldTeam::current()->loop([](int, int) {});
                     throw std::runtime_error("main failed");
                 }),
                 std::runtime_error);
    EXPECT_EQ(HeldTeam::current(), nullptr);
    int members = 0;
    SpinTeam::shared().run(4, [&](int member, int count) {
        if (member == 0)
            members = count;
    });
    EXPECT_EQ(members, 4);
}

// A held team whose caller works alone for a while (or waits) keeps no core: its members spin
// for the team's spin time at most, then leave to sleep, and the caller runs the parts of those
// that left with no wait; the next loops call them back, and every part of every loop still
// runs once.
TEST(HeldTeam, MembersLeftWaitingSleepAndComeBackForLaterLoops) {
    SpinTeam &team = SpinTeam::shared();
    const double spin = team.spinSeconds();
    team.setSpinSeconds(1e-4);
    const int members = 4;
    int wrong_runs = 0;
    std::set<std::thread::id> helpers;
    double idle_cpu = -1.0, idle_wall = 0.0;
    HeldTeam::run(members, [&] {
        HeldTeam *held = HeldTeam::current();
        ASSERT_NE(held, nullptr);
        auto loop = [&] {
            std::vector<int> runs(members, 0);
            std::vector<std::thread::id> threads(members);
            held->loop([&](int member, int) {
                runs[member]++;
                threads[member] = std::this_thread::get_id();
            });
            wrong_runs += std::count(runs.begin(), runs.end(), 1) != members;
            for (int m = 1; m < members; m++)
                if (threads[m] != std::this_thread::get_id())
                    helpers.insert(threads[m]);
        };
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            // loops until a member served one (ten seconds at most), then 50 more
            helpers.clear();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (helpers.empty() && std::chrono::steady_clock::now() < deadline)
                loop();
            for (int k = 0; k < 50; k++)
                loop();
            EXPECT_FALSE(helpers.empty()) << "no member came back";
            // the caller busy with nothing for 300 ms: the members' share of it is their spin
            const auto from = std::chrono::steady_clock::now();
            const double cpu_from = process_cpu_seconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            idle_cpu = std::max(idle_cpu, process_cpu_seconds() - cpu_from);
            idle_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        }
    });
    team.setSpinSeconds(spin);
    EXPECT_EQ(wrong_runs, 0);
    // three spinning members would take up to three times the wall time
    EXPECT_LT(idle_cpu, 0.1 * idle_wall) << idle_cpu << " CPU seconds in " << idle_wall << " s";
}
