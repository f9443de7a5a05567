#include "model/modelliemarkov.h"

#include "utils/tools.h"

ModelLieMarkov::ModelLieMarkov(std::string model_name, PhyloTree *tree, std::string model_params,
                               StateFreqType freq_type, std::string freq_params)
    : ModelMarkov(tree, false, false) {
    outError("Lie-Markov model " + model_name + " is not available in this build");
}

bool ModelLieMarkov::validModelName(std::string model_name) { return false; }
