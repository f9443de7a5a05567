// The one place where a process of this project ends: the executables, the tests and the
// benchmarks link it; library code asks for its end through endProcess (utils/morvaneerror.h),
// so that a death test sees the status and the exit handlers of a real run.
#include <cstdlib>

#include "utils/morvaneerror.h"

void endProcess(ProcessEnd how, int status) {
    if (how == ProcessEnd::finished)
        std::exit(status);
    if (how == ProcessEnd::failed)
        std::quick_exit(status);
    std::_Exit(status);
}
