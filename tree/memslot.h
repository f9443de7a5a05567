// The pool of partial-likelihood vectors of the memory-saving mode (-mem): a fixed number of
// vectors (slots) shared by every branch direction of a likelihood tree. A direction gets a
// slot when its partial likelihood must be computed; when none is free, an unlocked slot is
// taken back from the direction with the smallest subtree, whose result is then lost.
#ifndef MORVANE_TREE_MEMSLOT_H
#define MORVANE_TREE_MEMSLOT_H

#include <cstdint>
#include <unordered_map>
#include <vector>

class PhyloTree;
class PhyloNeighbor;

// Bits of MemSlot::status.
const int MEM_LOCKED = 1;  // the owner's kernel step is pending: the slot cannot be taken
const int MEM_SPECIAL = 2; // an extra slot appended for a scratch vector (NNI evaluation)

struct MemSlot {
    int status = 0;
    PhyloNeighbor *nei = nullptr;     // owning direction
    double *partial_lh = nullptr;     // the slot's vector
    uint16_t *scale_count = nullptr;  // the slot's counters
    PhyloNeighbor *saved_nei = nullptr; // owner put aside by replace
};

class MemSlotVector : public std::vector<MemSlot> {
public:
    typedef std::vector<MemSlot>::iterator iterator;

    // n slots, the first n vectors the tree hands out (its own central blocks, or the vectors
    // a pool's owner lent it); room is kept for two special slots.
    void init(PhyloTree *tree, int num_slots);
    // Every slot free and unowned; the map forgotten.
    void reset();

    // The slot recorded for nei (internal error when there is none).
    iterator findNei(PhyloNeighbor *nei);
    bool locked(PhyloNeighbor *nei);
    // Locks nei's slot; true when it locked it.
    bool lock(PhyloNeighbor *nei);
    void unlock(PhyloNeighbor *nei);
    // Gives nei a slot; the slot index, or -1 when every slot is locked or special.
    int allocate(PhyloNeighbor *nei);
    // nei still points at its old slot's vector: makes it the owner again.
    void update(PhyloNeighbor *nei);
    // nei takes over the vector of taken_nei (in both storage modes).
    void takeover(PhyloNeighbor *nei, PhyloNeighbor *taken_nei);
    void addSpecialNei(PhyloNeighbor *nei);
    void eraseSpecialNei();
    void addNei(PhyloNeighbor *nei, iterator it);
    void replace(PhyloNeighbor *new_nei, PhyloNeighbor *old_nei);
    void restore(PhyloNeighbor *new_nei, PhyloNeighbor *old_nei);

    std::unordered_map<PhyloNeighbor *, int> nei_id_map;
    // First slot never handed out since the last reset.
    int free_start = 0;

    // The pool of one tree that saves memory on its own while the run does not (a worker
    // tree beside a search tree holding all its vectors).
    void enable() { enabled_ = true; }
    // Back to the run's mode: the tree holds a full set again.
    void disable() { enabled_ = false; }
    // The tree whose settings say whether the run saves memory.
    void setOwner(const PhyloTree *tree) { owner_ = tree; }

private:
    // Whether the memory-saving mode is on for this pool, the run's or its tree's own (every
    // operation but takeover does nothing otherwise).
    bool active() const;
    bool enabled_ = false;
    const PhyloTree *owner_ = nullptr;
};

#endif
