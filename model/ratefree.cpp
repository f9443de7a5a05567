/*
 * Holds a site-rate model of ncategory proportions with one rate each, and fits it by likelihood.
 * Fitting goes one of two ways: an EM that takes the proportions from expected site counts and
 * fits each rate on a private tree, or a numerical minimiser working on a vector that setVariables
 * fills and getVariables reads back. fix_params and opt_target together decide what that vector
 * holds, so opt_target must be set before its size, bounds or content are asked for. Code that
 * changes the rates directly has to call parameterChanged on the tree before the next
 * evaluateTree.
 */
#include "model/ratefree.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <iostream>
#include <sstream>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "tree/phylotree.h"
#include "utils/distributions.h"
#include "utils/params.h"
#include "utils/sorting.h"
#include "utils/tools.h"

namespace {
// Used throughout the EM: the proportion below which it stops, the change below which a value
// counts as converged, the smallest length scaling and the factor on the working tree's branch
// floor. Changing it moves them all together.
const double MIN_PROP = 1e-4;
const double MIN_FREE_RATE = 0.001;
const double MAX_FREE_RATE = 1000.0;

// The values of a parameter text, split at "/" when it holds one, else at ",".
std::vector<double> read_parameter_list(const std::string &params) {
    std::vector<double> values;
    char separator = params.find('/') != std::string::npos ? '/' : ',';
    convert_double_vec_with_distributions(params.c_str(), values, false, separator);
    return values;
}

void warn_check(const std::string &check, const char *name1, double value1, const char *name2, double value2,
                const std::string &action) {
    std::ostringstream msg;
    msg.precision(10);
    msg << "Numerical check " << check << " failed (" << name1 << " = " << value1 << ", " << name2 << " = "
        << value2 << "); " << action;
    outWarning(msg.str());
}
}  // namespace

RateFree::RateFree(int ncat, double start_shape, std::string params, bool keep_sorted, std::string opt_alg,
                   PhyloTree *tree)
    : RateHeterogeneity(), RateGamma(ncat, start_shape, false, tree) {
    fix_params = 0;
    opt_target = 0;
    // setNCategory deletes the old array before it allocates, so the pointer has to be null by
    // then.
    prop = nullptr;
    this->keep_sorted = keep_sorted;
    optimize_alg = opt_alg;
    setNCategory(ncat);
    if (params.empty())
        return;
    std::vector<double> values = read_parameter_list(params);
    const std::string given = "+R" + convertIntToString(ncat) + "{" + params + "}";
    const bool rates_given = (int)values.size() == 2 * ncategory;
    // Proportions and rates are relative (both are normalised below), but each must be a
    // positive number of a size the normalisation can take.
    for (size_t i = 0; i < values.size(); i++) {
        const bool is_rate = rates_given && i % 2 == 1;
        check_given_value(values[i] > 0.0 && values[i] <= MAX_GIVEN_RELATIVE_RATE,
                          is_rate ? "FreeRate category rate" : "FreeRate category proportion", values[i], given,
                          "above 0 and at most " + convertDoubleToString(MAX_GIVEN_RELATIVE_RATE));
    }
    const bool from_given = model_settings_of(phylo_tree).optimize_from_given_params;
    if ((int)values.size() == ncategory) {
        for (int i = 0; i < ncategory; i++) {
            prop[i] = values[i];
            rates[i] = 1.0;
        }
        // fix_params 0 leaves everything to the fit, 1 holds the proportions and fits the rates, 2
        // holds both. Under optimize_from_given_params the given values are start values only.
        fix_params = from_given ? 0 : 1;
    } else if ((int)values.size() == 2 * ncategory) {
        for (int i = 0; i < ncategory; i++) {
            prop[i] = values[2 * i];
            rates[i] = values[2 * i + 1];
        }
        fix_params = from_given ? 0 : 2;
    } else {
        outError("Number of parameters for FreeRate model must be twice number of categories");
    }
    if (keep_sorted) {
        // The categories are a set: the order the values were written in must not steer the
        // fit (with equal start rates the optimiser treats the categories by position).
        std::vector<std::pair<double, double>> categories;
        // The rate leads each pair, so equal rates are ordered by proportion: 0.6,0.4 without
        // rates becomes 0.4,0.6.
        for (int i = 0; i < ncategory; i++)
            categories.emplace_back(rates[i], prop[i]);
        std::sort(categories.begin(), categories.end());
        for (int i = 0; i < ncategory; i++) {
            rates[i] = categories[i].first;
            prop[i] = categories[i].second;
        }
    }
    if (rates_given)
        normaliseRates();
    double sum_prop = 0.0;
    for (int i = 0; i < ncategory; i++)
        sum_prop += prop[i];
    // Dividing the proportions by their sum changes the weighted mean, so the rates are rescaled
    // once more. Given 1,1,3,2 the proportions 1 and 3 become 0.25 and 0.75 and the rates end as
    // 4/7 and 8/7, whose weighted mean is 1.
    if (std::fabs(sum_prop - 1.0) > 1e-5) {
        outWarning("Normalizing category proportions so that sum of them equals to 1");
        normalize_frequencies(prop, ncategory, sum_prop, false);
        normaliseRates();
    }
}

RateFree::~RateFree() {
    delete[] prop;
    prop = nullptr;
}

void RateFree::setFreeRateNames() {
    name = "+R" + convertIntToString(ncategory);
    full_name = "FreeRate with " + convertIntToString(ncategory) + " categories";
}

// Earlier proportions are dropped: each category starts with an equal part of what the invariable
// sites leave, so 4 categories at p_invar 0.2 get 0.2 each.
void RateFree::setNCategory(int ncat) {
    RateGamma::setNCategory(ncat);
    delete[] prop;
    prop = new double[ncategory];
    for (int i = 0; i < ncategory; i++)
        prop[i] = (1.0 - getPInvar()) / ncategory;
    setFreeRateNames();
}

// The sum is not divided by the total proportion. Invariable sites have rate 0 and add nothing, so
// this is the mean over all sites when the proportions and p_invar sum to 1.
double RateFree::meanRates() {
    double mean = 0.0;
    for (int i = 0; i < ncategory; i++)
        mean += prop[i] * rates[i];
    return mean;
}

// Returns the mean it divided out, the factor by which branch lengths would have to grow to keep
// every rate times length the same. Proportions 0.5,0.5 with rates 1,3 have mean 2 and end with
// rates 0.5,1.5. The mean must not be 0.
double RateFree::rescaleRates() {
    double mean = meanRates();
    for (int i = 0; i < ncategory; i++)
        rates[i] /= mean;
    return mean;
}

void RateFree::normaliseRates() { RateFree::rescaleRates(); }

// ---- names and report ---------------------------------------------------------------

std::string RateFree::getNameParams() {
    std::ostringstream str;
    str << "+R" << ncategory << "{";
    for (int i = 0; i < ncategory; i++) {
        if (i > 0)
            str << ",";
        str << prop[i] << "," << rates[i];
    }
    str << "}";
    return str.str();
}

std::string RateFree::getNameFixed() { return freeNameFixed("+R" + convertIntToString(ncategory)); }

// The caller passes the leading name, and only held values follow it: kind "+R2" with proportions
// 0.4,0.6 gives "+R2{0.4,0.6}" when fix_params is 1, while 2 puts each rate behind its proportion.
std::string RateFree::freeNameFixed(const std::string &kind) {
    if (fix_params == 0)
        return kind;
    // proportions alone (their rates are fitted) or proportions and rates
    std::ostringstream str;
    str.precision(10);
    str << kind << "{";
    for (int i = 0; i < ncategory; i++) {
        str << (i > 0 ? "," : "") << prop[i];
        if (fix_params == 2)
            str << "," << rates[i];
    }
    str << "}";
    return str.str();
}

void RateFree::writeInfo(std::ostream &out) {
    out << "Site proportion and rates: ";
    for (int i = 0; i < ncategory; i++)
        out << " (" << prop[i] << "," << rates[i] << ")";
    out << std::endl;
}

void RateFree::writeParameters(std::ostream &out) {
    for (int i = 0; i < ncategory; i++)
        out << "\t" << prop[i] << "\t" << rates[i];
}

// ---- checkpoint -----------------------------------------------------------------------

void RateFree::startCheckpoint() { attachedCheckpoint->startStruct("RateFree" + convertIntToString(ncategory)); }

// The struct name carries the category count, so fits of different sizes lie side by side;
// initFromCatMinusOne relies on this to read the smaller one.
void RateFree::saveCheckpoint() {
    startCheckpoint();
    attachedCheckpoint->putArray("prop", ncategory, prop);
    attachedCheckpoint->putArray("rates", ncategory, rates);
    endCheckpoint();
}

void RateFree::restoreCheckpoint() {
    // Fixed proportions (and rates) are the model's own: another model's fit does not replace
    // them. A fit of this model stored its categories sorted by rate, each proportion with its
    // rate, and with invariable sites its proportions share what its p_invar left: when the
    // stored categories are the fixed ones in another order or at another p_invar, the stored
    // pairs are taken as they are.
    const std::vector<double> fixed_prop(prop, prop + ncategory), fixed_rates(rates, rates + ncategory);
    restoreFittedValues();
    if (fix_params == 0 || sameFixedCategories(fixed_prop.data(), fixed_rates.data()))
        return;
    std::copy(fixed_prop.begin(), fixed_prop.end(), prop);
    if (fix_params == 2)
        std::copy(fixed_rates.begin(), fixed_rates.end(), rates);
    // the fixed proportions share what the restored p_invar leaves
    double sum_prop = 0.0;
    for (int i = 0; i < ncategory; i++)
        sum_prop += prop[i];
    const double share = 1.0 - getPInvar();
    // Fixed proportions 0.5,0.5 at a restored p_invar of 0.2 become 0.4,0.4, and rates of mean 1
    // are then divided by 0.8 to return to that mean. This needs p_invar restored beforehand.
    // Within 1e-12 nothing is touched.
    if (sum_prop > 0.0 && std::fabs(sum_prop - share) > 1e-12) {
        for (int i = 0; i < ncategory; i++)
            prop[i] *= share / sum_prop;
        normaliseRates();
    }
}

bool RateFree::sameFixedCategories(const double *other_prop, const double *other_rates) {
    // each category as (proportion among the categories, rate relative to their mean), sorted
    auto relative = [&](const double *p, const double *r) {
        double sum_prop = 0.0, mean = 0.0;
        for (int i = 0; i < ncategory; i++) {
            sum_prop += p[i];
            mean += p[i] * r[i];
        }
        std::vector<std::pair<double, double>> pairs;
        // Both parts are free of p_invar: proportions 0.4,0.4 with rates 0.625,1.875 and
        // proportions 0.5,0.5 with rates 0.5,1.5 both give (0.5, 0.5) and (0.5, 1.5). When the
        // rates are fitted they are set to 0 here, so that the proportions alone decide.
        for (int i = 0; i < ncategory; i++)
            pairs.emplace_back(p[i] / sum_prop, fix_params == 2 ? r[i] * sum_prop / mean : 0.0);
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    const auto mine = relative(prop, rates), other = relative(other_prop, other_rates);
    auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)); };
    for (int i = 0; i < ncategory; i++)
        if (!close(mine[i].first, other[i].first) || !close(mine[i].second, other[i].second))
            return false;
    return true;
}

void RateFree::restoreFittedValues() {
    startCheckpoint();
    bool has_prop = attachedCheckpoint->getArrayChecked("prop", ncategory, prop, 0.0, 1.0);
    bool has_rates = attachedCheckpoint->getArrayChecked("rates", ncategory, rates, 0.0, CKP_MAX_RATE);
    endCheckpoint();
    if (has_prop && has_rates)
        return;
    // A fit of the Gamma model at the same level gives the start rates.
    attachedCheckpoint->startStruct("RateGamma");
    if (attachedCheckpoint->getChecked("gamma_shape", gamma_shape, minGammaShape(), std::max(GAMMA_SHAPE_LIMIT, gamma_shape))) {
        attachedCheckpoint->endStruct();
        RateGamma::computeRates();
        if (verbose_mode > 1)
            std::cout << "Initialised +R" << ncategory << " from Gamma " << gamma_shape << std::endl;
    } else {
        attachedCheckpoint->endStruct();
    }
}

// Looks only for a stored fit of this model; a stored Gamma shape, which restoreFittedValues would
// accept as a start, does not count.
bool RateFree::hasCheckpoint() {
    startCheckpoint();
    bool found = attachedCheckpoint->hasKey("prop") && attachedCheckpoint->hasKey("rates");
    endCheckpoint();
    return found;
}

// Starts a model of k categories from a fit with k - 1. With k = 4, weight 1 and p_invar 0.2, old
// proportions summing to 0.8 shrink by 3/4 to 0.6, the new category gets 0.2 at rate 1.25, and the
// mean rate stays 0.75 + 0.25 = 1. The weight has to lie between 0 and k for all proportions to
// stay positive.
void RateFree::initFromCatMinusOne(Checkpoint &model_checkpoint, double weight) {
    const int k = ncategory;
    std::vector<double> start_prop(prop, prop + k), start_rates(rates, rates + k);
    Checkpoint *saved_checkpoint = getCheckpoint();
    setCheckpoint(&model_checkpoint);
    // Lowering the count alone makes restoreCheckpoint use the smaller model's struct name and
    // array lengths; the arrays keep their k slots, and the last slot is filled further down.
    ncategory--;
    restoreCheckpoint();
    ncategory++;
    setCheckpoint(saved_checkpoint);

    double sum_prop = 0.0, sum = 0.0;
    for (int i = 0; i < k - 1; i++) {
        sum_prop += prop[i];
        sum += prop[i] * rates[i];
    }
    // Written as negated comparisons so that a sum that is not a number also leads to the
    // fallback.
    if (!(std::fabs(sum_prop + getPInvar() - 1.0) < 0.01) || !(std::fabs(sum - 1.0) < 0.01)) {
        // No usable fit with one category fewer: the model keeps its own start.
        std::copy(start_prop.begin(), start_prop.end(), prop);
        std::copy(start_rates.begin(), start_rates.end(), rates);
        warn_check("fabs(sum_prop + getPInvar() - 1.0) < 0.01 && fabs(sum-1.0) < 0.01", "sum_prop", sum_prop, "sum",
                   sum, "the model keeps its start values");
        return;
    }
    for (int i = 0; i < k - 1; i++)
        prop[i] *= (k - weight) / k;
    // The cap keeps q at 0.05 or more, so the new rate is at most 20 even when nearly all sites
    // are invariable.
    double q = 1.0 - std::min(0.95, getPInvar());
    prop[k - 1] = weight * q / k;
    rates[k - 1] = 1.0 / q;
    if (verbose_mode > 1)
        std::cout << "Initialised +R" << k << " from +R" << k - 1 << std::endl;
    sortUpdatedRates();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SiteRates);
}

// The proportions need not sum to 1, only to something above 0: 1,3 at p_invar 0.2 gives 0.2,0.6.
// The rates count relative to each other, as their mean is brought to 1.
void RateFree::setCategories(const std::vector<double> &proportions, const std::vector<double> &category_rates) {
    ASSERT(static_cast<int>(proportions.size()) == ncategory && static_cast<int>(category_rates.size()) == ncategory);
    double sum_prop = 0.0;
    for (double value : proportions)
        sum_prop += value;
    const double share = 1.0 - getPInvar();
    for (int i = 0; i < ncategory; i++) {
        prop[i] = proportions[i] * share / sum_prop;
        rates[i] = category_rates[i];
    }
    normaliseRates();
    sortUpdatedRates();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SiteRates);
}

void RateFree::sortUpdatedRates() {
    if (keep_sorted)
        quicksort(rates, 0, ncategory - 1, prop);
}

// ---- optimiser vector -----------------------------------------------------------------

int RateFree::variableEncoding() {
    // Picks the layout of the optimiser vector: -1 nothing, 0 proportion and rate ratios, 1 plain
    // rates, 2 proportion ratios. Held values in fix_params take precedence over opt_target.
    if (fix_params == 2)
        return -1;
    if (fix_params == 1)
        return 1;
    return opt_target;
}

int RateFree::getNDim() {
    switch (variableEncoding()) {
    case -1:
        return 0;
    case 0:
        return 2 * ncategory - 2;
    default:
        return ncategory - 1;
    }
}

void RateFree::writePropRatios(double *variables) {
    for (int i = 0; i < ncategory - 1; i++)
        variables[i + 1] = prop[i] / prop[ncategory - 1];
}

// The last category has ratio 1, so ratios 1,2 with divisor 1 + 1 + 2 = 4 give proportions
// 0.25,0.5,0.25. With the divisor from getVariables they sum to 1.
bool RateFree::readPropRatios(double *variables, double divisor) {
    bool changed = false;
    for (int i = 0; i < ncategory - 1; i++) {
        double value = variables[i + 1] / divisor;
        changed |= prop[i] != value;
        prop[i] = value;
    }
    double last = 1.0 / divisor;
    changed |= prop[ncategory - 1] != last;
    prop[ncategory - 1] = last;
    return changed;
}

void RateFree::writeRateRatios(double *variables, int first) {
    for (int i = 0; i < ncategory - 1; i++)
        variables[first + i] = rates[i] / rates[ncategory - 1];
}

bool RateFree::readRateRatios(double *variables, int first) {
    // The last rate has ratio 1, so it enters the mean as its proportion alone. The proportions
    // must be current, so they are read before the rates: 0.5,0.5 with ratio 0.25 has mean 0.625
    // and gives rates 0.4,1.6.
    double mean = prop[ncategory - 1];
    for (int i = 0; i < ncategory - 1; i++)
        mean += prop[i] * variables[first + i];
    bool changed = false;
    for (int i = 0; i < ncategory - 1; i++) {
        double value = variables[first + i] / mean;
        changed |= rates[i] != value;
        rates[i] = value;
    }
    changed |= rates[ncategory - 1] != 1.0 / mean;
    rates[ncategory - 1] = 1.0 / mean;
    return changed;
}

void RateFree::setVariables(double *variables) {
    switch (variableEncoding()) {
    case 2:
        writePropRatios(variables);
        break;
    case 1:
        // Plain rates, not ratios: the last rate is left out of the vector and stays as it is
        // during the fit.
        for (int i = 0; i < ncategory - 1; i++)
            variables[i + 1] = rates[i];
        break;
    case 0:
        writePropRatios(variables);
        // The rate ratios follow the proportion ratios: with 3 categories the proportions lie at 1
        // and 2, the rates at 3 and 4.
        writeRateRatios(variables, ncategory);
        break;
    default:
        break;
    }
}

bool RateFree::getVariables(double *variables) {
    const int encoding = variableEncoding();
    if (encoding < 0)
        return false;
    bool changed = false;
    if (encoding == 1) {
        for (int i = 0; i < ncategory - 1; i++) {
            changed |= rates[i] != variables[i + 1];
            rates[i] = variables[i + 1];
        }
        return changed;
    }
    double divisor = 1.0;
    for (int i = 0; i < ncategory - 1; i++)
        divisor += variables[i + 1];
    changed = readPropRatios(variables, divisor);
    if (encoding == 0)
        changed |= readRateRatios(variables, ncategory);
    return changed;
}

void RateFree::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    const int ndim = getNDim();
    for (int i = 1; i <= ndim; i++) {
        lower_bound[i] = MIN_FREE_RATE;
        upper_bound[i] = MAX_FREE_RATE;
        bound_check[i] = false;
    }
}

// Negated log-likelihood for the minimiser. With opt_target 2 the proportions move but no rate
// does, so the notice of changed site rates is skipped there and sent by optimizeParameters after
// the round.
double RateFree::targetFunk(double x[]) {
    getVariables(x);
    if (opt_target != 2)
        phylo_tree->parameterChanged(ModelChange::SiteRates);
    return -phylo_tree->evaluateTree();
}

// ---- optimisation ---------------------------------------------------------------------

double RateFree::optimizeParameters(double gradient_epsilon) {
    if (getNDim() == 0)
        return phylo_tree->evaluateTree();
    if (verbose_mode > 1)
        std::cout << "Optimizing " << name << " model parameters by " << optimize_alg << " algorithm..."
                  << std::endl;
    ModelFactory *factory = phylo_tree->getModelFactory();
    bool ascertainment = factory && !factory->unobservable_patterns.empty();
    // The EM re-estimates every proportion and rate, so a model with held values goes to the
    // minimiser; so does one whose factory lists unobservable patterns.
    if (optimize_alg.find("EM") != std::string::npos && !ascertainment && fix_params == 0)
        return optimizeWithEM();

    const bool joint = optimize_alg.find("1-BFGS") != std::string::npos;
    const bool lbfgsb = optimize_alg.find("BFGS-B") != std::string::npos;
    // The loop counts down: 2 fits the proportions, then 1 the rates with the new proportions in
    // place. Fixed proportions start at 1, and the joint fit is the single round 0.
    opt_target = joint ? 0 : (fix_params == 1 ? 1 : 2);
    const double epsilon = std::max(1e-4, gradient_epsilon);
    double score = 0.0;
    bool optimized = false;
    for (; opt_target >= (joint ? 0 : 1); opt_target--) {
        const int ndim = getNDim();
        if (ndim == 0)
            continue;
        std::vector<double> variables(ndim + 1), upper_bound(ndim + 1), lower_bound(ndim + 1);
        std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
        setVariables(variables.data());
        setBounds(lower_bound.data(), upper_bound.data(), bound_check.get());
        if (lbfgsb)
            L_BFGS_B(ndim, variables.data() + 1, lower_bound.data() + 1, upper_bound.data() + 1, epsilon, 5);
        else
            minimizeMultiDimen(variables.data(), ndim, lower_bound.data(), upper_bound.data(), bound_check.get(),
                               relativeGradientTolerance(epsilon));
        // The minimiser's last trial point need not be its best, so the resulting vector is read
        // back before sorting. Sorting may reorder the categories, which is why each round fills
        // its vector afresh.
        getVariables(variables.data());
        sortUpdatedRates();
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        phylo_tree->computePtnInvar();
        score = phylo_tree->evaluateTree();
        optimized = true;
    }
    // Back to 0 so that getNDim outside a fit counts all free parameters.
    opt_target = 0;
    return optimized ? score : phylo_tree->evaluateTree();
}

namespace {
// The private tree of one EM: a copy of the model's tree with a uniform rate model and an
// empty factory of its own; each category's scaling is fitted on it with the category's
// expected site counts as pattern frequencies.
class EMWorkingTree {
public:
    explicit EMWorkingTree(PhyloTree *source)
        : source(source), settings(settingsOf(source)), tree(new PhyloTree) {
        tree->copyPhyloTree(source, true);
        tree->newton_branch_opt = source->newton_branch_opt;
        // The category trees carry the tree's lengths times a category rate, which may go
        // down to MIN_PROP: their floor on lengths is the tree's floor times the same factor.
        // With the tree's own floor, every rate below 1 was held wherever a branch sat at
        // -blmin (a tenth of it at most), far above the optimum of a slow category.
        settings.min_branch_length *= MIN_PROP;
        // The tree points at this object's copy, so the lowered floor stays out of the source
        // tree's settings.
        tree->setParams(&settings);
        tree->setLikelihoodKernel(source->kernel_level);
        tree->setNumThreads(source->num_threads);
        factory = new ModelFactory();
        factory->joint_optimization = settings.optimize_model_rate_joint;
        factory->settings = ModelSettings::fromParams(settings);
        RateHeterogeneity *uniform = new RateHeterogeneity();
        tree->setRate(uniform);
        uniform->setTree(tree.get());
        factory->site_rate = uniform;
        tree->model_factory = factory;
    }
    ~EMWorkingTree() {
        // The substitution model is the source tree's; the factory and the uniform model go
        // with the working tree.
        tree->setModel(nullptr);
        factory->model = nullptr;
    }

    // The best scaling of category c's tree, from start `scaling`, with the category's site
    // counts (column c of the E-step table of k columns).
    double fitScaling(int c, int k, const std::vector<double> &expected_counts, double scaling, double max_scaling) {
        // on a tree with one length per category, category c's tree has that category's lengths
        tree->copyPhyloTreeMixlen(source, c, true);
        ModelSubst *model = source->getModel();
        ModelFactory *source_factory = source->getModelFactory();
        // In a fused mixture category c goes with mixture class c, so its rate is fitted under
        // that class alone.
        if (model->isMixture() && source_factory && source_factory->fused_mixture)
            model = model->getMixtureClass(c);
        tree->setModel(model);
        // The model is borrowed: it points at the working tree during the fit and has to be handed
        // back to the source before returning.
        model->setTree(tree.get());
        factory->model = model;
        if (model->isMixture() || model->isSiteSpecificModel() || !model->isReversible())
            tree->setLikelihoodKernel(source->kernel_level);
        tree->initializeAllPartialLh();
        tree->computePtnFreq();
        // The table is read with stride k: pattern p has its count for category c at p * k + c.
        // This follows computePtnFreq so that the expected counts are the frequencies in force.
        tree->setPatternWeights(expected_counts.data() + c, k);
        tree->scaleLength(scaling);
        tree->parameterChanged(ModelChange::BranchLengths);
        tree->optimizeTreeLengthScaling(MIN_PROP, scaling, max_scaling, 0.001);
        tree->setModel(nullptr);
        model->setTree(source);
        return scaling;
    }

private:
    // The source tree carries the run's settings; the working tree takes a copy of them.
    static const Params &settingsOf(PhyloTree *source) {
        ASSERT(source->params);
        return *source->params;
    }

    PhyloTree *source;
    Params settings;  // outlives the tree that points at it
    std::unique_ptr<PhyloTree> tree;
    ModelFactory *factory;
};
}  // namespace

// Runs at most k rounds. Each scores the current values, takes expected counts from them, then
// sets the proportions and last the rates. A loss caused by one round therefore shows at the start
// of the next, which goes back to the last accepted values.
double RateFree::optimizeWithEM() {
    const int k = ncategory;
    const double nsite = phylo_tree->getAlnNSite();
    EMWorkingTree working(phylo_tree);
    std::vector<double> new_prop(k);
    // The proportions, rates and proportion of invariable sites the last score belongs to.
    std::vector<double> last_prop(prop, prop + k), last_rates(rates, rates + k);
    double last_pinvar = getPInvar();
    auto restore_last = [&]() {
        std::copy(last_prop.begin(), last_prop.end(), prop);
        std::copy(last_rates.begin(), last_rates.end(), rates);
        if (getPInvar() != last_pinvar) {
            setPInvar(last_pinvar);
            phylo_tree->computePtnInvar();
        }
        phylo_tree->parameterChanged(ModelChange::SiteRates);
    };
    // A fixed proportion of invariable sites stays; the categories share the rest.
    const bool keep_pinvar = getPInvar() != 0.0 && isFixPInvar();

    std::vector<double> lh_cat, expected_counts;
    double old_score = 0.0;
    for (int step = 0; step < k; step++) {
        double score = phylo_tree->categoryLikelihoods(CategoryKind::SiteRates, k, lh_cat);
        // Negated so that a score that is not a number fails too.
        if (!(score < 0)) {
            warn_check("score < 0", "score", score, "old_score", old_score, "the EM keeps the previous parameters");
            restore_last();
            break;
        }
        // A loss under 0.1 is put up with: after -1000, a score of -1000.05 passes and -1000.2
        // restores the last values. The first round has no earlier score to compare.
        if (step > 0 && !(score > old_score - 0.1)) {
            warn_check("score > old_score-0.1", "score", score, "old_score", old_score,
                       "the EM keeps the previous parameters");
            restore_last();
            break;
        }
        std::copy(prop, prop + k, last_prop.begin());
        std::copy(rates, rates + k, last_rates.begin());
        last_pinvar = getPInvar();

        // E-step: the expected number of sites of each pattern per category.
        std::fill(new_prop.begin(), new_prop.end(), 0.0);
        phylo_tree->categoryPosteriors(lh_cat, k, true, expected_counts, new_prop.data());
        bool stop = false;
        for (int c = 0; c < k && !stop; c++) {
            new_prop[c] /= nsite;
            if (std::isnan(new_prop[c])) {
                outWarning("EM of " + name + ": the proportion of category " + convertIntToString(c + 1) +
                           " is not a number; the previous proportions are kept");
                stop = true;
            } else if (new_prop[c] < MIN_PROP) {
                stop = true;
            }
        }
        // Nothing has been written to prop or rates in this round yet, so leaving here keeps the
        // values just scored.
        if (stop)
            break;
        double sum_prop = 0.0;
        for (int c = 0; c < k; c++)
            sum_prop += new_prop[c];
        if (keep_pinvar) {
            for (int c = 0; c < k; c++)
                new_prop[c] *= (1.0 - getPInvar()) / sum_prop;
            sum_prop = 1.0 - getPInvar();
        }
        bool converged = true;
        for (int c = 0; c < k; c++) {
            converged = converged && std::fabs(prop[c] - new_prop[c]) < MIN_PROP;
            prop[c] = new_prop[c];
        }
        double new_pinvar = 1.0 - sum_prop;
        // What the categories do not claim goes to invariable sites: a sum of 0.85 gives p_invar
        // 0.15. A model with p_invar 0 stays at 0.
        if (!keep_pinvar && new_pinvar > MIN_PROP && getPInvar() != 0.0) {
            converged = converged && std::fabs(getPInvar() - new_pinvar) < MIN_PROP;
            setPInvar(new_pinvar);
            phylo_tree->computePtnInvar();
        } else if (!keep_pinvar && getPInvar() != 0.0) {
            // p_invar stays where it is: the categories share the rest, so the weights still
            // sum to 1
            for (int c = 0; c < k; c++)
                prop[c] *= (1.0 - getPInvar()) / sum_prop;
        }
        for (int c = 0; c < k; c++) {
            // A mean rate of 1 allows no rate above 1 / proportion, so a category of 0.25 is
            // searched up to 4. All categories share the counts of this round's E-step, so setting
            // one rate does not disturb the next fit.
            double scaling = working.fitScaling(c, k, expected_counts, rates[c], 1.0 / prop[c]);
            converged = converged && std::fabs(rates[c] - scaling) < MIN_PROP;
            rates[c] = scaling;
        }
        phylo_tree->parameterChanged(ModelChange::SiteRates);
        if (converged)
            break;
        old_score = score;
    }
    // Sorting waits for the end because category c is tied to column c of the counts and, where
    // the tree or mixture has them, to the lengths and class of c.
    sortUpdatedRates();
    return phylo_tree->evaluateTree();
}
