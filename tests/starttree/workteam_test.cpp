// The threads of a build: every share of every job runs exactly once, whoever takes it; the
// calling thread finishes a job alone when the other threads do not come; sleeping threads wake
// up for the next job; a failure inside the build leaves the region.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "starttree/matrix.h"
#include "starttree/workteam.h"

using namespace StartTree;

namespace {

TEST(WorkTeam, EveryShareOfEveryJobRunsOnce) {
    for (int threads : {1, 2, 4, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // Many jobs one after another, of every size, so that late claims meet new jobs.
        std::vector<std::atomic<int>> visits(300);
        bool allOnce = true;
        with_work_team(threads, [&](WorkTeam &team) {
            EXPECT_EQ(team.size(), threads);
            for (size_t job = 0; job < 2000 && allOnce; ++job) {
                const size_t count = job % 300;
                for (size_t k = 0; k < count; ++k)
                    visits[k] = 0;
                team.forEachShare(count, [&](size_t k) { visits[k].fetch_add(1); });
                for (size_t k = 0; k < count; ++k)
                    if (visits[k].load() != 1) {
                        ADD_FAILURE() << "job " << job << ", share " << k << " ran " << visits[k].load() << " times";
                        allOnce = false;
                        break;
                    }
            }
        });
    }
}

TEST(WorkTeam, TheCallingThreadFinishesAJobAloneWhenNoOtherThreadComes) {
    // A team of four whose other threads never serve: nothing waits for them.
    WorkTeam team(4);
    std::vector<int> visits(1000, 0);
    auto visit = [&](size_t k) { ++visits[k]; };
    team.forEachShare(visits.size(), visit);
    for (size_t k = 0; k < visits.size(); ++k)
        ASSERT_EQ(visits[k], 1) << k;
}

TEST(WorkTeam, SleepingThreadsWakeUpForTheNextJob) {
    std::atomic<int> byOthers{0};
    with_work_team(4, [&](WorkTeam &team) {
        for (int job = 0; job < 3; ++job) {
            // Long enough for the other threads to have gone to sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            byOthers = 0;
            // The calling thread waits (for at most ten seconds) for another thread to take a
            // share: a lost wake-up ends the wait without one.
            team.forEachShare(8, [&](size_t) {
                if (omp_get_thread_num() != 0) {
                    byOthers.fetch_add(1);
                    return;
                }
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (byOthers.load() == 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            });
            EXPECT_GT(byOthers.load(), 0) << "job " << job;
        }
    });
}

TEST(WorkTeam, AFailureInsideTheBuildLeavesTheRegion) {
    EXPECT_THROW(with_work_team(3,
                                [&](WorkTeam &team) {
                                    team.forEachShare(10, [](size_t) {});
                                    throw std::runtime_error("out of memory");
                                }),
                 std::runtime_error);
}

TEST(WorkTeam, TriangleRowsAndBlocksAreVisitedOnceWithAnyThreads) {
    const ParallelismThresholds usual = parallelismThresholds;
    parallelismThresholds = ParallelismThresholds{1, 1};
    for (int threads : {1, 3, 16})
        with_work_team(threads, [&](WorkTeam &team) {
            for (size_t rank : {0, 1, 2, 3, 5, 64, 1001}) {
                SCOPED_TRACE("threads " + std::to_string(threads) + ", rank " + std::to_string(rank));
                std::vector<std::atomic<int>> rows(rank + 1), items(rank + 1);
                for_each_triangle_row(&team, rank, [&](size_t r) { rows[r].fetch_add(1); });
                for_each_block(&team, rank, 3, [&](size_t first, size_t end) {
                    EXPECT_LE(first, end);
                    for (size_t i = first; i < end; ++i)
                        items[i].fetch_add(1);
                });
                for (size_t r = 0; r <= rank; ++r) {
                    EXPECT_EQ(rows[r].load(), r >= 1 && r < rank ? 1 : 0) << "row " << r;
                    EXPECT_EQ(items[r].load(), r < rank ? 1 : 0) << "item " << r;
                }
            }
        });
    parallelismThresholds = usual;
}

} // namespace
