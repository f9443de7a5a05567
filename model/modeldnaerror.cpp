/*
 * Folds a per-base error probability into the tip likelihoods and adds it as one more parameter to
 * the DNA model's own. The constructor settles whether epsilon is free, and that flag then decides
 * whether it is counted, moved by the optimiser and stored in the checkpoint. A free epsilon takes
 * the position right after the DNA parameters in the 1-based vector, so setVariables, getVariables
 * and setBounds must agree with getNDim on it.
 */
#include "model/modeldnaerror.h"

#include <iostream>

#include "utils/params.h"
#include "utils/tools.h"

ModelDNAError::ModelDNAError(const char *model_name, std::string model_params, StateFreqType freq,
                             std::string freq_params, std::string seqerr, PhyloTree *tree)
    : ModelDNA(model_name, model_params, freq, freq_params, tree), epsilon(0.05), fix_epsilon(false),
      seqerr(seqerr) {
    // Without braces epsilon stays free and starts at 0.05.
    size_t open = seqerr.find('{');
    if (open == std::string::npos)
        return;
    size_t close = seqerr.find('}', open);
    if (close == std::string::npos)
        outError("Missing closing bracket in ", seqerr);
    try {
        epsilon = convert_double(seqerr.substr(open + 1, close - open - 1).c_str());
    } catch (std::string &message) {
        outError(message);
    }
    if (epsilon < 0.0 || epsilon > 1.0)
        outError("Sequencing error probability " + convertDoubleToString(epsilon) + " is not between 0 and 1");
    // When given parameters are to be optimised, the value in braces is only a start value and the
    // name leaves it out.
    fix_epsilon = !settings().optimize_from_given_params;
    // The bare name `seqerr` is the constructor's parameter, which keeps the full text, so the
    // braces can still be cut from it below.
    this->seqerr = seqerr.substr(0, open);
    if (fix_epsilon)
        seqerr_given = seqerr.substr(open, close - open + 1);
}

ModelDNAError::~ModelDNAError() {}

int ModelDNAError::getNDim() { return ModelDNA::getNDim() + (fix_epsilon ? 0 : 1); }

std::string ModelDNAError::getName() { return ModelMarkov::getName() + seqerr + seqerr_given; }

std::string ModelDNAError::getNameParams(bool show_fixed_params) {
    return ModelDNA::getNameParams(show_fixed_params) + seqerr + "{" + convertDoubleToString(epsilon) + "}";
}

void ModelDNAError::computeTipLikelihood(unsigned state, double *state_lk) {
    if (epsilon == 0.0) {
        ModelDNA::computeTipLikelihood(state, state_lk);
        return;
    }
    // The one base an error produces ("+EA" .. "+ET"), or none for "+E".
    static const char *const TARGETED[] = {"+EA", "+EC", "+EG", "+ET"};
    int target = -1;
    if (seqerr != "+E") {
        for (int i = 0; i < 4; i++)
            if (seqerr == TARGETED[i])
                target = i;
        if (target < 0)
            outError("Unknown sequencing error model ", seqerr);
    }

    // The observed set, as a mask of A 1, C 2, G 4, T 8.
    unsigned observed = state < 4 ? (1u << state) : (state <= 17 ? state - 3 : 15u);
    int size = 0;
    for (int i = 0; i < 4; i++)
        size += (observed >> i) & 1;
    for (int i = 0; i < 4; i++) {
        bool in_observed = (observed >> i) & 1;
        // With epsilon 0.03, an observed A gives 0.97 for A and 0.01 for each other base; A or G
        // gives 0.98 inside the set and 0.02 outside; a fully unknown state gives 1 everywhere.
        if (target < 0)
            state_lk[i] = in_observed ? 1.0 - (4 - size) * epsilon / 3 : size * epsilon / 3;
        else if ((observed >> target) & 1)
            state_lk[i] = in_observed ? 1.0 : epsilon;
        else
            state_lk[i] = in_observed ? 1.0 - epsilon : 0.0;
    }
}

void ModelDNAError::writeInfo(std::ostream &out) {
    ModelMarkov::writeInfo(out);
    std::streamsize precision = out.precision(6);
    out << "Sequencing error probability: " << epsilon << std::endl;
    out.precision(precision);
}

void ModelDNAError::setVariables(double *variables) {
    ModelDNA::setVariables(variables);
    // The qualified call leaves epsilon out of the count: five DNA parameters put it at position
    // 6.
    if (!fix_epsilon)
        variables[ModelDNA::getNDim() + 1] = epsilon;
}

bool ModelDNAError::getVariables(double *variables) {
    bool changed = ModelDNA::getVariables(variables);
    if (!fix_epsilon) {
        double value = variables[ModelDNA::getNDim() + 1];
        // Written as a negated equality so that a NaN also counts as a change.
        changed |= !(value == epsilon);
        epsilon = value;
    }
    return changed;
}

void ModelDNAError::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    // With the DNA parameters fixed the vector holds epsilon alone; the general bounds would
    // reach past it to the frequency positions.
    if (!parameters_fixed)
        ModelMarkov::setBounds(lower_bound, upper_bound, bound_check);
    if (!fix_epsilon) {
        int position = ModelDNA::getNDim() + 1;
        lower_bound[position] = 0.0001;
        upper_bound[position] = 0.5;
        bound_check[position] = false;
    }
}

void ModelDNAError::startCheckpoint() { attachedCheckpoint->startStruct("ModelDNAError"); }

void ModelDNAError::saveCheckpoint() {
    startCheckpoint();
    if (!fix_epsilon)
        attachedCheckpoint->put("epsilon", epsilon);
    endCheckpoint();
    ModelDNA::saveCheckpoint();
}

void ModelDNAError::restoreCheckpoint() {
    ModelDNA::restoreCheckpoint();
    startCheckpoint();
    if (!fix_epsilon)
        attachedCheckpoint->getChecked("epsilon", epsilon, 0.0, 1.0);
    endCheckpoint();
}
