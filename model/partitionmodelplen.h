// The model of a shared-length partitioned tree: the partition model plus the partition rates,
// optimised jointly with the partition models, the linked parameters and the shared lengths.
// With fixed rates ("-q") the rates are neither optimised, counted, reported nor checkpointed.
#ifndef MORVANE_MODEL_PARTITIONMODELPLEN_H
#define MORVANE_MODEL_PARTITIONMODELPLEN_H

#include <ostream>

#include "model/partitionmodel.h"

class PhyloSuperTreePlen;

class PartitionModelPlen : public PartitionModel {
public:
    PartitionModelPlen();
    PartitionModelPlen(Params &params, PhyloSuperTreePlen *tree, ModelsBlock *models_block);
    ~PartitionModelPlen() override;

    // Everything lives in one struct "PartitionModelPlen": the rates, then the partition
    // model's own entries.
    void startCheckpoint() override;
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    void writeInfo(std::ostream &out) override;
    int getNParameters(int brlen_type) override;
    double optimizeParameters(int fixed_len, bool write_info = false, double logl_epsilon = 0.1,
                              double gradient_epsilon = 0.0001) override;
    // Refused: the thorough +I+G pass does not work with shared lengths.
    double optimizeParametersGammaInvar(int fixed_len, bool write_info = false, double logl_epsilon = 0.1,
                                        double gradient_epsilon = 0.0001) override;
    // Every partition rate; returns the summed partition log-likelihood.
    double optimizeGeneRate(double gradient_epsilon);

    PhyloSuperTreePlen *plenTree();
};

#endif
