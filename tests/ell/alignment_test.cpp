// The library's lexer, PHYLIP and FASTA readers, and the merging of identical columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ell/ell.h"
#include "tests/ell/ell_fixture.h"

namespace {

// Checks the library's text input from single tokens up to a compressed alignment. The lexer
// splits text into tokens, the PHYLIP and FASTA readers build an alignment record from text or a
// file, and the last tests sort strings and merge equal columns of such a record in place. The
// lexer keeps its text and position between calls, so init_lexan has to come before the first
// get_token on a text. Failures of the readers arrive as a null record plus errno, which is why
// errno is cleared before a parse. Records, partition lists and index arrays belong to the test
// that asked for them and are released there.
std::vector<lexToken> tokens(const std::string &text) {
    init_lexan(text.c_str(), static_cast<long>(text.size()));
    std::vector<lexToken> result;
    lexToken t;
    // The bound of 50 tokens ends the loop even if neither stop token appears. An unknown token
    // has to stop it too, since the lexer does not move past such a byte.
    for (int i = 0; i < 50; i++) {
        get_token(&t);
        result.push_back(t);
        if (t.tokenType == ELL_TOKEN_EOF || t.tokenType == ELL_TOKEN_UNKNOWN)
            break;
    }
    return result;
}

TEST(EllLexer, TokensOfNumbersStringsAndPunctuation) {
    // The expected lists leave out the closing end-of-text token, which is checked apart.
    struct Case {
        std::string text;
        std::vector<std::pair<int, std::string>> expected;
    } cases[] = {
        {"12", {{ELL_TOKEN_NUMBER, "12"}}},
        {"1.5", {{ELL_TOKEN_FLOAT, "1.5"}}},
        {"2e-3", {{ELL_TOKEN_FLOAT, "2e-3"}}},
        {"2E5", {{ELL_TOKEN_FLOAT, "2E5"}}},
        {"2e5x", {{ELL_TOKEN_STRING, "2e5x"}}},
        {"3e,", {{ELL_TOKEN_STRING, "3e"}, {ELL_TOKEN_COMMA, ","}}},
        {"4ab.c-d", {{ELL_TOKEN_STRING, "4ab.c"}, {ELL_TOKEN_DASH, "-"}, {ELL_TOKEN_STRING, "d"}}},
        {"ab-c.d_e|f?", {{ELL_TOKEN_STRING, "ab-c.d_e|f?"}}},
        {" \t x", {{ELL_TOKEN_WHITESPACE, " \t "}, {ELL_TOKEN_STRING, "x"}}},
        {"\r\n\n\rA", {{ELL_TOKEN_NEWLINE, "\r\n\n\r"}, {ELL_TOKEN_STRING, "A"}}},
        {"(:),;=/", {{ELL_TOKEN_OPENPAR, "("}, {ELL_TOKEN_COLON, ":"}, {ELL_TOKEN_CLOSEPAR, ")"},
                      {ELL_TOKEN_COMMA, ","}, {ELL_TOKEN_SEMICOLON, ";"}, {ELL_TOKEN_EQUAL, "="},
                      {ELL_TOKEN_SLASH, "/"}}},
    };
    for (const Case &c : cases) {
        std::vector<lexToken> got = tokens(c.text);
        // One more than expected for the end token: "3e," lists two tokens and must give three.
        // This is an assertion because the loop below indexes got by the expected count.
        ASSERT_EQ(got.size(), c.expected.size() + 1) << c.text;
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(got[i].tokenType, c.expected[i].first) << c.text << " token " << i;
            // The lexeme is cut by its length, so that text after the token does not enter the
            // comparison: in "4ab.c-d" the first token is the five characters "4ab.c".
            EXPECT_EQ(std::string(got[i].lexeme, got[i].len), c.expected[i].second) << c.text << " token " << i;
        }
        EXPECT_EQ(got.back().tokenType, ELL_TOKEN_EOF) << c.text;
    }
}

TEST(EllLexer, OtherBytesStopTheLexerAndHighBytesAreOther) {
    for (std::string text : {"a#", "a+", "a\xc3\xa9", "a\x80", "a\xff"}) {
        std::vector<lexToken> got = tokens(text);
        // One string token for "a", then one unknown token. The two bytes of "\xc3\xa9" still give
        // a single unknown token because reading ends at the first of them.
        ASSERT_EQ(got.size(), 2u) << text;
        EXPECT_EQ(got[1].tokenType, ELL_TOKEN_UNKNOWN) << text;
        lexToken again;
        // Called without a new init_lexan, so it continues from where tokens() stopped.
        get_token(&again);
        EXPECT_EQ(again.tokenType, ELL_TOKEN_UNKNOWN) << "the lexer stays on " << text;
    }
    for (int c = 128; c < 256; c++)
        ASSERT_EQ(ell_symbol_class(static_cast<unsigned char>(c)), ELL_SYMBOL_UNKNOWN) << c;
}

struct Parsed {
    ellAlignmentData *data;
    int error;
};

Parsed parse(const std::string &text) {
    // A successful call need not reset errno, so a value left by an earlier parse would otherwise
    // be taken for this one's.
    errno = 0;
    ellAlignmentData *data = ellParsePHYLIPString(text.c_str(), static_cast<long>(text.size()));
    return {data, errno};
}

TEST(EllPhylip, ReadsSequentialAndInterleavedLayouts) {
    // In the third case the second block carries no names: its lines go to the sequences in order,
    // and the blank inside "AC GG" is dropped, so A becomes ACGT + ACGG. Names made of digits,
    // such as "123" and "1.5", are accepted as well.
    struct Case {
        const char *text;
        std::vector<std::string> names, rows;
    } cases[] = {
        {"2 4\nA ACGT\nB ACGT\n", {"A", "B"}, {"ACGT", "ACGT"}},
        {"2 8\nA ACGT\nB ACGT\nACGT\nACGT\n", {"A", "B"}, {"ACGTACGT", "ACGTACGT"}},
        {"2 8\nA ACGT\nB TTTT\n\nAC GG\n  CCCC\n", {"A", "B"}, {"ACGTACGG", "TTTTCCCC"}},
        {"  2   6  \r\n123 --AC..\r\nx.y NNNN?-\r\n", {"123", "x.y"}, {"--AC..", "NNNN?-"}},
        {"3 2\nlong_name_with|bar AC\n1.5 AG\nname\nTT", {"long_name_with|bar", "1.5", "name"}, {"AC", "AG", "TT"}},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        ASSERT_NE(p.data, nullptr) << c.text;
        ASSERT_EQ(p.data->seqCount, static_cast<int>(c.names.size())) << c.text;
        EXPECT_EQ(p.data->seqLength, static_cast<int>(c.rows[0].size()));
        // Names and rows are counted from 1 in the record, so entry 0 of the case is compared with
        // entry 1 there.
        for (size_t i = 0; i < c.names.size(); i++) {
            EXPECT_EQ(p.data->seqNames[i + 1], c.names[i]) << c.text;
            EXPECT_EQ(reinterpret_cast<char *>(p.data->seqRows[i + 1]), c.rows[i]) << c.text;
        }
        // Weights are counted from 0, unlike the rows. Each column stands for itself until equal
        // ones are merged.
        for (int j = 0; j < p.data->seqLength; j++)
            EXPECT_EQ(p.data->columnWeights[j], 1);
        ellAlignmentDataDestroy(p.data);
    }
}

TEST(EllPhylip, MalformedTextIsRefused) {
    // EIO stands for a header without two usable numbers, ENXIO for a header that was read and
    // sequences that do not fit it. "0 4" falls in the first group: a count of zero is refused
    // like a missing one.
    struct Case {
        const char *text;
        int error;
    } cases[] = {
        {"0 4\nA ACGT\n", EIO},
        {"2\nA ACGT\n", EIO},
        {"x 4\nA ACGT\n", EIO},
        {"", EIO},
        {"2 4\nA ACGTA\nB ACGT\n", ENXIO},   // longer than declared
        {"2 4\nA ACG\nB ACGT\n", ENXIO},     // shorter than declared
        {"2 4\nA ACGT\n", ENXIO},            // a sequence missing
        {"2 4\nA 1234\nB ACGT\n", ENXIO},    // a chunk of digits
        {"2 4\na/b ACGT\nB ACGT\n", ENXIO},  // names the lexer does not read as one string
        {"2 4\na(b ACGT\nB ACGT\n", ENXIO},
        {"2 4\na+b ACGT\nB ACGT\n", ENXIO},
        {"2 4\na:b ACGT\nB ACGT\n", ENXIO},
        {"2 4\n\xc3\xa9 ACGT\nB ACGT\n", ENXIO},
        {"2 4\nA AC*T\nB ACGT\n", ENXIO},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        Parsed p = parse(c.text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.data, nullptr) << c.text;
        EXPECT_EQ(p.error, c.error) << c.text;
        // The header failures share one message. For the others only the code is compared here,
        // and one of their messages is checked below.
        if (c.error == EIO) {
            EXPECT_EQ(err, "Error while parsing PHYLIP header (number of taxa and sequence length)\n");
        }
    }
    testing::internal::CaptureStderr();
    parse("2 4\nA ACGTA\nB ACGT\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sequence 1 is larger than specified\n");
    // the table is restored after a failed parse: "-" is a dash again
    std::vector<lexToken> got = tokens("-");
    EXPECT_EQ(got[0].tokenType, ELL_TOKEN_DASH);
}

TEST(EllFasta, FileReaderAndDumpRoundTrip) {
    const std::string path = ell_test::ellTestPath("ell_fasta_round_trip.fa");
    {
        // The inner block closes the stream, so the text is on disk before the reader opens the
        // file.
        std::ofstream out(path);
        out << ">one\nAC-GT\n>two\nACNGT\n";
    }
    // The reader reports its progress on standard output; it is captured to keep the test log
    // short and is not compared for this read.
    testing::internal::CaptureStdout();
    ellAlignmentData *data = ellParseAlignmentFile(ELL_FORMAT_FASTA, path.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->seqCount, 2);
    EXPECT_STREQ(data->seqNames[2], "two");
    EXPECT_STREQ(reinterpret_cast<char *>(data->seqRows[1]), "AC-GT");

    const std::string phylipPath = ell_test::ellTestPath("ell_fasta_round_trip.phy");
    ASSERT_TRUE(ellAlignmentDataDumpFile(data, ELL_FORMAT_PHYLIP, phylipPath.c_str()));
    ellAlignmentDataDestroy(data);
    std::ifstream in(phylipPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dump has all five columns because nothing has been merged, and the gap and the N come
    // back as they were read.
    EXPECT_EQ(text, "2 5\none AC-GT\ntwo ACNGT\n");

    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(ellParseAlignmentFile(ELL_FORMAT_FASTA, "no_such_file.fa"), nullptr);
    EXPECT_EQ(errno, EPERM);
    // success is reported only for a file that was read
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ELL] Reading file no_such_file.fa...\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ellParseAlignmentFile(3, path.c_str()), nullptr);
    // errno is not cleared between these failing reads, but each expected code differs from the
    // one before it (EPERM, ENOENT, E2BIG), so a stale value would be noticed. Here the file
    // exists and the format number alone is refused.
    EXPECT_EQ(errno, ENOENT);
    {
        // Overwrites the file with a second sequence of three characters against five in the
        // first.
        std::ofstream out(path);
        out << ">one\nAC-GT\n>two\nACN\n";
    }
    EXPECT_EQ(ellParseAlignmentFile(ELL_FORMAT_FASTA, path.c_str()), nullptr);
    EXPECT_EQ(errno, E2BIG);
    testing::internal::GetCapturedStdout();
}

TEST(EllSort, SortsAndReportsFormerPositions) {
    // Holds duplicates, an empty string and words that begin other words ("b", "ban", "banana"),
    // where a comparison has to treat the end of a string as smaller than any letter.
    std::vector<std::string> words = {"banana", "apple", "cherry", "apple", "", "ban", "banana", "b", "zz", "a"};
    for (int round = 0; round < 20; round++) {
        std::vector<char *> x;
        for (auto &w : words)
            x.push_back(&w[0]);
        // Sorts the pointers in x. The words themselves must stay in place, as idx refers to their
        // former positions.
        int *idx = ellssort1main(x.data(), static_cast<int>(x.size()));
        std::vector<std::string> expected = words;
        std::sort(expected.begin(), expected.end());
        for (size_t i = 0; i < x.size(); i++) {
            EXPECT_EQ(std::string(x[i]), expected[i]);
            // Compared by text and not by index: for the two "apple" entries either 1 or 3 is a
            // correct former position.
            EXPECT_EQ(words[idx[i]], std::string(x[i]));
        }
        free(idx);
    }
}

// Builds a list by hand with lower included and upper excluded, so 0 and 6 cover six columns. The
// zeroed memory leaves the other fields null or zero, and the pointer table has room for
// ELL_MAX_PARTITIONS entries, which lets a test add a second partition. The caller releases it
// with ellPartitionsDestroy.
partitionList *onePartition(int lower, int upper) {
    partitionList *pl = static_cast<partitionList *>(calloc(1, sizeof(partitionList)));
    pl->partitionData = static_cast<PartitionData **>(calloc(ELL_MAX_PARTITIONS, sizeof(PartitionData *)));
    pl->numberOfPartitions = 1;
    pl->partitionData[0] = static_cast<PartitionData *>(calloc(1, sizeof(PartitionData)));
    pl->partitionData[0]->lower = lower;
    pl->partitionData[0]->upper = upper;
    pl->partitionData[0]->width = upper - lower;
    return pl;
}

TEST(EllRemoveDups, MergesEqualColumnsIntoSortedWeightedOnes) {
    // columns: AC, GT, AC, TA, AC, GT -> sorted unique AC (3), GT (2), TA (1)
    ellAlignmentData *data = parse("2 6\nx AGATAG\ny CTCACT\n").data;
    ASSERT_NE(data, nullptr);
    partitionList *pl = onePartition(0, 6);
    ellAlignmentRemoveDups(data, pl);
    EXPECT_EQ(data->seqLength, 3);
    // Read downwards with the next row: A/C, G/T, T/A are the three columns that remain.
    EXPECT_STREQ(reinterpret_cast<char *>(data->seqRows[1]), "AGT");
    EXPECT_STREQ(reinterpret_cast<char *>(data->seqRows[2]), "CTA");
    EXPECT_EQ(data->columnWeights[0], 3);
    EXPECT_EQ(data->columnWeights[1], 2);
    EXPECT_EQ(data->columnWeights[2], 1);
    EXPECT_EQ(pl->partitionData[0]->lower, 0);
    // The bounds follow the merged columns, so upper drops from 6 to 3.
    EXPECT_EQ(pl->partitionData[0]->upper, 3);
    EXPECT_EQ(pl->partitionData[0]->width, 3);
    ellPartitionsDestroy(nullptr, &pl);
    ellAlignmentDataDestroy(data);

    // Equal columns in different partitions stay apart.
    data = parse("2 4\nx AAAA\ny CCCA\n").data;
    pl = onePartition(0, 2);
    pl->numberOfPartitions = 2;
    pl->partitionData[1] = static_cast<PartitionData *>(calloc(1, sizeof(PartitionData)));
    pl->partitionData[1]->lower = 2;
    pl->partitionData[1]->upper = 4;
    ellAlignmentRemoveDups(data, pl);
    EXPECT_EQ(data->seqLength, 3);
    // The columns are AC, AC in the first partition and AC, AA in the second. The first shrinks to
    // AC with weight 2, the second is sorted to AA, AC, and the second row therefore reads C, A,
    // C. Merging across the border would have left two columns.
    EXPECT_STREQ(reinterpret_cast<char *>(data->seqRows[2]), "CAC");
    EXPECT_EQ(data->columnWeights[0], 2);
    EXPECT_EQ(pl->partitionData[1]->lower, 1);
    EXPECT_EQ(pl->partitionData[1]->upper, 3);
    ellPartitionsDestroy(nullptr, &pl);
    ellAlignmentDataDestroy(data);
}

} // namespace
