// The Vec4ui instances of the Fitch and Sankoff parsimony kernels (SSE2 unit).
#include "utils/simd/vec4ui.h"

#include "tree/phylotreepars_fitch.h"
#include "tree/phylotreepars_sankoff.h"

void PhyloTree::setParsimonyKernelSSE() {
    if (sankoff_costs) {
        partial_pars_kernel = &PhyloTree::computePartialParsimonySankoffSIMD<Vec4ui>;
        branch_pars_kernel = &PhyloTree::computeParsimonyBranchSankoffSIMD<Vec4ui>;
        return;
    }
    partial_pars_kernel = &PhyloTree::computePartialParsimonyFastSIMD<Vec4ui>;
    branch_pars_kernel = &PhyloTree::computeParsimonyBranchFastSIMD<Vec4ui>;
}
