// Console progress meter of long loops. With the display switched on and standard output
// on a terminal, one status line is redrawn in place about once a second with a coloured
// bar; otherwise only the final line of each task is printed. Increments may come from any
// thread: the amount done changes only under the named critical section io.
#ifndef MORVANE_UTILS_PROGRESS_H
#define MORVANE_UTILS_PROGRESS_H

#include <string>

// Whether the standard output's file descriptor refers to a terminal.
bool isStandardOutputATerminal();

class progress_display {
public:
    // Records the start times and texts; prints nothing. Texts a task does not use are empty.
    explicit progress_display(double workToDo, const std::string &doingWhat = "",
                     const std::string &verb = "", const std::string &unitName = "");
    // Finishes a task that was not done and writes its final line.
    ~progress_display();

    progress_display &operator+=(double workDoneNow);
    progress_display &operator++();
    // Moves forward to the value; never goes back.
    progress_display &operator=(double workDoneNow);
    // Completes the task and writes its final line.
    progress_display &done();
    // The task began `seconds` ago and has used `cpuSeconds` of CPU time so far elsewhere (on
    // another thread whose report this display gives): its times count from then.
    void startedBefore(double seconds, double cpuSeconds);

    // Take the status line off the console around other output, and put it back.
    void hide();
    void show();

    // Builds and writes one report for the given wall and CPU times.
    void reportProgress(double time, double cpuTime, bool isUpdateDone);

    // Switches the display: requested on/off; effective only on a terminal.
    static void setProgressDisplay(bool displayIt);
    static bool getProgressDisplay();

    progress_display(const progress_display &) = delete;
    progress_display &operator=(const progress_display &) = delete;

protected:
    // The report text for the given times, from the current amount done.
    std::string reportText(double time, double cpuTime) const;
    // The same from an amount done and a last reported CPU time read under io, so that the
    // text can be built outside the lock while other threads go on adding work.
    std::string reportText(double time, double cpuTime, double done, double lastCPUTime) const;
    // Writes the text under io and records the report.
    void writeReport(const std::string &text, double time, double cpuTime, bool isUpdateDone);

    double startTime;
    double startCPUTime;
    double totalWorkToDo;
    double workDone;
    std::string taskDescription;
    bool isDone;
    std::string workVerb;
    std::string workUnitName;
    double lastReportedWork;
    double lastReportedTime;
    double lastReportedCPUTime;

private:
    static bool displayingProgress;
    static bool isTerminalDisplay;
};

#endif
