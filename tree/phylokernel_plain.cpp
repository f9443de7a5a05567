// The one-lane instances of the likelihood kernels: the kernels of levels 0 and 1 ("-lk x86"),
// and the reference the vectorised instances are checked against. Also the pieces of the
// kernels that do not depend on the vector type.
#include "utils/simd/vec1d.h"

#include "tree/phylokernelnew.h"
#include "tree/phylokernel_units.h"

// The step and branch kernels, compiled in tree/phylokernelstep_plain.cpp.
MORVANE_STEP_KERNEL_INSTANCES(extern, Vec1d, false);
MORVANE_BRANCH_KERNEL_INSTANCES(extern, Vec1d, false);

// Compiled in tree/phylokernel4_plain.cpp and phylokernel20_plain.cpp.
extern template void bind_state_kernels<Vec1d, false, 4>(PhyloTree &tree, bool site_model);
extern template void bind_state_kernels<Vec1d, false, 20>(PhyloTree &tree, bool site_model);

#include <atomic>

void PhyloTree::setLikelihoodKernelPlain() {
    int family = bindLikelihoodKernels<Vec1d, false>();
    if (family == KERNEL_FAMILY_NONREV)
        bind_nonrev_kernels_plain(*this);
    else
        bind_derivative_kernels_plain(*this, family);
}

void PhyloTree::writeTraversalOrder(std::ostream &out) {
    const bool mem_save = Params::getInstance().lh_mem_save == 1;
    auto label = [](Node *n) { return n->isLeaf() ? n->name : std::to_string(n->id); };
    out << "traversal order:";
    for (TraversalInfo &step : traversal_steps) {
        out << "  " << label(step.dad) << "->" << label(step.dad_branch->node);
        if (mem_save) {
            bool computed = step.dad_branch->computed_bits != 0;
            out << (computed ? " [" : " (") << (lh_slot_pool.findNei(step.dad_branch) - lh_slot_pool.begin())
                << (computed ? "]" : ")");
        }
    }
    out << std::endl;
}

void PhyloTree::warnLikelihoodKernelOnce(int which, const std::string &text) {
    static std::atomic<bool> given[3];
    if (which < 0 || which > 2 || given[which].exchange(true))
        return;
    outWarning(text);
}
