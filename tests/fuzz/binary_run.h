// Running the morvane binary as a user would, for the fuzz modes that fuzz its command line: in
// a fresh folder, in a process group of its own, its console kept in files there.
#ifndef MORVANE_TESTS_FUZZ_BINARY_RUN_H
#define MORVANE_TESTS_FUZZ_BINARY_RUN_H

#include <string>
#include <vector>

namespace fuzz_binary {

// Writes a file; false when it could not be written.
bool write_file(const std::string &path, const std::string &text);

// The fields of the text between separators; a separator at the end ends an empty field.
std::vector<std::string> split_fields(const std::string &text, char separator);

// A fresh folder under /tmp whose name starts with the stem; empty when none could be made.
std::string make_folder(const std::string &stem);

// Runs the binary (this build's morvane, or the one the environment variable MORVANE_FUZZ_BINARY
// names; this build's verrin when the first argument is "verrin") with the other arguments in the folder, then removes the folder. Returns 0 when
// the binary ended with exit code 0, 2 when it ended with exit code 2 and printed a line that
// starts with "ERROR: " on standard error, 3 for exit code 2 without that line, 4 for any other
// exit code, 5 when a run that ended left the lock of its output prefix behind. When the binary
// got a signal, the calling process ends by the same signal. When the caller's alarm rings
// meanwhile, the binary (and its children) are killed first, then the caller ends by the alarm,
// which the driver reports as a hang.
int run_binary(const std::string &folder, const std::vector<std::string> &arguments);

} // namespace fuzz_binary

#endif
