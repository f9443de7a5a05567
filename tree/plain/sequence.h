// The simulator's per-node sequence holder. A node owns the holder attached to it, so it is
// defined beside the tree; the tree code never looks inside.
#ifndef MORVANE_TREE_SEQUENCE_H
#define MORVANE_TREE_SEQUENCE_H

#include <cstdint>
#include <vector>

class Node;
class Insertion;

class Sequence {
public:
    Sequence() : sequence_chunks(1), nums_children_done_simulation(1, 0) {}
    virtual ~Sequence() {}

    // The node's states, one chunk per thread of the walk.
    std::vector<std::vector<uint16_t>> sequence_chunks;
    // Per chunk, how many children have read it.
    std::vector<uint16_t> nums_children_done_simulation;
    uint16_t num_threads_done_branch = 0;
    uint16_t num_threads_reach_barrier = 0;
    Insertion *insertion_pos = nullptr;
    Node *parent_node = nullptr;
    int32_t num_gaps = 0;
    int32_t depth = 0;
};

#endif
