// The one way library code reports that the run cannot go on: it throws a MorvaneError with
// the message and the exit status, and the program's entry ends the process with them. Deep
// code thus never ends the process itself, and whatever lies between the two unwinds.
//
// Never throw one out of an OpenMP parallel region or from a thread other than the run's
// own: there the fatal-error routine outError stays the way out.
#ifndef MORVANE_UTILS_MORVANEERROR_H
#define MORVANE_UTILS_MORVANEERROR_H

#include <string>
#include <utility>

// Not derived from std::exception, so that no handler meant for a failed parse or a failed
// allocation takes it for its own.
class MorvaneError {
public:
    // A failure: the entry writes "ERROR: " and the message and exits with the status
    // (2 for bad input).
    explicit MorvaneError(std::string message, int status = 2) : text(std::move(message)), code(status) {}

    // A stand-alone mode that has written everything it had to: the run ends with status 0
    // and nothing more is written.
    static MorvaneError finished() { return MorvaneError(std::string(), 0); }

    const std::string &message() const { return text; }
    int status() const { return code; }

private:
    std::string text;
    int code;
};

// Ends the process for the error: its message (when there is one) as the fatal-error
// routine writes it, then the exit handlers, and the exit status of the error.
[[noreturn]] void end_run(const MorvaneError &error);

// The ways the process can end.
enum class ProcessEnd {
    finished, // the exit handlers and the static destructors run (std::exit)
    failed,   // only the handlers registered for a quick exit run (std::quick_exit)
    at_once   // nothing more runs (std::_Exit)
};

// Ending the process belongs to the program's entry: every executable defines this function
// in its entry file, and library code (outError, end_run) ends the process only through it.
// An executable that links the library without defining it does not link.
[[noreturn]] void endProcess(ProcessEnd how, int status);

// Runs a piece of the program as the entry does: a MorvaneError that leaves it ends the
// process. The entry runs the whole program this way; tests run a single function.
template <class Work> auto run_as_entry(Work &&work) -> decltype(work()) {
    try {
        return work();
    } catch (const MorvaneError &error) {
        end_run(error);
    }
}

#endif
