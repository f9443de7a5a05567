/*
 * Feeds NEXUS SPLITS blocks through the reader and checks what an MSplitsBlock leaves in its
 * SplitGraph, or which error ends the read. Each case builds its own graph and block, so nothing
 * carries over between cases. read() parses in the test process, so its result can be inspected;
 * expectSyntaxError() parses in a death-test child and judges just the exit code and the message.
 * Taxa count from 1 in the text but from 0 in the cycle and the splits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/nclextra/nexus_input.h"
#include "tree/plain/msplitsblock.h"
#include "tree/plain/split.h"
#include "tree/plain/splitgraph.h"

namespace {

using MSplitsBlockTest = NexusInputTest;

// Closes the block with END, so the two-block and truncation tests have to spell out their texts
// themselves.
std::string splits_block(const std::string &commands) { return "#NEXUS\nBEGIN SPLITS;\n" + commands + "\nEND;\n"; }

std::vector<int> taxa_of(const Split &sp) {
    IntVector taxa;
    sp.getTaxaList(taxa);
    return taxa;
}

struct SplitsCase {
    const char *commands;
    int ntaxa;
    std::vector<int> cycle;
    // Its length is also the expected number of splits, so taxa needs one entry for each weight.
    std::vector<double> weights;
    std::vector<std::vector<int>> taxa; // each on its smaller side (the side of taxon 0 on a half)
};

TEST_F(MSplitsBlockTest, ReadsDimensionsCycleAndMatrix) {
    // In the second case the last split names 1 2 3 out of five taxa, the larger side, so the
    // expected list is the other side, {3, 4}. In the first case both splits halve four taxa, and
    // the side with taxon 0 is listed.
    const SplitsCase cases[] = {
        {"DIMENSIONS ntax=4 nsplits=2; CYCLE 1 2 3 4; MATRIX 0.5 1 2, 0.25 1 3, ;",
         4,
         {0, 1, 2, 3},
         {0.5, 0.25},
         {{0, 1}, {0, 2}}},
        // the writer's own FORMAT line is skipped; weights in every notation; no cycle
        {"Dimensions NTax=5 NSplits=3;\nFORMAT labels=no weights=yes confidences=no intervals=no;\n"
         "MATRIX\n 1.5e-3 1,\n 2.0E+4 2 5,\n 3 1 2 3,\n;",
         5,
         {},
         {0.0015, 20000, 3},
         {{0}, {1, 4}, {3, 4}}},
        // a cycle naming a taxon twice is not checked further
        {"DIMENSIONS ntax=3 nsplits=1; CYCLE 3 3 1; MATRIX 7 2,;", 3, {2, 2, 0}, {7}, {{1}}},
    };
    for (const SplitsCase &c : cases) {
        SCOPED_TRACE(c.commands);
        SplitGraph graph;
        MSplitsBlock block(&graph);
        // skipped commands such as FORMAT leave no trace on the output
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        read(splits_block(c.commands), {&block});
        // Fetching the text also ends the capture, which has to happen before the next round
        // starts a new one.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(block.ntaxa, c.ntaxa);
        EXPECT_EQ(block.nsplits, static_cast<int>(c.weights.size()));
        EXPECT_EQ(block.cycle, c.cycle);
        // Has to stop the test on a mismatch, because the loop below indexes weights and taxa by
        // the graph's size.
        ASSERT_EQ(graph.size(), c.weights.size());
        for (size_t i = 0; i < graph.size(); i++) {
            EXPECT_EQ(graph[i]->getNTaxa(), c.ntaxa);
            EXPECT_DOUBLE_EQ(graph[i]->getWeight(), c.weights[i]);
            EXPECT_EQ(taxa_of(*graph[i]), c.taxa[i]);
        }
    }
}

TEST_F(MSplitsBlockTest, ASecondBlockReplacesSplitsAndCycle) {
    // With no cycle text the expected cycle stays empty, so the 0 1 2 3 of the first block must be
    // gone and not merely overwritten.
    for (const char *second_cycle : {"CYCLE 3 2 1;", ""}) {
        SCOPED_TRACE(second_cycle);
        SplitGraph graph;
        MSplitsBlock block(&graph);
        // One block object reads both blocks in a single run. The second has fewer taxa (3 after
        // 4) and fewer splits (1 after 2), so leftovers of the first would show in the counts.
        read("#NEXUS\nBEGIN SPLITS;\nDIMENSIONS ntax=4 nsplits=2; CYCLE 1 2 3 4; MATRIX 1 1, 2 2,;\nEND;\n"
             "BEGIN SPLITS;\nDIMENSIONS ntax=3 nsplits=1; " +
                 std::string(second_cycle) + " MATRIX 5 3,;\nEND;\n",
             {&block});
        EXPECT_EQ(block.ntaxa, 3);
        std::vector<int> expected_cycle;
        if (*second_cycle)
            expected_cycle = {2, 1, 0};
        EXPECT_EQ(block.cycle, expected_cycle);
        ASSERT_EQ(graph.size(), 1u);
        EXPECT_DOUBLE_EQ(graph[0]->getWeight(), 5);
        EXPECT_EQ(taxa_of(*graph[0]), std::vector<int>{2});
    }
}

struct ErrorCase {
    // Commands inside a block in the first table below, the whole file text in the truncation
    // table.
    const char *commands;
    const char *message;
};

TEST_F(MSplitsBlockTest, RefusesBadBlocksWithTheirMessages) {
    // The text of a message is matched exactly, spacing included; its position in the file is left
    // open. In the row with 4294967297 (2^32 + 1), a count wrapped to 1 would make CYCLE 1
    // complete and the error would not appear. The 1-3 row shows that MATRIX takes no ranges: the
    // dash arrives as a token of its own.
    const ErrorCase cases[] = {
        {"DIMENSIONS ntax=0 nsplits=2;", "NTAX should be greater than zero (0 was specified)"},
        {"DIMENSIONS nsplits=2;", "Expecting NTAX keyword, but found nsplits instead"},
        {"DIMENSIONS ntax 4 nsplits=2;", "Expecting '=', but found 4 instead"},
        {"DIMENSIONS ntax=4 nchar=2;", "Expecting NSPLITS keyword, but found nchar instead"},
        {"DIMENSIONS ntax=4 nsplits=x;", "NSPLITS should be greater than zero (x was specified)"},
        {"DIMENSIONS ntax=4 nsplits=1 extra;",
         "Expecting ';' to terminate DIMENSIONS command, but found extra instead"},
        {"CYCLE 1 2;", "DIMENSIONS must be specified before CYCLE command"},
        {"DIMENSIONS ntax=4 nsplits=1; CYCLE 1 2 5 4;",
         "taxon index in CYCLE should be between 1 and4 (5 was specified)"},
        {"DIMENSIONS ntax=4 nsplits=1; CYCLE 1 2 4;", "Not all taxa in CYCLE are included"},
        // a count beyond the int range is not wrapped round to a small one (here 1)
        {"DIMENSIONS ntax=4294967297 nsplits=1; CYCLE 1;", "Not all taxa in CYCLE are included"},
        {"MATRIX 1 1,;", "NSPLITS must be specified before MATRIX command"},
        {"DIMENSIONS ntax=4 nsplits=1; MATRIX 1 0,;",
         "Taxon index should be greater than zero and less than 5(0 was specified)"},
        {"DIMENSIONS ntax=4 nsplits=1; MATRIX 1 5,;",
         "Taxon index should be greater than zero and less than 5(5 was specified)"},
        {"DIMENSIONS ntax=4 nsplits=1; MATRIX 1 1-3,;",
         "Taxon index should be greater than zero and less than 5(- was specified)"},
        {"DIMENSIONS ntax=4 nsplits=1; MATRIX 1 1, 0.7 2,;",
         "Expecting ';' to terminate MATRIX command, but found 0.7 instead"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.commands);
        SplitGraph graph;
        MSplitsBlock block(&graph);
        expectSyntaxError(splits_block(c.commands), {&block}, c.message);
    }
}

TEST_F(MSplitsBlockTest, RefusesTruncatedBlocks) {
    // At the end of the input CYCLE sees an empty token, hence the two spaces in its message,
    // whereas MATRIX and the skipped PROPERTIES command report the end of file itself.
    const ErrorCase cases[] = {
        {"#NEXUS\nBEGIN SPLITS x;", "Expecting ';' after TAXA block name, but found x instead"},
        {"#NEXUS\nBEGIN SPLITS;\nDIMENSIONS ntax=2 nsplits=1; MATRIX 1 1 2", "Unexpected end of file encountered"},
        {"#NEXUS\nBEGIN SPLITS;\nPROPERTIES fit=1.0", "Unexpected end of file encountered"},
        {"#NEXUS\nBEGIN SPLITS;\nDIMENSIONS ntax=2 nsplits=1; CYCLE 1 2",
         "Expecting ';' to terminate CYCLE command, but found  instead"},
        {"#NEXUS\nBEGIN SPLITS;\nEND x;", "Expecting ';' to terminate the ENDBLOCK command, but found x instead"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.commands);
        SplitGraph graph;
        MSplitsBlock block(&graph);
        // The text goes in as it stands, since splits_block() would add the missing end.
        expectSyntaxError(c.commands, {&block}, c.message);
    }
}

} // namespace
