// The kernels' choice between the calling thread and the whole team, driven by made-up loop
// times: which loops sample the one-thread rate, how windows of team loops move the bar, and
// when a loop held back by the bar tries the team again.
#include <gtest/gtest.h>

#include <vector>

#include "tree/phylotree.h"

namespace {

using Clock = PhyloTree::KernelTeamClock;

constexpr int kThreads = 8;
constexpr double kPerThread = 4000.0;
constexpr double kWork = 1e6;   // enough for eight threads by the base rule
constexpr double kRate = 1e10;  // multiply-adds per second of the made-up thread
constexpr double kAlone = kWork / kRate;

// One loop: the clock's choice, then its time recorded as `seconds(team)`.
template <class Seconds> int loop(Clock &clock, double work, Seconds seconds) {
    const int team = clock.team(kThreads, kPerThread, work);
    clock.record(team, work, seconds(team));
    return team;
}

// A clock that knows the rate: its first eligible loop is the sample that measures it.
Clock clock_with_rate() {
    Clock clock;
    EXPECT_EQ(loop(clock, kWork, [](int) { return kAlone; }), 1);
    EXPECT_DOUBLE_EQ(clock.serial_rate, kRate);
    return clock;
}

// Team loops that take `share` of one thread's time each, n of them; returns their teams.
std::vector<int> team_loops(Clock &clock, int n, double share) {
    std::vector<int> teams;
    for (int k = 0; k < n; k++)
        teams.push_back(loop(clock, kWork, [&](int team) { return team == 1 ? kAlone : share * kAlone; }));
    return teams;
}

} // namespace

// What the clock is for: a team that costs more than one thread stops being chosen, and a team
// that gains keeps being chosen, with one-thread samples now and then in both cases so that the
// choice can change when the machine does. Loops whose work is below the base bar never take
// the team, and without a threshold or with one thread there is nothing to choose.
TEST(KernelTeamClock, ATeamSlowerThanOneThreadStopsBeingChosen) {
    struct Case {
        const char *what;
        double share;            // of one thread's time, per team loop
        double most_team_share;  // at most this share of the later loops take the team
        double least_team_share; // at least this share
    };
    for (const Case &c : std::vector<Case>{{"slower", 1.5, 0.1, 0.0},
                                           {"much slower", 3.0, 0.1, 0.0},
                                           {"faster", 0.3, 1.0, 0.9},
                                           {"a little faster", 0.8, 1.0, 0.9}}) {
        Clock clock = clock_with_rate();
        std::vector<int> teams = team_loops(clock, 4000, c.share);
        int team = 0, alone = 0;
        for (size_t k = 2000; k < teams.size(); k++)
            (teams[k] == kThreads ? team : alone)++;
        const double share = double(team) / double(team + alone);
        EXPECT_LE(share, c.most_team_share) << c.what;
        EXPECT_GE(share, c.least_team_share) << c.what;
        // now and then both: a team that gains is sampled against one thread, one that loses
        // is tried again
        EXPECT_GT(team, 0) << c.what;
        EXPECT_GT(alone, 0) << c.what;
    }

    // a loop below the base bar runs alone
    Clock other = clock_with_rate();
    for (int k = 0; k < 100; k++)
        EXPECT_EQ(loop(other, kPerThread * kThreads / 2, [](int) { return 1e-6; }), 1);

    // no threshold, or one thread: never a sample
    Clock none;
    for (int k = 0; k < 100; k++) {
        EXPECT_EQ(none.team(kThreads, 0.0, 1.0), kThreads);
        EXPECT_EQ(none.team(1, kPerThread, 1e12), 1);
    }
}

// Team loops are judged 32 at a time by their sum, so one loop that waited long for a woken
// thread weighs what it cost, no more.
TEST(KernelTeamClock, WindowsOfTeamLoopsMoveTheBar) {
    struct Case {
        const char *what;
        std::vector<double> shares; // of one thread's time, per team loop of the window
        double penalty_after;       // from 1, or from 64 where `from` says so
        double from;
    };
    std::vector<double> slower(32, 1.2), much_slower(32, 2.5), gained(32, 0.45), some_gain(32, 0.6);
    std::vector<double> one_stall(32, 0.2);
    one_stall[17] = 30.0; // 31 x 0.2 + 30 = 36.2 > 32: the window lost time
    std::vector<double> short_stall(32, 0.2);
    short_stall[5] = 10.0; // 31 x 0.2 + 10 = 16.2: more than half of one thread's time, bar stays
    for (const Case &c : std::vector<Case>{{"slower", slower, 2.0, 1.0},
                                           {"more than twice slower", much_slower, 32.0, 1.0},
                                           {"twice slower at the top", much_slower, 1024.0, 64.0},
                                           {"one long stall", one_stall, 2.0, 1.0},
                                           {"a short stall", short_stall, 64.0, 64.0},
                                           {"gained more than half", gained, 32.0, 64.0},
                                           {"gained less than half", some_gain, 64.0, 64.0},
                                           {"gained at the bottom", gained, 1.0, 1.0}}) {
        Clock clock = clock_with_rate();
        clock.penalty = c.from;
        // a bar this high would hold the loops back: give them the work to clear it
        const double work = kWork * c.from;
        for (size_t k = 0; k < c.shares.size(); k++) {
            EXPECT_EQ(clock.penalty, c.from) << c.what << ": judged before the window was full";
            const int team = clock.team(kThreads, kPerThread, work);
            ASSERT_EQ(team, kThreads) << c.what;
            clock.record(team, work, c.shares[k] * work / kRate);
        }
        EXPECT_EQ(clock.penalty, c.penalty_after) << c.what;
        EXPECT_EQ(clock.window_loops, 0u) << c.what;
    }
}

TEST(KernelTeamClock, HeldLoopsTryTheTeamOnlyAsOftenAsItCosts) {
    Clock clock = clock_with_rate();
    team_loops(clock, 32, 1.5); // a slow window: the bar doubles
    ASSERT_EQ(clock.penalty, 2.0);
    // below the raised bar (2 x 4000 x 8 = 64000), above the base one: held, a sample each, and
    // the 16th tries the team
    const double held_work = 5e4, held_alone = held_work / clock.serial_rate;
    std::vector<int> teams;
    for (int k = 0; k < 16; k++)
        teams.push_back(loop(clock, held_work, [&](int team) { return team == 1 ? held_alone : 20.3 * held_alone; }));
    for (int k = 0; k < 15; k++)
        EXPECT_EQ(teams[k], 1) << "held loop " << k;
    EXPECT_EQ(teams[15], kThreads);
    // that try lost 19.3 one-thread times: the next waits for 16 x 19.3 = 308.8 held ones
    EXPECT_DOUBLE_EQ(clock.try_loss, 19.3 * held_alone);
    int next_try = 0;
    for (int k = 1; k <= 400 && !next_try; k++)
        if (loop(clock, held_work, [&](int team) { return team == 1 ? held_alone : 0.2 * held_alone; }) == kThreads)
            next_try = k;
    EXPECT_EQ(next_try, 309);
    // the try gained: the next comes after 16 held loops again
    EXPECT_EQ(clock.try_loss, 0.0);
    for (int k = 1; k <= 16; k++)
        EXPECT_EQ(loop(clock, held_work, [&](int team) { return team == 1 ? held_alone : 0.2 * held_alone; }),
                  k == 16 ? kThreads : 1)
            << "held loop " << k;
    // a loop with the work to clear the raised bar takes the team without waiting
    EXPECT_EQ(clock.team(kThreads, kPerThread, 2 * 64000.0), kThreads);
    // a new team size starts afresh, keeping the rate
    const double rate = clock.serial_rate;
    clock.resetTeam();
    EXPECT_EQ(clock.penalty, 1.0);
    EXPECT_EQ(clock.serial_rate, rate);
    EXPECT_EQ(clock.team(kThreads, kPerThread, held_work), kThreads);
}

// Loops kept on one thread keep the team's workers spinning only just before team loops: the
// one-thread sample between team loops and the last held loop before a try. Loops too small
// for the team and loops held back by the bar let the workers sleep.
TEST(KernelTeamClock, OnlyLoopsJustBeforeTheTeamKeepItAwake) {
    Clock clock = clock_with_rate();
    EXPECT_EQ(clock.team(kThreads, kPerThread, 10.0), 1);
    EXPECT_FALSE(clock.team_next) << "a loop below the base bar";
    // fast team loops, with a sample every 64th
    std::vector<bool> awake;
    for (int k = 0; k < 128; k++) {
        const int team = loop(clock, kWork, [](int team) { return team == 1 ? kAlone : 0.3 * kAlone; });
        if (team == 1)
            awake.push_back(clock.team_next);
    }
    ASSERT_EQ(awake.size(), 2u);
    EXPECT_TRUE(awake[0] && awake[1]) << "a sample between team loops";
    // a slow window raises the bar; of the held loops only the last before each try
    team_loops(clock, 64, 1.5);
    ASSERT_GT(clock.penalty, 1.0);
    const double held_work = kPerThread * kThreads * (1.0 + clock.penalty) / 2.0;
    const double held_alone = held_work / clock.serial_rate;
    for (int round = 0; round < 2; round++) {
        std::vector<int> before_try;
        for (int k = 1; k <= 400; k++) {
            const int team = clock.team(kThreads, kPerThread, held_work);
            const bool next = clock.team_next;
            clock.record(team, held_work, team == 1 ? held_alone : (round == 0 ? 3.0 : 0.2) * held_alone);
            if (team == kThreads)
                break;
            if (next)
                before_try.push_back(k);
        }
        // 16 loops to the first try; that try lost two one-thread times: 16 x 2 / 1 = 32 after
        const std::vector<int> expected = {round == 0 ? 15 : 31};
        EXPECT_EQ(before_try, expected) << "round " << round;
    }
}
