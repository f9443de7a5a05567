// Process-level services of the entry: the exit handler every way out of the process passes
// through, the handler of fatal signals that writes the crash banner, and the dialogue that
// builds a command line when the program was started by a double click.
#ifndef MORVANE_UTILS_EXITHANDLER_H
#define MORVANE_UTILS_EXITHANDLER_H

#include <array>
#include <istream>
#include <ostream>

// 1 once the program counts as click-started: it then waits for Return before it ends.
extern int _exit_wait_optn;

// The exit handler: the click-started wait, closing the log, MPI finalisation. Each of the
// three happens at most once however often it is called (a crash during the exit runs it
// again to get the crash report into the log). Returns MPI finalisation's result.
int funcExit();

// Handler of SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGSYS and SIGTRAP (the signals of a
// fault in the process itself, whose default action dumps a core): stack trace, crash banner, exit
// handler, removal of the run's temporary output files and of the prefix's lock file, then
// the signal's default action, which ends the process by the signal.
void funcAbort(int signal_number);

// Installs funcAbort for those seven signals, to run on an alternate signal stack, and
// gives the calling thread its alternate stack.
void install_crash_handler();

// The signals that stop a run from outside and end it by their default action: SIGTERM,
// SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU and SIGVTALRM.
extern const std::array<int, 10> STOP_SIGNALS;

// Handler of STOP_SIGNALS (a run stopped from outside): removes the run's temporary output
// files (those of the analysis and the simulator's alignments alike) and the prefix's lock
// file, then the signal's default action ends the process by the signal. A signal the process
// was started with ignored (nohup, a background job of a script) stays ignored. Installed
// before the lock is taken.
void install_termination_handler();

// Makes a write beyond the file-size limit (ulimit -f, a stand-in for a full disk) fail with
// an error, which the writer reports, instead of ending the process by SIGXFSZ. The signal is
// caught by a handler that does nothing rather than ignored, so that a program this one
// starts gets the default action back.
void catch_file_size_signal();

// Gives the calling thread an alternate signal stack (once), so that the crash handler can
// run when the thread has used up its own stack. Every thread that may run deep walks calls
// it; install_crash_handler does for the thread that installs it.
void install_signal_stack();

// Whether a program path counts as click-started: scanning from 5 characters before its end
// towards its start, stopping at the first '/' or '\', some position begins with "click",
// "CLICK" or "Click".
bool is_click_started(const char *program_path);

// Asks for the command line on the console; quitting the dialogue ends the run (status 0)
// through the entry. The list's entry 0 is an empty program name;
// argc receives the number of entries. Returns the last key read.
int getintargv(int *argc, char **argv[]);
// The same dialogue on given streams (end of input: no parameters at the first question,
// quit at the later prompts).
int getintargv(std::istream &in, std::ostream &out, int *argc, char **argv[]);

#endif
