// The simulator on 100 taxa: 100,000 sites with insertions and deletions (rate 0.05 each,
// Zipfian sizes) and 1,000,000 sites without them, each timed on one thread with the peak
// resident memory beside it. The alignments stay in memory; nothing is written.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "bench_timing.h"
#include "main/kelvar.h"
#include "simulator/kelvarsettings.h"
#include "simulator/kelvarulator.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// A random tree joined pair by pair with branch lengths uniform in [0.01, 0.1).
std::string random_tree(int taxa, std::mt19937 &engine) {
    // Holds the Newick text of the subtrees not yet joined. Each join removes one entry, so 100
    // taxa take 98 joins before the last two meet at the root. At least two taxa are needed.
    std::vector<std::string> parts;
    for (int i = 0; i < taxa; i++)
        parts.push_back("T" + std::to_string(i));
    std::uniform_real_distribution<double> length(0.01, 0.1);
    while (parts.size() > 2) {
        size_t a = engine() % parts.size();
        std::string first = parts[a];
        // Erased before the second draw, so a subtree can't be joined with itself.
        parts.erase(parts.begin() + a);
        size_t b = engine() % parts.size();
        std::string joined = "(" + first + ":" + std::to_string(length(engine)) + "," + parts[b] + ":" +
                             std::to_string(length(engine)) + ")";
        parts[b] = joined;
    }
    return "(" + parts[0] + ":" + std::to_string(length(engine)) + "," + parts[1] + ":" +
           std::to_string(length(engine)) + ");";
}

double peak_megabytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this value in kilobytes. It is the high-water mark of the whole process and
    // never falls, so the figure of a later run also covers the runs before it.
    return usage.ru_maxrss / 1024.0;
}

void run(const char *what, const std::string &tree_file, int length, double indel_rate) {
    Params &params = Params::getInstance();
    // The parameters are one shared object, so the previous run's settings are reset first.
    params.setDefaults();
    verbose_mode = 0;
    // Only the pointer is stored here, so the caller's string must live through the run.
    params.user_file = const_cast<char *>(tree_file.c_str());
    params.model_name = "JC";
    params.kelvar = true;
    params.kelvar_sequence_length = length;
    params.kelvar_insertion_ratio = indel_rate;
    params.kelvar_deletion_ratio = indel_rate;
    // A stream left by an earlier run is released before the new one is made. Each run then starts
    // from seed 1.
    if (randstream)
        finish_random();
    init_random(1);
    KelvarSettings settings = KelvarSettings::fromParams(params);
    std::unique_ptr<Kelvarulator> simulator(new Kelvarulator(settings, &params, -1, 1.0));
    Kelvarulator *pointer = simulator.get();
    std::vector<uint16_t> root;
    // The clock starts after the simulator is built, so its construction is not counted.
    const auto start = bench_timing::Clock::now();
    generatePartitionAlignmentFromSingleSimulator(pointer, root, "");
    double seconds = bench_timing::seconds_since(start);
    // Insertions lengthen the alignment beyond the requested sites, so the column count comes from
    // a different field when indels are on.
    int columns = indel_rate > 0 ? simulator->seq_length_indels : simulator->expected_num_sites;
    std::printf("%-52s %8.2f s  %8.1f MB peak  %d columns\n", what, seconds, peak_megabytes(), columns);
    // The alignment is reached through the tree, so it has to be deleted first.
    delete simulator->tree->aln;
    delete simulator->tree;
}

} // namespace

int main() {
    std::mt19937 engine(3);
    std::string tree_file = "kelvar_bench_tree.nwk";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first run reads it.
    std::ofstream(tree_file) << random_tree(100, engine) << "\n";
    run("100 taxa x 100,000 sites, indels 0.01/0.01, 1 thread", tree_file, 100000, 0.01);
    run("100 taxa x 1,000,000 sites, no indels, 1 thread", tree_file, 1000000, 0.0);
    std::printf("Thread strategies (IM, EM): bench/kelvar_threads_bench.sh\n");
    std::remove(tree_file.c_str());
    return 0;
}
