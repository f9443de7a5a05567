// Exit handler, crash banner and the click-started command line.
#include "utils/exithandler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "utils/logstream.h"
#include "utils/morvaneerror.h"
#include "utils/prefixlock.h"
#include "utils/tools.h"

TEST(ClickStart, ScanStopsAtTheLastPathSeparator) {
    struct Case {
        const char *path;
        bool clicked;
    } cases[] = {
        {"/opt/bin/myClickTool", true}, {"/opt/click/morvane", false}, {"click", true},
        {"CLICKme", true},              {"C:\\tools\\Click.exe", true}, {"Click/tool", false},
        {"clic", false},                {"", false},                    {"/usr/bin/morvane", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_click_started(c.path), c.clicked) << c.path;
}

namespace {

struct Dialogue {
    int argc = 0;
    char **argv = nullptr;
    std::string shown;
    std::vector<std::string> args() const { return std::vector<std::string>(argv + 1, argv + argc); }
};

Dialogue talk(const std::string &keys) {
    std::istringstream in(keys);
    std::ostringstream out;
    Dialogue d;
    getintargv(in, out, &d.argc, &d.argv);
    d.shown = out.str();
    EXPECT_STREQ(d.argv[0], "");
    return d;
}

} // namespace

TEST(ClickStart, DialogueBuildsTheCommandLine) {
    typedef std::vector<std::string> Args;
    EXPECT_EQ(talk("y\n-s\ne\naln.phy\ny\n").args(), (Args{"-s", "aln.phy"}));
    EXPECT_EQ(talk("n\n").argc, 1);
    EXPECT_EQ(talk("\n").argc, 1);
    EXPECT_EQ(talk("").argc, 1);
    EXPECT_EQ(talk("y\n-s\ne\na.phy\nl\ny\n").args(), (Args{"-s"}));
    EXPECT_EQ(talk("y\n-s\ne\na.phy\na\ne\n-h\ny\n").args(), (Args{"-h"}));

    Dialogue none = talk("y\n!\nl\ne\nx\nY\n");  // "l" without parameters acts as "a"
    EXPECT_EQ(none.args(), (Args{"x"}));
    EXPECT_NE(none.shown.find("\nCurrent commandline: \nQuit [q]; confirm [y], extend [e]: "), std::string::npos)
        << none.shown;
    EXPECT_NE(none.shown.find("\nCurrent commandline: x \nQuit [q]; confirm [y], extend [e], delete last [l], delete all [a]: "),
              std::string::npos);

    Dialogue too_long = talk("y\n" + std::string(101, 'a') + "\ne\n" + std::string(100, 'b') + "\ny\n");
    EXPECT_EQ(too_long.args(), (Args{std::string(100, 'b')}));
    EXPECT_NE(too_long.shown.find("\nParameter too long!!!\n"), std::string::npos);
}

TEST(ClickStart, NoExtendingBeyondNinetyEightParameters) {
    std::string keys = "y\np1\n";
    for (int i = 2; i <= 98; i++)
        keys += "e\np" + std::to_string(i) + "\n";
    keys += "e\ny\n";  // 'e' is not offered any more and does nothing
    Dialogue d = talk(keys);
    ASSERT_EQ(d.argc, 99);
    EXPECT_EQ(d.args().back(), "p98");
    const std::string last_prompt = "\nQuit [q]; confirm [y], delete last [l], delete all [a]: ";
    EXPECT_EQ(d.shown.substr(d.shown.size() - last_prompt.size()), last_prompt);
}

TEST(ClickStart, QuitEndsTheProcessWithoutHangingOnEndOfInput) {
    for (const char *keys : {"y\n-s\nq\n", "y\n-s\n"}) {
        EXPECT_EXIT(
            {
                _exit_wait_optn = 1;
                std::istringstream in(keys);
                std::ostringstream out;
                int argc;
                char **argv;
                run_as_entry([&] { getintargv(in, out, &argc, &argv); });
                std::exit(3);  // not reached
            },
            ::testing::ExitedWithCode(0), "")
            << keys;
    }
}

TEST(ExitHandler, WaitsForReturnOnlyOnce) {
    EXPECT_EXIT(
        {
            _exit_wait_optn = 1;
            std::istringstream in("\n\n");
            std::ostringstream out;
            std::cin.rdbuf(in.rdbuf());
            std::streambuf *console = std::cout.rdbuf(out.rdbuf());
            funcExit();
            funcExit();
            std::cout.rdbuf(console);
            const std::string prompt = "\npress [return] to finish: ";
            std::exit(out.str() == prompt ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CrashHandler, BannerNamesTheSignalAndTheProcessDiesByIt) {
    struct Case {
        int signal_number;
        const char *name;
    } cases[] = {
        {SIGSEGV, "SEGMENTATION FAULT"}, {SIGABRT, "ABORTED"}, {SIGFPE, "ERRONEOUS NUMERIC"},
        {SIGILL, "ILLEGAL INSTRUCTION"}, {SIGBUS, "BUS ERROR"},     {SIGSYS, "BAD SYSTEM CALL"},
        {SIGTRAP, "TRACE TRAP"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                install_crash_handler();
                std::raise(c.signal_number);
                std::exit(0);  // must not be reached: the handler ends the process by the signal
            },
            ::testing::KilledBySignal(c.signal_number),
            std::string("\\*\\*\\* Morvane CRASHES WITH SIGNAL ") + c.name +
                "\n\\*\\*\\* For bug report please send to developers:\n\\*\\*\\*    Log file: ")
            << c.name;
    }
}

// While a handler ends the run by a signal, the run's other threads go on; one that then finds
// the log closed under it waits for that end rather than ending the process with status 2.
TEST(CrashHandler, ALogFailureMeanwhileLeavesTheEndToTheSignal) {
    EXPECT_EXIT(
        {
            note_process_ending_by_signal();
            report_log_write_failure();
            std::_Exit(7);  // reached: the failure said nothing and ended nothing
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            report_log_write_failure();
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(2), "Cannot write to file");
}

// Recurses until the stack is used up; the volatile buffer keeps every frame alive.
int run_out_of_stack(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == std::numeric_limits<int>::max())  // never: the stack ends long before
        return 0;
    return run_out_of_stack(depth + 1) + frame[0];
}

TEST(CrashHandler, AStackOverflowStillGetsItsReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reports stack overflows itself";
#endif
    // without an alternate signal stack the handler has no stack to run on, and the process
    // dies silently
    EXPECT_EXIT(
        {
            install_crash_handler();
            std::exit(run_out_of_stack(0) == 0 ? 0 : 1);
        },
        ::testing::KilledBySignal(SIGSEGV), "\\*\\*\\* Morvane CRASHES WITH SIGNAL SEGMENTATION FAULT");
}


// An assertion that fails while the run holds its prefix's lock ends the process by SIGABRT
// without leaving the lock file; once the lock is let go, a crash leaves a file of the same
// name (another run's) alone.
TEST(CrashHandler, AnAssertionFailureRemovesThePrefixLockFile) {
    const std::string prefix = "crash_" + std::to_string(getpid());
    const std::string lock_file = prefix + ".lock";
    EXPECT_EXIT(
        {
            install_crash_handler();
            pid_t holder = 0;
            if (lock_output_prefix(prefix, holder) != LockOutcome::held || access(lock_file.c_str(), F_OK) != 0)
                std::exit(3);
            ASSERT(holder < 0 && "the lock is held");
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "Assertion `holder < 0 && \"the lock is held\"' failed");
    EXPECT_NE(access(lock_file.c_str(), F_OK), 0) << lock_file << " outlived the crash";

    EXPECT_EXIT(
        {
            install_crash_handler();
            pid_t holder = 0;
            lock_output_prefix(prefix, holder);
            release_output_prefix_lock();
            if (FILE *other = std::fopen(lock_file.c_str(), "w"))
                std::fclose(other);
            std::raise(SIGSEGV);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "CRASHES WITH SIGNAL SEGMENTATION FAULT");
    EXPECT_EQ(access(lock_file.c_str(), F_OK), 0) << "the crash removed a lock file it no longer held";
    std::remove(lock_file.c_str());
}
