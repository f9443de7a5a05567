// Partition texts: grammar, validation against an alignment, and the commit by swaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ell/ell.h"

namespace {

// Walks the queue from its head, so the result keeps the order of the definitions in the text.
// Only pointers are collected: the specs still belong to the queue and must not be read after
// ellQueuePartitionsDestroy.
std::vector<partitionSpec *> specsOf(ellQueue q) {
    std::vector<partitionSpec *> out;
    for (ellQueueItem *e = q->head; e; e = e->next)
        out.push_back(static_cast<partitionSpec *>(e->data));
    return out;
}

// Copies the ranges of one definition by value, in the order they were written. The start, end and
// stride are still as parsed, with columns counted from 1.
std::vector<partitionRange> rangesOf(partitionSpec *s) {
    std::vector<partitionRange> out;
    for (ellQueueItem *e = s->ranges->head; e; e = e->next)
        out.push_back(*static_cast<partitionRange *>(e->data));
    return out;
}

// The keyword is matched in any case and stored in upper case with its prefix and suffix. A
// leading ASC_ sets ascBias, a trailing F asks for empirical frequencies and a trailing X for
// optimised ones: ASC_JTTF gives protein model 2 with empirical 1 and ascBias 1. DNA and binary
// data carry protModels -1. NOSUCHX is still accepted as protein data, but with model -1 and no
// flag set despite its X.
TEST(EllPartitionText, KeywordsSetTypeAndFlags) {
    struct Case {
        const char *text;
        const char *model;
        int dataType, protModels, empirical, optimizeFreqs, ascBias;
    } cases[] = {
        {"DNA, p1 = 1-100\n", "DNA", ELL_DNA_DATA, -1, 0, 0, 0},
        {"dnax, p = 1-100\n", "DNAX", ELL_DNA_DATA, -1, 0, 1, 0},
        {"ASC_DNAX, p = 1-100\n", "ASC_DNAX", ELL_DNA_DATA, -1, 0, 1, 1},
        {"BIN, p = 1-100\n", "BIN", ELL_BINARY_DATA, -1, 0, 0, 0},
        {"BINX, p = 1-100\n", "BINX", ELL_BINARY_DATA, -1, 0, 1, 0},
        {"WAG, p2 = 1-100\n", "WAG", ELL_AA_DATA, 4, 0, 0, 0},
        {"wagf, p = 1-100\n", "WAGF", ELL_AA_DATA, 4, 1, 0, 0},
        {"LGX, p = 1-100\n", "LGX", ELL_AA_DATA, 10, 0, 1, 0},
        {"ASC_JTTF, p = 1-100\n", "ASC_JTTF", ELL_AA_DATA, 2, 1, 0, 1},
        {"GTR, p = 1-100\n", "GTR", ELL_AA_DATA, 21, 0, 0, 0},
        {"NOSUCHX, p = 1-100\n", "NOSUCHX", ELL_AA_DATA, -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ellQueue q = ellPartitionParseString(c.text);
        ASSERT_NE(q, nullptr) << c.text;
        std::vector<partitionSpec *> specs = specsOf(q);
        // Must stop the test on failure, because specs[0] is read right after.
        ASSERT_EQ(specs.size(), 1u) << c.text;
        EXPECT_STREQ(specs[0]->partitionModel, c.model) << c.text;
        EXPECT_EQ(specs[0]->dataType, c.dataType) << c.text;
        EXPECT_EQ(specs[0]->protModels, c.protModels) << c.text;
        EXPECT_EQ(specs[0]->protUseEmpiricalFreqs, c.empirical) << c.text;
        EXPECT_EQ(specs[0]->optimizeBaseFrequencies, c.optimizeFreqs) << c.text;
        EXPECT_EQ(specs[0]->ascBias, c.ascBias) << c.text;
        ellQueuePartitionsDestroy(&q);
        // The destroy call takes the address of the handle and leaves it null.
        EXPECT_EQ(q, nullptr);
    }
}

// One text mixes uneven spacing, a stride, a single column and an indented definition. A lone
// column such as 7 becomes the range 7-7 with stride 1.
TEST(EllPartitionText, RangesNamesAndSeveralDefinitions) {
    ellQueue q = ellPartitionParseString("DNA, p0 = 1-100, 151-180\nDNA, p1 = 181-240/3 ,7\n  WAG,p2=101 - 150\n");
    ASSERT_NE(q, nullptr);
    std::vector<partitionSpec *> specs = specsOf(q);
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_STREQ(specs[0]->partitionName, "p0");
    EXPECT_STREQ(specs[2]->partitionName, "p2");
    struct Expected {
        int spec, start, end, stride;
    } expected[] = {{0, 1, 100, 1}, {0, 151, 180, 1}, {1, 181, 240, 3}, {1, 7, 7, 1}, {2, 101, 150, 1}};
    std::vector<std::vector<partitionRange>> ranges = {rangesOf(specs[0]), rangesOf(specs[1]), rangesOf(specs[2])};
    // Per definition, the index of the next range to compare. The flat table can then be read row
    // by row: the row for 181-240/3 takes ranges[1][0], and the row for column 7 takes
    // ranges[1][1].
    size_t seen[3] = {0, 0, 0};
    for (const Expected &e : expected) {
        ASSERT_LT(seen[e.spec], ranges[e.spec].size());
        const partitionRange &r = ranges[e.spec][seen[e.spec]++];
        EXPECT_EQ(r.start, e.start);
        EXPECT_EQ(r.end, e.end);
        EXPECT_EQ(r.stride, e.stride);
    }
    // Catches surplus ranges, which the loop over the expected rows would not notice.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(seen[i], ranges[i].size());
    // The dump writes a normal form: one space after each comma, no stride when it is 1, and a
    // single number where start equals end.
    testing::internal::CaptureStdout();
    ellPartitionDump(q);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DNA, p0 = 1-100, 151-180\nDNA, p1 = 181-240/3, 7\nWAG, p2 = 101-150\n");
    ellQueuePartitionsDestroy(&q);
}

// Each text breaks one rule of the grammar, such as a missing comma, name or equals sign, a
// descending range, or a comma with nothing after it. Any text but the empty one has to give a
// null queue.
TEST(EllPartitionText, MalformedTextsFail) {
    for (const char *text : {"\n", "", "DNA p1 = 1-5\n", "DNA, = 1-5\n", "DNA, p1 1-5\n", "DNA, p1 = 10-5\n",
                             "DNA, p1 = x\n", "DNA, p1 = 1-\n", "DNA, p1 = 1-5/\n", "FOO, p1 = 1-5\n",
                             "1, p1 = 1-5\n", "DNA, p1 = 1-5,\n"}) {
        ellQueue q = ellPartitionParseString(text);
        // the empty text gives an empty queue, which validation refuses
        if (q) {
            EXPECT_EQ(ellQueueSize(q), 0) << "'" << text << "'";
            ellQueuePartitionsDestroy(&q);
        }
        if (std::string(text).size()) {
            EXPECT_EQ(q, nullptr) << "'" << text << "'";
        }
    }
}

// Builds a two-row alignment whose letters reveal where each column came from. Rows and names are
// numbered from 1, columns from 0, so partition column 1 is letter a. The caller destroys the
// result.
ellAlignmentData *columns(int length) {
    // row 1 holds the column numbers as letters a, b, c ...
    ellAlignmentData *a = ellInitAlignmentData(2, length);
    for (int j = 0; j < length; j++) {
        a->seqRows[1][j] = static_cast<unsigned char>('a' + j);
        a->seqRows[2][j] = static_cast<unsigned char>('A' + j);
    }
    a->seqNames[1] = rax_malloc_string_copy("x");
    a->seqNames[2] = rax_malloc_string_copy("y");
    a->columnWeights = static_cast<int *>(malloc(length * sizeof(int)));
    // With unit weights a partition's weight equals its width, which the commit test relies on.
    for (int j = 0; j < length; j++)
        a->columnWeights[j] = 1;
    return a;
}

// Ranges are inclusive and start at 1. The strided case is valid because 1-9/3 takes columns 1, 4,
// 7, the next definition 2, 5, 8 and the last 3, 6, 9. The refused texts start at 0, run past
// column 9, leave column 9 out, take column 5 twice, or have stride 0.
TEST(EllPartitionValidate, CoverageOfEveryColumnExactlyOnce) {
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"DNA, p = 1-9\n", true},
        {"DNA, p = 1-9/3\nDNA, q = 2-9/3\nDNA, r = 3-9/3\n", true},
        {"DNA, p = 1-4, 5-9\n", true},
        {"DNA, p = 0-5\nDNA, q = 6-9\n", false},
        {"DNA, p = 1-10\n", false},
        {"DNA, p = 1-8\n", false},
        {"DNA, p = 1-5\nDNA, q = 5-9\n", false},
        {"DNA, p = 1-9/0\n", false},
    };
    ellAlignmentData *a = columns(9);
    for (const Case &c : cases) {
        ellQueue q = ellPartitionParseString(c.text);
        // Even the invalid cases must parse, so that the refusal comes from validation and not
        // from the grammar.
        ASSERT_NE(q, nullptr) << c.text;
        EXPECT_EQ(static_cast<bool>(ellPartitionsValidate(q, a)), c.valid) << c.text;
        ellQueuePartitionsDestroy(&q);
    }
    EXPECT_FALSE(ellPartitionsValidate(nullptr, a));
    ellAlignmentDataDestroy(a);
}

// Commit makes each partition one contiguous block, in the order of the definitions and of the
// ranges within them. For 7-9, 1-2 followed by 3-6, the first block is ghiab and the second cdef.
// The bounds become zero-based with an exclusive upper end: 0 to 5 and 5 to 9.
TEST(EllPartitionCommit, ColumnsMoveByPartitionAndRecordsStartAsSpecified) {
    struct Case {
        const char *text;
        const char *order;
        std::vector<std::pair<int, int>> ranges;
    } cases[] = {
        {"DNA, p = 1-9/3\nWAGF, q = 2-9/3\nBINX, r = 3-9/3\n", "adgbehcfi", {{0, 3}, {3, 6}, {6, 9}}},
        {"DNA, p = 7-9, 1-2\nDNA, q = 3-6\n", "ghiabcdef", {{0, 5}, {5, 9}}},
        {"DNA, p = 9, 8, 7, 6, 5, 4, 3, 2, 1\n", "ihgfedcba", {{0, 9}}},
    };
    for (const Case &c : cases) {
        // Commit reorders the columns in place, so every case needs a fresh alignment.
        ellAlignmentData *a = columns(9);
        ellQueue q = ellPartitionParseString(c.text);
        ASSERT_TRUE(ellPartitionsValidate(q, a)) << c.text;
        partitionList *pl = ellPartitionsCommit(q, a);
        ASSERT_NE(pl, nullptr) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(a->seqRows[1])), c.order) << c.text;
        // The second row must show the same permutation; a swap applied to one row only would
        // break the columns apart.
        std::string upper(c.order);
        for (char &ch : upper)
            ch = static_cast<char>(ch - 'a' + 'A');
        EXPECT_EQ(std::string(reinterpret_cast<char *>(a->seqRows[2])), upper) << c.text;
        ASSERT_EQ(pl->numberOfPartitions, static_cast<int>(c.ranges.size()));
        for (size_t k = 0; k < c.ranges.size(); k++) {
            EXPECT_EQ(pl->partitionData[k]->lower, c.ranges[k].first) << c.text;
            EXPECT_EQ(pl->partitionData[k]->upper, c.ranges[k].second) << c.text;
            EXPECT_EQ(pl->partitionData[k]->width, c.ranges[k].second - c.ranges[k].first);
            EXPECT_DOUBLE_EQ(pl->partitionData[k]->partitionWeight, c.ranges[k].second - c.ranges[k].first);
        }
        ellQueuePartitionsDestroy(&q);
        ellPartitionsDestroy(nullptr, &pl);
        ellAlignmentDataDestroy(a);
    }

    // initial values of the records
    ellAlignmentData *a = columns(9);
    ellQueue q = ellPartitionParseString("DNA, p = 1-3\nWAGF, q = 4-6\nBINX, r = 7-9\n");
    partitionList *pl = ellPartitionsCommit(q, a);
    PartitionData *dna = pl->partitionData[0], *protein = pl->partitionData[1], *binary = pl->partitionData[2];
    EXPECT_EQ(dna->states, 4);
    EXPECT_EQ(dna->maxTipStates, 16);
    EXPECT_EQ(protein->states, 20);
    EXPECT_EQ(protein->maxTipStates, 23);
    EXPECT_EQ(binary->states, 2);
    EXPECT_EQ(binary->maxTipStates, 4);
    EXPECT_EQ(dna->protModels, -1);
    // The parsed DNA spec holds 0 here, while the committed record holds -1; only the protein
    // record takes over the flag from its keyword.
    EXPECT_EQ(dna->protUseEmpiricalFreqs, -1);
    EXPECT_EQ(protein->protModels, 4);
    EXPECT_EQ(protein->protUseEmpiricalFreqs, 1);
    EXPECT_EQ(binary->optimizeBaseFrequencies, 1);
    // WAG is a fixed empirical matrix, so its rates are not optimised, unlike those of DNA.
    EXPECT_EQ(protein->optimizeSubstitutionRates, 0);
    EXPECT_EQ(dna->optimizeSubstitutionRates, 1);
    EXPECT_EQ(dna->executeModel, 1);
    EXPECT_DOUBLE_EQ(dna->fracchange, 1.0);
    EXPECT_DOUBLE_EQ(dna->partitionContribution, -1.0);
    EXPECT_STREQ(protein->partitionName, "q");
    EXPECT_EQ(pl->perGeneBranchLengths, 0);
    ellQueuePartitionsDestroy(&q);
    ellPartitionsDestroy(nullptr, &pl);
    ellAlignmentDataDestroy(a);
}

// Seventeen one-column definitions cover seventeen columns exactly once. Parsing and validation
// both succeed, which leaves the number of partitions as the reason for the refusal.
TEST(EllPartitionCommit, MoreDefinitionsThanTheListHoldsAreRefused) {
    std::string text;
    for (int i = 1; i <= 17; i++)
        text += "DNA, p" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    ellAlignmentData *a = columns(17);
    ellQueue q = ellPartitionParseString(text.c_str());
    ASSERT_EQ(ellQueueSize(q), 17);
    EXPECT_TRUE(ellPartitionsValidate(q, a));
    // A refused commit returns null, and the queue and the alignment remain for the caller to
    // destroy.
    EXPECT_EQ(ellPartitionsCommit(q, a), nullptr);
    ellQueuePartitionsDestroy(&q);
    ellAlignmentDataDestroy(a);
}

} // namespace
