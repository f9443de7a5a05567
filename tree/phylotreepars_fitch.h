// The tree's side of Fitch parsimony, shared by every width: it walks the tree, fills the leaf
// blocks and hands each node's loop over blocks to the kernels of the width (tree/kernels/parsimonytable.h),
// which their own unit compiles. A block row is one unit of W 32-bit words (32 W sites); the same
// code runs for every width, so all members give the same score. Baseline code only.
#ifndef MORVANE_TREE_PHYLOTREEPARS_FITCH_H
#define MORVANE_TREE_PHYLOTREEPARS_FITCH_H

#include <cstdint>
#include <utility>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "tree/kernels/parsimonytable.h"
#include "tree/kernels/phylokernel_units.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

// One width of the parsimony kernels: its 32-bit words per unit and the table its unit hands
// over, fetched once.
template <int WORDS, ParsimonyTable (*UNIT)()> struct ParsimonyWidth {
    static constexpr int words = WORDS;
    static const ParsimonyTable &kernels() {
        static const ParsimonyTable table = UNIT();
        return table;
    }
};
// The plain one-word member (levels 0 and 1), the SSE2 and the AVX members.
using PlainParsimony = ParsimonyWidth<1, &simd_sse2::parsimony_kernels_plain>;
using SSE2Parsimony = ParsimonyWidth<4, &simd_sse2::parsimony_kernels>;
using AVXParsimony = ParsimonyWidth<8, &simd_avx::parsimony_kernels>;

namespace {

// Calls add(s) for every state the leaf code allows. A sampled PoMo state becomes the fixed
// state of its dominant allele (frequency above 3/4) or unknown, in every member alike.
template <class Add> void fitchLeafStates(Alignment *aln, int nstates, int state, Add add) {
    if (aln->seq_type == PML::SEQ_POMO && state >= nstates && state < aln->STATE_UNKNOWN) {
        size_t entry = static_cast<size_t>(state - nstates);
        ASSERT(entry < aln->pomo_sampled_states.size());
        uint32_t code = aln->pomo_sampled_states[entry];
        int first = code & 3, second = (code >> 16) & 3;
        double first_count = (code >> 2) & 0x3FFF, second_count = code >> 18;
        double f = first_count / (first_count + second_count);
        if (f < 0.25)
            state = second;
        else if (f > 0.75)
            state = first;
        else
            state = aln->STATE_UNKNOWN;
    }
    switch (aln->seq_type) {
    case PML::SEQ_DNA:
        if (state < 4) {
            add(state);
        } else if (state == aln->STATE_UNKNOWN) {
            for (int s = 0; s < 4; s++)
                add(s);
        } else {
            state -= 3;
            ASSERT(state < 15);
            for (int s = 0; s < 4; s++)
                if (state & (1 << s))
                    add(s);
        }
        break;
    case PML::SEQ_PROTEIN:
        if (state < 20) {
            add(state);
        } else if (state == aln->STATE_UNKNOWN) {
            for (int s = 0; s < 20; s++)
                add(s);
        } else {
            ASSERT(state < 23);
            static const int pairs[3] = {2, 5, 9};
            add(pairs[state - 20]);
            add(pairs[state - 20] + 1);
        }
        break;
    default:
        if (state < aln->num_states) {
            add(state);
        } else if (state == aln->STATE_UNKNOWN) {
            for (int s = 0; s < aln->num_states; s++)
                add(s);
        } else {
            ASSERT(0);
        }
    }
}

// Whether a block loop is worth a parallel region: the plain member by work per call, the
// vector members by blocks per thread.
inline bool fitchParallel(int W, int nstates, size_t nsites, size_t nblocks, int num_threads) {
    if (W == 1)
        return nstates == 4 ? nsites > 6400 : nblocks > static_cast<size_t>(800 / nstates);
    return nblocks > static_cast<size_t>(10 * (num_threads > 1 ? num_threads : 1));
}

} // namespace

template <class Width> void PhyloTree::fitchLeaf(PhyloNode *node, UINT *block) {
    constexpr int W = Width::words;
    const int nstates = getParsimonyNumStates();
    const size_t nsites = static_cast<size_t>(aln->parsimony_site_count > 0 ? aln->parsimony_site_count : 0);
    const size_t nblocks = (nsites + 32 * W - 1) / (32 * W);
    for (size_t w = 0; w < nblocks * nstates * W; w++)
        block[w] = 0;
    const int row = node->id;
    // The ordered patterns are runs, one per partition, each decoded with the sequence type
    // and states of its own partition.
    std::vector<std::pair<Alignment *, size_t>> runs;
    if (aln->isSuperAlignment())
        for (Alignment *part : static_cast<SuperAlignment *>(aln)->partitions)
            runs.push_back({part, part->ordered_pattern.size()});
    else
        runs.push_back({aln, aln->ordered_pattern.size()});
    size_t site = 0, start_pos = 0;
    for (auto &run : runs) {
        Alignment *part = run.first;
        const int part_states = aln->isSuperAlignment() ? part->num_states : nstates;
        for (size_t p = start_pos; p < start_pos + run.second; p++) {
            const Pattern &pat = aln->ordered_pattern[p];
            int state = pat[row];
            for (int f = 0; f < pat.frequency; f++, site++) {
                size_t b = site / (32 * W), within = site % (32 * W);
                UINT *base = block + b * nstates * W + within / 32;
                UINT bit = 1u << (within % 32);
                fitchLeafStates(part, part_states, state, [&](int s) { base[s * W] |= bit; });
            }
        }
        start_pos += run.second;
    }
    if (W == 1)
        ASSERT(site == nsites);
    else
        ASSERT(start_pos == aln->ordered_pattern.size());
    // Padding sites allow state 0 in every leaf, so they never cost anything.
    for (size_t pad = site; pad < nblocks * 32 * W; pad++) {
        size_t b = pad / (32 * W), within = pad % (32 * W);
        block[b * nstates * W + within / 32] |= 1u << (within % 32);
    }
}

template <class Width> void PhyloTree::fitchPartial(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    constexpr int W = Width::words;
    if (dad_branch->computed_flags & PARS_COMPUTED)
        return;
    dad_branch->computed_flags |= PARS_COMPUTED;
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    const int nstates = getParsimonyNumStates();
    const size_t nsites = static_cast<size_t>(aln->parsimony_site_count > 0 ? aln->parsimony_site_count : 0);
    const size_t nblocks = (nsites + 32 * W - 1) / (32 * W);
    UINT *out = dad_branch->partial_pars;
    const size_t score_at = nblocks * nstates * W;

    if (node->name == ROOT_NAME) {
        ASSERT(dad);
        for (size_t w = 0, size = getBitsBlockSize(); w < size; w++)
            out[w] = ~0u;
        out[score_at] = 0;
        return;
    }
    if (node->isLeaf() && dad) {
        fitchLeaf<Width>(node, out);
        out[score_at] = 0;
        return;
    }
    ASSERT(node->degree() == 3);
    PhyloNeighbor *left = nullptr, *right = nullptr;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNeighbor *child = static_cast<PhyloNeighbor *>(nei);
        if (!(child->computed_flags & PARS_COMPUTED))
            fitchPartial<Width>(child, node);
        (left ? right : left) = child;
    }
    const UINT *L = left->partial_pars, *R = right->partial_pars;
    const bool parallel = fitchParallel(W, nstates, nsites, nblocks, num_threads);
    UINT total = Width::kernels().fitch_partial(L, R, out, nstates, nblocks, parallel);
    out[score_at] = L[score_at] + R[score_at] + total;
}

template <class Width> int PhyloTree::fitchBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    constexpr int W = Width::words;
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    ASSERT(node_branch);
    if (!partial_pars_pool)
        initializeAllPartialPars();
    if (!(dad_branch->computed_flags & PARS_COMPUTED))
        fitchPartial<Width>(dad_branch, dad);
    if (!(node_branch->computed_flags & PARS_COMPUTED))
        fitchPartial<Width>(node_branch, node);
    const int nstates = getParsimonyNumStates();
    const size_t nsites = static_cast<size_t>(aln->parsimony_site_count > 0 ? aln->parsimony_site_count : 0);
    const size_t nblocks = (nsites + 32 * W - 1) / (32 * W);
    const size_t score_at = nblocks * nstates * W;
    const UINT *A = dad_branch->partial_pars, *B = node_branch->partial_pars;
    const bool parallel = fitchParallel(W, nstates, nsites, nblocks, num_threads);
    UINT total = Width::kernels().fitch_branch(A, B, nstates, nblocks, parallel);
    UINT score = A[score_at] + B[score_at] + total;
    if (branch_subst)
        *branch_subst = static_cast<int>(total);
    return static_cast<int>(score);
}

template <class Width> void PhyloTree::computePartialParsimonyFastSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    fitchPartial<Width>(dad_branch, dad);
}

template <class Width>
int PhyloTree::computeParsimonyBranchFastSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    return fitchBranch<Width>(dad_branch, dad, branch_subst);
}

#endif
