#include "utils/mpihelper.h"

#ifdef MORVANE_MPI
#include <mpi.h>
#endif

MPIHelper &MPIHelper::getInstance() {
    static MPIHelper instance;
    return instance;
}

void MPIHelper::init(int argc, char *argv[]) {
#ifdef MORVANE_MPI
    int initialized = 0;
    MPI_Initialized(&initialized);
    if (!initialized)
        MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &processID);
    MPI_Comm_size(MPI_COMM_WORLD, &numProcesses);
#else
    (void)argc;
    (void)argv;
    processID = 0;
    numProcesses = 1;
#endif
}

void MPIHelper::finalize() {
#ifdef MORVANE_MPI
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized)
        MPI_Finalize();
#endif
}
