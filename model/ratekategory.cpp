/*
 * Estimates k equally weighted category rates by maximum likelihood. Only the first k - 1 rates
 * are free; the last is derived so that the sum stays k and the mean stays 1. optimizeParameters
 * packs the free rates into a 1-based vector, the minimiser calls targetFunk on trial vectors, and
 * getVariables turns each one back into a full set of rates.
 */
#include "model/ratekategory.h"

#include <cmath>
#include <iostream>
#include <memory>

#include "alignment/alignment.h"
#include "tree/phylotree.h"
#include "utils/random.h"
#include "utils/tools.h"

RateKategory::RateKategory(int ncat, PhyloTree *tree) : RateHeterogeneity() {
    ncategory = ncat;
    phylo_tree = tree;
    rates = new double[ncategory];
    name = "+K" + convertIntToString(ncategory);
    full_name = "KAT with " + convertIntToString(ncategory) + " categories";
    if (ncategory == 1) {
        rates[0] = 1.0;
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < ncategory; i++) {
        // Redraws until the value lies in 0.1 to 0.9, so no start rate is more than nine times
        // another.
        do {
            rates[i] = random_double();
        } while (rates[i] < 0.1 || rates[i] > 0.9);
        sum += rates[i];
    }
    // For k = 2, draws of 0.2 and 0.6 sum to 0.8 and are scaled by 2.5 to 0.5 and 1.5.
    for (int i = 0; i < ncategory; i++)
        rates[i] *= ncategory / sum;
}

RateKategory::~RateKategory() {
    delete[] rates;
    rates = nullptr;
}

void RateKategory::setVariables(double *variables) {
    for (int i = 0; i < ncategory - 1; i++)
        variables[i + 1] = rates[i];
}

bool RateKategory::getVariables(double *variables) {
    if (ncategory == 1)
        return false;
    bool changed = false;
    double sum = 0.0;
    for (int i = 0; i < ncategory - 1; i++) {
        changed |= rates[i] != variables[i + 1];
        rates[i] = variables[i + 1];
        sum += rates[i];
    }
    // With k = 3, free rates 0.5 and 1.0 give 1.5, but 2.0 and 1.8 give -0.8. Nothing here rejects
    // that; targetFunk does.
    double last = ncategory - sum;
    changed |= rates[ncategory - 1] != last;
    rates[ncategory - 1] = last;
    return changed;
}

double RateKategory::targetFunk(double x[]) {
    getVariables(x);
    // The bounds cover only the free rates, so a derived rate that is too small or negative gets a
    // huge objective value, and the tree is never evaluated with it.
    if (rates[ncategory - 1] < 1e-4)
        return 1.0e12;
    ASSERT(phylo_tree);
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    return -phylo_tree->evaluateTree();
}

double RateKategory::optimizeParameters(double gradient_epsilon) {
    const int ndim = ncategory - 1;
    if (ndim == 0)
        return 0.0;
    if (verbose_mode >= 3)
        std::cout << "Optimizing " << name << " model parameters..." << std::endl;
    std::vector<double> variables(ndim + 1), upper_bound(ndim + 1), lower_bound(ndim + 1);
    // A plain bool array, because std::vector<bool> packs its bits and cannot supply a bool
    // pointer.
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
    setVariables(variables.data());
    for (int i = 1; i <= ndim; i++) {
        lower_bound[i] = 1e-4;
        // Positive rates that sum to k cannot exceed k.
        upper_bound[i] = ncategory;
    }
    minimizeMultiDimen(variables.data(), ndim, lower_bound.data(), upper_bound.data(), bound_check.get(),
                       relativeGradientTolerance(std::max(gradient_epsilon, 1e-6)));
    // The last trial point need not be the best one, so the rates are reloaded from the final
    // vector before the closing evaluation.
    getVariables(variables.data());
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    return phylo_tree->evaluateTree();
}

int RateKategory::computePatternRates(std::vector<double> &pattern_rates, std::vector<int> &pattern_cat) {
    std::cout << "Computing site rates by empirical Bayes..." << std::endl;
    posteriorPatternRates(ncategory, rates, false, pattern_rates, pattern_cat);
    return ncategory;
}

void RateKategory::writeInfo(std::ostream &out) {
    out << "Rates: ";
    for (int i = 0; i < ncategory; i++)
        out << " " << rates[i];
    out << std::endl;
    double lnL = phylo_tree->evaluateTree();
    out << "BIC: " << -2 * lnL + (ncategory - 1) * std::log((double)phylo_tree->getAlnNSite()) << std::endl;
}
