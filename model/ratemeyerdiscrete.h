// Clustered site-specific rates: after the per-pattern rates are estimated, the patterns are
// grouped into k rate categories by exact one-dimensional k-means and one rate per category is
// estimated from then on. Also the exact k-means itself, which partition merging uses too.
#ifndef MORVANE_MODEL_RATEMEYERDISCRETE_H
#define MORVANE_MODEL_RATEMEYERDISCRETE_H

#include "model/ratemeyerhaeseler.h"

// Exact k-means of n weighted values on a line (1 <= k <= n, positive weights): centers[0..k-1]
// receive the weighted cluster means in increasing order, cluster[i] the cluster of input
// value i; returns the minimal total within-cluster weighted sum of squared deviations. The
// weights are reordered in place into the increasing order of the values. O(k n^2) time.
double RunKMeans1D(int n, int k, double *values, int *weights, double *centers, int *cluster);

class RateMeyerDiscrete : public RateMeyerHaeseler {
public:
    // k <= 0 asks for an automatic choice of k. options: bit 1 cluster log rates, bit 2 no
    // model re-optimisation after clustering, bit 4 every pattern weighs 1.
    RateMeyerDiscrete(int ncat, int options, char *rate_file, PhyloTree *tree, bool rate_type);
    RateMeyerDiscrete();
    virtual ~RateMeyerDiscrete();

    virtual double computeFunction(double rate) override;
    virtual void computeFuncDerv(double rate, double &df, double &ddf) override;
    virtual int getNDim() override { return ncategory; }
    virtual bool isSiteSpecificRate() override { return !classified; }
    virtual int getNDiscreteRate() override;
    virtual double getRate(int category) override;
    virtual double getPtnRate(int ptn) override;
    virtual int getPtnCat(int ptn) override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    // Switches to categories once; returns the log-likelihood (tree_lh when already done).
    virtual double classifyRates(double tree_lh) override;
    virtual void writeInfo(std::ostream &out) override {}
    virtual int computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) override;

    double classifyRatesKMeans();
    void normalizeRates();
    double optimizeCatRate(int cat);

    int ncategory;
    int *ptn_cat;
    double *rates;
    bool classified;
    int cat_options;
    int opt_category;

private:
    // The site weight of a pattern: its converted-sequence frequency when the tree holds
    // converted sequences, else its number of sites.
    double patternWeight(int ptn);
    // The category objective of the pairwise variant and its derivatives.
    double categoryPairwise(double rate, double *df, double *ddf);
    void setDiscreteNames();
};

#endif
