// Entry of the stand-alone verrin executable.
#include "verrin/ferrow/driver.h"

int main(int argc, char **argv) {
    verrin::Params params;
    verrin::parseArg(argc, argv, params);
    verrin::runVerrin(params);
    return 0;
}
