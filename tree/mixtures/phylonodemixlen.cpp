/*
 * Reads and writes the lengths of one branch record, held either as a single number or as one
 * number per class. An empty class vector is the switch: a read or write of one class then falls
 * back on the inherited single length. Writing class lengths leaves the single length untouched,
 * so a caller that needs their mean there must set it itself.
 */
#include "tree/mixtures/phylonodemixlen.h"

#include "utils/tools.h"

thread_local int PhyloNeighborMixlen::copied_class = -1;

void PhyloNeighborMixlen::getLength(DoubleVector &vec) {
    // With class lengths 0.1 and 0.3 and copied_class 1 the result is the one value 0.3; a
    // negative or too large copied_class gives both.
    if (lengths.empty())
        vec.assign(1, length);
    else if (copied_class >= 0 && copied_class < static_cast<int>(lengths.size()))
        vec.assign(1, lengths[copied_class]);
    else
        vec = lengths;
}

// The assertions keep the wording of the invariant they check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
double PhyloNeighborMixlen::getLength(int c) {
    if (lengths.empty())
        return length;
    ASSERT(c < lengths.size());
    return lengths[c];
}

// A record without class lengths reads and takes its single length, as an ordinary record
// does: the snapshots of a tree still fitting its single lengths must not lose them.
void PhyloNeighborMixlen::getLength(DoubleVector &vec, int start_pos) {
    if (lengths.empty()) {
        ASSERT(start_pos < vec.size());
        vec[start_pos] = length;
        return;
    }
    ASSERT(start_pos + lengths.size() <= vec.size());
    for (size_t i = 0; i < lengths.size(); i++)
        vec[start_pos + i] = lengths[i];
}

void PhyloNeighborMixlen::setLength(int c, double len) {
    if (lengths.empty()) {
        length = len;
        return;
    }
    ASSERT(c < lengths.size());
    lengths[c] = len;
}

void PhyloNeighborMixlen::setLength(DoubleVector &vec, int start_pos, int num_elem) {
    ASSERT(start_pos + num_elem <= vec.size());
    // One value keeps an ordinary branch ordinary; several values, or a branch that already has
    // class lengths, replace the vector with num_elem entries.
    if (lengths.empty() && num_elem == 1) {
        length = vec[start_pos];
        return;
    }
    lengths.assign(vec.begin() + start_pos, vec.begin() + start_pos + num_elem);
}
#pragma GCC diagnostic pop

void PhyloNeighborMixlen::setLength(Neighbor *nei) {
    length = nei->length;
    auto *other = dynamic_cast<PhyloNeighborMixlen *>(nei);
    if (other) {
        lengths = other->lengths;
        partial_lengths = other->partial_lengths;
    } else {
        // Class lengths left from before would take precedence over the single length just copied.
        lengths.clear();
        partial_lengths.clear();
    }
}

void PhyloNodeMixlen::addNeighbor(Node *node, double length, int id) {
    neighbors.push_back(new PhyloNeighborMixlen(node, length, id));
}

void PhyloNodeMixlen::addNeighbor(Node *node, DoubleVector &lens, int id) {
    if (lens.empty()) {
        addNeighbor(node, -1.0, id);
        return;
    }
    if (lens.size() == 1) {
        addNeighbor(node, lens[0], id);
        return;
    }
    double sum = 0.0;
    for (double len : lens)
        sum += len;
    auto *nei = new PhyloNeighborMixlen(node, sum / lens.size(), id);
    nei->lengths = lens;
    neighbors.push_back(nei);
}
