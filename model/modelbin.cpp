/*
 * Sets up the model of two-state data: the constructor hands its arguments to init, which picks a
 * default frequency type from the name or reads a parameter file, then leaves the rest to the base
 * class.
 */
#include "model/modelbin.h"

#include <sstream>

#include "utils/tools.h"

ModelBIN::ModelBIN(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
                   PhyloTree *tree)
    : ModelMarkov(tree, true, true) {
    init(model_name, model_params, freq, freq_params);
}

ModelBIN::~ModelBIN() {}

bool ModelBIN::knowsName(const std::string &name) { return name == "JC2" || name == "GTR2"; }

void ModelBIN::init(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params) {
    ASSERT(num_states == 2);
    name = full_name = model_name;
    StateFreqType def_freq = FREQ_UNKNOWN;
    if (!knowsName(name))
        readParametersOfUnknownName(model_name, true);
    else
        def_freq = name == "JC2" ? FREQ_EQUAL : FREQ_ESTIMATE;
    // JC2 arrives here with FREQ_EQUAL, GTR2 with FREQ_ESTIMATE, and a parameter file with
    // FREQ_UNKNOWN, as its name implies no type.
    initWithDefaultFreq(model_params, freq, freq_params, def_freq);
}

std::string ModelBIN::getNameParams(bool show_fixed_params) {
    std::ostringstream retname;
    retname << name << freqTypeString(freq_type, dataType(), true);
    if (freq_type == FREQ_USER_DEFINED || freq_type == FREQ_EMPIRICAL || freq_type == FREQ_ESTIMATE)
        writeValueList(retname, state_freq, 2);
    return retname.str();
}

void ModelBIN::startCheckpoint() { attachedCheckpoint->startStruct("ModelBIN"); }
