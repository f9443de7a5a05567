// Sankoff parsimony of the likelihood tree: the cost matrices (built in or read from a file and
// repaired to shortest chains), the tip cost table, the plain kernels and the per-pattern scores.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "tree/phylotreepars_sankoff.h"
#include "utils/gzstream.h"
#include "utils/kernelconfig.h"

namespace {

size_t sankoff_padding() {
    int level = kernel_config().level;
    return level > 8 ? 16 : (level >= 7 ? 8 : 4);
}

// Reads one non-negative integer that fits 32 bits, else stops naming the file.
UINT read_cost_entry(std::istream &in, const char *file_name, const char *what) {
    long long value = -1;
    if (!(in >> value) || value < 0 || value > static_cast<long long>(std::numeric_limits<UINT>::max()))
        outError(std::string("Cost matrix file ") + file_name + ": " + what +
                 " is missing or not a non-negative 32-bit integer");
    return static_cast<UINT>(value);
}

} // namespace

void PhyloTree::computePartialParsimonySankoff(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    sankoffPartial<PlainParsimony>(dad_branch, dad);
}

int PhyloTree::computeParsimonyBranchSankoff(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst) {
    return sankoffBranch<PlainParsimony>(dad_branch, dad, branch_subst, nullptr);
}

// A block sized for Fitch vectors cannot hold a Sankoff vector: a pool handed out before the
// matrix was set is given up, and the next parsimony call hands out blocks of the new size.
void PhyloTree::dropParsimonyPool() {
    if (!partial_pars_pool)
        return;
    // a lent slice stays with its owner, who sizes it again when it next carves its pools
    if (!storage_borrowed[POOL_PARSIMONY])
        free(partial_pars_pool);
    storage_borrowed[POOL_PARSIMONY] = false;
    borrowed_capacity[POOL_PARSIMONY] = 0;
    placeParsimonyPool(nullptr);
}

void PhyloTree::placeParsimonyPool(UINT *pool) {
    // the blocks and the tip table lie inside the pool: every record forgets its block, and a
    // new pool hands them out at once, as the kernels expect of a tree that has a pool
    forgetParsimonyBlocks(static_cast<PhyloNode *>(root), nullptr);
    clearParsimonyFlags();
    tip_tables_computed &= ~SANKOFF_TIPS_COMPUTED;
    partial_pars_pool = pool;
    tip_partial_pars = pool ? pool + parsimonyBlockCount() * getBitsBlockSize() : nullptr;
    if (pool && root) {
        int index = 0;
        initializeAllPartialPars(index, nullptr, nullptr);
    }
}

void PhyloTree::initCostMatrix(CostMatrixType type) {
    free(sankoff_costs);
    sankoff_costs = nullptr;
    dropParsimonyPool();
    ASSERT(aln);
    const int n = aln->num_states;
    sankoff_costs = aligned_alloc<UINT>(static_cast<uint64_t>(n) * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            sankoff_costs[i * n + j] =
                type == CM_LINEAR ? static_cast<UINT>(i > j ? i - j : j - i) : static_cast<UINT>(i != j);
    clearAllPartialLH(false);
}

void PhyloTree::loadCostMatrixFile(const char *file_name) {
    free(sankoff_costs);
    sankoff_costs = nullptr;
    dropParsimonyPool();
    ASSERT(aln);
    const int nstates = aln->num_states;
    int n = nstates;
    const std::string name = file_name ? file_name : "";
    if (name == "fitch" || name == "e") {
        sankoff_costs = aligned_alloc<UINT>(static_cast<uint64_t>(n) * n);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                sankoff_costs[i * n + j] = static_cast<UINT>(i != j);
    } else {
        std::cout << "Loading cost matrix from " << name << "..." << std::endl;
        igzstream in(name.c_str());
        if (!in.is_open())
            outError("Reading cost matrix file cannot perform. Please check your input file!", " (" + name + ")");
        long long size = -1;
        if (!(in >> size))
            outError(std::string("Cost matrix file ") + name + ": the number of states is missing or not an integer");
        if (size != nstates)
            outError("Cost matrix file does not have the same size as number of alignment states");
        sankoff_costs = aligned_alloc<UINT>(static_cast<uint64_t>(n) * n);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                std::string what = "entry [" + std::to_string(i) + "][" + std::to_string(j) + "]";
                sankoff_costs[i * n + j] = read_cost_entry(in, name.c_str(), what.c_str());
            }
        if (!finish_reading(in))
            outError("Reading cost matrix file cannot perform. Please check your input file!", " (" + name + ")");
    }

    // Every entry becomes the cheapest chain of changes; sums are formed in 64 bits so that
    // large costs cannot wrap into a false shortcut.
    UINT *cost = sankoff_costs;
    bool changed = false;
    for (int k = 0; k < n; k++)
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                uint64_t chain = static_cast<uint64_t>(cost[i * n + k]) + cost[k * n + j];
                if (chain < cost[i * n + j]) {
                    cost[i * n + j] = static_cast<UINT>(chain);
                    changed = true;
                }
            }
    if (changed) {
        std::cout << "WARING: Cost matrix does not satisfy triangular inenquality and is automatically fixed to:"
                  << std::endl;
        std::cout << n << std::endl;
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < n; j++)
                std::cout << "  " << cost[i * n + j];
            std::cout << std::endl;
        }
    } else {
        std::cout << "Cost matrix satisfies triangular inenquality" << std::endl;
    }
}

void PhyloTree::computeTipPartialParsimony() {
    if (tip_tables_computed & SANKOFF_TIPS_COMPUTED)
        return;
    tip_tables_computed |= SANKOFF_TIPS_COMPUTED;
    const size_t nptn = aln->ordered_pattern.size();
    const size_t padded = (nptn + sankoff_padding() - 1) / sankoff_padding() * sankoff_padding();
    if (!pars_pattern_freq) {
        size_t patterns = (aln->getNPattern() + sankoff_padding() - 1) / sankoff_padding() * sankoff_padding();
        pars_pattern_freq = aligned_alloc<UINT>(std::max(patterns, padded));
    }
    for (size_t p = 0; p < nptn; p++)
        pars_pattern_freq[p] = static_cast<UINT>(aln->ordered_pattern[p].frequency);
    for (size_t p = nptn; p < padded; p++)
        pars_pattern_freq[p] = 0;

    ASSERT(tip_partial_pars);
    if (aln->seq_type == PML::SEQ_POMO)
        outError("POMO not handled with Sankoff parsimony");
    const int nstates = aln->num_states;
    const UINT *cost = sankoff_costs;
    const size_t rows = static_cast<size_t>(aln->STATE_UNKNOWN) + 1;
    for (size_t w = 0; w < rows * nstates; w++)
        tip_partial_pars[w] = 0;
    // A leaf of state s under a parent of state j costs cost[j][s] (parent to child).
    for (int s = 0; s < nstates; s++)
        for (int j = 0; j < nstates; j++)
            tip_partial_pars[s * nstates + j] = cost[j * nstates + s];
    // An ambiguity code costs nothing under a parent in its set, else the cheapest change
    // from the parent into the set.
    auto fill_set = [&](int code, unsigned mask) {
        for (int j = 0; j < nstates; j++) {
            if (mask & (1u << j)) {
                tip_partial_pars[code * nstates + j] = 0;
                continue;
            }
            UINT best = std::numeric_limits<UINT>::max();
            for (int k = 0; k < nstates; k++)
                if ((mask & (1u << k)) && cost[j * nstates + k] < best)
                    best = cost[j * nstates + k];
            tip_partial_pars[code * nstates + j] = best;
        }
    };
    if (aln->seq_type == PML::SEQ_PROTEIN && nstates == 20) {
        fill_set(20, (1u << 2) | (1u << 3));
        fill_set(21, (1u << 5) | (1u << 6));
        fill_set(22, (1u << 9) | (1u << 10));
    } else if (aln->seq_type == PML::SEQ_DNA && nstates == 4) {
        for (int code = 4; code < 18; code++)
            fill_set(code, static_cast<unsigned>(code - 3));
    }
}

void PhyloTree::clearParsimonyFlags() {
    if (!root)
        return;
    walk_subtree(root, nullptr, [](Node *node, Node *, Neighbor *) {
        for (Neighbor *nei : node->neighbors)
            static_cast<PhyloNeighbor *>(nei)->computed_flags &= ~PARS_COMPUTED;
    });
}

UINT PhyloTree::computeParsimonyOutOfTreeSankoff(UINT *ptn_score) {
    const size_t nptn = aln->ordered_pattern.size();
    for (size_t p = 0; p < nptn; p++)
        ptn_score[p] = 0;
    PhyloNode *dad = static_cast<PhyloNode *>(root);
    PhyloNeighbor *dad_branch = static_cast<PhyloNeighbor *>(dad->neighbors[0]);
    ASSERT(dad_branch->node->findNeighbor(dad));
    // This path reads the plain layout: vectors a vector kernel left behind are recomputed,
    // and the plain ones it leaves are not handed back to a vector kernel.
    const bool plain_installed = partial_pars_kernel == &PhyloTree::computePartialParsimonySankoff;
    if (!plain_installed)
        clearParsimonyFlags();
    UINT total = static_cast<UINT>(sankoffBranch<PlainParsimony>(dad_branch, dad, nullptr, ptn_score));
    if (!plain_installed)
        clearParsimonyFlags();
    return total;
}
