// FreeRate (+R<k>, +R<k>{p1,r1,...}): k rate categories whose rates and proportions are free
// parameters. Fitted by EM (proportions from the posterior category weights of the sites,
// each rate by scaling a private copy of the tree) or by BFGS passes chosen through the
// algorithm text. Base of +I+R.
#ifndef MORVANE_MODEL_RATEFREE_H
#define MORVANE_MODEL_RATEFREE_H

#include <vector>

#include "model/rategamma.h"

class RateFree : public RateGamma {
public:
    // params: empty, k proportions (rates estimated) or k (proportion, rate) pairs (all
    // fixed), separated by "," or "/"; given values are start values under -optfromgiven.
    RateFree(int ncat, double start_shape, std::string params, bool keep_sorted, std::string opt_alg,
             PhyloTree *tree);
    virtual ~RateFree();

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;
    virtual int isGammaRate() override { return 0; }
    virtual std::string getNameParams() override;
    virtual std::string getNameFixed() override;
    virtual double getProp(int category) override { return prop[category]; }
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual double targetFunk(double x[]) override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    using RateGamma::optimizeParameters;
    virtual int getNDim() override;
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    // Reallocates k categories: Gamma start rates of the current shape, proportions
    // (1 - p_invar)/k.
    virtual void setNCategory(int ncat) override;
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;
    // Both "prop" and "rates" are stored under this model's struct.
    virtual bool hasCheckpoint() override;
    virtual bool isFreeRate() override { return true; }
    // 0 nothing given, 1 the proportions, 2 proportions and rates (kept fixed)
    virtual int getFixParams() override { return fix_params; }
    virtual void setProp(int category, double value) override { prop[category] = value; }
    // Starts this k-category model from the (k-1)-category fit stored in model_checkpoint;
    // the new category gets weight/k of the sites.
    virtual void initFromCatMinusOne(Checkpoint &model_checkpoint, double weight) override;
    // Takes the categories of another fit: the proportions (relative, any sum) share what the
    // invariable sites leave, the rates are scaled to sum prop * rate = 1; sorted when kept
    // sorted. Both lists hold k values.
    void setCategories(const std::vector<double> &proportions, const std::vector<double> &category_rates);
    // Sum of prop * rate.
    virtual double meanRates() override;
    // Divides every rate by meanRates() and returns it.
    virtual double rescaleRates() override;

    // The EM: at most k iterations of posterior proportions and per-category tree scalings.
    double optimizeWithEM();
    // Increasing order of rate, each proportion moving with its rate (only with keep_sorted).
    void sortUpdatedRates();

    // Category proportions, k entries (owned).
    double *prop;
    // 0 everything estimated, 1 proportions fixed, 2 everything fixed.
    int fix_params;
    bool keep_sorted;
    // What the optimiser vector holds: 0 proportions and rates, 1 rates, 2 proportions.
    int opt_target;
    std::string optimize_alg;

protected:
    // The encoding the optimiser vector uses now: 0 proportions and rates, 1 rates,
    // 2 proportions, -1 nothing (all fixed).
    int variableEncoding();
    // Writes prop[i] / prop[k-1] at v[1..k-1].
    void writePropRatios(double *variables);
    // prop[i] = v[i+1] / s and prop[k-1] = 1 / s; true when a proportion changed.
    bool readPropRatios(double *variables, double divisor);
    // Writes rates[i] / rates[k-1] at v[first..first+k-2].
    void writeRateRatios(double *variables, int first);
    // Rates from ratios to the last one at v[first..first+k-2], scaled so that
    // sum prop * rate = 1; true when a rate changed.
    bool readRateRatios(double *variables, int first);
    // Divides the rates so that sum prop * rate = 1.
    void normaliseRates();
    // The FreeRate names for k categories.
    void setFreeRateNames();
    // The categories hold the given proportions (and, with fixed rates, the given rates) up
    // to their order and a common factor.
    bool sameFixedCategories(const double *other_prop, const double *other_rates);
    // The proportions and rates of the checkpoint, else start rates from its Gamma fit.
    void restoreFittedValues();
    // kind ("+R3"), with the fixed proportions (and rates) in braces.
    std::string freeNameFixed(const std::string &kind);
};

#endif
