// Program entry.
#include "main/startup.h"
#include "utils/banner.h"

int main(int argc, char *argv[]) {
#ifdef MORVANE_MPI
    banner_names_mpi = true;
#endif
    return morvane_main(argc, argv);
}
