// Timing of the benchmarks: one monotonic clock, the seconds since a start, and a loop that
// runs a piece of work a number of times and prints the time per run.
#ifndef MORVANE_BENCH_BENCH_TIMING_H
#define MORVANE_BENCH_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench_timing {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` `repeats` times, prints one line with the microseconds per run (per `unit`) and
// returns the total seconds.
template <typename Work> double measure(const char *what, int repeats, const char *unit, Work work) {
    const auto start = Clock::now();
    for (int i = 0; i < repeats; i++)
        work();
    const double seconds = seconds_since(start);
    std::printf("%-58s %10.2f us/%s\n", what, 1e6 * seconds / repeats, unit);
    return seconds;
}

// The fastest of `rounds` runs of `work` (called with the round number), in seconds: on a
// shared machine the slower runs measure the neighbours.
template <typename Work> double fastest_of(int rounds, Work work) {
    double fastest = 1e300;
    for (int round = 0; round < rounds; round++) {
        const auto start = Clock::now();
        work(round);
        fastest = std::min(fastest, seconds_since(start));
    }
    return fastest;
}

} // namespace bench_timing

#endif
