// The files a run reads and the files it writes, compared before it writes anything: an output
// that is one of the inputs would destroy the input, of which the run keeps no copy.
#ifndef MORVANE_MAIN_RUNFILES_H
#define MORVANE_MAIN_RUNFILES_H

#include <string>
#include <vector>

#include "utils/outputfile.h"
#include "utils/params.h"

// The alignment files that the charsets of a NEXUS partition file take their data from, each
// as the partition reader opens it: the file before a colon ("charset NAME = FILE: SITES;"),
// and without a main alignment (of -s or of the file's DATA block) the whole value after its
// type ("charset NAME = FILE;", "charset NAME = DNA, FILE;"). Found by the reader's own parse
// of the file, so that a file it cannot parse stops the run with the reader's message here.
std::vector<std::string> charset_alignment_files(const Params &params);

// Every existing file the run may read: the files the settings name (alignments, partition
// files, the alignments that their charsets name and the files of a folder given as any of
// them, trees, distances, dates, models, site frequencies, ...), the files of model parameters
// named inside the model strings (-m, -mset, -madd, the joint model), inside the models of
// the partition file and inside the definitions of -mdef, and every other word of the command line that names a file, save the
// names of outputs (-pre, -ao, --kelvar, the file of -rset, a file that a command writes under
// the name the command line gives it).
std::vector<std::string> run_input_files(const Params &params, int argc, char *argv[]);

// Every file the run may write that could already be there: on the output prefix the log, the
// checkpoint and the lock; for an analysis the result files that its settings may have
// written, and for any other command the result files it writes (after the prefix, or under
// the name the command line gives); the alignment of -ao with its scheme beside it, the file
// of -rset, and the alignments of --kelvar; and the side name under which each of them is
// written before it takes its own.
std::vector<NamedOutput> run_output_files(const Params &params);

// True when `name` is a file that the program writes on the output prefix: a result file of an
// analysis under any settings, or a file of run_output_files; what the start-up tidy may take
// a left-over temporary of for its own.
bool is_prefix_output(const Params &params, const std::string &name);

// Stops the run (exit 2) when a file that it writes is one of its inputs, when an input it
// needs is missing (or named as one of its own outputs, the log, which it would read instead),
// when its outputs would be named after a stream (the default prefix of -s /dev/stdin, a FIFO
// as the name of --kelvar) or when they would lie in a folder whose files are all read as
// alignments; called before the lock, the checkpoint and the log are touched. Under -redo an
// analysis may replace the user tree, the trees of -z or the partition file only with its own
// results of the same kind, written over the prefix's own earlier files (no links), never
// with the log, the lock or a checkpoint store's files. The inputs it finds are recorded
// (utils/inputfiles.h) for every later write, rename and removal to ask.
void check_outputs_are_no_inputs(const Params &params, int argc, char *argv[]);

// Lists the options that name input files, with the kind of file each takes and the results
// that may replace it under -redo ("input", option, kind, suffixes), and every file the run on these settings may write ("output", name), one a line, so
// that a test can put each kind of input under each output name.
void print_run_files(const Params &params);

#endif
