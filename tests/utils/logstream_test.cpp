// Console and log streams: the copy into the log, the "ERROR: " prefix and the verbosity rules.
#include "utils/logstream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/morvaneerror.h"
#include "utils/params.h"
#include "utils/tools.h"
#include "tests/tools/write_recorder.h"

namespace {

// Stands in for the terminal: standard output and error go to string buffers.
struct Console {
    std::stringstream out, err;
    std::streambuf *real_out, *real_err;
    int real_verbosity;
    Console() : real_out(std::cout.rdbuf(out.rdbuf())), real_err(std::cerr.rdbuf(err.rdbuf())),
                real_verbosity(verbose_mode) {
        verbose_mode = 1;
    }
    ~Console() {
        endLogFile();
        std::cout.rdbuf(real_out);
        std::cerr.rdbuf(real_err);
        verbose_mode = real_verbosity;
    }
};

std::string read_file(const std::string &name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string log_name(const char *stem) { return ::testing::TempDir() + stem; }

} // namespace

TEST(LogStreams, CopyConsoleIntoLogWithErrorPrefixPerLine) {
    _log_file = log_name("tee.log");
    Console console;
    std::cerr << "before the log\n";
    startLogFile(false);
    std::cout << "header\n";
    std::cerr << "first line\nsecond line\n";
    std::cout << "middle" << std::endl;
    verbose_mode = 0;  // quiet: the console is silent, the log stays complete
    std::cout << "quiet text\n";
    cmust << "must text" << std::endl;
    verbose_mode = 1;
    endLogFile();
    std::cout << "console only\n";
    std::cerr << "after the log\n";
    EXPECT_TRUE(std::cerr.good()) << "a closed log must not break standard error";

    EXPECT_EQ(read_file(_log_file), "header\nERROR: first line\nERROR: second line\nmiddle\nquiet text\nmust text\n");
    EXPECT_EQ(console.out.str(), "header\nmiddle\nmust text\nconsole only\n");
    EXPECT_EQ(console.err.str(), "before the log\nERROR: first line\nERROR: second line\nERROR: after the log\n");
}

TEST(LogStreams, AppendKeepsOldTextTruncateDropsIt) {
    _log_file = log_name("append.log");
    {
        std::ofstream old(_log_file);
        old << "old run\n";
    }
    {
        Console console;
        startLogFile(true);
        std::cout << "resumed run\n";
    }
    EXPECT_EQ(read_file(_log_file), "old run\nresumed run\n");
    {
        Console console;
        startLogFile(false);
        std::cout << "new run\n";
    }
    EXPECT_EQ(read_file(_log_file), "new run\n");
}

TEST(LogStreams, SuppressedLogCreatesNoFileButKeepsPrefix) {
    _log_file = log_name("suppressed.log");
    std::remove(_log_file.c_str());
    Params &params = Params::getInstance();
    const int flags = params.suppress_output_flags;
    params.suppress_output_flags = SUPPRESS_LOG;
    std::string out, err;
    {
        Console console;
        startLogFile(false);
        std::cout << "text\n";
        std::cerr << "bad\n";
        endLogFile();
        out = console.out.str();
        err = console.err.str();
    }
    params.suppress_output_flags = flags;
    EXPECT_FALSE(std::ifstream(_log_file).good());
    EXPECT_EQ(out, "text\n");
    EXPECT_EQ(err, "ERROR: bad\n");
}

TEST(LogStreams, UnopenableLogEndsWithExitCodeTwo) {
    _log_file = "/nonexistent-folder/run.log";
    EXPECT_EXIT(run_as_entry([] { startLogFile(false); }), ::testing::ExitedWithCode(2),
                "ERROR: Could not open /nonexistent-folder/run.log for logging");
}

namespace {

// A console that takes nothing (a closed pipe, a full disk under a redirection).
struct RefusingBuffer : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
};

} // namespace

// A log that takes no more text (/dev/full fails every write as a full disk does) ends the run
// with exit code 2 and the log's name, whichever stream met the failure, and the message
// reaches the console.
TEST(LogStreams, FailedLogWriteEndsTheRunNamingTheLog) {
    const struct {
        const char *writer;
        void (*write)();
    } cases[] = {
        {"standard output", [] { std::cout << "text" << std::endl; }},
        {"standard error", [] { std::cerr << "warning text" << std::endl; }},
        {"cmust", [] { cmust << "must text" << std::endl; }},
        {"long text without a flush", [] { std::cout << std::string(1 << 16, 'x'); }},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.writer);
        EXPECT_EXIT(
            {
                _log_file = "/dev/full";
                startLogFile(false);
                one.write();
                std::cout.flush();
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), "ERROR: Cannot write to file /dev/full\n");
    }
}

// A fatal error whose own message cannot go to the full log still reaches the console with
// its own text and exit code.
TEST(LogStreams, FatalErrorOnAFullLogKeepsItsMessage) {
    EXPECT_EXIT(
        {
            _log_file = "/dev/full";
            startLogFile(false);
            outError("the first failure");
        },
        ::testing::ExitedWithCode(2), "ERROR: the first failure\n");
}

// A console that refuses text does not keep it from the log.
TEST(LogStreams, RefusingConsoleStillFillsTheLog) {
    _log_file = log_name("refused.log");
    RefusingBuffer refusing;
    {
        Console console;
        std::cout.rdbuf(&refusing);
        startLogFile(false);
        std::cout << "first\n" << "second" << std::endl;
        endLogFile();
    }
    std::cout.clear();
    EXPECT_EQ(read_file(_log_file), "first\nsecond\n");
}

// An error line (prefix, message and line break), and a warning of several lines, reach the
// console in one write, before the log starts and through it; the log gets the same text.
TEST(LogStreams, ErrorLineReachesTheConsoleInOneWrite) {
    _log_file = log_name("onewrite.log");
    WriteRecorder recorder;
    {
        Console console;
        std::cerr.rdbuf(&recorder);
        outError("Cannot write to file before.log", false);
        startLogFile(false);
        std::cout << "progress " << std::flush;
        outError("Cannot write to file run.log", false);
        std::cerr << std::string("first line\nsecond line\n") << std::flush;
        endLogFile();
    }
    EXPECT_EQ(recorder.writes, (std::vector<std::string>{"ERROR: Cannot write to file before.log\n",
                                                         "ERROR: Cannot write to file run.log\n",
                                                         "ERROR: first line\nERROR: second line\n"}));
    EXPECT_EQ(read_file(_log_file),
              "progress \nERROR: Cannot write to file run.log\nERROR: first line\nERROR: second line\n");
}
