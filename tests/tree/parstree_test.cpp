// The parsimony tree: its minimum-spanning-tree bound against every spanning tree of the
// pattern's states, enumerated in the test, and the small cases of its definition.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "tests/model/model_test_support.h"
#include "tests/tree/phylotree_fixtures.h"
#include "tree/search/parstree.h"

namespace {

// Least weight of a spanning tree over the listed states, every labelled tree tried through its
// Pruefer sequence; an edge {i, j} weighs cost[min][max].
UINT bruteForceMst(const std::vector<int> &states, const std::vector<UINT> &cost, int n) {
    const int k = static_cast<int>(states.size());
    // With fewer than two states there is no edge to pay for, and k - 2 below would be a negative
    // length for the sequence.
    if (k < 2)
        return 0;
    if (k == 2)
        return cost[std::min(states[0], states[1]) * n + std::max(states[0], states[1])];
    UINT best = std::numeric_limits<UINT>::max();
    // Each labelled tree on k nodes has exactly one sequence of k - 2 node indices, so counting
    // through all sequences tries each tree once: 16 trees for k = 4. Entries are positions in
    // `states`, not the states themselves.
    std::vector<int> code(k - 2, 0);
    while (true) {
        // A node occurs in the sequence one time fewer than its degree, so counting from 1
        // recovers the degrees.
        std::vector<int> degree(k, 1);
        for (int c : code)
            degree[c]++;
        UINT weight = 0;
        auto edge = [&](int a, int b) {
            int x = states[a], y = states[b];
            weight += cost[std::min(x, y) * n + std::max(x, y)];
        };
        for (int c : code) {
            // The lowest node of degree 1 is joined to c and falls to degree 0, so it is not
            // picked again. With k = 4 and code {1, 1} the degrees start as {1, 3, 1, 1}; the loop
            // adds edges 0-1 and 2-1 and leaves nodes 1 and 3 for the last edge.
            int leaf = 0;
            while (degree[leaf] != 1)
                leaf++;
            edge(leaf, c);
            degree[leaf]--;
            degree[c]--;
        }
        int u = -1, v = -1;
        for (int i = 0; i < k; i++)
            if (degree[i] == 1)
                (u < 0 ? u : v) = i;
        edge(u, v);
        best = std::min(best, weight);
        // Steps the sequence like a counter in base k, lowest position first; a carry out of the
        // last position means all sequences were tried.
        int pos = 0;
        while (pos < k - 2 && ++code[pos] == k)
            code[pos++] = 0;
        if (pos == k - 2)
            break;
    }
    return best;
}

class ParsTreeTest : public ::testing::Test {
protected:
    void SetUp() override { phylotree_test::resetSettings(); }
    void TearDown() override { phylotree_test::resetSettings(); }
};

TEST_F(ParsTreeTest, MstBoundEqualsEverySpanningTreeTried) {
    std::mt19937 rng(3665);
    const int n = 6;
    std::vector<std::vector<int>> columns;
    for (int site = 0; site < 60; site++) {
        std::vector<int> col(7);
        for (int &c : col) {
            int r = std::uniform_int_distribution<int>(0, 9)(rng);
            // -1 only marks an unknown entry here, because the real code is read from the probe
            // alignment below.
            c = r == 0 ? -1 : std::uniform_int_distribution<int>(0, n - 1)(rng);
        }
        columns.push_back(col);
    }
    std::unique_ptr<Alignment> probe = model_test::makeAlignment(PML::SEQ_MORPH, n);
    for (auto &col : columns)
        for (int &c : col)
            if (c < 0)
                c = probe->STATE_UNKNOWN;
    std::unique_ptr<Alignment> aln = model_test::makeAlignment(PML::SEQ_MORPH, n, columns);
    ParsTree tree(aln.get());
    EXPECT_TRUE(tree.isParsimonyTree());
    for (int rep = 0; rep < 3; rep++) {
        // symmetric random costs: the bound does not depend on the direction of an edge
        tree.initCostMatrix(CM_UNIFORM);
        std::vector<UINT> cost(n * n, 0);
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                cost[i * n + j] = cost[j * n + i] = std::uniform_int_distribution<UINT>(1, 20)(rng);
        // These costs replace the ones from initCostMatrix, so the copy has to come after that
        // call in each repetition.
        std::copy(cost.begin(), cost.end(), tree.sankoff_costs);
        for (int p = 0; p < aln->getNPattern(); p++) {
            std::vector<int> states;
            // Collects each state once however often it occurs; the unknown code is no state and
            // adds no node to the spanning tree.
            for (int s = 0; s < n; s++)
                if (std::find(aln->at(p).begin(), aln->at(p).end(), s) != aln->at(p).end())
                    states.push_back(s);
            EXPECT_EQ(tree.findMstScore(p), bruteForceMst(states, cost, n)) << "pattern " << p;
        }
    }
}

TEST_F(ParsTreeTest, SmallPatterns) {
    std::unique_ptr<Alignment> probe = model_test::makeAlignment(PML::SEQ_MORPH, 4);
    const int U = probe->STATE_UNKNOWN;
    std::unique_ptr<Alignment> aln =
        model_test::makeAlignment(PML::SEQ_MORPH, 4, {{2, 2, 2, U}, {U, U, U, U}, {3, 1, U, 3}});
    ParsTree tree(aln.get());
    tree.initCostMatrix(CM_LINEAR);
    // asymmetric: the lower state's row is read
    tree.sankoff_costs[1 * 4 + 3] = 7;
    // A score of 9 would show that the row of the higher state was read.
    tree.sankoff_costs[3 * 4 + 1] = 9;
    for (int p = 0; p < 3; p++) {
        const Pattern &pat = aln->at(p);
        // Recognises the column with states 1 and 3 by its content, so the check does not depend
        // on the order of the patterns.
        bool two = std::count(pat.begin(), pat.end(), 3) > 0;
        EXPECT_EQ(tree.findMstScore(p), two ? 7u : 0u) << "pattern " << p;
    }
    // Three patterns make 2 the last valid index. The call runs in a child process, so its exit
    // does not end the test.
    EXPECT_EXIT(tree.findMstScore(3), testing::ExitedWithCode(2), "Pattern 3 is not a pattern of the alignment");
}

} // namespace
