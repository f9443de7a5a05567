// Simulation speed: sites per second along a random tree under GTR+G4 (100 taxa, 1,000,000
// sites) and LG+G4 (20 taxa, 100,000 sites), beside a bound measured on the same machine:
// one uniform draw and one table lookup per site per branch. Peak memory is printed too.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "main/kelvar.h"
#include "simulator/kelvarulator.h"
#include "tree/morvanetree.h"
#include "alignment/alignment.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// A random binary tree in Newick: taxa joined in random pairs, branch lengths 0.01 to 0.11.
std::string random_newick(int taxa) {
    std::vector<std::string> parts;
    for (int i = 0; i < taxa; i++)
        parts.push_back("T" + std::to_string(i + 1));
    auto length = [] { return ":" + std::to_string(0.01 + 0.1 * random_double()); };
    while (parts.size() > 3) {
        int a = random_int(static_cast<int>(parts.size()));
        std::string first = parts[a] + length();
        parts.erase(parts.begin() + a);
        int b = random_int(static_cast<int>(parts.size()));
        parts[b] = "(" + first + "," + parts[b] + length() + ")";
    }
    return "(" + parts[0] + length() + "," + parts[1] + length() + "," + parts[2] + length() + ");";
}

double peak_memory_mb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void run(const char *label, int taxa, int sites, const std::string &model, int states) {
    Params &params = Params::getInstance();
    params.setDefaults();
    verbose_mode = 0;
    static std::string tree_path;
    tree_path = "kelvar_bench_tree.nwk";
    std::ofstream(tree_path) << random_newick(taxa) << "\n";
    params.user_file = &tree_path[0];
    params.model_name = model;
    params.kelvar = true;
    params.kelvar_sequence_length = sites;
    Kelvarulator *simulator = new Kelvarulator(&params, -1, 1.0);
    std::vector<uint16_t> root;
    std::string output = std::string("kelvar_bench_") + label + ".phy";
    double seconds = bench_timing::fastest_of(1, [&](int) {
        generatePartitionAlignmentFromSingleSimulator(simulator, root, output);
    });
    long branches = 2L * taxa - 3;
    double site_branches = static_cast<double>(sites) * branches;

    // the bound: one uniform draw and one lookup in a cumulative row per site per branch
    std::vector<double> row(states);
    for (int i = 0; i < states; i++)
        row[i] = (i + 1.0) / states;
    std::vector<uint16_t> parent(sites), child(sites);
    for (int i = 0; i < sites; i++)
        parent[i] = static_cast<uint16_t>(random_int(states));
    const auto start = bench_timing::Clock::now();
    for (long b = 0; b < branches; b++) {
        for (int i = 0; i < sites; i++)
            child[i] = static_cast<uint16_t>(
                Kelvarulator::getRandomItemWithAccumulatedProbMatrixMaxProbFirst(row.data(), 0, states, parent[i], nullptr));
        parent.swap(child);
    }
    double bound = bench_timing::seconds_since(start);
    std::printf("%-8s %3d taxa x %7d sites: %8.3f s, %8.2f M site-branches/s; bound %8.2f M/s (%.2fx); "
                "peak memory %.0f MB\n",
                label, taxa, sites, seconds, site_branches / seconds / 1e6, site_branches / bound / 1e6,
                seconds / bound, peak_memory_mb());
    std::remove(output.c_str());
    delete simulator->tree->aln;
    delete simulator->tree;
    delete simulator;
}

} // namespace

int main() {
    init_random(1);
    run("GTR+G4", 100, 1000000, "GTR{1.2,3.1,0.8,1.1,3.5}+F{0.2,0.3,0.3,0.2}+G4{0.7}", 4);
    run("LG+G4", 20, 100000, "LG+G4{0.7}", 20);
    std::remove("kelvar_bench_tree.nwk");
    return 0;
}
