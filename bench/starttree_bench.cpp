// Times the distance-tree builders on random matrices of 1000, 2000 and 4000 taxa: uniform
// random distances (the hard case for the bounded scan) and distances along a random tree with
// a little noise (what start trees see); and Robinson-Foulds distances of all pairs of 1000
// random trees of 1000 taxa (time and peak memory of the -rf_all path).
//
// Usage: starttree_bench [--threads 1,4,8] [--taxa 1000,2000,4000] [--matrices uniform,tree-like]
//                        [--builders RapidNJ,NJ,NJ-V,BIONJ2009 | all] [--rf | --rf-only] [--rf-trees 1000]
//                        [--rf-taxa 1000]
// Each figure is measured in a child process of its own, so that the peak memory is the
// measured work's and one build's memory does not disturb the next.
#include <omp.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "main/startup.h"
#include "starttree/starttree.h"
#include "tree/plain/mtreeset.h"
#include "utils/banner.h"
#include "utils/kernelconfig.h"

namespace {

std::vector<double> uniform_matrix(size_t n, std::mt19937_64 &engine) {
    std::uniform_real_distribution<double> value(0.05, 1.0);
    std::vector<double> d(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            d[i * n + j] = d[j * n + i] = value(engine);
    return d;
}

// A rooted random tree grown by random splits of shuffled leaves: per node its parent and the
// length of the branch above it; leaves are 0 .. n-1, inner nodes follow in the order they were
// made, the root (its own parent) first.
struct RandomTree {
    std::vector<size_t> parent;
    std::vector<double> length;
    size_t root = 0;
};

RandomTree random_split_tree(size_t n, std::mt19937_64 &engine) {
    std::uniform_real_distribution<double> branch(0.005, 0.1);
    std::vector<size_t> leaves(n);
    for (size_t i = 0; i < n; ++i)
        leaves[i] = i;
    std::shuffle(leaves.begin(), leaves.end(), engine);
    RandomTree tree;
    tree.parent.assign(n, 0);
    tree.length.assign(n, 0.0);
    tree.root = n;
    // Groups of leaves still to be split, each with the node it hangs from.
    struct Group {
        size_t begin, end, above;
    };
    std::vector<Group> pending{{0, n, n}};
    while (!pending.empty()) {
        const Group g = pending.back();
        pending.pop_back();
        size_t node = leaves[g.begin];
        if (g.end - g.begin > 1) {
            node = tree.parent.size();
            tree.parent.push_back(0);
            tree.length.push_back(0.0);
            const size_t cut = std::uniform_int_distribution<size_t>(g.begin + 1, g.end - 1)(engine);
            pending.push_back({g.begin, cut, node});
            pending.push_back({cut, g.end, node});
        }
        const bool isRoot = node == tree.root;
        tree.parent[node] = isRoot ? node : g.above;
        tree.length[node] = isRoot ? 0.0 : branch(engine);
    }
    return tree;
}

// Path lengths along a random tree plus a little noise.
std::vector<double> tree_like_matrix(size_t n, std::mt19937_64 &engine) {
    const RandomTree tree = random_split_tree(n, engine);
    // Per leaf, the nodes above it with their distance to the leaf, root last.
    std::vector<std::vector<std::pair<size_t, double>>> paths(n);
    for (size_t leaf = 0; leaf < n; ++leaf) {
        double distance = 0;
        for (size_t node = leaf; node != tree.root; node = tree.parent[node]) {
            distance += tree.length[node];
            paths[leaf].emplace_back(tree.parent[node], distance);
        }
    }
    std::uniform_real_distribution<double> noise(0.0, 0.01);
    std::vector<double> d(n * n, 0.0);
    std::vector<double> distanceToAncestor(tree.parent.size(), -1.0);
    for (size_t i = 0; i < n; ++i) {
        for (const auto &[node, distance] : paths[i])
            distanceToAncestor[node] = distance;
        for (size_t j = 0; j < i; ++j) {
            // The first ancestor of j that is also i's is their meeting node.
            for (const auto &[node, distance] : paths[j])
                if (distanceToAncestor[node] >= 0) {
                    d[i * n + j] = d[j * n + i] = distance + distanceToAncestor[node] + noise(engine);
                    break;
                }
        }
        for (const auto &entry : paths[i])
            distanceToAncestor[entry.first] = -1.0;
    }
    return d;
}

// The tree as unrooted Newick, the root of two children made a trifurcation.
std::string newick_of(const RandomTree &tree, size_t n) {
    std::vector<std::vector<size_t>> children(tree.parent.size());
    for (size_t node = 0; node < tree.parent.size(); ++node)
        if (node != tree.root)
            children[tree.parent[node]].push_back(node);
    std::vector<size_t> &top = children[tree.root];
    if (top.size() == 2) {
        const size_t inner = top[0] >= n ? top[0] : top[1];
        const size_t other = inner == top[0] ? top[1] : top[0];
        top = children[inner];
        top.push_back(other);
    }
    std::ostringstream out;
    out.precision(6);
    // Iterative writer over (node, children written so far), so that deep trees need no
    // deep calls.
    std::vector<std::pair<size_t, size_t>> stack{{tree.root, 0}};
    while (!stack.empty()) {
        const size_t node = stack.back().first;
        const size_t next = stack.back().second;
        if (node < n) {
            out << "t" << node << ":" << tree.length[node];
            stack.pop_back();
        } else if (next < children[node].size()) {
            out << (next == 0 ? "(" : ",");
            stack.back().second = next + 1;
            stack.emplace_back(children[node][next], 0);
        } else {
            out << ")";
            if (node != tree.root)
                out << ":" << tree.length[node];
            stack.pop_back();
        }
    }
    out << ";";
    return out.str();
}

struct Measurement {
    double seconds = -1;
    double peakMegabytes = 0;
};

// Runs work() in a child process on the given number of threads; its seconds (written by the
// child) and the child's peak resident memory.
template <class Work> Measurement in_child(int threads, Work work) {
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        omp_set_num_threads(threads);
        // A run has used its threads long before it builds a distance tree: start them first.
        int started = 0;
#pragma omp parallel reduction(+ : started)
        started += 1;
        (void)started;
        const double seconds = work();
        if (write(channel[1], &seconds, sizeof seconds) != ssize_t(sizeof seconds))
            _exit(1);
        _exit(0);
    }
    close(channel[1]);
    Measurement m;
    double seconds = -1;
    if (read(channel[0], &seconds, sizeof seconds) == ssize_t(sizeof seconds))
        m.seconds = seconds;
    close(channel[0]);
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        m.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    else
        m.seconds = -1;
    return m;
}

double time_builder(const std::string &name, const std::vector<std::string> &names, const std::vector<double> &d,
                    const std::string &treeFile) {
    StartTree::BuilderInterface *builder = StartTree::Factory::getTreeBuilderByName(name);
    if (!builder)
        return -1.0;
    builder->beSilent();
    // The reference BIONJ builder reads files only: its time includes reading the file.
    const bool fromFile = name == "BIONJ2009";
    const std::string matrixFile = treeFile + ".dist";
    if (fromFile) {
        std::ofstream out(matrixFile);
        out.precision(9);
        out << names.size() << "\n";
        for (size_t i = 0; i < names.size(); ++i) {
            out << names[i];
            for (size_t j = 0; j < names.size(); ++j)
                out << " " << d[i * names.size() + j];
            out << "\n";
        }
    }
    // The builders' progress lines would break up the table.
    std::ostringstream discarded;
    std::streambuf *console = std::cout.rdbuf(discarded.rdbuf());
    const double start = omp_get_wtime();
    const bool built = fromFile ? builder->constructTree(matrixFile, treeFile)
                                : builder->constructTreeInMemory(names, d.data(), treeFile);
    if (fromFile)
        std::remove(matrixFile.c_str());
    const double elapsed = omp_get_wtime() - start;
    std::cout.rdbuf(console);
    return built ? elapsed : -1.0;
}

std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

struct Options {
    std::vector<int> threads = {1, 4, 8};
    std::vector<size_t> taxa = {1000, 2000, 4000};
    std::vector<std::string> matrices = {"uniform", "tree-like"};
    std::vector<std::string> builders; // empty: the default, NJ and NJ-V
    bool builderTables = true;
    bool rf = false;
    int rfTrees = 1000;
    size_t rfTaxa = 1000;
};

// One row per matrix, one column per builder and thread count: one thread shows the methods'
// own costs, more threads their parallel speed (never slower than one).
void run_builder_table(const Options &options, const std::string &treeFile) {
    std::vector<std::string> builders = options.builders;
    if (builders.empty())
        builders = {StartTree::Factory::getNameOfDefaultTreeBuilder(), "NJ", "NJ-V"};
    std::cout << "Distance-tree builders, seconds per tree (in memory: load, build, write), at";
    for (int t : options.threads)
        std::cout << " " << t;
    std::cout << " threads\n";
    std::printf("%-10s %6s %-9s", "matrix", "taxa", "builder");
    for (int t : options.threads)
        std::printf(" %8s", (std::to_string(t) + "T").c_str());
    std::printf("\n");
    for (const std::string &kind : options.matrices)
        for (size_t n : options.taxa) {
            std::mt19937_64 engine(2024 + n);
            const std::vector<double> d = kind == "uniform" ? uniform_matrix(n, engine) : tree_like_matrix(n, engine);
            std::vector<std::string> names;
            for (size_t i = 0; i < n; ++i)
                names.push_back("t" + std::to_string(i));
            for (const std::string &name : builders) {
                std::printf("%-10s %6zu %-9s", kind.c_str(), n, name.c_str());
                std::fflush(stdout);
                for (int t : options.threads) {
                    const Measurement m = in_child(t, [&] { return time_builder(name, names, d, treeFile); });
                    std::printf(" %8.3f", m.seconds);
                    std::fflush(stdout);
                }
                std::printf("\n");
            }
        }
}

void run_rf_table(const Options &options) {
    const std::string file = "/tmp/morvane_starttree_bench_rf_" + std::to_string(::getpid()) + ".tre";
    {
        std::mt19937_64 engine(77);
        std::ofstream out(file);
        for (int k = 0; k < options.rfTrees; ++k)
            out << newick_of(random_split_tree(options.rfTaxa, engine), options.rfTaxa) << "\n";
    }
    std::ifstream sized(file, std::ios::binary | std::ios::ate);
    const double fileMegabytes = double(sized.tellg()) / (1024.0 * 1024.0);
    std::cout << "Robinson-Foulds distances, all pairs of " << options.rfTrees << " trees of " << options.rfTaxa
              << " taxa (-rf_all path; tree file " << fileMegabytes << " MB)\n";
    std::printf("%8s %10s %14s %14s\n", "threads", "seconds", "peak memory", "mean distance");
    for (int t : options.threads) {
        // The mean distance (random trees are nearly as far apart as trees can be: 2 (n - 3))
        // shows that the trees were read as written.
        double *mean = static_cast<double *>(
            mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        const Measurement m = in_child(t, [&] {
            std::ostringstream discarded;
            std::streambuf *console = std::cout.rdbuf(discarded.rdbuf());
            std::vector<double> distances;
            const double start = omp_get_wtime();
            computeRFDistOfTreeFile(file.c_str(), false, 0, options.rfTrees, 2, -1000, distances);
            const double elapsed = omp_get_wtime() - start;
            std::cout.rdbuf(console);
            double sum = 0;
            for (double x : distances)
                sum += x;
            const double pairs = double(options.rfTrees) * double(options.rfTrees - 1);
            *mean = pairs > 0 ? sum / pairs : 0;
            return elapsed;
        });
        std::printf("%8d %10.3f %11.1f MB %14.1f\n", t, m.seconds, m.peakMegabytes, *mean);
        munmap(mean, sizeof(double));
        std::fflush(stdout);
    }
    std::remove(file.c_str());
}

bool parse_options(int argc, char **argv, Options &options) {
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        const bool hasValue = k + 1 < argc;
        if (option == "--rf") {
            options.rf = true;
        } else if (option == "--rf-only") {
            options.rf = true;
            options.builderTables = false;
        } else if (option == "--threads" && hasValue) {
            options.threads.clear();
            for (const std::string &t : split_list(argv[++k]))
                options.threads.push_back(std::atoi(t.c_str()));
        } else if (option == "--taxa" && hasValue) {
            options.taxa.clear();
            for (const std::string &t : split_list(argv[++k]))
                options.taxa.push_back(size_t(std::atol(t.c_str())));
        } else if (option == "--matrices" && hasValue) {
            options.matrices = split_list(argv[++k]);
        } else if (option == "--builders" && hasValue) {
            options.builders = split_list(argv[++k]);
            if (options.builders == std::vector<std::string>{"all"})
                options.builders = {"RapidNJ", "BIONJ-R", "NJ-R-D", "NJ", "NJ-V", "BIONJ", "BIONJ-V", "UPGMA", "UPGMA-V"};
        } else if (option == "--rf-trees" && hasValue) {
            options.rfTrees = std::atoi(argv[++k]);
        } else if (option == "--rf-taxa" && hasValue) {
            options.rfTaxa = size_t(std::atol(argv[++k]));
        } else {
            std::cerr << "unknown option or missing value: " << option << "\n";
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse_options(argc, argv, options))
        return 1;
    // The vectorised builders take the instruction set of the run's kernel level, as a run does.
    set_kernel_config(usable_kernel_level(instrset_detect(), hasFMA3()));
    std::cout << "Kernel level " << kernel_name(kernel_config().level) << "\n";
    const std::string treeFile = "/tmp/morvane_starttree_bench_" + std::to_string(::getpid()) + ".tree";
    if (options.builderTables)
        run_builder_table(options, treeFile);
    if (options.rf)
        run_rf_table(options);
    std::remove(treeFile.c_str());
    return 0;
}
