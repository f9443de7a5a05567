// Site-specific rates: every site pattern has a rate of its own, estimated by maximum
// likelihood one pattern at a time with the branch lengths fixed, alternating with
// branch-length optimisation, or read from a site-rate file. Two variants: pairwise ("+M": the
// product over all sequence pairs of the transition probability over the pair's path length
// times the rate) and pattern trees ("+CAT": the likelihood of the tree on the pattern alone).
// Base of the clustered model.
#ifndef MORVANE_MODEL_RATEMEYERHAESELER_H
#define MORVANE_MODEL_RATEMEYERHAESELER_H

#include <string>
#include <vector>

#include "model/rateheterogeneity.h"

class Params;
class Alignment;

class RateMeyerHaeseler : public RateHeterogeneity, public std::vector<double> {
public:
    // rate_type true: pairwise variant; false: pattern trees.
    RateMeyerHaeseler(char *rate_file, PhyloTree *tree, bool rate_type);
    RateMeyerHaeseler();
    virtual ~RateMeyerHaeseler();

    virtual double computeFunction(double rate) override;
    // First and second derivative of the pairwise objective.
    virtual void computeFuncDerv(double rate, double &df, double &ddf) override;
    virtual int getNDim() override;
    virtual bool isSiteSpecificRate() override { return true; }
    // 1 for a pattern without a rate.
    virtual double getPtnRate(int ptn) override;
    // One round of rate estimation and branch-length optimisation.
    virtual double optimizeParameters(double gradient_epsilon) override;
    // Puts the rates at the front of pattern_rates; pattern_cat is not touched.
    virtual int computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) override;
    // Every pattern's rate, scaled to a site-weighted mean of 1 over the valid patterns.
    virtual void optimizeRates();

    // The whole estimation: rounds until the log-likelihood gains at most 1e-4.
    void runIterativeProc(Params &params, PhyloTree &tree);
    double optimizeRate(int ptn);
    // The one-pattern tree of the listed patterns, and its disposal.
    void prepareRateML(std::vector<int> &ptns);
    void completeRateML();
    // Start values from the pairwise differences of each pattern.
    void initializeRates();
    void readRateFile(char *rate_file);
    // The rates, or 1.0 per pattern when none exist yet.
    void getRates(std::vector<double> &rates);
    void setRates(std::vector<double> &rates);

    // nseq x nseq leaf-to-leaf path lengths (owned).
    double *pair_dist;
    char *site_rate_file;
    int opt_pattern;
    bool pairwise_mode;
    double tree_scale;
    PhyloTree *pattern_tree;

protected:
    // Leaf-to-leaf path lengths of the tree into pair_dist.
    void computePairDistances();
    // Minus the pairwise log-likelihood of the sequence pairs at pattern ptn and time rate * d.
    double pairwiseObjective(int ptn, double rate);
    // Minus the log-likelihood of the one-pattern tree at the rate.
    double patternTreeObjective(double rate);
    // Brent between the rate bounds from x0; the bounds win ties within 1e-6.
    double minimizeRate(double x0, double &fv, bool prefer_bounds);
    // The saturation warning.
    void warnSaturated(int sites, int patterns);
    // File the boundary scans are traced to (prefix + ".mhtrace").
    std::string traceFileName();
};

#endif
