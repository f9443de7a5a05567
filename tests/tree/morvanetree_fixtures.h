// Shared pieces of the search-tree tests: a search tree bound to an alignment, a start tree
// and a fixed model, set up the way the analysis pipeline does (settings, model, storage,
// checkpoint), and a brute-force oracle over all unrooted topologies of a few taxa.
#ifndef MORVANE_TESTS_TREE_MORVANETREE_FIXTURES_H
#define MORVANE_TESTS_TREE_MORVANETREE_FIXTURES_H

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/simulated_alignment.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/morvanetree.h"
#include "utils/checkpoint.h"
#include "utils/random.h"

namespace morvanetree_test {

using phylotree_test::dataFile;
using phylotree_test::modelsBlock;

// The protein model of the globin fixtures, one definition for every test file that includes
// this one (files compiled in one batch would otherwise define it twice).
inline const char *GLOBIN_MODEL = "LG+G4{1.0}";

inline std::string tempPath(const std::string &name) { return ::testing::TempDir() + name; }

inline std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A search's console without its times, to compare runs: the numbers before time units, the
// CPU shares and times, the clock times of the iteration lines, the padding and the reports a
// progress display writes before its last one (a slow climb makes more), and the process's
// count of NNI searches, which goes on over every search of the process.
inline std::string consoleWithoutTimes(const std::string &console) {
    static const std::regex padding(" +(?=Optimizing NNI:)");
    // a report the display wrote while its climb went on (the last step's says "done" too)
    static const std::regex unfinished("Optimizing NNI: [^\n]*?(?=Optimizing NNI:)");
    static const std::regex cpu(" using [-0-9.e+]+% CPU");
    static const std::regex cpu_time("CPU time: [-0-9.e+]+");
    static const std::regex clock("Time: [0-9]+h:[0-9]+m:[0-9]+s( \\([0-9]+h:[0-9]+m:[0-9]+s left\\))?");
    static const std::regex nni_searches("done by myself: [0-9]+");
    static const std::regex times("[-0-9.e+]+( secs| seconds?| sec| min| hrs)");
    std::string text = std::regex_replace(console, cpu, "");
    text = std::regex_replace(text, padding, "");
    text = std::regex_replace(text, unfinished, "");
    text = std::regex_replace(text, cpu_time, "CPU time:");
    text = std::regex_replace(text, clock, "Time:");
    text = std::regex_replace(text, nni_searches, "done by myself:");
    return std::regex_replace(text, times, "$1");
}

// Settings of a quiet, reproducible run writing under the test's temporary folder.
inline Params &searchSettings(int seed = 11) {
    phylotree_test::resetSettings();
    Params &params = Params::getInstance();
    static std::string prefix;
    prefix = tempPath("run");
    params.out_prefix = &prefix[0];
    params.ran_seed = seed;
    params.num_threads = 1;
    params.lk_kernel = LK_SSE2;
    if (randstream)
        finish_random();
    init_random(seed);
    std::cout.unsetf(std::ios::floatfield);
    std::cout.precision(6);
    return params;
}

// An alignment read from a PHYLIP text (kept for the life of the process).
inline Alignment *alignmentFromText(const std::string &phylip, const std::string &name) {
    static std::vector<std::unique_ptr<Alignment>> kept;
    std::string path = tempPath(name + ".phy");
    {
        std::ofstream out(path);
        out << phylip;
    }
    int saved = verbose_mode;
    verbose_mode = 0;
    InputType intype;
    testing::internal::CaptureStdout();
    kept.emplace_back(new Alignment(path.c_str(), nullptr, intype, ""));
    testing::internal::GetCapturedStdout();
    verbose_mode = saved;
    return kept.back().get();
}

// A search tree on aln with the named start tree and a fixed model, ready to search.
struct SearchFixture {
    SearchFixture(Alignment *alignment, const std::string &newick_with_names, const std::string &model,
                  Params &params = Params::getInstance()) {
        aln = alignment;
        tree.reset(new MorvaneTree(aln));
        tree->setParams(&params);
        checkpoint.reset(new Checkpoint);
        tree->setCheckpoint(checkpoint.get());
        std::istringstream in(newick_with_names);
        bool is_rooted = false;
        tree->readTree(in, is_rooted);
        tree->setAlignment(aln);
        testing::internal::CaptureStdout();
        tree->initSettings(params);
        tree->initializeModel(params, model, modelsBlock());
        tree->initializeAllPartialLh();
        tree->wrapperFixNegativeBranch(false); // lengths for a topology given without them
        testing::internal::GetCapturedStdout();
    }
    double logl() {
        tree->clearAllPartialLH();
        return tree->computeLikelihood();
    }
    Alignment *aln;
    std::unique_ptr<Checkpoint> checkpoint;
    std::unique_ptr<MorvaneTree> tree;
};

// Every unrooted binary topology of the given leaf names, as Newick without lengths, built by
// inserting the leaves one by one into every branch.
inline std::vector<std::string> allTopologies(const std::vector<std::string> &names) {
    struct Tree {
        std::vector<std::pair<int, int>> edges; // inner nodes are numbered from names.size()
        int next_inner;
    };
    const int n = static_cast<int>(names.size());
    std::vector<Tree> trees(1);
    trees[0].next_inner = n + 1;
    for (int i = 0; i < 3; ++i)
        trees[0].edges.push_back({i, n});
    for (int leaf = 3; leaf < n; ++leaf) {
        std::vector<Tree> grown;
        for (const Tree &t : trees)
            for (size_t e = 0; e < t.edges.size(); ++e) {
                Tree g = t;
                int inner = g.next_inner++;
                auto [a, b] = g.edges[e];
                g.edges[e] = {a, inner};
                g.edges.push_back({inner, b});
                g.edges.push_back({leaf, inner});
                grown.push_back(g);
            }
        trees.swap(grown);
    }
    std::vector<std::string> result;
    for (const Tree &t : trees) {
        std::map<int, std::vector<int>> adjacency;
        for (auto [a, b] : t.edges) {
            adjacency[a].push_back(b);
            adjacency[b].push_back(a);
        }
        std::function<std::string(int, int)> write = [&](int node, int dad) -> std::string {
            if (node < n)
                return names[node];
            std::string s = "(";
            bool first = true;
            for (int next : adjacency[node])
                if (next != dad) {
                    s += (first ? "" : ",") + write(next, node);
                    first = false;
                }
            return s + ")";
        };
        int centre = adjacency[0][0];
        std::string s = "(";
        bool first = true;
        for (int next : adjacency[centre]) {
            s += (first ? "" : ",") + write(next, centre);
            first = false;
        }
        result.push_back(s + ");");
    }
    return result;
}

// The non-trivial splits of a tree as sorted strings of leaf names (side without names[0]).
inline std::set<std::string> namedSplits(MTree &tree, const std::vector<std::string> &names) {
    std::set<std::string> splits;
    std::function<std::set<std::string>(Node *, Node *)> below = [&](Node *node, Node *dad) {
        std::set<std::string> leaves;
        if (node->isLeaf() && dad)
            leaves.insert(node->name);
        for (Neighbor *nei : node->neighbors)
            if (nei->node != dad) {
                auto sub = below(nei->node, node);
                leaves.insert(sub.begin(), sub.end());
                if (sub.size() >= 2 && sub.size() <= names.size() - 2) {
                    std::set<std::string> side = sub;
                    if (side.count(names[0])) {
                        std::set<std::string> other;
                        for (auto &nm : names)
                            if (!side.count(nm))
                                other.insert(nm);
                        side = other;
                    }
                    std::string text;
                    for (auto &nm : side)
                        text += nm + ",";
                    splits.insert(text);
                }
            }
        return leaves;
    };
    below(tree.root, nullptr);
    return splits;
}

} // namespace morvanetree_test

#endif
