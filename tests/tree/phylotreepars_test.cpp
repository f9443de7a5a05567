// Fitch parsimony of the likelihood tree, checked against a brute-force small-parsimony
// count over every inner-state assignment, for the plain, four-lane and eight-lane kernels.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/phylonode.h"

using namespace phylotree_test;

namespace {

bool hasAvx() { return __builtin_cpu_supports("avx"); }

// Levels that install the three members: plain, Vec4ui, Vec8ui (when the processor can).
std::vector<int> memberLevels() {
    std::vector<int> levels = {LK_X86, LK_SSE2};
    if (hasAvx())
        levels.push_back(LK_AVX);
    return levels;
}

// States a leaf code allows, written from the code tables independently of the kernels.
std::set<int> allowedStates(PML::SeqType type, int nstates, int unknown, int code) {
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

// A random unrooted binary tree on seq0..seq(n-1) by random insertion into edges.
// Returns its Newick text and its edge list (nodes 0..n-1 leaves).
struct SmallTree {
    int n;
    std::vector<std::pair<int, int>> edges;
    std::string newick() const {
        std::vector<std::vector<int>> adj(2 * n - 2);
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
                    if (!first)
                        out << ",";
                    first = false;
                    write(w, v);
                }
            out << ")";
        };
        write(adj[0][0], -1);
        out << ";";
        return out.str();
    }
};

SmallTree randomTree(int n, std::mt19937 &rng) {
    SmallTree t{n, {}};
    int next = n;
    int hub = next++;
    t.edges = {{hub, 0}, {hub, 1}, {hub, 2}};
    for (int leaf = 3; leaf < n; leaf++) {
        size_t e = std::uniform_int_distribution<size_t>(0, t.edges.size() - 1)(rng);
        auto old = t.edges[e];
        int mid = next++;
        t.edges[e] = {old.first, mid};
        t.edges.push_back({mid, old.second});
        t.edges.push_back({mid, leaf});
    }
    return t;
}

// Minimum changes of one column over every assignment of states to the inner nodes; a leaf
// may take any state its code allows.
int bruteForceSite(const SmallTree &t, const std::vector<std::set<int>> &leaf, int nstates) {
    int inner = t.n - 2;
    std::vector<int> state(inner, 0);
    int best = 1 << 30;
    while (true) {
        int cost = 0;
        for (auto &e : t.edges) {
            int a = e.first, b = e.second;
            if (a >= t.n && b >= t.n)
                cost += state[a - t.n] != state[b - t.n];
            else {
                int in = a >= t.n ? a : b, lf = a >= t.n ? b : a;
                cost += leaf[lf].count(state[in - t.n]) ? 0 : 1;
            }
        }
        best = std::min(best, cost);
        int k = 0;
        while (k < inner && ++state[k] == nstates)
            state[k++] = 0;
        if (k == inner)
            break;
    }
    return best;
}

struct DataKind {
    const char *name;
    PML::SeqType type;
    int nstates;
    int ntaxa;
    int max_code; // codes 0..max_code-1 drawn besides the unknown code
};

class PhyloTreeParsTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    // Scores the tree with the member of the level; checks every branch gives the same score
    // and that branch_subst is the score minus the two subtree scores.
    int score(Alignment *aln, const std::string &text, int level, bool rooted_text = false, int threads = 1) {
        set_kernel_config(level);
        Params::getInstance().lk_kernel = level;
        aln->orderPatternByNumChars(0);
        std::unique_ptr<PhyloTree> tree(new PhyloTree());
        std::stringstream in(text);
        bool rooted = rooted_text;
        tree->readTree(in, rooted);
        tree->setParams(&Params::getInstance());
        tree->setAlignment(aln);
        tree->setNumThreads(threads);
        tree->setParsimonyKernel(static_cast<LikelihoodKernel>(level));
        tree->initializeAllPartialPars();
        int total = tree->computeParsimony();
        NodeVector nodes1, nodes2;
        tree->getBranches(nodes1, nodes2);
        for (size_t i = 0; i < nodes1.size(); i++) {
            PhyloNode *a = static_cast<PhyloNode *>(nodes1[i]), *b = static_cast<PhyloNode *>(nodes2[i]);
            PhyloNeighbor *ab = a->findNeighbor(b);
            int subst = -1;
            int s = tree->computeParsimonyBranch(ab, a, &subst);
            EXPECT_EQ(s, total) << "branch " << i;
            // The score word follows the blocks of the member's layout.
            int w = level >= LK_AVX ? 8 : (level >= LK_SSE2 ? 4 : 1);
            int n = aln->parsimony_site_count;
            int words = w * aln->num_states * ((n + 32 * w - 1) / (32 * w));
            int below = static_cast<int>(ab->partial_pars[words] + b->findNeighbor(a)->partial_pars[words]);
            EXPECT_EQ(subst, s - below) << "branch " << i;
        }
        return total;
    }
};

TEST_F(PhyloTreeParsTest, EveryMemberEqualsBruteForceOnRandomData) {
    const DataKind kinds[] = {
        {"DNA", PML::SEQ_DNA, 4, 7, 18},
        {"protein", PML::SEQ_PROTEIN, 20, 5, 23},
        {"multistate", PML::SEQ_MORPH, 6, 6, 6},
    };
    std::mt19937 rng(20261219);
    for (const DataKind &kind : kinds) {
        for (int rep = 0; rep < 3; rep++) {
            // 300 sites cross the 32-, 128- and 256-site blocks with a partial last block;
            // 7000 DNA sites on two threads run the block loops of every member in parallel.
            if (rep == 2 && kind.type != PML::SEQ_DNA)
                continue;
            int nsites = rep == 0 ? 300 : (rep == 1 ? 45 : 7000);
            int threads = rep == 2 ? 2 : 1;
            SmallTree t = randomTree(kind.ntaxa, rng);
            std::vector<std::vector<int>> columns;
            std::unique_ptr<Alignment> probe = model_test::makeAlignment(kind.type, kind.nstates);
            int unknown = probe->STATE_UNKNOWN;
            for (int site = 0; site < nsites; site++) {
                std::vector<int> col(kind.ntaxa);
                // Few distinct states per column, so that repeated columns and constant ones occur.
                int a = std::uniform_int_distribution<int>(0, kind.nstates - 1)(rng);
                int b = std::uniform_int_distribution<int>(0, kind.nstates - 1)(rng);
                for (int &c : col) {
                    int r = std::uniform_int_distribution<int>(0, 9)(rng);
                    c = r < 5 ? a : (r < 8 ? b : (r == 8 ? unknown : std::uniform_int_distribution<int>(0, kind.max_code - 1)(rng)));
                }
                columns.push_back(col);
            }
            std::unique_ptr<Alignment> aln = model_test::makeAlignment(kind.type, kind.nstates, columns);
            aln->countConstSite();
            int expected = 0;
            for (auto &col : columns) {
                std::vector<std::set<int>> leaf;
                for (int c : col)
                    leaf.push_back(allowedStates(kind.type, kind.nstates, unknown, c));
                expected += bruteForceSite(t, leaf, kind.nstates);
            }
            for (int level : memberLevels())
                EXPECT_EQ(score(aln.get(), t.newick(), level, false, threads), expected)
                    << kind.name << " sites " << nsites << " level " << level;
        }
    }
}

// Hand-counted columns on ((seq0,seq1),(seq2,seq3)); unknown written as -1.
TEST_F(PhyloTreeParsTest, AmbiguityUnknownAndConstantColumns) {
    const struct {
        const char *what;
        PML::SeqType type;
        int nstates;
        std::vector<int> col;
        int cost;
    } cases[] = {
        {"all share a state", PML::SEQ_DNA, 4, {2, 2, 2, 2}, 0},
        {"disjoint children", PML::SEQ_DNA, 4, {0, 0, 1, 1}, 1},
        {"code 8 allows G", PML::SEQ_DNA, 4, {8, 2, 2, 2}, 0},
        {"code 8 allows A", PML::SEQ_DNA, 4, {8, 0, 0, 0}, 0},
        {"code 8 excludes C", PML::SEQ_DNA, 4, {8, 1, 1, 1}, 1},
        {"unknown adds nothing", PML::SEQ_DNA, 4, {-1, 3, 0, 0}, 1},
        {"protein 21 allows 5", PML::SEQ_PROTEIN, 20, {21, 5, 5, 5}, 0},
        {"protein 21 allows 6", PML::SEQ_PROTEIN, 20, {21, 6, 6, 6}, 0},
        {"protein 21 excludes 7", PML::SEQ_PROTEIN, 20, {21, 7, 7, 7}, 1},
        {"four states", PML::SEQ_DNA, 4, {0, 1, 2, 3}, 3},
    };
    for (auto &c : cases) {
        std::unique_ptr<Alignment> probe = model_test::makeAlignment(c.type, c.nstates);
        std::vector<int> col = c.col;
        for (int &x : col)
            if (x < 0)
                x = probe->STATE_UNKNOWN;
        // Three copies, so the frequency of a pattern counts as sites, plus a varying filler
        // column of known cost 1 so the alignment always has a parsimony site.
        std::vector<std::vector<int>> columns = {col, col, col, {0, 0, 0, 1}};
        std::unique_ptr<Alignment> aln = model_test::makeAlignment(c.type, c.nstates, columns);
        aln->countConstSite();
        for (int level : memberLevels())
            EXPECT_EQ(score(aln.get(), "((seq0,seq1),(seq2,seq3));", level), 3 * c.cost + 1)
                << c.what << " level " << level;
    }
}

TEST_F(PhyloTreeParsTest, NoParsimonySiteScoresZero) {
    std::unique_ptr<Alignment> aln =
        model_test::makeAlignment(PML::SEQ_DNA, 4, {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}});
    aln->countConstSite();
    for (int level : memberLevels())
        EXPECT_EQ(score(aln.get(), "((seq0,seq1),(seq2,(seq3,seq4)));", level), 0) << "level " << level;
}

// A rooted tree gains the "__root__" leaf, which reads as every state and costs nothing.
TEST_F(PhyloTreeParsTest, RootLeafAddsNothing) {
    std::mt19937 rng(7);
    std::vector<std::vector<int>> columns;
    for (int site = 0; site < 40; site++) {
        std::vector<int> col(5);
        for (int &c : col)
            c = std::uniform_int_distribution<int>(0, 3)(rng);
        columns.push_back(col);
    }
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    aln->countConstSite();
    for (int level : memberLevels()) {
        int unrooted = score(aln.get(), "(seq0,seq1,(seq2,(seq3,seq4)));", level);
        int rooted = score(aln.get(), "((seq0,seq1),(seq2,(seq3,seq4)));", level, true);
        EXPECT_EQ(rooted, unrooted) << "level " << level;
    }
}

} // namespace
