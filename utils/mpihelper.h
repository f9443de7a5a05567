// Process-wide access to MPI: rank, number of processes and messages. In the single-process
// build it behaves as a run of one process. The header stays free of MPI types so that the
// rest of the program never includes MPI itself.
#ifndef MORVANE_UTILS_MPIHELPER_H
#define MORVANE_UTILS_MPIHELPER_H

class MPIHelper {
public:
    static MPIHelper &getInstance();

    void init(int argc, char *argv[]);
    void finalize();

    int getProcessID() const { return processID; }
    int getNumProcesses() const { return numProcesses; }
    bool isMaster() const { return processID == 0; }

private:
    MPIHelper() = default;
    int processID = 0;
    int numProcesses = 1;
};

#endif
