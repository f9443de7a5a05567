// The shared-length tree's storage: one pool per kind of likelihood buffer for all partition
// trees, sliced in cost order. The partition trees borrow their slices and never free them.
#include <algorithm>
#include <cstdlib>

#include "tree/partitions/phylosupertreeplen.h"
#include "utils/alignedalloc.h"
#include "utils/kernelconfig.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
// Every slice starts where the kernels expect a buffer of their own to start.
size_t slice_bytes(size_t count, int kind) {
    const size_t unit = kernel_config().alignment;
    const size_t bytes = count * PhyloTree::pooledElementSize(kind);
    return (bytes + unit - 1) / unit * unit;
}
} // namespace

PhyloSuperTreePlen::~PhyloSuperTreePlen() {
    for (PhyloTree *tree : *this)
        tree->forgetBorrowedStorage();
    releaseSharedPools();
}

void PhyloSuperTreePlen::releaseSharedPools() {
    for (SharedPool &pool : pools) {
        free(pool.memory);
        pool = SharedPool();
    }
}

size_t PhyloSuperTreePlen::sharedPoolBytes() const {
    size_t bytes = 0;
    for (const SharedPool &pool : pools)
        bytes += pool.bytes;
    return bytes;
}

std::vector<bool> PhyloSuperTreePlen::carveSharedPools() {
    const int n = static_cast<int>(size());
    if (cost_order.size() != size())
        computePartitionOrder();
    shareMemoryBudget();
    const bool five = likelihoodSettings().nni5;
    std::vector<std::vector<size_t>> need(size(), std::vector<size_t>(POOL_KINDS, 0));
    std::vector<size_t> nni_slots(size(), 2);
    std::vector<bool> carved(size(), false);
    size_t total[POOL_KINDS] = {};
    for (int p : cost_order) {
        PhyloTree *tree = at(p);
        if (!tree->getModelFactory() || !tree->root) {
            // it keeps storage of its own: its old slices go to the others
            tree->forgetBorrowedStorage();
            continue;
        }
        carved[p] = true;
        // the NNI evaluation protects up to six records of a partition when every direction
        // holds a vector; otherwise two
        nni_slots[p] = tree->savesMemory() && five ? 6 : 2;
        tree->pooledStorageSizes(need[p].data(), nni_slots[p]);
        for (int kind = 0; kind < POOL_KINDS; kind++)
            total[kind] += slice_bytes(need[p][kind], kind);
    }
    bool grow = false;
    for (int kind = 0; kind < POOL_KINDS; kind++)
        grow = grow || total[kind] > pools[kind].bytes;
    if (grow) {
        // nothing may point into a pool that is made again
        for (int p = 0; p < n; p++)
            at(p)->forgetBorrowedStorage();
        for (int kind = 0; kind < POOL_KINDS; kind++)
            if (total[kind] > pools[kind].bytes) {
                free(pools[kind].memory);
                pools[kind].memory = nullptr;
                pools[kind].memory = aligned_alloc<char>(total[kind]);
                pools[kind].bytes = total[kind];
            }
    }
    size_t cursor[POOL_KINDS] = {};
    for (int p : cost_order) {
        if (!carved[p])
            continue;
        void *slices[POOL_KINDS];
        size_t capacity[POOL_KINDS];
        for (int kind = 0; kind < POOL_KINDS; kind++) {
            const size_t bytes = slice_bytes(need[p][kind], kind);
            // a kind the run does not use gets no slice: an empty one would alias the next
            slices[kind] = bytes ? static_cast<char *>(pools[kind].memory) + cursor[kind] : nullptr;
            capacity[kind] = bytes / PhyloTree::pooledElementSize(kind);
            cursor[kind] += bytes;
        }
        // the vectors are handed out one by one from the whole pool (carveVectors), each
        // partition's share sizing the pool only
        for (int kind : {POOL_CENTRAL_LH, POOL_CENTRAL_SCALE})
            slices[kind] = pools[kind].memory;
        at(p)->borrowStorage(slices, capacity, nni_slots[p]);
    }
    for (int kind = 0; kind < POOL_KINDS; kind++)
        ASSERT(cursor[kind] <= pools[kind].bytes && "shared pool overrun");

    lh_vector_size.assign(size(), 0);
    scale_vector_size.assign(size(), 0);
    part_branch_count.assign(size(), 0);
    branch_pattern_size.assign(size(), 0);
    part_lh_entries.assign(size(), 0);
    part_scale_entries.assign(size(), 0);
    part_pars_entries.assign(size(), 0);
    for (int p = 0; p < n; p++) {
        if (!carved[p])
            continue;
        PhyloTree *tree = at(p);
        lh_vector_size[p] = tree->getPartialLhSize();
        scale_vector_size[p] = tree->getScaleNumSize();
        part_branch_count[p] = static_cast<uint64_t>(tree->branchNum);
        branch_pattern_size[p] = part_branch_count[p] * need[p][POOL_PTN_LH];
        part_lh_entries[p] = need[p][POOL_CENTRAL_LH];
        part_scale_entries[p] = need[p][POOL_CENTRAL_SCALE];
        size_t lh = 0, scale = 0, pars = 0;
        tree->getMemoryRequired(lh, scale, pars);
        part_pars_entries[p] = pars;
    }
    return carved;
}

void PhyloSuperTreePlen::carveVectors(const std::vector<bool> &carved) {
    const int n = static_cast<int>(size());
    double *lh = static_cast<double *>(pools[POOL_CENTRAL_LH].memory);
    uint16_t *scale = static_cast<uint16_t *>(pools[POOL_CENTRAL_SCALE].memory);
    const double *lh_end = lh + pools[POOL_CENTRAL_LH].bytes / sizeof(double);
    const uint16_t *scale_end = scale + pools[POOL_CENTRAL_SCALE].bytes / sizeof(uint16_t);
    // Partitions that save memory keep their slot pools: their records hold no vector of their
    // own, the slots are handed to directions as the traversals need them.
    std::vector<bool> walked(size(), false);
    std::vector<size_t> lh_block(size(), 0), scale_block(size(), 0);
    for (int p = 0; p < n; p++) {
        if (!carved[p])
            continue;
        PhyloTree *tree = at(p);
        tree->clearAllPartialLH(true);
        PhyloTree::LentVectors &lent = tree->lent_vectors;
        lent = PhyloTree::LentVectors();
        lent.lh_size = lh_block[p] = tree->handedOutLhSize();
        lent.scale_size = scale_block[p] = tree->handedOutScaleSize();
        walked[p] = !tree->savesMemory();
    }
    // the next vector and scale vector, lent to partition p
    auto lend_next = [&](int p) {
        at(p)->lent_vectors.lh.push_back(lh);
        at(p)->lent_vectors.scale.push_back(scale);
        lh += lh_block[p];
        scale += scale_block[p];
    };
    auto hand_out = [&](PhyloNeighbor *record, int p) {
        record->partial_lh = lh;
        record->scale_count = scale;
        lend_next(p);
    };
    // Every branch from the whole tree's root outwards, partitions in cost order: the image of
    // the record pointing away from the root gets the next vector.
    if (root)
        walk_subtree(root, nullptr, [&](Node *node, Node *dad, Neighbor *via) {
            if (!dad)
                return;
            auto *towards_dad = static_cast<SuperNeighbor *>(node->findNeighbor(dad));
            auto *away = static_cast<SuperNeighbor *>(via);
            for (int p : cost_order) {
                if (!walked[p] || !towards_dad->hasLink(p) || !away->hasLink(p))
                    continue;
                PhyloNeighbor *image = away->link_neighbors[p];
                if (image->node->isLeaf()) {
                    image->partial_lh = nullptr;
                    image->scale_count = nullptr;
                } else if (!image->partial_lh) {
                    hand_out(image, p);
                }
            }
        });
    for (int p : cost_order)
        if (carved[p] && !walked[p])
            for (size_t slot = 0; slot < at(p)->lh_slot_count; slot++)
                lend_next(p);
    ASSERT(lh <= lh_end && scale <= scale_end && "vectors carved past the pool");
    tip_state_lh = nullptr;
    for (int p = 0; p < n; p++) {
        if (!carved[p])
            continue;
        PhyloTree *tree = at(p);
        tree->lent_vectors.tip = tree->tip_state_lh = lh;
        tree->lent_vectors.tip_size = tree->tipTableSize();
        lh += tree->lent_vectors.tip_size;
    }
    // Where the root's side joins a partition tree at an inner node (a multifurcation, in a
    // partition without the root's taxon), no direction away from the root points to that node:
    // without a vector towards it, a traversal could turn none there.
    for (int p = 0; p < n; p++) {
        if (!walked[p])
            continue;
        walk_subtree(at(p)->root, nullptr, [&](Node *node, Node *, Neighbor *) {
            if (node->isLeaf())
                return;
            for (Neighbor *nei : node->neighbors)
                if (static_cast<PhyloNeighbor *>(nei->node->findNeighbor(node))->partial_lh)
                    return;
            hand_out(static_cast<PhyloNeighbor *>(node->neighbors[0]->node->findNeighbor(node)), p);
        });
    }
    ASSERT(lh <= lh_end && scale <= scale_end && "vectors carved past the pool");
}

void PhyloSuperTreePlen::initializeAllPartialLh() {
    const std::vector<bool> carved = carveSharedPools();
    carveVectors(carved);
    for (size_t p = 0; p < size(); p++) {
        if (carved[p])
            at(p)->initializeAroundLentVectors();
        else
            at(p)->initializeAllPartialLh();
    }
}

void PhyloSuperTreePlen::deleteAllPartialLh() {
    PhyloSuperTree::deleteAllPartialLh();
    releaseSharedPools();
}
