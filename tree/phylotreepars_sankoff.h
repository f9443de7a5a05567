// The tree's side of Sankoff parsimony, shared by every width: it walks the tree, gathers each
// node's children and the leaves' state codes and hands the loops over pattern groups to the
// kernels of the width (tree/kernels/parsimonytable.h). A vector of a direction holds, for every
// ordered pattern and every state j of the node below, the least cost of that subtree given
// the node has state j. Patterns are taken in groups of W lanes (W = 1 for the plain member):
// entry (p, j) lives at word ((p / W) * nstates + j) * W + p % W, which for W = 1 is the plain
// row-major layout. Baseline code only.
#ifndef MORVANE_TREE_PHYLOTREEPARS_SANKOFF_H
#define MORVANE_TREE_PHYLOTREEPARS_SANKOFF_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "tree/phylotreepars_fitch.h"
#include "utils/alignedalloc.h"
#include "utils/tools.h"

// The value of `tip_tables_computed` that marks the Sankoff tip cost table as filled.
const int SANKOFF_TIPS_COMPUTED = 2;

namespace {

// The state code of a leaf in every ordered pattern; the virtual root leaf reads as unknown.
inline void sankoffLeafCodes(Alignment *aln, PhyloNode *leaf, int *codes) {
    const size_t nptn = aln->ordered_pattern.size();
    if (leaf->name == ROOT_NAME) {
        for (size_t p = 0; p < nptn; p++)
            codes[p] = aln->STATE_UNKNOWN;
        return;
    }
    for (size_t p = 0; p < nptn; p++)
        codes[p] = aln->ordered_pattern[p][leaf->id];
}

// Scratch rows of one call, freed on every return path.
struct SankoffScratch {
    UINT *words = nullptr;
    explicit SankoffScratch(size_t n) : words(n ? aligned_alloc<UINT>(n) : nullptr) {}
    ~SankoffScratch() { std::free(words); }
    SankoffScratch(const SankoffScratch &) = delete;
    SankoffScratch &operator=(const SankoffScratch &) = delete;
};

} // namespace

template <class Width> void PhyloTree::sankoffPartial(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    constexpr int W = Width::words;
    if (dad_branch->computed_flags & PARS_COMPUTED)
        return;
    ASSERT(dad_branch->partial_pars);
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    const int nstates = aln->num_states;
    const size_t nptn = aln->ordered_pattern.size();
    ASSERT(nptn % W == 0);

    std::vector<PhyloNeighbor *> children;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNeighbor *child = static_cast<PhyloNeighbor *>(nei);
        if (!child->node->isLeaf() && !(child->computed_flags & PARS_COMPUTED))
            sankoffPartial<Width>(child, node);
        children.push_back(child);
    }
    ASSERT(node->degree() >= 3);

    // Leaf children come from the tip cost table, gathered lane by lane into scratch rows.
    size_t leaves = 0;
    for (PhyloNeighbor *child : children)
        leaves += child->node->isLeaf();
    SankoffScratch scratch(leaves * nstates * W);
    std::vector<int> codes(leaves * nptn);
    std::vector<SankoffChild> inputs(children.size());
    size_t leaf_index = 0;
    for (size_t c = 0; c < children.size(); c++) {
        PhyloNode *child = static_cast<PhyloNode *>(children[c]->node);
        if (child->isLeaf()) {
            int *leaf_codes = codes.data() + leaf_index++ * nptn;
            sankoffLeafCodes(aln, child, leaf_codes);
            inputs[c].leaf_codes = leaf_codes;
        } else {
            inputs[c].partial = children[c]->partial_pars;
        }
    }
    std::vector<const UINT *> rows(children.size());
    SankoffPartialCall call;
    call.cost = sankoff_costs;
    call.tip = tip_partial_pars;
    call.nstates = static_cast<size_t>(nstates);
    call.groups = nptn / W;
    call.children = inputs.data();
    call.nchildren = inputs.size();
    call.rows = rows.data();
    call.scratch = scratch.words;
    call.out = dad_branch->partial_pars;
    Width::kernels().sankoff_partial(call);
    dad_branch->computed_flags |= PARS_COMPUTED;
}

template <class Width>
int PhyloTree::sankoffBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst, UINT *ptn_score) {
    constexpr int W = Width::words;
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    ASSERT(node_branch);
    // The pool comes first: the tip table lives at its end.
    if (!partial_pars_pool)
        initializeAllPartialPars();
    if (!(tip_tables_computed & SANKOFF_TIPS_COMPUTED))
        computeTipPartialParsimony();

    // Orientation: the leaf end (if any) is read from the tip table; other_side is the vector
    // of the subtree at the other end, seen across the branch. With two inner ends the dad
    // side takes the parent's role in cost[parent][child].
    PhyloNode *leaf = nullptr;
    PhyloNeighbor *other_side = nullptr, *child_side = nullptr;
    if (node->isLeaf()) {
        leaf = node;
        other_side = node_branch;
        sankoffPartial<Width>(node_branch, node);
    } else if (dad->isLeaf()) {
        leaf = dad;
        other_side = dad_branch;
        sankoffPartial<Width>(dad_branch, dad);
    } else {
        other_side = node_branch;
        child_side = dad_branch;
        sankoffPartial<Width>(node_branch, node);
        sankoffPartial<Width>(dad_branch, dad);
    }

    const int nstates = aln->num_states;
    const size_t nptn = aln->ordered_pattern.size();
    ASSERT(nptn % W == 0);
    SankoffScratch scratch(leaf ? nstates * W : 0);
    std::vector<int> codes(leaf ? nptn : 0);
    if (leaf)
        sankoffLeafCodes(aln, leaf, codes.data());
    SankoffBranchCall call;
    call.cost = sankoff_costs;
    call.tip = tip_partial_pars;
    call.nstates = static_cast<size_t>(nstates);
    call.groups = nptn / W;
    call.leaf_codes = leaf ? codes.data() : nullptr;
    call.other_side = other_side->partial_pars;
    call.child_side = child_side ? child_side->partial_pars : nullptr;
    call.pattern_freq = pars_pattern_freq;
    call.scratch = scratch.words;
    call.ptn_score = ptn_score;
    uint64_t branch_total = 0;
    const uint64_t score = Width::kernels().sankoff_branch(call, branch_total);
    if (branch_subst)
        *branch_subst = static_cast<int>(branch_total);
    return static_cast<int>(score);
}

template <class Width>
void PhyloTree::computePartialParsimonySankoffSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    sankoffPartial<Width>(dad_branch, dad);
}

template <class Width>
int PhyloTree::computeParsimonyBranchSankoffSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    return sankoffBranch<Width>(dad_branch, dad, branch_subst, nullptr);
}

#endif
