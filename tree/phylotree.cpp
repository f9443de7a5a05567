#include "tree/phylotree.h"

#include "utils/params.h"
#include "utils/tools.h"

PhyloTree::PhyloTree() : MTree(), aln(nullptr), vector_size(1) {
    if (!params)
        params = &Params::getInstance();
}

PhyloTree::PhyloTree(Alignment *alignment) : PhyloTree() { aln = alignment; }

PhyloTree::~PhyloTree() {}

void PhyloTree::clearAllPartialLH(bool make_null) {}

double PhyloTree::computeLikelihood(double *pattern_lh, bool save_log_value) {
    outError("Tree likelihood evaluation is not available in this build");
    return 0.0;
}

void PhyloTree::convertToRooted() {
    outError("Rooting a tree for a non-reversible model is not available in this build");
}
