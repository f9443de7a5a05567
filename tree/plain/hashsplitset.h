// Containers of splits: a hash map from split content to an integer, and an owning list.
#ifndef MORVANE_ZUR_HASHSPLITSET_H
#define MORVANE_ZUR_HASHSPLITSET_H

#include <unordered_map>
#include <utility>
#include <vector>

#include "tree/plain/split.h"

class SplitGraph;

// h = h * 65599 + word over the 32-bit words, in wrapping 64-bit arithmetic.
struct hashfunc_Split {
    size_t operator()(const Split *sp) const {
        uint64_t h = 0;
        for (SplitWord w : *sp)
            h = h * 65599 + static_cast<uint64_t>(w);
        return static_cast<size_t>(h);
    }
};

// Keys are equal when the splits hold the same taxa over the same taxon count; weight and
// label take no part.
struct Split_equal {
    bool operator()(const Split *a, const Split *b) const { return *a == *b; }
};

typedef std::unordered_map<Split *, int, hashfunc_Split, Split_equal> SplitIntHashMap;

// Finds a split by its content and keeps an integer with it. The map stores the pointers it
// is given and never owns them.
class SplitIntMap : public SplitIntHashMap {
public:
    Split *findSplit(Split *sp);
    Split *findSplit(Split *sp, int &value);
    int getValue(Split *sp);
    void setValue(Split *sp, int value);
    void insertSplit(Split *sp, int value);
    void eraseSplit(Split *sp);
    // Empties the map, then enters every split of the system with its index (use_index set)
    // or its weight truncated to an integer.
    void buildMap(SplitGraph &sg, bool use_index = true);
};

// An ordered list of splits that owns them. It moves but never copies, so that a list of
// SplitSets can grow without two owners of one split.
class SplitSet : public std::vector<Split *> {
public:
    SplitSet() {}
    SplitSet(const SplitSet &) = delete;
    SplitSet &operator=(const SplitSet &) = delete;
    SplitSet(SplitSet &&other) noexcept : std::vector<Split *>(std::move(other)) { other.clear(); }
    SplitSet &operator=(SplitSet &&other) noexcept {
        if (this != &other) {
            removeAll();
            swap(other);
        }
        return *this;
    }
    virtual ~SplitSet();
    double getWeight() const;
    void removeAll();
    bool compatible(const Split *sp) const;
};

#endif
