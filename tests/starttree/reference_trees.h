// Independent, straightforward distance-tree methods for the tests (full double matrix, active
// flags, totals recomputed at every step), and ways to compare the trees the builders make.
#ifndef MORVANE_TESTS_STARTTREE_REFERENCE_TREES_H
#define MORVANE_TESTS_STARTTREE_REFERENCE_TREES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "starttree/clustertree.h"

namespace reference_trees {

using LeafSet = std::set<std::string>;
// One join: the leaf set under each child and the child's branch length.
using Join = std::map<LeafSet, double>;

enum class Method { NJ, BIONJ, UPGMA };

struct DistanceMatrix {
    std::vector<std::string> names;
    std::vector<double> d; // n x n, row-major
    size_t n() const { return names.size(); }
    double at(size_t i, size_t j) const { return d[i * n() + j]; }
};

// A symmetric matrix of distances drawn uniformly from [low, high), zero diagonal.
inline DistanceMatrix random_matrix(size_t n, unsigned seed, double low = 0.05, double high = 1.0) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> value(low, high);
    DistanceMatrix m;
    for (size_t i = 0; i < n; ++i)
        m.names.push_back("t" + std::to_string(i));
    m.d.assign(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            m.d[i * n + j] = m.d[j * n + i] = value(engine);
    return m;
}

// The same values rounded to single precision, so that float builders and the double
// reference start from the same numbers.
inline DistanceMatrix rounded_to_float(DistanceMatrix m) {
    for (double &x : m.d)
        x = double(float(x));
    return m;
}

// The straightforward method, step by step. At each step the pair is the one with the smallest
// criterion, unless `follow` gives the joins of a builder: then the builder's pair is taken
// after checking that its criterion is within tieTolerance x max(1, |best|) of the smallest
// (with four clusters left neighbour joining always has two pairs of equal criterion, and
// rounding decides between them). Returns the joins with their lengths computed here.
inline std::vector<Join> reference_joins(const DistanceMatrix &input, Method method,
                                         const std::vector<Join> *follow = nullptr, double tieTolerance = 0) {
    const size_t n = input.n();
    std::vector<std::vector<double>> D(n, std::vector<double>(n)), V;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            D[i][j] = input.at(i, j);
    V = D;
    std::vector<LeafSet> leaves(n);
    std::vector<bool> active(n, true);
    for (size_t i = 0; i < n; ++i)
        leaves[i] = {input.names[i]};
    std::vector<Join> joins;
    size_t r = n;
    auto activeOnes = [&]() {
        std::vector<size_t> list;
        for (size_t i = 0; i < n; ++i)
            if (active[i])
                list.push_back(i);
        return list;
    };
    auto clusterWithLeaves = [&](const LeafSet &set) {
        for (size_t i = 0; i < n; ++i)
            if (active[i] && leaves[i] == set)
                return i;
        return n;
    };
    // UPGMA joins down to two clusters; a branch is a height difference. The two are not
    // rooted: the last join takes the other cluster as a third child, its branch the path
    // through the root at half their distance.
    std::vector<double> height(n, 0.0);
    size_t lastJoined = n;
    const size_t last = method == Method::UPGMA ? 2 : 3;
    while (r > last) {
        std::vector<size_t> live = activeOnes();
        std::vector<double> total(n, 0.0);
        for (size_t i : live)
            for (size_t k : live)
                if (k != i)
                    total[i] += D[i][k];
        auto score = [&](size_t i, size_t j) {
            return method == Method::UPGMA ? D[i][j] : D[i][j] - (total[i] + total[j]) / double(r - 2);
        };
        double bestScore = INFINITY;
        size_t bi = 0, bj = 0;
        for (size_t x = 0; x < live.size(); ++x)
            for (size_t y = 0; y < x; ++y)
                if (score(live[x], live[y]) < bestScore) {
                    bestScore = score(live[x], live[y]);
                    bi = live[x];
                    bj = live[y];
                }
        // UPGMA's last pair is joined with the third cluster: that three-way join names no pair
        // to follow, and the comparison of its children and lengths shows the pair taken.
        if (follow && !(method == Method::UPGMA && r == 3)) {
            const size_t k = joins.size();
            if (k >= follow->size() || (*follow)[k].size() != 2) {
                ADD_FAILURE() << "the builder made no two-way join " << k;
                return joins;
            }
            size_t i = clusterWithLeaves((*follow)[k].begin()->first);
            size_t j = clusterWithLeaves(std::next((*follow)[k].begin())->first);
            if (i == n || j == n) {
                ADD_FAILURE() << "join " << k << " is not of two current clusters";
                return joins;
            }
            EXPECT_LE(score(i, j), bestScore + tieTolerance * std::max(1.0, std::fabs(bestScore)))
                << "join " << k << " is not of a best pair";
            bi = i;
            bj = j;
        }
        double li, lj;
        if (method == Method::UPGMA) {
            li = D[bi][bj] / 2 - height[bi];
            lj = D[bi][bj] / 2 - height[bj];
            height[bi] = D[bi][bj] / 2;
        } else {
            li = D[bi][bj] / 2 + (total[bi] - total[bj]) / (2.0 * double(r - 2));
            lj = D[bi][bj] - li;
        }
        double lambda = 0.5;
        if (method == Method::UPGMA) {
            lambda = double(leaves[bi].size()) / double(leaves[bi].size() + leaves[bj].size());
        } else if (method == Method::BIONJ && V[bi][bj] != 0) {
            double sum = 0;
            for (size_t k : live)
                if (k != bi && k != bj)
                    sum += V[bj][k] - V[bi][k];
            lambda = std::min(1.0, std::max(0.0, 0.5 + sum / (2.0 * double(r - 2) * V[bi][bj])));
        }
        for (size_t k : live) {
            if (k == bi || k == bj)
                continue;
            double joined;
            if (method == Method::UPGMA)
                joined = lambda * D[bi][k] + (1 - lambda) * D[bj][k];
            else if (method == Method::NJ)
                joined = (D[bi][k] + D[bj][k] - D[bi][bj]) / 2;
            else
                joined = lambda * (D[bi][k] - li) + (1 - lambda) * (D[bj][k] - lj);
            double variance = lambda * V[bi][k] + (1 - lambda) * V[bj][k] - lambda * (1 - lambda) * V[bi][bj];
            D[bi][k] = D[k][bi] = joined;
            V[bi][k] = V[k][bi] = variance;
        }
        joins.push_back(Join{{leaves[bi], li}, {leaves[bj], lj}});
        lastJoined = bi;
        leaves[bi].insert(leaves[bj].begin(), leaves[bj].end());
        active[bj] = false;
        --r;
    }
    std::vector<size_t> live = activeOnes();
    if (method == Method::UPGMA && live.size() == 2 && lastJoined != n) {
        const size_t other = live[0] == lastJoined ? live[1] : live[0];
        joins.back()[leaves[other]] = D[live[0]][live[1]] - height[lastJoined] - height[other];
    } else if (live.size() == 3) {
        size_t x = live[0], y = live[1], z = live[2];
        // The additive three-point rule.
        const double lx = (D[x][y] + D[x][z] - D[y][z]) / 2;
        const double ly = (D[x][y] + D[y][z] - D[x][z]) / 2;
        const double lz = (D[x][z] + D[y][z] - D[x][y]) / 2;
        joins.push_back(Join{{leaves[x], lx}, {leaves[y], ly}, {leaves[z], lz}});
    }
    return joins;
}

// The joins recorded in a builder's cluster list, in order.
template <class T> std::vector<Join> joins_of(const StartTree::ClusterTree<T> &tree) {
    std::vector<LeafSet> leaves(tree.size());
    std::vector<Join> joins;
    for (size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].links.empty()) {
            leaves[i] = {tree[i].name};
            continue;
        }
        Join join;
        for (const auto &link : tree[i].links) {
            join[leaves[link.clusterIndex]] = double(link.length);
            leaves[i].insert(leaves[link.clusterIndex].begin(), leaves[link.clusterIndex].end());
        }
        joins.push_back(join);
    }
    return joins;
}

inline std::string describe(const LeafSet &leaves) {
    std::string text = "{";
    for (const std::string &leaf : leaves)
        text += (text.size() > 1 ? "," : "") + leaf;
    return text + "}";
}

// Loads the matrix into a builder's matrix class, builds, and returns the joins it made.
template <class M> std::vector<Join> build_joins(const DistanceMatrix &input) {
    M matrix;
    EXPECT_TRUE(matrix.loadMatrix(input.names, input.d.data()));
    EXPECT_TRUE(matrix.constructTree());
    EXPECT_EQ(matrix.n, 0u);
    return joins_of(matrix.clusters);
}

// Same joins in the same order; lengths within tolerance x max(1, |length|). The final join's
// lengths are compared only when compareFinalLengths is set.
inline void expect_same_joins(const std::vector<Join> &actual, const std::vector<Join> &expected, double tolerance,
                              bool compareFinalLengths = true) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(actual[k].size(), expected[k].size()) << "join " << k;
        for (const auto &[leaves, length] : expected[k]) {
            auto found = actual[k].find(leaves);
            ASSERT_NE(found, actual[k].end()) << "join " << k << " lacks the child " << describe(leaves);
            if (k + 1 < expected.size() || compareFinalLengths) {
                EXPECT_NEAR(found->second, length, tolerance * std::max(1.0, std::fabs(length)))
                    << "join " << k << ", child " << describe(leaves);
            }
        }
    }
}

// Checks that every join of the builder is of a best pair (ties within tieTolerance) and that
// its lengths are those of the method to lengthTolerance x max(1, |length|).
inline void expect_joins_of_method(const std::vector<Join> &actual, const DistanceMatrix &input, Method method,
                                   double lengthTolerance, double tieTolerance) {
    std::vector<Join> expected = reference_joins(input, method, &actual, tieTolerance);
    expect_same_joins(actual, expected, lengthTolerance);
}

// The splits of a Newick text (as sets of leaf names, each normalised to the side without the
// first leaf), and its leaf names; lengths are ignored.
struct NewickShape {
    std::set<LeafSet> splits;
    LeafSet leaves;
};

inline NewickShape shape_of_newick(const std::string &text) {
    NewickShape shape;
    std::vector<LeafSet> open;
    std::vector<LeafSet> groups;
    size_t i = 0;
    LeafSet current;
    while (i < text.size() && text[i] != ';') {
        char c = text[i];
        if (c == '(') {
            open.push_back(LeafSet());
            ++i;
        } else if (c == ')') {
            LeafSet group = open.back();
            open.pop_back();
            groups.push_back(group);
            if (!open.empty())
                open.back().insert(group.begin(), group.end());
            ++i;
        } else if (c == ',' || c == '\n') {
            ++i;
        } else if (c == ':') {
            ++i;
            while (i < text.size() && std::string(",);").find(text[i]) == std::string::npos)
                ++i;
        } else {
            std::string name;
            while (i < text.size() && std::string("(),:;").find(text[i]) == std::string::npos)
                name += text[i++];
            shape.leaves.insert(name);
            if (!open.empty())
                open.back().insert(name);
        }
    }
    if (shape.leaves.empty())
        return shape;
    const std::string first = *shape.leaves.begin();
    for (LeafSet group : groups) {
        if (group.count(first)) {
            LeafSet complement;
            for (const std::string &leaf : shape.leaves)
                if (!group.count(leaf))
                    complement.insert(leaf);
            group = complement;
        }
        if (group.size() > 1 && group.size() + 1 < shape.leaves.size())
            shape.splits.insert(group);
    }
    return shape;
}

// The lengths written in a Newick text, in order.
inline std::vector<double> lengths_of_newick(const std::string &text) {
    std::vector<double> lengths;
    for (size_t i = text.find(':'); i != std::string::npos; i = text.find(':', i + 1))
        lengths.push_back(std::stod(text.substr(i + 1)));
    return lengths;
}

// The matrix in the distance-file format: count, then one line per taxon.
inline std::string matrix_file_text(const DistanceMatrix &m) {
    std::ostringstream out;
    out.precision(17);
    out << m.n() << "\n";
    for (size_t i = 0; i < m.n(); ++i) {
        out << m.names[i];
        for (size_t j = 0; j < m.n(); ++j)
            out << " " << m.at(i, j);
        out << "\n";
    }
    return out.str();
}

} // namespace reference_trees

#endif
