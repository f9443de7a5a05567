// Shared pieces of the parsimony tests: the kernel levels of the three members, random trees,
// a tree bound to an alignment at a chosen member, and a brute-force small-parsimony count that
// tries every assignment of states to the inner nodes of the tree as the tree object holds it.
#ifndef MORVANE_TESTS_TREE_PARSIMONY_CHECKS_H
#define MORVANE_TESTS_TREE_PARSIMONY_CHECKS_H

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/phylonode.h"
#include "tree/phylotree.h"

namespace parsimony_test {

// Levels that install the three members: plain, Vec4ui, Vec8ui (when the processor can).
inline std::vector<int> memberLevels() {
    std::vector<int> levels = {LK_X86, LK_SSE2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx"))
        levels.push_back(LK_AVX);
    return levels;
}

// One kind of data of the random cases.
struct DataKind {
    const char *name;
    PML::SeqType type;
    int nstates;
    int ntaxa;
    int max_code; // codes 0..max_code-1 drawn besides the unknown code
};

// States a leaf code allows, from the code tables of the sequence types.
inline std::set<int> allowedStates(PML::SeqType type, int nstates, int unknown, int code) {
    std::set<int> out;
    if (code == unknown) {
        for (int s = 0; s < nstates; s++)
            out.insert(s);
    } else if (code < nstates) {
        out.insert(code);
    } else if (type == PML::SEQ_DNA) {
        int mask = code - 3;
        for (int s = 0; s < 4; s++)
            if (mask & (1 << s))
                out.insert(s);
    } else if (type == PML::SEQ_PROTEIN) {
        int first = code == 20 ? 2 : (code == 21 ? 5 : 9);
        out = {first, first + 1};
    }
    return out;
}

// Newick text of a random unrooted tree on seq0..seq(n-1); with max_degree above 3 some inner
// nodes get more children (a node is merged into its parent with probability 1/3).
inline std::string randomNewick(int n, std::mt19937 &rng, bool multifurcating = false) {
    std::vector<std::vector<int>> adj(2 * n);
    int next = n;
    int hub = next++;
    std::vector<std::pair<int, int>> edges = {{hub, 0}, {hub, 1}, {hub, 2}};
    for (int leaf = 3; leaf < n; leaf++) {
        size_t e = std::uniform_int_distribution<size_t>(0, edges.size() - 1)(rng);
        auto old = edges[e];
        if (multifurcating && old.first >= n && std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
            edges.push_back({old.first, leaf});
            continue;
        }
        int mid = next++;
        edges[e] = {old.first, mid};
        edges.push_back({mid, old.second});
        edges.push_back({mid, leaf});
    }
    for (auto &e : edges) {
        adj[e.first].push_back(e.second);
        adj[e.second].push_back(e.first);
    }
    std::ostringstream out;
    std::function<void(int, int)> write = [&](int v, int from) {
        if (v < n) {
            out << "seq" << v;
            return;
        }
        out << "(";
        bool first = true;
        for (int w : adj[v])
            if (w != from) {
                out << (first ? "" : ",");
                first = false;
                write(w, v);
            }
        out << ")";
    };
    write(hub, -1);
    out << ";";
    return out.str();
}

// The tree of the object, directed as the Sankoff kernels read it from the root leaf: every
// branch runs from the end nearer the root's neighbour to the farther one, and the root leaf
// hangs below its neighbour. Leaves keep their ids (rows of the columns), inner nodes are
// numbered from 0 in `inner`.
struct DirectedTree {
    std::vector<std::pair<int, int>> inner_edges; // parent inner, child inner
    std::vector<std::pair<int, int>> leaf_edges;  // parent inner, leaf id (-1: "__root__")
    int inner = 0;
};

inline DirectedTree directedTree(PhyloTree &tree) {
    DirectedTree d;
    std::map<Node *, int> index;
    Node *top = tree.root->neighbors[0]->node;
    std::function<void(Node *, Node *)> visit = [&](Node *node, Node *dad) {
        int me = index.count(node) ? index[node] : (index[node] = d.inner++);
        for (Neighbor *nei : node->neighbors) {
            if (nei->node == dad)
                continue;
            Node *child = nei->node;
            if (child->isLeaf()) {
                d.leaf_edges.push_back({me, child->name == ROOT_NAME ? -1 : child->id});
            } else {
                int c = index[child] = d.inner++;
                d.inner_edges.push_back({me, c});
                visit(child, node);
            }
        }
    };
    visit(top, tree.root);
    d.leaf_edges.push_back({0, tree.root->name == ROOT_NAME ? -1 : tree.root->id});
    return d;
}

// Least cost of one column over every assignment of states to the inner nodes; a leaf takes
// the cheapest state its code allows under its parent's state (the "__root__" leaf any state).
inline uint64_t bruteForceColumn(const DirectedTree &d, const std::vector<std::set<int>> &leaf, int nstates,
                                 const std::vector<unsigned> &cost) {
    std::vector<int> state(d.inner, 0);
    uint64_t best = std::numeric_limits<uint64_t>::max();
    while (true) {
        uint64_t total = 0;
        for (auto &e : d.inner_edges)
            total += cost[state[e.first] * nstates + state[e.second]];
        for (auto &e : d.leaf_edges) {
            if (e.second < 0)
                continue;
            uint64_t least = std::numeric_limits<uint64_t>::max();
            for (int s : leaf[e.second])
                least = std::min<uint64_t>(least, cost[state[e.first] * nstates + s]);
            total += least;
        }
        best = std::min(best, total);
        int k = 0;
        while (k < d.inner && ++state[k] == nstates)
            state[k++] = 0;
        if (k == d.inner)
            break;
    }
    return best;
}

inline std::vector<unsigned> unitCosts(int n) {
    std::vector<unsigned> c(n * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            c[i * n + j] = i != j;
    return c;
}

// Random columns of few distinct states per column, with unknown entries and, drawn from
// 0..max_code-1, ambiguity codes.
inline std::vector<std::vector<int>> randomColumns(int ntaxa, int nsites, int nstates, int max_code, int unknown,
                                                   std::mt19937 &rng) {
    std::vector<std::vector<int>> columns;
    for (int site = 0; site < nsites; site++) {
        std::vector<int> col(ntaxa);
        int a = std::uniform_int_distribution<int>(0, nstates - 1)(rng);
        int b = std::uniform_int_distribution<int>(0, nstates - 1)(rng);
        for (int &c : col) {
            int r = std::uniform_int_distribution<int>(0, 9)(rng);
            c = r < 5 ? a
                      : (r < 8 ? b : (r == 8 ? unknown : std::uniform_int_distribution<int>(0, max_code - 1)(rng)));
        }
        columns.push_back(col);
    }
    return columns;
}

// A likelihood tree read from text and bound to the alignment for parsimony at one member's
// level; costs (row-major, parent to child) install the Sankoff family, none the Fitch family.
inline std::unique_ptr<PhyloTree> parsimonyTree(Alignment *aln, const std::string &text, int level,
                                                const std::vector<unsigned> *costs = nullptr, bool rooted_text = false,
                                                int threads = 1) {
    set_kernel_config(level);
    Params::getInstance().lk_kernel = static_cast<LikelihoodKernel>(level);
    aln->orderPatternByNumChars(0);
    std::unique_ptr<PhyloTree> tree(new PhyloTree());
    std::stringstream in(text);
    bool rooted = rooted_text;
    tree->readTree(in, rooted);
    tree->setParams(&Params::getInstance());
    tree->setAlignment(aln);
    tree->setNumThreads(threads);
    if (costs) {
        tree->initCostMatrix(CM_UNIFORM);
        for (size_t i = 0; i < costs->size(); i++)
            tree->sankoff_costs[i] = (*costs)[i];
    }
    tree->setParsimonyKernel(static_cast<LikelihoodKernel>(level));
    tree->initializeAllPartialPars();
    return tree;
}

} // namespace parsimony_test

#endif
