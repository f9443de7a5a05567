/*
 * Turns a Gamma shape into k category rates and fits that shape by maximising the tree's
 * log-likelihood. A new shape takes effect in a fixed order: store it, run computeRates(), report
 * the change to the tree, then evaluate. The optimiser reaches this through a vector
 * (targetFunk()) or through a single number (computeFunction()), and both return minus the
 * log-likelihood. computeRates() reads the old rates before replacing them, so the array must hold
 * valid values whenever it is called.
 */
#include "model/rategamma.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "model/modelfactory.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/stats.h"
#include "utils/tools.h"

RateGamma::RateGamma(int ncat, double shape, bool median, PhyloTree *tree) : RateHeterogeneity() {
    ncategory = ncat;
    phylo_tree = tree;
    cut_median = median;
    fix_gamma_shape = false;
    // Must be null before setNCategory(), which deletes the old array first. The tree is set
    // earlier because minGammaShape() reads its settings.
    rates = nullptr;
    gamma_shape = std::max(std::fabs(shape), minGammaShape());
    if (shape > 0)
        fix_gamma_shape = !model_settings_of(tree).optimize_from_given_params;
    if (shape == 0) {
        // The floor of five times the minimum keeps a random start off the lower bound: with a
        // minimum of 0.02 the start is at least 0.1.
        gamma_shape = std::max(random_double(), 5 * minGammaShape());
        std::cout << "Randomize initial gamma shape (alpha): " << gamma_shape << std::endl;
    }
    setNCategory(ncat);
}

RateGamma::~RateGamma() {
    delete[] rates;
    rates = nullptr;
}

double RateGamma::minGammaShape() { return model_settings_of(phylo_tree).min_gamma_shape; }

void RateGamma::setGammaNames() {
    name = "+G" + convertIntToString(ncategory);
    full_name = "Gamma with " + convertIntToString(ncategory) + " categories";
}

void RateGamma::setNCategory(int ncat) {
    ncategory = ncat;
    delete[] rates;
    rates = new double[ncategory];
    // Rates of 1 give computeRates() a sum of k to preserve, so the new categories have mean 1.
    for (int i = 0; i < ncategory; i++)
        rates[i] = 1.0;
    setGammaNames();
    computeRates();
}

void RateGamma::setGammaShape(double shape) {
    gamma_shape = shape;
    computeRates();
}

void RateGamma::computeRates() {
    // Taken before the rates are overwritten, as the final rescaling returns to this sum.
    double old_sum = 0.0;
    for (int i = 0; i < ncategory; i++)
        old_sum += rates[i];
    if (ncategory == 1) {
        rates[0] = 1.0;
        return;
    }
    if (cut_median) {
        double sum = 0.0;
        for (int i = 0; i < ncategory; i++) {
            // Takes the quantile at the middle of each slice, for k = 4 at 0.125, 0.375, 0.625 and
            // 0.875. A chi-square value with 2 * alpha degrees of freedom, divided by 2 * alpha,
            // follows a Gamma distribution with shape alpha and mean 1.
            rates[i] = std::fabs(cmpPointChi2((2.0 * i + 1.0) / (2.0 * ncategory), 2.0 * gamma_shape) /
                                 (2.0 * gamma_shape));
            sum += rates[i];
        }
        for (int i = 0; i < ncategory; i++)
            rates[i] *= ncategory / sum;
    } else {
        computeRatesMean();
    }
    bool rescale = !(phylo_tree && phylo_tree->params && phylo_tree->params->no_rescale_gamma_invar);
    if (!rescale)
        return;
    double new_sum = 0.0;
    for (int i = 0; i < ncategory; i++)
        new_sum += rates[i];
    // A sum other than k survives a change of shape: if four rates summed to 5 and the new ones
    // sum to 4, each is multiplied by 1.25.
    if (new_sum != old_sum) {
        for (int i = 0; i < ncategory; i++)
            rates[i] *= old_sum / new_sum;
    }
}

// Each cut is the share of the total rate lying below a slice boundary, which for a Gamma
// distribution is the incomplete ratio at alpha + 1. The difference between neighbouring cuts,
// times k, is the slice mean. For alpha = 1 and k = 2 the boundary is 0.693 and the cut 0.153,
// giving rates 0.307 and 1.693. The differences telescope, so the rates sum to k. With k = 1 there
// would be no cut to read.
void RateGamma::computeRatesMean() {
    const int k = ncategory;
    const double alpha = gamma_shape;
    std::vector<double> cut(k - 1);
    const double ln_gamma = cmpLnGamma(alpha + 1.0);
    for (int i = 0; i < k - 1; i++) {
        double bound = cmpPointChi2((i + 1.0) / k, 2.0 * alpha) / (2.0 * alpha);
        cut[i] = cmpIncompleteGamma(bound * alpha, alpha + 1.0, ln_gamma);
    }
    rates[0] = k * cut[0];
    for (int i = 1; i < k - 1; i++)
        rates[i] = k * (cut[i] - cut[i - 1]);
    rates[k - 1] = k * (1.0 - cut[k - 2]);
}

void RateGamma::startCheckpoint() { attachedCheckpoint->startStruct("RateGamma"); }

void RateGamma::saveCheckpoint() {
    // A virtual call, so a derived class that overrides startCheckpoint() stores the shape in its
    // own struct.
    startCheckpoint();
    attachedCheckpoint->put("gamma_shape", gamma_shape);
    endCheckpoint();
    RateHeterogeneity::saveCheckpoint();
}

void RateGamma::restoreCheckpoint() {
    RateHeterogeneity::restoreCheckpoint();
    // a fixed shape is the model's own: another model's fit does not replace it
    const double fixed = gamma_shape;
    startCheckpoint();
    // The upper end grows with the current shape, so a given shape above GAMMA_SHAPE_LIMIT still
    // lies inside the range.
    attachedCheckpoint->getChecked("gamma_shape", gamma_shape, minGammaShape(), std::max(GAMMA_SHAPE_LIMIT, gamma_shape));
    endCheckpoint();
    if (fix_gamma_shape)
        gamma_shape = fixed;
    // The rates are not stored here, so they are derived again from the shape.
    computeRates();
}

std::string RateGamma::getNameParams() {
    std::ostringstream str;
    str << "+G" << ncategory << "{" << gamma_shape << "}";
    return str.str();
}

std::string RateGamma::getNameFixed() { return gammaNameFixed("+G" + convertIntToString(ncategory)); }

std::string RateGamma::gammaNameFixed(const std::string &kind) {
    if (!fix_gamma_shape)
        return kind;
    std::ostringstream str;
    // Ten digits instead of the stream's default six, so a fixed shape of 0.123456789 is written
    // in full and not as 0.123457.
    str.precision(10);
    str << kind << "{" << gamma_shape << "}";
    return str.str();
}

// The position is a parameter so that a derived class can place the shape elsewhere in its vector;
// this class uses slot 1. A fixed shape takes no slot.
void RateGamma::setBoundsAt(int position, double *lower_bound, double *upper_bound, bool *bound_check) {
    if (fix_gamma_shape)
        return;
    lower_bound[position] = minGammaShape();
    upper_bound[position] = MAX_GAMMA_SHAPE;
    bound_check[position] = false;
}

void RateGamma::setVariablesAt(int position, double *variables) {
    if (!fix_gamma_shape)
        variables[position] = gamma_shape;
}

bool RateGamma::getVariablesAt(int position, double *variables) {
    if (fix_gamma_shape)
        return false;
    if (variables[position] == gamma_shape)
        return false;
    // Only the shape changes here; the caller must run computeRates() before the rates are used.
    gamma_shape = variables[position];
    return true;
}

void RateGamma::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    setBoundsAt(1, lower_bound, upper_bound, bound_check);
}

void RateGamma::setVariables(double *variables) { setVariablesAt(1, variables); }

bool RateGamma::getVariables(double *variables) {
    bool changed = getVariablesAt(1, variables);
    if (changed)
        computeRates();
    return changed;
}

double RateGamma::targetFunk(double x[]) {
    getVariables(x);
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    return -phylo_tree->evaluateTree();
}

double RateGamma::computeFunction(double shape) {
    // For an unchanged shape the rates and the tree's state are kept, which saves the
    // recomputation.
    if (gamma_shape != shape) {
        gamma_shape = shape;
        computeRates();
        phylo_tree->parameterChanged(ModelChange::SiteRates);
    }
    return -phylo_tree->evaluateTree();
}

bool continueShapePastBound(Optimization &objective, double bound, double tolerance, double &shape, double &logl) {
    // With a bound of 1000, a search ending at 985 stopped on its own and is left alone, while 995
    // counts as having hit the bound.
    if (shape < 0.99 * bound || shape >= GAMMA_SHAPE_LIMIT)
        return false;
    double negative_lh, ferror;
    const double further = objective.minimizeOneDimen(shape, shape, GAMMA_SHAPE_LIMIT, tolerance, &negative_lh, &ferror);
    // Written as a negated test so that a NaN likelihood also counts as no gain.
    if (!(further > shape && -negative_lh > logl))
        return false;
    shape = further;
    // The search may have tried another shape last, so this evaluation leaves the objective at the
    // shape returned.
    logl = -objective.computeFunction(further);
    return true;
}

double RateGamma::optimizeParameters(double gradient_epsilon) {
    double logl = optimizeParameters(gradient_epsilon, minGammaShape(), MAX_GAMMA_SHAPE);
    if (fix_gamma_shape)
        return logl;
    double shape = gamma_shape;
    const double at_bound = shape;
    // A refused continuation may have left the model at a trial shape, so the first result is put
    // back. If no search ran, the shape still equals at_bound and the extra evaluation is skipped.
    if (!continueShapePastBound(*this, MAX_GAMMA_SHAPE, std::max(0.001, gradient_epsilon), shape, logl) &&
        gamma_shape != at_bound)
        logl = -computeFunction(at_bound);
    return logl;
}

double RateGamma::optimizeParameters(double gradient_epsilon, double min_gamma, double max_gamma) {
    if (fix_gamma_shape)
        return phylo_tree->evaluateTree();
    if (verbose_mode > 2)
        std::cout << "Optimizing gamma shape..." << std::endl;
    double negative_lh, ferror;
    double shape = minimizeOneDimen(min_gamma, gamma_shape, max_gamma, std::max(0.001, gradient_epsilon),
                                    &negative_lh, &ferror);
    // Sets the model to the best shape found, since the last one tried can differ.
    return -computeFunction(shape);
}

int RateGamma::computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) {
    posteriorPatternRates(ncategory, rates, true, pattern_rates, pattern_cat);
    return ncategory;
}

void RateGamma::writeInfo(std::ostream &out) { out << "Gamma shape alpha: " << gamma_shape << std::endl; }

void RateGamma::writeParameters(std::ostream &out) { out << "\t" << gamma_shape; }

// ---- Gamma and chi-square distributions ----------------------------------------------

double RateGamma::cmpLnGamma(double x) { return ln_gamma(x); }

// The third argument must belong to the same alpha as the second: computeRatesMean() passes alpha
// + 1 together with ln Gamma(alpha + 1).
double RateGamma::cmpIncompleteGamma(double x, double alpha, double ln_gamma_alpha) {
    return incomplete_gamma_ratio(x, alpha, ln_gamma_alpha);
}

double RateGamma::cmpPointNormal(double prob) { return standard_normal_quantile(prob); }

double RateGamma::cmpPointChi2(double prob, double v) {
    // The median rule's lowest probability is 1 / (2k), so it leaves this range only above 250000
    // categories.
    if (prob < 0.000002 || prob > 0.999998 || v <= 0)
        return -1.0;
    // A chi-square distribution with v degrees of freedom is a Gamma distribution with shape v /
    // 2, hence the halved argument.
    return chi_square_quantile(prob, v, ln_gamma(v / 2.0));
}
