// The Vec8ui instances of the Fitch parsimony kernels (AVX unit).
#include "utils/simd/vec8ui.h"

#include "tree/phylotreepars_fitch.h"

void PhyloTree::setParsimonyKernelAVX() {
    if (pars_cost_matrix) {
        partialParsimonyKernel = &PhyloTree::computePartialParsimonySankoff;
        parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchSankoff;
        return;
    }
    partialParsimonyKernel = &PhyloTree::computePartialParsimonyFastSIMD<Vec8ui>;
    parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchFastSIMD<Vec8ui>;
}
