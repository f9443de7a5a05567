// Partial-likelihood updates per second (pattern x direction x category) of every kernel level
// for DNA+G4 and protein+G4, on 1 and 8 threads, with the arithmetic bound of this machine.
//
// One update of an inner node with two internal children costs, per pattern and category,
// 2 n^2 multiply-adds for the children carried across their branches, n products, and n^2 for
// the return to the eigenbasis: 3 n^2 + n (52 for DNA, 1220 for protein). The bound is
// clock x (doubles per vector x fused multiply-add units) / that count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
    std::printf("  level %d  %2d states  %6zu patterns  %d threads  %10.3e updates/s\n", level, nstates,
                tree.observed(), threads, updates);
}

} // namespace

// Without arguments every level, state count and size; with "LEVEL STATES PATTERNS THREADS"
// that one configuration (for profiling).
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
    std::vector<int> levels = {0, 2};
    if (__builtin_cpu_supports("avx"))
        levels.push_back(7);
    if (fma)
        levels.push_back(8);
    for (int n : {4, 20})
        for (int level : levels) {
            // In cache, then 10,000 patterns and more on 1 and 8 threads.
            run(n, n == 4 ? 1000 : 200, level, 1);
            run(n, n == 4 ? 20000 : 10000, level, 1);
            run(n, n == 4 ? 20000 : 10000, level, 8);
        }
    return 0;
}
