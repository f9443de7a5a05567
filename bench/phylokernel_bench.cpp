// Partial-likelihood updates per second (pattern x direction x category) of every kernel level
// for DNA+G4 and protein+G4, on 1, 4 and 8 threads, with the arithmetic bound of this machine.
//
// One update of an inner node with two internal children costs, per pattern and category,
// 2 n^2 multiply-adds for the children carried across their branches, n products, and n^2 for
// the return to the eigenbasis: 3 n^2 + n (52 for DNA, 1220 for protein). The bound is
// clock x (doubles per vector x fused multiply-add units) / that count.
//
// Beside them: the memory bandwidth of the cores the bench runs on (a triad loop, 1 and 8
// threads), the bytes one update moves to and from memory out of cache with the bandwidth that
// makes at the measured rate, and the cost of waking a team of threads (an empty parallel
// region, back to back and after the threads went idle, under the OMP_WAIT_POLICY the bench runs
// with), against which the kernels' team-size threshold is set.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tree/phylokernel_checks.h"

using namespace kernel_checks;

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

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    double fastest = 1e300;
    for (int round = 0; round < 5; round++) {
        const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static) num_threads(threads)
        for (long i = 0; i < n; i++)
            a[i] = b[i] + 3.0 * c[i];
        fastest = std::min(fastest, seconds_since(start));
    }
    if (a[n / 2] != 7.0)
        std::printf("triad: wrong value %g\n", a[n / 2]);
    return 32.0 * static_cast<double>(n) / fastest;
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

void machine_figures() {
    const char *policy = std::getenv("OMP_WAIT_POLICY");
    std::printf("memory bandwidth (triad, write-allocate counted): 1 thread %.1f GB/s, 8 threads %.1f GB/s\n",
                triad_bandwidth(1) / 1e9, triad_bandwidth(8) / 1e9);
    std::printf("waking a team (OMP_WAIT_POLICY=%s), median of empty regions:\n", policy ? policy : "unset");
    for (int threads : {2, 4, 8})
        std::printf("  %d threads: back to back %7.2f us, after 2 ms idle %7.2f us\n", threads,
                    1e6 * wake_cost(threads, 0.0), 1e6 * wake_cost(threads, 0.002));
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
        const double round = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += round;
        fastest = std::min(fastest, round);
        steps = tree.traversal_steps.size();
        rounds++;
    }
    double updates = static_cast<double>(steps) * tree.observed() * kc.ncat / fastest;
    // Out of cache every update writes its nstates values to memory once, with the write-allocate
    // read of their lines: 2 x 8 x nstates bytes. Its parent reads them from cache: the pending
    // steps run a chunk of patterns at a time.
    const double bytes = 16.0 * nstates;
    std::printf("  level %d  %2d states  %6zu patterns  %d threads  %10.3e updates/s  (%.0f B each: %5.1f GB/s)\n",
                level, nstates, tree.observed(), threads, updates, bytes, updates * bytes / 1e9);
}

} // namespace

// Without arguments the machine's figures, then every level, state count and size; with
// "LEVEL STATES PATTERNS THREADS" that one configuration (for profiling).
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
