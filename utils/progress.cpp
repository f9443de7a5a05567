/*
 * Counts finished work and turns it into console status lines with elapsed time, CPU share and an
 * estimate of the time left. An increment adds to the count under the critical section io and
 * decides there whether a report is due; the report then copies the count under io, formats its
 * text outside, and enters io again to print and to note what was reported. A thread that entered
 * io twice would block itself, so reports start only after the section is left. A task ends
 * through done() or, failing that, the destructor.
 */
#include "utils/progress.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <omp.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

bool isStandardOutputATerminal() { return isatty(fileno(stdout)) != 0; }

bool progress_display::displayingProgress = true;
bool progress_display::isTerminalDisplay = isStandardOutputATerminal();

// User CPU time of the process in seconds.
static double cpu_time_now() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // The kernel sums this over all threads of the process, so the CPU share can pass 100%: four
    // busy threads give about 400%.
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6;
}

static const char ERASE_LINE[] = "\x1b[2K\r";
static const int BAR_WIDTH = 80;

// The last-report times copy startTime and startCPUTime, which works because the class declares
// those two first. A last reported work of 0 makes the first increment report at once.
progress_display::progress_display(double workToDo, const std::string &doingWhat,
                                   const std::string &verb, const std::string &unitName)
    : startTime(omp_get_wtime()), startCPUTime(cpu_time_now()), totalWorkToDo(workToDo),
      workDone(0.0), taskDescription(doingWhat), isDone(false), workVerb(verb),
      workUnitName(unitName), lastReportedWork(0.0), lastReportedTime(startTime),
      lastReportedCPUTime(startCPUTime) {}

void progress_display::startedBefore(double seconds, double cpuSeconds) {
#pragma omp critical(io)
    {
        // The last-report times move back too, so with more than one second given the next
        // increment is due immediately.
        startTime -= seconds;
        startCPUTime -= cpuSeconds;
        lastReportedTime = startTime;
        lastReportedCPUTime = startCPUTime;
    }
}

progress_display::~progress_display() {
    // After done() the final line is already out. Otherwise the count is set without io, so no
    // other thread may still be adding work here.
    if (!isDone) {
        workDone = totalWorkToDo;
        reportProgress(omp_get_wtime(), cpu_time_now(), true);
    }
}

progress_display &progress_display::operator+=(double workDoneNow) {
    if (workDoneNow == 0.0)
        return *this;
    double time = omp_get_wtime();
    double cpuTime = cpu_time_now();
    bool due;
#pragma omp critical(io)
    {
        workDone += workDoneNow;
        // Due on the first increment, then once more than a second has passed since the last
        // report.
        due = lastReportedWork == 0.0 || time - lastReportedTime > 1.0;
        // Claim the report here: threads that arrive before it is written must not find it
        // still due and report (with a nonsense CPU share) on top of it.
        if (due) {
            lastReportedWork = workDone;
            lastReportedTime = time;
        }
    }
    if (due)
        reportProgress(time, cpuTime, false);
    return *this;
}

progress_display &progress_display::operator++() { return *this += 1.0; }

progress_display &progress_display::operator=(double workDoneNow) {
    double current;
#pragma omp critical(io)
    current = workDone;
    // With 20 done, assigning 30 adds 10 and assigning 15 does nothing. The addition stands
    // outside the section because += enters io itself.
    if (workDoneNow > current)
        *this += workDoneNow - current;
    return *this;
}

progress_display &progress_display::done() {
    double time = omp_get_wtime();
    double cpuTime = cpu_time_now();
#pragma omp critical(io)
    {
        workDone = totalWorkToDo;
        // Keeps the destructor from writing a second final line.
        isDone = true;
    }
    reportProgress(time, cpuTime, true);
    return *this;
}

void progress_display::hide() {
    if (!isTerminalDisplay)
        return;
#pragma omp critical(io)
    std::cout << ERASE_LINE << std::flush;
}

void progress_display::show() {
    if (!isTerminalDisplay)
        return;
    reportProgress(omp_get_wtime(), cpu_time_now(), false);
}

void progress_display::reportProgress(double time, double cpuTime, bool isUpdateDone) {
    // Other threads may be adding work: read what the text needs under io, build it outside.
    double done, lastCPUTime;
#pragma omp critical(io)
    {
        done = workDone;
        lastCPUTime = lastReportedCPUTime;
    }
    writeReport(reportText(time, cpuTime, done, lastCPUTime), time, cpuTime, isUpdateDone);
}

std::string progress_display::reportText(double time, double cpuTime) const {
    return reportText(time, cpuTime, workDone, lastReportedCPUTime);
}

std::string progress_display::reportText(double time, double cpuTime, double done,
                                         double lastCPUTime) const {
    std::ostringstream progress;
    double elapsed = time - startTime;
    if (!taskDescription.empty())
        progress << taskDescription << ":";
    // A task with a total of 0 lands here too, so the percentage below never divides by zero.
    if (done >= totalWorkToDo) {
        if (!taskDescription.empty())
            progress << " done";
    } else if (!workVerb.empty() && !workUnitName.empty()) {
        if (!progress.str().empty())
            progress << " ";
        progress << workVerb << " " << workUnitName << " " << done << " (of " << totalWorkToDo
                 << ")";
    } else if (totalWorkToDo > 0) {
        progress.precision(3);
        progress << " " << 100.0 * done / totalWorkToDo << "% done";
    }
    progress.precision(6);
    progress << " in " << elapsed << " secs";
    // The share covers the whole task since its start, and is left out when the CPU clock has not
    // advanced since the last report.
    if (elapsed > 0 && cpuTime > lastCPUTime) {
        progress.precision(4);
        progress << " using " << 100.0 * (cpuTime - startCPUTime) / elapsed << "% CPU";
    }
    if (done > 0 && elapsed > 0 && done < totalWorkToDo) {
        // Assumes the rate so far continues: 25 of 100 done in 10 secs leaves 75 / 25 * 10 = 30
        // secs.
        double remaining = (totalWorkToDo - done) / done * elapsed;
        if (remaining < 10)
            progress.precision(5);
        else if (remaining < 100)
            progress.precision(4);
        // Seconds are shown below 10 minutes, minutes below 2 hours, then both units: 9000 secs
        // reads as 2 hrs, 30 min.
        if (remaining < 600)
            progress << " (" << remaining << " secs to go)";
        else if (remaining < 7200)
            progress << " (" << std::floor(remaining / 60) << " min to go)";
        else
            progress << " (" << std::floor(remaining / 3600) << " hrs, "
                     << std::fmod(std::floor(remaining / 60), 60.0) << " min to go)";
    }
    return progress.str();
}

void progress_display::writeReport(const std::string &text, double time, double cpuTime,
                                   bool isUpdateDone) {
#pragma omp critical(io)
    {
        lastReportedCPUTime = cpuTime;
        // Other threads may have added work since the text was built, so this can be more than the
        // text shows.
        lastReportedWork = workDone;
        lastReportedTime = time;
        if (isTerminalDisplay)
            std::cout << ERASE_LINE;
        if (!displayingProgress) {
            if (isUpdateDone)
                std::cout << text << std::endl;
        } else if (isUpdateDone) {
            std::cout << text << std::endl;
        } else if (workDone >= totalWorkToDo) {
            // All work is counted but the task is not closed yet: no newline, so on a terminal the
            // final line can still replace this one.
            std::cout << text << std::flush;
        } else {
            std::string line = text;
            // Padding to 80 columns gives the bar its full width and keeps the substr calls below
            // inside the string; substr throws when it starts past the end.
            if (line.length() < BAR_WIDTH)
                line.append(BAR_WIDTH - line.length(), ' ');
            if (isTerminalDisplay) {
                // The finished share of the 80 columns: 25 of 100 colours the first 20. Text
                // beyond column 80 follows uncoloured.
                size_t done_width = static_cast<size_t>(std::floor(workDone * BAR_WIDTH / totalWorkToDo));
                if (done_width < line.length())
                    line = "\x1b[1;30;102m" + line.substr(0, done_width) + "\x1b[1;30;106m" +
                           line.substr(done_width, BAR_WIDTH - done_width) + "\x1b[0m" +
                           line.substr(BAR_WIDTH);
            }
            std::cout << line << std::flush;
        }
    }
}

void progress_display::setProgressDisplay(bool displayIt) {
    displayingProgress = displayIt;
    // Switching off clears the terminal flag as well, so hide() and show() do nothing and no
    // escape codes are written.
    isTerminalDisplay = displayIt && isStandardOutputATerminal();
}

bool progress_display::getProgressDisplay() { return displayingProgress; }
