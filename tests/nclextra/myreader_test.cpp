#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include <zlib.h>

#include "nclextra/msetsblock.h"
#include "tests/nclextra/nexus_input.h"
#include "utils/tools.h"

namespace {

using MyReaderTest = NexusInputTest;

const char SETS_TEXT[] = "#NEXUS\nBEGIN SETS;\n  TAXSET t = a b;\nEND;\n";

TEST_F(MyReaderTest, MissingFileIsFatal) {
    EXPECT_EXIT(MyReader reader(path("absent.nex").c_str()), ::testing::ExitedWithCode(2),
                literal("File not found or incorrect input, pls check it again. " + path("absent.nex")));
}

TEST_F(MyReaderTest, ReadsPlainAndGzipInputAlike) {
    for (const std::string &file : {write(SETS_TEXT), writeGzip(SETS_TEXT)}) {
        SCOPED_TRACE(file);
        MSetsBlock sets;
        read_nexus_file(file, {&sets});
        ASSERT_EQ(sets.getNSets(), 1);
        EXPECT_EQ(sets.sets[0]->taxlist, (std::vector<std::string>{"a", "b"}));
    }
}

// Counted by hand: "FOO;" is on line 3; after the tokenizer took the ';' that ends FOO, it
// stands at column 5 and at file position 23 (the 7 + 12 characters of the first two lines,
// then F, O, O and ';').
TEST_F(MyReaderTest, SyntaxErrorReportsLineColumnAndPositionAndExitsWithTwo) {
    const std::string text = "#NEXUS\nBEGIN SETS;\nFOO;\nEND;\n";
    // one line, without an empty line before it
    const std::string report =
        "^" + literal("ERROR: Error found at line 3, column 5 (file position 23): Unknown command FOO\n") + "$";
    for (const std::string &file : {write(text), writeGzip(text)}) {
        SCOPED_TRACE(file);
        MSetsBlock sets;
        EXPECT_EXIT(read_nexus_file(file, {&sets}), ::testing::ExitedWithCode(2), report);
    }
}

// A gzip file cut off right after a complete block reads as sound NEXUS up to the cut; the
// damaged stream must still be reported rather than the later blocks silently lost. Stored
// (uncompressed) deflate data put the cut at a known offset of the text.
TEST_F(MyReaderTest, GzipCutAfterACompleteBlockIsAReadError) {
    const std::string first = "#NEXUS\nBEGIN SETS;\n  TAXSET t = a b;\nEND;\n";
    const std::string text = first + "BEGIN SETS;\n  TAXSET u = c d;\nEND;\n";
    const std::string whole = path("whole.nex.gz");
    gzFile file = gzopen(whole.c_str(), "wb0");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
    {
        MSetsBlock sets;
        read_nexus_file(whole, {&sets});
        EXPECT_EQ(sets.getNSets(), 1);
    }
    // gzip header (10 bytes) and stored block header (5 bytes), then the first block
    const std::string cut = write(read_raw(whole).substr(0, 15 + first.size()), "cut.nex.gz");
    MSetsBlock sets;
    EXPECT_EXIT(read_nexus_file(cut, {&sets}), ::testing::ExitedWithCode(2),
                nexus_error("Unknown error reading data file (check to make sure file exists)"));
}

TEST_F(MyReaderTest, InputThatIsNotNexusStopsThroughTheSyntaxErrorReport) {
    MSetsBlock sets;
    expectSyntaxError(">seq1\nACGT\n", {&sets},
                      "Expecting #NEXUS to be the first token in the file, but found > instead");
}

// NCL itself lets this one escape from its reader.
TEST_F(MyReaderTest, EndOfFileInsideASkippedBlockIsASyntaxError) {
    MSetsBlock sets;
    expectSyntaxError("#NEXUS\nBEGIN UNKNOWN;\n x y;\n", {&sets},
                      "Unexpected end-of-file while reading UNKNOWN block.");
}

TEST_F(MyReaderTest, AnnouncesBlocksItReadsAndSkips) {
    const std::string text = "#NEXUS\nBEGIN FOO;\n x y;\nEND;\nBEGIN SETS;\nEND;\n[!an output comment]\n";
    int saved_verbosity = verbose_mode;
    for (int verbosity : {1, 2}) {
        SCOPED_TRACE(verbosity);
        verbose_mode = verbosity;
        MSetsBlock sets;
        ::testing::internal::CaptureStdout();
        read_nexus_file(write(text), {&sets});
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string expected = "Skipping unknown block (FOO)...\n";
        if (verbosity >= 2)
            expected += "Reading \"SETS\" block...\n";
        EXPECT_EQ(out, expected);
    }
    verbose_mode = saved_verbosity;
}

} // namespace
