// A partitioned alignment: one alignment per partition over the union of their taxa. This is
// the part that the parsimony kernels read: the partitions, the largest state count, and the
// parsimony order built as the concatenation of the partitions' own orders.
#ifndef MORVANE_ALIGNMENT_SUPERALIGNMENT_H
#define MORVANE_ALIGNMENT_SUPERALIGNMENT_H

#include <vector>

#include "alignment/alignment.h"

class SuperAlignment : public Alignment {
public:
    SuperAlignment() = default;
    // Takes the partitions over; the taxa are the partitions' sequence names in order of first
    // appearance. Partition alignments should have their constant sites counted.
    explicit SuperAlignment(const std::vector<Alignment *> &parts);
    ~SuperAlignment() override;
    SuperAlignment(const SuperAlignment &) = delete;
    SuperAlignment &operator=(const SuperAlignment &) = delete;

    bool isSuperAlignment() override { return true; }
    int getMaxNumStates() const override;
    // Each partition's order first, then their concatenation in partition order, every pattern
    // widened to all taxa (a taxon absent from a partition holds its unknown state).
    void orderPatternByNumChars(int pat_type) override;

    std::vector<Alignment *> partitions;
    // taxa_index[taxon][partition]: the taxon's row in the partition, or -1 when absent.
    std::vector<std::vector<int>> taxa_index;
};

#endif
