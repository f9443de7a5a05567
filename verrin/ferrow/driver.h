// The library's own command line: parsing into a parameter record, help and example
// screens, the banner, and one complete run.
#ifndef MORVANE_VERRIN_FERROW_DRIVER_H
#define MORVANE_VERRIN_FERROW_DRIVER_H

#include <ostream>

#include "verrin/utils/params.h"

namespace verrin {

// Returns only when every argument was accepted; any error ends the process with status 2.
void parseArg(int argc, char **argv, Params &params);

// One complete run; an error ends the process with status 2.
void runVerrin(Params &params);

// Both print to standard output and end the process with status 0.
[[noreturn]] void usage_verrin();
[[noreturn]] void quickStartGuide();

std::ostream &printCopyright(std::ostream &out);

} // namespace verrin

#endif
