// The registry of the files a run reads, filled by the readers' openers and asked by every
// write, rename and removal.
#include "utils/inputfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/utils/scratch_folder.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {

class InputFilesTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        forget_recorded_files();
    }
    void TearDown() override {
        forget_recorded_files();
        ScratchFolderTest::TearDown();
    }
};

TEST_F(InputFilesTest, EveryOpenerRecordsItsFileUnderEverySpelling) {
    for (const char *name : {"a.phy", "b.nwk", "c.txt", "d.dat"})
        write_raw(path(name), "x\n");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    {
        igzstream in(path("a.phy").c_str());  // the NEXUS reader opens through it too
        std::ifstream plain;
        open_input_stream(plain, path("b.nwk"));
        std::FILE *file = open_input_cfile(path("c.txt"));
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    ASSERT_EQ(symlink(path("b.nwk").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(link(path("c.txt").c_str(), path("hard").c_str()), 0);
    const struct {
        std::string name, input;
    } cases[] = {
        {path("a.phy"), path("a.phy")},
        {dir + "/./sub/../a.phy", path("a.phy")},
        {path("link"), path("b.nwk")},
        {path("hard"), path("c.txt")},
        {path("d.dat"), ""},        // never opened
        {path("missing"), ""},      // no file yet
    };
    for (const auto &c : cases) {
        EXPECT_EQ(recorded_input_at(c.name), c.input) << c.name;
        EXPECT_EQ(output_is_input(c.name).empty(), c.input.empty()) << c.name;
    }
    // removals ask the registry: the earlier run's tree file that is now an input stays
    write_raw(path("p.treefile"), "(a,b,c);\n");
    record_input_file(path("p.treefile"));
    write_raw(path("p.mldist"), "3\n");
    EXPECT_EQ(remove_earlier_outputs(path("p"), {}), 1);
    EXPECT_TRUE(fileExists(path("p.treefile")));
}

TEST_F(InputFilesTest, FilesOfAFolderReadWholeAreInputs) {
    ASSERT_EQ(mkdir(path("loci").c_str(), 0755), 0);
    write_raw(path("loci/g1.phy"), "x");
    write_raw(path("loci/g2.phy"), "x");
    std::vector<std::string> files;
    ASSERT_TRUE(getFilesInDir(path("loci").c_str(), files));
    EXPECT_EQ(recorded_input_at(path("loci/g2.phy")), path("loci/g2.phy"));
    EXPECT_EQ(recorded_input_at(path("loci")), path("loci"));
}

TEST_F(InputFilesTest, TheRunsOwnFilesAreNoInputsAndOnlyOwnKindReplaces) {
    // a file the run wrote, read back, and a name of the run's outputs are no inputs
    write_output_file(path("own.treefile"), [](std::ostream &out) { out << "(a,b,c);\n"; });
    write_raw(path("run.ckp.gz"), "x");
    record_run_outputs({path("run.ckp.gz")});
    {
        igzstream own(path("own.treefile").c_str());
        igzstream checkpoint(path("run.ckp.gz").c_str());
    }
    EXPECT_EQ(recorded_input_at(path("own.treefile")), "");
    EXPECT_EQ(recorded_input_at(path("run.ckp.gz")), "");
    // an input under -redo: only the result named for it may be written over it
    write_raw(path("p.treefile"), "(a,b,c);\n");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    record_replaceable_input(path("p.treefile"), {dir + "/p.treefile"});
    record_input_file(path("p.treefile"));  // the reader opening it later keeps that
    EXPECT_EQ(input_replaced_by(dir + "/sub/../p.treefile"), "");
    EXPECT_EQ(input_replaced_by(path("p.treefile")), "");
    ASSERT_EQ(symlink(path("p.treefile").c_str(), path("p.mldist").c_str()), 0);
    EXPECT_EQ(input_replaced_by(path("p.mldist")), path("p.treefile"));
    // but no removal takes it
    EXPECT_EQ(recorded_input_at(path("p.treefile")), path("p.treefile"));
}

TEST_F(InputFilesTest, ARemovedInputLeavesNoClaimOnANewFile) {
    // a new file may take the inode of a removed one: it is another file
    for (int round = 0; round < 20; round++) {
        const std::string input = path("in" + std::to_string(round));
        write_raw(input, "x");
        record_input_file(input);
        std::remove(input.c_str());
        const std::string output = path("out" + std::to_string(round));
        write_raw(output, "y");
        EXPECT_EQ(recorded_input_at(output), "") << round;
    }
}

} // namespace
