// Operations of the likelihood tree not part of this build yet: the ancestral states of a
// subtree. Each ends the run with a fatal error naming
// what is missing; none returns a made-up result.
#include "tree/phylotree.h"

#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

void PhyloTree::computeSubtreeAncestralState(PhyloNeighbor *, PhyloNode *, double *, int *) {
    unavailable("Ancestral state reconstruction");
}


