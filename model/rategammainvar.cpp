/*
 * Evaluates and fits sites that are either invariable or fall into Gamma categories, with the
 * category rates scaled so that the whole mixture averages 1. The shape, p_invar and the rates
 * array are shared state: rates are first set to 1/(1 - p_invar), and computeRates() then builds
 * the Gamma rates from them. optimizeParameters() picks a search strategy, which moves the
 * parameters through computeFunction(), targetFunk() or an EM step. After a change the tree needs
 * parameterChanged() and computePtnInvar() before evaluateTree(), so that the likelihood follows
 * the new values.
 */
#include "model/rategammainvar.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <iostream>
#include <sstream>

#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "utils/random.h"
#include "utils/tools.h"

std::vector<double> pinvar_start_values(double frac, int count) {
    const double lowest = 1e-6;
    std::vector<double> starts;
    // An empty list is a valid result: randomRestartOptimization() then tries no start and keeps
    // its incoming parameters.
    if (count < 1 || frac < lowest)
        return starts;
    // Between 1e-6 and 2e-6 the even spacing has no room: one start.
    if (frac <= 2 * lowest || count == 1) {
        starts.push_back(lowest);
        return starts;
    }
    // With frac = 0.300002 and count = 4 the step is 0.1 and the starts are 0.000001, 0.100001,
    // 0.200001 and 0.300001. A count of 1 has returned already, so the divisor is at least 1.
    const double step = (frac - 2 * lowest) / (count - 1);
    for (int i = 0; i < count; i++)
        starts.push_back(lowest + i * step);
    return starts;
}

// RateHeterogeneity is a virtual base, so it is constructed here and both parents share one name
// and one tree pointer. The rate scale needs p_invar and the categories, hence its place in the
// body.
RateGammaInvar::RateGammaInvar(int ncat, double shape, bool median, double p_invar_sites, std::string optimize_alg,
                               PhyloTree *tree, bool restart_done)
    : RateHeterogeneity(), RateInvar(p_invar_sites, tree), RateGamma(ncat, shape, median, tree) {
    name = "+I" + name;
    full_name = "Invar+" + full_name;
    this->optimize_alg = optimize_alg;
    cur_optimize = 0;
    random_restart_done = restart_done;
    applyRateScale();
}

// With p_invar = 0.2 each rate starts at 1.25, so the variable 80% of the sites contribute 0.8 *
// 1.25 = 1 and the invariable ones 0. p_invar must stay below 1 for the division to hold.
void RateGammaInvar::applyRateScale() {
    for (int i = 0; i < ncategory; i++)
        rates[i] = 1.0 / (1.0 - p_invar);
    computeRates();
}

// Changes the model alone: the caller still has to notify the tree, as randomRestartOptimization()
// does after its setters.
void RateGammaInvar::setPInvar(double p) {
    p_invar = p;
    applyRateScale();
}

void RateGammaInvar::setNCategory(int ncat) {
    RateGamma::setNCategory(ncat);
    for (int i = 0; i < ncategory; i++)
        rates[i] = 1.0 / (1.0 - p_invar);
    name = "+I" + name;
    full_name = "Invar+" + full_name;
    computeRates();
}

double RateGammaInvar::meanRates() {
    double sum = 0.0;
    for (int i = 0; i < ncategory; i++)
        sum += rates[i];
    return (1.0 - getPInvar()) * sum / ncategory;
}

double RateGammaInvar::rescaleRates() {
    const double mean = meanRates();
    // The rates at mean 1 are those the shape and the proportion give, built as a restored
    // model builds them: dividing by the mean would leave them a few units in the last place
    // away (their sum carries the rounding of every earlier shape), and a run resumed from
    // the saved shape and proportion would go on from other numbers than the interrupted one.
    // One category, or Gamma rates kept unscaled, rebuild to another mean: those divide.
    const bool unscaled = phylo_tree && phylo_tree->params && phylo_tree->params->no_rescale_gamma_invar;
    if (ncategory > 1 && !unscaled) {
        applyRateScale();
        return mean;
    }
    for (int i = 0; i < ncategory; i++)
        rates[i] /= mean;
    return mean;
}

void RateGammaInvar::startCheckpoint() { attachedCheckpoint->startStruct("RateGammaInvar"); }

void RateGammaInvar::saveCheckpoint() {
    RateInvar::saveCheckpoint();
    RateGamma::saveCheckpoint();
}

void RateGammaInvar::restoreCheckpoint() {
    RateInvar::restoreCheckpoint();
    // p_invar has just been restored, and the scale must follow it before the Gamma part is
    // restored on top.
    for (int i = 0; i < ncategory; i++)
        rates[i] = 1.0 / (1.0 - p_invar);
    RateGamma::restoreCheckpoint();
}

std::string RateGammaInvar::getNameParams() { return RateInvar::getNameParams() + RateGamma::getNameParams(); }

std::string RateGammaInvar::getNameFixed() {
    return RateInvar::getNameFixed() + gammaNameFixed("+G" + convertIntToString(ncategory));
}

void RateGammaInvar::writeInfo(std::ostream &out) {
    RateInvar::writeInfo(out);
    RateGamma::writeInfo(out);
}

void RateGammaInvar::writeParameters(std::ostream &out) {
    RateInvar::writeParameters(out);
    RateGamma::writeParameters(out);
}

// The shape comes first in the optimiser vector, the proportion behind it.
void RateGammaInvar::setVariables(double *variables) {
    RateGamma::setVariablesAt(1, variables);
    // The qualified call counts the Gamma parameters alone; getNDim() of this class would add the
    // proportion itself. With one free Gamma parameter the proportion sits at position 2, with
    // none at position 1.
    RateInvar::setVariablesAt(1 + RateGamma::getNDim(), variables);
}

void RateGammaInvar::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    RateGamma::setBoundsAt(1, lower_bound, upper_bound, bound_check);
    RateInvar::setBoundsAt(1 + RateGamma::getNDim(), lower_bound, upper_bound, bound_check);
}

bool RateGammaInvar::getVariables(double *variables) {
    bool changed = RateGamma::getVariablesAt(1, variables);
    // The |= evaluates its right side even when the shape has changed; a short-circuiting || would
    // leave the proportion unread.
    changed |= RateInvar::getVariablesAt(1 + RateGamma::getNDim(), variables);
    if (changed)
        computeRates();
    return changed;
}

double RateGammaInvar::computeFunction(double value) {
    if (cur_optimize != 0) {
        // A new proportion moves the mean the categories must have, so the scale is reset before
        // computeRates(); a new shape leaves that mean alone.
        p_invar = value;
        for (int i = 0; i < ncategory; i++)
            rates[i] = 1.0 / (1.0 - value);
    } else {
        gamma_shape = value;
    }
    computeRates();
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}

double RateGammaInvar::targetFunk(double x[]) {
    ASSERT(phylo_tree);
    getVariables(x);
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}

namespace {
// A numerical check of the optimiser that failed: one warning with both values.
void warn_tolerance(const char *check, const char *name1, double value1, const char *name2, double value2) {
    std::ostringstream msg;
    // The default of six digits would print -123456.78 and -123456.93 both as -123457 and hide the
    // difference that raised the warning.
    msg.precision(10);
    msg << "Numerical check " << check << " failed (" << name1 << " = " << value1 << ", " << name2 << " = "
        << value2 << "); the better parameters are kept";
    outWarning(msg.str());
}
}  // namespace

double RateGammaInvar::optimizeParameters(double gradient_epsilon) {
    if (getNDim() == 0)
        return phylo_tree->evaluateTree();
    if (verbose_mode > 1)
        std::cout << "Optimizing " << name << " model parameters by " << optimize_alg << " algorithm..."
                  << std::endl;
    // A fixed parameter cannot be kept by the EM steps: the Brent path keeps it.
    if (fix_p_invar || fix_gamma_shape)
        return optimizeWithBrent(gradient_epsilon);
    // Has to be tested before the plain "EM" below, which is also contained in "EM_RR".
    if (optimize_alg.find("EM_RR") != std::string::npos)
        return randomRestartOptimization(gradient_epsilon);
    if (optimize_alg.find("Brent") != std::string::npos || constSiteFraction() == 0.0)
        return optimizeWithBrent(gradient_epsilon);
    if (optimize_alg.find("EM") != std::string::npos)
        return optimizeWithEM(gradient_epsilon);
    if (optimize_alg.find("BFGS") != std::string::npos)
        return optimizeWithBFGS(gradient_epsilon);
    outError("Unknown optimization algorithm: " + optimize_alg);
    return 0.0;
}

double RateGammaInvar::optimizeWithBrent(double gradient_epsilon) {
    double lh = phylo_tree->evaluateTree();
    double start_shape = gamma_shape, start_pinvar = p_invar;
    // Selects the shape in computeFunction(). The value is 1 only while the proportion is searched
    // or put back, and 0 again on return.
    cur_optimize = 0;
    double gamma_lh = RateGamma::optimizeParameters(gradient_epsilon);
    // The negated comparison makes a NaN likelihood count as a failure too. From lh = -1000, a
    // result of -1000.05 passes and -1000.2 sends the shape back to its start.
    if (!(gamma_lh >= lh - 0.1)) {
        warn_tolerance("gamma_lh >= lh-0.1", "gamma_lh", gamma_lh, "lh", lh);
        gamma_lh = -computeFunction(start_shape);
    }
    double shape_after = gamma_shape;
    cur_optimize = 1;
    double invar_lh = RateInvar::optimizeParameters(gradient_epsilon);
    cur_optimize = 0;
    if (!(invar_lh >= gamma_lh - 0.1)) {
        warn_tolerance("invar_lh >= gamma_lh-0.1", "invar_lh", invar_lh, "gamma_lh", gamma_lh);
        cur_optimize = 1;
        // In this mode computeFunction() writes the proportion and the rates but not the shape,
        // which therefore has to be in place before the call.
        gamma_shape = shape_after;
        invar_lh = -computeFunction(start_pinvar);
        cur_optimize = 0;
    }
    return invar_lh;
}

double RateGammaInvar::optimizeWithBFGS(double gradient_epsilon) {
    const int ndim = getNDim();
    std::vector<double> variables(ndim + 1), upper_bound(ndim + 1), lower_bound(ndim + 1);
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
    setVariables(variables.data());
    setBounds(lower_bound.data(), upper_bound.data(), bound_check.get());
    minimizeMultiDimen(variables.data(), ndim, lower_bound.data(), upper_bound.data(), bound_check.get(),
                       relativeGradientTolerance(std::max(0.001, gradient_epsilon)));
    // Puts the final vector into the model, whose parameters otherwise stay at the last point the
    // minimiser tried.
    getVariables(variables.data());
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return phylo_tree->evaluateTree();
}

double RateGammaInvar::optimizeWithEM(double gradient_epsilon) {
    double curlh = phylo_tree->evaluateTree();
    double start_shape = gamma_shape;
    cur_optimize = 0;
    double gamma_lh = RateGamma::optimizeParameters(gradient_epsilon);
    if (!(gamma_lh > curlh - 1.0)) {
        warn_tolerance("gamma_lh > curlh - 1.0", "gamma_lh", gamma_lh, "curlh", curlh);
        gamma_lh = -RateGamma::computeFunction(start_shape);
    }
    std::vector<double> lh_cat;
    phylo_tree->categoryLikelihoods(CategoryKind::SiteRates, getNDiscreteRate(), lh_cat);
    phylo_tree->computePtnInvar();
    double acc = 0.0;
    phylo_tree->expectedSiteCounts(lh_cat, getNDiscreteRate(), nullptr, &acc);
    // acc holds the expected number of invariable sites: 250 out of 1000 sites give a proportion
    // of 0.25.
    double newPInvar = acc / phylo_tree->getAlnNSite();
    ASSERT(newPInvar < 1.0);
    // The posterior of the invariable class cannot pass the constant-site fraction; keep the
    // bound of every other path.
    newPInvar = std::min(newPInvar, maxPInvar());
    double old_pinvar = p_invar;
    p_invar = newPInvar;
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    double new_lh = phylo_tree->evaluateTree();
    // The step is undone if it costs a full log-likelihood unit or more, or yields NaN. The tree
    // must then be notified again, because it has been evaluated with the rejected proportion.
    if (!(new_lh > gamma_lh - 1.0)) {
        warn_tolerance("pinvLH > curlh - 1.0", "pinvLH", new_lh, "curlh", gamma_lh);
        p_invar = old_pinvar;
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        phylo_tree->computePtnInvar();
        new_lh = phylo_tree->evaluateTree();
    }
    return new_lh;
}

double RateGammaInvar::randomRestartOptimization(double gradient_epsilon) {
    if (random_restart_done)
        return optimizeWithEM(gradient_epsilon);
    // The stored score and the incoming parameters are the mark to beat: if no start exceeds that
    // score, the same parameters are set again at the end.
    double best_lh = phylo_tree->curScore;
    double frac = constSiteFraction();
    double init_alpha = gamma_shape;
    double best_alpha = init_alpha, best_pinv = p_invar;
    for (double start : pinvar_start_values(frac, 11)) {
        if (verbose_mode > 1)
            std::cout << std::endl << "Testing with init. pinv = " << start << " / init. alpha = " << init_alpha
                      << std::endl;
        setPInvar(start);
        // Every start uses the same initial shape, so the shape fitted from one start does not
        // leak into the next.
        setGammaShape(init_alpha);
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        phylo_tree->computePtnInvar();
        double lh = optimizeWithEM(gradient_epsilon);
        double est_alpha = gamma_shape, est_pinv = p_invar;
        if (verbose_mode > 1)
            std::cout << "Est. alpha: " << est_alpha << " / Est. pinv: " << est_pinv << " / Logl: " << lh
                      << std::endl;
        // Strictly greater: the earlier start wins a tie, and a NaN result is not taken.
        if (lh > best_lh) {
            best_alpha = est_alpha;
            best_pinv = est_pinv;
            best_lh = lh;
        }
    }
    if (verbose_mode > 1)
        std::cout << "Best gamma shape: " << best_alpha << " / best p_inv: " << best_pinv
                  << " / logl: " << best_lh << std::endl;
    setPInvar(best_pinv);
    setGammaShape(best_alpha);
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    random_restart_done = true;
    return phylo_tree->evaluateTree();
}

int RateGammaInvar::computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) {
    std::vector<double> table, lh_invar;
    phylo_tree->categoryLikelihoods(CategoryKind::SiteRates, ncategory, table);
    phylo_tree->computePtnInvar();
    phylo_tree->invariantLikelihoods(lh_invar);
    const size_t npattern = phylo_tree->aln->getNPattern();
    pattern_rates.resize(npattern);
    pattern_cat.resize(npattern);
    const double *lh_cat = table.data();
    for (size_t ptn = 0; ptn < npattern; ptn++, lh_cat += ncategory) {
        // The invariable class opens the contest as category 0, so Gamma category c is reported as
        // c + 1.
        double best_lh = lh_invar[ptn];
        double sum_lh = best_lh, sum_rate = 0.0;
        int best = 0;
        for (int c = 0; c < ncategory; c++) {
            sum_rate += rates[c] * lh_cat[c];
            sum_lh += lh_cat[c];
            if (lh_cat[c] > best_lh || (lh_cat[c] == best_lh && random_double() < 0.5)) {
                best_lh = lh_cat[c];
                best = c + 1;
            }
        }
        // The invariable class adds to sum_lh but not to sum_rate, its rate being 0. Likelihoods
        // of 0.02 for it and 0.01 and 0.05 for rates 0.5 and 2.0 give 0.105 / 0.08 = 1.3125 and
        // category 2.
        pattern_rates[ptn] = sum_rate / sum_lh;
        pattern_cat[ptn] = best;
    }
    return ncategory + 1;
}
