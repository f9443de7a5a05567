// Times the default distance-tree builder, plain neighbour joining and vectorised neighbour
// joining on random matrices of 1000, 2000 and 4000 taxa: uniform random distances (the hard
// case for the bounded scan) and distances along a random tree with a little noise (what
// start trees see).
#include <omp.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "starttree/starttree.h"

namespace {

std::vector<double> uniform_matrix(size_t n, std::mt19937_64 &engine) {
    std::uniform_real_distribution<double> value(0.05, 1.0);
    std::vector<double> d(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            d[i * n + j] = d[j * n + i] = value(engine);
    return d;
}

// Leaves of a tree grown by random splits; each leaf keeps the nodes on its path from the root
// with the distance from the root to each.
void split(std::vector<size_t> leaves, std::vector<std::vector<std::pair<size_t, double>>> &paths, size_t &nextNode,
           double depth, std::mt19937_64 &engine) {
    std::uniform_real_distribution<double> branch(0.005, 0.1);
    const size_t node = nextNode++;
    for (size_t leaf : leaves)
        paths[leaf].emplace_back(node, depth);
    if (leaves.size() == 1) {
        paths[leaves[0]].back().second = depth;
        return;
    }
    size_t cut = std::uniform_int_distribution<size_t>(1, leaves.size() - 1)(engine);
    split(std::vector<size_t>(leaves.begin(), leaves.begin() + long(cut)), paths, nextNode, depth + branch(engine),
          engine);
    split(std::vector<size_t>(leaves.begin() + long(cut), leaves.end()), paths, nextNode, depth + branch(engine),
          engine);
}

std::vector<double> tree_like_matrix(size_t n, std::mt19937_64 &engine) {
    std::vector<std::vector<std::pair<size_t, double>>> paths(n);
    std::vector<size_t> leaves(n);
    for (size_t i = 0; i < n; ++i)
        leaves[i] = i;
    std::shuffle(leaves.begin(), leaves.end(), engine);
    size_t nextNode = 0;
    split(leaves, paths, nextNode, 0.0, engine);
    std::uniform_real_distribution<double> noise(0.0, 0.01);
    std::vector<double> d(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j) {
            size_t k = 0;
            while (k + 1 < paths[i].size() && k + 1 < paths[j].size() && paths[i][k + 1].first == paths[j][k + 1].first)
                ++k;
            double shared = paths[i][k].second;
            d[i * n + j] = d[j * n + i] = paths[i].back().second + paths[j].back().second - 2 * shared + noise(engine);
        }
    return d;
}

double time_builder(const std::string &name, const std::vector<std::string> &names, const std::vector<double> &d,
                    const std::string &treeFile) {
    StartTree::BuilderInterface *builder = StartTree::Factory::getTreeBuilderByName(name);
    builder->beSilent();
    // The builders' progress lines would break up the table.
    std::ostringstream discarded;
    std::streambuf *console = std::cout.rdbuf(discarded.rdbuf());
    double start = omp_get_wtime();
    bool built = builder->constructTreeInMemory(names, d.data(), treeFile);
    double elapsed = omp_get_wtime() - start;
    std::cout.rdbuf(console);
    return built ? elapsed : -1.0;
}

// One table per thread count: one thread shows the methods' own costs (and is what a busy
// machine disturbs least); more threads show their parallel speed.
void run_table(int threads, const std::vector<std::string> &builders, const std::string &treeFile) {
    omp_set_num_threads(threads);
    std::mt19937_64 engine(2024);
    std::cout << "Distance-tree builders, " << threads << (threads == 1 ? " thread" : " threads")
              << ", seconds per tree (in memory: load, build, write)\n";
    std::printf("%-10s %6s", "matrix", "taxa");
    for (const std::string &name : builders)
        std::printf(" %10s", name.c_str());
    std::printf(" %12s %12s\n", "NJ/default", "NJ/NJ-V");
    for (const char *kind : {"uniform", "tree-like"})
        for (size_t n : {1000, 2000, 4000}) {
            std::vector<double> d = std::string(kind) == "uniform" ? uniform_matrix(n, engine) : tree_like_matrix(n, engine);
            std::vector<std::string> names;
            for (size_t i = 0; i < n; ++i)
                names.push_back("t" + std::to_string(i));
            std::vector<double> times;
            for (const std::string &name : builders)
                times.push_back(time_builder(name, names, d, treeFile));
            std::printf("%-10s %6zu", kind, n);
            for (double t : times)
                std::printf(" %10.3f", t);
            std::printf(" %12.1f %12.1f\n", times[1] / times[0], times[1] / times[2]);
            std::fflush(stdout);
        }
}

} // namespace

int main() {
    const std::string treeFile = "/tmp/morvane_starttree_bench_" + std::to_string(::getpid()) + ".tree";
    const std::vector<std::string> builders = {StartTree::Factory::getNameOfDefaultTreeBuilder(), "NJ", "NJ-V"};
    // One, four and eight threads, whatever the machine: more threads must never be slower.
    for (int threads : {1, 4, 8})
        run_table(threads, builders, treeFile);
    std::remove(treeFile.c_str());
    return 0;
}
