// The model of a shared-length partitioned tree.
#include "model/partitionmodelplen.h"

#include <iostream>

#include "model/modelsubst.h"
#include "model/partitionrates.h"
#include "model/rateheterogeneity.h"
#include "tree/partitions/phylosupertreeplen.h"
#include "utils/checkpoint.h"
#include "utils/tools.h"

// Adds partition rates and shared branch lengths to the partition model. The rates live in the
// tree's partition records, so the methods that need them wrap the tree in a temporary
// PartitionRates and add only what concerns the linked shape and the linked models. The joint
// optimisation loop also runs in PartitionRates and calls back into this class for the linked
// parameters.
PartitionModelPlen::PartitionModelPlen() : PartitionModel() {}

PartitionModelPlen::PartitionModelPlen(Params &params, PhyloSuperTreePlen *tree, ModelsBlock *models_block)
    : PartitionModel(params, tree, models_block) {}

PartitionModelPlen::~PartitionModelPlen() = default;

// The cast is unchecked, so the tree behind this model must be a PhyloSuperTreePlen.
PhyloSuperTreePlen *PartitionModelPlen::plenTree() { return static_cast<PhyloSuperTreePlen *>(superTree()); }

void PartitionModelPlen::startCheckpoint() { getCheckpoint()->startStruct("PartitionModelPlen"); }

void PartitionModelPlen::saveCheckpoint() {
    startCheckpoint();
    PartitionRates(*plenTree()).saveCheckpoint(*getCheckpoint());
    // Closed before the base call, which would otherwise nest the struct inside itself.
    endCheckpoint();
    // reopens the same struct through startCheckpoint
    PartitionModel::saveCheckpoint();
}

void PartitionModelPlen::restoreCheckpoint() {
    startCheckpoint();
    // The result is ignored: when the stored rates are absent or their number differs, the current
    // rates stay and the base class still restores its own entries.
    PartitionRates(*plenTree()).restoreCheckpoint(*getCheckpoint());
    endCheckpoint();
    PartitionModel::restoreCheckpoint();
}

void PartitionModelPlen::writeInfo(std::ostream &out) { PartitionRates(*plenTree()).writeInfo(out); }

int PartitionModelPlen::getNParameters(int) {
    int count = PartitionRates(*plenTree()).getNParameters();
    if (linked_alpha > 0)
        count++;
    for (auto &entry : linked_model_map) {
        // Unfixed only while its dimensions are read, then put back, so counting leaves the
        // model's state as it was.
        bool was_fixed = entry.second->fixParameters(false);
        count += entry.second->getNDim() + entry.second->getNDimFreq();
        entry.second->fixParameters(was_fixed);
    }
    return count;
}

double PartitionModelPlen::optimizeGeneRate(double gradient_epsilon) {
    return PartitionRates(*plenTree()).optimizeGeneRate(gradient_epsilon);
}

double PartitionModelPlen::optimizeParameters(int fixed_len, bool write_info, double logl_epsilon,
                                              double gradient_epsilon) {
    PhyloSuperTreePlen *tree = plenTree();
    const bool link_alpha = tree->params && tree->params->link_alpha;
    // Runs once per round, after the partitions' own fits and before the partition rates. The
    // shape goes first, and the score of the last step that ran is returned. A drop of 0.1 or more
    // in the model step only warns; the lower score is still passed on, and the round's own check
    // decides.
    auto linked_steps = [&](double cur_lh) {
        if (link_alpha)
            cur_lh = optimizeLinkedAlpha(write_info, gradient_epsilon);
        if (!linked_model_map.empty()) {
            double new_lh = optimizeLinkedModels(write_info, gradient_epsilon);
            if (new_lh <= cur_lh - 0.1)
                outWarning("Linked-model optimisation lowered the log-likelihood from " +
                           convertDoubleToString(cur_lh) + " to " + convertDoubleToString(new_lh));
            cur_lh = new_lh;
        }
        return cur_lh;
    };
    PartitionRates rates(*tree);
    double logl = (link_alpha || !linked_model_map.empty())
                      ? rates.optimizeParameters(fixed_len, write_info, logl_epsilon, gradient_epsilon, linked_steps)
                      : rates.optimizeParameters(fixed_len, write_info, logl_epsilon, gradient_epsilon);
    if (write_info && verbose_mode <= VB_MIN)
        for (auto &entry : linked_model_map)
            entry.second->writeInfo(std::cout);
    return logl;
}

double PartitionModelPlen::optimizeParametersGammaInvar(int, bool, double, double) {
    outError("Thorough I+G parameter optimization does not work with edge-linked partition model yet");
    return 0.0;
}
