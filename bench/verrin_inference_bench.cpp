// Inferring trees of very many close samples: a simulated outbreak (random splits of a 30 kb
// genome, about 1.5 differences per branch) is placed, improved by SPR, given branch
// lengths and SH-aLRT supports, and compared with the tree it was simulated on. Prints
// times, peak memory, log-likelihood and the Robinson-Foulds distance; asserts nothing.
// Usage: verrin_inference_bench [--alrt] [--log] [--trees DIR] [samples ...] (default 10000
// 40000); --trees writes each inferred tree to DIR/verrin_<samples>.treefile. The
// supports cost replicates x sites per branch, so they are timed only on request; --log prints
// the library's own messages, with the time of each step.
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
        if (o.nodes[id].children.empty()) below[id][sample_of[id]] = true;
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

long peak_kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double run(int samples, bool supports, const std::string &newick_dir) {
    const Outbreak o = simulate(samples, 20261227u + samples);
    std::istringstream in(ferrow(o));
    Alignment aln(in, "", Alignment::IN_AUTO, SeqRegion::SEQ_AUTO);
    Model model(ModelBase::GTR, aln.seq_type);
    std::ostringstream log;
    const auto start = bench_timing::Clock::now();
    Tree tree(&aln, &model, "", false, nullptr);
    tree.params->random_seed = 1;
    tree.infer(Tree::NORMAL_TREE_SEARCH, false, log);
    const double infer_seconds = bench_timing::seconds_since(start);
    const auto support_start = bench_timing::Clock::now();
    if (supports) tree.computeBranchSupport(4, 1000, 0.1, true, log);
    const double support_seconds = bench_timing::seconds_since(support_start);
    if (verbose_mode > VB_QUIET) std::fputs(log.str().c_str(), stdout);
    const double lh = tree.computeLh();
    const std::string newick = tree.exportNewick(Tree::BIN_TREE, false, supports);

    if (!newick_dir.empty()) {
        std::ofstream file(newick_dir + "/verrin_" + std::to_string(samples) + ".treefile");
        file << newick << "\n";
    }
    const std::set<Split> truth = true_splits(o), found = newick_splits(newick, o.leaves.size());
    size_t shared = 0;
    for (const Split &s : found) shared += truth.count(s);
    std::printf("%6d samples x %d sites: tree %.1f s", samples, GENOME, infer_seconds);
    if (supports) std::printf(", SH-aLRT (1000 replicates, 4 threads) %.1f s", support_seconds);
    std::printf(", peak memory %.0f MB\n", peak_kilobytes() / 1024.0);
    std::printf("        log-likelihood %.3f; splits: %zu true (with a difference), %zu found, %zu shared, RF %zu\n",
                lh, truth.size(), found.size(), shared, truth.size() + found.size() - 2 * shared);
    return infer_seconds;
}

} // namespace

int main(int argc, char **argv) {
    verbose_mode = VB_QUIET;
    std::vector<int> sizes;
    bool supports = false;
    std::string newick_dir;
    for (int k = 1; k < argc; ++k) {
        if (std::string(argv[k]) == "--alrt")
            supports = true;
        else if (std::string(argv[k]) == "--trees" && k + 1 < argc)
            newick_dir = argv[++k];
        else if (std::string(argv[k]) == "--log")
            verbose_mode = VB_MAX;
        else
            sizes.push_back(std::atoi(argv[k]));
    }
    if (sizes.empty()) sizes = {10000, 40000};
    std::vector<double> seconds;
    for (int samples : sizes) seconds.push_back(run(samples, supports, newick_dir));
    for (size_t k = 1; k < sizes.size(); ++k)
        std::printf("%d samples took %.2fx the time of %d\n", sizes[k], seconds[k] / seconds[0], sizes[0]);
    return 0;
}
