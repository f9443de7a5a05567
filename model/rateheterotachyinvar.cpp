/*
 * Runs the invariable-sites part and the heterotachy part in turn, both working on the same
 * object. They are tied by one rule: the class weights sum to 1 - p_invar, so reading a new
 * p_invar from the optimiser vector also rescales prop. In that vector the weights come first and
 * a free p_invar takes the last position.
 */
#include "model/rateheterotachyinvar.h"

#include "tree/phylotree.h"
#include "utils/tools.h"

RateHeterotachyInvar::RateHeterotachyInvar(int ncat, std::string params, double p_invar_sites, PhyloTree *tree)
    : RateHeterogeneity(), RateInvar(p_invar_sites, tree), RateHeterotachy(ncat, params, tree) {
    // Leaves room for the invariable sites: with p_invar 0.2, weights 0.5 and 0.5 become 0.4 and
    // 0.4.
    for (int i = 0; i < ncategory; i++)
        prop[i] *= (1.0 - p_invar);
    name = "+I" + name;
    full_name = "Invar+" + full_name;
}

void RateHeterotachyInvar::setNCategory(int ncat) {
    RateHeterotachy::setNCategory(ncat);
    name = "+I" + name;
    full_name = "Invar+" + full_name;
}

void RateHeterotachyInvar::startCheckpoint() {
    // The RateInvar save and restore methods reach this override by a virtual call, so p_invar is
    // kept under this name and class count.
    attachedCheckpoint->startStruct("RateHeterotachyInvar" + convertIntToString(ncategory));
}

void RateHeterotachyInvar::saveCheckpoint() {
    RateInvar::saveCheckpoint();
    RateHeterotachy::saveCheckpoint();
}

void RateHeterotachyInvar::restoreCheckpoint() {
    RateInvar::restoreCheckpoint();
    RateHeterotachy::restoreCheckpoint();
}

std::string RateHeterotachyInvar::getNameParams() {
    return RateInvar::getNameParams() + RateHeterotachy::getNameParams();
}

// the heterotachy part as the name says it ("+I+H2"), after the invariant part's own
std::string RateHeterotachyInvar::getNameFixed() { return RateInvar::getNameFixed() + name.substr(2); }

void RateHeterotachyInvar::writeInfo(std::ostream &out) {
    RateInvar::writeInfo(out);
    RateHeterotachy::writeInfo(out);
}

void RateHeterotachyInvar::writeParameters(std::ostream &out) {
    RateInvar::writeParameters(out);
    RateHeterotachy::writeParameters(out);
}

void RateHeterotachyInvar::setVariables(double *variables) {
    RateHeterotachy::setVariables(variables);
    // getNDim() already counts a free p_invar, so it is the last 1-based position: with k = 3 the
    // weights use 1 and 2, p_invar uses 3. A fixed p_invar writes nothing.
    RateInvar::setVariablesAt(getNDim(), variables);
}

void RateHeterotachyInvar::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    RateHeterotachy::setBounds(lower_bound, upper_bound, bound_check);
    RateInvar::setBoundsAt(getNDim(), lower_bound, upper_bound, bound_check);
}

bool RateHeterotachyInvar::getVariables(double *variables) {
    double old_pinvar = p_invar;
    // Read before the weights, so that they already share the new total when their ratios are
    // read. A step from 0.2 to 0.6 multiplies each weight by 0.4 / 0.8 = 0.5.
    bool changed = RateInvar::getVariablesAt(getNDim(), variables);
    if (changed) {
        // The weights keep their ratios and share the new 1 - p_invar.
        for (int i = 0; i < ncategory; i++)
            prop[i] *= (1.0 - p_invar) / (1.0 - old_pinvar);
    }
    // The operator |= does not short-circuit, so the weights are read even when p_invar has
    // changed.
    changed |= RateHeterotachy::getVariables(variables);
    return changed;
}

double RateHeterotachyInvar::targetFunk(double x[]) {
    getVariables(x);
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}

double RateHeterotachyInvar::computeFunction(double p_invar_value) {
    p_invar = p_invar_value;
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}
