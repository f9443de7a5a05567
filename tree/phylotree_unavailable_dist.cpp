// Operations of the likelihood tree not part of this build yet: maximum-likelihood distances. Each
// ends the run with a fatal error naming what is missing; none returns a made-up result.
#include "tree/phylotree.h"

#include "utils/tools.h"

namespace {
[[noreturn]] void unavailable(const char *what) {
    outError(std::string(what) + " is not available in this build");
    std::abort();
}
} // namespace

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
