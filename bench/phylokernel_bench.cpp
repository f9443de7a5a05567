// Partial-likelihood updates per second (pattern x direction x category) of every kernel level
// for DNA+G4 and protein+G4, on 1, 4 and 8 threads, with the arithmetic bound of this machine.
//
// One update of an inner node with two internal children costs, per pattern and category,
// 2 n^2 multiply-adds for the children carried across their branches, n products, and n^2 for
// the return to the eigenbasis: 3 n^2 + n (52 for DNA, 1220 for protein). The bound is
// clock x (doubles per vector x fused multiply-add units) / that count.
//
// Beside them: this machine's own ceilings on the cores the bench runs on. A register-only loop
// of fused multiply-adds on 1, 4 and 8 threads gives the speed-up compute-bound code can have
// (a virtual machine whose cores are shared with other guests may not give 8x even there). The
// memory bandwidth: a triad loop, and a store stream, whose traffic is that of a kernel writing
// its results out of cache, so the store stream's rate over the bytes an update writes bounds
// the updates of data that do not fit in cache. Then the cost of waking a team of threads (an
// empty parallel region, back to back and after the threads went idle, under the
// OMP_WAIT_POLICY the bench runs with), against which the kernels' team-size threshold is set,
// and of an empty loop of the kernels' own spin team, on which their loops run.
#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "tests/tree/phylokernel_checks.h"
#include "utils/spinteam.h"

using namespace kernel_checks;
using bench_timing::fastest_of;
using bench_timing::seconds_since;

namespace {

double clock_ghz() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("cpu MHz", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1)) / 1000.0;
    return 0.0;
}

// A balanced tree of 2^depth leaves with short branches.
std::string balanced(int depth, int &next) {
    if (depth == 0)
        return "seq" + std::to_string(next++) + ":0.05";
    std::string left = balanced(depth - 1, next), right = balanced(depth - 1, next);
    return "(" + left + "," + right + "):0.03";
}

// a[i] = b[i] + 3 c[i] over three arrays of 256 MB on `threads` threads, each thread on its own
// part (first touched by it); bytes per second counting the write-allocate read of a.
double triad_bandwidth(int threads) {
    const long n = 1L << 25;
    std::vector<double> a(n), b(n), c(n);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < n; i++) {
        a[i] = 0.0;
        b[i] = 1.0;
        c[i] = 2.0;
    }
    const double fastest = fastest_of(5, [&](int) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (long i = 0; i < n; i++)
            a[i] = b[i] + 3.0 * c[i];
    });
    if (a[n / 2] != 7.0)
        std::printf("triad: wrong value %g\n", a[n / 2]);
    return 32.0 * static_cast<double>(n) / fastest;
}

// a[i] = i over an array of 256 MB on `threads` threads, each on its own part: the traffic of a
// kernel that writes its results out of cache (each line read for ownership, then written
// back). Bytes written per second, so the write-allocate read is not counted.
double store_bandwidth(int threads) {
    const long n = 1L << 25;
    std::vector<double> a(n);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < n; i++)
        a[i] = 0.0;
    const double fastest = fastest_of(5, [&](int round) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (long i = 0; i < n; i++)
            a[i] = static_cast<double>(i + round);
    });
    if (a[n / 2] != static_cast<double>(n / 2 + 4))
        std::printf("store: wrong value %g\n", a[n / 2]);
    return 8.0 * static_cast<double>(n) / fastest;
}

volatile int wake_sink;

// Median time of an empty region of `threads` threads: back to back (idle is 0), or each after
// `idle` seconds without a region, when threads that do not spin have gone to sleep.
double wake_cost(int threads, double idle) {
    std::vector<double> times;
    for (int round = 0; round < (idle > 0 ? 200 : 5000); round++) {
        if (idle > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(threads)
        wake_sink = omp_get_thread_num();
        times.push_back(seconds_since(start));
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The same for an empty loop of the kernels' spin team, whose member 0 waits until all members
// arrived (after `idle` seconds the workers may sleep).
double spin_team_wake_cost(int threads, double idle) {
    SpinTeam &team = SpinTeam::shared();
    std::vector<double> times;
    for (int round = 0; round < (idle > 0 ? 200 : 5000); round++) {
        if (idle > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        std::atomic<int> arrived{0};
        const auto start = std::chrono::steady_clock::now();
        team.run(threads, [&](int member, int count) {
            arrived++;
            while (member == 0 && arrived.load() < count)
                ;
        });
        times.push_back(seconds_since(start));
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// Ten independent chains of fused multiply-adds on four doubles, in registers only: two pipes
// of four cycles' latency need eight in flight. Returns the sum so the chains are kept.
__attribute__((target("avx,fma"))) double fma_chains(long rounds) {
    const __m256d scale = _mm256_set1_pd(0.999999), shift = _mm256_set1_pd(1e-6);
    __m256d a0 = _mm256_set1_pd(0.0), a1 = _mm256_set1_pd(0.1), a2 = _mm256_set1_pd(0.2), a3 = _mm256_set1_pd(0.3);
    __m256d a4 = _mm256_set1_pd(0.4), a5 = _mm256_set1_pd(0.5), a6 = _mm256_set1_pd(0.6), a7 = _mm256_set1_pd(0.7);
    __m256d a8 = _mm256_set1_pd(0.8), a9 = _mm256_set1_pd(0.9);
    for (long r = 0; r < rounds; r++) {
        a0 = _mm256_fmadd_pd(a0, scale, shift);
        a1 = _mm256_fmadd_pd(a1, scale, shift);
        a2 = _mm256_fmadd_pd(a2, scale, shift);
        a3 = _mm256_fmadd_pd(a3, scale, shift);
        a4 = _mm256_fmadd_pd(a4, scale, shift);
        a5 = _mm256_fmadd_pd(a5, scale, shift);
        a6 = _mm256_fmadd_pd(a6, scale, shift);
        a7 = _mm256_fmadd_pd(a7, scale, shift);
        a8 = _mm256_fmadd_pd(a8, scale, shift);
        a9 = _mm256_fmadd_pd(a9, scale, shift);
    }
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)),
                                      _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a4, a5), _mm256_add_pd(a6, a7)),
                                                    _mm256_add_pd(a8, a9)));
    double lanes[4];
    _mm256_storeu_pd(lanes, sum);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

volatile double fma_sink;

// Double multiply-adds per second of all `threads` threads together, each running the same
// chains (the fastest of three rounds): the ceiling of what compute-bound code gains from
// threads on these cores, whatever their clock does under load.
double fma_rate(int threads) {
    const long rounds = 20000000;
    const double fastest = fastest_of(3, [&](int) {
#pragma omp parallel num_threads(threads)
        {
            const double sum = fma_chains(rounds);
            if (sum == 0.125)
                fma_sink = sum;
        }
    });
    return 40.0 * static_cast<double>(rounds) * threads / fastest;
}

void machine_figures() {
    if (__builtin_cpu_supports("fma")) {
        const double one = fma_rate(1), four = fma_rate(4), eight = fma_rate(8);
        std::printf("register FMA loop: 1 thread %.2f, 4 threads %.2f, 8 threads %.2f G multiply-adds/s "
                    "(speed-up %.2fx on 4, %.2fx on 8)\n",
                    one / 1e9, four / 1e9, eight / 1e9, four / one, eight / one);
    }
    const char *policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("memory bandwidth (triad, write-allocate counted): 1 thread %.1f GB/s, 8 threads %.1f GB/s\n",
                triad_bandwidth(1) / 1e9, triad_bandwidth(8) / 1e9);
    const double store_one = store_bandwidth(1), store_eight = store_bandwidth(8);
    std::printf("store stream (bytes written; each line also read for ownership): 1 thread %.1f GB/s, 8 threads "
                "%.1f GB/s (%.2fx)\n",
                store_one / 1e9, store_eight / 1e9, store_eight / store_one);
    std::printf("waking a team (OMP_WAIT_POLICY=%s), median of empty regions:\n", policy ? policy : "unset");
    for (int threads : {2, 4, 8})
        std::printf("  %d threads: back to back %7.2f us, after 2 ms idle %7.2f us\n", threads,
                    1e6 * wake_cost(threads, 0.0), 1e6 * wake_cost(threads, 0.002));
    std::printf("waking the kernels' spin team (all members arrived), median of empty loops:\n");
    for (int threads : {2, 4, 8})
        std::printf("  %d threads: back to back %7.2f us, after 2 ms idle %7.2f us\n", threads,
                    1e6 * spin_team_wake_cost(threads, 0.0), 1e6 * spin_team_wake_cost(threads, 0.002));
}

void run(int nstates, int patterns, int level, int threads) {
    KernelCase kc;
    kc.nstates = nstates;
    kc.ncat = 4;
    kc.npatterns = patterns;
    int next = 0;
    const int depth = nstates == 4 ? 4 : 3;
    std::string a = balanced(depth, next), b = balanced(depth, next), c = balanced(depth, next);
    kc.newick = "(" + a + "," + b + "," + c + ");";
    kc.nseq = next;
    KernelTree tree(kc, level);
    // the kernels' own choice of how many threads a loop wakes, not the tests' (all of them)
    const double threshold = tree.thread_work_threshold;
    tree.setThreads(threads, threads == 1 ? 1 : 2 * threads);
    tree.thread_work_threshold = threshold;
    auto dirs = tree.allDirections();
    PhyloNeighbor *nei = static_cast<PhyloNeighbor *>(tree.root->neighbors[0]);
    PhyloNode *dad = static_cast<PhyloNode *>(tree.root);
    // The fastest of the rounds: on a shared machine the slower ones measure the neighbours.
    size_t steps = 0;
    double seconds = 0, fastest = 1e300;
    int rounds = 0;
    while (seconds < 0.5 || rounds < 3) {
        tree.clearComputed();
        auto start = std::chrono::steady_clock::now();
        tree.branchLh(nei, dad);
        const double round = seconds_since(start);
        seconds += round;
        fastest = std::min(fastest, round);
        steps = tree.traversal_steps.size();
        rounds++;
    }
    double updates = static_cast<double>(steps) * tree.observed() * kc.ncat / fastest;
    // Out of cache every update writes its nstates values to memory once (8 x nstates bytes),
    // each line first read for ownership: the traffic of the store stream above, whose rate
    // over these bytes bounds the updates. Its parent reads them from cache: the pending steps
    // run a chunk of patterns at a time.
    const double bytes = 8.0 * nstates;
    std::printf("  level %d  %2d states  %6zu patterns  %d threads  %10.3e updates/s  (%.0f B written each: %5.1f GB/s)\n",
                level, nstates, tree.observed(), threads, updates, bytes, updates * bytes / 1e9);
}

} // namespace

// Without arguments the machine's figures, then every level, state count and size; with
// "machine" the machine's figures alone; with "LEVEL STATES PATTERNS THREADS" that one
// configuration (for profiling).
int main(int argc, char **argv) {
    verbose_mode = 0;
    Params::getInstance().setDefaults();
    Params::getInstance().robust_phy_keep = 1.0;
    const double ghz = clock_ghz();
    __builtin_cpu_init();
    const bool fma = __builtin_cpu_supports("fma");
    // Two 256-bit fused multiply-add pipes: 8 double multiply-adds per cycle and core.
    const double per_cycle = fma ? 8.0 : 4.0;
    std::printf("clock %.3f GHz, %.0f double multiply-adds per cycle and core\n", ghz, per_cycle);
    for (int n : {4, 20})
        std::printf("bound for %2d states (inner update %d multiply-adds): %.3e updates/s per core\n", n,
                    3 * n * n + n, ghz * 1e9 * per_cycle / (3 * n * n + n));
    if (argc == 5) {
        run(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[1]), std::atoi(argv[4]));
        return 0;
    }
    machine_figures();
    if (argc == 2 && std::string(argv[1]) == "machine")
        return 0;
    std::vector<int> levels = {0, 2};
    if (__builtin_cpu_supports("avx"))
        levels.push_back(7);
    if (fma)
        levels.push_back(8);
    for (int n : {4, 20})
        for (int level : levels) {
            // In cache, then 10,000 patterns and more on 1 and 8 threads.
            run(n, n == 4 ? 1000 : 200, level, 1);
            for (int threads : {1, 4, 8})
                run(n, n == 4 ? 20000 : 10000, level, threads);
        }
    return 0;
}
