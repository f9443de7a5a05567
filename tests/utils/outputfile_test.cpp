// Output files written completely or not at all.
#include "utils/outputfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "utils/exithandler.h"
#include "utils/tools.h"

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
    // the process ends while the file is open: by exit, by a fatal error, by a crash the crash
    // handler reports (a fault, an exception nothing catches), or by a failed write
    struct Case {
        const char *how;
        void (*end)();
        ::testing::ExitedWithCode status;
    };
    const Case exits[] = {
        {"exit", [] { std::exit(2); }, ::testing::ExitedWithCode(2)},
        {"fatal error", [] { outError("stopped while writing"); }, ::testing::ExitedWithCode(2)},
        {"write to a full disk", [] { write_output_file("/dev/full", [](std::ostream &out) { out << "x"; }); },
         ::testing::ExitedWithCode(2)},
    };
    for (const Case &one : exits) {
        SCOPED_TRACE(one.how);
        EXPECT_EXIT(write_output_file("out.txt",
                                      [&](std::ostream &out) {
                                          out << "partial" << std::flush;
                                          one.end();
                                      }),
                    one.status, "");
        EXPECT_EQ(other_files(""), 0);
    }
    const struct {
        const char *how;
        void (*end)();
        int signal_number;
    } crashes[] = {
        {"fault", [] { std::raise(SIGSEGV); }, SIGSEGV},
        {"uncaught exception", [] { throw std::runtime_error("unexpected"); }, SIGABRT},
    };
    for (const auto &one : crashes) {
        SCOPED_TRACE(one.how);
        // (an exception that leaves a function that may not throw ends the process as one
        // that nothing catches does; the test framework would catch it otherwise)
        EXPECT_EXIT(
            [&]() noexcept {
                install_crash_handler();
                write_output_file("out.txt", [&](std::ostream &out) {
                    out << "partial" << std::flush;
                    write_output_file("second.txt", [&](std::ostream &inner) {
                        inner << "partial" << std::flush;
                        one.end();
                    });
                });
            }(),
            ::testing::KilledBySignal(one.signal_number), "CRASHES WITH SIGNAL");
        EXPECT_EQ(other_files(""), 0);
    }
}

// Beyond the file-size limit (as on a full disk) the write fails and is reported; the
// process is not ended by the limit's signal.
TEST_F(OutputFileTest, FileSizeLimitIsAWriteFailure) {
    EXPECT_EXIT(
        {
            catch_file_size_signal();
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 4096;
            setrlimit(RLIMIT_FSIZE, &limit);
            write_output_file("big.txt", [](std::ostream &out) { out << std::string(100000, 'x'); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "Cannot write to file big.txt");
    EXPECT_EQ(other_files(""), 0);
}

// A report filled over several steps: the file under its name is the old one until the stream
// is closed, and a failure (here the file-size limit) leaves it so, with no cut-off file.
TEST_F(OutputFileTest, ReplacingStreamsLeaveNoCutOffFile) {
    put("r.txt", "old\n");
    std::ofstream out;
    open_replacing_stream(out, "r.txt");
    out << "new\n";
    out.flush();
    EXPECT_EQ(content("r.txt"), "old\n");
    close_replacing_stream(out, "r.txt");
    EXPECT_EQ(content("r.txt"), "new\n");
    EXPECT_EQ(other_files("r.txt"), 0);
    EXPECT_EXIT(
        {
            catch_file_size_signal();
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::ofstream big;
            open_replacing_stream(big, "r.txt");
            big << std::string(100000, 'x');
            close_replacing_stream(big, "r.txt");
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "Cannot write to file r.txt");
    EXPECT_EQ(content("r.txt"), "new\n");
    EXPECT_EQ(other_files("r.txt"), 0);
}

// Every name a writer fills is checked against the inputs before it is opened: the side name
// that a writer chooses, and the side name of the writers of whole files (which holds the
// process id, so the input is linked there by the process that writes).
TEST_F(OutputFileTest, SideFilesAreNoInputs) {
    put("a.phy.writing", "input");
    register_input_files({"a.phy.writing"});
    EXPECT_EXIT(begin_side_file("a.phy", "a.phy.writing"), ::testing::ExitedWithCode(2),
                "The output file a.phy.writing is the input file a.phy.writing");
    const struct {
        const char *writer;
        void (*write)();
    } writers[] = {
        {"whole file", [] { write_output_file("w.txt", [](std::ostream &out) { out << "x"; }); }},
        {"stream",
         [] {
             std::ofstream out;
             open_replacing_stream(out, "w.txt");
             close_replacing_stream(out, "w.txt");
         }},
    };
    for (const auto &one : writers) {
        SCOPED_TRACE(one.writer);
        EXPECT_EXIT(
            {
                if (symlink("a.phy.writing", side_file_name("w.txt").c_str()) != 0)
                    std::exit(1);
                one.write();
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), "The output file w.txt.[0-9]+.tmp is the input file a.phy.writing");
        EXPECT_FALSE(std::filesystem::exists("w.txt"));
        for (auto &entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string().rfind("w.txt.", 0) == 0)
                std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(content("a.phy.writing"), "input");
    register_input_files({});
    EXPECT_EQ(other_files("a.phy.writing"), 0);

    // a side file takes its name once finished; one whose rename fails is removed
    put(begin_side_file("b.phy", "b.phy.writing"), "x");
    EXPECT_TRUE(finish_side_file("b.phy.writing", "b.phy"));
    EXPECT_EQ(content("b.phy"), "x");
    put(begin_side_file("no-such-dir/c.phy", "c.phy.writing"), "x");
    EXPECT_FALSE(finish_side_file("c.phy.writing", "no-such-dir/c.phy"));
    EXPECT_FALSE(std::filesystem::exists("b.phy.writing"));
    EXPECT_FALSE(std::filesystem::exists("c.phy.writing"));
}

// A side file still open when the run ends is removed: at exit, at a fatal error, and when the
// run is stopped from outside by a signal.
TEST_F(OutputFileTest, UnfinishedSideFilesDoNotOutliveTheRun) {
    EXPECT_EXIT(
        {
            put(begin_side_file("s.phy", "s.phy.writing"), "part");
            outError("stopped while writing");
        },
        ::testing::ExitedWithCode(2), "stopped while writing");
    EXPECT_EQ(other_files(""), 0);
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU}) {
        EXPECT_EXIT(
            {
                // QUIT and XCPU dump a core, which must not land among the files counted
                struct rlimit no_core {};
                setrlimit(RLIMIT_CORE, &no_core);
                install_termination_handler();
                put(begin_side_file("s.phy", "s.phy.writing"), "part");
                std::raise(signal_number);
                std::exit(0);
            },
            ::testing::KilledBySignal(signal_number), "");
        EXPECT_EQ(other_files(""), 0) << signal_number;
    }
}

TEST_F(OutputFileTest, FinishedSideFilesWriteIntoDevicesInsteadOfReplacingThem) {
    // A pipe of the test's own folder reached through a link, as a user's output name may reach
    // a device or a pipe: a rename would replace the link (and, given the pipe itself, the pipe)
    // by a plain file. The test reads the pipe itself, so that nothing outside its folder is at
    // stake when the writer goes wrong.
    ASSERT_EQ(mkfifo("sink", 0600), 0);
    const int reader = open("sink", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto drained = [reader]() {
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = read(reader, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        return text;
    };
    ASSERT_EQ(symlink("sink", "out.phy"), 0);
    put(begin_side_file("out.phy", "out.phy.writing"), "simulated");
    EXPECT_TRUE(finish_side_file("out.phy.writing", "out.phy"));
    EXPECT_TRUE(std::filesystem::is_symlink("out.phy"));
    EXPECT_TRUE(std::filesystem::is_fifo("sink"));
    EXPECT_EQ(drained(), "simulated");
    EXPECT_EQ(other_files("out.phy"), 1); // the pipe alone: no side file left
    write_output_file("out.phy", [](std::ostream &out) { out << "written"; });
    EXPECT_TRUE(std::filesystem::is_symlink("out.phy"));
    EXPECT_TRUE(std::filesystem::is_fifo("sink"));
    EXPECT_EQ(drained(), "written");
    close(reader);
    // an open descriptor (/dev/stdout redirected to a file, say) is written into, not replaced,
    // though a regular file stands behind it
    put("behind.txt", "");
    const int descriptor = open("behind.txt", O_WRONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), "descriptor.phy"), 0);
    write_output_file("descriptor.phy", [](std::ostream &out) { out << "through"; });
    close(descriptor);
    EXPECT_TRUE(std::filesystem::is_symlink("descriptor.phy"));
    EXPECT_EQ(content("behind.txt"), "through");
    // a regular file is still replaced whole
    put(begin_side_file("plain.phy", "plain.phy.writing"), "whole");
    EXPECT_TRUE(finish_side_file("plain.phy.writing", "plain.phy"));
    EXPECT_EQ(content("plain.phy"), "whole");
}

TEST_F(OutputFileTest, MissingFolderIsFatal) {
    EXPECT_EXIT(write_output_file("no-such-dir/x.txt", [](std::ostream &out) { out << "x"; }),
                ::testing::ExitedWithCode(2), "Cannot write to file no-such-dir/x.txt");
}

// A process id that no process has: one past the largest the system hands out.
long unused_pid() {
    long largest = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> largest;
    return largest + 1;
}

TEST_F(OutputFileTest, TemporariesOfEndedProcessesAreRemoved) {
    const std::string gone = std::to_string(unused_pid());
    const std::string alive = std::to_string(static_cast<long>(getpid()));
    // the files the program writes on the prefixes below
    auto own = [](const std::string &name) {
        return name == "run.treefile" || name == "run.splits.nex" || name == "run.splits" || name == "run.mldist" ||
               name == "sub/p.mldist";
    };
    // name|removed
    const std::pair<std::string, bool> files[] = {
        {"run.treefile." + gone + ".tmp", true},      {"run.splits.nex." + gone + ".tmp", true},
        {"run.treefile." + alive + ".tmp", false},    // a live process may still be writing it
        {"run.treefile.tmp", false},                  {"run.treefile.x" + gone + ".tmp", false},
        {"other.treefile." + gone + ".tmp", false},   // another prefix
        {"run.treefile", false},
        {"run.aln." + gone + ".tmp", false},          // no file the program writes
        {"run.mldist." + gone + ".tmp", false},       // an input of the run, named in the list
        {"run.splits." + gone + ".tmp", false},       // a registered input, by a hard link
    };
    put("kept.nwk", "x");
    for (const auto &file : files)
        if (file.first != "run.splits." + gone + ".tmp")
            put(file.first, "x");
    ASSERT_EQ(link("kept.nwk", ("run.splits." + gone + ".tmp").c_str()), 0);
    register_input_files({"kept.nwk"});
    EXPECT_EQ(remove_stale_temporary_files("run", {"run.mldist." + gone + ".tmp"}, own), 2);
    register_input_files({});
    for (const auto &file : files)
        EXPECT_EQ(std::filesystem::exists(file.first), !file.second) << file.first;
    EXPECT_EQ(content("kept.nwk"), "x");
    // a prefix inside a folder
    std::filesystem::create_directories("sub");
    put("sub/p.mldist." + gone + ".tmp", "x");
    EXPECT_EQ(remove_stale_temporary_files("sub/p", {}, own), 1);
    EXPECT_FALSE(std::filesystem::exists("sub/p.mldist." + gone + ".tmp"));
}

TEST_F(OutputFileTest, EarlierOutputsGoExceptInputsLogAndCheckpoint) {
    const char *outputs[] = {"p.treefile", "p.contree", "p.splits.nex", "p.mldist", "p.morvane", "p.ufboot"};
    const char *kept[] = {"p.log", "p.ckp.gz", "p.phy", "p.treefile.nex", "q.treefile"};
    for (const char *name : outputs)
        put(name, "x");
    for (const char *name : kept)
        put(name, "x");
    put("p.bionj", "x");
    // the run reads p.bionj as its start tree
    EXPECT_EQ(remove_earlier_outputs("p", {"-s", "p.phy", "-t", "./p.bionj"}), 6);
    for (const char *name : outputs)
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    for (const char *name : kept)
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_TRUE(std::filesystem::exists("p.bionj"));
}

// One file under every name that reaches it; a name that reaches no file is no file at all.
TEST_F(OutputFileTest, SameFileIsOneDeviceAndInodeBehindLinks) {
    put("a.phy", "same text");
    put("b.phy", "same text");
    std::filesystem::create_directories("sub");
    ASSERT_EQ(symlink("a.phy", "link.phy"), 0);
    ASSERT_EQ(symlink("link.phy", "chain.phy"), 0);
    ASSERT_EQ(symlink("../a.phy", "sub/up.phy"), 0);
    ASSERT_EQ(link("a.phy", "hard.phy"), 0);
    ASSERT_EQ(symlink("missing.phy", "dangling.phy"), 0);
    const std::string absolute = (folder / "a.phy").string();
    const struct {
        const char *first, *second;
        bool same;
    } cases[] = {
        {"a.phy", "a.phy", true},           {"a.phy", "./sub/../a.phy", true},
        {"a.phy", absolute.c_str(), true},  {"link.phy", "a.phy", true},
        {"chain.phy", "hard.phy", true},    {"sub/up.phy", "link.phy", true},
        {"a.phy", "b.phy", false},          {"a.phy", "sub", false},
        {"new.phy", "new.phy", false},      {"dangling.phy", "dangling.phy", false},
        {"dangling.phy", "missing.phy", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(same_file(c.first, c.second), c.same) << c.first << " / " << c.second;
        EXPECT_EQ(same_file(c.second, c.first), c.same) << c.second << " / " << c.first;
    }
}

TEST_F(OutputFileTest, RefusalNamesTheFirstOutputThatIsAnInput) {
    put("a.phy", "x");
    put("b.phy", "x");
    ASSERT_EQ(symlink("a.phy", "p.log"), 0);
    const std::vector<NamedOutput> outputs = {{"-ao", "new.phy"}, {"the output prefix p", "p.log"}, {"-ao", "b.phy"}};
    EXPECT_EQ(output_over_input(outputs, {"-s", "a.phy", "b.phy"}),
              "The output file p.log of the output prefix p is the input file a.phy");
    EXPECT_EQ(output_over_input(outputs, {"c.phy", "-m"}), "");
    EXPECT_EQ(output_over_input({}, {"a.phy"}), "");
}

// The check at every open: an output that reaches a registered input (by any name, through a
// link) is refused naming both; others, and every output once the inputs are forgotten, pass.
TEST_F(OutputFileTest, RegisteredInputsAreRefusedAtEveryOpen) {
    put("a.phy", "input");
    put("b.phy", "other");
    ASSERT_EQ(symlink("a.phy", "p.varsites.phy"), 0);
    ASSERT_EQ(link("a.phy", "p.lstree"), 0);
    register_input_files({"a.phy", "missing.phy"});
    EXPECT_EQ(output_is_input("p.varsites.phy"), "The output file p.varsites.phy is the input file a.phy");
    EXPECT_EQ(output_is_input("./p.lstree"), "The output file ./p.lstree is the input file a.phy");
    EXPECT_EQ(output_is_input("a.phy"), "The output file a.phy is the input file a.phy");
    EXPECT_EQ(output_is_input("b.phy"), "");
    EXPECT_EQ(output_is_input("missing.phy"), "");
    // a writer that reports its own errors hears of the refusal as a failed write only after
    // the check has passed; a file that is no input is written as before
    EXPECT_TRUE(try_write_output_file("b.phy", [](std::ostream &out) { out << "new"; }));
    EXPECT_EQ(content("b.phy"), "new");
    register_input_files({});
    EXPECT_EQ(output_is_input("p.varsites.phy"), "");
    EXPECT_EQ(content("a.phy"), "input");
}

// Only regular files and folders are read: a named pipe or a device, under its own name or
// through a link, is refused naming the first such name.
TEST_F(OutputFileTest, PipesAndDevicesAreNoInputs) {
    put("a.phy", "x");
    std::filesystem::create_directories("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(symlink("pipe", "pipe.link"), 0);
    const std::string refusal = " is a pipe or a device, which can be read only once; save its data to a regular file first";
    EXPECT_EQ(unreadable_input({"a.phy", "folder", "missing", ""}), "");
    EXPECT_EQ(unreadable_input({"a.phy", "pipe.link", "pipe"}), "Input file pipe.link" + refusal);
    EXPECT_EQ(unreadable_input({"/dev/null"}), "Input file /dev/null" + refusal);
}

// A stream is a pipe, a device or an open descriptor of a process, the last even when a regular
// file stands behind it; a name built on it is refused, while names of files and folders, and
// links to them, are no streams.
TEST_F(OutputFileTest, NamesOfStreamsGiveNoOutputNames) {
    put("a.phy", "x");
    std::filesystem::create_directories("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(symlink("a.phy", "a.link"), 0);
    ASSERT_EQ(symlink("folder", "folder.link"), 0);
    ASSERT_EQ(symlink("/dev/null", "null.link"), 0);
    const int descriptor = open("a.phy", O_RDONLY);
    ASSERT_GE(descriptor, 0);
    const std::string own_descriptor = "/proc/self/fd/" + std::to_string(descriptor);
    const std::string linked_descriptor = "descriptor.link";
    ASSERT_EQ(symlink(own_descriptor.c_str(), linked_descriptor.c_str()), 0);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.phy", false},        {"folder", false},         {"a.link", false},         {"folder.link", false},
        {"missing", false},      {"", false},               {"pipe", true},            {"/dev/null", true},
        {"null.link", true},     {own_descriptor, true},    {linked_descriptor, true},
    };
    for (const auto &[name, stream] : cases)
        EXPECT_EQ(names_stream(name), stream) << name;
    const std::vector<NamedOutput> outputs = {{"-a", "a.phy.draw"}, {"-b", linked_descriptor + ".tree"}};
    EXPECT_EQ(output_named_after_stream(outputs, {"a.phy", "pipe", "a.link"}, "advice"), "");
    EXPECT_EQ(output_named_after_stream(outputs, {"a.phy", linked_descriptor}, "advice"),
              "The output file descriptor.link.tree of -b would be named after the input descriptor.link, which is a "
              "stream, not a file in a folder; advice");
    // beside a stream of the system's folder, not beside one of the user's
    const std::vector<NamedOutput> in_dev = {{"-c", "/dev/morvane-test-output"}, {"-d", "/dev/null"}};
    EXPECT_EQ(output_named_after_stream(in_dev, {linked_descriptor}, "advice"), "");
    EXPECT_EQ(output_named_after_stream(in_dev, {"/dev/null"}, "advice"),
              "The output file /dev/morvane-test-output of -c would be written beside the input /dev/null, which is a "
              "stream, not a file in a folder; advice");
    EXPECT_EQ(output_named_after_stream({{"-d", "/dev/null"}}, {"/dev/null"}, "advice"), "");
    EXPECT_EQ(prefix_names_stream("a.phy"), "");
    EXPECT_NE(prefix_names_stream(linked_descriptor), "");
    close(descriptor);
}

} // namespace
