// The Vec4ui instances of the Fitch and Sankoff parsimony kernels (SSE2 unit).
#include "utils/simd/vec4ui.h"

#include "tree/phylotreepars_fitch.h"
#include "tree/phylotreepars_sankoff.h"

void PhyloTree::setParsimonyKernelSSE() {
    if (pars_cost_matrix) {
        partialParsimonyKernel = &PhyloTree::computePartialParsimonySankoffSIMD<Vec4ui>;
        parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchSankoffSIMD<Vec4ui>;
        return;
    }
    partialParsimonyKernel = &PhyloTree::computePartialParsimonyFastSIMD<Vec4ui>;
    parsimonyBranchKernel = &PhyloTree::computeParsimonyBranchFastSIMD<Vec4ui>;
}
