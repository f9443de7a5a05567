// A DNA model whose leaves are observed through a sequencing-error process with one error
// probability epsilon: "+E" (an error gives any of the three other bases), or "+EA", "+EC",
// "+EG", "+ET" (an error always reads that base). The substitution process is the DNA
// model's; only the likelihood vectors of the leaves change.
#ifndef MORVANE_MODEL_MODELDNAERROR_H
#define MORVANE_MODEL_MODELDNAERROR_H

#include <string>

#include "model/modeldna.h"

class ModelDNAError : public ModelDNA {
public:
    // seqerr: the "+E" piece of the model string, optionally with a value in braces that
    // fixes epsilon (for example "+EG{0.01}").
    ModelDNAError(const char *model_name, std::string model_params, StateFreqType freq, std::string freq_params,
                  std::string seqerr, PhyloTree *tree);

    virtual int getNDim() override;
    virtual std::string getName() override;
    virtual std::string getNameParams(bool show_fixed_params = false) override;
    virtual bool containDNAerror() override { return true; }
    virtual double getDNAErrProb(int index) override { return epsilon; }
    virtual void computeTipLikelihood(unsigned state, double *state_lk) override;
    virtual void writeInfo(std::ostream &out) override;
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual ~ModelDNAError();
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;

    // The error probability.
    double epsilon;
    // epsilon is not optimised.
    bool fix_epsilon;
    // The error specification without its value ("+E", "+EA", ...).
    std::string seqerr;
    // The value in braces as given, where it fixes epsilon: the name says it.
    std::string seqerr_given;
};

#endif
