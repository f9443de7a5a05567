// Invariable sites with discrete Gamma (+I+G<k>): a proportion p_invar of invariable sites and
// k Gamma categories of weight (1 - p_invar)/k whose rates average 1/(1 - p_invar). The two
// parameters are strongly correlated, so the model has its own joint search with four
// strategies: alternating Brent searches, an EM step for the proportion, a bounded
// two-dimensional BFGS search and EM from a list of start proportions ("EM_RR").
#ifndef MORVANE_MODEL_RATEGAMMAINVAR_H
#define MORVANE_MODEL_RATEGAMMAINVAR_H

#include <vector>

#include "model/rategamma.h"
#include "model/rateinvar.h"

// The start proportions of a search over p_invar from 1e-6 up to the constant-site fraction
// frac: `count` values evenly from 1e-6 to frac - 1e-6 when frac > 2e-6, the single value 1e-6
// when 1e-6 <= frac <= 2e-6, none below. The EM_RR search uses 11 values; the model factory's
// thorough +I+G search uses 10.
std::vector<double> pinvar_start_values(double frac, int count);

class RateGammaInvar : public RateInvar, public RateGamma {
public:
    RateGammaInvar(int ncat, double shape, bool median, double p_invar_sites, std::string optimize_alg,
                   PhyloTree *tree, bool restart_done = false);
    virtual ~RateGammaInvar() {}

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;

    virtual std::string getNameParams() override;
    virtual std::string getNameFixed() override;
    virtual double getProp(int category) override { return (1.0 - p_invar) / ncategory; }
    virtual double getRate(int category) override { return rates[category]; }
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    using RateGamma::optimizeParameters;
    // The shape (cur_optimize 0) or the proportion with the rate scale (cur_optimize 1).
    virtual double computeFunction(double value) override;
    virtual double targetFunk(double x[]) override;
    virtual int getNDim() override { return RateInvar::getNDim() + RateGamma::getNDim(); }
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    virtual void setPInvar(double p) override;
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    virtual bool isGammai() override { return true; }
    // (1 - p_invar) times the mean category rate: 1 when the rate scale holds.
    virtual double meanRates() override;
    virtual double rescaleRates() override;
    virtual void setNCategory(int ncat) override;
    virtual int computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) override;

    // One Brent step for the shape, then one EM step for the proportion.
    double optimizeWithEM(double gradient_epsilon);
    // EM from every start proportion of pinvar_start_values(frac, 11); later calls run one
    // EM step.
    double randomRestartOptimization(double gradient_epsilon);

    // The optimisation algorithm text ("EM", "Brent", "BFGS", "EM_RR").
    std::string optimize_alg;
    // What the one-dimensional objective acts on: 0 the shape, 1 the proportion.
    int cur_optimize;

private:
    // Every category rate to 1/(1 - p_invar), then the Gamma rates of that mean.
    void applyRateScale();
    double optimizeWithBrent(double gradient_epsilon);
    double optimizeWithBFGS(double gradient_epsilon);
};

#endif
