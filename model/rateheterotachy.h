// Heterotachy classes (+H<k>, +H<k>{w1,...}): the sites fall into k classes, each with its own
// length for every branch (held by the tree with one length per class) and rate 1. The model
// holds the class weights and estimates them by EM. Base of +I+H.
#ifndef MORVANE_MODEL_RATEHETEROTACHY_H
#define MORVANE_MODEL_RATEHETEROTACHY_H

#include "model/rateheterogeneity.h"

class RateHeterotachy : virtual public RateHeterogeneity {
public:
    // params: empty or k weights separated by "," or "/" (fixed unless -optfromgiven).
    RateHeterotachy(int ncat, std::string params, PhyloTree *tree);
    virtual ~RateHeterotachy();

    virtual bool isHeterotachy() override { return true; }
    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual std::string getNameParams() override;
    virtual int getFixParams() override { return fix_params; }
    virtual void setFixParams(int fixed) override { fix_params = fixed; }
    virtual int getNDim() override { return fix_params ? 0 : ncategory - 1; }
    virtual int getNRate() override { return ncategory; }
    virtual int getNDiscreteRate() override { return ncategory; }
    virtual double getRate(int category) override { return 1.0; }
    virtual double getProp(int category) override { return prop[category]; }
    virtual void setProp(int category, double value) override { prop[category] = value; }
    virtual void setOptimizeSteps(int steps) override { optimize_steps = steps; }
    virtual double optimizeParameters(double gradient_epsilon) override;
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    virtual void setNCategory(int ncat) override;
    // The joint optimiser exchanges the k - 1 weights as ratios to the last one.
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual double targetFunk(double x[]) override;

    // EM of the weights from one evaluation of the per-class likelihoods.
    double optimizeWithEM();

    // Number of classes k.
    int ncategory;
    // Class weights, k entries (owned); they sum to 1 - p_invar.
    double *prop;
    // Nonzero: the weights are fixed.
    int fix_params;
    // At most this many EM iterations (100 k unless set before).
    int optimize_steps;
};

#endif
