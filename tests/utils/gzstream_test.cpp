/*
 * Exercises igzstream and ogzstream on plain, compressed, damaged and refused files, the helpers
 * that read a file to its end, and the line and column reports for NUL bytes. Most tests put a
 * file into a scratch folder, through ogzstream or as raw bytes, and read it back, with zlib
 * called directly as an independent judge of written output. An output must be closed before its
 * file is read, because closing completes the gzip data; many tests use an inner scope for that.
 * Damage in an input shows when the stream is closed, after the data have been read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "tests/utils/regex_literal.h"
#include "tests/utils/scratch_folder.h"
#include "tests/utils/truncated_gzip.h"
#include "utils/gzstream.h"
#include "utils/textposition.h"

namespace {

using GzStreamTest = ScratchFolderTest;

// Bytes of every value but NUL, which the input refuses, line ends of all kinds included.
std::string sample_bytes(size_t n) {
    std::string s;
    // The fixed start value makes every call repeatable, and a shorter sample is a prefix of a
    // longer one. Unsigned arithmetic lets the product wrap. The byte is taken from bits 16 to 23
    // because the lowest bits of such a generator repeat after very few steps.
    unsigned state = 12345;
    for (size_t i = 0; i < n; i++) {
        state = state * 1103515245u + 12345u;
        const char c = static_cast<char>((state >> 16) & 0xff);
        s.push_back(c == '\0' ? '\1' : c);
    }
    return s;
}

// Decompresses a gzip file with zlib directly; true only for one complete gzip member whose
// trailer (CRC and length) checks out.
bool gunzip_strict(const std::string &name, std::string &content) {
    std::string raw = read_raw(name);
    z_stream zs{};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper only, so raw or zlib-wrapped
    // data fail.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef *>(&raw[0]);
    zs.avail_in = static_cast<uInt>(raw.size());
    content.clear();
    std::vector<char> chunk(4096);
    int rc;
    // Z_OK means more may follow. Z_STREAM_END comes only after the trailer has been checked,
    // while cut-off input ends the loop with an error code instead.
    do {
        zs.next_out = reinterpret_cast<Bytef *>(chunk.data());
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        // Only the filled part of the chunk counts: 4096 minus the room that inflate left.
        content.append(chunk.data(), chunk.size() - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    // Leftover input would mean bytes or another member behind the first one.
    return rc == Z_STREAM_END && zs.avail_in == 0;
}

std::string read_all(igzstream &in) {
    // Buffer iterators take every byte, white space included, and go past the stream object, so
    // reaching the end sets no flag on it.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(GzStreamTest, WritesGzipAndReadsBackAnySize) {
    // Zero bytes must also give a complete gzip member, not an empty file.
    for (size_t n : {size_t(0), size_t(1), size_t(302), size_t(303), size_t(10000)}) {
        SCOPED_TRACE(n);
        std::string data = sample_bytes(n);
        std::string name = path("out" + std::to_string(n) + ".gz");
        ogzstream out(name.c_str());
        ASSERT_TRUE(out.good());
        out.write(data.data(), data.size());
        // The state is checked again after close(), as an error while writing the last data or the
        // trailer could not show before.
        out.close();
        ASSERT_TRUE(out.good());

        std::string raw = read_raw(name);
        ASSERT_GE(raw.size(), 2u);
        // 0x1f 0x8b opens every gzip file. Without the cast, 0x8b would compare as a negative
        // number where char is signed.
        EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
        std::string unzipped;
        ASSERT_TRUE(gunzip_strict(name, unzipped));
        EXPECT_EQ(unzipped, data);

        igzstream in(name.c_str());
        ASSERT_TRUE(in.good());
        EXPECT_EQ(read_all(in), data);
    }
}

TEST_F(GzStreamTest, ReadsPlainFilesByteForByte) {
    std::string data = "line one\r\nline two\rline three\n" + sample_bytes(1000);
    write_raw(path("plain.txt"), data);
    igzstream in(path("plain.txt").c_str());
    ASSERT_TRUE(in.good());
    // For an uncompressed file the compressed length is simply the file's size.
    EXPECT_EQ(in.rdbuf()->getCompressedLength(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(read_all(in), data);
}

TEST_F(GzStreamTest, LineReadingOfCompressedText) {
    {
        ogzstream out(path("lines.gz").c_str());
        // std::endl flushes in the middle of the data; the reader must see no trace of it.
        out << "alpha 1" << std::endl << "beta" << '\n' << 2.5 << '\n';
    }
    igzstream in(path("lines.gz").c_str());
    std::string word, line;
    double value = 0;
    in >> word;
    EXPECT_EQ(word, "alpha");
    // The extraction stopped at the space, so getline returns the rest of the first line with that
    // space in front.
    std::getline(in, line);
    EXPECT_EQ(line, " 1");
    std::getline(in, line);
    EXPECT_EQ(line, "beta");
    in >> value;
    EXPECT_EQ(value, 2.5);
}

TEST_F(GzStreamTest, EmptyFileEndsAtOnce) {
    write_raw(path("empty"), "");
    igzstream in(path("empty").c_str());
    // Opening an empty file succeeds; the end is found only by the first read.
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.get(), EOF);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.rdbuf()->getCompressedLength(), 0);
    EXPECT_EQ(in.rdbuf()->getCompressedPosition(), 0);
}

TEST_F(GzStreamTest, PutbackOfFourCharactersAcrossRefill) {
    std::string data = sample_bytes(1000);
    write_raw(path("data"), data);
    igzstream in(path("data").c_str());
    // One refill reads 299 characters: take them all, then let the next peek refill.
    for (int i = 0; i < 299; i++)
        ASSERT_EQ(in.get(), static_cast<unsigned char>(data[i]));
    // The comparison casts to unsigned char because peek() and get() return 0 to 255, and a
    // negative char would never match. The refill this peek causes must keep the last characters
    // of the old block.
    ASSERT_EQ(in.peek(), static_cast<unsigned char>(data[299]));
    // Four steps back from position 299 reach 295, and all four characters belong to the block
    // before the refill.
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(in.unget().good()) << i;
    EXPECT_EQ(in.get(), static_cast<unsigned char>(data[295]));
    // After get() returned character 295, putting it back restores the position, so the rest
    // starts at 295 again.
    ASSERT_TRUE(in.putback(data[295]).good());
    std::string rest = read_all(in);
    EXPECT_EQ(rest, data.substr(295));
}

TEST_F(GzStreamTest, CompressedPositionAdvancesInSteps) {
    std::string data;
    // The multiplication scatters the numbers (i = 13 gives 102947 % 100003 = 2944), and its
    // largest product, about 158 million, fits an int.
    for (int i = 0; i < 20000; i++)
        data += std::to_string(i * 7919 % 100003) + "\n";
    {
        ogzstream out(path("big.gz").c_str());
        out << data;
    }
    igzstream in(path("big.gz").c_str());
    int64_t length = in.rdbuf()->getCompressedLength();
    EXPECT_EQ(length, static_cast<int64_t>(read_raw(path("big.gz")).size()));
    EXPECT_EQ(in.rdbuf()->getCompressedPosition(), 0);
    int64_t last = 0;
    int steps = 0;
    std::string line, content;
    while (std::getline(in, line)) {
        content += line + "\n";
        // The position may stand still over many lines, because compressed data are fetched in
        // blocks. Required are only that it never falls, never passes the length and moves at
        // least once.
        int64_t pos = in.rdbuf()->getCompressedPosition();
        EXPECT_GE(pos, last);
        EXPECT_LE(pos, length);
        steps += pos > last;
        last = pos;
    }
    EXPECT_EQ(content, data);
    EXPECT_GT(last, 0);
    EXPECT_GE(steps, 1);
}

TEST_F(GzStreamTest, RefusedOpensLeaveTheStreamBad) {
    write_raw(path("exists"), "text");
    std::string existing = path("exists");
    std::string missing = path("missing");
    // The folder does not exist, so the file cannot be created.
    std::string unwritable = path("no/such/folder/file.gz");
    struct Case {
        const char *what;
        bool input;
        std::string name;
        std::ios_base::openmode mode;
    };
    std::vector<Case> cases = {
        {"input and output", true, existing, std::ios_base::in | std::ios_base::out},
        {"append", false, path("a.gz"), std::ios_base::out | std::ios_base::app},
        {"at end", false, path("b.gz"), std::ios_base::out | std::ios_base::ate},
        {"input at end", true, existing, std::ios_base::in | std::ios_base::ate},
        {"missing input", true, missing, std::ios_base::in},
        {"unwritable output", false, unwritable, std::ios_base::out},
    };
    // Inputs are tried through the constructor and through a later open(), which must both report
    // failure by the bad bit, not just the fail bit.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.input) {
            igzstream in(c.name.c_str(), c.mode);
            EXPECT_TRUE(in.bad());
            EXPECT_FALSE(in.is_open());
            igzstream later;
            later.open(c.name.c_str(), c.mode);
            EXPECT_TRUE(later.bad());
        } else {
            ogzstream out(c.name.c_str(), c.mode);
            EXPECT_TRUE(out.bad());
            EXPECT_FALSE(out.is_open());
        }
    }
    // A refused output open creates no file.
    EXPECT_NE(access(path("a.gz").c_str(), F_OK), 0);
}

TEST_F(GzStreamTest, SecondOpenFailsWithoutDisturbingTheFirst) {
    write_raw(path("first"), "first file");
    write_raw(path("second"), "second file");
    igzstream in(path("first").c_str());
    // An open() on a stream that is already open sets the bad bit and does nothing else: the first
    // file stays attached and continues from where it was.
    in.open(path("second").c_str());
    EXPECT_TRUE(in.bad());
    in.clear();
    EXPECT_EQ(read_all(in), "first file");

    ogzstream out(path("out.gz").c_str());
    out << "kept";
    out.open(path("other.gz").c_str());
    EXPECT_TRUE(out.bad());
    // With the flag cleared, close() finishes the first file, and strict decompression proves that
    // its trailer was written.
    out.clear();
    out.close();
    std::string unzipped;
    ASSERT_TRUE(gunzip_strict(path("out.gz"), unzipped));
    EXPECT_EQ(unzipped, "kept");
}

TEST_F(GzStreamTest, ClosedStreamCanBeReopened) {
    write_raw(path("one"), "one");
    write_raw(path("two"), "two");
    igzstream in(path("one").c_str());
    EXPECT_EQ(read_all(in), "one");
    in.close();
    EXPECT_FALSE(in.is_open());
    // Clearing before the second open() lets the good() check speak for that open alone.
    in.clear();
    in.open(path("two").c_str());
    EXPECT_TRUE(in.good());
    EXPECT_EQ(read_all(in), "two");
}

TEST_F(GzStreamTest, DestructorWritesPendingOutputAndTrailer) {
    std::string data = sample_bytes(5000) + "tail without flush";
    {
        // No close() here: the end of the scope is the only thing that writes the buffered bytes
        // and the trailer.
        ogzstream out(path("unclosed.gz").c_str());
        out.write(data.data(), data.size());
    }
    std::string unzipped;
    ASSERT_TRUE(gunzip_strict(path("unclosed.gz"), unzipped));
    EXPECT_EQ(unzipped, data);
}

TEST_F(GzStreamTest, TruncatedCompressedDataEndsLikeEndOfFile) {
    std::string data = sample_bytes(20000);
    {
        ogzstream out(path("full.gz").c_str());
        out.write(data.data(), data.size());
    }
    std::string raw = read_raw(path("full.gz"));
    // Keeps the gzip header and the first half of the data, but loses the trailer with its check
    // sum and length.
    write_raw(path("cut.gz"), raw.substr(0, raw.size() / 2));
    igzstream in(path("cut.gz").c_str());
    std::string got = read_all(in);
    EXPECT_LT(got.size(), data.size());
    // Whatever was delivered before the cut must be a true prefix of the data, with no made-up
    // bytes.
    EXPECT_EQ(got, data.substr(0, got.size()));
    EXPECT_EQ(in.get(), EOF);
    // closing is the check that tells the cut-off file from a complete one
    in.close();
    EXPECT_TRUE(in.bad());
}

TEST_F(GzStreamTest, ClosingAfterDamagedDataSetsTheBadBit) {
    std::string data = sample_bytes(20000);
    {
        ogzstream out(path("full.gz").c_str());
        out.write(data.data(), data.size());
    }
    std::string raw = read_raw(path("full.gz"));
    {
        // The undamaged file is the control: reading and closing it must leave the bad bit unset.
        igzstream in(path("full.gz").c_str());
        EXPECT_EQ(read_all(in), data);
        in.close();
        EXPECT_FALSE(in.bad());
    }
    // One flipped byte anywhere in the compressed data or its trailer: either the data do
    // not inflate or their check sums fail at the end; both must show when closing.
    for (size_t offset : {raw.size() / 3, raw.size() / 2, raw.size() - 6, raw.size() - 2}) {
        SCOPED_TRACE(offset);
        std::string damaged = raw;
        // The exclusive or flips a single bit, so the byte is certain to change, whatever it was.
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0x10);
        write_raw(path("damaged.gz"), damaged);
        igzstream in(path("damaged.gz").c_str());
        // The trailer is compared only once the data have been read to their end, so the content
        // is read and dropped before closing.
        read_all(in);
        in.close();
        EXPECT_TRUE(in.bad());
    }
    // A stream read with exceptions on reports the damage as a stream failure.
    std::string damaged = raw;
    damaged[raw.size() / 2] = static_cast<char>(damaged[raw.size() / 2] ^ 0x10);
    write_raw(path("damaged.gz"), damaged);
    igzstream in(path("damaged.gz").c_str());
    read_all(in);
    // Flags are cleared before exceptions are switched on, since exceptions() itself throws when a
    // masked flag is already set, and that would happen outside the EXPECT_THROW.
    in.clear();
    in.exceptions(std::ios::badbit);
    EXPECT_THROW(in.close(), std::ios::failure);
}

TEST_F(GzStreamTest, ByteOrderMarkAtTheStartIsSkipped) {
    const std::string mark = "\xef\xbb\xbf";
    // Only one complete mark at the very start goes. A mark after other text stays, so does a
    // second one, and a file that ends after two of the three bytes must hand both of them out.
    struct Case {
        std::string bytes, expected;
    } cases[] = {{mark + "3 4\n", "3 4\n"}, {mark, ""}, {"a" + mark, "a" + mark}, {mark + mark + "x", mark + "x"},
                 {"\xef\xbb", "\xef\xbb"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        write_raw(path("plain.txt"), c.bytes);
        {
            ogzstream out(path("packed.gz").c_str());
            out << c.bytes;
        }
        // Plain and compressed files must agree, so the mark is looked for in the inflated data,
        // not in the file's raw bytes.
        for (const std::string name : {"plain.txt", "packed.gz"}) {
            igzstream in(path(name).c_str());
            EXPECT_EQ(read_all(in), c.expected) << name;
        }
    }
}

TEST_F(GzStreamTest, MaximumDataLengthBoundsWhatTheFileCanHold) {
    std::string data(100000, 'x');
    write_raw(path("plain.txt"), data);
    {
        ogzstream out(path("packed.gz").c_str());
        out << data;
    }
    igzstream plain(path("plain.txt").c_str());
    // A plain file holds exactly its own size, so the bound is tight.
    EXPECT_EQ(plain.rdbuf()->getMaximumDataLength(), 100000);
    igzstream packed(path("packed.gz").c_str());
    const int64_t packed_size = static_cast<int64_t>(read_raw(path("packed.gz")).size());
    // Deflate cannot shrink data by more than about 1032 to 1, so the compressed size times 1032
    // is a ceiling for the inflated size. A long run of one character comes closest to it.
    EXPECT_EQ(packed.rdbuf()->getMaximumDataLength(), packed_size * 1032);
    EXPECT_GE(packed.rdbuf()->getMaximumDataLength(), 100000);
    EXPECT_EQ(read_all(packed).size(), 100000u);
    // not a regular file: nothing is known
    igzstream device("/dev/null");
    ASSERT_TRUE(device.is_open());
    EXPECT_EQ(device.rdbuf()->getMaximumDataLength(), -1);
}

// A reader that stops once it has what it needs still learns whether the file was whole: the
// rest is read and dropped, and a cut-off gzip file shows at its end.
TEST_F(GzStreamTest, FinishReadingTellsWhetherTheWholeFileWasSound) {
    // The head holds two words, so the cases that read one or two of them from cut.gz stop while
    // everything still looks whole.
    const std::string head = "alpha beta\n", tail = std::string(5000, 'x') + "\n";
    {
        ogzstream out(path("whole.gz").c_str());
        out << head << tail;
    }
    ASSERT_TRUE(write_gzip_cut_after(path("cut.gz"), head, tail));
    write_raw(path("plain.txt"), head + tail);
    struct Case {
        const char *file;
        int words;  // read before finishing; -1 reads to the end
        bool sound;
    } cases[] = {
        {"whole.gz", 1, true}, {"whole.gz", -1, true}, {"plain.txt", 1, true},
        {"cut.gz", 1, false},  {"cut.gz", 2, false},   {"cut.gz", -1, false},
        {"missing.gz", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " after " + std::to_string(c.words) + " words");
        igzstream in(path(c.file).c_str());
        std::string word;
        // With -1 the loop runs until an extraction fails. That leaves the stream's end and fail
        // flags set, and finish_reading must still call a whole file sound.
        for (int i = 0; c.words < 0 || i < c.words; i++)
            if (!(in >> word))
                break;
        // A file that was never opened counts as not sound, and the stream is closed afterwards in
        // every case.
        EXPECT_EQ(finish_reading(in), c.sound);
        EXPECT_FALSE(in.is_open());
    }
}

// A file read whole: its bytes, plain or inflated; a missing file is not opened, and a cut-off
// or unreadable one is not sound.
TEST_F(GzStreamTest, ReadWholeFileTellsOpenedAndSound) {
    const std::string data = sample_bytes(20000);
    write_raw(path("plain.bin"), data);
    write_raw(path("empty.txt"), "");
    {
        ogzstream out(path("whole.gz").c_str());
        out << data;
    }
    ASSERT_TRUE(write_gzip_cut_after(path("cut.gz"), data, "tail"));
    // The entry "." is the scratch folder itself: it can be opened but not read, which sets it
    // apart from the missing file. cut.gz delivers the data before its cut although it is not
    // sound.
    struct Case {
        const char *file;
        bool sound, opened;
        std::string text;
    } cases[] = {
        {"plain.bin", true, true, data}, {"whole.gz", true, true, data}, {"empty.txt", true, true, ""},
        {"cut.gz", false, true, data},   {"missing.gz", false, false, ""}, {".", false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Both outputs start with wrong values, so a call that leaves either of them untouched
        // fails: the old text must go even when the file is missing.
        std::string text = "stale";
        bool opened = !c.opened;
        EXPECT_EQ(read_whole_file(path(c.file), text, &opened), c.sound);
        EXPECT_EQ(opened, c.opened);
        // Comparing inside EXPECT_TRUE keeps a failure from printing 20000 binary bytes; the size
        // is shown instead.
        EXPECT_TRUE(text == c.text) << text.size() << " bytes";
    }
}

} // namespace

namespace {

// The line and column of a text's first NUL byte, counted afresh: a line ends at LF, CR or
// CR LF. {0, 0} when there is none.
std::pair<long, long> first_nul_by_hand(const std::string &text) {
    long line = 1, column = 1;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\0')
            return {line, column};
        if (text[i] == '\r' || text[i] == '\n') {
            // CR LF is taken as one end by stepping over the LF. In CR CR LF the first CR stands
            // alone, so that makes two ends.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
            line++;
            column = 1;
        } else {
            column++;
        }
    }
    return {0, 0};
}

} // namespace

TEST(TextPosition, NamesTheFirstNulWhateverTheBlocksAndLineEnds) {
    const std::string text = std::string("ab\r\ncd\re\n\nfg\r\r\nxyz", 18) + std::string(1, '\0') + "tail\0";
    const std::pair<long, long> expected = first_nul_by_hand(text);
    ASSERT_EQ(expected, std::make_pair(7L, 4L));
    // every cut into two blocks, a CR LF split between them included, names the same place
    for (size_t cut = 0; cut <= text.size(); cut++) {
        // A fresh object for each cut; within one cut it carries line and column from the first
        // block into the second. With cut = 3 the first block ends in CR and the second begins
        // with LF, which must still count as one line end.
        TextPosition position;
        std::ptrdiff_t at = position.advance(text.data(), cut);
        if (at < 0) {
            at = position.advance(text.data() + cut, text.size() - cut);
            ASSERT_GE(at, 0) << cut;
            // advance() counts from the start of the block it was given, so the length of the
            // first block is added. For cuts above 18 the first block already holds the NUL and
            // this branch is skipped.
            at += static_cast<std::ptrdiff_t>(cut);
        }
        EXPECT_EQ(static_cast<size_t>(at), text.find('\0')) << cut;
        EXPECT_EQ(std::make_pair(position.line(), position.column()), expected) << cut;
    }
    TextPosition clean;
    EXPECT_EQ(clean.advance("a\nb", 3), -1);
    // As a C string the literal ends before its NUL, so nothing is found. The next call passes the
    // length 4, and the NUL at index 2 is reported as column 3.
    EXPECT_EQ(nul_byte_in_line("f.txt", 7, "ab\0"), "");
    EXPECT_EQ(nul_byte_in_line("f.txt", 7, std::string("ab\0c", 4)),
              "f.txt, line 7, column 3: a NUL byte (character code 0), which no text input holds");
}

TEST_F(GzStreamTest, NulByteInPlainOrCompressedInputEndsTheRun) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // far enough in for several refills of the stream's buffer
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    text += "xy";
    // Appended as a character, because += with a literal would stop at the NUL and add nothing.
    text.push_back('\0');
    text += "rest\n";
    write_raw(path("nul.txt"), text);
    {
        ogzstream out(path("nul.gz").c_str());
        out << text;
    }
    for (const std::string name : {"nul.txt", "nul.gz"}) {
        const std::string file = path(name);
        // The process must end from within getline. If the loop ran to its end, the statement
        // would return and the death test would fail.
        EXPECT_EXIT(
            {
                igzstream in(file.c_str());
                std::string line;
                while (std::getline(in, line)) {
                }
            },
            ::testing::ExitedWithCode(2), literal(nul_byte_report(name, 201, 3)));
    }
    EXPECT_EQ(nul_byte_in_file(path("nul.txt")),
              path("nul.txt") + ", line 201, column 3: a NUL byte (character code 0), which no text input holds");
    write_raw(path("clean.txt"), "a\nb\n");
    // An empty answer stands for a file without a NUL and for a missing one alike, so it does not
    // prove that the file was read.
    EXPECT_EQ(nul_byte_in_file(path("clean.txt")), "");
    EXPECT_EQ(nul_byte_in_file(path("missing.txt")), "");
}
