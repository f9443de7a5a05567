// Operations of the likelihood tree not part of this build yet: per-pattern and per-site outputs.
// Each ends the run with a fatal error naming what is missing; none returns a made-up result.
#include "tree/phylotree.h"

#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

int PhyloTree::getNumLhCat(SiteLoglType) { unavailable("Per-category site likelihoods"); }

double PhyloTree::computePatternLhCat(SiteLoglType) { unavailable("Per-category site likelihoods"); }

void PhyloTree::computePatternLikelihood(double *, double *, double *, SiteLoglType) {
    unavailable("Per-pattern likelihood output");
}

void PhyloTree::computePatternProbabilityCategory(double *, SiteLoglType) {
    unavailable("Per-pattern category probabilities");
}

int PhyloTree::computePatternCategories(IntVector *) { unavailable("Per-pattern mixture categories"); }

void PhyloTree::writeSiteRates(std::ostream &, bool, int) { unavailable("Site-rate output"); }

void PhyloTree::writeSiteLh(std::ostream &, SiteLoglType, int) { unavailable("Site-likelihood output"); }
