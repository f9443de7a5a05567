// The Vec8ui instances of the Fitch and Sankoff parsimony kernels (AVX unit).
#include "utils/simd/vec8ui.h"

#include "tree/phylotreepars_fitch.h"
#include "tree/phylotreepars_sankoff.h"

void PhyloTree::setParsimonyKernelAVX() {
    if (pars_cost_matrix) {
        partialParsimonyKernel = &PhyloTree::computePartialParsimonySankoffSIMD<Vec8ui>;
        parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchSankoffSIMD<Vec8ui>;
        return;
    }
    partialParsimonyKernel = &PhyloTree::computePartialParsimonyFastSIMD<Vec8ui>;
    parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchFastSIMD<Vec8ui>;
}
