// The time-reversible four-state model of nucleotide data. Its six exchangeabilities (A-C,
// A-G, A-T, C-G, C-T, G-T) are tied in classes by a six-digit rate-type code; the model name
// is a named DNA model (JC ... GTR, case-insensitive), a rate-type code itself (010010), or
// the name of a model parameter file.
#ifndef MORVANE_MODEL_MODELDNA_H
#define MORVANE_MODEL_MODELDNA_H

#include <string>
#include <vector>

#include "model/modelmarkov.h"

// The canonical name of a named DNA model, with its long name, rate-type code and default
// frequency type; empty texts and FREQ_UNKNOWN for any other name.
std::string getDNAModelInfo(std::string model_name, std::string &full_name, std::string &rate_type,
                            StateFreqType &def_freq);

class ModelDNA : public ModelMarkov {
public:
    // model_params: the text in braces after the name; freq: the frequency type the model
    // string asked for (FREQ_UNKNOWN if none); freq_params: user frequencies after "+F".
    ModelDNA(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
             PhyloTree *tree);

    virtual int getNDim() override;
    // name, the rate of each class above 0 in braces, then the frequency part.
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    // Ambiguity codes 4 .. 17 stand for the bases of their mask (code - 3).
    virtual void computeTipLikelihood(unsigned state, double *state_lk) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual ~ModelDNA();
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    using ModelMarkov::init;
    virtual void init(const char *model_name, std::string model_params, StateFreqType freq,
                      std::string freq_params) override;
    using ModelMarkov::readRates;
    // Rates given inline, one per class from class 1 on and class 0 last; "?" makes a class
    // free. Bad input is fatal.
    virtual void readRates(std::string str) override;
    virtual void writeParameters(std::ostream &out) override;

    // Ties the rates by a six-digit code; false (and no change) for anything else.
    bool setRateType(std::string rate_str);
    // Whether `name` is a DNA model (a named one or a six-digit code of tied rates); init reads
    // any other name as a file of parameters.
    static bool knowsName(const std::string &name);

    // Rate class of every entry (0, 1, 2, ... as bytes); class 0 is the class of G-T.
    std::string param_spec;
    // Per rate class: not optimised.
    std::vector<bool> param_fixed;

protected:
    // Optimiser position of a free rate class: the free classes 1, 2, ... and then class 0,
    // in that order, take positions 1, 2, ...; 0 for a fixed class.
    int variablePosition(int rate_class) const;
};

#endif
