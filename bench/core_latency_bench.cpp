// How long a cache line takes to go from one core to another and back: two threads pinned to
// two cores of the process's affinity set hand a counter to each other through two lines, and
// the time per round trip is printed for every pair (or the pairs of the cores given). A
// kernel loop shared out on the spin team costs at least one such trip (the offer reaches the
// members, their "done" reaches the caller), so this is the floor under the team's gain on
// short loops: a branch's Newton step of a few microseconds cannot be split across cores
// whose round trip is of the same size. Printed beside the thread speed-ups
// (bench/thread_speedup_bench.sh) as their bound.
// Usage: core_latency_bench [round trips per pair] [core ...]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

bool pin(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

struct alignas(64) Line {
    std::atomic<long> value{0};
};

// Nanoseconds per round trip between cores a and b, over `trips` trips.
double round_trip(int a, int b, long trips) {
    Line ping, pong;
    std::atomic<bool> ready{false};
    std::thread partner([&] {
        pin(b);
        ready.store(true, std::memory_order_release);
        for (long i = 1; i <= trips; i++) {
            while (ping.value.load(std::memory_order_acquire) != i) {
            }
            pong.value.store(i, std::memory_order_release);
        }
    });
    pin(a);
    while (!ready.load(std::memory_order_acquire)) {
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= trips; i++) {
        ping.value.store(i, std::memory_order_release);
        while (pong.value.load(std::memory_order_acquire) != i) {
        }
    }
    const auto end = std::chrono::steady_clock::now();
    partner.join();
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(trips);
}

} // namespace

int main(int argc, char **argv) {
    const long trips = argc > 1 ? std::max(1000L, std::atol(argv[1])) : 100000L;
    std::vector<int> cores;
    for (int k = 2; k < argc; k++)
        cores.push_back(std::atoi(argv[k]));
    if (cores.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            std::perror("sched_getaffinity");
            return 1;
        }
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set))
                cores.push_back(c);
    }
    if (cores.size() < 2) {
        std::fprintf(stderr, "core_latency_bench: needs at least two cores\n");
        return 1;
    }
    std::vector<double> trips_ns;
    std::printf("%-10s %14s\n", "cores", "round trip ns");
    for (size_t i = 0; i < cores.size(); i++)
        for (size_t j = i + 1; j < cores.size(); j++) {
            const double ns = round_trip(cores[i], cores[j], trips);
            trips_ns.push_back(ns);
            std::printf("%3d - %-4d %14.0f\n", cores[i], cores[j], ns);
        }
    std::sort(trips_ns.begin(), trips_ns.end());
    std::printf("round trip over %zu pairs: min %.0f ns, median %.0f ns, max %.0f ns\n", trips_ns.size(),
                trips_ns.front(), trips_ns[trips_ns.size() / 2], trips_ns.back());
    return 0;
}
