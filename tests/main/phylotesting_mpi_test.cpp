// The texts of distributed partition merging: merge jobs, integer sets and strings as they
// travel between processes, and the messenger's behaviour in a run of one process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "main/selection/phylotesting_merge.h"
#include "main/selection/phylotesting_mpi.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"

namespace {

TEST(MergeJobText, WritesAndReadsTheWireForm) {
    struct Case {
        MergeJob job;
        std::string text;
    };
    const std::vector<Case> cases = {
        {MergeJob(3, 7, {3}, {5, 7}, 0.5, 0.25), "3 7 0.5 0.25 # 1 3 # 2 5 7 #"},
        {MergeJob(), "-1 -1 0 0 # 0 # 0 #"},
        // ten significant digits, sets in increasing order whatever the insertion order
        {MergeJob(0, 12, {9, 2, 4}, {11}, 1.0 / 3.0, 123456.789012345), "0 12 0.3333333333 123456.789 # 3 2 4 9 # 1 11 #"},
    };
    for (const Case &c : cases) {
        std::string text;
        c.job.toString(text);
        EXPECT_EQ(text, c.text);
        MergeJob back(1, 2, {8}, {9}, 4.0, 5.0);
        back.loadString(text);
        EXPECT_EQ(back.part1, c.job.part1) << c.text;
        EXPECT_EQ(back.part2, c.job.part2) << c.text;
        EXPECT_EQ(back.set1, c.job.set1) << c.text;
        EXPECT_EQ(back.set2, c.job.set2) << c.text;
        EXPECT_NEAR(back.len1, c.job.len1, 1e-9 * std::max(1.0, c.job.len1)) << c.text;
        EXPECT_NEAR(back.len2, c.job.len2, 1e-9 * std::max(1.0, c.job.len2)) << c.text;
        EXPECT_EQ(back.isEmpty(), c.job.part1 == -1);
    }
    MergeJob copy;
    copy.copyFrom(cases[0].job);
    std::string text;
    copy.toString(text);
    EXPECT_EQ(text, cases[0].text);
}

TEST(MergeJobTextDeathTest, EachSeparatorMustBeAHash) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3 7 0.5 0.25 + 1 3 # 2 5 7 #", "sep1 == \"#\""},
        {"3 7 0.5 0.25 # 1 3 + 2 5 7 #", "sep2 == \"#\""},
        {"3 7 0.5 0.25 # 1 3 # 2 5 7 +", "sep3 == \"#\""},
    };
    for (const auto &c : cases) {
        std::string text = c.first;
        MergeJob job;
        EXPECT_DEATH(job.loadString(text), c.second) << c.first;
    }
}

TEST(MergeWireForms, IntegerSetsAndStrings) {
    const std::vector<int> flat = flattenSets({{2, 0}, {5}});
    EXPECT_EQ(flat, (std::vector<int>{0, 2, -1, 5, -1}));
    EXPECT_EQ(unflattenSets(flat), (std::vector<std::set<int>>{{0, 2}, {5}}));
    // an empty set travels as a lone -1 and comes back as no set
    const std::vector<int> with_empty = flattenSets({{1}, {}, {3, 4}});
    EXPECT_EQ(with_empty, (std::vector<int>{1, -1, -1, 3, 4, -1}));
    EXPECT_EQ(unflattenSets(with_empty), (std::vector<std::set<int>>{{1}, {3, 4}}));
    EXPECT_TRUE(unflattenSets({}).empty());

    const std::string text = joinStrings({"X+Y", "Z"});
    EXPECT_EQ(text, "X+Y Z ");
    EXPECT_EQ(text.size() + 1, 7u);
    EXPECT_EQ(splitStrings(text), (std::vector<std::string>{"X+Y", "Z"}));
    // each blank ends one string, possibly empty; text after the last blank is dropped
    EXPECT_EQ(splitStrings("a  b tail"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(splitStrings("").empty());
}

// With one process the messenger sends nothing, the collectives keep the master's data and
// the master's queue hands out jobs in order.
TEST(MergeMessenger, OneProcessRun) {
    PhyloSuperTree tree;
    Params &params = Params::getInstance();
    Segmerle engine(&params, &tree, nullptr, nullptr, 3);
    engine.base_tag = 0;
    SyncChkPoint slot2(&engine, 2);
    EXPECT_EQ(slot2.tag, 2);
    ModelCheckpoint info;
    info.put("x", 1);
    MergeJob job(0, 1, {0}, {1}, 1.0, 2.0);
    EXPECT_EQ(slot2.sendChkptToMaster(info, true, PF_MERGE_JOB, &job), -1);
    EXPECT_EQ(job.part1, 0);
    EXPECT_TRUE(info.hasKey("x"));
    int tag = 5, source = 5;
    SyncChkPoint master(&engine, 0);
    EXPECT_FALSE(master.gotMessage(tag, source));

    std::vector<std::set<int>> sets = {{2, 0}, {5}};
    master.broadcastVecSetInt(sets);
    EXPECT_EQ(sets, (std::vector<std::set<int>>{{0, 2}, {5}}));
    std::vector<std::string> names = {"X+Y", "Z"};
    master.broadcastVecStr(names);
    EXPECT_EQ(names, (std::vector<std::string>{"X+Y", "Z"}));

    engine.part_job_queue = {4, 1};
    engine.next_job = 0;
    EXPECT_EQ(master.getNextJobID(), 4);
    EXPECT_EQ(master.getNextJobID(), 1);
    EXPECT_EQ(master.getNextJobID(), -1);
    engine.merge_job_queue.push_back(new MergeJob(2, 3, {2}, {3}, 0.1, 0.2));
    engine.next_job = 0;
    MergeJob next;
    master.getNextMergeJob(&next);
    EXPECT_EQ(next.part1, 2);
    EXPECT_EQ(next.set2, (std::set<int>{3}));
    master.getNextMergeJob(&next);
    EXPECT_TRUE(next.isEmpty());
    EXPECT_TRUE(next.set1.empty());
}

} // namespace
