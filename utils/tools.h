// Run support shared by every part of the program: fatal errors, warnings, assertions,
// text conversions, file helpers and small numeric helpers.
#ifndef MORVANE_UTILS_TOOLS_H
#define MORVANE_UTILS_TOOLS_H

#include <ostream>
#include <string>

// ---------------------------------------------------------------------------------------
// Errors, warnings and assertions
// ---------------------------------------------------------------------------------------

// Message of the handlers of failed allocations; on thread 0 it comes with a stack trace.
extern const char ERR_NO_MEMORY[];

// Writes the message and a newline to standard error; with quit set, ends the process with
// exit code 2 (a normal exit, so the exit handler closes the log and finalises MPI).
void outError(const char *error, bool quit = true);
void outError(const std::string &error, bool quit = true);
// The message followed directly by the argument, e.g. "File not found " + file name.
void outError(const char *error, const char *msg, bool quit = true);
void outError(const char *error, const std::string &msg, bool quit = true);

// Writes "WARNING: " and the text to standard output.
void outWarning(const char *warn);
void outWarning(const std::string &warn);

// Reports a failed internal invariant (file:line: function: Assertion `cond' failed.) and
// aborts. Always active, in every build.
[[noreturn]] void _my_assert(const char *expression, const char *func, const char *file, int line);

#define ASSERT(EXPRESSION) \
    ((EXPRESSION) ? (void)0 : _my_assert(#EXPRESSION, __PRETTY_FUNCTION__, __FILE__, __LINE__))

// Writes a demangled stack trace of at most max_frames frames; only on OpenMP thread 0.
void print_stacktrace(std::ostream &out, unsigned int max_frames = 63);

#endif
