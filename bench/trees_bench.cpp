// Reading, splitting and Robinson-Foulds comparison of a large tree collection.
// Usage: trees_bench [number of trees] [number of taxa]   (default 1000 trees of 1000 taxa)
#include <omp.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tree/plain/mtreeset.h"
#include "utils/params.h"
#include "tree/plain/splitgraph.h"

namespace {

// A random bifurcating tree by stepwise insertion, written as Newick with lengths.
std::string random_newick(int ntaxa, std::mt19937 &rng) {
    std::uniform_real_distribution<double> len(0.001, 0.5);
    struct Edge {
        int a, b;
        double length;
    };
    std::vector<Edge> edges;
    // Leaves are numbered 0 to ntaxa - 1 and inner nodes from ntaxa upwards, the first being the
    // centre of the starting three-leaf star. The writer below tells leaves from inner nodes by
    // this order alone. At least three taxa are needed.
    int nodes = ntaxa + 1;
    for (int i = 0; i < 3; i++)
        edges.push_back({ntaxa, i, len(rng)});
    // Each new leaf splits a random edge with a new inner node. With four taxa the star is 4-0,
    // 4-1, 4-2; if leaf 3 picks edge 4-1, that edge becomes 4-5, and 5-1 and 5-3 are added, giving
    // 2 * 4 - 3 = 5 edges.
    for (int leaf = 3; leaf < ntaxa; leaf++) {
        int e = std::uniform_int_distribution<int>(0, static_cast<int>(edges.size()) - 1)(rng);
        int inner = nodes++;
        // Copied by value, because the slot is overwritten next and its far end is still needed
        // afterwards.
        Edge old = edges[e];
        edges[e] = {old.a, inner, len(rng)};
        edges.push_back({inner, old.b, len(rng)});
        edges.push_back({inner, leaf, len(rng)});
    }
    // Each edge is stored at both ends, so the walk can leave a node in any direction and must
    // skip the one it came from.
    std::vector<std::vector<std::pair<int, double>>> adj(nodes);
    for (const Edge &e : edges) {
        adj[e.a].push_back({e.b, e.length});
        adj[e.b].push_back({e.a, e.length});
    }
    std::ostringstream out;
    out.precision(6);
    // iterative writer: (node, dad, next neighbour index)
    struct Frame {
        int node, dad;
        size_t next;
        bool first;
    };
    // Only inner nodes get a frame; leaves are written straight away. The four-taxon example above
    // comes out as (t0,(t1,t3),t2); with lengths left out. The explicit stack keeps deep trees
    // from exhausting the call stack.
    std::vector<Frame> stack{{ntaxa, -1, 0, true}};
    out << "(";
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == adj[top.node].size()) {
            // Saved before the pop, which leaves top dangling.
            int node = top.node, dad = top.dad;
            stack.pop_back();
            out << ")";
            // A subtree's length follows its closing bracket, so it is looked up only now, in the
            // entry leading back to dad. The root has dad -1 and gets no length.
            if (dad >= 0)
                for (auto &nei : adj[node])
                    if (nei.first == dad)
                        out << ":" << nei.second;
            continue;
        }
        auto nei = adj[top.node][top.next++];
        if (nei.first == top.dad)
            continue;
        if (!top.first)
            out << ",";
        top.first = false;
        if (nei.first < ntaxa) {
            out << "t" << nei.first << ":" << nei.second;
        } else {
            out << "(";
            // This may reallocate the stack and invalidate top, so it has to be the last step that
            // uses it.
            stack.push_back({nei.first, top.node, 0, true});
        }
    }
    out << ";";
    return out.str();
}

} // namespace

int main(int argc, char *argv[]) {
    int ntrees = argc > 1 ? std::atoi(argv[1]) : 1000;
    int ntaxa = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::string file = "/tmp/trees_bench_" + std::to_string(ntrees) + "x" + std::to_string(ntaxa) + ".tre";
    {
        // The fixed seed repeats the same collection on every run with the same arguments. The
        // enclosing block closes the stream, so the file is complete before it is read.
        std::mt19937 rng(12345);
        std::ofstream out(file);
        for (int i = 0; i < ntrees; i++)
            out << random_newick(ntaxa, rng) << "\n";
    }

    // the -rf_all command's path first, so the peak memory after it is its own
    double start = omp_get_wtime();
    std::vector<double> streamed;
    computeRFDistOfTreeFile(file.c_str(), false, 0, ntrees, 2, -1000, streamed);
    double stream_time = omp_get_wtime() - start;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, as the highest value of the process so far; a reading
    // taken after the later phases would include their memory too.
    double stream_peak_mb = usage.ru_maxrss / 1024.0;
    // Opened at its end, so the read position is the file size in bytes.
    std::ifstream sized(file, std::ios::binary | std::ios::ate);
    double file_mb = static_cast<double>(sized.tellg()) / (1024.0 * 1024.0);

    start = omp_get_wtime();
    bool rooted = false;
    MTreeSet trees(file.c_str(), rooted, 0, ntrees);
    double read_time = omp_get_wtime() - start;

    start = omp_get_wtime();
    SplitGraph sg;
    trees.convertSplits(sg, 0.0, 1, -1000);
    double split_time = omp_get_wtime() - start;

    // The cast comes before the product, which would overflow int from 46341 trees on.
    std::vector<double> rfdist(static_cast<size_t>(ntrees) * ntrees, 0.0);
    start = omp_get_wtime();
    trees.computeRFDist(rfdist.data(), 2, -1000);
    double rf_time = omp_get_wtime() - start;

    double mean = 0;
    for (double d : rfdist)
        mean += d;
    // The sum runs over the full square matrix, but a tree's distance to itself is zero, so the
    // divisor counts ordered pairs of different trees: 6 for three trees.
    mean /= static_cast<double>(ntrees) * (ntrees - 1);
    std::cout << "trees_bench: " << ntrees << " trees of " << ntaxa << " taxa, " << omp_get_max_threads()
              << " threads" << std::endl;
    std::cout << "  read and number:   " << read_time << " s" << std::endl;
    std::cout << "  split counts:      " << split_time << " s (" << sg.getNSplits() << " distinct splits)" << std::endl;
    std::cout << "  RF all pairs:      " << rf_time << " s (mean distance " << mean << ")" << std::endl;
    std::cout << "  total:             " << read_time + split_time + rf_time << " s" << std::endl;
    std::cout << "  -rf_all path (trees read one at a time): " << stream_time << " s, peak memory " << stream_peak_mb
              << " MB (tree file " << file_mb << " MB)" << std::endl;
    std::remove(file.c_str());
    return 0;
}
