/*
 * Sets up the exchange rates of a substitution model for multi-state characters and leaves the
 * general machinery to ModelMarkov. The constructor runs init, which takes the rates from the
 * model name, a parameter file or the given values and then passes the frequency type to the base
 * class. num_params decides what follows: at zero the rates are fixed, so they add no dimension
 * and stay out of the parameter output and the checkpoint. A restore ends with a new
 * decomposition, because the stored rates replace those used before.
 */
#include "model/modelmorphology.h"

#include <iostream>
#include <sstream>

#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/tools.h"

ModelMorphology::ModelMorphology(const char *model_name, std::string model_params, StateFreqType freq,
                                 std::string freq_params, PhyloTree *tree)
    : ModelMarkov(tree, true, true) {
    init(model_name, model_params, freq, freq_params);
}

ModelMorphology::~ModelMorphology() {}

bool ModelMorphology::knowsName(const std::string &name) {
    return name == "MK" || name == "ORDERED" || name == "GTR" || name == "GTRX";
}

void ModelMorphology::init(const char *model_name, std::string model_params, StateFreqType freq,
                           std::string freq_params) {
    const int n = num_states;
    const int num_rates = getNumRateEntries();
    name = full_name = model_name;
    bool from_file = false;
    // A name that is not built in is read as a parameter file. Its values are final, so nothing is
    // left to estimate, and model_params is not applied on top of them below.
    if (!knowsName(name)) {
        readParametersOfUnknownName(model_name, true);
        freq = FREQ_USER_DEFINED;
        num_params = 0;
        from_file = true;
    } else if (name == "MK") {
        num_params = 0;
    } else if (name == "ORDERED") {
        // k runs through the upper triangle row by row. With four states the entries 0-1, 0-2,
        // 0-3, 1-2, 1-3, 2-3 become 1, 0, 0, 1, 0, 1.
        int k = 0;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++, k++)
                rates[k] = (j == i + 1) ? 1.0 : 0.0;
        num_params = 0;
    } else {
        // GTR, GTRX
        if (model_params.empty()) {
            warnOverfitting("GTRX multistate model", num_rates - 1);
            outWarning("Please only use GTRX with very large data and always test for model fit!");
        }
        name = "GTRX";
    }
    // rates given in braces are kept fixed, as the binary and DNA models keep theirs
    if (!model_params.empty() && !from_file)
        readRates(model_params);
    // Given frequencies override the requested type and are read before the base init, which
    // receives that type.
    user_frequencies = !freq_params.empty();
    if (user_frequencies) {
        freq_type = freq = FREQ_USER_DEFINED;
        readStateFreq(freq_params);
    }
    ModelMarkov::init(freq);
}

void ModelMorphology::readRates(std::istream &in) { readLowerTriangleRates(in); }

int ModelMorphology::getNDim() { return num_params + (freq_type == FREQ_ESTIMATE ? num_states - 1 : 0); }

void ModelMorphology::writeParameters(std::ostream &out) {
    if (freq_type == FREQ_ESTIMATE)
        for (int i = 0; i < num_states; i++)
            out << "\t" << state_freq[i];
    if (num_params == 0)
        return;
    int num_rates = getNumRateEntries();
    for (int i = 0; i < num_rates - 1; i++)
        out << "\t" << rates[i];
}

void ModelMorphology::writeInfo(std::ostream &out) {
    if (num_params > 0) {
        out << "Rate parameters:";
        int num_rates = getNumRateEntries();
        for (int i = 0; i < num_rates; i++)
            out << " " << rates[i];
        out << std::endl;
    }
    if (freq_type != FREQ_EQUAL) {
        out << "State frequencies:";
        for (int i = 0; i < num_states; i++)
            out << " " << state_freq[i];
        out << std::endl;
    }
}

std::string ModelMorphology::getName() {
    if (name.find('+') != std::string::npos)
        return name;
    return ModelMarkov::getName();
}

std::string ModelMorphology::getNameParams(bool show_fixed_params) {
    if (num_params == 0)
        return nameWithGivenValues();
    std::ostringstream rates_text;
    writeValueList(rates_text, rates, getNumRateEntries());
    // The rates go between the base name and its suffix: X+Y becomes X, the rate list, then +Y.
    size_t plus = name.find('+');
    if (plus != std::string::npos)
        return name.substr(0, plus) + rates_text.str() + name.substr(plus);
    std::ostringstream retname;
    retname << name << rates_text.str();
    getNameParamsFreq(retname);
    return retname.str();
}

void ModelMorphology::startCheckpoint() { attachedCheckpoint->startStruct("ModelMorph"); }

void ModelMorphology::saveCheckpoint() {
    startCheckpoint();
    if (num_params > 0)
        attachedCheckpoint->putArray("rates", getNumRateEntries(), rates);
    endCheckpoint();
    ModelMarkov::saveCheckpoint();
}

void ModelMorphology::restoreCheckpoint() {
    ModelMarkov::restoreCheckpoint();
    startCheckpoint();
    if (num_params > 0)
        attachedCheckpoint->getArrayChecked("rates", getNumRateEntries(), rates, 0.0, CKP_MAX_RATE);
    endCheckpoint();
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
}
