// The Vec4ui instances of the Fitch parsimony kernels (SSE2 unit).
#include "utils/simd/vec4ui.h"

#include "tree/phylotreepars_fitch.h"

void PhyloTree::setParsimonyKernelSSE() {
    if (pars_cost_matrix) {
        partialParsimonyKernel = &PhyloTree::computePartialParsimonySankoff;
        parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchSankoff;
        return;
    }
    partialParsimonyKernel = &PhyloTree::computePartialParsimonyFastSIMD<Vec4ui>;
    parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchFastSIMD<Vec4ui>;
}
