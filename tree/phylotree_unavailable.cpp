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

void PhyloTree::computePartialParsimonySankoff(PhyloNeighbor *, PhyloNode *) { unavailable("Sankoff parsimony"); }
int PhyloTree::computeParsimonyBranchSankoff(PhyloNeighbor *, PhyloNode *, int *) {
    unavailable("Sankoff parsimony");
}
int PhyloTree::computeParsimonyTree(const char *, Alignment *, int *) { unavailable("The parsimony start tree"); }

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

void PhyloTree::initMarginalAncestralState(std::ostream &, bool &, double *&, int *&) {
    unavailable("Ancestral state reconstruction");
}
void PhyloTree::computeMarginalAncestralState(PhyloNeighbor *, PhyloNode *, double *, int *) {
    unavailable("Ancestral state reconstruction");
}
void PhyloTree::computeSubtreeAncestralState(PhyloNeighbor *, PhyloNode *, double *, int *) {
    unavailable("Ancestral state reconstruction");
}
void PhyloTree::writeMarginalAncestralState(std::ostream &, PhyloNode *, double *, int *) {
    unavailable("Ancestral state reconstruction");
}
void PhyloTree::endMarginalAncestralState(bool, double *&, int *&) { unavailable("Ancestral state reconstruction"); }

double PhyloTree::optimizeRootPosition(int, bool, double) { unavailable("The root position search"); }
double PhyloTree::testRootPosition(bool, double, IntVector &, std::string) { unavailable("The root position test"); }

NNIMove PhyloTree::getBestNNIForBran(PhyloNode *, PhyloNode *, NNIMove *) { unavailable("NNI evaluation"); }
void PhyloTree::doNNI(NNIMove &, bool) { unavailable("NNI moves"); }
void PhyloTree::changeNNIBrans(NNIMove &) { unavailable("NNI moves"); }

void PhyloTree::prepareToComputeDistances() { unavailable("Maximum-likelihood distances"); }
bool PhyloTree::hasMatrixOfConvertedSequences() const { return false; }
size_t PhyloTree::getConvertedSequenceLength() const { return 0; }
const char *PhyloTree::getConvertedSequenceByNumber(int) const { return nullptr; }
const int *PhyloTree::getConvertedSequenceFrequencies() const { return nullptr; }
const int *PhyloTree::getConvertedSequenceNonConstFrequencies() const { return nullptr; }
int PhyloTree::getSumOfFrequenciesForSitesWithConstantState(int) const {
    unavailable("Maximum-likelihood distances");
}
// Nothing to release until distances can be computed.
void PhyloTree::doneComputingDistances() {}
double PhyloTree::computeDist(int, int, double, double &) { unavailable("Maximum-likelihood distances"); }
double PhyloTree::computeDist(int, int, double) { unavailable("Maximum-likelihood distances"); }

int PhyloTree::testNumThreads() { unavailable("The automatic thread count (-T AUTO)"); }
int PhyloTree::testAllBranches(int, double, double *, int, int, bool, bool, PhyloNode *, PhyloNode *) {
    unavailable("Branch tests");
}
void PhyloTree::computeSiteConcordance(Branch &, int, int *) { unavailable("Site concordance factors"); }
void PhyloTree::computeAncestralSiteConcordance(Branch &, int, int *) { unavailable("Site concordance factors"); }
int PhyloTree::removeIdenticalSeqs(Params &) { unavailable("Removing identical sequences"); }
void PhyloTree::reinsertIdenticalSeqs(Alignment *) { unavailable("Removing identical sequences"); }
int PhyloTree::setParsimonyBranchLengths() { unavailable("Parsimony branch lengths"); }
