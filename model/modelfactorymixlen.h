// The model factory of a tree with one branch length per rate class: the ordinary factory
// whose rate-category count fixes the tree's class count, which gives every branch its class
// lengths before a model fit, counts the extra length parameters and can renumber the
// classes so that their tree lengths ascend.
#ifndef MORVANE_MODEL_MODELFACTORYMIXLEN_H
#define MORVANE_MODEL_MODELFACTORYMIXLEN_H

#include <string>

#include "model/modelfactory.h"

class ModelFactoryMixlen : public ModelFactory {
public:
    // Stops the run unless the tree keeps one length per class.
    ModelFactoryMixlen(Params &params, std::string &model_name, PhyloTree *tree, ModelsBlock *models_block);
    ~ModelFactoryMixlen() override {}

    // Type 0 adds (classes - 1) lengths per branch, type 2 one scale per extra class.
    int getNParameters(int brlen_type) override;
    // The class lengths are set up first, then the ordinary fit.
    double optimizeParameters(int fixed_len, bool write_info, double logl_epsilon,
                              double gradient_epsilon) override;
    // Classes renumbered by ascending tree length (ties keep no particular order); returns the
    // tree string.
    std::string sortClassesByTreeLength();
};

#endif
