// Codon site-model mixtures: every codon site is a weighted mixture of two or three codon
// classes of one codon model that differ only in omega (the site models M1a, M2a and M3),
// asked for by "+CMIX" and a kind in the model string. kappa and kappa2 are one shared pair.
#ifndef MORVANE_MODEL_MODELCODONMIXTURE_H
#define MORVANE_MODEL_MODELCODONMIXTURE_H

#include <string>

#include "model/modelmixture.h"

class ModelsBlock;

class ModelCodonMixture : public ModelMixture {
public:
    // caller_model_str: the whole model string (it holds "+CMIX"); subst_name: the codon
    // model of every class; free_weights: the class weights are optimised.
    ModelCodonMixture(std::string caller_model_str, std::string subst_name, ModelsBlock *models_block,
                      StateFreqType freq, std::string freq_params, PhyloTree *tree, bool free_weights);
    virtual ~ModelCodonMixture();

    virtual void setVariables(double *variables) override;
    // The mixture's variables, then the first class's kappa and kappa2 in every class.
    virtual bool getVariables(double *variables) override;
    // The classes read back their free ratios; the shared kappa and kappa2 are the first
    // class's, as after every optimisation step.
    virtual void restoreCheckpoint() override;

    // The class list of a kind ("1a", "2a", "3") for the codon model; empty for another kind.
    static std::string classList(const std::string &kind, const std::string &subst_name);
};

#endif
