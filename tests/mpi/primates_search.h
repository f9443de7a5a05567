// The search tree that the MPI tests build on every rank: the primate alignment with a fixed
// start tree, and the rank of this process.
#ifndef MORVANE_TESTS_MPI_PRIMATES_SEARCH_H
#define MORVANE_TESTS_MPI_PRIMATES_SEARCH_H

#include "tests/tree/morvanetree_fixtures.h"
#include "utils/mpihelper.h"

namespace mpi_test {

inline const char *primatesTree() {
    return "(Tarsius_syrichta,Lemur_catta,(Homo_sapiens,(Pan,(Gorilla,(Pongo,(Hylobates,(Macaca_fuscata,(M_mulatta,"
           "(M_fascicularis,(M_sylvanus,Saimiri_sciureus))))))))));";
}

inline Alignment *primates() { return phylotree_test::readAlignment("mb_primates.phy"); }

inline int rank() { return MPIHelper::getInstance().getProcessID(); }
inline int processes() { return MPIHelper::getInstance().getNumProcesses(); }

} // namespace mpi_test

#endif
