// The two-sequence likelihood of a partitioned tree: the pair log-likelihood at distance d is
// the sum over the partitions holding both sequences, each under its own model. With shared
// branch lengths partition p sees the distance d times its rate.
#ifndef MORVANE_TREE_SUPERALIGNMENTPAIRWISE_H
#define MORVANE_TREE_SUPERALIGNMENTPAIRWISE_H

#include <vector>

#include "tree/alignmentpairwise.h"

class PhyloSuperTree;
class PhyloSuperTreePlen;
struct PartitionInfo;

class SuperAlignmentPairwise : public AlignmentPairwise {
public:
    SuperAlignmentPairwise() = default;
    // seq1, seq2: rows of the whole partitioned alignment.
    SuperAlignmentPairwise(PhyloSuperTree *tree, int seq1, int seq2);
    ~SuperAlignmentPairwise() override;
    SuperAlignmentPairwise(const SuperAlignmentPairwise &) = delete;
    SuperAlignmentPairwise &operator=(const SuperAlignmentPairwise &) = delete;

    double computeFunction(double d) override;
    void computeFuncDerv(double d, double &df, double &ddf) override;

    // One pair per partition holding both sequences, in partition order; part_ids[k] is the
    // partition of part_pairs[k].
    std::vector<AlignmentPairwise *> part_pairs;
    std::vector<int> part_ids;
};

class SuperAlignmentPairwisePlen : public SuperAlignmentPairwise {
public:
    SuperAlignmentPairwisePlen(PhyloSuperTreePlen *tree, int seq1, int seq2);
    ~SuperAlignmentPairwisePlen() override = default;

    // Each partition evaluated at d times its rate; derivatives by the chain rule.
    double computeFunction(double d) override;
    void computeFuncDerv(double d, double &df, double &ddf) override;

    std::vector<PartitionInfo> *part_records = nullptr;
};

#endif
