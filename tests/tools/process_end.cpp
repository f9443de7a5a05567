// The process end of the test executables and the benchmarks, as the program's entry ends it:
// a death test sees the status and the exit handlers of a real run.
#include <cstdlib>

#include "utils/morvaneerror.h"

void endProcess(ProcessEnd how, int status) {
    if (how == ProcessEnd::finished)
        std::exit(status);
    if (how == ProcessEnd::failed)
        std::quick_exit(status);
    std::_Exit(status);
}
