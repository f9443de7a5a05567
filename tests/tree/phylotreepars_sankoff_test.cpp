// Sankoff parsimony: every member against a brute-force small-parsimony count over every
// inner-state assignment, the leaf branch cost, per-pattern scores, and the cost files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "tests/tree/parsimony_checks.h"

using namespace parsimony_test;

namespace {

// Settings are reset before and after each test, so a value set by one test neither reaches the
// next nor outlives the suite.
class SankoffTest : public ::testing::Test {
protected:
    void SetUp() override { phylotree_test::resetSettings(); }
    void TearDown() override { phylotree_test::resetSettings(); }
};

// Fills a row-major n by n matrix, entry (i, j) at i * n + j, so with n = 4 entry (1, 3) is c[7].
// The two halves are drawn separately, so the matrix is usually asymmetric and may break the
// triangle inequality. It takes draws from the shared generator, so adding a call shifts all later
// random data in that test.
std::vector<unsigned> randomCosts(int n, std::mt19937 &rng) {
    std::vector<unsigned> c(n * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            c[i * n + j] = i == j ? 0 : std::uniform_int_distribution<unsigned>(1, 9)(rng);
    return c;
}

// Cost is the distance between state numbers: n = 3 gives rows 0 1 2, 1 0 1 and 2 1 0. The larger
// index comes first in the subtraction because a negative int would turn into a huge unsigned
// cost.
std::vector<unsigned> linearCosts(int n) {
    std::vector<unsigned> c(n * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            c[i * n + j] = i > j ? i - j : j - i;
    return c;
}

TEST_F(SankoffTest, EveryMemberEqualsBruteForce) {
    // Taxon counts stay small because the brute force grows as states to the power of inner nodes.
    // A binary unrooted tree of 5 leaves has 3 inner nodes, so 20 states already mean 8000
    // assignments per column, and 8 leaves with 4 states mean 4096.
    const DataKind kinds[] = {
        {"DNA", PML::SEQ_DNA, 4, 8, 18},
        {"protein", PML::SEQ_PROTEIN, 20, 5, 23},
        {"multistate", PML::SEQ_MORPH, 6, 6, 6},
    };
    std::mt19937 rng(4117);
    for (const DataKind &kind : kinds) {
        for (int rep = 0; rep < 6; rep++) {
            // unit, linear and random asymmetric costs; binary and multifurcating trees;
            // 37 sites leave partial groups of 4, 8 and 16 patterns to the padding
            const int matrix = rep % 3;
            // Together with the matrix choice this crosses three cost kinds with two tree shapes:
            // rep 4, for instance, is linear costs on a multifurcating tree.
            const bool multi = rep >= 3;
            // Built only to learn the unknown code of this data type, which the random columns
            // need before the real alignment can exist.
            std::unique_ptr<Alignment> probe = model_test::makeAlignment(kind.type, kind.nstates);
            auto columns = randomColumns(kind.ntaxa, 37, kind.nstates, kind.max_code, probe->STATE_UNKNOWN, rng);
            std::unique_ptr<Alignment> aln = model_test::makeAlignment(kind.type, kind.nstates, columns);
            aln->countConstSite();
            std::vector<unsigned> costs = matrix == 0   ? unitCosts(kind.nstates)
                                          : matrix == 1 ? linearCosts(kind.nstates)
                                                        : randomCosts(kind.nstates, rng);
            std::string text = randomNewick(kind.ntaxa, rng, multi);
            uint64_t expected = 0;
            // The expected score does not depend on the kernel level, so the slow count runs once,
            // on the first level's tree, and is reused for the others.
            bool computed = false;
            for (int level : memberLevels()) {
                auto tree = parsimonyTree(aln.get(), text, level, &costs);
                if (!computed) {
                    // Under asymmetric costs the direction in which a branch is read changes its
                    // cost, so the directions come from the built tree rather than from the Newick
                    // text.
                    DirectedTree d = directedTree(*tree);
                    for (auto &col : columns) {
                        std::vector<std::set<int>> leaf;
                        for (int c : col)
                            leaf.push_back(allowedStates(kind.type, kind.nstates, probe->STATE_UNKNOWN, c));
                        // Sums over sites, not distinct patterns, so a repeated column counts each
                        // time it occurs.
                        expected += bruteForceColumn(d, leaf, kind.nstates, costs);
                    }
                    computed = true;
                }
                int total = tree->computeParsimony();
                EXPECT_EQ(static_cast<uint64_t>(total), expected)
                    << kind.name << " matrix " << matrix << " " << text << " level " << level;
                if (matrix == 2)
                    continue;
                // symmetric costs: the score does not depend on the branch evaluated
                NodeVector nodes1, nodes2;
                // The two vectors run in parallel: entry i of each is one end of branch i.
                tree->getBranches(nodes1, nodes2);
                for (size_t i = 0; i < nodes1.size(); i++) {
                    PhyloNode *a = static_cast<PhyloNode *>(nodes1[i]);
                    EXPECT_EQ(tree->computeParsimonyBranch(a->findNeighbor(nodes2[i]), a), total)
                        << kind.name << " branch " << i << " level " << level;
                }
            }
        }
    }
}

// With unit costs the Sankoff score is the Fitch score of the same tree.
TEST_F(SankoffTest, UnitCostsGiveTheFitchScore) {
    std::mt19937 rng(99);
    std::unique_ptr<Alignment> probe = model_test::makeAlignment(PML::SEQ_DNA, 4);
    auto columns = randomColumns(12, 300, 4, 18, probe->STATE_UNKNOWN, rng);
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    aln->countConstSite();
    std::string text = randomNewick(12, rng);
    std::vector<unsigned> unit = unitCosts(4);
    for (int level : memberLevels()) {
        // Both trees share alignment, text and level. Only the costs argument differs: left out,
        // the tree scores with Fitch; given, with Sankoff.
        int fitch = parsimonyTree(aln.get(), text, level)->computeParsimony();
        int sankoff = parsimonyTree(aln.get(), text, level, &unit)->computeParsimony();
        EXPECT_EQ(sankoff, fitch) << "level " << level;
    }
}

// Linear costs on the star of leaves with states 0, 1, 2: the centre takes 1, the score is 2,
// and the branch to the leaf of state 0 costs 1 (the leaf-row cost at the centre's state).
TEST_F(SankoffTest, LinearStarAndLeafBranchCost) {
    // Each inner list is one column, with the states of seq0, seq1 and seq2 in that order.
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_MORPH, 3, {{0, 1, 2}, {0, 1, 2}, {0, 2, 2}});
    aln->countConstSite();
    std::vector<unsigned> linear = linearCosts(3);
    for (int level : memberLevels()) {
        auto tree = parsimonyTree(aln.get(), "(seq0,seq1,seq2);", level, &linear);
        // column {0,2,2}: centre 2, cost 2; the first two columns cost 2 each
        PhyloNode *leaf0 = static_cast<PhyloNode *>(tree->findLeafName("seq0"));
        // A leaf has a single neighbour, which in a star is the centre.
        PhyloNode *centre = static_cast<PhyloNode *>(leaf0->neighbors[0]->node);
        // Starts at a value no real cost can have, so a call that never writes the result fails
        // the check below.
        int subst = -1;
        // For {0,1,2} centre 1 costs 1 + 0 + 1 = 2 while 0 or 2 would cost 3. For {0,2,2} centre 2
        // costs 2 + 0 + 0 = 2, against 3 for centre 1. The three columns add up to 6.
        EXPECT_EQ(tree->computeParsimonyBranch(leaf0->findNeighbor(centre), leaf0, &subst), 6) << "level " << level;
        // centre states 1, 1, 2: leaf0 pays 1, 1 and 2
        EXPECT_EQ(subst, 4) << "level " << level;
    }
}

// Per-pattern scores are each ordered pattern's own minimum; the total weighs them by frequency.
TEST_F(SankoffTest, PerPatternScores) {
    // On the tree below, the four columns cost 2, 2, 1 and 1 under linear costs, a total of 6. The
    // repeated column makes the frequency weighting matter.
    std::unique_ptr<Alignment> aln =
        model_test::makeAlignment(PML::SEQ_MORPH, 3, {{0, 1, 2, 2}, {0, 1, 2, 2}, {0, 0, 1, 1}, {1, 0, 0, 0}});
    aln->countConstSite();
    std::vector<unsigned> linear = linearCosts(3);
    for (int level : memberLevels()) {
        auto tree = parsimonyTree(aln.get(), "((seq0,seq1),(seq2,seq3));", level, &linear);
        // The filler 99 is far above any score possible here, so a slot left unwritten shows up as
        // a mismatch.
        std::vector<UINT> scores(aln->ordered_pattern.size(), 99);
        UINT total = tree->computeParsimonyOutOfTreeSankoff(scores.data());
        DirectedTree d = directedTree(*tree);
        UINT expected_total = 0;
        for (size_t p = 0; p < aln->ordered_pattern.size(); p++) {
            // Expected values are worked out from the ordered pattern itself, since its position
            // need not follow the column order given above.
            const Pattern &pat = aln->ordered_pattern[p];
            std::vector<std::set<int>> leaf;
            for (int s = 0; s < 4; s++)
                leaf.push_back(allowedStates(PML::SEQ_MORPH, 3, aln->STATE_UNKNOWN, pat[s]));
            UINT want = static_cast<UINT>(bruteForceColumn(d, leaf, 3, linear));
            EXPECT_EQ(scores[p], want) << "pattern " << p << " level " << level;
            // The brute-force cost is for one copy of the pattern, so it is multiplied by the
            // frequency here and compared unweighted above.
            expected_total += want * pat.frequency;
        }
        EXPECT_EQ(total, expected_total) << "level " << level;
        // the vectors it leaves do not disturb the installed kernel
        EXPECT_EQ(static_cast<UINT>(tree->computeParsimony()), expected_total) << "level " << level;
    }
}

// A rooted tree's "__root__" leaf reads as unknown and costs nothing.
TEST_F(SankoffTest, RootLeafCostsNothing) {
    std::mt19937 rng(3);
    auto columns = randomColumns(5, 40, 4, 4, 18, rng);
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, columns);
    aln->countConstSite();
    // Linear costs are symmetric and meet the triangle inequality, so the extra node at the root
    // can copy a neighbour's state for free. That is why the rooted and unrooted scores can be
    // equal.
    std::vector<unsigned> linear = linearCosts(4);
    for (int level : memberLevels()) {
        int unrooted = parsimonyTree(aln.get(), "(seq0,seq1,(seq2,(seq3,seq4)));", level, &linear)->computeParsimony();
        int rooted =
            parsimonyTree(aln.get(), "((seq0,seq1),(seq2,(seq3,seq4)));", level, &linear, true)->computeParsimony();
        EXPECT_EQ(rooted, unrooted) << "level " << level;
    }
}

// Gives the cost-file tests a three-state alignment, a way to write input files and trees to load
// them into. Trees receive a raw pointer to the fixture's alignment, so they must not outlive the
// test.
class CostFileTest : public SankoffTest {
protected:
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the path is returned. Reusing a name overwrites the earlier file.
    std::string write(const std::string &name, const std::string &text) {
        std::string path = testing::TempDir() + name;
        std::ofstream(path) << text;
        return path;
    }
    // Made while the fixture is constructed, which is before SetUp resets the settings.
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_MORPH, 3, {{0, 1, 2, 2}, {0, 0, 1, 2}});
    std::unique_ptr<PhyloTree> tree() {
        std::unique_ptr<PhyloTree> t(new PhyloTree());
        std::stringstream in("((seq0,seq1),(seq2,seq3));");
        bool rooted = false;
        t->readTree(in, rooted);
        t->setAlignment(aln.get());
        return t;
    }
    // Copies the 3 by 3 matrix out row by row. The 9 is tied to the three states of the alignment
    // above, and a matrix must already have been set on the tree.
    std::vector<UINT> matrix(PhyloTree &t) { return std::vector<UINT>(t.sankoff_costs, t.sankoff_costs + 9); }
};

TEST_F(CostFileTest, RefusedFiles) {
    // The messages are regular expressions, hence the escaped brackets. Indices count from 0, so
    // the short file, lacking only its last number, reports [2][2]. The value 4294967296 is 2^32,
    // one more than a 32-bit unsigned can hold.
    const struct {
        const char *what;
        const char *text;
        const char *message;
    } cases[] = {
        {"other size", "4\n0 1 1 1\n1 0 1 1\n1 1 0 1\n1 1 1 0\n",
         "Cost matrix file does not have the same size as number of alignment states"},
        {"no size", "three\n", "the number of states is missing"},
        {"short", "3\n0 1 2\n1 0 1\n2 1\n", "entry \\[2\\]\\[2\\] is missing"},
        {"negative", "3\n0 1 2\n1 0 -1\n2 1 0\n", "entry \\[1\\]\\[2\\] is missing or not a non-negative"},
        {"too large", "3\n0 1 2\n1 0 4294967296\n2 1 0\n", "entry \\[1\\]\\[2\\]"},
        {"text entry", "3\n0 1 x\n1 0 1\n2 1 0\n", "entry \\[0\\]\\[2\\]"},
    };
    for (auto &c : cases) {
        std::string path = write(std::string("cost_") + c.what, c.text);
        // The statement runs in a child process, so the exit ends only that child and the loop
        // goes on to the next case. The message is matched against the child's stderr.
        EXPECT_EXIT(tree()->loadCostMatrixFile(path.c_str()), testing::ExitedWithCode(2), c.message) << c.what;
    }
    EXPECT_EXIT(tree()->loadCostMatrixFile((testing::TempDir() + "no_such_cost_file").c_str()),
                testing::ExitedWithCode(2),
                "Reading cost matrix file cannot perform. Please check your input file!.*no_such_cost_file");
}

TEST_F(CostFileTest, TriangleRepairAndKeyword) {
    auto t = tree();
    // cost[0][2] = 7 exceeds cost[0][1] + cost[1][2] = 3; cost[2][0] = 9 exceeds 1 + 1
    std::string path = write("cost_broken", "3\n0 1 7\n1 0 2\n9 1 0\n");
    testing::internal::CaptureStdout();
    t->loadCostMatrixFile(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // Going through state 1 lowers [0][2] to 1 + 2 = 3 and [2][0] to 1 + 1 = 2. The other entries
    // already meet the inequality and stay as read.
    EXPECT_EQ(matrix(*t), (std::vector<UINT>{0, 1, 3, 1, 0, 2, 2, 1, 0}));
    // The whole output is compared, so changing the loader's wording, spelling or column widths
    // breaks this check.
    EXPECT_EQ(out, "Loading cost matrix from " + path +
                       "...\nWARING: Cost matrix does not satisfy triangular inenquality and is automatically fixed "
                       "to:\n3\n  0  1  3\n  1  0  2\n  2  1  0\n");

    std::string metric = write("cost_metric", "3\n0 1 2\n1 0 1\n2 1 0\n");
    testing::internal::CaptureStdout();
    // Loads into the same tree again, so this also checks that a new matrix fully replaces the
    // repaired one.
    t->loadCostMatrixFile(metric.c_str());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Loading cost matrix from " + metric + "...\nCost matrix satisfies triangular inenquality\n");
    EXPECT_EQ(matrix(*t), linearCosts(3));

    // Keywords stand in for a file path: no loading line is printed, and both must give unit
    // costs.
    for (const char *keyword : {"fitch", "e"}) {
        testing::internal::CaptureStdout();
        t->loadCostMatrixFile(keyword);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cost matrix satisfies triangular inenquality\n");
        EXPECT_EQ(matrix(*t), unitCosts(3)) << keyword;
    }
    // the built-in linear type
    t->initCostMatrix(CM_LINEAR);
    EXPECT_EQ(matrix(*t), linearCosts(3));
}

// A pool handed out for Fitch blocks is replaced when a matrix arrives: Sankoff vectors are
// larger than Fitch blocks when nearly every pattern is variable.
TEST_F(SankoffTest, MatrixAfterFitchPoolRebuildsBlocks) {
    // Six independent draws from 20 states are all equal with probability 1 in 20^5, or 3.2
    // million, so practically every one of the 200 columns is variable.
    std::mt19937 rng(12);
    std::vector<std::vector<int>> columns;
    for (int site = 0; site < 200; site++) {
        std::vector<int> col(6);
        for (int &c : col)
            c = std::uniform_int_distribution<int>(0, 19)(rng);
        columns.push_back(col);
    }
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_PROTEIN, 20, columns);
    aln->countConstSite();
    std::string text = randomNewick(6, rng);
    for (int level : memberLevels()) {
        auto tree = parsimonyTree(aln.get(), text, level);
        // Scoring once with Fitch puts the smaller blocks in use before the matrix arrives.
        tree->computeParsimony();
        size_t fitch_block = tree->getBitsBlockSize();
        tree->initCostMatrix(CM_UNIFORM);
        EXPECT_GT(tree->getBitsBlockSize(), fitch_block);
        // After the matrix changes, the kernel is chosen again and the partial vectors are set up
        // anew before scoring, because the block size has grown.
        tree->setParsimonyKernel(static_cast<LikelihoodKernel>(level));
        tree->initializeAllPartialPars();
        // The reference is a fresh tree that never had a matrix. Uniform costs must give the same
        // score.
        int fitch = parsimonyTree(aln.get(), text, level)->computeParsimony();
        EXPECT_EQ(tree->computeParsimony(), fitch) << "level " << level;
    }
}

TEST_F(SankoffTest, PomoIsRefused) {
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_DNA, 4, {{0, 1, 2, 3}, {0, 0, 1, 1}});
    aln->countConstSite();
    auto tree = parsimonyTree(aln.get(), "((seq0,seq1),(seq2,seq3));", LK_X86);
    tree->initCostMatrix(CM_UNIFORM);
    tree->setParsimonyKernel(LK_X86);
    // The type changes only after the tree and kernel are set up as DNA, so the refusal has to
    // come from the scoring call itself.
    aln->seq_type = PML::SEQ_POMO;
    EXPECT_EXIT(tree->computeParsimony(), testing::ExitedWithCode(2), "POMO not handled with Sankoff parsimony");
    // The exit happened in the child process, so here the alignment still carries the changed type
    // and gets its own back before it and the tree are destroyed.
    aln->seq_type = PML::SEQ_DNA;
}

} // namespace
