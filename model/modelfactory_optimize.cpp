// Joint optimisation of the substitution model, the site-rate model and the branch lengths of
// one tree: alternating rounds, the one-shot joint BFGS and the thorough +I+G search.
#include "model/modelfactory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>

#include "model/modelmarkov.h"
#include "model/optimisationhook.h"
#include "model/ratefree.h"
#include "model/rategammainvar.h"
#include "model/rateinvar.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Wall-clock seconds since the start of the process's steady clock.
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum BranchMode { BRLEN_OPTIMIZE = 0, BRLEN_FIX = 1, BRLEN_SCALE = 2 };

// The polish after the rounds: passes of the joint fit and the branches, and the relative
// gradient its BFGS runs are held to (far below the rounds' own, which on a likelihood of
// several thousand units leaves gradients of about one unit per parameter).
const int POLISH_PASSES = 50;
const double POLISH_GRADIENT_TOLERANCE = 1e-9;
// The gain, as a share of epsilon, that a pass of the polish must make for another to follow,
// and that the whole polish must make to be kept; also the tolerance of its branch steps.
const double POLISH_PASS_SHARE = 0.01;
// The longest step along the displacement of a pass, as a multiple of that displacement.
const double EXTRAPOLATION_MAX_FACTOR = 16.0;

// The Gamma shape whose category rates start the skewed FreeRate fit (at 4 categories about
// 0.0005, 0.034, 0.38 and 3.6).
const double SKEWED_FREE_RATE_START_SHAPE = 0.2;

// The other start of a two-category FreeRate fit: 5% of the sites carrying 40% of the
// substitutions. The Gamma start rates lie close together, and from there the fit can stop
// with the two categories near each other, below an optimum with a small class of fast sites.
const double FAST_CLASS_PROPORTION = 0.05;
const double FAST_CLASS_SUBSTITUTION_SHARE = 0.4;
// The least share of the variable sites in the slower category of a fit that tries that start.
const double FAST_CLASS_TRIED_SLOW_SITES = 0.45;

// The category split off the fastest one of a FreeRate fit for a start with one category more:
// this share of its sites, at this multiple of its rate.
const double FAST_PART_SHARE = 0.1;
const double FAST_PART_RATE_FACTOR = 2.0;

// The joint vector of model and rate parameters with one more entry: a factor on every
// branch length. On the flat ridges of a fit the rate parameters (the Gamma shape, p_invar)
// trade against the tree length, which one BFGS over both can follow and turns of model and
// branch steps only creep along.
class ScaledJointObjective : public Optimization {
public:
    ScaledJointObjective(ModelFactory &factory, PhyloTree &tree, int ndim)
        : factory_(factory), tree_(tree), ndim_(ndim) {
        differences_within_box = factory.model->isLieMarkov();
    }
    int getNDim() override { return ndim_ + 1; }
    double targetFunk(double x[]) override {
        applyScale(x[ndim_ + 1]);
        return factory_.targetFunk(x);
    }
    // The branch lengths at factor 1.
    void setLengths() { tree_.saveBranchLengths(lengths_); }
    void applyScale(double factor) {
        tree_.restoreBranchLengths(lengths_);
        tree_.scaleLength(factor);
    }

private:
    ModelFactory &factory_;
    PhyloTree &tree_;
    int ndim_;
    std::vector<double> lengths_;
};

// Saves a model part into `into` (or restores it from there), leaving its own checkpoint
// attached afterwards.
void save_part(CheckpointFactory *part, Checkpoint *into) {
    Checkpoint *own = part->getCheckpoint();
    part->setCheckpoint(into);
    part->saveCheckpoint();
    part->setCheckpoint(own);
}

void restore_part(CheckpointFactory *part, Checkpoint *from) {
    Checkpoint *own = part->getCheckpoint();
    part->setCheckpoint(from);
    part->restoreCheckpoint();
    part->setCheckpoint(own);
}

// Brings back a fit saved by save_part with its branch lengths; returns its log-likelihood.
double restore_fit(ModelSubst *model, RateHeterogeneity *rate, PhyloTree *tree, Checkpoint *saved,
                   std::vector<double> &lengths) {
    restore_part(model, saved);
    restore_part(rate, saved);
    tree->restoreBranchLengths(lengths);
    model->decomposeRateMatrix();
    tree->parameterChanged(ModelChange::Everything);
    tree->computePtnInvar();
    return tree->evaluateTree();
}

} // namespace

void ModelFactory::saveFit(Checkpoint &into, std::vector<double> &lengths) {
    save_part(model, &into);
    save_part(site_rate, &into);
    site_rate->getTree()->saveBranchLengths(lengths);
}

double ModelFactory::restoreFit(Checkpoint &from, std::vector<double> &lengths) {
    return restore_fit(model, site_rate, site_rate->getTree(), &from, lengths);
}

void ModelFactory::syncCheckpoints() {
    if (sync_checkpoint)
        sync_checkpoint->masterSyncOtherChkpts(true);
}

// ---- optimiser vector ---------------------------------------------------------------------

int ModelFactory::getNDim() { return model->getNDim() + site_rate->getNDim(); }

void ModelFactory::setVariables(double *x) {
    model->setVariables(x);
    site_rate->setVariables(x + model->getNDim());
}

bool ModelFactory::getVariables(double *x) {
    bool changed = model->getVariables(x);
    changed |= site_rate->getVariables(x + model->getNDim());
    return changed;
}

bool ModelFactory::keepsDecomposition() {
    return dynamic_cast<ModelMarkov *>(model) && !model->isMixture() && !model->isPolymorphismAware();
}

double ModelFactory::targetFunk(double x[]) {
    const bool changed = model->getVariables(x);
    const int nstates = model->num_states;
    std::vector<double> freqs(nstates);
    model->getStateFrequency(freqs.data());
    // A vanishing last frequency makes the frequency parametrisation singular.
    if (freqs[nstates - 1] < 1e-4) {
        decomposition_of_target = false;
        return 1.0e+12;
    }
    if (changed || !decomposition_of_target || !keepsDecomposition()) {
        model->decomposeRateMatrix();
        decomposition_of_target = true;
    }
    PhyloTree *tree = site_rate->getTree();
    tree->parameterChanged(ModelChange::SubstitutionRates);
    if (!rates_at_mean_one)
        return site_rate->targetFunk(x + model->getNDim());
    site_rate->getVariables(x + model->getNDim());
    site_rate->rescaleRates();
    tree->parameterChanged(ModelChange::SiteRates);
    tree->computePtnInvar();
    return -tree->evaluateTree();
}

void ModelFactory::setJointBounds(double *lower, double *upper, bool *bound_check) {
    const int model_ndim = model->getNDim();
    for (int i = 1; i <= model_ndim; i++) {
        lower[i] = 1e-4;
        upper[i] = 100.0;
        bound_check[i] = false;
    }
    if (model->getFreqType() == FREQ_ESTIMATE) {
        // The free frequencies are the last (states - 1) entries of the model.
        for (int i = model_ndim - model->num_states + 2; i <= model_ndim; i++)
            if (i >= 1)
                upper[i] = 1.0;
    }
    site_rate->setBounds(lower + model_ndim, upper + model_ndim, bound_check + model_ndim);
}

double ModelFactory::installVariables(double *x, bool frequencies_to_one) {
    getVariables(x);
    if (rates_at_mean_one)
        site_rate->rescaleRates();
    auto *markov = dynamic_cast<ModelMarkov *>(model);
    if (frequencies_to_one && markov && markov->isReversible() && model->getFreqType() == FREQ_ESTIMATE)
        markov->scaleStateFreq(true);
    model->decomposeRateMatrix();
    PhyloTree *tree = site_rate->getTree();
    tree->parameterChanged(ModelChange::Everything);
    // the invariable-site likelihoods follow p_invar and the frequencies just taken
    tree->computePtnInvar();
    return tree->evaluateTree();
}

double ModelFactory::optimizeAllParameters(double param_epsilon) {
    const int ndim = getNDim();
    if (ndim == 0)
        return 0.0;
    std::vector<double> variables(ndim + 1), lower(ndim + 1), upper(ndim + 1);
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
    setVariables(variables.data());
    setJointBounds(lower.data(), upper.data(), bound_check.get());
    decomposition_of_target = false;
    differences_within_box = model->isLieMarkov();
    minimizeMultiDimen(variables.data(), ndim, lower.data(), upper.data(), bound_check.get(),
                       std::max(param_epsilon, 1e-4));
    decomposition_of_target = false;
    return installVariables(variables.data());
}

double ModelFactory::polishParameters(int branch_mode, double logl_epsilon, double cur_lh) {
    // Mixtures fit their classes by their own rounds; models fitted elsewhere have no vector.
    auto *markov = dynamic_cast<ModelMarkov *>(model);
    const int ndim = getNDim();
    if (ndim == 0 || !markov || model->isMixture() || model->parameters_fixed)
        return cur_lh;
    PhyloTree *tree = site_rate->getTree();
    // The joint vector moves a free invariable proportion apart from the category rates, which
    // shifts their mean; fixed lengths cannot take that factor up, so each point is scored
    // with the rates back at mean one (on a ridge between p_invar and the Gamma shape the
    // rounds alone stop a hundredth of a unit short on fixed lengths).
    struct MeanOneRates {
        bool &flag;
        ~MeanOneRates() { flag = false; }
    } mean_one{rates_at_mean_one};
    rates_at_mean_one = branch_mode == BRLEN_FIX && !site_rate->isFixPInvar() && site_rate->getNDiscreteRate() > 1;
    // Category rates at mean 1 first (the lengths taking up the factor, the likelihood
    // unchanged), since the joint vector holds rates only in that form.
    if (branch_mode != BRLEN_FIX) {
        double rate_scale = site_rate->rescaleRates();
        if (std::fabs(rate_scale - 1.0) > 1e-6) {
            tree->scaleLength(rate_scale);
            tree->parameterChanged(ModelChange::BranchLengths);
        }
    }
    // The state the rounds left, to return to should the joint vector not give it back.
    Checkpoint saved;
    std::vector<double> saved_lengths;
    tree->saveBranchLengths(saved_lengths);
    save_part(model, &saved);
    save_part(site_rate, &saved);

    // each model's own bounds, as its own step uses them, and the tree-length factor's
    std::vector<double> lower(ndim + 2), upper(ndim + 2);
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 2]());
    const int model_ndim = model->getNDim();
    markov->setBounds(lower.data(), upper.data(), bound_check.get());
    site_rate->setBounds(lower.data() + model_ndim, upper.data() + model_ndim, bound_check.get() + model_ndim);
    const bool scaled = branch_mode != BRLEN_FIX;
    lower[ndim + 1] = 0.1;
    upper[ndim + 1] = 10.0;
    ScaledJointObjective objective(*this, *tree, ndim);
    differences_within_box = model->isLieMarkov();
    // the frequencies back to sum one, as the model's own step leaves them
    auto install = [&](double *x) { return installVariables(x, true); };
    std::vector<double> variables(ndim + 1);
    setVariables(variables.data());
    const double start_lh = install(variables.data());
    if (!(std::fabs(start_lh - cur_lh) <= 1e-8 * std::max(1.0, std::fabs(cur_lh)))) {
        // the vector does not give the state back: it stays as the rounds left it
        return restore_fit(model, site_rate, tree, &saved, saved_lengths);
    }
    // the best point so far: the vector and the branch lengths
    std::vector<double> best = variables;
    std::vector<double> start_lengths = saved_lengths;
    // the tolerance of the branch steps of a pass and the gain that earns another pass
    const double pass_epsilon = POLISH_PASS_SHARE * logl_epsilon;
    for (int pass = 0; pass < POLISH_PASSES; pass++) {
        decomposition_of_target = false;
        if (scaled) {
            objective.setLengths();
            variables.resize(ndim + 2);
            variables[ndim + 1] = 1.0;
            objective.minimizeMultiDimenToFlat(variables.data(), ndim + 1, lower.data(), upper.data(),
                                               POLISH_GRADIENT_TOLERANCE, logl_epsilon / 10.0);
            objective.applyScale(variables[ndim + 1]);
            variables.resize(ndim + 1);
        } else {
            minimizeMultiDimenToFlat(variables.data(), ndim, lower.data(), upper.data(), POLISH_GRADIENT_TOLERANCE,
                                     logl_epsilon / 10.0);
        }
        decomposition_of_target = false;
        double new_lh = install(variables.data());
        if (branch_mode == BRLEN_OPTIMIZE)
            new_lh = tree->optimizeAllBranches(100, pass_epsilon, 100);
        else if (branch_mode == BRLEN_SCALE) {
            double scaling = 1.0;
            new_lh = tree->optimizeTreeLengthScaling(0.01, scaling, 100.0, pass_epsilon);
        }
        std::vector<double> pass_lengths;
        if (new_lh > cur_lh) {
            setVariables(variables.data());
            tree->saveBranchLengths(pass_lengths);
            new_lh = extrapolatePass(best, saved_lengths, variables, pass_lengths, lower, upper, new_lh);
        }
        // Passes go on while each gains a hundredth of epsilon: on a ridge every pass goes
        // only a share of the way left, so one gaining less than epsilon can be followed by
        // several that add up to more.
        if (!(new_lh > cur_lh + pass_epsilon))
            break;
        cur_lh = new_lh;
        best = variables;
        saved_lengths = pass_lengths;
    }
    // The polish is kept only for a gain above that share in all: along a flat ridge the end
    // point of a tight fit moves with the last digits of its start, and a smaller gain is no
    // reason to let a resumed run's parameters wander from those it saved.
    if (!(cur_lh > start_lh + pass_epsilon))
        return restore_fit(model, site_rate, tree, &saved, start_lengths);
    // a last pass that gained nothing leaves the best point behind it
    tree->restoreBranchLengths(saved_lengths);
    double lh = install(best.data());
    // The joint vector moves FreeRate categories past each other: they go back into increasing
    // order of rate, as every FreeRate step leaves them (the likelihood does not change).
    if (auto *free_rate = dynamic_cast<RateFree *>(site_rate)) {
        free_rate->sortUpdatedRates();
        tree->parameterChanged(ModelChange::SiteRates);
        lh = tree->evaluateTree();
    }
    return lh;
}

double ModelFactory::extrapolatePass(const std::vector<double> &from, const std::vector<double> &from_lengths,
                                     std::vector<double> &to, std::vector<double> &to_lengths,
                                     const std::vector<double> &lower, const std::vector<double> &upper,
                                     double to_lh) {
    // The passes of the polish converge linearly along a ridge where the model and rate
    // parameters trade against single branch lengths (the Gamma shape against the long
    // branches more than the short ones), each pass going a fixed share of the way left. The
    // displacement of the last pass points along that ridge: steps of twice, four times, ...
    // its length are tried from the pass's end while each gains.
    PhyloTree *tree = site_rate->getTree();
    const ModelSettings current = settingsFor(tree);
    const int ndim = static_cast<int>(to.size()) - 1;
    if (from.size() != to.size() || from_lengths.size() != to_lengths.size())
        return to_lh;
    // lengths within the tree's bounds (no upper one where the settings leave it unset)
    const double min_length = current.min_branch_length;
    const double max_length = current.max_branch_length > min_length ? current.max_branch_length
                                                                     : std::numeric_limits<double>::infinity();
    std::vector<double> trial(to.size()), trial_lengths(to_lengths.size());
    std::vector<double> best = to, best_lengths = to_lengths;
    double best_lh = to_lh;
    for (double factor = 1.0; factor <= EXTRAPOLATION_MAX_FACTOR; factor *= 2.0) {
        for (int i = 1; i <= ndim; i++)
            trial[i] = std::min(upper[i], std::max(lower[i], to[i] + factor * (to[i] - from[i])));
        for (size_t i = 0; i < to_lengths.size(); i++)
            trial_lengths[i] =
                std::min(max_length, std::max(min_length, to_lengths[i] + factor * (to_lengths[i] - from_lengths[i])));
        tree->restoreBranchLengths(trial_lengths);
        decomposition_of_target = false;
        const double lh = installVariables(trial.data(), true);
        if (!(lh > best_lh))
            break;
        // the point as the model holds it (frequencies back to sum one)
        setVariables(trial.data());
        best = trial;
        best_lengths = trial_lengths;
        best_lh = lh;
    }
    tree->restoreBranchLengths(best_lengths);
    decomposition_of_target = false;
    const double lh = installVariables(best.data(), true);
    to = best;
    to_lengths = best_lengths;
    return lh;
}

double ModelFactory::optimizeFreeRateFromFewerCategories(int branch_mode, double logl_epsilon,
                                                         double param_epsilon, double fitted_lh) {
    const int ncat = site_rate->getNDiscreteRate();
    PhyloTree *tree = site_rate->getTree();
    // a tree with one length per rate category keeps its category count
    // given proportions are kept: the starts with fewer or reset categories would lose them
    if (!site_rate->isFreeRate() || ncat < 3 || site_rate->getNDim() == 0 || site_rate->getFixParams() != 0 ||
        branch_mode == BRLEN_FIX ||
        model->isMixture() || fused_mixture || (tree && tree->isMixlen()))
        return fitted_lh;
    // the best fit so far, to come back to
    Checkpoint best;
    std::vector<double> best_lengths;
    saveFit(best, best_lengths);
    double best_lh = fitted_lh;
    // The storage of the likelihood vectors follows the number of categories.
    auto set_categories = [&](int k) {
        site_rate->setNCategory(k);
        tree->deleteAllPartialLh();
        tree->initializeAllPartialLh();
        tree->parameterChanged(ModelChange::SiteRates);
    };
    // A start that ends above the best by more than epsilon becomes the best.
    auto keep_if_better = [&](double lh, const char *what) {
        if (!(lh > best_lh + logl_epsilon))
            return;
        std::cout << "FreeRate fit " << what << ": " << lh << " (before " << best_lh << ")" << std::endl;
        best.clear();
        saveFit(best, best_lengths);
        best_lh = lh;
    };
    Checkpoint chain;
    double chain_lh = fitted_lh;
    for (int k = 2; k <= ncat; k++) {
        set_categories(k);
        if (k > 2)
            site_rate->initFromCatMinusOne(chain, 1.0);
        tree->parameterChanged(ModelChange::SiteRates);
        tree->computePtnInvar();
        chain_lh = optimizeParameters(branch_mode, false, logl_epsilon, param_epsilon);
        save_part(site_rate, &chain);
        if (verbose_mode >= VB_MED)
            std::cout << site_rate->name << " from fewer categories: " << chain_lh << std::endl;
    }
    keep_if_better(chain_lh, "from fewer categories");

    // A third start from the rates of a strongly skewed Gamma (equal proportions): one
    // category near rate 0, one far above 1. The first fit starts from a mild Gamma and the
    // chain adds each category at rate 1; on data with a slow class of nearly invariable
    // sites both can end in an optimum several units below the one reached from here.
    {
        restore_fit(model, site_rate, tree, &best, best_lengths);
        const double shape = site_rate->getGammaShape();
        site_rate->setGammaShape(SKEWED_FREE_RATE_START_SHAPE);
        set_categories(ncat);
        tree->computePtnInvar();
        const double skewed_lh = optimizeParameters(branch_mode, false, logl_epsilon, param_epsilon);
        if (verbose_mode >= VB_MED)
            std::cout << site_rate->name << " from a skewed start: " << skewed_lh << std::endl;
        keep_if_better(skewed_lh, "from a skewed start");
        // the shape only gives start rates: it goes back as it was, the rates then from the best
        site_rate->setGammaShape(shape);
    }
    const double lh = restore_fit(model, site_rate, tree, &best, best_lengths);
    tree->curScore = lh;
    return lh;
}

double ModelFactory::optimizeFreeRateFromFastClass(int branch_mode, double logl_epsilon, double param_epsilon,
                                                    double fitted_lh) {
    RateFree *free_rate = dynamic_cast<RateFree *>(site_rate);
    PhyloTree *tree = site_rate->getTree();
    if (!free_rate || free_rate->fix_params != 0 || free_rate->ncategory != 2 || model->isMixture() ||
        fused_mixture || !tree || tree->isMixlen() || tree->isTreeMix())
        return fitted_lh;
    // The start is tried only where the fit stayed near the usual start: its two rates close
    // together (less than half as far apart as the start's), the sites split about evenly
    // between them and no more invariable sites than the start's fast class holds. A fit with
    // a small class of fast or slow sites (invariable ones too) is in the optimum this start
    // leads to already, and fits with rates further apart did not gain from it.
    const double fast_prop = FAST_CLASS_PROPORTION, fast_share = FAST_CLASS_SUBSTITUTION_SHARE;
    const double fast_rate = fast_share / fast_prop, slow_rate = (1.0 - fast_share) / (1.0 - fast_prop);
    const int slow = free_rate->rates[0] <= free_rate->rates[1] ? 0 : 1;
    const double low = free_rate->rates[slow], high = free_rate->rates[1 - slow];
    const double slow_sites = free_rate->prop[slow] / (free_rate->prop[0] + free_rate->prop[1]);
    if (!(high < 0.5 * low * (fast_rate / slow_rate)) || !(slow_sites >= FAST_CLASS_TRIED_SLOW_SITES) ||
        site_rate->getPInvar() > fast_prop)
        return fitted_lh;
    Checkpoint fitted;
    std::vector<double> fitted_lengths;
    saveFit(fitted, fitted_lengths);
    // the fit's substitution model, invariable sites and branch lengths, with the sites split
    // into a large slow class and a small fast one
    free_rate->setCategories({1.0 - fast_prop, fast_prop}, {slow_rate, fast_rate});
    tree->computePtnInvar();
    const double lh = optimizeParameters(branch_mode, false, logl_epsilon, param_epsilon);
    if (verbose_mode >= VB_MED)
        std::cout << site_rate->name << " from a small fast class: " << lh << " (before " << fitted_lh << ")"
                  << std::endl;
    if (lh > fitted_lh + logl_epsilon)
        return lh;
    const double back = restore_fit(model, site_rate, tree, &fitted, fitted_lengths);
    tree->curScore = back;
    return back;
}

namespace {
// The pairings of k spread start rates (ascending) with k categories ordered by proportion
// that the fit with given proportions tries: every cyclic shift of the ascending pairing, in
// both directions (for three categories every pairing). The set depends on the proportions'
// values only, not on the order they were written in.
std::vector<std::vector<int>> spread_rate_pairings(const double *prop, int k) {
    std::vector<int> by_prop(k);
    for (int i = 0; i < k; i++)
        by_prop[i] = i;
    std::stable_sort(by_prop.begin(), by_prop.end(), [&](int a, int b) { return prop[a] < prop[b]; });
    std::vector<std::vector<int>> pairings;
    for (int direction : {1, -1})
        for (int shift = 0; shift < k; shift++) {
            std::vector<int> rank_of(k);
            for (int j = 0; j < k; j++)
                rank_of[by_prop[j]] = ((shift + direction * j) % k + k) % k;
            if (std::find(pairings.begin(), pairings.end(), rank_of) == pairings.end())
                pairings.push_back(rank_of);
        }
    return pairings;
}
} // namespace

double ModelFactory::optimizeFreeRateFromSpreadStarts(int branch_mode, double logl_epsilon, double param_epsilon,
                                                      double fitted_lh) {
    RateFree *free_rate = dynamic_cast<RateFree *>(site_rate);
    PhyloTree *tree = site_rate->getTree();
    if (!free_rate || free_rate->fix_params != 1 || free_rate->ncategory < 2 || branch_mode == BRLEN_FIX ||
        model->isMixture() || fused_mixture || !tree || tree->isMixlen() || tree->isTreeMix())
        return fitted_lh;
    const int k = free_rate->ncategory;
    // Spread start rates: those of a Gamma model of the start shape.
    std::vector<double> fitted_rates(free_rate->rates, free_rate->rates + k);
    free_rate->RateGamma::computeRates();
    std::vector<double> spread(free_rate->rates, free_rate->rates + k);
    std::copy(fitted_rates.begin(), fitted_rates.end(), free_rate->rates);
    std::sort(spread.begin(), spread.end());

    Checkpoint best;
    std::vector<double> best_lengths;
    saveFit(best, best_lengths);
    double best_lh = fitted_lh;
    // Every pairing starts from the first fit's other values (and its order of the categories,
    // which the pairings refer to): started from the best so far, a pairing's end depended on
    // which pairings had gained before it, and so on the order the proportions were written in.
    Checkpoint first;
    std::vector<double> first_lengths;
    saveFit(first, first_lengths);
    for (const std::vector<int> &rank_of : spread_rate_pairings(free_rate->prop, k)) {
        restore_fit(model, site_rate, tree, &first, first_lengths);
        for (int i = 0; i < k; i++)
            free_rate->rates[i] = spread[rank_of[i]];
        free_rate->rescaleRates();
        free_rate->sortUpdatedRates();
        tree->parameterChanged(ModelChange::SiteRates);
        const double lh = optimizeParameters(branch_mode, false, logl_epsilon, param_epsilon);
        if (verbose_mode >= VB_MED)
            std::cout << site_rate->name << " from spread start rates: " << lh << std::endl;
        if (!(lh > best_lh + logl_epsilon))
            continue;
        std::cout << "FreeRate fit from spread start rates: " << lh << " (before " << best_lh << ")" << std::endl;
        best.clear();
        saveFit(best, best_lengths);
        best_lh = lh;
    }
    const double lh = restore_fit(model, site_rate, tree, &best, best_lengths);
    tree->curScore = lh;
    return lh;
}

double ModelFactory::optimizeParametersOnly(int round, double param_epsilon, double start_logl) {
    if (joint_optimization)
        return optimizeAllParameters(param_epsilon);
    syncCheckpoints();
    double model_lh = model->optimizeParameters(param_epsilon);
    syncCheckpoints();
    double rate_lh = site_rate->optimizeParameters(param_epsilon);
    double logl = rate_lh == 0.0 ? model_lh : rate_lh;
    if (logl > start_logl + param_epsilon)
        syncCheckpoints();
    return logl;
}

// ---- alternating rounds -------------------------------------------------------------------

void ModelFactory::writeParameterInfo(int branch_mode, PhyloTree *tree) {
    // The models' report lines choose their own precision; the round lines keep the console's.
    std::streamsize precision = std::cout.precision();
    model->writeInfo(std::cout);
    site_rate->writeInfo(std::cout);
    std::cout.precision(precision);
    if (branch_mode == BRLEN_SCALE)
        std::cout << "Scaled tree length: " << tree->treeLength() << std::endl;
}

double ModelFactory::optimizeParameters(int branch_mode, bool report, double logl_epsilon, double param_epsilon) {
    ASSERT(model);
    ASSERT(site_rate);
    PhyloTree *tree = site_rate->getTree();
    ASSERT(tree);
    const ModelSettings current = settingsFor(tree);
    const double begin_time = wall_seconds();
    stopStoringTransMatrix();

    double cur_lh = tree->evaluateTree();
    tree->curScore = cur_lh;
    if (report || verbose_mode >= VB_MED) {
        std::streamsize precision = std::cout.precision();
        if (verbose_mode >= VB_DEBUG)
            std::cout << std::setprecision(17);
        std::cout << "1. Initial log-likelihood: " << cur_lh;
        std::cout.precision(precision);
        if (verbose_mode >= VB_MED)
            std::cout << " (took " << (wall_seconds() - begin_time) << " wall-clock sec)";
        std::cout << std::endl;
        if (verbose_mode >= VB_MAX) {
            tree->printTree(std::cout, 1);
            std::cout << std::endl;
        }
    }

    // Mixtures get a round limit of their own; the setting itself is left alone so that
    // other partitions and candidates keep theirs.
    const int max_rounds = model->isMixture() ? 100 * model->getNMixtures() : current.num_param_iterations;

    // Rounds.
    syncCheckpoints();
    const double rounds_start = wall_seconds();
    double new_lh = cur_lh;
    int i;
    auto scale_branches = [&]() {
        double scaling = 1.0;
        return tree->optimizeTreeLengthScaling(0.01, scaling, 100.0, param_epsilon);
    };
    for (i = 2; i < max_rounds; i++) {
        double branch_lh = cur_lh;
        if (branch_mode == BRLEN_OPTIMIZE)
            branch_lh = tree->optimizeAllBranches(std::min(i, 3), logl_epsilon, 100);
        else if (branch_mode == BRLEN_SCALE)
            branch_lh = scale_branches();
        syncCheckpoints();
        new_lh = optimizeParametersOnly(i, param_epsilon, branch_lh);
        syncCheckpoints();
        if (new_lh == 0.0) {
            // Nothing to optimise but the branches.
            if (branch_mode == BRLEN_OPTIMIZE)
                cur_lh = tree->optimizeAllBranches(max_rounds, logl_epsilon, 100);
            else if (branch_mode == BRLEN_SCALE)
                cur_lh = scale_branches();
            break;
        }
        if (verbose_mode >= VB_MED)
            writeParameterInfo(branch_mode, tree);
        if (new_lh > cur_lh + logl_epsilon) {
            if (report) {
                std::cout << i << ". Current log-likelihood: " << new_lh;
                if (verbose_mode >= VB_MED)
                    std::cout << " (after " << (wall_seconds() - rounds_start) << " wall-clock sec)";
                std::cout << std::endl;
            }
            syncCheckpoints();
            cur_lh = new_lh;
            continue;
        }
        // Converged: the model holds the last round's point (fixed lengths add no step).
        site_rate->classifyRates(new_lh);
        cur_lh = new_lh;
        if (branch_mode == BRLEN_OPTIMIZE)
            cur_lh = tree->optimizeAllBranches(100, logl_epsilon, 100);
        else if (branch_mode == BRLEN_SCALE)
            cur_lh = scale_branches();
        // a round gaining less than epsilon is not yet the optimum on a flat ridge
        cur_lh = polishParameters(branch_mode, logl_epsilon, cur_lh);
        break;
    }

    // Category rates back to mean 1, the branch lengths taking up the factor.
    double rate_scale = site_rate->rescaleRates();
    if (std::fabs(rate_scale - 1.0) > 1e-6) {
        if (branch_mode == BRLEN_FIX)
            outError("Fixing branch lengths not supported under specified site rate model");
        tree->scaleLength(rate_scale);
        tree->parameterChanged(ModelChange::BranchLengths);
        // The likelihood is unchanged by the exchange of scale between rates and lengths.
    }

    // Root position.
    syncCheckpoints();
    if (current.root_find && tree->rooted && current.root_move_dist >= 1) {
        cur_lh = tree->optimizeRootPosition(current.root_move_dist, report, logl_epsilon);
        if (report || verbose_mode >= VB_MED)
            std::cout << "Rooting log-likelihood: " << cur_lh << std::endl;
    }

    if (report || verbose_mode >= VB_MED)
        std::cout << "Optimal log-likelihood: " << cur_lh << std::endl;
    if (report) {
        if (verbose_mode < VB_MED)
            writeParameterInfo(branch_mode, tree);
        std::cout << "Parameters optimization took " << (i - 1) << " rounds (" << (wall_seconds() - begin_time)
                  << " sec)" << std::endl;
    }

    startStoringTransMatrix();
    tree->curScore = cur_lh;
    return cur_lh;
}

// ---- starts from the fit of a nested model --------------------------------------------------

namespace {

// Where a p_invar search starts when the model it starts from has no invariable sites: the
// lower bound of every such search.
const double NO_INVARIABLE_SITES = 1e-6;

// The struct a rate model of this shape saves its values in; empty for equal rates.
std::string rate_struct(const RatePartShape &shape) {
    if (shape.kind == 'G')
        return shape.invar ? "RateGammaInvar" : "RateGamma";
    if (shape.kind == 'R')
        return (shape.invar ? "RateFreeInvar" : "RateFree") + convertIntToString(shape.ncat);
    return shape.invar ? "RateInvar" : "";
}

} // namespace

bool parseRatePartShape(const std::string &rate_name, RatePartShape &shape) {
    shape = RatePartShape();
    if (rate_name.find('{') != std::string::npos)
        return false;
    shape.invar = rate_name.compare(0, 2, "+I") == 0 && (rate_name.size() == 2 || rate_name[2] == '+');
    const std::string rest = rate_name.substr(shape.invar ? 2 : 0);
    if (rest.empty())
        return true;
    if (rest.size() < 3 || rest[0] != '+' || (rest[1] != 'G' && rest[1] != 'R'))
        return false;
    for (size_t i = 2; i < rest.size(); i++)
        if (!isdigit(static_cast<unsigned char>(rest[i])))
            return false;
    shape.kind = rest[1];
    shape.ncat = convert_int(rest.substr(2).c_str());
    return true;
}

bool ModelFactory::initFromNestedFit(Checkpoint &fit, const RatePartShape &nested, CategorySplit split) {
    auto *free_rate = dynamic_cast<RateFree *>(site_rate);
    auto *gamma = dynamic_cast<RateGamma *>(site_rate);
    const bool invar = dynamic_cast<RateInvar *>(site_rate) != nullptr;
    const int k = site_rate->getNDiscreteRate();
    if (model->isMixture() || fused_mixture || site_rate->getTree()->isMixlen() || (nested.invar && !invar))
        return false;
    // The points a nested fit gives: its own with p_invar 0 (+I+Gk from +Gk, +I+Rk from +Rk),
    // Gamma's rates as FreeRate categories (+Rk from +Gk), a FreeRate fit with one category
    // split off (+Rk from +R(k-1)); each also with the invariable sites of the nested fit. A
    // Gamma fit with another count of categories gives its shape's rates in k categories: a
    // start, not the nested fit's point.
    bool usable = false;
    if (free_rate && free_rate->fix_params == 0)
        usable = (nested.kind == 'R' && nested.ncat == k && nested.invar != invar) ||
                 (nested.kind == 'R' && nested.ncat == k - 1) || nested.kind == 'G';
    else if (gamma && !free_rate && !gamma->isFixGammaShape())
        usable = invar && !nested.invar && nested.kind == 'G' && nested.ncat == k;
    if (!usable)
        return false;

    // the nested fit's values
    double p_invar = NO_INVARIABLE_SITES, shape = 0.0;
    const int n = nested.ncat;
    std::vector<double> nested_prop(n), nested_rates(n);
    bool found = true;
    fit.startStruct(rate_struct(nested));
    if (nested.invar)
        found = fit.getChecked("p_invar", p_invar, 0.0, 0.999999);
    if (nested.kind == 'G')
        found = found && fit.getChecked("gamma_shape", shape, 1e-10, 1e10);
    if (nested.kind == 'R')
        found = found && fit.getArrayChecked("prop", n, nested_prop.data(), 0.0, 1.0) &&
                fit.getArrayChecked("rates", n, nested_rates.data(), 0.0, CKP_MAX_RATE);
    fit.endStruct();
    if (!found)
        return false;
    if (invar && site_rate->isFixPInvar())
        p_invar = site_rate->getPInvar();

    restore_part(model, &fit);
    model->decomposeRateMatrix();
    if (invar)
        site_rate->setPInvar(p_invar);
    if (free_rate) {
        std::vector<double> prop(k), rates(k);
        if (nested.kind == 'G') {
            // Gamma's rates of the fitted shape, at equal proportions
            free_rate->setGammaShape(shape);
            for (int i = 0; i < k; i++) {
                prop[i] = 1.0;
                rates[i] = free_rate->rates[i];
            }
        } else {
            for (int i = 0; i < n; i++) {
                prop[i] = nested_prop[i];
                rates[i] = nested_rates[i];
            }
            if (n == k - 1 && split == CategorySplit::Exact) {
                // the largest category in two halves at its rate: the nested fit's point
                const int largest = int(std::max_element(prop.begin(), prop.begin() + n) - prop.begin());
                prop[largest] /= 2.0;
                prop[k - 1] = prop[largest];
                rates[k - 1] = rates[largest];
            } else if (n == k - 1 && split == CategorySplit::FastPart) {
                // a small part of the fastest category, faster still
                const int fastest = int(std::max_element(rates.begin(), rates.begin() + n) - rates.begin());
                prop[k - 1] = FAST_PART_SHARE * prop[fastest];
                prop[fastest] -= prop[k - 1];
                rates[k - 1] = FAST_PART_RATE_FACTOR * rates[fastest];
            } else if (n == k - 1) {
                // the split of a start from one category fewer: the new one gets 1/k of the
                // sites at the mean rate of the variable sites
                double sum_prop = 0.0, mean = 0.0;
                for (int i = 0; i < n; i++) {
                    sum_prop += prop[i];
                    mean += prop[i] * rates[i];
                }
                for (int i = 0; i < n; i++)
                    prop[i] *= (k - 1.0) / k;
                prop[k - 1] = sum_prop / k;
                rates[k - 1] = mean / sum_prop;
            }
        }
        free_rate->setCategories(prop, rates);
    } else {
        // +I+Gk from +Gk: setPInvar above set the rates' scale, the shape keeps it
        gamma->setGammaShape(shape);
    }
    PhyloTree *tree = site_rate->getTree();
    tree->parameterChanged(ModelChange::Everything);
    tree->computePtnInvar();
    return true;
}

double ModelFactory::optimizeFromNoInvariableSites(int branch_mode, double logl_epsilon, double param_epsilon,
                                                   double fitted_lh) {
    PhyloTree *tree = site_rate->getTree();
    auto *free_rate = dynamic_cast<RateFree *>(site_rate);
    auto *gamma = dynamic_cast<RateGamma *>(site_rate);
    if (!dynamic_cast<RateInvar *>(site_rate) || !gamma || site_rate->isFixPInvar() ||
        site_rate->getNDiscreteRate() < 2 || (free_rate && free_rate->fix_params != 0) ||
        (!free_rate && gamma->isFixGammaShape()) || model->isMixture() || fused_mixture || !tree ||
        tree->isMixlen() || tree->isTreeMix() || !(tree->aln->const_site_fraction > NO_INVARIABLE_SITES))
        return fitted_lh;
    Checkpoint fitted;
    std::vector<double> fitted_lengths;
    saveFit(fitted, fitted_lengths);
    // the fitted categories (or shape) with the invariable sites taken out
    if (free_rate) {
        const int k = free_rate->ncategory;
        std::vector<double> prop(free_rate->prop, free_rate->prop + k), rates(free_rate->rates, free_rate->rates + k);
        site_rate->setPInvar(NO_INVARIABLE_SITES);
        free_rate->setCategories(prop, rates);
    } else {
        const double shape = gamma->getGammaShape();
        site_rate->setPInvar(NO_INVARIABLE_SITES);
        gamma->setGammaShape(shape);
    }
    tree->parameterChanged(ModelChange::Everything);
    tree->computePtnInvar();
    const double lh = optimizeParameters(branch_mode, false, logl_epsilon, param_epsilon);
    if (verbose_mode >= VB_MED)
        std::cout << site_rate->name << " from no invariable sites: " << lh << std::endl;
    if (lh > fitted_lh + logl_epsilon) {
        std::cout << "Fit from no invariable sites: " << lh << " (before " << fitted_lh << ")" << std::endl;
        return lh;
    }
    const double back = restore_fit(model, site_rate, tree, &fitted, fitted_lengths);
    tree->curScore = back;
    return back;
}

// ---- +I+G from several start values ----------------------------------------------------------

std::vector<double> ModelFactory::optimizeGammaInvWithInitValue(int branch_mode, double logl_epsilon,
                                                                double param_epsilon, double init_pinv,
                                                                double init_alpha,
                                                                std::vector<double> &branch_lengths,
                                                                Checkpoint *model_checkpoint) {
    PhyloTree *tree = site_rate->getTree();
    tree->restoreBranchLengths(branch_lengths);
    Checkpoint *own = model->getCheckpoint();
    model->setCheckpoint(model_checkpoint);
    model->restoreCheckpoint();
    model->setCheckpoint(own);
    site_rate->setPInvar(init_pinv);
    site_rate->setGammaShape(init_alpha);
    tree->parameterChanged(ModelChange::Everything);
    optimizeParameters(branch_mode, false, logl_epsilon, param_epsilon);
    return {site_rate->getPInvar(), site_rate->getGammaShape(), tree->curScore};
}

double ModelFactory::optimizeParametersGammaInvar(int branch_mode, bool report, double logl_epsilon,
                                                  double param_epsilon) {
    PhyloTree *tree = site_rate->getTree();
    const double frac_const = tree->aln->const_site_fraction;
    // Only a free +I+G pair on data with constant sites; with a constant-site fraction
    // below the first start value no start exists and the plain optimisation runs.
    if (!site_rate->isGammai() || site_rate->isFixPInvar() || site_rate->isFixGammaShape() || frac_const == 0.0 ||
        model->isMixture() || frac_const < 1e-6)
        return optimizeParameters(branch_mode, report, logl_epsilon, param_epsilon);
    const ModelSettings current = settingsFor(tree);

    const double begin_time = wall_seconds();
    tree->curScore = tree->evaluateTree();
    std::vector<double> start_lengths, best_lengths;
    tree->saveBranchLengths(start_lengths);
    best_lengths = start_lengths;
    // The model's state at the start is saved into `init`, from which every start restores.
    Checkpoint *own = model->getCheckpoint();
    std::unique_ptr<Checkpoint> init(new Checkpoint), best(new Checkpoint);
    if (own)
        *init = *own;
    init->setFileName("");
    model->setCheckpoint(init.get());
    model->saveCheckpoint();
    model->setCheckpoint(own);
    *best = *init;

    const double step = (frac_const - 2e-6) / 9.0;
    const double init_alpha = site_rate->getGammaShape();
    double best_logl = -std::numeric_limits<double>::max();
    double best_pinv = site_rate->getPInvar(), best_alpha = init_alpha;
    auto keep_if_better = [&](const std::vector<double> &estimate) {
        if (!(estimate[2] > best_logl))
            return false;
        best_pinv = estimate[0];
        best_alpha = estimate[1];
        best_logl = estimate[2];
        tree->saveBranchLengths(best_lengths);
        model->setCheckpoint(best.get());
        model->saveCheckpoint();
        model->setCheckpoint(own);
        return true;
    };

    if (!current.opt_gammai_fast) {
        if (report)
            std::cout << "Thoroughly optimizing +I+G parameters from 10 start values..." << std::endl;
        for (int k = 0; k < 10; k++) {
            const double init_pinv = 1e-6 + k * step;
            std::vector<double> estimate = optimizeGammaInvWithInitValue(
                branch_mode, logl_epsilon, param_epsilon, init_pinv, init_alpha,
                current.opt_gammai_keep_bran ? best_lengths : start_lengths, init.get());
            if (report)
                std::cout << "Init pinv, alpha: " << init_pinv << ", " << init_alpha << " / Estimate: " << estimate[0]
                          << ", " << estimate[1] << " / LogL: " << estimate[2] << std::endl;
            keep_if_better(estimate);
        }
    } else {
        double init_pinv = frac_const / 2.0;
        for (;;) {
            if (report)
                std::cout << std::endl
                          << "Testing with init. pinv = " << init_pinv << " / init. alpha = " << init_alpha
                          << std::endl;
            std::vector<double> estimate = optimizeGammaInvWithInitValue(
                branch_mode, logl_epsilon, param_epsilon, init_pinv, init_alpha, start_lengths, init.get());
            if (report)
                std::cout << "Est. p_inv: " << estimate[0] << " / Est. gamma shape: " << estimate[1]
                          << " / Logl: " << estimate[2] << std::endl;
            if (!keep_if_better(estimate))
                break;
            init_pinv = estimate[0] < init_pinv ? std::max(0.0, estimate[0] - step)
                                                : std::min(frac_const, estimate[0] + step);
        }
    }

    // Install the best.
    site_rate->setGammaShape(best_alpha);
    site_rate->setPInvar(best_pinv);
    model->setCheckpoint(best.get());
    model->restoreCheckpoint();
    model->setCheckpoint(own);
    tree->restoreBranchLengths(best_lengths);
    tree->parameterChanged(ModelChange::Everything);
    tree->curScore = tree->evaluateTree();

    if (report)
        std::cout << "Optimal pinv,alpha: " << best_pinv << ", " << best_alpha << " / "
                  << "LogL: " << tree->curScore << std::endl
                  << std::endl;
    if (!(std::fabs(tree->curScore - best_logl) < 1.0))
        outWarning("Check |score - best log-likelihood| < 1 of the +I+G search failed: score " +
                   convertDoubleToString(tree->curScore) + ", best " + convertDoubleToString(best_logl));

    if (report)
        std::cout << "Parameters optimization took " << (wall_seconds() - begin_time) << " sec" << std::endl;
    return tree->curScore;
}
