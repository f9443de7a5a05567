// The unrestricted non-reversible model "UNREST": every off-diagonal entry of the rate matrix
// is a parameter of its own (for DNA the 12 entries A-C, A-G, A-T, C-A, C-G, C-T, G-A, G-C,
// G-T, T-A, T-C, T-G), the last one being the reference fixed at 1; the state frequencies are
// the stationary distribution of the matrix, not parameters.
#ifndef MORVANE_MODEL_MODELUNREST_H
#define MORVANE_MODEL_MODELUNREST_H

#include <string>

#include "model/modelmarkov.h"

class ModelUnrest : public ModelMarkov {
public:
    // model_params: the rates given in braces after the name (empty if none); the requested
    // frequency type is not used.
    ModelUnrest(PhyloTree *tree, std::string model_params, StateFreqType freq, std::string freq_params);

    // Frequencies cannot be imposed: they follow from the rates.
    virtual void setStateFrequency(double *state_freq) override {}
    // One line of the labelled rates.
    virtual void writeInfo(std::ostream &out) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    // The reference rate (the last entry) back to 1.
    virtual void setRates() override;

    // Exactly "UNREST" (case-sensitive).
    static bool validModelName(std::string model_name);
};

#endif
