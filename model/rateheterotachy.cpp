/*
 * Models sites as a mixture of classes whose weights are held in prop and, together with any
 * invariable proportion, are meant to sum to 1. The weights come from the user, a checkpoint or an
 * equal split. optimizeParameters() returns the plain likelihood when they are fixed and otherwise
 * runs EM rounds, which reweight the per-class likelihoods of the tree until the weights settle.
 * For a vector optimiser, setVariables() and getVariables() translate the same weights to ratios
 * and back.
 */
#include "model/rateheterotachy.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
// Floor of an EM weight: a class at exactly 0 would make the next new/old ratio a division by
// zero.
const double MIN_WEIGHT = 1e-10;
const double MIN_WEIGHT_RATIO = 0.001;
const double MAX_WEIGHT_RATIO = 1000.0;
}  // namespace

RateHeterotachy::RateHeterotachy(int ncat, std::string params, PhyloTree *tree) : RateHeterogeneity() {
    phylo_tree = tree;
    // setNCategory() deletes prop and reads optimize_steps, so both need a defined value before it
    // runs.
    prop = nullptr;
    fix_params = 0;
    optimize_steps = 0;
    setNCategory(ncat);
    if (params.empty())
        return;
    std::vector<double> values;
    char separator = params.find('/') != std::string::npos ? '/' : ',';
    convert_double_vec_with_distributions(params.c_str(), values, false, separator);
    if ((int)values.size() != ncategory)
        outError("Number of parameters for rate heterotachy model must equal number of categories");
    double sum = 0.0;
    const std::string given = "+H" + convertIntToString(ncat) + "{" + params + "}";
    for (int i = 0; i < ncategory; i++) {
        // relative: the proportions are normalised below
        check_given_value(values[i] > 0.0 && values[i] <= MAX_GIVEN_RELATIVE_RATE, "Heterotachy class proportion",
                          values[i], given, "above 0 and at most " + convertDoubleToString(MAX_GIVEN_RELATIVE_RATE));
        prop[i] = values[i];
        sum += prop[i];
    }
    // Weights given as 1 and 3 sum to 4 and become 0.25 and 0.75.
    if (std::fabs(sum - 1.0) > 1e-5) {
        outWarning("Normalizing category proportions so that sum of them not equal to 1");
        normalize_frequencies(prop, ncategory, sum, false);
    }
    // Given weights are held fixed unless the settings ask to start the fit from them. Without
    // given weights the constructor has returned above and fix_params stays 0.
    if (!model_settings_of(tree).optimize_from_given_params)
        fix_params = 1;
}

RateHeterotachy::~RateHeterotachy() {
    delete[] prop;
    prop = nullptr;
}

void RateHeterotachy::setNCategory(int ncat) {
    ncategory = ncat;
    // Zero stands for not set: 4 classes get 400 steps, and a limit that is already set survives a
    // new class count.
    if (optimize_steps == 0)
        optimize_steps = 100 * ncat;
    // The old weights are dropped, not carried over. The classes start equal, at 0.2 each for 4
    // classes and an invariable proportion of 0.2.
    delete[] prop;
    prop = new double[ncategory];
    for (int i = 0; i < ncategory; i++)
        prop[i] = (1.0 - getPInvar()) / ncategory;
    name = "+H" + convertIntToString(ncategory);
    full_name = "Rate heterotachy with " + convertIntToString(ncategory) + " categories";
}

// The class count is part of the struct name, so fits with different counts are stored apart.
void RateHeterotachy::startCheckpoint() {
    attachedCheckpoint->startStruct("RateHeterotachy" + convertIntToString(ncategory));
}

void RateHeterotachy::saveCheckpoint() {
    startCheckpoint();
    attachedCheckpoint->putArray("prop", ncategory, prop);
    endCheckpoint();
    RateHeterogeneity::saveCheckpoint();
}

void RateHeterotachy::restoreCheckpoint() {
    RateHeterogeneity::restoreCheckpoint();
    startCheckpoint();
    attachedCheckpoint->getArrayChecked("prop", ncategory, prop, 0.0, 1.0);
    endCheckpoint();
}

std::string RateHeterotachy::getNameParams() {
    std::ostringstream str;
    str << "+H" << ncategory << "{";
    for (int i = 0; i < ncategory; i++) {
        if (i > 0)
            str << ",";
        str << prop[i];
    }
    str << "}";
    return str.str();
}

void RateHeterotachy::writeInfo(std::ostream &out) {
    if (fix_params == 2)
        return;
    out << "Heterotachy weights:     ";
    for (int i = 0; i < ncategory; i++)
        out << " " << prop[i];
    out << std::endl;
    std::vector<double> lengths;
    if (phylo_tree)
        phylo_tree->treeLengths(lengths);
    out << "Heterotachy tree lengths:";
    for (double length : lengths)
        out << " " << length;
    out << std::endl;
}

void RateHeterotachy::writeParameters(std::ostream &out) {
    for (int i = 0; i < ncategory; i++)
        out << "\t" << prop[i];
}

void RateHeterotachy::setVariables(double *variables) {
    if (RateHeterotachy::getNDim() == 0)
        return;
    // With their sum given, k weights have k - 1 free values, written as ratios to the last
    // weight: 0.2, 0.3 and 0.5 become 0.4 and 0.6. The last weight must not be 0.
    for (int i = 0; i < ncategory - 1; i++)
        variables[i + 1] = prop[i] / prop[ncategory - 1];
}

bool RateHeterotachy::getVariables(double *variables) {
    if (RateHeterotachy::getNDim() == 0)
        return false;
    // The 1 is the ratio of the last class to itself. Ratios 0.4 and 0.6 give a divisor of 2 and
    // the weights 0.2, 0.3 and 0.5; an invariable proportion of 0.2 shrinks them to 0.16, 0.24 and
    // 0.4.
    double divisor = 1.0;
    for (int i = 0; i < ncategory - 1; i++)
        divisor += variables[i + 1];
    const double share = 1.0 - getPInvar();
    bool changed = false;
    for (int i = 0; i < ncategory; i++) {
        double value = (i < ncategory - 1 ? variables[i + 1] : 1.0) * share / divisor;
        changed |= value != prop[i];
        prop[i] = value;
    }
    return changed;
}

void RateHeterotachy::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    const int ndim = RateHeterotachy::getNDim();
    for (int i = 1; i <= ndim; i++) {
        lower_bound[i] = MIN_WEIGHT_RATIO;
        upper_bound[i] = MAX_WEIGHT_RATIO;
        bound_check[i] = false;
    }
}

double RateHeterotachy::targetFunk(double x[]) {
    getVariables(x);
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    return -phylo_tree->evaluateTree();
}

double RateHeterotachy::optimizeParameters(double gradient_epsilon) {
    if (fix_params)
        return phylo_tree->evaluateTree();
    if (verbose_mode > 1)
        std::cout << "Optimizing " << name << " model parameters by EM algorithm..." << std::endl;
    return optimizeWithEM();
}

double RateHeterotachy::optimizeWithEM() {
    const int k = ncategory;
    const size_t npattern = phylo_tree->aln->getNPattern();
    const double nsite = phylo_tree->getAlnNSite();
    // A fixed proportion of invariable sites stays; the classes share the rest.
    const bool keep_pinvar = getPInvar() != 0.0 && isFixPInvar();
    std::vector<double> lh_cat, posteriors;
    phylo_tree->categoryLikelihoods(CategoryKind::SiteRates, k, lh_cat);
    std::vector<double> new_prop(k), ratio(k);
    for (int step = 0; step < optimize_steps; step++) {
        std::fill(new_prop.begin(), new_prop.end(), 0.0);
        phylo_tree->categoryPosteriors(lh_cat, k, true, posteriors, new_prop.data());
        bool usable = true;
        // Checked before prop is touched and before the floor below, because std::max(MIN_WEIGHT,
        // NaN) returns MIN_WEIGHT and would hide the failure.
        for (int c = 0; c < k && usable; c++) {
            if (std::isnan(new_prop[c])) {
                outWarning("EM of " + name + ": the weight of class " + convertIntToString(c + 1) +
                           " is not a number; the previous weights are kept");
                usable = false;
            }
        }
        if (!usable)
            break;
        bool converged = true;
        double sum = 0.0;
        for (int c = 0; c < k; c++) {
            new_prop[c] = std::max(MIN_WEIGHT, new_prop[c] / nsite);
            sum += new_prop[c];
        }
        if (keep_pinvar) {
            // Classes at 0.36 and 0.54 beside a fixed proportion of 0.2 are scaled by 0.8 / 0.9 to
            // 0.32 and 0.48.
            for (int c = 0; c < k; c++)
                new_prop[c] *= (1.0 - getPInvar()) / sum;
            sum = 1.0 - getPInvar();
        }
        bool finite_ratios = true;
        for (int c = 0; c < k; c++) {
            // The change and the ratio both need the old weight, so they are taken before it is
            // overwritten.
            converged = converged && std::fabs(prop[c] - new_prop[c]) < 1e-4;
            ratio[c] = new_prop[c] / prop[c];
            finite_ratios = finite_ratios && std::isfinite(ratio[c]);
            prop[c] = new_prop[c];
        }
        if (!keep_pinvar && std::fabs(1.0 - sum) > 1e-6) {
            // What the classes leave over goes to the invariable proportion: a sum of 0.85 gives
            // 0.15. Its change also counts for convergence and has to be measured before
            // setPInvar() replaces the old value.
            double x = std::fabs(1.0 - sum);
            if (converged)
                converged = std::fabs(getPInvar() - x) < 1e-4;
            setPInvar(x);
            phylo_tree->computePtnInvar();
            phylo_tree->parameterChanged(ModelChange::SiteRates);
        }
        if (converged || step + 1 >= optimize_steps)
            break;
        // A joint likelihood carries its class weight as a factor, so a weight going from 0.2 to
        // 0.3 multiplies that class's entries by 1.5. An old weight of 0 gives no finite ratio,
        // and the table is then computed anew.
        if (finite_ratios) {
            // The joint likelihoods follow the new weights without a traversal.
            for (size_t ptn = 0; ptn < npattern; ptn++)
                for (int c = 0; c < k; c++)
                    lh_cat[ptn * k + c] *= ratio[c];
        } else {
            phylo_tree->parameterChanged(ModelChange::SiteRates);
            phylo_tree->categoryLikelihoods(CategoryKind::SiteRates, k, lh_cat);
        }
    }
    return phylo_tree->evaluateTree();
}
