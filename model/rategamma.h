// Discrete Gamma rates (+G<k>, +G<k>{alpha}): k categories of weight 1/k whose rates stand for
// the k equal-probability slices of a Gamma distribution with shape alpha and mean 1, either
// the slice medians (rescaled to mean 1) or the slice means. The shape is fitted by Brent's
// method. The class also holds the routines of the Gamma and chi-square distributions the
// rates are computed with. Base of FreeRate and of +I+G.
#ifndef MORVANE_MODEL_RATEGAMMA_H
#define MORVANE_MODEL_RATEGAMMA_H

#include "model/rateheterogeneity.h"

// Upper bound of the shape search, and the largest shape a fit may reach. As the shape grows
// the categories tend to one rate for all sites, and the loss against the model without Gamma
// rates falls as 1/shape: at 1000 it can still be tenths of a unit on a thousand sites that want
// no rate variation, at the limit a few thousandths. A search that ends at its bound goes on
// from there towards the limit (continueShapePastBound), so the fits inside the bound stay as
// they were and a +G model never ends visibly below the model it contains.
const double MAX_GAMMA_SHAPE = 1000.0;
const double GAMMA_SHAPE_LIMIT = 1e5;

class RateGamma : virtual public RateHeterogeneity {
public:
    // shape > 0: given (fixed unless -optfromgiven); shape < 0: start |shape|, optimised;
    // shape 0: a random start. The shape is never below the minimum shape (-amin).
    RateGamma(int ncat, double shape, bool median, PhyloTree *tree);
    virtual ~RateGamma();

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;

    virtual int isGammaRate() override { return cut_median ? 1 : 2; }
    virtual double getGammaShape() override { return gamma_shape; }
    virtual void setGammaShape(double shape) override;
    virtual std::string getNameParams() override;
    virtual std::string getNameFixed() override;
    virtual int getNRate() override { return ncategory; }
    virtual int getNDiscreteRate() override { return ncategory; }
    virtual double getRate(int category) override { return rates[category]; }
    virtual void setRate(int category, double value) override { rates[category] = value; }
    virtual double getProp(int category) override { return 1.0 / ncategory; }
    virtual double *getRates() { return rates; }
    virtual int computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) override;
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual double targetFunk(double x[]) override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    // The shape search within the caller's bounds.
    virtual double optimizeParameters(double gradient_epsilon, double min_gamma, double max_gamma);
    // Sets the shape (recomputing only when it changed) and returns minus the log-likelihood.
    virtual double computeFunction(double shape) override;
    virtual int getNDim() override { return fix_gamma_shape ? 0 : 1; }
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    virtual bool isFixGammaShape() override { return fix_gamma_shape; }
    virtual void setFixGammaShape(bool fix) override { fix_gamma_shape = fix; }
    // Reallocates k rates (all 1), renames the model and recomputes the rates.
    virtual void setNCategory(int ncat) override;
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;

    // Rates of the current shape and k by the model's rule, keeping the sum the rates had
    // before the call (unless -no_rescale_gamma_invar).
    void computeRates();
    // The slice means (k >= 2), not rescaled.
    void computeRatesMean();

    // The smallest shape the settings allow (-amin, 0.02 by default).
    double minGammaShape();

    // ---- Gamma and chi-square distributions --------------------------------------------

    // ln Gamma(x) for x > 0.
    static double cmpLnGamma(double x);
    // Regularised lower incomplete Gamma ratio P(alpha, x) given ln Gamma(alpha); 0 at x = 0,
    // -1 for x < 0 or alpha <= 0.
    static double cmpIncompleteGamma(double x, double alpha, double ln_gamma_alpha);
    // Standard normal quantile; -9999 in the far tails (below 1e-20).
    static double cmpPointNormal(double prob);
    // Chi-square quantile with v degrees of freedom; -1 for prob outside [2e-6, 0.999998],
    // v <= 0 or a failed incomplete Gamma ratio.
    static double cmpPointChi2(double prob, double v);

    // Number of categories k, at least 1.
    int ncategory;
    // Category rates, k entries (owned).
    double *rates;
    double gamma_shape;
    bool fix_gamma_shape;
    // Median rule (true) or mean rule (false).
    bool cut_median;

protected:
    void setBoundsAt(int position, double *lower_bound, double *upper_bound, bool *bound_check);
    void setVariablesAt(int position, double *variables);
    bool getVariablesAt(int position, double *variables);
    // "+G" followed by k: the short and full names of the Gamma part.
    void setGammaNames();
    // kind ("+G4"), with the shape in braces when it is fixed.
    std::string gammaNameFixed(const std::string &kind);
};

// After a shape search that ended at `shape` on its upper bound `bound` (within 1%), the
// one-dimensional search of `objective` (its computeFunction takes the shape and returns minus
// the log-likelihood) from there up to GAMMA_SHAPE_LIMIT. Returns true with `shape` and `logl`
// moved to its end when that gains over `logl`; otherwise leaves them and the objective's
// state is for the caller to restore.
bool continueShapePastBound(Optimization &objective, double bound, double tolerance, double &shape, double &logl);

#endif
