// The Vec8ui instances of the Fitch and Sankoff parsimony kernels (AVX unit).
#include "utils/simd/vec8ui.h"

#include "tree/phylotreepars_fitch.h"
#include "tree/phylotreepars_sankoff.h"
#include "tree/phylokernel_units.h"

void simd_avx::bind_parsimony_unit(PhyloTree &tree) {
    if (tree.sankoff_costs) {
        tree.partial_pars_kernel = &PhyloTree::computePartialParsimonySankoffSIMD<Vec8ui>;
        tree.branch_pars_kernel = &PhyloTree::computeParsimonyBranchSankoffSIMD<Vec8ui>;
        return;
    }
    tree.partial_pars_kernel = &PhyloTree::computePartialParsimonyFastSIMD<Vec8ui>;
    tree.branch_pars_kernel = &PhyloTree::computeParsimonyBranchFastSIMD<Vec8ui>;
}
