// Heterotachy with invariable sites (+I+H<k>): a proportion p_invar of invariable sites and k
// heterotachy classes sharing the remaining 1 - p_invar.
#ifndef MORVANE_MODEL_RATEHETEROTACHYINVAR_H
#define MORVANE_MODEL_RATEHETEROTACHYINVAR_H

#include "model/rateheterotachy.h"
#include "model/rateinvar.h"

class RateHeterotachyInvar : public RateInvar, public RateHeterotachy {
public:
    RateHeterotachyInvar(int ncat, std::string params, double p_invar_sites, PhyloTree *tree);
    virtual ~RateHeterotachyInvar() {}

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual std::string getNameParams() override;
    virtual std::string getNameFixed() override;
    virtual double getProp(int category) override { return prop[category]; }
    virtual double getRate(int category) override { return 1.0; }
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual double optimizeParameters(double gradient_epsilon) override {
        return RateHeterotachy::optimizeParameters(gradient_epsilon);
    }
    virtual double computeFunction(double p_invar_value) override;
    virtual double targetFunk(double x[]) override;
    virtual int getNDim() override { return RateHeterotachy::getNDim() + (fix_p_invar ? 0 : 1); }
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    // Weights first (ratios to the last), then p_invar; the weights keep their ratios when
    // p_invar changes.
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    virtual void setNCategory(int ncat) override;
};

#endif
