// The interface of every site-rate model, and the uniform model itself (every site evolves at
// rate 1). The likelihood tree and its kernels read category rates and weights through it,
// the model factory creates, optimises, names and checkpoints the rate part of a model string
// through it, and the simulator reads the Gamma shape and the invariable proportion.
//
// Conventions of every model:
// - Objectives are negative log-likelihoods (computeFunction, targetFunk); optimizeParameters
//   returns the tree's log-likelihood.
// - Optimiser vectors are 1-based: setVariables writes positions 1..getNDim(), setBounds
//   fills the bounds at the same positions and getVariables reads them back, returning whether
//   any value changed. Callers allocate getNDim() + 1 entries.
// - Category indices run over 0..getNRate()-1; the invariable class is never one of them (the
//   tree adds it from getPInvar()), so the weights of a model with invariable sites already
//   exclude it.
#ifndef MORVANE_MODEL_RATEHETEROGENEITY_H
#define MORVANE_MODEL_RATEHETEROGENEITY_H

#include <ostream>
#include <string>
#include <vector>

#include "utils/checkpoint.h"
#include "utils/optimization.h"

class PhyloTree;

class RateHeterogeneity : public Optimization, public CheckpointFactory {
public:
    // The uniform model: no name, full name "Uniform", no tree.
    RateHeterogeneity();
    virtual ~RateHeterogeneity();

    // ---- optimiser hooks --------------------------------------------------------------

    // Minus the log-likelihood of the bound tree; x is not read.
    virtual double targetFunk(double x[]) override;

    // ---- checkpoint -------------------------------------------------------------------

    // Opens the struct named after the class ("RateHeterogeneity" here).
    virtual void startCheckpoint() override;
    // Opens and closes the model's struct (virtually) and stores nothing.
    virtual void saveCheckpoint() override;
    virtual void restoreCheckpoint() override;

    // ---- names and kinds --------------------------------------------------------------

    // The rate part of a model string with the fitted parameters in braces, as the model
    // factory parses it back; the empty string for the uniform model.
    virtual std::string getNameParams();
    // The rate part of the model's name: the kind, with the values the fit keeps fixed in
    // braces, so that the name builds the same model again ("+I{0.2}+G4"); name when none is.
    virtual std::string getNameFixed() { return name; }
    virtual bool isSiteSpecificRate() { return false; }
    virtual bool isHeterotachy() { return false; }

    // ---- categories -------------------------------------------------------------------

    // Number of rate categories the kernels loop over.
    virtual int getNRate() { return 1; }
    // Models without categories do not support it: internal error.
    virtual void setNCategory(int ncategory);
    // Starts a k-category model from the stored (k-1)-category fit (FreeRate).
    virtual void initFromCatMinusOne(Checkpoint &model_checkpoint, double weight) {}
    // Number of per-category likelihoods the tree keeps per pattern.
    virtual int getNDiscreteRate() { return 1; }
    virtual double getRate(int category) { return 1.0; }
    virtual void setRate(int category, double value) {}
    // The weight of a category.
    virtual double getProp(int category) { return 1.0; }
    virtual void setProp(int category, double value) {}
    virtual double getPtnRate(int ptn) { return 1.0; }
    virtual int getPtnCat(int ptn) { return -1; }

    // ---- parameters -------------------------------------------------------------------

    virtual double getPInvar() { return 0.0; }
    virtual void setPInvar(double p_invar) {}
    virtual bool isFixPInvar() { return true; }
    virtual void setFixPInvar(bool fix_p_invar) {}
    virtual double getGammaShape() { return 0.0; }
    virtual void setGammaShape(double gamma_shape) {}
    virtual bool isFixGammaShape() { return true; }
    virtual void setFixGammaShape(bool fix_gamma_shape) {}
    // 0 no Gamma rates, 1 slice medians, 2 slice means.
    virtual int isGammaRate() { return 0; }
    virtual int getFixParams() { return 0; }
    virtual void setFixParams(int fix_params) {}
    virtual bool isGammai() { return false; }
    virtual bool isFreeRate() { return false; }

    // ---- optimisation -----------------------------------------------------------------

    virtual void setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {}
    virtual void setOptimizeSteps(int optimize_steps) {}
    // Fits the free parameters on the bound tree (branch lengths fixed) and returns the
    // tree's log-likelihood; the uniform model does nothing and returns 0.
    virtual double optimizeParameters(double gradient_epsilon) { return 0.0; }
    // Groups per-pattern rates into categories (clustered site-specific rates); returns the
    // log-likelihood afterwards, tree_lh when nothing changes.
    virtual double classifyRates(double tree_lh) { return tree_lh; }
    virtual double meanRates() { return 1.0; }
    // Divides the rates by their mean and returns the mean divided by.
    virtual double rescaleRates() { return 1.0; }

    // ---- report -----------------------------------------------------------------------

    // One line per parameter.
    virtual void writeInfo(std::ostream &out) {}
    // The bare values, each after a tab.
    virtual void writeParameters(std::ostream &out) {}

    // Per pattern the posterior mean rate and the most probable category; returns the
    // number of categories the numbering covers. The uniform model leaves both untouched.
    virtual int computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) { return 1; }

    // ---- optimiser vectors (1-based) ---------------------------------------------------

    virtual void setVariables(double *variables) {}
    virtual bool getVariables(double *variables) { return false; }

    // ---- binding ----------------------------------------------------------------------

    void setTree(PhyloTree *tree) { phylo_tree = tree; }
    PhyloTree *getTree() { return phylo_tree; }

protected:
    // Posterior mean rates and most probable categories from the tree's per-category
    // likelihoods (ncategory per pattern, categories of the given rates). Ties go to the
    // lower category, or to either with probability 1/2 when random_ties is set.
    void posteriorPatternRates(int ncategory, const double *rates, bool random_ties,
                               std::vector<double> &pattern_rates, std::vector<int> &pattern_cat);

    // The BFGS minimiser stops on a gradient relative to the objective value; this turns an
    // absolute gradient tolerance (log-likelihood units per unit of parameter) into that form
    // at the tree's current log-likelihood, so that a fit on a long alignment is as stationary
    // as one on a short alignment.
    double relativeGradientTolerance(double tolerance);

public:
    // ---- fields -----------------------------------------------------------------------

    // Rate part of a model string without parameters (+I, +G4, +I+G4 ...; empty: uniform).
    std::string name;
    // Set by the +I+G model once its random-restart search has run.
    bool random_restart_done;
    // Descriptive name for reports.
    std::string full_name;
    // The likelihood tree whose likelihood is optimised (not owned; the tree owns the model).
    PhyloTree *phylo_tree;
};

#endif
