// Fitch parsimony of the likelihood tree, checked against a brute-force small-parsimony
// count over every inner-state assignment, for the plain, four-lane and eight-lane kernels.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "alignment/superalignment.h"
#include "tests/model/model_test_support.h"
#include "tests/tree/parsimony_checks.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/phylonode.h"

using namespace phylotree_test;
using namespace parsimony_test;

namespace {

class PhyloTreeParsTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    // Scores the tree with the member of the level; checks every branch gives the same score
    // and that branch_subst is the score minus the two subtree scores.
    int score(Alignment *aln, const std::string &text, int level, bool rooted_text = false, int threads = 1) {
        std::unique_ptr<PhyloTree> tree = parsimonyTree(aln, text, level, nullptr, rooted_text, threads);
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
            int words = w * aln->getMaxNumStates() * ((n + 32 * w - 1) / (32 * w));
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
            std::string text = randomNewick(kind.ntaxa, rng);
            std::unique_ptr<Alignment> probe = model_test::makeAlignment(kind.type, kind.nstates);
            int unknown = probe->STATE_UNKNOWN;
            // Few distinct states per column, so that repeated columns and constant ones occur.
            auto columns = randomColumns(kind.ntaxa, nsites, kind.nstates, kind.max_code, unknown, rng);
            std::unique_ptr<Alignment> aln = model_test::makeAlignment(kind.type, kind.nstates, columns);
            aln->countConstSite();
            // Fitch counts are Sankoff costs under unit costs
            DirectedTree d = directedTree(*parsimonyTree(aln.get(), text, LK_X86));
            const std::vector<unsigned> unit = unitCosts(kind.nstates);
            int expected = 0;
            for (auto &col : columns) {
                std::vector<std::set<int>> leaf;
                for (int c : col)
                    leaf.push_back(allowedStates(kind.type, kind.nstates, unknown, c));
                expected += static_cast<int>(bruteForceColumn(d, leaf, kind.nstates, unit));
            }
            for (int level : memberLevels())
                EXPECT_EQ(score(aln.get(), text, level, false, threads), expected)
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

namespace {

// PoMo leaves: a sampled state reads as its dominant allele's fixed state (share above 3/4, or
// the second allele's below 1/4), otherwise as unknown; every member reads it so.
TEST_F(PhyloTreeParsTest, PomoSampledStatesEveryMember) {
    const int nstates = 10;
    // (first allele, its count, second allele, its count)
    const int sampled[][4] = {{0, 9, 2, 1}, {1, 1, 3, 7}, {2, 5, 0, 5}, {3, 3, 1, 1}, {1, 2, 2, 6}};
    const int K = 5;
    std::mt19937 rng(2750);
    std::vector<std::vector<int>> columns;
    for (int site = 0; site < 70; site++) {
        std::vector<int> col(6);
        for (int &c : col) {
            int r = std::uniform_int_distribution<int>(0, 9)(rng);
            c = r < 5 ? std::uniform_int_distribution<int>(0, 3)(rng)
                      : (r < 9 ? nstates + std::uniform_int_distribution<int>(0, K - 1)(rng)
                               : std::uniform_int_distribution<int>(4, nstates - 1)(rng));
        }
        columns.push_back(col);
    }
    // the sampled states are known before the columns arrive, as a counts file gives them
    std::unique_ptr<Alignment> aln(new Alignment());
    aln->seq_type = PML::SEQ_POMO;
    aln->num_states = nstates; // virtual population of 2: 4 + 6 (N - 1) states
    aln->pomo_virtual_pop_size = 2;
    for (auto &s : sampled)
        aln->pomo_sampled_states.push_back(static_cast<uint32_t>(s[0] | (s[1] << 2) | (s[2] << 16) | (s[3] << 18)));
    aln->STATE_UNKNOWN = nstates + K;
    for (int t = 0; t < 6; t++)
        aln->addSeqName("seq" + std::to_string(t));
    aln->site_to_pattern.resize(columns.size());
    for (size_t site = 0; site < columns.size(); site++) {
        Pattern pat(6, 1);
        for (int t = 0; t < 6; t++)
            pat[t] = columns[site][t];
        aln->addPattern(pat, static_cast<int>(site));
    }
    aln->countConstSite();
    auto allowed = [&](int code) {
        std::set<int> out;
        if (code < nstates)
            return std::set<int>{code};
        const int *s = sampled[code - nstates];
        double f = static_cast<double>(s[1]) / (s[1] + s[3]);
        if (f > 0.75)
            return std::set<int>{s[0]};
        if (f < 0.25)
            return std::set<int>{s[2]};
        for (int x = 0; x < nstates; x++)
            out.insert(x);
        return out;
    };
    std::string text = randomNewick(6, rng);
    DirectedTree d = directedTree(*parsimonyTree(aln.get(), text, LK_X86));
    const std::vector<unsigned> unit = unitCosts(nstates);
    int expected = 0;
    for (auto &col : columns) {
        std::vector<std::set<int>> leaf;
        for (int c : col)
            leaf.push_back(allowed(c));
        expected += static_cast<int>(bruteForceColumn(d, leaf, nstates, unit));
    }
    for (int level : memberLevels())
        EXPECT_EQ(score(aln.get(), text, level), expected) << "level " << level;
}

} // namespace

namespace {

// A partitioned alignment: each partition's patterns are read with its own sequence type and
// states (DNA ambiguity codes stay DNA codes under a six-state block), and a taxon missing
// from a partition is unknown there.
TEST_F(PhyloTreeParsTest, PartitionsReadWithTheirOwnCodes) {
    std::mt19937 rng(2700);
    auto dna_columns = randomColumns(6, 150, 4, 18, 18, rng);
    auto morph_columns = randomColumns(4, 40, 6, 6, 6, rng);
    std::unique_ptr<Alignment> dna = model_test::makeAlignment(PML::SEQ_DNA, 4, dna_columns);
    std::unique_ptr<Alignment> morph = model_test::makeAlignment(PML::SEQ_MORPH, 6, morph_columns);
    const int morph_taxa[4] = {0, 2, 3, 5};
    for (int r = 0; r < 4; r++)
        morph->getSeqNames()[r] = "seq" + std::to_string(morph_taxa[r]);
    dna->countConstSite();
    morph->countConstSite();
    SuperAlignment super({dna.release(), morph.release()});
    EXPECT_EQ(super.getMaxNumStates(), 6);
    std::string text = randomNewick(6, rng);
    DirectedTree d = directedTree(*parsimonyTree(&super, text, LK_X86));
    int expected = 0;
    for (auto &col : dna_columns) {
        std::vector<std::set<int>> leaf;
        for (int c : col)
            leaf.push_back(allowedStates(PML::SEQ_DNA, 4, 18, c));
        expected += static_cast<int>(bruteForceColumn(d, leaf, 4, unitCosts(4)));
    }
    for (auto &col : morph_columns) {
        std::vector<std::set<int>> leaf(6, allowedStates(PML::SEQ_MORPH, 6, 6, 6));
        for (int r = 0; r < 4; r++)
            leaf[morph_taxa[r]] = allowedStates(PML::SEQ_MORPH, 6, 6, col[r]);
        expected += static_cast<int>(bruteForceColumn(d, leaf, 6, unitCosts(6)));
    }
    for (int level : memberLevels())
        EXPECT_EQ(score(&super, text, level), expected) << "level " << level;
}

} // namespace
