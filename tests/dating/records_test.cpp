// Parameter record defaults and copies, and the node status word.
#include <gtest/gtest.h>

#include "dating/records.h"
#include "dating_fixtures.h"

TEST(DatingRecords, Defaults) {
    lsd::Pr pr;
    EXPECT_EQ(pr.sequenceLength, 1000);
    EXPECT_EQ(pr.datasetNumber, 1);
    EXPECT_EQ(pr.varianceMode, 1);
    EXPECT_EQ(pr.rateLowerBound, 1e-10);
    EXPECT_EQ(pr.standardDeviationRelaxedClock, 0.2);
    EXPECT_EQ(pr.samplingNumberCI, 100);
    EXPECT_EQ(pr.samplingNumberOutlier, 10);
    EXPECT_EQ(pr.ZscoreOutlier, -1);
    EXPECT_EQ(pr.varianceParameter, -1);
    EXPECT_EQ(pr.round_time, -1);
    EXPECT_TRUE(pr.withConstraints);
    // A fresh record already holds one flag but no multiplier, so the two vectors start with sizes
    // 1 and 0 and can't be indexed alike.
    EXPECT_EQ(pr.rateGivenFlags, std::vector<bool>{false});
    EXPECT_TRUE(pr.rateMultipliers.empty());
}

TEST(DatingRecords, CopyKeepsFourFieldsAndSharesConstraints) {
    lsd::Pr source;
    source.inputTreesFile = "t.nwk";
    source.newickOutputFile = "source.nwk";
    source.innerNodeCount = 5;
    source.branchCount = 9;
    source.objective = 3.5;
    source.rateMultipliers = {1, 2};
    source.warnings = {"- w\n"};
    lsd::Date date;
    source.innerDateConstraints.push_back(&date);
    lsd::Pr copy;
    // The four fields that must survive get values unlike the source's, so a copy that overwrote
    // one of them would show up below.
    copy.newickOutputFile = "mine.nwk";
    copy.innerNodeCount = 2;
    copy.branchCount = 4;
    copy.objective = 1;
    // The old 7 must vanish as well: with no rate group in the source, copying leaves this list
    // empty rather than at {7} or {1, 2}.
    copy.rateMultipliers = {7};
    copy.copy(&source);
    EXPECT_EQ(copy.inputTreesFile, "t.nwk");
    EXPECT_EQ(copy.newickOutputFile, "mine.nwk");
    EXPECT_EQ(copy.innerNodeCount, 2);
    EXPECT_EQ(copy.branchCount, 4);
    EXPECT_EQ(copy.objective, 1);
    EXPECT_EQ(copy.warnings, source.warnings);
    ASSERT_EQ(copy.innerDateConstraints.size(), 1u);
    // Comparing addresses shows that both records point at one Date, so a change made through
    // either is seen by both.
    EXPECT_EQ(copy.innerDateConstraints[0], &date);
    // Without rate groups the multipliers are not carried over.
    EXPECT_TRUE(copy.rateMultipliers.empty());
    lsd::Part part;
    source.rateGroups.push_back(&part);
    copy.copy(&source);
    EXPECT_EQ(copy.rateMultipliers, source.rateMultipliers);
    EXPECT_EQ(copy.rateGroups[0], &part);
}

TEST(DatingRecords, StatusWord) {
    lsd::Node node;
    lsd::activeLower(&node);
    EXPECT_TRUE(lsd::lower(&node));
    EXPECT_TRUE(lsd::limit(&node));
    EXPECT_TRUE(lsd::leaf(&node));
    EXPECT_FALSE(lsd::upper(&node));
    // Clearing the limit takes the leaf flag with it, since the word drops to 0 although leaf was
    // true before.
    lsd::desactiveLimit(&node);
    EXPECT_EQ(node.status, 0);
    lsd::activeUpper(&node);
    // 10 is 8, which a 'p' node keeps below, plus 2 for the upper bound.
    EXPECT_EQ(node.status, 10);
    lsd::activeTC(&node);
    EXPECT_TRUE(lsd::tc(&node));
    lsd::desactiveTC(&node);
    lsd::desactiveTC(&node);
    EXPECT_EQ(node.status, 10);
    lsd::activeMarkLeaf(&node);
    lsd::activeMarkLeaf(&node);
    // The mark adds 16, giving 10 + 16 = 26. Setting it twice must not give 42, and clearing it
    // twice must not go below 10.
    EXPECT_EQ(node.status, 26);
    EXPECT_TRUE(lsd::markLeaf(&node));
    lsd::desactiveMarkLeaf(&node);
    lsd::desactiveMarkLeaf(&node);
    EXPECT_EQ(node.status, 10);
    node.constraintType = 'p';
    lsd::activeMarkLeaf(&node);
    lsd::desactive(&node);
    // desactive looks at constraintType: a 'p' node goes from 26 to 8, while any 'b' node ends at
    // 0.
    EXPECT_EQ(node.status, 8);
    node.constraintType = 'b';
    lsd::desactive(&node);
    EXPECT_EQ(node.status, 0);
}

TEST(DatingRecords, InitializeStatusTouchesTheWholeTree) {
    dating_test::Tree tree;
    dating_test::readTree(tree, "(a:1,b:1);");
    ASSERT_EQ(tree.N(), 2);
    // The stale 5 is nonzero, so a node that the reset skipped would be noticed. The bound is
    // inclusive because N() is the last node index.
    for (int i = 0; i <= 2; i++) tree[i]->status = 5;
    tree[1]->constraintType = 'p';
    lsd::initialize_status(tree.pr, tree.nodes);
    EXPECT_EQ(tree[0]->status, 0);
    EXPECT_EQ(tree[1]->status, 8);
    EXPECT_EQ(tree[2]->status, 0);
}
