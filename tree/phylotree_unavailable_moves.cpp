// Operations of the likelihood tree not part of this build yet: tree moves, branch tests,
// ancestral states, root search and the thread-count test. Each ends the run with a fatal error
// naming what is missing; none returns a made-up result.
#include "tree/phylotree.h"

#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

void PhyloTree::computeMarginalAncestralState(PhyloNeighbor *, PhyloNode *, double *, int *) {
    unavailable("Ancestral state reconstruction");
}

void PhyloTree::computeSubtreeAncestralState(PhyloNeighbor *, PhyloNode *, double *, int *) {
    unavailable("Ancestral state reconstruction");
}

double PhyloTree::optimizeRootPosition(int, bool, double) { unavailable("The root position search"); }

double PhyloTree::testRootPosition(bool, double, IntVector &, std::string) { unavailable("The root position test"); }

int PhyloTree::testNumThreads() { unavailable("The automatic thread count (-T AUTO)"); }


