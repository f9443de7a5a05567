// The model factory of a partitioned tree. It models nothing itself: every partition tree gets
// its own ordinary factory, and this object adds what only the whole can do: substitution
// models linked across partitions (one parameter set shared by all partitions whose models
// have the same name), a Gamma shape linked across partitions, their joint optimisation, one
// checkpoint struct for all partitions, and the mixture-based log-likelihood of the report.
#ifndef MORVANE_MODEL_PARTITIONMODEL_H
#define MORVANE_MODEL_PARTITIONMODEL_H

#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "model/modelfactory.h"

class PhyloSuperTree;

class PartitionModel : public ModelFactory {
public:
    PartitionModel();
    // Builds one factory per partition tree of `tree` (none may have one yet) from the
    // partition's model text or the run's model, then links models and the shape as asked.
    PartitionModel(Params &params, PhyloSuperTree *tree, ModelsBlock *models_block);
    ~PartitionModel() override;

    // ---- optimisation hooks: the linked shape (one dimension) and the linked model in the
    // model slot (many dimensions) ----
    double computeFunction(double shape) override;
    int getNDim() override;
    double targetFunk(double x[]) override;
    void setVariables(double *x) override;
    bool getVariables(double *x) override;

    // ---- checkpoint: one struct, the linked shape, each linked model, each partition ----
    void setCheckpoint(Checkpoint *checkpoint) override;
    void startCheckpoint() override;
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    bool isReversible() override;
    bool isUnstableParameters() override;
    int getNParameters(int brlen_type) override;
    bool isLinkedModel();
    void reportLinkedModel(std::ostream &out);

    // Rounds of every partition's own optimisation, then the linked shape and the linked
    // models, until a round gains less than 10 x logl_epsilon.
    double optimizeParameters(int fixed_len, bool write_info = false, double logl_epsilon = 0.1,
                              double gradient_epsilon = 0.0001) override;
    // The same with each partition running its thorough +I+G optimisation.
    double optimizeParametersGammaInvar(int fixed_len, bool write_info = false, double logl_epsilon = 0.1,
                                        double gradient_epsilon = 0.0001) override;
    double optimizeLinkedAlpha(bool write_info, double gradient_epsilon);
    double optimizeLinkedModels(bool write_info, double gradient_epsilon);
    double optimizeLinkedModel(bool write_info, double gradient_epsilon);

    // Every site as drawn from a mixture of all partitions' trees and models weighted by
    // partition length; 1.0 with the reason in `note` when it cannot be computed.
    double computeMixLh(std::string &note) override;

    PhyloSuperTree *superTree();

    // The linked Gamma shape; -1 when the shape is not linked.
    double linked_alpha;
    // Linked model name and the model of the first partition carrying it (not owned), in the
    // partition order of first appearance: messages, checkpoint structs and optimisation
    // visit the models in that one order.
    std::vector<std::pair<std::string, ModelSubst *>> linked_model_map;
    // Set while a thorough +I+G pass runs.
    bool gamma_invar_active;
    // Per-partition terms of the linked objectives, added in partition order.
    std::vector<double> partition_values;

private:
    // The linked-model objective contributions of the partitions whose model is `name`.
    std::vector<int> partitionsOfModel(const std::string &name);
    // Pools the data of every partition carrying each linked model with counted frequencies.
    void poolLinkedFrequencies(PhyloSuperTree *tree);
};

#endif
