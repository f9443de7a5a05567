// Entry of the stand-alone verrin executable.
#include "utils/exithandler.h"
#include "utils/morvaneerror.h"
#include "verrin/ferrow/driver.h"
#include "verrin/utils/tools.h"

#include <cstdlib>

int main(int argc, char **argv) {
    // a full disk (or a file-size limit) is reported by the writer that meets it
    catch_file_size_signal();
    // a run stopped from outside leaves no unfinished temporary file behind
    install_termination_handler();
    // a refusal, a help screen or a finished mode ends here: the library only throws it
    try {
        verrin::Params params;
        verrin::parseArg(argc, argv, params);
        verrin::runVerrin(params);
        return 0;
    } catch (const MorvaneError &error) {
        return verrin::reportError(error);
    }
}
