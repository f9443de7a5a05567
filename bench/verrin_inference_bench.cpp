// Inferring trees of very many close samples: a simulated outbreak (random splits of a 30 kb
// genome, about 1.5 differences per branch) is placed, improved by SPR, given branch
// lengths and SH-aLRT supports, and compared with the tree it was simulated on. Prints
// times, peak memory, log-likelihood and the Robinson-Foulds distance; asserts nothing.
// Usage: verrin_inference_bench [--alrt] [--log] [--stats] [--from N] [--trees DIR] [samples ...]
// (default 10000 40000); --trees writes each inferred tree to DIR/verrin_<samples>.treefile. The
// supports cost replicates x sites per branch, so they are timed only on request; --log prints
// the library's own messages, with the time of each step. --from N simulates N samples and
// keeps the first ones of each size asked for, so that sizes compare samples of one outbreak
// (a larger Yule tree is deeper, so its samples differ more from the reference); --stats
// prints what each sample brings: differences from the reference, depth in the inferred tree
// and runs per stored list.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "verrin/alignment/alignment.h"
#include "verrin/model/model.h"
#include "verrin/tree/tree.h"
#include "verrin/utils/tools.h"
#if __has_include("verrin/utils/workcount.h")
#include "verrin/utils/workcount.h"
#define WORKCOUNT 1
#endif

using namespace verrin;

namespace {

constexpr int GENOME = 30000;
constexpr double CHANGES_PER_BRANCH = 1.5;

struct SimNode {
    int parent = -1;
    std::vector<int> children;
    std::vector<std::pair<int, char>> mutations; // on the branch above
};

struct Outbreak {
    std::string ref;
    std::vector<SimNode> nodes;
    std::vector<int> leaves; // sample i is nodes[leaves[i]]
};

// Random splits of random leaves (a Yule tree), mutations on every branch by a Poisson count
// at uniform positions to a different base.
Outbreak simulate(int samples, uint32_t seed) {
    std::mt19937_64 rng(seed);
    const char bases[] = "ACGT";
    Outbreak o;
    o.ref.resize(GENOME);
    for (char &c : o.ref) c = bases[rng() % 4];
    o.nodes.emplace_back();
    std::vector<int> tips{0};
    std::poisson_distribution<int> changes(CHANGES_PER_BRANCH);
    auto add_child = [&](int parent) {
        const int id = static_cast<int>(o.nodes.size());
        o.nodes.emplace_back();
        o.nodes[id].parent = parent;
        o.nodes[parent].children.push_back(id);
        for (int k = changes(rng); k > 0; --k)
            o.nodes[id].mutations.emplace_back(static_cast<int>(rng() % GENOME), bases[rng() % 4]);
        return id;
    };
    while (static_cast<int>(tips.size()) < samples) {
        const size_t pick = rng() % tips.size();
        const int parent = tips[pick];
        tips[pick] = add_child(parent);
        tips.push_back(add_child(parent));
    }
    o.leaves = tips;
    return o;
}

// The samples as FERROW text: each one's differences from the reference, by position.
std::string ferrow(const Outbreak &o) {
    std::ostringstream out;
    out << ">REF\n" << o.ref << "\n";
    for (size_t i = 0; i < o.leaves.size(); ++i) {
        std::map<int, char> state;
        std::vector<int> path;
        for (int n = o.leaves[i]; n >= 0; n = o.nodes[n].parent) path.push_back(n);
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            for (const auto &m : o.nodes[*it].mutations) state[m.first] = m.second;
        out << ">s" << i << "\n";
        for (const auto &entry : state)
            if (entry.second != o.ref[entry.first]) out << entry.second << "\t" << entry.first + 1 << "\n";
    }
    return out.str();
}

using Split = std::vector<bool>;

// The splits of the simulated tree that carry a difference (the others cannot be seen).
std::set<Split> true_splits(const Outbreak &o) {
    const size_t n = o.leaves.size();
    std::map<int, int> sample_of;
    for (size_t i = 0; i < n; ++i) sample_of[o.leaves[i]] = static_cast<int>(i);
    std::vector<Split> below(o.nodes.size(), Split(n, false));
    std::set<Split> result;
    for (int id = static_cast<int>(o.nodes.size()) - 1; id > 0; --id) {
        // A tip that is not among the samples kept adds nothing.
        if (o.nodes[id].children.empty()) {
            const auto sample = sample_of.find(id);
            if (sample != sample_of.end()) below[id][sample->second] = true;
        }
        Split &up = below[o.nodes[id].parent];
        for (size_t k = 0; k < n; ++k)
            if (below[id][k]) up[k] = true;
        size_t count = std::count(below[id].begin(), below[id].end(), true);
        const bool visible = !o.nodes[id].mutations.empty();
        if (visible && count > 1 && count < n - 1) {
            Split s = below[id];
            if (s[0]) s.flip();
            result.insert(s);
        }
    }
    return result;
}

// The splits of a Newick text over samples "s<i>", leaving out branches of length 0.
std::set<Split> newick_splits(const std::string &text, size_t n) {
    std::set<Split> result;
    std::vector<Split> open;
    size_t i = 0;
    auto read_length = [&](size_t &pos) {
        if (pos < text.size() && text[pos] == ':') {
            size_t end = pos + 1;
            while (end < text.size() && (isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                         text[end] == 'e' || text[end] == '-' || text[end] == '+'))
                ++end;
            const double length = std::atof(text.substr(pos + 1, end - pos - 1).c_str());
            pos = end;
            return length;
        }
        return 0.0;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == '(') {
            open.emplace_back(n, false);
            ++i;
        } else if (c == ',' || c == ';') {
            ++i;
        } else if (c == ')') {
            Split clade = open.back();
            open.pop_back();
            ++i;
            while (i < text.size() && text[i] != ':' && text[i] != ',' && text[i] != ')' && text[i] != ';') ++i;
            const double length = read_length(i);
            if (!open.empty())
                for (size_t k = 0; k < n; ++k)
                    if (clade[k]) open.back()[k] = true;
            const size_t count = std::count(clade.begin(), clade.end(), true);
            if (length > 0 && count > 1 && count < n - 1) {
                if (clade[0]) clade.flip();
                result.insert(clade);
            }
        } else {
            size_t end = i;
            while (end < text.size() && text[end] != ':' && text[end] != ',' && text[end] != ')') ++end;
            const int sample = std::atoi(text.substr(i + 1, end - i - 1).c_str());
            i = end;
            read_length(i);
            if (!open.empty()) open.back()[sample] = true;
        }
    }
    return result;
}

// Keeps the first `samples` samples of an outbreak; the splits then run over those alone.
Outbreak first_samples(const Outbreak &o, int samples) {
    Outbreak kept = o;
    kept.leaves.resize(std::min<size_t>(kept.leaves.size(), static_cast<size_t>(samples)));
    return kept;
}

// Per sample: differences from the reference, leaf depth (branches to the root) in the inferred
// tree; per stored list: its runs, and how many of them carry an explicit array.
void print_stats(const Alignment &aln, Tree &tree) {
    double differences = 0;
    for (const Sequence &sample : aln.data) differences += static_cast<double>(sample.size());
    double depth_sum = 0;
    size_t leaves = 0, max_depth = 0;
    std::vector<std::pair<NumSeqsType, size_t>> stack{{tree.root_vector_index, 0}};
    while (!stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        PhyloNode &node = tree.nodes[index];
        if (!node.isInternal()) {
            depth_sum += static_cast<double>(depth);
            max_depth = std::max(max_depth, depth);
            ++leaves;
            continue;
        }
        stack.emplace_back(node.getNeighborIndex(LEFT).getVectorIndex(), depth + 1);
        stack.emplace_back(node.getNeighborIndex(RIGHT).getVectorIndex(), depth + 1);
    }
    size_t lists = 0, runs = 0, arrays = 0;
    auto count = [&](const std::unique_ptr<SeqRegions> &regions) {
        if (!regions) return;
        ++lists;
        runs += regions->size();
        for (const SeqRegion &run : *regions) arrays += run.likelihood ? 1 : 0;
    };
    for (PhyloNode &node : tree.nodes) {
        count(node.getPartialLh(TOP));
        if (node.isInternal()) {
            count(node.getPartialLh(LEFT));
            count(node.getPartialLh(RIGHT));
        }
        count(node.getTotalLh());
        count(node.getMidBranchLh());
    }
    std::printf("        per sample: %.2f differences from the reference; leaf depth %.1f (deepest %zu) over %zu "
                "leaves\n",
                differences / static_cast<double>(aln.data.size()), depth_sum / static_cast<double>(leaves), max_depth,
                leaves);
    std::printf("        stored lists: %zu, %.2f runs each, %.3f of them with an array\n", lists,
                static_cast<double>(runs) / static_cast<double>(lists), static_cast<double>(arrays) / static_cast<double>(lists));
}

long peak_kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double run(int samples, int from, bool supports, bool stats, const std::string &newick_dir) {
    const Outbreak o =
        from > 0 ? first_samples(simulate(from, 20261227u + from), samples) : simulate(samples, 20261227u + samples);
    std::istringstream in(ferrow(o));
    Alignment aln(in, "", Alignment::IN_AUTO, SeqRegion::SEQ_AUTO);
    Model model(ModelBase::GTR, aln.seq_type);
    std::ostringstream log;
    const auto start = bench_timing::Clock::now();
    Tree tree(&aln, &model, "", false, nullptr);
    tree.params->random_seed = 1;
    tree.infer(Tree::NORMAL_TREE_SEARCH, false, log);
    const double infer_seconds = bench_timing::seconds_since(start);
    const long infer_peak = peak_kilobytes();
    const auto support_start = bench_timing::Clock::now();
    if (supports) tree.computeBranchSupport(4, 1000, 0.1, true, log);
    const double support_seconds = bench_timing::seconds_since(support_start);
    if (verbose_mode > VB_QUIET) std::fputs(log.str().c_str(), stdout);
    const long support_peak = peak_kilobytes();
    const double lh = tree.computeLh();
    const std::string newick = tree.exportNewick(Tree::BIN_TREE, false, supports);

    if (!newick_dir.empty()) {
        std::ofstream file(newick_dir + "/verrin_" + std::to_string(samples) + ".treefile");
        file << newick << "\n";
    }
    const std::set<Split> truth = true_splits(o), found = newick_splits(newick, o.leaves.size());
    size_t shared = 0;
    for (const Split &s : found) shared += truth.count(s);
    // Peak memory is read before the splits are drawn: their bit sets grow with the square of
    // the samples and would hide the library's own.
    std::printf("%6d samples x %d sites: tree %.1f s", samples, GENOME, infer_seconds);
    if (supports) std::printf(", SH-aLRT (1000 replicates, 4 threads) %.1f s", support_seconds);
    std::printf(", peak memory %.0f MB after the tree", infer_peak / 1024.0);
    if (supports) std::printf(", %.0f MB after the supports", support_peak / 1024.0);
    std::printf("\n");
    std::printf("        log-likelihood %.3f; splits: %zu true (with a difference), %zu found, %zu shared, RF %zu\n",
                lh, truth.size(), found.size(), shared, truth.size() + found.size() - 2 * shared);
    if (stats) print_stats(aln, tree);
#ifdef WORKCOUNT
    {
        const auto &w = work_counts;
        std::printf("        COUNTS seeks %llu pops/seek %.2f costs/seek %.2f segs/cost %.2f | sub_seeks %llu pops/subseek %.2f\n",
                    w.seeks, double(w.pops) / w.seeks, double(w.costs) / w.seeks, double(w.segments) / w.costs, w.sub_seeks,
                    double(w.sub_pops) / w.sub_seeks);
        work_counts = WorkCounts();
    }
#endif
    return infer_seconds;
}

} // namespace

int main(int argc, char **argv) {
    verbose_mode = VB_QUIET;
    std::vector<int> sizes;
    bool supports = false, stats = false;
    int from = 0;
    std::string newick_dir;
    for (int k = 1; k < argc; ++k) {
        if (std::string(argv[k]) == "--alrt")
            supports = true;
        else if (std::string(argv[k]) == "--trees" && k + 1 < argc)
            newick_dir = argv[++k];
        else if (std::string(argv[k]) == "--from" && k + 1 < argc)
            from = std::atoi(argv[++k]);
        else if (std::string(argv[k]) == "--stats")
            stats = true;
        else if (std::string(argv[k]) == "--log")
            verbose_mode = VB_MAX;
        else
            sizes.push_back(std::atoi(argv[k]));
    }
    if (sizes.empty()) sizes = {10000, 40000};
    std::vector<double> seconds;
    for (int samples : sizes) seconds.push_back(run(samples, from, supports, stats, newick_dir));
    for (size_t k = 1; k < sizes.size(); ++k)
        std::printf("%d samples took %.2fx the time of %d\n", sizes[k], seconds[k] / seconds[0], sizes[0]);
    return 0;
}
