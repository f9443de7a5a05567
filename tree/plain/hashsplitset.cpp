/*
 * Finds splits by content, so a caller can pass a temporary split and get back the stored pointer
 * that equals it. The map's accessors assert through findSplit that a key is present or absent
 * before they touch it. SplitSet, unlike the map, deletes its splits.
 */
#include "tree/plain/hashsplitset.h"

#include <iostream>

#include "utils/tools.h"
#include "tree/plain/splitgraph.h"


Split *SplitIntMap::findSplit(Split *sp) {
    auto it = find(sp);
    return it == end() ? nullptr : it->first;
}

Split *SplitIntMap::findSplit(Split *sp, int &value) {
    auto it = find(sp);
    if (it == end()) {
        value = 0;
        return nullptr;
    }
    value = it->second;
    return it->first;
}

int SplitIntMap::getValue(Split *sp) {
    int value;
    Split *findsp = findSplit(sp, value);
    ASSERT(findsp);
    return value;
}

void SplitIntMap::setValue(Split *sp, int value) {
    auto it = find(sp);
    ASSERT(findSplit(sp));
    it->second = value;
}

void SplitIntMap::insertSplit(Split *sp, int value) {
    ASSERT(!findSplit(sp));
    if (verbose_mode > 2)
        sp->report(std::cout);
    (*this)[sp] = value;
}

void SplitIntMap::eraseSplit(Split *sp) {
    ASSERT(findSplit(sp));
    // Only the map entry goes; the split object stays with its owner.
    erase(sp);
}

void SplitIntMap::buildMap(SplitGraph &sg, bool use_index) {
    clear();
    // The keys are the system's own pointers, so sg must outlive the map's use and its splits must
    // keep their content.
    for (size_t i = 0; i < sg.size(); i++)
        insertSplit(sg[i], use_index ? static_cast<int>(i) : static_cast<int>(sg[i]->getWeight()));
}

SplitSet::~SplitSet() { removeAll(); }

double SplitSet::getWeight() const { return empty() ? 0.0 : front()->getWeight(); }

void SplitSet::removeAll() {
    for (auto it = rbegin(); it != rend(); ++it)
        delete *it;
    clear();
}

bool SplitSet::compatible(const Split *sp) const {
    for (const Split *other : *this)
        if (!other->compatible(*sp))
            return false;
    return true;
}
