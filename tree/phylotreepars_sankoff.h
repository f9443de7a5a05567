// The Sankoff parsimony engine shared by the plain kernels and the vector kernels. A vector of
// a direction holds, for every ordered pattern and every state j of the node below, the least
// cost of that subtree given the node has state j. Patterns are taken in groups of W lanes
// (W = 1 for the plain member): entry (p, j) lives at word ((p / W) * nstates + j) * W + p % W,
// which for W = 1 is the plain row-major layout. Included by one unit per instruction set,
// each instantiating it for its own Unit type only.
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

// Loads and stores as for Fitch, plus the lane-wise unsigned minimum.
template <class Unit> struct SankoffOps : FitchOps<Unit> {
    static constexpr int lanes = FitchOps<Unit>::words;
    static Unit least(Unit a, Unit b) { return min(a, b); }
};
template <> struct SankoffOps<uint32_t> : FitchOps<uint32_t> {
    static constexpr int lanes = 1;
    static uint32_t least(uint32_t a, uint32_t b) { return a < b ? a : b; }
};

// The state code of a leaf in one ordered pattern; the virtual root leaf reads as unknown.
inline int sankoffLeafCode(Alignment *aln, PhyloNode *leaf, size_t ptn) {
    if (leaf->name == ROOT_NAME)
        return aln->STATE_UNKNOWN;
    return aln->ordered_pattern[ptn][leaf->id];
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

template <class Unit> void PhyloTree::sankoffPartial(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    using Ops = SankoffOps<Unit>;
    constexpr int W = Ops::lanes;
    if (dad_branch->computed_flags & PARS_COMPUTED)
        return;
    ASSERT(dad_branch->partial_pars);
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    const int nstates = aln->num_states;
    const size_t nptn = aln->ordered_pattern.size();
    ASSERT(nptn % W == 0);
    const size_t groups = nptn / W;

    std::vector<PhyloNeighbor *> children;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNeighbor *child = static_cast<PhyloNeighbor *>(nei);
        if (!child->node->isLeaf() && !(child->computed_flags & PARS_COMPUTED))
            sankoffPartial<Unit>(child, node);
        children.push_back(child);
    }
    ASSERT(node->degree() >= 3);

    // Leaf children come from the tip cost table, gathered lane by lane into scratch rows.
    size_t leaves = 0;
    for (PhyloNeighbor *child : children)
        leaves += child->node->isLeaf();
    SankoffScratch scratch(leaves * nstates * W);
    const UINT *cost = sankoff_costs;
    UINT *out = dad_branch->partial_pars;
    std::vector<const UINT *> rows(children.size());
    for (size_t g = 0; g < groups; g++) {
        size_t leaf_index = 0;
        for (size_t c = 0; c < children.size(); c++) {
            PhyloNode *child = static_cast<PhyloNode *>(children[c]->node);
            if (child->isLeaf()) {
                UINT *row = scratch.words + leaf_index++ * nstates * W;
                for (int lane = 0; lane < W; lane++) {
                    const UINT *tip = tip_partial_pars + static_cast<size_t>(sankoffLeafCode(aln, child, g * W + lane)) * nstates;
                    for (int j = 0; j < nstates; j++)
                        row[j * W + lane] = tip[j];
                }
                rows[c] = row;
            } else {
                rows[c] = nullptr;
            }
        }
        for (int j = 0; j < nstates; j++) {
            Unit acc = Unit(0u);
            for (size_t c = 0; c < children.size(); c++) {
                if (rows[c]) {
                    acc = acc + Ops::load(rows[c] + j * W);
                    continue;
                }
                const UINT *V = children[c]->partial_pars + g * nstates * W;
                Unit best = Unit(0xFFFFFFFFu);
                for (int k = 0; k < nstates; k++)
                    best = Ops::least(best, Unit(cost[j * nstates + k]) + Ops::load(V + k * W));
                acc = acc + best;
            }
            Ops::store(out + (g * nstates + j) * W, acc);
        }
    }
    dad_branch->computed_flags |= PARS_COMPUTED;
}

template <class Unit>
int PhyloTree::sankoffBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst, UINT *ptn_score) {
    using Ops = SankoffOps<Unit>;
    constexpr int W = Ops::lanes;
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
        sankoffPartial<Unit>(node_branch, node);
    } else if (dad->isLeaf()) {
        leaf = dad;
        other_side = dad_branch;
        sankoffPartial<Unit>(dad_branch, dad);
    } else {
        other_side = node_branch;
        child_side = dad_branch;
        sankoffPartial<Unit>(node_branch, node);
        sankoffPartial<Unit>(dad_branch, dad);
    }

    const int nstates = aln->num_states;
    const size_t nptn = aln->ordered_pattern.size();
    ASSERT(nptn % W == 0);
    const size_t groups = nptn / W;
    const UINT *cost = sankoff_costs;
    SankoffScratch scratch(leaf ? nstates * W : 0);
    // Lane values of the chosen states, for the branch total and the per-pattern scores.
    UINT lane_score[W > 0 ? W : 1], lane_branch[W > 0 ? W : 1];
    uint64_t score = 0, branch_total = 0;
    for (size_t g = 0; g < groups; g++) {
        const UINT *P = other_side->partial_pars + g * nstates * W;
        for (int lane = 0; lane < W; lane++)
            lane_score[lane] = 0xFFFFFFFFu, lane_branch[lane] = 0;
        if (leaf) {
            UINT *row = scratch.words;
            for (int lane = 0; lane < W; lane++) {
                const UINT *tip = tip_partial_pars + static_cast<size_t>(sankoffLeafCode(aln, leaf, g * W + lane)) * nstates;
                for (int j = 0; j < nstates; j++)
                    row[j * W + lane] = tip[j];
            }
            for (int j = 0; j < nstates; j++) {
                UINT total[W > 0 ? W : 1];
                Ops::store(total, Ops::load(row + j * W) + Ops::load(P + j * W));
                for (int lane = 0; lane < W; lane++)
                    if (total[lane] < lane_score[lane]) {
                        lane_score[lane] = total[lane];
                        lane_branch[lane] = row[j * W + lane];
                    }
            }
        } else {
            const UINT *Q = child_side->partial_pars + g * nstates * W;
            for (int i = 0; i < nstates; i++) {
                Unit best = Unit(0xFFFFFFFFu);
                for (int j = 0; j < nstates; j++)
                    best = Ops::least(best, Unit(cost[i * nstates + j]) + Ops::load(Q + j * W));
                UINT total[W > 0 ? W : 1];
                Ops::store(total, best + Ops::load(P + i * W));
                for (int lane = 0; lane < W; lane++)
                    if (total[lane] < lane_score[lane]) {
                        lane_score[lane] = total[lane];
                        // the first child state that reaches the minimum gives the branch's cost
                        const UINT target = total[lane] - P[i * W + lane];
                        for (int j = 0; j < nstates; j++)
                            if (cost[i * nstates + j] + Q[j * W + lane] == target) {
                                lane_branch[lane] = cost[i * nstates + j];
                                break;
                            }
                    }
            }
        }
        for (int lane = 0; lane < W; lane++) {
            const size_t p = g * W + lane;
            const uint64_t weight = pars_pattern_freq[p];
            score += weight * lane_score[lane];
            branch_total += weight * lane_branch[lane];
            if (ptn_score)
                ptn_score[p] = lane_score[lane];
        }
    }
    if (branch_subst)
        *branch_subst = static_cast<int>(branch_total);
    return static_cast<int>(score);
}

template <class VectorClass>
void PhyloTree::computePartialParsimonySankoffSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    sankoffPartial<VectorClass>(dad_branch, dad);
}

template <class VectorClass>
int PhyloTree::computeParsimonyBranchSankoffSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    return sankoffBranch<VectorClass>(dad_branch, dad, branch_subst, nullptr);
}

#endif
