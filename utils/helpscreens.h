// The help screens: the option overview (short and full), the simulator's section and the
// quick-start guide shown when a command line names no input.
#ifndef MORVANE_UTILS_HELPSCREENS_H
#define MORVANE_UTILS_HELPSCREENS_H

#include <ostream>

// Prints the banner and the option overview and ends the process with exit code 0. The short
// form (full_command false) lists the everyday options of each section and stops before the
// consensus, tree-distance, random-tree and miscellaneous sections; the full form lists every
// option.
[[noreturn]] void usage_morvane(char *argv[], bool full_command);

// Writes the help screen (banner, usage line and option sections) to out.
void print_help_screen(std::ostream &out, bool full_command);

// Writes the simulator's section of the help screen to out; the full form adds the rarer
// simulator options.
void print_kelvar_help(std::ostream &out, bool full_command = false);

// Prints the simulator's section of the option overview and returns.
void usage_kelvar();

// Prints the banner and command-line examples and ends the process with exit code 0.
[[noreturn]] void quickStartGuide();

// Prints the banner and the options of the phylogenetic-diversity analysis and ends the
// process with exit code 0.
[[noreturn]] void usage(char *argv[]);

#endif
