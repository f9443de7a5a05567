// Free rate categories (+K<k>): k categories of weight 1/k each whose rates are estimated
// freely under the constraint that they average 1; site rates by empirical Bayes.
#ifndef MORVANE_MODEL_RATEKATEGORY_H
#define MORVANE_MODEL_RATEKATEGORY_H

#include "model/rateheterogeneity.h"

class RateKategory : virtual public RateHeterogeneity {
public:
    // Random start rates (from the shared random stream), scaled to mean 1.
    RateKategory(int ncat, PhyloTree *tree);
    virtual ~RateKategory();

    virtual int getNRate() override { return ncategory; }
    virtual int getNDiscreteRate() override { return ncategory; }
    virtual double getRate(int category) override { return rates[category]; }
    // Every category weighs 1/k.
    virtual double getProp(int category) override { return 1.0 / ncategory; }
    virtual int computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) override;
    virtual double targetFunk(double x[]) override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    virtual int getNDim() override { return ncategory - 1; }
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override {}
    // rates[0..k-2] at v[1..k-1]; the last rate is k minus the others.
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;

    int ncategory;
    // Category rates, k entries (owned), summing to k.
    double *rates;
};

#endif
