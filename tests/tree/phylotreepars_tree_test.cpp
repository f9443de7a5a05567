// The parsimony start tree and parsimony branch lengths: every insertion is the best one
// (checked by re-inserting each taxon on every branch of the tree it was added to), the score,
// the lengths from the change counts, the file, and the same tree from the same stream at any
// thread count and with several trees built at once.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "tests/tree/parsimony_checks.h"
#include "utils/random.h"

using namespace parsimony_test;

namespace {

void readNewick(const std::string &text, MTree &tree) {
    std::stringstream in(text);
    bool rooted = false;
    tree.readTree(in, rooted);
}

// An unrooted tree as adjacency lists over names ("" for inner nodes), independent of the
// tree classes: restriction to a taxon subset and Newick text with one extra taxon inserted.
struct Graph {
    std::vector<std::string> name;
    std::vector<std::vector<int>> adj;

    static Graph of(MTree &tree) {
        Graph g;
        std::map<Node *, int> index;
        NodeVector nodes1, nodes2;
        tree.getBranches(nodes1, nodes2);
        auto id = [&](Node *n) {
            auto it = index.find(n);
            if (it != index.end())
                return it->second;
            g.name.push_back(n->isLeaf() ? n->name : "");
            g.adj.emplace_back();
            return index[n] = static_cast<int>(g.name.size()) - 1;
        };
        for (size_t i = 0; i < nodes1.size(); i++) {
            int a = id(nodes1[i]), b = id(nodes2[i]);
            g.adj[a].push_back(b);
            g.adj[b].push_back(a);
        }
        return g;
    }

    // Keeps the named leaves; inner nodes left with two neighbours are suppressed.
    Graph restricted(const std::set<std::string> &keep) const {
        Graph g = *this;
        bool changed = true;
        std::vector<bool> gone(g.name.size(), false);
        auto drop_edge = [&](int a, int b) { g.adj[a].erase(std::find(g.adj[a].begin(), g.adj[a].end(), b)); };
        while (changed) {
            changed = false;
            for (size_t v = 0; v < g.name.size(); v++) {
                if (gone[v])
                    continue;
                bool leaf = !g.name[v].empty();
                if ((leaf && !keep.count(g.name[v])) || (!leaf && g.adj[v].size() == 1)) {
                    int u = g.adj[v][0];
                    drop_edge(u, static_cast<int>(v));
                    g.adj[v].clear();
                    gone[v] = true;
                    changed = true;
                } else if (!leaf && g.adj[v].size() == 2) {
                    int a = g.adj[v][0], b = g.adj[v][1];
                    std::replace(g.adj[a].begin(), g.adj[a].end(), static_cast<int>(v), b);
                    std::replace(g.adj[b].begin(), g.adj[b].end(), static_cast<int>(v), a);
                    g.adj[v].clear();
                    gone[v] = true;
                    changed = true;
                }
            }
        }
        Graph out;
        std::vector<int> map(g.name.size(), -1);
        for (size_t v = 0; v < g.name.size(); v++)
            if (!gone[v]) {
                map[v] = static_cast<int>(out.name.size());
                out.name.push_back(g.name[v]);
            }
        out.adj.resize(out.name.size());
        for (size_t v = 0; v < g.name.size(); v++)
            if (!gone[v])
                for (int w : g.adj[v])
                    out.adj[map[v]].push_back(map[w]);
        return out;
    }

    // The leaf names on the far side of every branch, each split in the form without the first
    // name in sorted order (so equal splits compare equal).
    std::set<std::set<std::string>> splits() const {
        std::set<std::string> all;
        for (const std::string &n : name)
            if (!n.empty())
                all.insert(n);
        std::set<std::set<std::string>> out;
        std::function<void(int, int, std::set<std::string> &)> side = [&](int v, int from, std::set<std::string> &acc) {
            if (!name[v].empty())
                acc.insert(name[v]);
            for (int w : adj[v])
                if (w != from)
                    side(w, v, acc);
        };
        for (auto &e : edges()) {
            std::set<std::string> part;
            side(e.second, e.first, part);
            if (part.count(*all.begin())) {
                std::set<std::string> other;
                for (const std::string &n : all)
                    if (!part.count(n))
                        other.insert(n);
                part = other;
            }
            if (part.size() > 1 && part.size() < all.size() - 1)
                out.insert(part);
        }
        return out;
    }

    std::vector<std::pair<int, int>> edges() const {
        std::vector<std::pair<int, int>> e;
        for (size_t v = 0; v < adj.size(); v++)
            for (int w : adj[v])
                if (static_cast<int>(v) < w)
                    e.push_back({static_cast<int>(v), w});
        return e;
    }

    // Newick text with a new leaf on the branch (a, b) when extra is given.
    std::string newick(const std::pair<int, int> *branch = nullptr, const std::string &extra = "") const {
        int start = 0;
        while (name[start].empty())
            start++;
        auto on_branch = [&](int a, int b) {
            return branch && ((branch->first == a && branch->second == b) || (branch->first == b && branch->second == a));
        };
        std::function<std::string(int, int)> write = [&](int v, int from) {
            std::string text;
            if (!name[v].empty() && from >= 0) {
                text = name[v];
            } else {
                std::vector<std::string> parts;
                for (int w : adj[v])
                    if (w != from)
                        parts.push_back(write(w, v));
                text = "(";
                for (size_t i = 0; i < parts.size(); i++)
                    text += (i ? "," : "") + parts[i];
                text += ")";
            }
            if (from >= 0 && on_branch(v, from))
                text = "(" + text + "," + extra + ")";
            return text;
        };
        // from the first leaf: its branch, then the other subtrees of its neighbour
        int top = adj[start][0];
        std::string text = "(" + (on_branch(start, top) ? "(" + name[start] + "," + extra + ")" : name[start]);
        for (int w : adj[top])
            if (w != start)
                text += "," + write(w, top);
        return text + ");";
    }
};

// Plain set-based Fitch count of a binary graph over the columns (rows by "seqN" names).
int fitchCount(const Graph &g, const std::vector<std::vector<int>> &columns) {
    int start = 0;
    while (g.name[start].empty())
        start++;
    int total = 0;
    for (const auto &col : columns) {
        auto leaf_set = [&](int v) {
            unsigned bits = 0;
            for (int s : allowedStates(PML::SEQ_DNA, 4, 18, col[std::stoi(g.name[v].substr(3))]))
                bits |= 1u << s;
            return bits;
        };
        std::function<unsigned(int, int)> set_of = [&](int v, int from) -> unsigned {
            if (!g.name[v].empty() && from >= 0)
                return leaf_set(v);
            // the first leaf starts the walk as one more child of its neighbour
            unsigned acc = from < 0 ? leaf_set(v) : 0;
            bool first = from >= 0;
            for (int w : g.adj[v]) {
                if (w == from)
                    continue;
                unsigned child = set_of(w, v);
                if (first) {
                    acc = child;
                    first = false;
                } else if (acc & child) {
                    acc &= child;
                } else {
                    acc |= child;
                    total++;
                }
            }
            return acc;
        };
        set_of(start, -1);
    }
    return total;
}

class StartTreeTest : public ::testing::Test {
protected:
    void SetUp() override { phylotree_test::resetSettings(); }
    void TearDown() override { phylotree_test::resetSettings(); }

    // A start tree from a fresh stream of the seed.
    std::unique_ptr<PhyloTree> build(Alignment *aln, int seed, int level, int threads = 1, int *score = nullptr,
                                     const char *prefix = nullptr, const char *constraint = nullptr,
                                     CostMatrixType *costs = nullptr) {
        set_kernel_config(level);
        Params::getInstance().lk_kernel = static_cast<LikelihoodKernel>(level);
        aln->orderPatternByNumChars(0);
        std::unique_ptr<PhyloTree> tree(new PhyloTree());
        tree->setParams(&Params::getInstance());
        tree->aln = aln;
        tree->setNumThreads(threads);
        if (costs)
            tree->initCostMatrix(*costs);
        tree->setParsimonyKernel(static_cast<LikelihoodKernel>(level));
        if (constraint)
            constrain(*tree, constraint);
        GeneratorStream *stream = nullptr;
        init_random(seed, false, &stream);
        int s = tree->computeParsimonyTree(prefix, aln, reinterpret_cast<int *>(stream));
        finish_random(stream);
        if (score)
            *score = s;
        return tree;
    }

    // Sets the tree's constraint from Newick text.
    static void constrain(PhyloTree &tree, const std::string &text) {
        MTree source;
        readNewick(text, source);
        tree.constraintTree.readConstraint(source);
    }

    // The insertion order the stream of the seed gives.
    IntVector order(Alignment *aln, int seed) {
        PhyloTree tree;
        tree.aln = aln;
        GeneratorStream *stream = nullptr;
        init_random(seed, false, &stream);
        IntVector taxon_order;
        tree.create3TaxonTree(taxon_order, reinterpret_cast<int *>(stream));
        finish_random(stream);
        return taxon_order;
    }

    int fitch(Alignment *aln, const std::string &text) { return parsimonyTree(aln, text, LK_X86)->computeParsimony(); }

    std::string text(PhyloTree &tree, int brtype = WT_BR_LEN) {
        std::ostringstream out;
        tree.printTree(out, brtype);
        return out.str();
    }
};

std::unique_ptr<Alignment> randomDna(int ntaxa, int nsites, unsigned seed,
                                     std::vector<std::vector<int>> *kept = nullptr) {
    std::mt19937 rng(seed);
    auto columns = randomColumns(ntaxa, nsites, 4, 18, 18, rng);
    if (kept)
        *kept = columns;
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    aln->countConstSite();
    return aln;
}

// Every taxon went to a branch of least score of the tree before it, and the returned score is
// the final tree's Fitch score.
TEST_F(StartTreeTest, EveryInsertionIsTheBestBranch) {
    for (int rep = 0; rep < 3; rep++) {
        std::vector<std::vector<int>> columns;
        std::unique_ptr<Alignment> aln = randomDna(9, 60, 100 + rep, &columns);
        for (int level : memberLevels()) {
            int score = 0;
            auto tree = build(aln.get(), 7 + rep, level, 1, &score);
            EXPECT_EQ(tree->leafNum, 9);
            EXPECT_EQ(tree->nodeNum, 16);
            EXPECT_TRUE(tree->isBifurcating());
            Graph final_tree = Graph::of(*tree);
            EXPECT_EQ(score, fitchCount(final_tree, columns)) << "level " << level;
            EXPECT_EQ(score, fitch(aln.get(), final_tree.newick())) << "level " << level;
            IntVector taxon_order = order(aln.get(), 7 + rep);
            std::set<std::string> present;
            for (int i = 0; i < 3; i++)
                present.insert(aln->getSeqName(taxon_order[i]));
            for (int m = 3; m < 9; m++) {
                const std::string taxon = aln->getSeqName(taxon_order[m]);
                Graph before = final_tree.restricted(present);
                present.insert(taxon);
                int chosen = fitchCount(final_tree.restricted(present), columns);
                int best = 1 << 30;
                for (auto &e : before.edges()) {
                    MTree probe;
                    readNewick(before.newick(&e, taxon), probe);
                    best = std::min(best, fitchCount(Graph::of(probe), columns));
                }
                EXPECT_EQ(chosen, best) << "taxon " << taxon << " level " << level;
            }
        }
    }
}

// Parsimony lengths: each branch's change count, read back through the Jukes-Cantor
// correction with Gamma shape 1, adds up to the Fitch score; a branch without change gets the shortest length.
TEST_F(StartTreeTest, BranchLengthsCountTheChanges) {
    std::unique_ptr<Alignment> aln = randomDna(10, 400, 5);
    auto tree = build(aln.get(), 3, LK_SSE2);
    const double nsite = static_cast<double>(aln->getNSite());
    double min_length = tree->correctBranchLengthF81(0.0, 1.0);
    NodeVector nodes1, nodes2;
    tree->getBranches(nodes1, nodes2);
    long total = 0;
    for (size_t i = 0; i < nodes1.size(); i++) {
        double d = nodes1[i]->findNeighbor(nodes2[i])->length;
        EXPECT_EQ(d, nodes2[i]->findNeighbor(nodes1[i])->length);
        if (d <= min_length)
            continue;
        // without a rate model alpha is 1: d = (1/x - 1) / z with x = 1 - z p, z = 4/3
        const double z = 4.0 / 3.0;
        double p = (1.0 - 1.0 / (1.0 + z * d)) / z;
        double changes = p * nsite;
        EXPECT_NEAR(changes, std::round(changes), 1e-6) << "branch " << i;
        total += std::lround(changes);
    }
    EXPECT_EQ(total, fitch(aln.get(), Graph::of(*tree).newick()));
    // the vectors left behind are not taken for the installed kernel's own
    EXPECT_EQ(tree->computeParsimony(), total);
}

TEST_F(StartTreeTest, SameStreamSameTreeAtAnyThreadCount) {
    // 13000 sites put every member's block loop on several threads
    std::unique_ptr<Alignment> aln = randomDna(24, 13000, 11);
    for (int level : memberLevels()) {
        std::string first;
        for (int threads : {1, 2, 8}) {
#ifdef _OPENMP
            omp_set_num_threads(threads);
#endif
            std::string t = text(*build(aln.get(), 42, level, threads));
            if (first.empty())
                first = t;
            EXPECT_EQ(t, first) << "threads " << threads << " level " << level;
        }
#ifdef _OPENMP
        omp_set_num_threads(1);
#endif
    }
}

// Eight trees at once, one tree object and one stream each, equal the trees built one by one.
TEST_F(StartTreeTest, ConcurrentBuildsEqualSequentialOnes) {
    std::unique_ptr<Alignment> aln = randomDna(30, 500, 13);
    set_kernel_config(LK_SSE2);
    Params::getInstance().lk_kernel = LK_SSE2;
    aln->orderPatternByNumChars(0);
    std::vector<std::string> sequential(8), parallel(8);
    auto one = [&](int i) {
        PhyloTree tree;
        tree.setParams(&Params::getInstance());
        tree.aln = aln.get();
        tree.setParsimonyKernel(LK_SSE2);
        GeneratorStream *stream = nullptr;
        init_random(1000 + i, false, &stream);
        tree.computeParsimonyTree(nullptr, aln.get(), reinterpret_cast<int *>(stream));
        finish_random(stream);
        return text(tree);
    };
    for (int i = 0; i < 8; i++)
        sequential[i] = one(i);
#pragma omp parallel for num_threads(8) schedule(static, 1)
    for (int i = 0; i < 8; i++)
        parallel[i] = one(i);
    EXPECT_EQ(parallel, sequential);
    EXPECT_NE(sequential[0], sequential[1]);
}

TEST_F(StartTreeTest, ThreeTaxaFileAndTooFewTaxa) {
    std::unique_ptr<Alignment> aln =
        model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1, 2}, {0, 0, 1}, {3, 3, 3}, {0, 1, 1}});
    aln->countConstSite();
    std::string prefix = testing::TempDir() + "three";
    int score = 0;
    auto tree = build(aln.get(), 1, LK_SSE2, 1, &score, prefix.c_str());
    EXPECT_EQ(tree->leafNum, 3);
    EXPECT_EQ(score, 4);
    std::ifstream in(prefix + ".parstree");
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, text(*tree) + "\n");

    std::unique_ptr<Alignment> two = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1}, {1, 1}});
    EXPECT_EXIT(build(two.get(), 1, LK_SSE2), testing::ExitedWithCode(2), "Number of taxa must be greater than 2.");
}

// A real alignment: the start tree's score is its Fitch score, whichever member built it.
TEST_F(StartTreeTest, PrimatesEveryMember) {
    Alignment *aln = phylotree_test::readAlignment("mb_primates.phy");
    std::set<int> scores;
    for (int level : memberLevels()) {
        int score = 0;
        auto tree = build(aln, 5, level, 1, &score);
        EXPECT_EQ(score, fitch(aln, Graph::of(*tree).newick())) << "level " << level;
        scores.insert(score);
    }
    EXPECT_EQ(scores.size(), 1u);
}

// A constraint with polytomies on some taxa is resolved inside its polytomies only: the start
// tree, restricted to the constraint taxa, holds every constraint split; the other taxa go
// anywhere. Trees from several streams differ, all are bifurcating on all taxa.
TEST_F(StartTreeTest, ConstraintPolytomiesAreResolvedInside) {
    std::vector<std::vector<int>> columns;
    std::unique_ptr<Alignment> aln = randomDna(11, 80, 21, &columns);
    const char *constraint = "((seq0,seq1,seq2,seq9),(seq3,seq4),seq5,(seq6,seq7));";
    MTree source;
    readNewick(constraint, source);
    std::set<std::set<std::string>> wanted = Graph::of(source).splits();
    std::set<std::string> constraint_taxa = {"seq0", "seq1", "seq2", "seq3", "seq4", "seq5", "seq6", "seq7", "seq9"};
    std::set<std::string> trees;
    for (int seed = 1; seed <= 6; seed++)
        for (int level : memberLevels()) {
            int score = 0;
            auto tree = build(aln.get(), seed, level, 1, &score, nullptr, constraint);
            EXPECT_EQ(tree->leafNum, 11);
            EXPECT_TRUE(tree->isBifurcating());
            Graph result = Graph::of(*tree);
            std::set<std::set<std::string>> present = result.restricted(constraint_taxa).splits();
            for (auto &split : wanted)
                EXPECT_TRUE(present.count(split)) << "seed " << seed << " level " << level;
            EXPECT_TRUE(tree->constraintTree.isCompatible(tree.get()));
            EXPECT_EQ(score, fitchCount(result, columns));
            trees.insert(text(*tree, WT_SORT_TAXA));
        }
    EXPECT_GT(trees.size(), 1u);
}

// A constraint bifurcating on all taxa is the start tree, with the warning.
TEST_F(StartTreeTest, FullConstraintIsTheTree) {
    std::vector<std::vector<int>> columns;
    std::unique_ptr<Alignment> aln = randomDna(6, 50, 22, &columns);
    const char *constraint = "((seq0,seq5),(seq1,seq4),(seq2,seq3));";
    MTree source;
    readNewick(constraint, source);
    testing::internal::CaptureStdout();
    int score = 0;
    auto tree = build(aln.get(), 3, LK_SSE2, 1, &score, nullptr, constraint);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Constraint tree has all taxa and is bifurcating, which strictly enforces final tree!"),
              std::string::npos);
    EXPECT_EQ(Graph::of(*tree).splits(), Graph::of(source).splits());
    EXPECT_EQ(score, fitchCount(Graph::of(*tree), columns));
}

// Under Sankoff costs the start tree's score is the least cost of its topology, counted by
// brute force, and every member builds the same tree.
TEST_F(StartTreeTest, SankoffCostsEveryMember) {
    std::vector<std::vector<int>> columns;
    std::unique_ptr<Alignment> aln = randomDna(8, 40, 31, &columns);
    CostMatrixType linear = CM_LINEAR;
    std::vector<unsigned> costs(16);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            costs[i * 4 + j] = i > j ? i - j : j - i;
    std::string first;
    for (int level : memberLevels()) {
        int score = 0;
        auto tree = build(aln.get(), 4, level, 1, &score, nullptr, nullptr, &linear);
        EXPECT_EQ(tree->leafNum, 8);
        DirectedTree d = directedTree(*tree);
        uint64_t expected = 0;
        for (auto &col : columns) {
            std::vector<std::set<int>> leaf;
            for (int c : col)
                leaf.push_back(allowedStates(PML::SEQ_DNA, 4, 18, c));
            expected += bruteForceColumn(d, leaf, 4, costs);
        }
        EXPECT_EQ(static_cast<uint64_t>(score), expected) << "level " << level;
        std::string t = text(*tree, WT_SORT_TAXA);
        if (first.empty())
            first = t;
        EXPECT_EQ(t, first) << "level " << level;
    }
}

} // namespace
