/*
 * Tests a progress meter in its three ways of writing: only a final line when the display is off,
 * lines padded to 80 columns when it goes to a file, and a coloured bar redrawn in place on a
 * terminal. Output is caught by swapping the buffer of std::cout, and a derived probe sets the
 * clock readings so that report texts can be compared exactly. The display switch is shared by all
 * meters, so the fixture turns it off after each test. The last two tests advance one meter from
 * several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "utils/progress.h"

namespace {

// Sends std::cout into a text for the lifetime of the object.
class CoutCapture {
public:
    CoutCapture() : saved(std::cout.rdbuf(text.rdbuf())) {}
    // Puts the old buffer back before the text is destroyed; std::cout would otherwise write into
    // a dead object.
    ~CoutCapture() { std::cout.rdbuf(saved); }
    std::string str() const { return text.str(); }
    void clear() { text.str(""); }

private:
    // Must stay declared before saved: members are initialised in this order, and the initialiser
    // of saved already uses the buffer of this text.
    std::ostringstream text;
    std::streambuf *saved;
};

// Switches the display on while standard output is a pseudo-terminal, so that the effective
// switch turns on; output itself still goes wherever std::cout points.
void switch_on_as_terminal() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Text still buffered for the real standard output has to leave before the descriptor is
    // swapped, or it would end up in the pseudo-terminal.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    // The kind of output is judged during this call, so it must stand between the two dup2 calls.
    // The outcome holds after the real descriptor is back.
    progress_display::setProgressDisplay(true);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(slave);
    close(master);
}

// A meter whose clock readings and counters the test sets.
class MeterProbe : public progress_display {
public:
    using progress_display::progress_display;
    using progress_display::reportText;
    using progress_display::operator=;
    void set(double done, double start, double startCPU, double lastCPU) {
        workDone = done;
        startTime = start;
        startCPUTime = startCPU;
        lastReportedCPUTime = lastCPU;
    }
    double getWorkDone() const { return workDone; }
    // Marks the meter as done without a report, so that its destructor adds no final line to the
    // output.
    void finishQuietly() { isDone = true; }
};

class ProgressTest : public ::testing::Test {
protected:
    void TearDown() override { progress_display::setProgressDisplay(false); }
};

TEST_F(ProgressTest, ReportTexts) {
    struct Case {
        const char *task, *verb, *unit;
        double total, done, elapsed, cpu_used;
        bool cpu_advanced;
        const char *expected;
    };
    // The time to go is the elapsed time multiplied by the work left over the work done: 0.513245
    // * 3600 / 1200 gives 1.5397 secs. With no work done there is no estimate. Long estimates
    // change unit: 7500.5 secs read as 2 hrs, 5 min. A verb without a unit falls back to the
    // percentage.
    std::vector<Case> cases = {
        {"Constructing alignment", "examined", "site", 4800, 1200, 0.513245, 0.9741 * 0.513245, true,
         "Constructing alignment: examined site 1200 (of 4800) in 0.513245 secs using 97.41% CPU "
         "(1.5397 secs to go)"},
        {"Reading fasta file", "", "", 1000, 452, 2.01034, 0.9952 * 2.01034, true,
         "Reading fasta file: 45.2% done in 2.01034 secs using 99.52% CPU (2.4373 secs to go)"},
        {"Reading fasta file", "", "", 1000, 1000, 4.42031, 0.9961 * 4.42031, true,
         "Reading fasta file: done in 4.42031 secs using 99.61% CPU"},
        {"", "", "", 4, 1, 3, 0, false, " 25% done in 3 secs (9 secs to go)"},
        {"", "examined", "", 4, 1, 3, 0, false, " 25% done in 3 secs (9 secs to go)"},
        {"", "examined", "site", 4, 1, 3, 0, false, "examined site 1 (of 4) in 3 secs (9 secs to go)"},
        {"Empty task", "", "", 0, 0, 1.5, 0, false, "Empty task: done in 1.5 secs"},
        {"", "", "", 0, 0, 1.5, 0, false, " in 1.5 secs"},
        {"T", "", "", 2, 1, 45, 0, false, "T: 50% done in 45 secs (45 secs to go)"},
        {"T", "", "", 2, 1, 3000.5, 0, false, "T: 50% done in 3000.5 secs (50 min to go)"},
        {"T", "", "", 2, 1, 7500.5, 0, false, "T: 50% done in 7500.5 secs (2 hrs, 5 min to go)"},
        {"T", "", "", 3, 1, 2.5, 0, false, "T: 33.3% done in 2.5 secs (5 secs to go)"},
        {"T", "", "", 3, 1, 30.123, 0, false, "T: 33.3% done in 30.123 secs (60.25 secs to go)"},
        {"T", "", "", 1, 0, 2, 0, false, "T: 0% done in 2 secs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        MeterProbe meter(c.total, c.task, c.verb, c.unit);
        // Set in every case, including the unfinished ones, which shows that the wording follows
        // the work done and not this flag.
        meter.finishQuietly();
        double start = 1000, start_cpu = 10, last_cpu = 10;
        meter.set(c.done, start, start_cpu, last_cpu);
        // A CPU reading equal to the last reported one leaves the CPU part out of the text.
        double cpu = c.cpu_advanced ? start_cpu + c.cpu_used : last_cpu;
        EXPECT_EQ(meter.reportText(start + c.elapsed, cpu), c.expected);
    }
}

TEST_F(ProgressTest, WithoutDisplayOnlyTheFinalLineIsPrinted) {
    progress_display::setProgressDisplay(false);
    EXPECT_FALSE(progress_display::getProgressDisplay());
    CoutCapture out;
    {
        // The inner block ends the meter's life before the text is read, since here the destructor
        // writes the final line. The work only reaches 9.75 of 10, yet the line says done.
        progress_display meter(10, "Reading", "", "");
        for (int i = 0; i < 9; i++)
            ++meter;
        meter.hide();
        meter.show();
        meter += 0.5;
        meter = 9.75;
    }
    EXPECT_TRUE(std::regex_match(out.str(), std::regex("Reading: done in [0-9.e-]+ secs( using [0-9.]+% CPU)?\n")))
        << out.str();

    out.clear();
    {
        progress_display meter(3, "Counting", "", "");
        meter += 3;
        // The destructor runs right after this and must not print a second final line.
        meter.done();
    }
    std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(ProgressTest, DisplayToAFileWritesPaddedLinesWithoutControlSequences) {
    progress_display::setProgressDisplay(true); // standard output of the test is no terminal
    EXPECT_TRUE(progress_display::getProgressDisplay());
    CoutCapture out;
    {
        progress_display meter(100, "Task", "", "");
        meter += 10; // the first increment always reports
        std::string first = out.str();
        EXPECT_TRUE(std::regex_match(first, std::regex("Task: 10% done in [^\n]* +"))) << first;
        EXPECT_EQ(first.size(), 80u);
        meter.hide();
        meter.show();
        // What went to a file cannot be taken back, so hiding and showing write nothing there.
        EXPECT_EQ(out.str(), first);
    }
    std::string all = out.str();
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    // The final line follows the 80 padded columns directly, with no line end between them, which
    // is why only one newline is counted.
    EXPECT_TRUE(std::regex_match(all.substr(80), std::regex("Task: done in [^\n]*\n"))) << all;
}

TEST_F(ProgressTest, TerminalDisplayRedrawsAColouredBar) {
    switch_on_as_terminal();
    CoutCapture out;
    {
        MeterProbe meter(80, "T", "", "");
        meter += 20; // 20 of 80: the first 20 columns are done
        std::string line = out.str();
        std::smatch m;
        // The sequences clear the line, return to its start and switch background colours after
        // column 20 of 80. The third group takes text beyond the bar, so the three groups joined
        // give back the plain report.
        ASSERT_TRUE(std::regex_match(line, m,
                                     std::regex("\x1b\\[2K\r\x1b\\[1;30;102m(.{20})\x1b\\[1;30;106m(.{60})"
                                                "\x1b\\[0m(.*)")))
            << line;
        std::string text = m[1].str() + m[2].str() + m[3].str();
        EXPECT_TRUE(std::regex_match(text, std::regex("T: 25% done in [^\n]*"))) << text;
        EXPECT_GE(text.size(), 80u);

        out.clear();
        meter.hide();
        EXPECT_EQ(out.str(), "\x1b[2K\r");
        out.clear();
        meter.show();
        EXPECT_EQ(out.str().substr(0, 5), "\x1b[2K\r");
        EXPECT_NE(out.str().find("\x1b[1;30;102m"), std::string::npos);
        out.clear();
        meter.done();
    }
    std::string final_line = out.str();
    EXPECT_TRUE(std::regex_match(final_line, std::regex("\x1b\\[2K\rT: done in [^\x1b\n]*\n"))) << final_line;
}

TEST_F(ProgressTest, SettingBackNeverMovesOrReports) {
    progress_display::setProgressDisplay(true);
    CoutCapture out;
    MeterProbe meter(10, "T", "", "");
    meter += 5;
    EXPECT_FALSE(out.str().empty());
    out.clear();
    // Less than the 5 already done, so it is ignored; the 7 below is more and is taken.
    meter = 3;
    EXPECT_EQ(meter.getWorkDone(), 5);
    EXPECT_EQ(out.str(), "");
    meter = 7;
    EXPECT_EQ(meter.getWorkDone(), 7);
    meter += 0; // nothing added, nothing reported
    EXPECT_EQ(meter.getWorkDone(), 7);
    meter.done();
    EXPECT_EQ(meter.getWorkDone(), 10);
    out.clear();
}

TEST_F(ProgressTest, IncrementsFromManyThreadsAddUp) {
    progress_display::setProgressDisplay(false);
    // Declared before the meter, so that the meter is destroyed first and std::cout still has a
    // live buffer if it writes.
    CoutCapture out;
    MeterProbe meter(20000, "Parallel", "", "");
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 20000; i++)
        ++meter;
    // Whole numbers of this size are exact in a double, so a single lost increment would show.
    EXPECT_EQ(meter.getWorkDone(), 20000);
    meter.done();
    std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(ProgressTest, ThreadsArrivingTogetherReportOnce) {
    progress_display::setProgressDisplay(true); // to a file: every report is one padded line
    CoutCapture out;
    {
        // The total is far beyond the 8000 increments made, so no report can come from reaching
        // the end.
        MeterProbe meter(1e9, "Parallel", "", "");
#pragma omp parallel num_threads(8)
        {
#pragma omp barrier
            // No work is shared out here: each of the 8 threads runs all 1000 steps, and the
            // barrier lets them start together.
            for (int i = 0; i < 1000; i++)
                ++meter;
        }
        // Without this the destructor's final line would be counted among the reports measured
        // below.
        meter.finishQuietly();
    }
    // The first increment reports; the others fall within the same second (a slow machine
    // may add one more report per second taken).
    std::string text = out.str();
    EXPECT_GE(text.size(), 80u);
    EXPECT_LE(text.size(), 3 * 80u) << text;
}

} // namespace
