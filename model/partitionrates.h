// The partition rates of a shared-length partitioned tree and their joint optimisation with
// the partition models and the shared branch lengths.
//
// The partition model of such a tree (one model factory per partition, optionally a linked
// Gamma shape and linked models) adds the rates on top of its own work: it calls these
// operations, handing its linked-parameter steps to optimizeParameters. With fixed rates
// ("-q") nothing about the rates is optimised, counted, reported or checkpointed.
#ifndef MORVANE_MODEL_PARTITIONRATES_H
#define MORVANE_MODEL_PARTITIONRATES_H

#include <functional>
#include <ostream>

class Checkpoint;
class PhyloSuperTreePlen;

class PartitionRates {
public:
    explicit PartitionRates(PhyloSuperTreePlen &tree) : tree(tree) {}

    // Every rate by a length scaling of its partition tree, then rates and whole lengths
    // rescaled so that the site-weighted mean rate is 1 (partition lengths unchanged);
    // returns the summed partition log-likelihood.
    double optimizeGeneRate(double gradient_epsilon);

    // Free parameters of the partition models, the shared branches and the rates (P - 1
    // unless fixed); the linked parameters are the partition model's to add.
    int getNParameters();

    // "Partition-specific rates: " and every rate, unless the rates are fixed.
    void writeInfo(std::ostream &out);

    // The key "part_rates" in the checkpoint's current struct (not with fixed rates).
    void saveCheckpoint(Checkpoint &checkpoint);
    // Reads "part_rates" back and remaps the partition trees; false when absent (the rates
    // are then left as they are).
    bool restoreCheckpoint(Checkpoint &checkpoint);

    // Rounds of partition models, linked parameters (linked_steps, given the round's summed
    // log-likelihood and returning the new one), rates and branch lengths (fixed_len 0: every
    // branch, 2: one scaling of the whole tree, otherwise none) until the gain is below
    // logl_epsilon; returns the final log-likelihood. A step that loses more than its
    // tolerance is undone with one warning.
    double optimizeParameters(int fixed_len, bool write_info, double logl_epsilon, double gradient_epsilon,
                              const std::function<double(double)> &linked_steps = nullptr);

private:
    PhyloSuperTreePlen &tree;
};

#endif
