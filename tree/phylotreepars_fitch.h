// The Fitch parsimony engine shared by the plain kernels and the vector kernels. A block row
// is one Unit: a 32-bit word (32 sites) or a vector of W words (32 W sites); the same code
// runs for every width, so all members give the same score. Included by one unit per
// instruction set, each instantiating it for its own Unit type only.
#ifndef MORVANE_TREE_PHYLOTREEPARS_FITCH_H
#define MORVANE_TREE_PHYLOTREEPARS_FITCH_H

#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <utility>
#include <vector>

#include "alignment/alignment.h"
#include "alignment/superalignment.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

namespace {

// Load, store, bitwise ops and bit count for a 32-bit word and for the vector classes.
template <class Unit> struct FitchOps {
    static constexpr int words = Unit::size();
    static Unit load(const UINT *p) {
        Unit u;
        u.load(p);
        return u;
    }
    static void store(UINT *p, Unit u) { u.store(p); }
    static UINT count(Unit u) { return horizontal_popcount(u); }
};
template <> struct FitchOps<uint32_t> {
    static constexpr int words = 1;
    static uint32_t load(const UINT *p) { return *p; }
    static void store(UINT *p, uint32_t u) { *p = u; }
    static UINT count(uint32_t u) { return static_cast<UINT>(__builtin_popcount(u)); }
};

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

inline int fitchThreads(bool parallel) {
#ifdef _OPENMP
    return parallel ? omp_get_max_threads() : 1;
#else
    (void)parallel;
    return 1;
#endif
}

// The sum of cost(b) over the blocks: on the calling thread, or, when worth it, in one
// parallel region with a static split. A region costs about a microsecond even with one
// thread, more than a whole stepwise-addition probe on a few blocks, so none is opened then.
template <class Cost> UINT fitchBlockSum(size_t nblocks, bool parallel, Cost &cost) {
    UINT total = 0;
    if (!parallel || fitchThreads(parallel) <= 1) {
        for (size_t b = 0; b < nblocks; b++)
            total += cost(b);
        return total;
    }
    const long long count = static_cast<long long>(nblocks);
#pragma omp parallel for schedule(static) reduction(+ : total) num_threads(fitchThreads(parallel))
    for (long long b = 0; b < count; b++)
        total += cost(static_cast<size_t>(b));
    return total;
}

} // namespace

template <class Unit> void PhyloTree::fitchLeaf(PhyloNode *node, UINT *block) {
    constexpr int W = FitchOps<Unit>::words;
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

template <class Unit> void PhyloTree::fitchPartial(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    using Ops = FitchOps<Unit>;
    constexpr int W = Ops::words;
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
        fitchLeaf<Unit>(node, out);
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
            fitchPartial<Unit>(child, node);
        (left ? right : left) = child;
    }
    const UINT *L = left->partial_pars, *R = right->partial_pars;
    const bool parallel = fitchParallel(W, nstates, nsites, nblocks, num_threads);
    auto block_cost = [&](size_t b) -> UINT {
        const size_t off = b * nstates * W;
        if (nstates == 4) {
            Unit l0 = Ops::load(L + off), l1 = Ops::load(L + off + W), l2 = Ops::load(L + off + 2 * W),
                 l3 = Ops::load(L + off + 3 * W);
            Unit r0 = Ops::load(R + off), r1 = Ops::load(R + off + W), r2 = Ops::load(R + off + 2 * W),
                 r3 = Ops::load(R + off + 3 * W);
            Unit i0 = l0 & r0, i1 = l1 & r1, i2 = l2 & r2, i3 = l3 & r3;
            Unit u = ~(i0 | i1 | i2 | i3);
            Ops::store(out + off, i0 | (u & (l0 | r0)));
            Ops::store(out + off + W, i1 | (u & (l1 | r1)));
            Ops::store(out + off + 2 * W, i2 | (u & (l2 | r2)));
            Ops::store(out + off + 3 * W, i3 | (u & (l3 | r3)));
            return Ops::count(u);
        } else {
            Unit any = Unit(0u);
            for (int s = 0; s < nstates; s++)
                any = any | (Ops::load(L + off + s * W) & Ops::load(R + off + s * W));
            Unit u = ~any;
            for (int s = 0; s < nstates; s++) {
                Unit l = Ops::load(L + off + s * W), r = Ops::load(R + off + s * W);
                Ops::store(out + off + s * W, (l & r) | (u & (l | r)));
            }
            return Ops::count(u);
        }
    };
    UINT total = fitchBlockSum(nblocks, parallel, block_cost);
    out[score_at] = L[score_at] + R[score_at] + total;
}

template <class Unit> int PhyloTree::fitchBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    using Ops = FitchOps<Unit>;
    constexpr int W = Ops::words;
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    ASSERT(node_branch);
    if (!partial_pars_pool)
        initializeAllPartialPars();
    if (!(dad_branch->computed_flags & PARS_COMPUTED))
        fitchPartial<Unit>(dad_branch, dad);
    if (!(node_branch->computed_flags & PARS_COMPUTED))
        fitchPartial<Unit>(node_branch, node);
    const int nstates = getParsimonyNumStates();
    const size_t nsites = static_cast<size_t>(aln->parsimony_site_count > 0 ? aln->parsimony_site_count : 0);
    const size_t nblocks = (nsites + 32 * W - 1) / (32 * W);
    const size_t score_at = nblocks * nstates * W;
    const UINT *A = dad_branch->partial_pars, *B = node_branch->partial_pars;
    const bool parallel = fitchParallel(W, nstates, nsites, nblocks, num_threads);
    auto block_cost = [&](size_t b) -> UINT {
        const size_t off = b * nstates * W;
        Unit any;
        if (nstates == 4) {
            any = (Ops::load(A + off) & Ops::load(B + off)) | (Ops::load(A + off + W) & Ops::load(B + off + W)) |
                  (Ops::load(A + off + 2 * W) & Ops::load(B + off + 2 * W)) |
                  (Ops::load(A + off + 3 * W) & Ops::load(B + off + 3 * W));
        } else {
            any = Unit(0u);
            for (int s = 0; s < nstates; s++)
                any = any | (Ops::load(A + off + s * W) & Ops::load(B + off + s * W));
        }
        return Ops::count(~any);
    };
    UINT total = fitchBlockSum(nblocks, parallel, block_cost);
    UINT score = A[score_at] + B[score_at] + total;
    if (branch_subst)
        *branch_subst = static_cast<int>(total);
    return static_cast<int>(score);
}

template <class VectorClass> void PhyloTree::computePartialParsimonyFastSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    fitchPartial<VectorClass>(dad_branch, dad);
}

template <class VectorClass>
int PhyloTree::computeParsimonyBranchFastSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    return fitchBranch<VectorClass>(dad_branch, dad, branch_subst);
}

#endif
