/*
 * Joins a share of invariable sites with free-rate categories, leaving most work to the two base
 * classes and tying p_invar to the proportions here. setVariables() packs the state into the
 * optimiser's vector and getVariables() unpacks it; both take their layout from variableEncoding()
 * and pinvarPosition(), so a change to one needs the same change in the other. getVariables()
 * settles the proportions first and scales the rates last, because the rate scale depends on them.
 * targetFunk() then reports the change to the tree and evaluates it.
 */
#include "model/ratefreeinvar.h"

#include <algorithm>
#include <sstream>

#include "tree/phylotree.h"
#include "utils/tools.h"

namespace {
// Limits for p_invar divided by the last proportion, not for p_invar itself: at ratio 1000 and
// p_invar 0.2 the last category holds 0.0002.
const double MIN_PINVAR = 1e-6;
const double MAX_PINVAR_RATIO = 1000.0;
}  // namespace

RateFreeInvar::RateFreeInvar(int ncat, double start_shape, std::string params, bool keep_sorted,
                             double p_invar_sites, std::string opt_alg, PhyloTree *tree)
    : RateHeterogeneity(), RateInvar(p_invar_sites, tree),
      RateFree(ncat, start_shape, params, keep_sorted, opt_alg, tree) {
    name = "+I" + name;
    full_name = "Invar+" + full_name;
    for (int i = 0; i < ncategory; i++)
        prop[i] *= (1.0 - p_invar);
    // Changing the proportions changes sum prop * rate, so the rates are divided by the new sum to
    // bring it back to 1.
    rescaleRates();
}

void RateFreeInvar::setNCategory(int ncat) {
    // The FreeRate part shares 1 - p_invar among the k new categories.
    RateFree::setNCategory(ncat);
    // The prefixes go in front of whatever the base call left in the names, so this relies on that
    // call setting them afresh.
    name = "+I" + name;
    full_name = "Invar+" + full_name;
    rescaleRates();
}

void RateFreeInvar::startCheckpoint() {
    // The struct name carries k, so fits with different numbers of categories are stored side by
    // side.
    attachedCheckpoint->startStruct("RateFreeInvar" + convertIntToString(ncategory));
}

void RateFreeInvar::saveCheckpoint() {
    RateInvar::saveCheckpoint();
    RateFree::saveCheckpoint();
}

void RateFreeInvar::restoreCheckpoint() {
    RateInvar::restoreCheckpoint();
    RateFree::restoreCheckpoint();
}

std::string RateFreeInvar::getNameParams() { return RateInvar::getNameParams() + RateFree::getNameParams(); }

std::string RateFreeInvar::getNameFixed() {
    // The kind is built anew because name already starts with "+I".
    return RateInvar::getNameFixed() + freeNameFixed("+R" + convertIntToString(ncategory));
}

void RateFreeInvar::writeInfo(std::ostream &out) {
    RateInvar::writeInfo(out);
    RateFree::writeInfo(out);
}

void RateFreeInvar::writeParameters(std::ostream &out) {
    RateInvar::writeParameters(out);
    RateFree::writeParameters(out);
}

int RateFreeInvar::getNDim() {
    // The rates pass holds the rates alone.
    if (opt_target == 1 || fix_p_invar)
        return RateFree::getNDim();
    return RateFree::getNDim() + 1;
}

// The optimiser's vector starts at index 1, which leaves 0 free to mean absent; otherwise p_invar
// takes the last slot.
int RateFreeInvar::pinvarPosition() { return opt_target == 1 || fix_p_invar ? 0 : getNDim(); }

void RateFreeInvar::setPInvarKeepRatios(double p) {
    // Needs the old p_invar, which must be below 1, so p_invar is assigned last. From p_invar 0.2
    // with proportions 0.5 and 0.3, p = 0.6 gives scale 0.5 and proportions 0.25 and 0.15. The
    // rates are left alone, so the caller has to normalise them.
    double scale = (1.0 - p) / (1.0 - p_invar);
    for (int i = 0; i < ncategory; i++)
        prop[i] *= scale;
    p_invar = p;
}

void RateFreeInvar::keepPInvarBound() {
    if (p_invar > maxPInvar())
        setPInvarKeepRatios(maxPInvar());
}

void RateFreeInvar::setVariables(double *variables) {
    const int position = pinvarPosition();
    switch (variableEncoding()) {
    case 2:
        // Everything is relative to the last proportion: 0.4, 0.2, 0.2 with p_invar 0.2 become the
        // ratios 2 and 1, and 1 for p_invar.
        writePropRatios(variables);
        if (position)
            variables[position] = p_invar / prop[ncategory - 1];
        break;
    case 0:
        writePropRatios(variables);
        writeRateRatios(variables, ncategory);
        if (position)
            variables[position] = p_invar / prop[ncategory - 1];
        break;
    case 1:
        // Rates as ratios to the last one; with fixed proportions p_invar may follow.
        writeRateRatios(variables, 1);
        if (position)
            variables[position] = p_invar;
        break;
    default:
        // Every FreeRate parameter fixed: p_invar is the one variable.
        if (position)
            variables[position] = p_invar;
        break;
    }
}

bool RateFreeInvar::getVariables(double *variables) {
    const int position = pinvarPosition();
    const int encoding = variableEncoding();
    bool changed = false;
    if (encoding == 1 || encoding < 0) {
        // p_invar as such: the fixed proportions keep their ratios.
        if (position && variables[position] != p_invar) {
            setPInvarKeepRatios(variables[position]);
            keepPInvarBound();
            changed = true;
        }
        // Moving p_invar shifted sum prop * rate. readRateRatios() normalises as it reads; without
        // rate variables an explicit rescale is needed.
        if (encoding == 1)
            changed |= readRateRatios(variables, 1);
        else if (changed)
            rescaleRates();
        return changed;
    }
    // Starts at 1 for the last category's ratio to itself. Ratios 2 and 1 plus 1 for p_invar give
    // 5, so the last proportion is 1/5 = 0.2. With p_invar held at 0.2 the sum is 4, and 4 / 0.8
    // again gives 5.
    double divisor = 1.0;
    for (int i = 0; i < ncategory - 1; i++)
        divisor += variables[i + 1];
    if (position)
        divisor += variables[position];
    else
        divisor /= (1.0 - p_invar);
    changed = readPropRatios(variables, divisor);
    if (position) {
        double p = variables[position] / divisor;
        changed |= p != p_invar;
        // The proportions were read with the same divisor and already leave room for p, so they
        // are scaled again only if the bound cuts p back.
        setPInvar(p);
        keepPInvarBound();
    }
    if (encoding == 2)
        rescaleRates();
    else
        changed |= readRateRatios(variables, ncategory);
    return changed;
}

void RateFreeInvar::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    RateFree::setBounds(lower_bound, upper_bound, bound_check);
    const int position = pinvarPosition();
    if (!position)
        return;
    const int encoding = variableEncoding();
    if (encoding == 1 || encoding < 0) {
        RateInvar::setBoundsAt(position, lower_bound, upper_bound, bound_check);
    } else {
        // A ratio to the last proportion: the constant-site bound applies to p_invar itself
        // after reading back.
        lower_bound[position] = MIN_PINVAR;
        upper_bound[position] = MAX_PINVAR_RATIO;
        bound_check[position] = false;
    }
}

double RateFreeInvar::targetFunk(double x[]) {
    getVariables(x);
    // The new parameters must be in place before the tree is told, and the invariable-site pattern
    // terms are recomputed before the evaluation because p_invar may have moved. The sign is
    // flipped for a minimiser.
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}

double RateFreeInvar::computeFunction(double p_invar_value) {
    p_invar = p_invar_value;
    phylo_tree->parameterChanged(ModelChange::SiteRates);
    phylo_tree->computePtnInvar();
    return -phylo_tree->evaluateTree();
}
