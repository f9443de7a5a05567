// Operations of the likelihood tree not part of this build yet: identical sequences. Each ends
// the run with a fatal error naming what is missing; none returns a made-up result.
#include "tree/phylotree.h"

#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

int PhyloTree::removeIdenticalSeqs(Params &) { unavailable("Removing identical sequences"); }

void PhyloTree::reinsertIdenticalSeqs(Alignment *) { unavailable("Removing identical sequences"); }
