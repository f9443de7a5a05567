/*
 * Holds the proportion of invariable sites and fits it by a one-dimensional search on minus the
 * log-likelihood. The constructor picks a start value or takes a given one, and optimizeParameters
 * searches between 1e-6 and the constant-site fraction through computeFunction. Combined models
 * reuse the helpers that take a position, while the plain model uses them at position 1. A fixed
 * proportion takes no slot in the optimiser vector.
 */
#include "model/rateinvar.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {
const double MIN_PINVAR = 1e-6;
const double MAX_PINVAR = 0.999999;
}  // namespace

RateInvar::RateInvar(double p_invar_sites, PhyloTree *tree) : RateHeterogeneity() {
    fix_p_invar = false;
    phylo_tree = tree;
    name = "+I";
    full_name = "Invar";
    if (tree) {
        // Needs phylo_tree, which is set above. Without constant sites the start is exactly 0, not
        // the 1e-6 floor; a fraction of 0.3 starts at 0.15.
        double frac = constSiteFraction();
        p_invar = frac == 0.0 ? 0.0 : std::max(MIN_PINVAR, frac / 2.0);
    } else {
        p_invar = MIN_PINVAR;
    }
    if (p_invar_sites >= 0) {
        p_invar = p_invar_sites;
        // With optimize_from_given_params the given value is only the start of the search.
        fix_p_invar = !model_settings_of(tree).optimize_from_given_params;
    }
}

RateInvar::RateInvar(double p) : RateHeterogeneity(), p_invar(p), fix_p_invar(false) {}

double RateInvar::constSiteFraction() {
    if (!phylo_tree || !phylo_tree->aln)
        return 0.0;
    return phylo_tree->aln->const_site_fraction;
}

double RateInvar::maxPInvar() { return std::min(MAX_PINVAR, constSiteFraction()); }

void RateInvar::startCheckpoint() { attachedCheckpoint->startStruct("RateInvar"); }

void RateInvar::saveCheckpoint() {
    // This call is virtual: in a derived model that overrides it, p_invar goes into that model's
    // struct, and restoreCheckpoint looks there too.
    startCheckpoint();
    attachedCheckpoint->put("p_invar", p_invar);
    endCheckpoint();
    RateHeterogeneity::saveCheckpoint();
}

void RateInvar::restoreCheckpoint() {
    RateHeterogeneity::restoreCheckpoint();
    // a fixed proportion is the model's own: another model's fit does not replace it
    const double fixed = p_invar;
    startCheckpoint();
    attachedCheckpoint->getChecked("p_invar", p_invar, 0.0, MAX_PINVAR);
    endCheckpoint();
    if (fix_p_invar)
        p_invar = fixed;
}

std::string RateInvar::getNameParams() {
    std::ostringstream str;
    str << "+I{" << p_invar << "}";
    return str.str();
}

std::string RateInvar::getNameFixed() {
    if (!fix_p_invar)
        return "+I";
    std::ostringstream str;
    // Ten significant digits instead of the stream's default six, so 0.123456789 is not shortened
    // to 0.123457 as in getNameParams.
    str.precision(10);
    str << "+I{" << p_invar << "}";
    return str.str();
}

void RateInvar::setBoundsAt(int position, double *lower_bound, double *upper_bound, bool *bound_check) {
    if (fix_p_invar)
        return;
    lower_bound[position] = MIN_PINVAR;
    upper_bound[position] = maxPInvar();
    bound_check[position] = false;
}

void RateInvar::setVariablesAt(int position, double *variables) {
    if (!fix_p_invar)
        variables[position] = p_invar;
}

bool RateInvar::getVariablesAt(int position, double *variables) {
    if (fix_p_invar)
        return false;
    // An exact comparison: the smallest step counts as a change, and callers use the result to
    // decide whether dependent values need updating.
    bool changed = p_invar != variables[position];
    p_invar = variables[position];
    return changed;
}

void RateInvar::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    // The optimiser's arrays are 1-based; element 0 is unused.
    setBoundsAt(1, lower_bound, upper_bound, bound_check);
}

void RateInvar::setVariables(double *variables) { setVariablesAt(1, variables); }

bool RateInvar::getVariables(double *variables) { return getVariablesAt(1, variables); }

double RateInvar::computeFunction(double p_invar_value) {
    p_invar = p_invar_value;
    // The category rate 1/(1 - p_invar) and the invariant-site probabilities both depend on
    // p_invar, so both are refreshed before the tree is evaluated.
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}

double RateInvar::targetFunk(double x[]) {
    getVariables(x);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}

double RateInvar::optimizeParameters(double gradient_epsilon) {
    // No constant site means no site can be invariable, so the proportion is set to 0 without a
    // search.
    if (constSiteFraction() == 0.0)
        return -computeFunction(0.0);
    if (fix_p_invar)
        return -computeFunction(p_invar);
    if (verbose_mode > 2)
        std::cout << "Optimizing proportion of invariable sites..." << std::endl;
    // A constant-site fraction below the lower bound leaves no interval to search.
    if (maxPInvar() <= MIN_PINVAR)
        return -computeFunction(maxPInvar());
    double negative_lh, ferror;
    // The tolerance never drops below 1e-6, however small gradient_epsilon is.
    p_invar = minimizeOneDimen(MIN_PINVAR, p_invar, maxPInvar(), std::max(MIN_PINVAR, gradient_epsilon),
                               &negative_lh, &ferror);
    // The search may have tried its best point before its last one, so evaluating again brings the
    // tree in line with the p_invar kept. The minus sign turns the objective back into a
    // log-likelihood.
    return -computeFunction(p_invar);
}

void RateInvar::writeInfo(std::ostream &out) {
    out << "Proportion of invariable sites: " << p_invar << std::endl;
}

void RateInvar::writeParameters(std::ostream &out) { out << "\t" << p_invar; }
