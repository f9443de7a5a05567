// Trees far deeper than a thread's stack: a ladder of 60,000 taxa is 60,000 levels deep (a
// recursive reader runs out of an 8 MB stack near 35,000). The tests run on the test's ordinary
// main thread, so every operation used here must work without recursion per node.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tree/plain/matree.h"
#include "tree/plain/mtree.h"
#include "tree/plain/mtreeset.h"

namespace {

const int LADDER_TAXA = 60000;

// (t0,t1,(t2,(t3,...(t{n-2},t{n-1})...))); every branch of length `length` when it is not
// negative; leaf `swapped` and its successor trade places when swapped >= 0.
std::string ladder(int n, double length = -1, int swapped = -1) {
    std::vector<int> order(n);
    for (int i = 0; i < n; i++)
        order[i] = i;
    if (swapped >= 0)
        std::swap(order[swapped], order[swapped + 1]);
    std::ostringstream out;
    std::string len = length >= 0 ? ":" + std::to_string(static_cast<int>(length)) : "";
    out << "(t" << order[0] << len << ",t" << order[1] << len << ",";
    for (int i = 2; i < n - 2; i++)
        out << "(t" << order[i] << len << ",";
    out << "(t" << order[n - 2] << len << ",t" << order[n - 1] << len << ")" << len;
    for (int i = 2; i < n - 2; i++)
        out << ")" << len;
    out << ");";
    return out.str();
}

std::string write_text(MTree &tree, int brtype) {
    std::ostringstream out;
    tree.printTree(out, brtype);
    return out.str();
}

TEST(DeepTreeTest, LadderIsReadWalkedWrittenAndFreed) {
    const int n = LADDER_TAXA;
    const std::string text = ladder(n, 1);
    {
        MTree tree;
        std::istringstream in(text);
        bool rooted = false;
        tree.readTree(in, rooted);
        EXPECT_FALSE(rooted);
        EXPECT_EQ(tree.leafNum, n);
        EXPECT_EQ(tree.nodeNum, 2 * n - 2);
        EXPECT_EQ(tree.branchNum, 2 * n - 3);
        EXPECT_EQ(tree.root->name, "t0");

        // the text comes back as it was read: without lengths, and with ids in sorted order
        EXPECT_EQ(write_text(tree, 0), ladder(n));
        std::string ids = write_text(tree, WT_TAXON_ID | WT_SORT_TAXA);
        EXPECT_EQ(ids.substr(0, 9), "(0,1,(2,(");
        const std::string tail = std::to_string(n - 2) + "," + std::to_string(n - 1) + std::string(n - 2, ')') + ";";
        EXPECT_EQ(ids.substr(ids.size() - tail.size()), tail);

        // walks over the whole depth: listings, searches, lengths and branch lists
        NodeVector taxa, internal, nodes1, nodes2;
        tree.getTaxa(taxa);
        EXPECT_EQ(static_cast<int>(taxa.size()), n);
        tree.getInternalNodes(internal);
        EXPECT_EQ(static_cast<int>(internal.size()), n - 2);
        ASSERT_NE(tree.findLeafName("t" + std::to_string(n - 1)), nullptr);
        EXPECT_EQ(tree.findLeafName("t" + std::to_string(n - 1))->id, n - 1);
        EXPECT_DOUBLE_EQ(tree.treeLength(), 2.0 * n - 3);
        // t0, the top node, the n - 3 inner rungs, the deepest leaf
        EXPECT_DOUBLE_EQ(tree.treeDepth(), n - 1.0);
        EXPECT_EQ(tree.findFarthestLeaf()->name, "t" + std::to_string(n - 2));
        tree.generateNNIBraches(nodes1, nodes2);
        EXPECT_EQ(static_cast<int>(nodes1.size()), n - 3);
        EXPECT_TRUE(tree.isBifurcating());
        EXPECT_EQ(tree.getNumTaxa(), n);
        EXPECT_EQ(tree.sortTaxa(), 0);
        tree.scaleLength(2.0);
        EXPECT_DOUBLE_EQ(tree.treeLength(), 2.0 * (2 * n - 3));
        tree.initializeTree();
        EXPECT_EQ(tree.branchNum, 2 * n - 3);
    } // the destructor frees the whole depth
}

TEST(DeepTreeTest, SplitsOfALadderAreComparedWithoutTheirTaxonSets) {
    // 60,000 splits of up to 30,000 taxa each would take 220 MB per tree as bit sets
    const int n = LADDER_TAXA;
    {
        std::ofstream out("ladders.tre");
        out << ladder(n, 1) << "\n" << ladder(n, 1) << "\n" << ladder(n, 1, 1000) << "\n";
    }
    bool rooted = false;
    MTreeSet trees("ladders.tre", rooted, 0, 10);
    ASSERT_EQ(trees.size(), 3u);
    std::vector<double> all(9, -1.0), adjacent(2, -1.0);
    trees.computeRFDist(all.data(), 2, -1000);
    trees.computeRFDist(adjacent.data(), 1, -1000);
    // swapping t1000 and t1001 changes one split on each side
    EXPECT_EQ(all, (std::vector<double>{-1, 0, 2, 0, -1, 2, 2, 2, -1}));
    EXPECT_EQ(adjacent, (std::vector<double>{0, 2}));
}

TEST(DeepTreeTest, BranchStatisticsOfALadderAreCountsNotSplitLists) {
    const int n = LADDER_TAXA;
    MaTree tree;
    std::istringstream in(ladder(n, 1));
    bool rooted = false;
    tree.readTree(in, rooted);
    std::ostringstream stats;
    ::testing::internal::CaptureStdout();
    tree.printBrInfo(stats);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("splits of the tree are not listed here"), std::string::npos);
    EXPECT_LT(console.size(), 1000u);
    std::ostringstream expected;
    expected << "minInter maxInter aveInter minExter maxExter aveExter minBr maxBr treeLen noBr\n"
             << "1 1 1 1 1 1 1 1 " << 2 * n - 3 << " " << 2 * n - 3 << "\n";
    EXPECT_EQ(stats.str(), expected.str());

    // a drawing would repeat the connectors of every level on every line: about 5e9 bytes
    std::ostringstream drawing;
    tree.drawTree(drawing, WT_TAXON_ID | WT_INT_NODE, 2e-6);
    EXPECT_NE(drawing.str().find("is too deep to be drawn as text"), std::string::npos);
    EXPECT_LT(drawing.str().size(), 1000u);
}

// The leaf-to-leaf matrix of 46,341 leaves has more entries than an int counts: its size is
// computed in size_t, and a matrix the memory cannot hold is a fatal error naming it instead
// of a crash.
TEST(DeepTreeTest, DistanceMatrixBeyondTheIntRangeIsRefusedWhenMemoryIsShort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit below";
#endif
    const int n = 46341;
    std::string text = "(t0";
    for (int i = 1; i < n; i++)
        text += ",t" + std::to_string(i);
    text += ");";
    MTree tree;
    std::istringstream in(text);
    bool rooted = false;
    tree.readTree(in, rooted);
    ASSERT_EQ(tree.leafNum, n);
    auto with_little_memory = [&tree] {
        // 4 GB of address space: far less than the 17 GB of the matrix
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = size_t(4) << 30;
        setrlimit(RLIMIT_AS, &limit);
        char name[] = "star.dist";
        tree.calcDist(name);
        std::exit(0);
    };
    EXPECT_EXIT(with_little_memory(), ::testing::ExitedWithCode(2), "Not enough memory for the 46341 x 46341 matrix of leaf-to-leaf distances");
}

} // namespace
