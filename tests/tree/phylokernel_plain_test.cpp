// The kernel helpers and the binder of one instruction-set unit (vector type Vec1d).
#include "utils/simd/vec1d.h"

#include "tests/tree/phylokernel_helpers_checks.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

bool unit_runs_here() {
    __builtin_cpu_init();
    return true;
}

TEST_F(KernelHelpers, ExponentialAndLogarithmEdges) { helper_checks::check_exp_log_edges<Vec1d>(); }

TEST_F(KernelHelpers, BinderTable) { helper_checks::check_binder<Vec1d, false>(0); }

TEST_F(KernelHelpers, SummationOrders) { helper_checks::check_summation_orders<Vec1d>(); }

TEST_F(KernelHelpers, RescalingRule) { helper_checks::check_rescaling_rule<Vec1d>(); }

// A loop runs on the calling thread or on the tree's whole team, never on a team in between
// (the runtime would end the threads left out and start them again for the next whole team).
TEST(KernelThreads, TeamIsTheCallingThreadOrAllThreads) {
    struct Case {
        int threads;
        double per_thread, work;
        int team;
    };
    for (const Case &c : std::vector<Case>{{8, 1e5, 7.99e5, 1},
                                           {8, 1e5, 8e5, 8},
                                           {8, 1e5, 1e12, 8},
                                           {4, 1e5, 3e5, 1},
                                           {4, 1e5, 4e5, 4},
                                           {8, 0.0, 1.0, 8},
                                           {1, 1e5, 1e12, 1},
                                           {0, 1e5, 1e12, 1}})
        EXPECT_EQ(PhyloTree::KernelTeamClock::base(c.threads, c.per_thread, c.work), c.team)
            << c.threads << " threads, " << c.per_thread << " per thread, work " << c.work;
}

// How the team clock moves the bar: tests/tree/kernelteamclock_test.cpp.

// Every packet runs exactly once; a thread held back in one packet has its other packets taken
// by the rest of the team, so the call does not wait for it. The slot of a running packet is
// its thread's: no two packets running at once share one (they share its scratch area).
TEST(KernelThreads, PacketsOfAHeldThreadAreTakenByTheOthers) {
    for (int team : {2, 4}) {
        const int packets = 4 * team;
        std::vector<std::atomic<int>> runs(packets), in_use(team);
        for (auto &r : runs)
            r = 0;
        for (auto &u : in_use)
            u = 0;
        std::atomic<int> done(0), shared_slots(0), wrong_slots(0);
        bool waited_out = false;
        // the thread each slot was first seen on: a slot belongs to one thread, and the
        // calling thread has slot 0
        std::mutex owners_mutex;
        std::map<int, std::thread::id> slot_thread{{0, std::this_thread::get_id()}};
        run_packets(team, packets, [&](int packet, int slot) {
            runs[packet]++;
            bool owned = slot >= 0 && slot < team;
            if (owned) {
                std::lock_guard<std::mutex> lock(owners_mutex);
                auto known = slot_thread.emplace(slot, std::this_thread::get_id()).first;
                owned = known->second == std::this_thread::get_id();
                for (auto &other : slot_thread)
                    owned = owned && (other.first == slot || other.second != std::this_thread::get_id());
            }
            if (!owned) {
                wrong_slots++;
                return;
            }
            if (in_use[slot].exchange(1) != 0)
                shared_slots++;
            if (packet == 0) {
                // Held until every other packet ran, its own later ones included; without
                // taking, those would wait for this thread and the deadline would end it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (done.load() < packets - 1 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                waited_out = done.load() < packets - 1;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            in_use[slot] = 0;
            done++;
        });
        EXPECT_FALSE(waited_out) << team << " threads";
        EXPECT_EQ(wrong_slots.load(), 0);
        EXPECT_EQ(shared_slots.load(), 0);
        for (int p = 0; p < packets; p++)
            EXPECT_EQ(runs[p].load(), 1) << "packet " << p << " of " << packets;
    }
    // one thread: the packets in order on the calling thread, in slot 0
    std::vector<int> order;
    run_packets(1, 3, [&](int packet, int slot) {
        EXPECT_EQ(omp_get_thread_num(), 0);
        EXPECT_EQ(slot, 0);
        order.push_back(packet);
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}
