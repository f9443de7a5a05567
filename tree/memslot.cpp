/*
 * Lends a fixed set of likelihood vectors to branch directions and takes them back when they run
 * out. init fills the slots, allocate hands them out, and lock and unlock keep a slot from being
 * taken while it is needed. nei_id_map remembers the last slot of a direction even after another
 * direction has taken it, which lets update tell whether the old vector can be claimed again.
 * Special slots, appended or made by replace, stay outside this exchange.
 */
#include "tree/memslot.h"

#include <iostream>

#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

// The owner's setting is read at each call, so a change of memory mode takes effect at once;
// without an owner the answer depends on enable alone.
bool MemSlotVector::active() const {
    return enabled_ || (owner_ && owner_->likelihoodSettings().lh_mem_save == 1);
}

void MemSlotVector::init(PhyloTree *tree, int num_slots) {
    if (!active())
        return;
    // two special slots can be appended without moving the others
    reserve(num_slots + 2);
    resize(num_slots);
    reset();
    size_t lh_size = tree->getPartialLhSize(), scale_size = tree->getScaleNumSize();
    for (int i = 0; i < num_slots; i++) {
        at(i).partial_lh = tree->handedOutLh(i, lh_size);
        at(i).scale_count = tree->handedOutScale(i, scale_size);
    }
}

void MemSlotVector::reset() {
    if (!active())
        return;
    for (MemSlot &slot : *this) {
        slot.status = 0;
        slot.nei = nullptr;
    }
    nei_id_map.clear();
    free_start = 0;
}

// The slot found may belong to another direction by now, so a caller that needs ownership has to
// compare it->nei as well.
MemSlotVector::iterator MemSlotVector::findNei(PhyloNeighbor *nei) {
    auto it = nei_id_map.find(nei);
    ASSERT(it != nei_id_map.end());
    return begin() + it->second;
}

bool MemSlotVector::locked(PhyloNeighbor *nei) {
    if (!active() || nei->node->isLeaf())
        return false;
    iterator id = findNei(nei);
    if (id->status & MEM_SPECIAL)
        return false;
    return (id->status & MEM_LOCKED) != 0;
}

// Locks do not nest: a second lock on the same slot fails the assertion. A false result means that
// nothing was locked, as for leaves and special slots.
bool MemSlotVector::lock(PhyloNeighbor *nei) {
    if (!active() || nei->node->isLeaf())
        return false;
    iterator id = findNei(nei);
    if (id->status & MEM_SPECIAL)
        return false;
    ASSERT((id->status & MEM_LOCKED) == 0);
    id->status |= MEM_LOCKED;
    return true;
}

void MemSlotVector::unlock(PhyloNeighbor *nei) {
    if (!active() || nei->node->isLeaf())
        return;
    iterator id = findNei(nei);
    if (id->status & MEM_SPECIAL)
        return;
    ASSERT((id->status & MEM_LOCKED) != 0);
    id->status &= ~MEM_LOCKED;
}

int MemSlotVector::allocate(PhyloNeighbor *nei) {
    if (!active())
        return -1;
    auto hand_over = [&](iterator it) {
        nei->partial_lh = it->partial_lh;
        nei->scale_count = it->scale_count;
        it->nei = nei;
        int index = static_cast<int>(it - begin());
        nei_id_map[nei] = index;
        return index;
    };
    // Unused slots go out in index order before a result is thrown away: with 3 slots, the first
    // three calls after a reset return 0, 1 and 2, and the fourth has to search.
    if (free_start < static_cast<int>(size()) && !(at(free_start).status & MEM_SPECIAL)) {
        iterator it = begin() + free_start;
        ASSERT(it->nei == NULL);
        free_start++;
        return hand_over(it);
    }
    // reuse the unlocked slot whose owner covers the fewest leaves
    iterator best = end();
    int min_size = 0;
    for (iterator it = begin(); it != end(); it++) {
        if (it->status & (MEM_LOCKED | MEM_SPECIAL))
            continue;
        int owner_size = it->nei ? it->nei->size : 0;
        if (best == end() || owner_size < min_size) {
            best = it;
            min_size = owner_size;
            // A subtree of two leaves is the cheapest to recompute, so the search can stop here.
            if (owner_size == 2)
                break;
        }
    }
    if (best == end())
        return -1;
    // The former owner keeps its pointer and map entry but loses its flags, so its result counts
    // as not computed.
    if (best->nei)
        best->nei->computed_flags = 0;
    return hand_over(best);
}

void MemSlotVector::update(PhyloNeighbor *nei) {
    if (!active())
        return;
    iterator it = findNei(nei);
    if (it->partial_lh != nei->partial_lh || (it->status & MEM_LOCKED))
        return;
    if (it->nei != nei) {
        if (it->nei)
            it->nei->computed_flags = 0;
        it->nei = nei;
        nei->scale_count = it->scale_count;
    }
}

void MemSlotVector::takeover(PhyloNeighbor *nei, PhyloNeighbor *taken_nei) {
    ASSERT(taken_nei->partial_lh);
    nei->partial_lh = taken_nei->partial_lh;
    nei->scale_count = taken_nei->scale_count;
    taken_nei->computed_flags &= ~LH_COMPUTED;
    taken_nei->partial_lh = nullptr;
    taken_nei->scale_count = nullptr;
    if (!active())
        return;
    auto found = nei_id_map.find(taken_nei);
    if (found == nei_id_map.end())
        return;
    int index = found->second;
    // The map entry moves with the vector; left under taken_nei, it would lead findNei to a slot
    // that direction no longer points at.
    nei_id_map.erase(found);
    nei_id_map[nei] = index;
    if (at(index).nei == taken_nei)
        at(index).nei = nei;
}

void MemSlotVector::addSpecialNei(PhyloNeighbor *nei) {
    if (!active())
        return;
    MemSlot slot;
    slot.status = MEM_LOCKED | MEM_SPECIAL;
    slot.nei = nei;
    slot.partial_lh = nei->partial_lh;
    slot.scale_count = nei->scale_count;
    push_back(slot);
    nei_id_map[nei] = static_cast<int>(size()) - 1;
}

void MemSlotVector::eraseSpecialNei() {
    if (!active())
        return;
    while (!empty() && (back().status & MEM_SPECIAL)) {
        nei_id_map.erase(back().nei);
        pop_back();
    }
}

void MemSlotVector::addNei(PhyloNeighbor *nei, iterator it) {
    if (!active())
        return;
    nei_id_map[nei] = static_cast<int>(it - begin());
    it->nei = nei;
}

// The entry of old_nei stays in the map, as restore checks it. saved_nei holds one owner, so a
// slot must be restored before it is replaced again, and before eraseSpecialNei, which would pop
// it if it were last.
void MemSlotVector::replace(PhyloNeighbor *new_nei, PhyloNeighbor *old_nei) {
    if (!active())
        return;
    iterator it = findNei(old_nei);
    ASSERT(it->partial_lh == old_nei->partial_lh);
    it->status |= MEM_LOCKED | MEM_SPECIAL;
    it->saved_nei = it->nei;
    it->nei = new_nei;
    it->partial_lh = new_nei->partial_lh;
    it->scale_count = new_nei->scale_count;
    nei_id_map[new_nei] = static_cast<int>(it - begin());
    std::cout << "slot " << (it - begin()) << " replaced" << std::endl;
}

void MemSlotVector::restore(PhyloNeighbor *new_nei, PhyloNeighbor *old_nei) {
    if (!active())
        return;
    iterator it = findNei(new_nei);
    ASSERT(it->nei == new_nei);
    ASSERT(nei_id_map[old_nei] == it - begin());
    it->nei = it->saved_nei;
    it->saved_nei = nullptr;
    it->partial_lh = old_nei->partial_lh;
    it->scale_count = old_nei->scale_count;
    // A cleared status returns the slot to the common pool, unlocked.
    it->status = 0;
    nei_id_map.erase(new_nei);
    std::cout << "slot " << (it - begin()) << " restored" << std::endl;
}
