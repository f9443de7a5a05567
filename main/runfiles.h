// The files a run reads and the files it writes, compared before it writes anything: an output
// that is one of the inputs would destroy the input, of which the run keeps no copy.
#ifndef MORVANE_MAIN_RUNFILES_H
#define MORVANE_MAIN_RUNFILES_H

#include <string>
#include <vector>

#include "utils/outputfile.h"
#include "utils/params.h"

// Every existing file the run may read: the files the settings name (alignments, partition
// files and the files of a folder given as either, trees, distances, dates, models, site
// frequencies, ...), and every other word of the command line that names a file, save the
// names of outputs (-pre, -ao, --kelvar, the file of -rset).
std::vector<std::string> run_input_files(const Params &params, int argc, char *argv[]);

// Every file the run may write that could already be there: on the output prefix the log, the
// checkpoint and the lock, and for an analysis the result files that its settings ask for; the
// alignment of -ao with its scheme beside it, the file of -rset, and the alignments of --kelvar.
std::vector<NamedOutput> run_output_files(const Params &params);

// Stops the run (exit 2) when a file that it writes is one of its inputs; called before the
// lock, the checkpoint and the log are touched.
void check_outputs_are_no_inputs(const Params &params, int argc, char *argv[]);

#endif
