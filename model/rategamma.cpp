#include "model/rategamma.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {
const double MAX_GAMMA_SHAPE = 1000.0;

// The settings of the bound tree, or the run's when no tree is bound.
Params &rate_settings(PhyloTree *tree) {
    if (tree && tree->params)
        return *tree->params;
    return Params::getInstance();
}
}  // namespace

RateGamma::RateGamma(int ncat, double shape, bool median, PhyloTree *tree) : RateHeterogeneity() {
    ncategory = ncat;
    phylo_tree = tree;
    cut_median = median;
    fix_gamma_shape = false;
    rates = nullptr;
    gamma_shape = std::max(std::fabs(shape), minGammaShape());
    if (shape > 0)
        fix_gamma_shape = !Params::getInstance().optimize_from_given_params;
    if (shape == 0) {
        gamma_shape = std::max(random_double(), 5 * minGammaShape());
        std::cout << "Randomize initial gamma shape (alpha): " << gamma_shape << std::endl;
    }
    setNCategory(ncat);
}

RateGamma::~RateGamma() {
    delete[] rates;
    rates = nullptr;
}

double RateGamma::minGammaShape() { return rate_settings(phylo_tree).min_gamma_shape; }

void RateGamma::setGammaNames() {
    name = "+G" + convertIntToString(ncategory);
    full_name = "Gamma with " + convertIntToString(ncategory) + " categories";
}

void RateGamma::setNCategory(int ncat) {
    ncategory = ncat;
    delete[] rates;
    rates = new double[ncategory];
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
    if (new_sum != old_sum) {
        for (int i = 0; i < ncategory; i++)
            rates[i] *= old_sum / new_sum;
    }
}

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
    startCheckpoint();
    attachedCheckpoint->put("gamma_shape", gamma_shape);
    endCheckpoint();
    RateHeterogeneity::saveCheckpoint();
}

void RateGamma::restoreCheckpoint() {
    RateHeterogeneity::restoreCheckpoint();
    startCheckpoint();
    attachedCheckpoint->getChecked("gamma_shape", gamma_shape, minGammaShape(), std::max(MAX_GAMMA_SHAPE, gamma_shape));
    endCheckpoint();
    computeRates();
}

std::string RateGamma::getNameParams() {
    std::ostringstream str;
    str << "+G" << ncategory << "{" << gamma_shape << "}";
    return str.str();
}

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
    phylo_tree->clearAllPartialLH();
    return -phylo_tree->computeLikelihood();
}

double RateGamma::computeFunction(double shape) {
    if (gamma_shape != shape) {
        gamma_shape = shape;
        computeRates();
        phylo_tree->clearAllPartialLH();
    }
    return -phylo_tree->computeLikelihood();
}

double RateGamma::optimizeParameters(double gradient_epsilon) {
    return optimizeParameters(gradient_epsilon, minGammaShape(), MAX_GAMMA_SHAPE);
}

double RateGamma::optimizeParameters(double gradient_epsilon, double min_gamma, double max_gamma) {
    if (fix_gamma_shape)
        return phylo_tree->computeLikelihood();
    if (verbose_mode > 2)
        std::cout << "Optimizing gamma shape..." << std::endl;
    double negative_lh, ferror;
    double shape = minimizeOneDimen(min_gamma, gamma_shape, max_gamma, std::max(0.001, gradient_epsilon),
                                    &negative_lh, &ferror);
    return -computeFunction(shape);
}

int RateGamma::computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) {
    posteriorPatternRates(ncategory, rates, true, pattern_rates, pattern_cat);
    return ncategory;
}

void RateGamma::writeInfo(std::ostream &out) { out << "Gamma shape alpha: " << gamma_shape << std::endl; }

void RateGamma::writeParameters(std::ostream &out) { out << "\t" << gamma_shape; }

// ---- Gamma and chi-square distributions ----------------------------------------------

double RateGamma::cmpLnGamma(double x) {
    // Stirling's series, after shifting the argument up to at least 7.
    double f = 0.0;
    if (x < 7) {
        double product = 1.0;
        for (double z = x; z < 7; z += 1.0) {
            product *= z;
            x = z + 1.0;
        }
        f = -std::log(product);
    }
    double z = 1.0 / (x * x);
    return f + (x - 0.5) * std::log(x) - x + 0.918938533204673 +
           (((-0.000595238095238 * z + 0.000793650793651) * z - 0.002777777777778) * z + 0.083333333333333) / x;
}

double RateGamma::cmpIncompleteGamma(double x, double alpha, double ln_gamma_alpha) {
    const double accuracy = 1e-8, overflow = 1e30;
    if (x == 0)
        return 0.0;
    if (x < 0 || alpha <= 0)
        return -1.0;
    double factor = std::exp(alpha * std::log(x) - x - ln_gamma_alpha);
    if (x <= 1 || x < alpha) {
        // Series expansion.
        double term = 1.0, sum = 1.0, r = alpha;
        do {
            r += 1.0;
            term *= x / r;
            sum += term;
        } while (term > accuracy);
        return sum * factor / alpha;
    }
    // Continued fraction.
    double a = 1.0 - alpha, b = a + x + 1.0, t = 0.0;
    double pn[6];
    pn[0] = 1.0;
    pn[1] = x;
    pn[2] = x + 1.0;
    pn[3] = x * b;
    double estimate = pn[2] / pn[3];
    for (;;) {
        a += 1.0;
        b += 2.0;
        t += 1.0;
        double an = a * t;
        pn[4] = b * pn[2] - an * pn[0];
        pn[5] = b * pn[3] - an * pn[1];
        if (pn[5] != 0) {
            double r = pn[4] / pn[5];
            double d = std::fabs(estimate - r);
            if (d <= accuracy && d <= accuracy * r)
                return 1.0 - factor * estimate;
            estimate = r;
        }
        for (int i = 0; i < 4; i++)
            pn[i] = pn[i + 2];
        if (std::fabs(pn[4]) >= overflow) {
            for (int i = 0; i < 4; i++)
                pn[i] /= overflow;
        }
    }
}

double RateGamma::cmpPointNormal(double prob) {
    const double a0 = -0.322232431088, a1 = -1, a2 = -0.342242088547, a3 = -0.0204231210245;
    const double a4 = -0.453642210148e-4, b0 = 0.0993484626060, b1 = 0.588581570495;
    const double b2 = 0.531103462366, b3 = 0.103537752850, b4 = 0.0038560700634;
    double p = prob < 0.5 ? prob : 1.0 - prob;
    if (p < 1e-20)
        return -9999;
    double y = std::sqrt(std::log(1.0 / (p * p)));
    double z = y + ((((y * a4 + a3) * y + a2) * y + a1) * y + a0) / ((((y * b4 + b3) * y + b2) * y + b1) * y + b0);
    return prob < 0.5 ? -z : z;
}

double RateGamma::cmpPointChi2(double prob, double v) {
    const double e = 0.5e-6, aa = 0.6931471805;
    if (prob < 0.000002 || prob > 0.999998 || v <= 0)
        return -1.0;
    double xx = v / 2.0, c = xx - 1.0;
    double g = cmpLnGamma(xx);
    double ch;
    if (v < -1.24 * std::log(prob)) {
        ch = std::pow(prob * xx * std::exp(g + xx * aa), 1.0 / xx);
        if (ch - e < 0)
            return ch;
    } else if (v > 0.32) {
        double x = cmpPointNormal(prob);
        double p1 = 0.222222 / v;
        ch = v * std::pow(x * std::sqrt(p1) + 1.0 - p1, 3.0);
        if (ch > 2.2 * v + 6)
            ch = -2.0 * (std::log(1.0 - prob) - c * std::log(0.5 * ch) + g);
    } else {
        ch = 0.4;
        double a = std::log(1.0 - prob), q;
        do {
            q = ch;
            double p1 = 1.0 + ch * (4.67 + ch);
            double p2 = ch * (6.73 + ch * (6.66 + ch));
            double t = -0.5 + (4.67 + 2.0 * ch) / p1 - (6.73 + ch * (13.32 + 3.0 * ch)) / p2;
            ch -= (1.0 - std::exp(a + g + 0.5 * ch + c * aa) * p2 / p1) / t;
        } while (std::fabs(q / ch - 1.0) - 0.01 > 0);
    }
    double q;
    do {
        q = ch;
        double p1 = 0.5 * ch;
        double t = cmpIncompleteGamma(p1, xx, g);
        if (t < 0)
            return -1.0;
        double p2 = prob - t;
        t = p2 * std::exp(xx * aa + g + p1 - c * std::log(ch));
        double b = t / ch;
        double a = 0.5 * t - b * c;
        double s1 = (210 + a * (140 + a * (105 + a * (84 + a * (70 + 60 * a))))) / 420;
        double s2 = (420 + a * (735 + a * (966 + a * (1141 + 1278 * a)))) / 2520;
        double s3 = (210 + a * (462 + a * (707 + 932 * a))) / 2520;
        double s4 = (252 + a * (672 + 1182 * a) + c * (294 + a * (889 + 1740 * a))) / 5040;
        double s5 = (84 + 264 * a + c * (175 + 606 * a)) / 2520;
        double s6 = (120 + c * (346 + 127 * c)) / 5040;
        ch += t * (1 + 0.5 * t * s1 - b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
    } while (std::fabs(q / ch - 1.0) > e);
    return ch;
}
