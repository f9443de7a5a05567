// Output files that are written completely or not at all.
#ifndef MORVANE_UTILS_OUTPUTFILE_H
#define MORVANE_UTILS_OUTPUTFILE_H

#include <sys/types.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Lets body write the file `name`. The text goes to a temporary file beside it, which takes
// the file's place only once all of it was written and closed, so that an error or a crash
// never leaves an empty or half-written file under the real name (and an old file stays as it
// was). With `append` the text is added to the end of the file instead, and the file is cut
// back to its old length when the writing fails. A failure to open, write, close or rename
// is the fatal error "Cannot write to file " followed by the name. A temporary file that is
// still open when the process exits is removed.
void write_output_file(const std::string &name, const std::function<void(std::ostream &)> &body,
                       bool append = false);

// Notes (pending true) or forgets a temporary file that is written and then renamed to its
// real name: while noted, it is removed when the process ends before the rename, through
// exit, a fatal error or a crash.
void track_temporary_file(const std::string &file, bool pending);
// Notes (a process id) or forgets (0) the watcher of a program that the run started and waits
// for, which writes files of the run (a solver), with `watch`, the write end of the pipe whose
// end tells the watcher to stop the program: a run that ends first, through exit, a fatal
// error, a crash or a signal, closes that pipe, sends the watcher SIGTERM and waits for its
// end (the watcher's, once it has killed the program and all it started) before the
// temporaries go, so that it leaves none behind.
void track_child_process(pid_t child, int watch = -1);
// Removes every noted temporary file, once a noted program is stopped; only kills, waits and
// unlinks of what was noted beforehand, so that the crash handler can call it
// (async-signal-safe).
void remove_temporary_files_on_crash();

// A file that its writer fills under a side name, opened by the writer itself (to seek in it,
// or to compress it), which takes the real name only once it is complete. Both names are
// checked against the run's inputs as every output is, and the side file is noted as a
// temporary, so that a run that ends first (an error, a crash, a signal) removes it. Returns
// `side`.
std::string begin_side_file(const std::string &name, const std::string &side);
// Gives a side file of begin_side_file its real name; false, the side file removed, when the
// rename fails. A device or pipe under the real name (/dev/null, /dev/stdout) is written, not
// replaced. The side file is forgotten either way.
bool finish_side_file(const std::string &side, const std::string &name);
// Removes an unfinished side file of begin_side_file and forgets it.
void drop_side_file(const std::string &side);

// The side name under which write_output_file writes `name`: "<name>.<pid>.tmp", which the
// start-up tidy below knows by its process id.
std::string side_file_name(const std::string &name);

// write_output_file for a writer that fills the stream over several steps: the first opens
// `out` on the side file of `name`, the second closes it and gives the file its name. A
// failure to open, write, close or rename is the fatal error "Cannot write to file " followed
// by the name. A device or a pipe is written as it is.
void open_replacing_stream(std::ofstream &out, const std::string &name);
void close_replacing_stream(std::ofstream &out, const std::string &name);

// Removes the temporary files "<prefix>.<anything>.<pid>.tmp" that a process of that pid,
// no longer running, left behind when it was killed while writing; returns their number. Only
// a file that can be told as one of the program's own is removed: `is_own_output` accepts the
// name it stands for ("<prefix>.<anything>"), and it is none of the files named in `keep` (the
// run's inputs) nor any registered input.
int remove_stale_temporary_files(const std::string &prefix, const std::vector<std::string> &keep,
                                 const std::function<bool(const std::string &)> &is_own_output);

// Removes the output files of an earlier run on `prefix` (its tree files, report, distance,
// consensus, split and per-site files) before an analysis is redone, so that no file of the
// earlier run stays beside the new run's files. The log and the checkpoint are left to their
// own code; files named in `keep` (the run's own input files) are never removed. Returns the
// number of files removed.
int remove_earlier_outputs(const std::string &prefix, const std::vector<std::string> &keep);

// True when the two names reach one existing file: the same device and inode once symbolic
// links are followed, so that another spelling, a link and a hard link of a file are all that
// file. A name that reaches no file (an output not written yet) is no other file.
bool same_file(const std::string &first, const std::string &second);

// A file that a run writes, with what names it: an option, or the output prefix.
struct NamedOutput {
    std::string option, name;
};

// Adds the side name under which write_output_file writes each of the outputs (side_file_name),
// so that an input there is refused with the outputs, before anything is written; an output
// that is a stream (/dev/stdout) has none.
void add_side_file_names(std::vector<NamedOutput> &outputs);

// The refusal of the first output that is one of the input files, which writing it would
// destroy: "The output file OUT of OPTION is the input file IN"; empty when no output is an
// input. Every writer of a run asks this once, before it writes anything.
std::string output_over_input(const std::vector<NamedOutput> &outputs, const std::vector<std::string> &inputs);

// Stops the run with that refusal (exit 2) when there is one.
void refuse_outputs_over_inputs(const std::vector<NamedOutput> &outputs, const std::vector<std::string> &inputs);

// Forgets the recorded inputs (utils/inputfiles.h) and records these instead: the input files
// of the run, kept by device and inode, that no file the run writes may be. The up-front
// comparison above knows only the outputs in its table, this one holds at every open.
void register_input_files(const std::vector<std::string> &inputs);

// The refusal of writing `name` when it reaches one of the recorded input files, unless it is a
// result that may replace that input: "The output file NAME is the input file IN"; empty
// otherwise.
std::string output_is_input(const std::string &name);

// Stops the run with that refusal (exit 2); otherwise notes `name` as one of the run's own
// outputs, which a later read takes for no input. Every routine that opens a file for writing
// calls this (or one of the openers below) first.
void refuse_writing_input(const std::string &name);

// Removes a file the run wrote (a side or intermediate file, a result not kept) unless it is a
// recorded input of the run, which stays; true when it was removed.
bool remove_output_file(const std::string &name);

// Opens `out` on `name` for writing after that check; the stream's state tells whether it opened.
void open_output_stream(std::ofstream &out, const std::string &name, std::ios::openmode mode = std::ios::out);

// write_output_file that hands a failed open, write, close or rename back as false instead of
// ending the run, for callers that report errors their own way; a registered input is refused
// all the same.
bool try_write_output_file(const std::string &name, const std::function<void(std::ostream &)> &body,
                           bool append = false);

// The refusal of the first name that reaches a file that is neither a regular file nor a
// folder (a named pipe, a device, a socket): such a file gives its data once, or never ends,
// and the readers read a file more than once. "Input file NAME is a pipe or a device, which can
// be read only once; save its data to a regular file first"; empty when there is none.
std::string unreadable_input(const std::vector<std::string> &names);

// True when `name` reaches a stream rather than a file of a folder: a device, a pipe or a
// socket, or an open descriptor of a process (/dev/stdin, /dev/fd/N, /proc/self/fd/N), even
// one that a file was redirected to. A name built on it (NAME.log) is no file anywhere.
bool names_stream(const std::string &name);

// The refusal of the first output whose name is built on one of the inputs that names_stream
// accepts (the input's name followed by a dot and a suffix), or that lies beside such an input
// in a folder of the system's streams (/dev, /proc/...) without being a stream itself: "The output file OUT of
// OPTION would be named after (written beside) the input IN, which is a stream, not a file in a
// folder; " followed by `advice`; empty when there is none.
std::string output_named_after_stream(const std::vector<NamedOutput> &outputs, const std::vector<std::string> &inputs,
                                      const std::string &advice);

// The one stream test of every name that output files are named after (the prefix, the
// simulator's output name, a file of the command line with more files after it): `what`
// followed by " is a stream, not a file in a folder, so no output file can be named after it; "
// and `advice` when names_stream accepts `name`; empty otherwise.
std::string name_is_stream(const std::string &name, const std::string &what, const std::string &advice);

// The refusal of an output prefix that names_stream accepts (the default prefix of an input
// /dev/stdin, say), after which no output file can be named; empty otherwise.
std::string prefix_names_stream(const std::string &prefix);

#endif
