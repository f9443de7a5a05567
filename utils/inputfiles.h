// The files a run reads, kept by device and inode as each reader opens them, so that no file
// the run writes, renames or removes is one of them. Every reader of an input opens it through
// the openers below (the gzip input stream, and so the NEXUS reader, records its file itself);
// files of the run's own (its checkpoint, a solver's answer) are read without them.
#ifndef MORVANE_UTILS_INPUTFILES_H
#define MORVANE_UTILS_INPUTFILES_H

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Records `name` (as given) as an input of the run when it reaches an existing file or folder
// not recorded yet; a name of the run's own outputs (record_run_outputs) and a file the run
// wrote itself (record_own_file) are no inputs. Safe from any thread.
void record_input_file(const std::string &name);

// Records `name` as an input that the run reads whole before it writes, which only the files
// of `results` (the results of its own kind) may replace; a later record keeps that.
void record_replaceable_input(const std::string &name, const std::vector<std::string> &results);

// The names of the files the run writes: reading one of them later (a tree file read back) is
// reading the run's own result, not an input.
void record_run_outputs(const std::vector<std::string> &names);

// Notes a file that the run has just written under `name`: read back later, it is no input.
void record_own_file(const std::string &name);

// The name of the recorded input that `name` reaches (another spelling, a link or a hard link
// of it); empty when none. What every removal of a file asks first.
std::string recorded_input_at(const std::string &name);

// As recorded_input_at, for a write or a rename onto `name`: empty too when `name` is one of
// the results that may replace that input.
std::string input_replaced_by(const std::string &name);

// Forgets every recorded input and output (a new run in the same process: the tests).
void forget_recorded_files();

// The opener of every reader of an input: records the file and opens `in` on it; the stream's
// state tells whether it opened.
void open_input_stream(std::ifstream &in, const std::string &name, std::ios::openmode mode = std::ios::in);
// The same for a reader through the C library; null when it cannot be opened.
std::FILE *open_input_cfile(const std::string &name, const char *mode = "r");

#endif
