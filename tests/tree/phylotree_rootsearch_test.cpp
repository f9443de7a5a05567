// Root position search and test on a rooted tree: the candidates within the distance, the
// ranked file against the scores of each rooting recomputed here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "tests/tree/phylotree_fixtures.h"

using namespace phylotree_test;

namespace {

class PhyloTreeRootSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSettings();
        Params::getInstance().min_branch_length = 1e-6;
    }
    void TearDown() override { resetSettings(); }
};

// A rooted copy of a reference case: its root leaf reads as unknown everywhere and its branch
// has length 0, so the rooted tree scores what the unrooted one did; rooting makes the
// storage again for the two nodes it adds.
struct RootedCase {
    RootedCase() : bound(referenceCases()[0], LK_SSE2, 1) {
        double unrooted = bound.tree->computeLikelihood();
        bound.tree->convertToRooted();
        bound.tree->curScore = bound.tree->computeLikelihood();
        EXPECT_NEAR(bound.tree->curScore, unrooted, 1e-9 * std::fabs(unrooted));
    }
    BoundTree bound;
};

TEST_F(PhyloTreeRootSearchTest, UnrootedTreesAreLeftAlone) {
    BoundTree t(referenceCases()[0], LK_SSE2);
    t.tree->curScore = -123.0;
    IntVector ids = {7};
    EXPECT_EQ(t.tree->optimizeRootPosition(2, true, 0.01), -123.0);
    EXPECT_EQ(t.tree->testRootPosition(true, 0.01, ids, "never.trees"), -123.0);
    EXPECT_EQ(ids, IntVector({7}));
}

TEST_F(PhyloTreeRootSearchTest, OptimizeWithoutCandidatesReevaluatesTheSameTree) {
    for (int max_dist : {0, 1}) {
        RootedCase c;
        PhyloTree &tree = *c.bound.tree;
        std::string before = tree.getTreeString();
        testing::internal::CaptureStdout();
        double score = tree.optimizeRootPosition(max_dist, true, 0.01);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "");
        EXPECT_EQ(tree.getTreeString(), before);
        tree.clearAllPartialLH();
        EXPECT_NEAR(score, tree.computeLikelihood(), 1e-9);
    }
}

TEST_F(PhyloTreeRootSearchTest, OptimizeKeepsTheBestRootingWithinTheDistance) {
    RootedCase c;
    PhyloTree &tree = *c.bound.tree;
    double start = tree.curScore;
    testing::internal::CaptureStdout();
    double score = tree.optimizeRootPosition(2, true, 0.01);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(tree.rooted);
    // the tree kept scores what it returned, and no rooting is worse than re-fitting lengths
    tree.clearAllPartialLH();
    EXPECT_NEAR(tree.computeLikelihood(), score, 1e-9 * std::fabs(score));
    EXPECT_GE(score, start - 0.01);
}

TEST_F(PhyloTreeRootSearchTest, TestRanksEveryRootingBestFirstInFileAndIds) {
    RootedCase c;
    PhyloTree &tree = *c.bound.tree;
    int branches = tree.branchNum;
    IntVector ids;
    std::string file = ::testing::TempDir() + "x.roottest.trees";
    testing::internal::CaptureStdout();
    double score = tree.testRootPosition(true, 0.01, ids, file);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("Rooted trees with log-likelihoods printed to " + file + "\n"));
    // every branch but the three at the root node, plus the current position
    ASSERT_EQ(static_cast<int>(ids.size()), branches - 3 + 1);

    std::ifstream in(file);
    std::string line;
    std::vector<double> values;
    std::vector<std::string> newicks;
    size_t row = 0;
    std::regex form(R"(\[ branchID=(-?[0-9]+) lh=(-?[0-9.]+) \](\(.*;))");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        ASSERT_LT(row, ids.size());
        EXPECT_EQ(std::stoi(m[1]), ids[row]);
        values.push_back(std::stod(m[2]));
        newicks.push_back(m[3].str());
        row++;
    }
    EXPECT_EQ(row, ids.size());
    for (size_t i = 1; i < values.size(); i++)
        EXPECT_GE(values[i - 1], values[i]);
    // the tree is left as the re-optimised starting rooting
    tree.clearAllPartialLH();
    EXPECT_NEAR(tree.computeLikelihood(), score, 1e-9 * std::fabs(score));
    // the rooted tree of each line scores what the line says (lengths as printed)
    for (size_t i = 0; i < newicks.size(); i++) {
        tree.readTreeStringSeqName(newicks[i]);
        EXPECT_TRUE(tree.rooted);
        EXPECT_NEAR(tree.computeLikelihood(), values[i], 1e-3) << newicks[i];
    }
}

} // namespace
