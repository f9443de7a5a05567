// Invariable sites (+I, +I{p}): a proportion p_invar of the sites cannot change; the others
// evolve at one common rate 1/(1 - p_invar), so that the mean rate over all sites is 1. The
// proportion is fitted by Brent's method, bounded by the alignment's constant-site fraction.
// Base part of +I+G, +I+R, +I+H and of the simulator's continuous +I model.
#ifndef MORVANE_MODEL_RATEINVAR_H
#define MORVANE_MODEL_RATEINVAR_H

#include "model/rateheterogeneity.h"

// The refusal of a given proportion outside [0, 1), wherever one is read.
inline constexpr char PINVAR_RANGE_MESSAGE[] = "p_invar must be in [0,1)";

class RateInvar : virtual public RateHeterogeneity {
public:
    // p_invar_sites >= 0 is a given proportion (fixed unless -optfromgiven); a negative value
    // means none is given and the start is half the constant-site fraction (at least 1e-6).
    RateInvar(double p_invar_sites, PhyloTree *tree);
    // The proportion only, free, with the base's names and no tree (the simulator's model).
    explicit RateInvar(double p_invar);
    virtual ~RateInvar() {}

    virtual void startCheckpoint() override;
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;

    virtual std::string getNameParams() override;
    virtual std::string getNameFixed() override;
    virtual double getProp(int category) override { return 1.0 - p_invar; }
    virtual double getRate(int category) override { return 1.0 / (1.0 - p_invar); }
    virtual double getPInvar() override { return p_invar; }
    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) override;
    virtual double optimizeParameters(double gradient_epsilon) override;
    // Sets the proportion, clears the partial likelihoods and returns minus the
    // log-likelihood.
    virtual double computeFunction(double p_invar_value) override;
    // Reads the proportion and refreshes the invariant-site probabilities; the partial
    // likelihoods are kept.
    virtual double targetFunk(double x[]) override;
    virtual int getNDim() override { return fix_p_invar ? 0 : 1; }
    virtual void writeInfo(std::ostream &out) override;
    virtual void writeParameters(std::ostream &out) override;
    virtual bool isFixPInvar() override { return fix_p_invar; }
    virtual void setFixPInvar(bool fix) override { fix_p_invar = fix; }
    virtual void setPInvar(double p) override { p_invar = p; }
    virtual void setVariables(double *variables) override;
    virtual bool getVariables(double *variables) override;

    // The share of the bound alignment's sites in constant patterns (0 without a tree).
    double constSiteFraction();
    // Upper bound of every search of the proportion: min(0.999999, constant-site fraction).
    double maxPInvar();

    // Proportion of invariable sites, in [0, 1).
    double p_invar;
    // The proportion is not optimised.
    bool fix_p_invar;

protected:
    // The parts of the optimiser vector that belong to the proportion, at the given 1-based
    // position (combined models place it behind their own parameters).
    void setBoundsAt(int position, double *lower_bound, double *upper_bound, bool *bound_check);
    void setVariablesAt(int position, double *variables);
    bool getVariablesAt(int position, double *variables);
};

#endif
