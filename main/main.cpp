// Program entry.
#include <iostream>

#include "utils/mpihelper.h"

int main(int argc, char *argv[]) {
    MPIHelper::getInstance().init(argc, argv);
    if (MPIHelper::getInstance().isMaster())
        std::cout << "Morvane version " << MORVANE_VERSION << std::endl;
    MPIHelper::getInstance().finalize();
    return 0;
}
