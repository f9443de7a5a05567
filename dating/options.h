// The dating code's command line: single-letter options into a parameter record.
#ifndef MORVANE_DATING_OPTIONS_H
#define MORVANE_DATING_OPTIONS_H

#include "dating/records.h"

namespace lsd {

Pr *getOptions(int argc, char **argv);
Pr *getCommandLine(int argc, char **argv);

} // namespace lsd

#endif
