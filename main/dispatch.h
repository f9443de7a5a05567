// The command dispatch: after the start-up, exactly one analysis or stand-alone command runs,
// chosen from the settings by a fixed order of tests.
#ifndef MORVANE_MAIN_DISPATCH_H
#define MORVANE_MAIN_DISPATCH_H

#include "utils/params.h"

class Checkpoint;

// Runs the one command the settings ask for. The checkpoint stays the caller's.
void dispatch_command(Params &params, Checkpoint *checkpoint);

#endif
