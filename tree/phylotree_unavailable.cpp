// Operations of the likelihood tree whose analyses are not part of this build yet. Each ends
// the run with a fatal error naming what is missing; none returns a made-up result.
#include "tree/phylotree.h"

#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

void PhyloTree::computeAncestralSiteConcordance(Branch &, int, GeneratorStream *) {
    unavailable("Likelihood-based site concordance factors");
}
