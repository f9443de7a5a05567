// Fitch parsimony of the likelihood tree: the block pool, the plain kernels, the choice of the
// vector members and the entry points that call whichever kernel pair is installed.
#include <algorithm>
#include <iostream>

#include "tree/kernels/parsimonykernels.h"
#include "tree/phylotreepars_fitch.h"
#include "tree/phylotreepars_sankoff.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"

namespace {
// Rounds n up to a multiple: 10 with multiple 8 gives 17 / 8 * 8 = 16.
size_t pars_round_up(size_t n, size_t multiple) { return (n + multiple - 1) / multiple * multiple; }
size_t pars_padding() {
    // Padding counted in 32-bit entries: 16 above level 8, 8 at levels 7 and 8, 4 below.
    int level = kernel_config().level;
    return level > 8 ? 16 : (level >= 7 ? 8 : 4);
}
} // namespace

// The one-word kernels: the plain member's, built at baseline flags.
ParsimonyTable simd_sse2::parsimony_kernels_plain() { return parsimony_table<uint32_t>(); }

namespace {
// A vector member: the tree's side here, the kernels of its width's unit through their table.
template <class Width> void install_parsimony_width(PhyloTree &tree) {
    // The tree's side computes block offsets from Width::words, so a table built for another width
    // would read and write at the wrong places.
    ASSERT(Width::kernels().words == Width::words);
    // The choice is made once, at installation, so sankoff_costs must be set before this runs.
    if (tree.sankoff_costs) {
        tree.partial_pars_kernel = &PhyloTree::computePartialParsimonySankoffSIMD<Width>;
        tree.branch_pars_kernel = &PhyloTree::computeParsimonyBranchSankoffSIMD<Width>;
        return;
    }
    tree.partial_pars_kernel = &PhyloTree::computePartialParsimonyFastSIMD<Width>;
    tree.branch_pars_kernel = &PhyloTree::computeParsimonyBranchFastSIMD<Width>;
}
} // namespace

void PhyloTree::setParsimonyKernelSSE() { install_parsimony_width<SSE2Parsimony>(*this); }

void PhyloTree::setParsimonyKernelAVX() { install_parsimony_width<AVXParsimony>(*this); }

// The largest state count of the alignment sets the row stride of every block, so partitions with
// fewer states share the same layout.
int PhyloTree::getParsimonyNumStates() { return aln->getMaxNumStates(); }

// A block of pool size but outside the pool; the caller owns it, and its contents start out
// undefined.
UINT *PhyloTree::newBitsBlock() { return aligned_alloc<UINT>(getBitsBlockSize()); }

void PhyloTree::initializeAllPartialPars() {
    // Allocated on the first call and then kept. The padding leaves room for whole vectors at the
    // end: 1001 patterns at level 7 get 1008 entries.
    if (!pars_pattern_freq)
        pars_pattern_freq = aligned_alloc<UINT>(pars_round_up(
            std::max(static_cast<size_t>(aln->getNPattern()), aln->ordered_pattern.size()), pars_padding()));
    int index = 0;
    initializeAllPartialPars(index, nullptr, nullptr);
    // The branches may now point to other blocks, so results marked as computed no longer belong
    // to them.
    clearAllPartialLH(false);
}

// Deals out pool blocks, two per branch, one for each direction. The call without a node starts at
// the root and resets index, whatever the caller passed.
void PhyloTree::initializeAllPartialPars(int &index, PhyloNode *node, PhyloNode *dad) {
    size_t block = getBitsBlockSize();
    if (!node) {
        node = static_cast<PhyloNode *>(root);
        // An existing pool is reused, and only the branch pointers are dealt anew.
        if (!partial_pars_pool) {
            size_t words = parsimonyPoolWords();
            if (verbose_mode > VB_MED)
                std::cout << "Allocating " << 4 * words << " bytes for partial parsimony vectors" << std::endl;
            partial_pars_pool = aligned_alloc<UINT>(words);
            if (!partial_pars_pool)
                outError("Not enough memory for partial parsimony vectors");
            // The tip block lies just behind the parsimonyBlockCount() blocks meant for branches.
            tip_partial_pars = partial_pars_pool + parsimonyBlockCount() * block;
        }
        index = 0;
    }
    if (dad) {
        // The first branch visited gets blocks 0 and 1, the next 2 and 3. Even blocks describe the
        // side away from the root, odd ones the side towards it.
        dad->findNeighbor(node)->partial_pars = partial_pars_pool + static_cast<size_t>(index) * block;
        node->findNeighbor(dad)->partial_pars = partial_pars_pool + static_cast<size_t>(index + 1) * block;
        index += 2;
    }
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            initializeAllPartialPars(index, static_cast<PhyloNode *>(nei->node), node);
}

void PhyloTree::computePartialParsimony(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    (this->*partial_pars_kernel)(dad_branch, dad);
}

// Returns the score of the whole tree; branch_subst, which may be null, receives the changes on
// this branch alone in the Fitch kernels. A kernel pair must be installed first.
int PhyloTree::computeParsimonyBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    return (this->*branch_pars_kernel)(dad_branch, dad, branch_subst);
}

int PhyloTree::computeParsimony() {
    PhyloNode *r = static_cast<PhyloNode *>(root);
    // The Fitch score is the same at whichever branch it is taken, so the root's first branch will
    // do.
    return computeParsimonyBranch(static_cast<PhyloNeighbor *>(r->neighbors[0]), r, nullptr);
}

void PhyloTree::computePartialParsimonyFast(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    fitchPartial<PlainParsimony>(dad_branch, dad);
}

int PhyloTree::computeParsimonyBranchFast(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    return fitchBranch<PlainParsimony>(dad_branch, dad, branch_subst);
}

// Fills the vectors of both directions on every branch. The flags spare finished ones, and the
// Fitch kernels compute any missing inputs themselves, so the visiting order does not affect the
// result.
void PhyloTree::computeAllPartialPars(PhyloNode *node, PhyloNode *dad) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNode *child = static_cast<PhyloNode *>(nei->node);
        PhyloNeighbor *down = static_cast<PhyloNeighbor *>(nei);
        if (!(down->computed_flags & PARS_COMPUTED))
            computePartialParsimony(down, node);
        PhyloNeighbor *up = child->findNeighbor(node);
        if (!(up->computed_flags & PARS_COMPUTED))
            computePartialParsimony(up, child);
        computeAllPartialPars(child, node);
    }
}

// Computes, for each branch below dad, the vector of the side facing dad. A child's vector draws
// on its parent's, hence parent first. dad must be a neighbour of node.
void PhyloTree::computeReversePartialParsimony(PhyloNode *node, PhyloNode *dad) {
    PhyloNeighbor *node_nei = node->findNeighbor(dad);
    ASSERT(node_nei);
    // The Fitch kernels return at once if PARS_COMPUTED is set, so stale flags must be cleared
    // before this walk.
    computePartialParsimony(node_nei, node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            computeReversePartialParsimony(static_cast<PhyloNode *>(nei->node), node);
}
