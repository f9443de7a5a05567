// The simulator mode of the fuzz driver: the morvane binary run as a user would, with
// mutated simulator options and small trees. An input is one line of tab-separated fields:
// the Newick tree, then the words that follow "--kelvar out -t t.nwk" on the command line.
#ifndef MORVANE_TESTS_FUZZ_KELVAR_FUZZ_H
#define MORVANE_TESTS_FUZZ_KELVAR_FUZZ_H

#include <random>
#include <string>

namespace kelvar_fuzz {

// One input: a tree and options drawn from a small corpus and mutated.
std::string mutate(std::mt19937_64 &rng);

// Runs the binary on the input in a fresh folder, in a child process of this one, and returns
// 0 when it ended with exit code 0, 2 when it ended with exit code 2 and printed a line that
// starts with "ERROR:" on standard error, 3 for exit code 2 without that line, 4 for any other
// exit code, 5 when a run that ended left the lock of its output prefix behind; it
// ends this process with the binary's signal when the binary got one. When this process's
// alarm rings, the binary (and its children) are killed first, then this process ends by the
// alarm, which the driver reports as a hang.
int run(const std::string &input);

} // namespace kelvar_fuzz

#endif
