/*
 * Builds the non-reversible model from default or given rates, and reports, bounds and checkpoints
 * them. The rates must be in place before ModelMarkov::init runs, and a restore has to decompose
 * again once they are read. The entry at index num_params is the reference that the other rates
 * are measured against.
 */
#include "model/modelunrest.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/tools.h"

ModelUnrest::ModelUnrest(PhyloTree *tree, std::string model_params, StateFreqType freq,
                         std::string freq_params)
    : ModelMarkov(tree, false, true) {
    const int num_rates = getNumRateEntries();
    std::fill(rates, rates + num_rates, 1.0);
    if (!model_params.empty()) {
        // One slash anywhere makes the slash the separator for the whole list; otherwise it is the
        // comma.
        char separator = model_params.find('/') != std::string::npos ? '/' : ',';
        std::vector<double> values;
        // Off-diagonal entries of a rate matrix: a negative one would give transition
        // "probabilities" below 0, so draws are non-negative and given values must be.
        convert_double_vec_with_distributions(model_params.c_str(), values, true, separator);
        // The reference rate may be left out: for DNA, 11 values leave the last entry to be set to
        // 1 below, while 12 values supply it too.
        if (static_cast<int>(values.size()) != num_params && static_cast<int>(values.size()) != num_params + 1)
            outError("Model UNREST requires " + convertIntToString(num_params) +
                     " parameters. Please check and try again!");
        checkGivenRates(values, "UNREST{" + model_params + "}");
        std::copy(values.begin(), values.end(), rates);
        if (static_cast<int>(values.size()) == num_params)
            rates[num_params] = 1.0;
        // Given rates stay fixed unless the settings declare them to be starting values.
        given_values_kept = !settings().optimize_from_given_params;
        if (given_values_kept)
            parameters_fixed = true;
    }
    name = "UNREST";
    full_name = "Unrestricted model (non-reversible)";
    if (!freq_params.empty())
        outWarning("In the UNREST model, state frequencies should be embedded into the substitution rates. Thus, "
                   "Kelvar skips the user-specified state frequencies.");
    try {
        ModelMarkov::init(FREQ_ESTIMATE);
    } catch (std::string &message) {
        // Given rates without any substitution ("Empty Q matrix") end the run here.
        outError(message);
    }
    // Set after init, which is passed FREQ_ESTIMATE whatever frequency type the caller asked for.
    if (!model_params.empty())
        freq_type = FREQ_USER_DEFINED;
}

bool ModelUnrest::validModelName(std::string model_name) { return model_name == "UNREST"; }

void ModelUnrest::setRates() { rates[num_params] = 1.0; }

void ModelUnrest::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    int ndim = getNDim();
    // Optimiser vectors are 1-based, so entry 0 stays untouched. The positive lower bound keeps
    // the free rates above zero.
    for (int i = 1; i <= ndim; i++) {
        lower_bound[i] = 0.0001;
        upper_bound[i] = 100.0;
        bound_check[i] = false;
    }
}

void ModelUnrest::writeInfo(std::ostream &out) {
    static const char *const PAIRS[] = {"A-C", "A-G", "A-T", "C-A", "C-G", "C-T",
                                        "G-A", "G-C", "G-T", "T-A", "T-C", "T-G"};
    // Labelled as DNA whatever the state count; never beyond the model's own entries.
    int shown = std::min(12, getNumRateEntries());
    out << "UNREST rate values:";
    for (int i = 0; i < shown; i++)
        out << "  " << PAIRS[i] << ": " << rates[i];
    out << std::endl;
}

void ModelUnrest::startCheckpoint() { attachedCheckpoint->startStruct("ModelUnrest"); }

void ModelUnrest::saveCheckpoint() {
    startCheckpoint();
    if (!parameters_fixed)
        attachedCheckpoint->putArray("rates", getNumRateEntries(), rates);
    // The struct is closed before the base class saves, so that the base part is not nested inside
    // it.
    endCheckpoint();
    ModelMarkov::saveCheckpoint();
}

void ModelUnrest::restoreCheckpoint() {
    ModelMarkov::restoreCheckpoint();
    startCheckpoint();
    if (!parameters_fixed)
        attachedCheckpoint->getArrayChecked("rates", getNumRateEntries(), rates, 0.0, CKP_MAX_RATE);
    endCheckpoint();
    // The base restore ran before the rates were read, so the decomposition must be made from the
    // restored rates before the tree is told of the change.
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
}
