// The Fitch and Sankoff parsimony kernels over one block unit: a 32-bit word (32 sites, or
// one pattern per Sankoff group) or a vector of W words. The same code runs for every width,
// so all members give the same score. Each unit that includes this header instantiates it
// for its own unit type only and hands the instances over in a ParsimonyTable; everything
// here has internal linkage and uses nothing of the standard library, so that a unit built
// with AVX instructions defines no function another unit could define too.
#ifndef MORVANE_TREE_PARSIMONYKERNELS_H
#define MORVANE_TREE_PARSIMONYKERNELS_H

#include <cstddef>
#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "tree/kernels/parsimonytable.h"

namespace {

// Load, store, bitwise ops, bit count and lane-wise minimum for a 32-bit word and for the
// vector classes.
template <class Unit> struct ParsimonyOps {
    static constexpr int words = Unit::size();
    static Unit load(const uint32_t *p) {
        Unit u;
        u.load(p);
        return u;
    }
    static void store(uint32_t *p, Unit u) { u.store(p); }
    static uint32_t count(Unit u) { return horizontal_popcount(u); }
    static Unit least(Unit a, Unit b) { return min(a, b); }
};
template <> struct ParsimonyOps<uint32_t> {
    static constexpr int words = 1;
    static uint32_t load(const uint32_t *p) { return *p; }
    static void store(uint32_t *p, uint32_t u) { *p = u; }
    static uint32_t count(uint32_t u) { return static_cast<uint32_t>(__builtin_popcount(u)); }
    static uint32_t least(uint32_t a, uint32_t b) { return a < b ? a : b; }
};

inline int parsimony_threads(bool parallel) {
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
template <class Cost> uint32_t fitch_block_sum(size_t nblocks, bool parallel, Cost &cost) {
    uint32_t total = 0;
    if (!parallel || parsimony_threads(parallel) <= 1) {
        for (size_t b = 0; b < nblocks; b++)
            total += cost(b);
        return total;
    }
    const long long count = static_cast<long long>(nblocks);
#pragma omp parallel for schedule(static) reduction(+ : total) num_threads(parsimony_threads(parallel))
    for (long long b = 0; b < count; b++)
        total += cost(static_cast<size_t>(b));
    return total;
}

template <class Unit>
uint32_t fitch_partial_blocks(const uint32_t *L, const uint32_t *R, uint32_t *out, int nstates, size_t nblocks,
                              bool parallel) {
    using Ops = ParsimonyOps<Unit>;
    constexpr int W = Ops::words;
    auto block_cost = [&](size_t b) -> uint32_t {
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
    return fitch_block_sum(nblocks, parallel, block_cost);
}

template <class Unit>
uint32_t fitch_branch_blocks(const uint32_t *A, const uint32_t *B, int nstates, size_t nblocks, bool parallel) {
    using Ops = ParsimonyOps<Unit>;
    constexpr int W = Ops::words;
    auto block_cost = [&](size_t b) -> uint32_t {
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
    return fitch_block_sum(nblocks, parallel, block_cost);
}

// The rows of one leaf for the W patterns of group g, gathered lane by lane from the tip table.
template <int W> void sankoff_leaf_row(const uint32_t *tip, const int *codes, size_t g, size_t nstates, uint32_t *row) {
    for (int lane = 0; lane < W; lane++) {
        const uint32_t *from = tip + static_cast<size_t>(codes[g * W + lane]) * nstates;
        for (size_t j = 0; j < nstates; j++)
            row[j * W + lane] = from[j];
    }
}

template <class Unit> void sankoff_partial_groups(const SankoffPartialCall &call) {
    using Ops = ParsimonyOps<Unit>;
    constexpr int W = Ops::words;
    const size_t nstates = call.nstates;
    const uint32_t *cost = call.cost;
    for (size_t g = 0; g < call.groups; g++) {
        size_t leaf_index = 0;
        for (size_t c = 0; c < call.nchildren; c++) {
            if (call.children[c].leaf_codes) {
                uint32_t *row = call.scratch + leaf_index++ * nstates * W;
                sankoff_leaf_row<W>(call.tip, call.children[c].leaf_codes, g, nstates, row);
                call.rows[c] = row;
            } else {
                call.rows[c] = nullptr;
            }
        }
        for (size_t j = 0; j < nstates; j++) {
            Unit acc = Unit(0u);
            for (size_t c = 0; c < call.nchildren; c++) {
                if (call.rows[c]) {
                    acc = acc + Ops::load(call.rows[c] + j * W);
                    continue;
                }
                const uint32_t *V = call.children[c].partial + g * nstates * W;
                Unit best = Unit(0xFFFFFFFFu);
                for (size_t k = 0; k < nstates; k++)
                    best = Ops::least(best, Unit(cost[j * nstates + k]) + Ops::load(V + k * W));
                acc = acc + best;
            }
            Ops::store(call.out + (g * nstates + j) * W, acc);
        }
    }
}

template <class Unit> uint64_t sankoff_branch_groups(const SankoffBranchCall &call, uint64_t &branch_total) {
    using Ops = ParsimonyOps<Unit>;
    constexpr int W = Ops::words;
    const size_t nstates = call.nstates;
    const uint32_t *cost = call.cost;
    // Lane values of the chosen states, for the branch total and the per-pattern scores.
    uint32_t lane_score[W], lane_branch[W];
    uint64_t score = 0;
    branch_total = 0;
    for (size_t g = 0; g < call.groups; g++) {
        const uint32_t *P = call.other_side + g * nstates * W;
        for (int lane = 0; lane < W; lane++)
            lane_score[lane] = 0xFFFFFFFFu, lane_branch[lane] = 0;
        if (call.leaf_codes) {
            uint32_t *row = call.scratch;
            sankoff_leaf_row<W>(call.tip, call.leaf_codes, g, nstates, row);
            for (size_t j = 0; j < nstates; j++) {
                uint32_t total[W];
                Ops::store(total, Ops::load(row + j * W) + Ops::load(P + j * W));
                for (int lane = 0; lane < W; lane++)
                    if (total[lane] < lane_score[lane]) {
                        lane_score[lane] = total[lane];
                        lane_branch[lane] = row[j * W + lane];
                    }
            }
        } else {
            const uint32_t *Q = call.child_side + g * nstates * W;
            for (size_t i = 0; i < nstates; i++) {
                Unit best = Unit(0xFFFFFFFFu);
                for (size_t j = 0; j < nstates; j++)
                    best = Ops::least(best, Unit(cost[i * nstates + j]) + Ops::load(Q + j * W));
                uint32_t total[W];
                Ops::store(total, best + Ops::load(P + i * W));
                for (int lane = 0; lane < W; lane++)
                    if (total[lane] < lane_score[lane]) {
                        lane_score[lane] = total[lane];
                        // the first child state that reaches the minimum gives the branch's cost
                        const uint32_t target = total[lane] - P[i * W + lane];
                        for (size_t j = 0; j < nstates; j++)
                            if (cost[i * nstates + j] + Q[j * W + lane] == target) {
                                lane_branch[lane] = cost[i * nstates + j];
                                break;
                            }
                    }
            }
        }
        for (int lane = 0; lane < W; lane++) {
            const size_t p = g * W + lane;
            const uint64_t weight = call.pattern_freq[p];
            score += weight * lane_score[lane];
            branch_total += weight * lane_branch[lane];
            if (call.ptn_score)
                call.ptn_score[p] = lane_score[lane];
        }
    }
    return score;
}

template <class Unit> ParsimonyTable parsimony_table() {
    ParsimonyTable table;
    table.words = ParsimonyOps<Unit>::words;
    table.fitch_partial = &fitch_partial_blocks<Unit>;
    table.fitch_branch = &fitch_branch_blocks<Unit>;
    table.sankoff_partial = &sankoff_partial_groups<Unit>;
    table.sankoff_branch = &sankoff_branch_groups<Unit>;
    return table;
}

} // namespace

#endif
