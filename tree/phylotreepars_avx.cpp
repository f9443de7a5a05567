// The Vec8ui instances of the Fitch and Sankoff parsimony kernels (AVX unit).
#include "utils/simd/vec8ui.h"

#include "tree/phylotreepars_fitch.h"
#include "tree/phylotreepars_sankoff.h"

void PhyloTree::setParsimonyKernelAVX() {
    if (sankoff_costs) {
        partial_pars_kernel = &PhyloTree::computePartialParsimonySankoffSIMD<Vec8ui>;
        branch_pars_kernel = &PhyloTree::computeParsimonyBranchSankoffSIMD<Vec8ui>;
        return;
    }
    partial_pars_kernel = &PhyloTree::computePartialParsimonyFastSIMD<Vec8ui>;
    branch_pars_kernel = &PhyloTree::computeParsimonyBranchFastSIMD<Vec8ui>;
}
