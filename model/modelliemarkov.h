// Lie-Markov DNA models. This is their minimal form: no name is recognised yet, so the
// general model's lookup by name never creates one; the model tables and rate forms come
// with the model factory.
#ifndef MORVANE_MODEL_MODELLIEMARKOV_H
#define MORVANE_MODEL_MODELLIEMARKOV_H

#include <string>

#include "model/modelmarkov.h"

class ModelLieMarkov : public ModelMarkov {
public:
    // Ends the run: no Lie-Markov model is available in this build.
    ModelLieMarkov(std::string model_name, PhyloTree *tree, std::string model_params, StateFreqType freq_type,
                   std::string freq_params);

    virtual bool isLieMarkov() override { return true; }

    // Whether the name, optionally prefixed RY, WS or MK, names a Lie-Markov model.
    static bool validModelName(std::string model_name);
};

#endif
