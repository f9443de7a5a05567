// Random unrooted trees built and written by the tests themselves, with their bipartitions
// computed on plain sets of taxon names: an independent reference for split-based code.
#ifndef MORVANE_TESTS_TREE_RANDOM_NEWICK_H
#define MORVANE_TESTS_TREE_RANDOM_NEWICK_H

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace random_newick {

struct Edge {
    int a, b;
    double length;
};

// Nodes 0..n-1 are the leaves "t0".."t{n-1}", higher numbers are internal nodes.
struct Tree {
    int ntaxa = 0;
    int nnodes = 0;
    std::vector<Edge> edges;
    std::vector<std::string> labels; // leaf names other than "t0".."t{n-1}", when set

    std::string label(int leaf) const { return labels.empty() ? "t" + std::to_string(leaf) : labels[leaf]; }

    // The leaf names on the far side (edges[e].b) of an edge.
    std::set<std::string> far_side(size_t e) const {
        std::set<std::string> side;
        collect(adjacency(), edges[e].b, edges[e].a, side);
        return side;
    }

    std::vector<std::vector<std::pair<int, int>>> adjacency() const { // (neighbour, edge index)
        std::vector<std::vector<std::pair<int, int>>> adj(nnodes);
        for (size_t e = 0; e < edges.size(); e++) {
            adj[edges[e].a].push_back({edges[e].b, static_cast<int>(e)});
            adj[edges[e].b].push_back({edges[e].a, static_cast<int>(e)});
        }
        return adj;
    }

    // Newick text with lengths, written from the internal node next to leaf 0.
    std::string newick() const { return newickFrom(adjacency()[0][0].first); }

    // Newick text with lengths of `precision` significant digits, written from the internal
    // node `start`, children in edge order.
    std::string newickFrom(int start, int precision = 17) const {
        auto adj = adjacency();
        std::ostringstream out;
        out.precision(precision);
        write(out, adj, start, -1);
        out << ";";
        return out.str();
    }

    // Every bipartition, as the sorted names of the side without t0, with its branch length.
    std::vector<std::pair<std::string, double>> bipartitions() const {
        auto adj = adjacency();
        std::vector<std::pair<std::string, double>> result;
        for (const Edge &edge : edges) {
            std::set<std::string> side;
            collect(adj, edge.b, edge.a, side);
            if (side.count(label(0))) {
                side.clear();
                collect(adj, edge.a, edge.b, side);
            }
            std::string key;
            for (const std::string &name : side)
                key += name + ",";
            result.push_back({key, edge.length});
        }
        return result;
    }

private:
    void write(std::ostringstream &out, const std::vector<std::vector<std::pair<int, int>>> &adj, int node,
               int dad) const {
        if (node < ntaxa) {
            out << label(node);
            return;
        }
        out << "(";
        bool first = true;
        for (auto &nei : adj[node]) {
            if (nei.first == dad)
                continue;
            if (!first)
                out << ",";
            write(out, adj, nei.first, node);
            out << ":" << edges[nei.second].length;
            first = false;
        }
        out << ")";
    }
    void collect(const std::vector<std::vector<std::pair<int, int>>> &adj, int node, int dad,
                 std::set<std::string> &side) const {
        if (node < ntaxa)
            side.insert(label(node));
        for (auto &nei : adj[node])
            if (nei.first != dad)
                collect(adj, nei.first, node, side);
    }
};

// A random bifurcating tree by stepwise insertion of leaves on random edges; lengths in
// (0, 1). With `multifurcate`, some internal edges are contracted afterwards.
inline Tree random_tree(int ntaxa, std::mt19937 &rng, bool multifurcate = false) {
    std::uniform_real_distribution<double> len(0.01, 1.0);
    Tree tree;
    tree.ntaxa = ntaxa;
    tree.nnodes = ntaxa + 1;
    int centre = ntaxa;
    for (int i = 0; i < 3; i++)
        tree.edges.push_back({centre, i, len(rng)});
    for (int leaf = 3; leaf < ntaxa; leaf++) {
        int e = std::uniform_int_distribution<int>(0, static_cast<int>(tree.edges.size()) - 1)(rng);
        int inner = tree.nnodes++;
        Edge old = tree.edges[e];
        tree.edges[e] = {old.a, inner, len(rng)};
        tree.edges.push_back({inner, old.b, len(rng)});
        tree.edges.push_back({inner, leaf, len(rng)});
    }
    if (multifurcate) {
        for (size_t e = 0; e < tree.edges.size();) {
            Edge edge = tree.edges[e];
            if (edge.a >= ntaxa && edge.b >= ntaxa && std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                // merge edge.b into edge.a
                for (Edge &other : tree.edges) {
                    if (other.a == edge.b)
                        other.a = edge.a;
                    if (other.b == edge.b)
                        other.b = edge.a;
                }
                tree.edges.erase(tree.edges.begin() + e);
            } else {
                e++;
            }
        }
    }
    return tree;
}

// Splits of b with length at least the threshold that a lacks, plus the reverse.
inline int brute_force_rf(const Tree &a, const Tree &b, double threshold) {
    auto sa = a.bipartitions(), sb = b.bipartitions();
    std::set<std::string> keys_a, keys_b;
    for (auto &s : sa)
        keys_a.insert(s.first);
    for (auto &s : sb)
        keys_b.insert(s.first);
    int d = 0;
    for (auto &s : sb)
        d += s.second >= threshold && !keys_a.count(s.first);
    for (auto &s : sa)
        d += s.second >= threshold && !keys_b.count(s.first);
    return d;
}

// Robinson-Foulds distance on the taxa both trees share: each tree's bipartitions restricted
// to those taxa, trivial ones dropped, every distinct one counted once.
inline int common_taxa_rf(const Tree &a, const Tree &b) {
    std::set<std::string> ta, tb, common;
    for (int i = 0; i < a.ntaxa; i++)
        ta.insert(a.label(i));
    for (int i = 0; i < b.ntaxa; i++)
        tb.insert(b.label(i));
    std::set_intersection(ta.begin(), ta.end(), tb.begin(), tb.end(), std::inserter(common, common.end()));
    auto restricted = [&](const Tree &t) {
        std::set<std::set<std::string>> out;
        for (size_t e = 0; e < t.edges.size(); e++) {
            std::set<std::string> side, rest;
            std::set<std::string> far = t.far_side(e);
            for (const std::string &name : common)
                (far.count(name) ? side : rest).insert(name);
            if (side.size() < 2 || rest.size() < 2)
                continue;
            out.insert(side.count(*common.begin()) ? rest : side);
        }
        return out;
    };
    auto sa = restricted(a), sb = restricted(b);
    int d = 0;
    for (auto &s : sa)
        d += !sb.count(s);
    for (auto &s : sb)
        d += !sa.count(s);
    return d;
}

} // namespace random_newick

#endif
