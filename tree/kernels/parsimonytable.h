// The parsimony kernels of one vector width, as the tree's side of a parsimony call runs them.
// That side walks the tree, fills the leaf blocks and lays out the call's pointers at baseline
// flags (tree/phylotreepars.cpp, tree/phylotreepars_sankoff.cpp); the loops over blocks and
// pattern groups happen in these kernels, which each width's unit compiles from
// tree/kernels/parsimonykernels.h and hands over in this table. Nothing here names the tree, so the
// units built with AVX instructions include no code of the tree.
#ifndef MORVANE_TREE_PARSIMONYTABLE_H
#define MORVANE_TREE_PARSIMONYTABLE_H

#include <cstddef>
#include <cstdint>

// One child of a Sankoff node: an inner child's vector, or a leaf's state code per ordered
// pattern (rows of the tip cost table).
struct SankoffChild {
    const uint32_t *partial = nullptr;
    const int *leaf_codes = nullptr;
};

// The vector of one direction from its children's (tree/phylotreepars_sankoff.h explains the
// layout): groups of W patterns, nstates words of W lanes each.
struct SankoffPartialCall {
    const uint32_t *cost = nullptr; // nstates x nstates, cost[parent * nstates + child]
    const uint32_t *tip = nullptr;  // the tip cost table, nstates words per state code
    size_t nstates = 0;
    size_t groups = 0;
    const SankoffChild *children = nullptr;
    size_t nchildren = 0;
    const uint32_t **rows = nullptr; // nchildren slots
    uint32_t *scratch = nullptr;     // one row of nstates x W words per leaf child, aligned
    uint32_t *out = nullptr;
};

// The score across one branch: other_side is the subtree's vector seen across it; the other
// end is a leaf (leaf_codes) or an inner vector (child_side), which takes the child's role in
// cost[parent][child].
struct SankoffBranchCall {
    const uint32_t *cost = nullptr;
    const uint32_t *tip = nullptr;
    size_t nstates = 0;
    size_t groups = 0;
    const int *leaf_codes = nullptr;
    const uint32_t *other_side = nullptr;
    const uint32_t *child_side = nullptr;
    const uint32_t *pattern_freq = nullptr;
    uint32_t *scratch = nullptr;   // nstates x W words, aligned (leaf end only)
    uint32_t *ptn_score = nullptr; // the score of every ordered pattern, when not null
};

struct ParsimonyTable {
    int words = 1; // 32-bit words per block row (Fitch) or lanes per pattern group (Sankoff)
    // One Fitch block vector from its children's over nblocks blocks; the substitutions added.
    // parallel: the blocks are shared out among the threads of one region.
    uint32_t (*fitch_partial)(const uint32_t *left, const uint32_t *right, uint32_t *out, int nstates, size_t nblocks,
                              bool parallel) = nullptr;
    // The substitutions across a branch between two block vectors.
    uint32_t (*fitch_branch)(const uint32_t *a, const uint32_t *b, int nstates, size_t nblocks, bool parallel) = nullptr;
    void (*sankoff_partial)(const SankoffPartialCall &call) = nullptr;
    // The weighted score; branch_total receives the weighted cost of the branch itself.
    uint64_t (*sankoff_branch)(const SankoffBranchCall &call, uint64_t &branch_total) = nullptr;
};

#endif
