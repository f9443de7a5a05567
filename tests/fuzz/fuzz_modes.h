// Fuzz modes kept beside the driver (tests/fuzz/fuzz_driver.cpp): each makes its inputs from
// the run's random stream and runs one input in the driver's child process.
#ifndef MORVANE_TESTS_FUZZ_FUZZ_MODES_H
#define MORVANE_TESTS_FUZZ_FUZZ_MODES_H

#include <string>
#include <vector>

struct FuzzMode {
    const char *name;
    // The inputs are mutations of the seeds, with the tokens as insertions (as the driver's own
    // modes are made).
    std::vector<const char *> seeds, tokens;
    // In the child: 0 when the input was accepted; a refusal ends the process itself.
    int (*run)(const std::string &text);
};

// The modes of the input-file fuzzing: "datefile" (dating's date files) and "prabmatrix"
// (Tavrin's presence-absence matrices).
const std::vector<FuzzMode> &input_file_fuzz_modes();

#endif
