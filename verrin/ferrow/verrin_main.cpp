// Entry of the stand-alone verrin executable.
#include "utils/morvaneerror.h"
#include "verrin/ferrow/driver.h"

int main(int argc, char **argv) {
    // a help screen or a finished mode ends here, as the program's own entry ends them
    return run_as_entry([&] {
        verrin::Params params;
        verrin::parseArg(argc, argv, params);
        verrin::runVerrin(params);
        return 0;
    });
}
