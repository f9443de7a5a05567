// Distance trees of matrices that come from a tree: every builder of the registry must return
// the generating tree with its branch lengths (additive distances for the neighbour-joining
// family, ultrametric distances for UPGMA), and UPGMA trees are ultrametric on any matrix.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "starttree/matrix.h"
#include "starttree/starttree.h"
#include "tests/starttree/reference_trees.h"
#include "tests/utils/scratch_folder.h"

using namespace StartTree;
using namespace reference_trees;

namespace {

// Unrooted edges as the leaf set on the side without the first leaf, with their lengths. The
// two branches below a root of two children are one unrooted edge: their lengths add up.
using EdgeLengths = std::map<LeafSet, double>;

LeafSet normalised(const LeafSet &side, const LeafSet &all) {
    if (!side.count(*all.begin()))
        return side;
    LeafSet other;
    for (const std::string &leaf : all)
        if (!side.count(leaf))
            other.insert(leaf);
    return other;
}

struct ParsedTree {
    LeafSet leaves;
    std::vector<std::pair<LeafSet, double>> branches; // every branch, as written
};

ParsedTree parse_newick(const std::string &text) {
    ParsedTree tree;
    std::vector<LeafSet> open;
    std::vector<std::vector<std::pair<LeafSet, double>>> below; // branches inside each open group
    LeafSet last;
    size_t i = 0;
    while (i < text.size() && text[i] != ';') {
        const char c = text[i];
        if (c == '(') {
            open.emplace_back();
            ++i;
        } else if (c == ')') {
            last = open.back();
            open.pop_back();
            if (!open.empty())
                open.back().insert(last.begin(), last.end());
            ++i;
        } else if (c == ',' || c == '\n') {
            ++i;
        } else if (c == ':') {
            size_t used = 0;
            const double length = std::stod(text.substr(i + 1), &used);
            tree.branches.emplace_back(last, length);
            i += 1 + used;
        } else {
            std::string name;
            while (i < text.size() && std::string("(),:;").find(text[i]) == std::string::npos)
                name += text[i++];
            tree.leaves.insert(name);
            if (!open.empty())
                open.back().insert(name);
            last = {name};
        }
    }
    return tree;
}

EdgeLengths edges_of(const ParsedTree &tree) {
    EdgeLengths edges;
    for (const auto &[side, length] : tree.branches)
        edges[normalised(side, tree.leaves)] += length;
    return edges;
}

// A random tree of n taxa built by joining random clusters, with its edges and its path-length
// distances. Ultrametric: each join is higher than every earlier one and the last two clusters
// join under a root; otherwise branches are drawn freely and the last three join at the root.
struct GeneratedTree {
    DistanceMatrix matrix;
    EdgeLengths edges;
};

GeneratedTree generate_tree(size_t n, unsigned seed, bool ultrametric) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> branch(0.05, 0.5);
    GeneratedTree g;
    DistanceMatrix &m = g.matrix;
    m.d.assign(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        m.names.push_back("t" + std::to_string(i));
    struct Group {
        std::vector<size_t> members;
        std::vector<double> depth; // of each member below the group's node
        double height = 0;
    };
    std::vector<Group> groups(n);
    for (size_t i = 0; i < n; ++i) {
        groups[i].members = {i};
        groups[i].depth = {0.0};
    }
    const LeafSet all(m.names.begin(), m.names.end());
    double height = 0;
    auto edge = [&](const Group &group, double length) {
        LeafSet side;
        for (size_t member : group.members)
            side.insert(m.names[member]);
        g.edges[normalised(side, all)] += length;
    };
    auto attach = [&](Group &top, const Group &child, double length) {
        for (size_t x = 0; x < top.members.size(); ++x)
            for (size_t y = 0; y < child.members.size(); ++y) {
                const size_t i = top.members[x], j = child.members[y];
                m.d[i * n + j] = m.d[j * n + i] = top.depth[x] + length + child.depth[y];
            }
        for (size_t y = 0; y < child.members.size(); ++y) {
            top.members.push_back(child.members[y]);
            top.depth.push_back(child.depth[y] + length);
        }
        edge(child, length);
    };
    const size_t last = ultrametric ? 2 : 3;
    while (groups.size() > last) {
        const size_t a = engine() % groups.size();
        size_t b = engine() % (groups.size() - 1);
        if (b >= a)
            ++b;
        // Heights grow by steps of a tenth of a branch or less, so that the tree is not deep.
        height += branch(engine) * (ultrametric ? 10.0 / double(n) : 1.0);
        const double lengthA = ultrametric ? height - groups[a].height : branch(engine);
        const double lengthB = ultrametric ? height - groups[b].height : branch(engine);
        Group joined;
        joined.height = height;
        attach(joined, groups[a], lengthA);
        attach(joined, groups[b], lengthB);
        groups.erase(groups.begin() + std::max(a, b));
        groups.erase(groups.begin() + std::min(a, b));
        groups.push_back(joined);
    }
    Group root;
    height += branch(engine);
    for (const Group &group : groups)
        attach(root, group, ultrametric ? height - group.height : branch(engine));
    return g;
}

class AdditiveMatrices : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        std::cout << std::fixed;
    }
    void TearDown() override {
        std::cout.unsetf(std::ios::floatfield);
        std::cout.precision(6);
        ScratchFolderTest::TearDown();
    }
    // The tree a registry builder writes for the matrix, read back; an empty tree on failure.
    ParsedTree build(const std::string &name, const DistanceMatrix &m) {
        BuilderInterface *builder = Factory::getTreeBuilderByName(name);
        EXPECT_NE(builder, nullptr) << name;
        if (!builder)
            return ParsedTree();
        builder->beSilent();
        if (name == "BIONJ2009") {
            // The reference adapter reads only files.
            write_raw(path("m.dist"), matrix_file_text(m));
            EXPECT_TRUE(builder->constructTree(path("m.dist"), path("t.tree"))) << name;
        } else {
            EXPECT_TRUE(builder->constructTreeInMemory(m.names, m.d.data(), path("t.tree"))) << name;
        }
        return parse_newick(read_raw(path("t.tree")));
    }
    void expect_edges(const EdgeLengths &actual, const EdgeLengths &expected, double tolerance) {
        ASSERT_EQ(actual.size(), expected.size());
        for (const auto &[side, length] : expected) {
            auto found = actual.find(side);
            ASSERT_NE(found, actual.end()) << "no edge " << describe(side);
            EXPECT_NEAR(found->second, length, tolerance) << "edge " << describe(side);
        }
    }
};

const std::vector<std::string> NJ_FAMILY = {"BIONJ", "BIONJ-R", "BIONJ-V", "BIONJ2009", "NJ",
                                            "NJ-R",  "NJ-R-D",  "NJ-V",    "RapidNJ"};
const std::vector<std::string> UPGMA_FAMILY = {"UPGMA", "UPGMA-V"};

// The matrix of ((a:1,b:2):3,c:4,d:5): the last three clusters need the three-point rule.
TEST_F(AdditiveMatrices, FourTaxaGetTheirGeneratingLengthsFromEveryNeighbourJoiningBuilder) {
    DistanceMatrix m;
    m.names = {"a", "b", "c", "d"};
    m.d = {0, 3, 8, 9, 3, 0, 9, 10, 8, 9, 0, 9, 9, 10, 9, 0};
    // Edges by their side without a.
    const EdgeLengths expected = {{{"b", "c", "d"}, 1}, {{"b"}, 2}, {{"c", "d"}, 3}, {{"c"}, 4}, {{"d"}, 5}};
    for (const std::string &name : NJ_FAMILY) {
        SCOPED_TRACE(name);
        expect_edges(edges_of(build(name, m)), expected, 1e-6);
    }
}

TEST_F(AdditiveMatrices, EveryBuilderReturnsTheGeneratingTreeAndLengths) {
    for (size_t n : {4, 5, 7, 12, 33, 100, 500})
        for (bool ultrametric : {false, true}) {
            const GeneratedTree g = generate_tree(n, unsigned(n) * 7 + ultrametric, ultrametric);
            // Single-precision builders round every distance and join, and trees are written
            // with eight significant digits: allow for both, relative to the longest distance.
            const double longest = std::max(1.0, *std::max_element(g.matrix.d.begin(), g.matrix.d.end()));
            const double tolerance = (n <= 100 ? 2e-5 : 1e-4) * longest;
            for (const std::string &name : NJ_FAMILY) {
                SCOPED_TRACE(name + ", " + std::to_string(n) + " taxa" + (ultrametric ? ", ultrametric" : ""));
                expect_edges(edges_of(build(name, g.matrix)), g.edges, name == "NJ-R-D" ? 1e-7 * longest : tolerance);
            }
            if (ultrametric)
                for (const std::string &name : UPGMA_FAMILY) {
                    SCOPED_TRACE(name + ", " + std::to_string(n) + " taxa");
                    expect_edges(edges_of(build(name, g.matrix)), g.edges, tolerance);
                }
        }
}

// The same through the builders' whole path (loading included) with every loop shared out
// among several threads, however small the matrix.
TEST_F(AdditiveMatrices, EveryBuilderReturnsTheGeneratingTreeOnSeveralThreads) {
    const ParallelismThresholds usual = parallelismThresholds;
    parallelismThresholds = ParallelismThresholds{1, 1};
    omp_set_num_threads(4);
    for (bool ultrametric : {false, true}) {
        const GeneratedTree g = generate_tree(120, 41 + ultrametric, ultrametric);
        const double longest = *std::max_element(g.matrix.d.begin(), g.matrix.d.end());
        for (const std::string &name : ultrametric ? UPGMA_FAMILY : NJ_FAMILY) {
            SCOPED_TRACE(name + (ultrametric ? ", ultrametric" : ""));
            expect_edges(edges_of(build(name, g.matrix)), g.edges, (name == "NJ-R-D" ? 1e-7 : 2e-5) * longest);
        }
    }
    parallelismThresholds = usual;
}

// The length of the path between two leaves: the edges that separate them.
double path_length(const EdgeLengths &edges, const std::string &x, const std::string &y) {
    double length = 0;
    for (const auto &[side, edge] : edges)
        if (side.count(x) != side.count(y))
            length += edge;
    return length;
}

// The children of the outermost brackets of a Newick text.
size_t children_at_the_top(const std::string &text) {
    size_t depth = 0, children = 1;
    for (char c : text) {
        depth += c == '(';
        depth -= c == ')';
        children += c == ',' && depth == 1;
    }
    return children;
}

// A distance tree is unrooted: every builder ends with one join of three children, whatever
// the number of taxa (the likelihood code reads a top of two children as a rooted tree).
TEST_F(AdditiveMatrices, EveryBuilderWritesThreeChildrenAtTheTop) {
    std::vector<std::string> builders = NJ_FAMILY;
    builders.insert(builders.end(), UPGMA_FAMILY.begin(), UPGMA_FAMILY.end());
    for (size_t n : {3, 4, 5, 8, 9})
        for (const std::string &name : builders) {
            SCOPED_TRACE(name + ", " + std::to_string(n) + " taxa");
            const ParsedTree tree = build(name, random_matrix(n, 500 + unsigned(n)));
            EXPECT_EQ(tree.leaves.size(), n);
            EXPECT_EQ(children_at_the_top(read_raw(path("t.tree"))), 3u);
        }
}

// On a matrix from no tree, a UPGMA tree (written unrooted, three children at the top) is
// ultrametric: of the three paths between any three leaves, the two longest are equal. And the
// tree is the straightforward UPGMA's.
TEST_F(AdditiveMatrices, UPGMATreesAreUltrametricOnAnyMatrix) {
    for (size_t n : {3, 4, 9, 60}) {
        const DistanceMatrix m = rounded_to_float(random_matrix(n, 300 + unsigned(n)));
        EdgeLengths reference;
        const LeafSet all(m.names.begin(), m.names.end());
        for (const Join &join : reference_joins(m, Method::UPGMA))
            for (const auto &[side, length] : join)
                reference[normalised(side, all)] += length;
        for (const std::string &name : UPGMA_FAMILY) {
            SCOPED_TRACE(name + ", " + std::to_string(n) + " taxa");
            const ParsedTree tree = build(name, m);
            ASSERT_EQ(tree.leaves.size(), n);
            EXPECT_EQ(children_at_the_top(read_raw(path("t.tree"))), 3u);
            const EdgeLengths edges = edges_of(tree);
            const std::vector<std::string> leaves(tree.leaves.begin(), tree.leaves.end());
            // every triple on a small tree, on the large one those with the first leaf
            for (size_t i = 0; i < (n < 10 ? n : 1); ++i)
                for (size_t j = i + 1; j < n; ++j)
                    for (size_t k = j + 1; k < n; ++k) {
                        double d[3] = {path_length(edges, leaves[i], leaves[j]),
                                       path_length(edges, leaves[i], leaves[k]),
                                       path_length(edges, leaves[j], leaves[k])};
                        std::sort(d, d + 3);
                        EXPECT_NEAR(d[1], d[2], 1e-5) << leaves[i] << " " << leaves[j] << " " << leaves[k];
                    }
            for (const auto &[side, length] : tree.branches)
                EXPECT_GE(length, -1e-6) << describe(side);
            expect_edges(edges, reference, 1e-5);
        }
    }
}

} // namespace
