// FreeRate with invariable sites (+I+R<k>): a proportion p_invar of invariable sites and k
// FreeRate categories sharing the remaining 1 - p_invar, with sum prop * rate = 1. The
// categories, both optimisers, the sorting and the start from k - 1 categories are FreeRate's;
// the optimiser vector carries p_invar behind the FreeRate variables.
#ifndef MORVANE_MODEL_RATEFREEINVAR_H
#define MORVANE_MODEL_RATEFREEINVAR_H

#include "model/ratefree.h"
#include "model/rateinvar.h"

class RateFreeInvar : public RateInvar, public RateFree {
public:
    RateFreeInvar(int ncat, double start_shape, std::string params, bool keep_sorted, double p_invar_sites,
                  std::string opt_alg, PhyloTree *tree);
    virtual ~RateFreeInvar() {}

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual std::string getNameParams() override;
    virtual std::string getNameFixed() override;
    virtual double getProp(int category) override { return prop[category]; }
    virtual double getRate(int category) override { return rates[category]; }
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual double optimizeParameters(double gradient_epsilon) override { return RateFree::optimizeParameters(gradient_epsilon); }
    using RateFree::optimizeParameters;
    virtual double computeFunction(double p_invar_value) override;
    virtual double targetFunk(double x[]) override;
    virtual int getNDim() override;
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    // Reallocates k categories sharing 1 - p_invar, with sum prop * rate = 1.
    virtual void setNCategory(int ncat) override;

private:
    // Position of p_invar in the optimiser vector, 0 when it is none of its variables.
    int pinvarPosition();
    // A new p_invar; the categories keep their ratios and share 1 - p_invar.
    void setPInvarKeepRatios(double p);
    // p_invar at most the constant-site bound, the categories sharing the rest.
    void keepPInvarBound();
};

#endif
