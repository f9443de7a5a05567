// The two-state model of binary (0/1) data: "JC2" (equal frequencies), "GTR2" (estimated
// frequencies) or a model parameter file.
#ifndef MORVANE_MODEL_MODELBIN_H
#define MORVANE_MODEL_MODELBIN_H

#include <string>

#include "model/modelmarkov.h"

class ModelBIN : public ModelMarkov {
public:
    ModelBIN(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
             PhyloTree *tree);

    // name, the frequency suffix, and the two frequencies unless they are equal.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual void startCheckpoint() override;
    virtual ~ModelBIN();
    using ModelMarkov::init;
    virtual void init(const char *model_name, std::string model_params, StateFreqType freq,
                      std::string freq_params) override;
    // Whether `name` is a binary model; init reads any other name as a file of parameters.
    static bool knowsName(const std::string &name);
};

#endif
