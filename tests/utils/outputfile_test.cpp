// Output files written completely or not at all.
#include "utils/outputfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string content(const std::string &name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string &name, const std::string &text) { std::ofstream(name) << text; }

// Writes some text, then fails as a full disk would.
void fail_halfway(std::ostream &out) {
    out << "half of it";
    out.setstate(std::ios::badbit);
}

// Files of the folder other than the given one.
int other_files(const std::string &name) {
    int count = 0;
    for (auto &entry : std::filesystem::directory_iterator("."))
        count += entry.path().filename() != name;
    return count;
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::path(::testing::TempDir()) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(folder);
        saved = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override { std::filesystem::current_path(saved); }
    std::filesystem::path folder, saved;
};

TEST_F(OutputFileTest, ReplacesOnlyWhenComplete) {
    put("out.txt", "old\n");
    write_output_file("out.txt", [](std::ostream &out) { out << "new\n"; });
    EXPECT_EQ(content("out.txt"), "new\n");
    EXPECT_EQ(other_files("out.txt"), 0);

    // a failure on the way leaves the old file as it was and no temporary file
    EXPECT_EXIT(write_output_file("out.txt", fail_halfway), ::testing::ExitedWithCode(2),
                "Cannot write to file out.txt");
    EXPECT_EQ(content("out.txt"), "new\n");
    EXPECT_EQ(other_files("out.txt"), 0);
    // and without an old file, no file at all
    EXPECT_EXIT(write_output_file("fresh.txt", fail_halfway), ::testing::ExitedWithCode(2),
                "Cannot write to file fresh.txt");
    EXPECT_FALSE(std::filesystem::exists("fresh.txt"));
    EXPECT_EQ(other_files("out.txt"), 0);
}

TEST_F(OutputFileTest, AppendingIsCutBackAfterAFailure) {
    put("trees.txt", "first\n");
    write_output_file("trees.txt", [](std::ostream &out) { out << "second\n"; }, true);
    EXPECT_EQ(content("trees.txt"), "first\nsecond\n");
    EXPECT_EXIT(write_output_file("trees.txt", fail_halfway, true), ::testing::ExitedWithCode(2),
                "Cannot write to file trees.txt");
    EXPECT_EQ(content("trees.txt"), "first\nsecond\n");
}

TEST_F(OutputFileTest, AnErrorInsideTheWritingRemovesTheTemporaryFile) {
    // a fatal error of the code that produces the text ends the process while the file is open
    EXPECT_EXIT(write_output_file("out.txt",
                                  [](std::ostream &out) {
                                      out << "partial";
                                      std::exit(2);
                                  }),
                ::testing::ExitedWithCode(2), "");
    EXPECT_EQ(other_files(""), 0);
}

TEST_F(OutputFileTest, MissingFolderIsFatal) {
    EXPECT_EXIT(write_output_file("no-such-dir/x.txt", [](std::ostream &out) { out << "x"; }),
                ::testing::ExitedWithCode(2), "Cannot write to file no-such-dir/x.txt");
}

} // namespace
