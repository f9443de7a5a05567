// How a mixture model fits its weights, its components' parameters, exchangeabilities shared
// by all components and its classes' relative rates: one joint BFGS over a single variable
// vector, or an EM that alternates class posteriors, weights and per-class fits on a working
// tree.
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "alignment/alignment.h"
#include "model/modelfactory.h"
#include "model/modelmixture.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/checkpoint.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

// The floor for a fitted class weight. It keeps each weight above zero, so the class can regain
// sites in a later step and the ratio of new to old weight in optimizeWeights has a nonzero
// divisor.
const double MIN_WEIGHT = 1e-10;
// The largest absolute change of a weight in one EM step that still counts as converged. One class
// that moves further keeps the loop going.
const double WEIGHT_TOLERANCE = 1e-4;
// The most negative finite double. Adding gradient_epsilon to it changes nothing, so the first EM
// step cannot stop on the test for too small a gain.
const double LOWEST_SCORE = -1.7976931348623157e308;

// Sets a component's frequency type (and its count of rate parameters) for one call, and puts
// them back afterwards.
class ComponentView {
public:
    // Both old values are read in the initialiser list, before either is changed. With
    // user_frequencies the component's own methods see only its rate parameters as free; with
    // no_rates they leave the rates out. A view must live just as long as the call it serves,
    // hence the small blocks around its uses.
    ComponentView(ModelMarkov *component, bool user_frequencies, bool no_rates)
        : component(component), freq_type(component->freq_type), num_params(component->num_params) {
        if (user_frequencies)
            component->freq_type = FREQ_USER_DEFINED;
        if (no_rates)
            component->num_params = 0;
    }
    // Both fields are written back even if only one was changed, so a change made to either of
    // them during the view's life is lost.
    ~ComponentView() {
        component->freq_type = freq_type;
        component->num_params = num_params;
    }

private:
    // The component is borrowed; the view never deletes it.
    ModelMarkov *component;
    StateFreqType freq_type;
    int num_params;
};

// The tree one class is fitted on: a copy of the main tree whose pattern frequencies are the
// class's expected site counts. It holds the component only during the fit, and it deletes
// only its own factory and uniform rate model.
class ClassWorkingTree {
public:
    explicit ClassWorkingTree(PhyloTree *main) : main(main), tree(new PhyloTree) {
        tree->copyPhyloTree(main, true);
        tree->newton_branch_opt = main->newton_branch_opt;
        tree->setParams(main->params);
        tree->setLikelihoodKernel(main->kernel_level);
        tree->setNumThreads(main->num_threads);
        // The factory and the uniform rate model are plain pointers handed to the tree, and the
        // destructor relies on both being attached to it again when the tree goes.
        factory = new ModelFactory();
        factory->joint_optimization = main->params->optimize_model_rate_joint;
        factory->settings = ModelSettings::fromParams(*main->params);
        uniform = new RateHeterogeneity();
        uniform->setTree(tree.get());
        factory->site_rate = uniform;
        tree->setRate(uniform);
        tree->model_factory = factory;
    }
    // This body runs before the tree member is destroyed. It detaches the mixture's component and
    // the main tree's rate model, neither of which belongs to the working tree, so that deleting
    // the tree cannot take them along.
    ~ClassWorkingTree() {
        tree->setModel(nullptr);
        factory->model = nullptr;
        tree->setRate(uniform);
        factory->site_rate = uniform;
    }

    // Fits component c on the class's expected counts (column c of a table of k columns).
    // A fused class runs at its own rate category only; other classes see every category of
    // the main tree's rate model.
    void fitClass(ModelMarkov *component, size_t c, size_t k, const std::vector<double> &expected_counts,
                  bool fused, double epsilon) {
        // The lengths are copied afresh for each fit. The fused case multiplies them below, and
        // without a new copy the factors would pile up from one EM step to the next.
        tree->copyPhyloTreeMixlen(main, static_cast<int>(c), true);
        RateHeterogeneity *rate = main->getRate();
        if (fused) {
            tree->setRate(uniform);
            factory->site_rate = uniform;
            // The uniform rate model has no category rates of its own, so the class's rate goes
            // into the branch lengths: at rate 0.5 a branch of 0.2 is fitted as 0.1.
            tree->scaleLength(rate->getRate(static_cast<int>(c)));
        } else {
            // The main tree's own rate object is lent here, not a copy, so it has to be replaced
            // by the uniform one before this call returns.
            tree->setRate(rate);
            factory->site_rate = rate;
        }
        // Component, tree and factory must all point at one another before the likelihood storage
        // is set up and the fit starts.
        tree->setModel(component);
        component->setTree(tree.get());
        factory->model = component;
        tree->setLikelihoodKernel(main->kernel_level);
        tree->initializeAllPartialLh();
        tree->computePtnFreq();
        if (!fused)
            tree->computePtnInvar();
        // The table holds k entries per pattern, so starting at c with stride k walks one class:
        // with k = 4 and c = 2 it takes entries 2, 6, 10 and so on.
        tree->setPatternWeights(expected_counts.data() + c, k);
        component->optimizeParameters(epsilon);
        tree->setModel(nullptr);
        factory->model = nullptr;
        tree->setRate(uniform);
        factory->site_rate = uniform;
        // The component goes back to the main tree, where the mixture's next likelihood is
        // computed.
        component->setTree(main);
    }

private:
    PhyloTree *main;
    std::unique_ptr<PhyloTree> tree;
    ModelFactory *factory;
    RateHeterogeneity *uniform;
};

} // namespace

bool ModelMixture::linkedExchangeRates() { return settings().link_exchange_rates; }

// The length of class c's block in the joint variable vector. Shared rates are stored once, in the
// block of class 0, so later classes count without them. The views in setVariables, getVariables
// and setBounds must hide the same parameters, or the offsets drift.
int ModelMixture::componentNDim(size_t c) {
    if (c > 0 && linkedExchangeRates()) {
        ComponentView view(at(c), false, true);
        return at(c)->getNDim();
    }
    return at(c)->getNDim();
}

// Counts the joint vector: the class blocks, then n - 1 weight ratios. For example, three classes
// with 5 linked rates and 3 free frequencies each give 3 * 8 = 24, less 5 * 2 for the repeated
// rates, plus 2 ratios: 16 in all.
int ModelMixture::getNDim() {
    if (parameters_fixed || empty())
        return 0;
    int linked = 0;
    // The shared rates are counted on the front component with its frequencies held as given, so
    // that only the rates remain in the number.
    if (linkedExchangeRates()) {
        ComponentView view(front(), true, false);
        linked = front()->getNDim();
    }
    // While optimizeLinkedSubst runs, the vector consists of the shared rates alone, and the
    // methods below take the matching short path.
    if (linked_rates_only)
        return linked;
    const int n = getNMixtures();
    int ndim = weights_fixed ? 0 : n - 1;
    for (ModelMarkov *component : *this)
        ndim += component->getNDim();
    if (linkedExchangeRates())
        ndim -= linked * (n - 1);
    return ndim;
}

// Writes the current parameters into the vector, whose entries start at index 1. The order is
// class 0, class 1 and so on, then the weights; getVariables and setBounds must walk it in the
// same way.
void ModelMixture::setVariables(double *variables) {
    if (getNDim() == 0)
        return;
    if (linked_rates_only) {
        ComponentView view(front(), true, false);
        front()->setVariables(variables);
        return;
    }
    int offset = 0;
    for (size_t c = 0; c < size(); c++) {
        {
            ComponentView view(at(c), false, c > 0 && linkedExchangeRates());
            at(c)->setVariables(variables + offset);
        }
        offset += componentNDim(c);
    }
    if (!weights_fixed) {
        // Weights are stored relative to the last class, which has no variable. Weights 0.2, 0.3
        // and 0.5 become 0.4 and 0.6. Positive ratios therefore always stand for weights that add
        // up to 1.
        const int n = getNMixtures();
        for (int i = 1; i < n; i++)
            variables[offset + i] = prop[i - 1] / prop[n - 1];
    }
}

// The inverse of setVariables. It returns true when a component reports a change or a weight
// differs from its stored value.
bool ModelMixture::getVariables(double *variables) {
    if (getNDim() == 0)
        return false;
    bool changed = false;
    if (linked_rates_only) {
        // setVariables read the shared rates from the front component alone, but every component
        // has to receive them here, or the classes would stop sharing one set.
        for (ModelMarkov *component : *this) {
            ComponentView view(component, true, false);
            changed |= component->getVariables(variables);
        }
        return changed;
    }
    int offset = 0;
    for (size_t c = 0; c < size(); c++) {
        {
            ComponentView view(at(c), false, c > 0 && linkedExchangeRates());
            changed |= at(c)->getVariables(variables + offset);
        }
        // A later class has just read its own block without rates. It now takes the shared rates
        // from the start of the vector, where class 0 keeps them; the view stops it from also
        // reading the frequencies of class 0.
        if (c > 0 && linkedExchangeRates()) {
            ComponentView view(at(c), true, false);
            changed |= at(c)->getVariables(variables);
        }
        offset += componentNDim(c);
    }
    if (!weights_fixed) {
        const int n = getNMixtures();
        // The sum starts at 1 for the last class's implied ratio. Ratios 0.4 and 0.6 give 2.0,
        // hence the weights 0.2, 0.3 and 1 / 2.0 = 0.5.
        double sum = 1.0;
        for (int i = 1; i < n; i++)
            sum += variables[offset + i];
        for (int i = 0; i < n - 1; i++) {
            double weight = variables[offset + i + 1] / sum;
            // Written as a negated equality so that a weight that is not a number also counts as
            // changed.
            changed |= !(weight == prop[i]);
            prop[i] = weight;
        }
        prop[n - 1] = 1.0 / sum;
    }
    return changed;
}

void ModelMixture::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    if (getNDim() == 0)
        return;
    const bool protein_linked = linkedExchangeRates() && dataType() == PML::SEQ_PROTEIN;
    // Replaces the upper bounds of the shared protein rates. It has to run after the components'
    // own setBounds, which fill the same entries, and it can index from 1 because the shared rates
    // open the vector.
    auto bound_linked_rates = [&]() {
        if (!protein_linked)
            return;
        ComponentView view(front(), true, false);
        for (int i = 1; i <= front()->getNDim(); i++) {
            upper_bound[i] = 100.0;
            bound_check[i] = true;
        }
    };
    if (linked_rates_only) {
        ComponentView view(front(), true, false);
        front()->setBounds(lower_bound, upper_bound, bound_check);
        bound_linked_rates();
        return;
    }
    int offset = 0;
    for (size_t c = 0; c < size(); c++) {
        {
            ComponentView view(at(c), false, c > 0 && linkedExchangeRates());
            at(c)->setBounds(lower_bound + offset, upper_bound + offset, bound_check + offset);
        }
        offset += componentNDim(c);
    }
    bound_linked_rates();
    if (!weights_fixed)
        for (int i = 1; i < getNMixtures(); i++) {
            // These limits apply to the ratio to the last class, not to the weight. With two
            // classes the first weight can thus range from about 0.001 to about 0.999.
            lower_bound[offset + i] = 0.001;
            upper_bound[offset + i] = 1000.0;
            bound_check[offset + i] = false;
        }
}

// The function the minimiser calls: it moves x into the model, refreshes what depends on it and
// returns the negative log-likelihood, since the search looks for a minimum.
double ModelMixture::targetFunk(double x[]) {
    const int ndim = getNDim();
    if (verbose_mode >= VB_DEBUG) {
        for (int i = 1; i <= ndim; i++)
            std::cout << x[i] << "; ";
        std::cout << std::endl;
    }
    // This comes first because the codon rescaling and the decompositions below read the rates,
    // frequencies and weights it stores.
    getVariables(x);
    rescale_codon_mix();
    int decomposed = 0;
    for (ModelMarkov *component : *this) {
        // A component without free parameters keeps its eigen system, which saves a decomposition
        // in each evaluation.
        int count = component->getNDim();
        if (count > 0) {
            component->decomposeRateMatrix();
            decomposed += count;
        }
    }
    ASSERT(phylo_tree);
    if (decomposed > 0)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
    return -phylo_tree->evaluateTree();
}

// Divides the classes' rate scales by their weighted mean, so that the mean becomes 1. With equal
// weights and scales 1 and 3 the mean is 2: the scales become 0.5 and 1.5 and the branches double.
// A negative threshold always rescales and leaves the branches alone. After a true result the
// eigen systems have to be decomposed again.
bool ModelMixture::normaliseRateScales(double threshold) {
    double mean = 0.0;
    for (size_t c = 0; c < size(); c++)
        mean += prop[c] * at(c)->total_subst_rate;
    if (threshold >= 0.0 && !(std::fabs(mean - 1.0) > threshold))
        return false;
    // A mean that is zero, negative or not finite cannot serve as a divisor, so the scales stay as
    // they are.
    if (!(mean > 0.0) || !std::isfinite(mean))
        return false;
    for (ModelMarkov *component : *this)
        component->total_subst_rate /= mean;
    // The branch lengths take up the factor, so the process (and the likelihood) stays.
    if (threshold >= 0.0 && phylo_tree && phylo_tree->root)
        phylo_tree->scaleLength(mean);
    return true;
}

// Chooses the fitting method. Fused mixtures and the EM setting go to optimizeWithEM, the others
// to the joint BFGS of the base class, which works through getNDim, setVariables, setBounds,
// getVariables and targetFunk.
double ModelMixture::optimizeParameters(double gradient_epsilon) {
    const int ndim = getNDim();
    if (ndim == 0)
        return 0.0;
    ModelFactory *factory = phylo_tree ? phylo_tree->getModelFactory() : nullptr;
    if (factory && (factory->asc_type != ASC_NONE || !factory->unobservable_patterns.empty()))
        outError("Mixture model +ASC is not supported yet. Contact author if needed.");

    double score;
    if (isFused() || settings().optimize_alg_qmix == "EM") {
        // With linked exchangeabilities the EM fits only the frequencies, then one BFGS the
        // shared rates.
        const bool linked = linkedExchangeRates();
        // The rate counts are set to 0 for the EM and must be restored before optimizeLinkedSubst,
        // which would otherwise find no rates to fit.
        std::vector<int> saved_params;
        if (linked) {
            for (ModelMarkov *component : *this) {
                saved_params.push_back(component->num_params);
                component->num_params = 0;
            }
            // All components start from one rate set, taken from the front one and scaled so that
            // its last entry is 1. A last entry of 0 leaves the set unscaled.
            std::vector<double> shared(ModelMarkov::getNumRateEntries());
            front()->getRateMatrix(shared.data());
            const double last = shared.back();
            if (last != 0.0)
                for (double &rate : shared)
                    rate /= last;
            for (ModelMarkov *component : *this)
                component->setRateMatrix(shared.data());
        }
        score = optimizeWithEM(gradient_epsilon);
        if (linked) {
            for (size_t c = 0; c < size(); c++)
                at(c)->num_params = saved_params[c];
            score = optimizeLinkedSubst(gradient_epsilon);
        }
    } else {
        score = ModelMarkov::optimizeParameters(gradient_epsilon);
    }

    for (ModelMarkov *component : *this)
        if (component->isReversible() && component->getFreqType() == FREQ_ESTIMATE)
            component->scaleStateFreq(true);
    if (verbose_mode >= VB_DEBUG)
        for (size_t c = 0; c < size(); c++) {
            std::cout << "Class " << c + 1 << "'s freq:";
            for (int i = 0; i < num_states; i++)
                std::cout << " " << at(c)->state_freq[i];
            std::cout << std::endl;
        }
    // Codon mixtures have their scales set by rescale_codon_mix, and fused ones keep theirs. For
    // the rest, the score is computed anew once the scales and branches have moved.
    if (!rescale_codon_mix() && !isFused() && normaliseRateScales(1e-6)) {
        decomposeRateMatrix();
        // the classes' rate scales and, taking up their mean, the branch lengths
        phylo_tree->parameterChanged(ModelChange::Everything);
        score = phylo_tree->evaluateTree();
    }
    return score;
}

// The result is false either way: a tiny weight leads to a warning, not to a rejected fit. The
// flag limits the warning to one per model, however often the check runs.
bool ModelMixture::isUnstableParameters() {
    for (size_t c = 0; c < size(); c++)
        if (prop[c] < 1e-4) {
            if (!unstable_warned)
                outWarning("The mixture model might be overfitting because some mixture weights are estimated "
                           "close to zero");
            unstable_warned = true;
            break;
        }
    return false;
}

// Each step computes class likelihoods, turns them into expected site counts, sets the weights
// from these and then fits each component on the working tree. It stops on a small gain, on
// settled weights or at step_limit. The return value is the log-likelihood of the state left in
// the model.
double ModelMixture::optimizeWithEM(double gradient_epsilon) {
    const size_t n = size();
    const double nsite = static_cast<double>(phylo_tree->getAlnNSite());
    const bool linked = linkedExchangeRates();
    const bool fused = isFused();
    std::vector<double> new_weights(n), lh_cat, expected_counts;
    ClassWorkingTree working(phylo_tree);

    // The EM's class fits run on their own working tree; the state before the EM is kept so
    // that a fit that ends below its start can be undone.
    Checkpoint before;
    // The model's own checkpoint is swapped out only for the save. The pointer to the local one
    // must not remain, because that object ends with this function.
    Checkpoint *attached = attachedCheckpoint;
    std::vector<double> start_prop(prop, prop + n);
    setCheckpoint(&before);
    saveCheckpoint();
    setCheckpoint(attached);
    phylo_tree->parameterChanged(ModelChange::Everything);
    const double start_score = phylo_tree->evaluateTree();

    double previous = LOWEST_SCORE;
    for (int step = 0; step < step_limit; step++) {
        double score = phylo_tree->categoryLikelihoods(CategoryKind::MixtureClasses, n, lh_cat);
        // The score is taken at the start of a step, so the gain of one step is judged at the
        // beginning of the next.
        if (score < previous + gradient_epsilon)
            break;
        // Expectation.
        std::fill(new_weights.begin(), new_weights.end(), 0.0);
        phylo_tree->categoryPosteriors(lh_cat, n, linked, expected_counts, new_weights.data());
        // Weights.
        bool converged = !weights_fixed;
        RateHeterogeneity *rate = phylo_tree->getRate();
        // Here the class proportions belong to the rate model, so the new weights are written
        // there and prop is left alone.
        if (phylo_tree->isMixlen() && fused && !rate->getFixParams()) {
            bool flag = true;
            double sum = 0.0;
            for (size_t c = 0; c < n; c++) {
                double w = std::max(new_weights[c] / nsite, MIN_WEIGHT);
                flag = flag && std::fabs(rate->getProp(static_cast<int>(c)) - w) < WEIGHT_TOLERANCE;
                rate->setProp(static_cast<int>(c), w);
                sum += w;
            }
            // A sum of 1 leaves no share for invariant sites. Otherwise the gap becomes that
            // share: proportions adding up to 0.8 give 0.2, and the patterns' invariant part has
            // to be computed again.
            if (std::fabs(1.0 - sum) <= 1e-6) {
                converged = flag;
            } else {
                double p = std::fabs(1.0 - sum);
                flag = flag && std::fabs(rate->getPInvar() - p) < WEIGHT_TOLERANCE;
                rate->setPInvar(p);
                phylo_tree->computePtnInvar();
                converged = flag;
            }
        } else if (!weights_fixed) {
            // All weights are tested before the first is stored, so prop is never half updated.
            // The floor below would not help, since std::max with a first argument that is not a
            // number returns that argument.
            bool finite = true;
            for (size_t c = 0; c < n; c++)
                finite = finite && std::isfinite(new_weights[c]);
            if (!finite) {
                outWarning("EM of the mixture model: a class weight is not a number; the previous weights are kept");
                break;
            }
            for (size_t c = 0; c < n; c++) {
                // The expected number of sites divided by all sites: 250 of 1000 give a weight of
                // 0.25.
                double w = std::max(new_weights[c] / nsite, MIN_WEIGHT);
                converged = converged && std::fabs(prop[c] - w) < WEIGHT_TOLERANCE;
                prop[c] = w;
            }
        }
        // Components.
        for (size_t c = 0; c < n; c++) {
            if (at(c)->getNDim() <= 0)
                continue;
            // In an unlinked mixture, each later class is fitted on counts recomputed with the
            // earlier classes' new parameters. Class 0, and every class of a linked mixture, uses
            // the counts of the expectation step. The weights are not updated again here.
            if (c > 0 && !linked) {
                // the class fitted last has new parameters
                phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
                phylo_tree->categoryLikelihoods(CategoryKind::MixtureClasses, n, lh_cat);
                phylo_tree->categoryPosteriors(lh_cat, n, false, expected_counts);
            }
            working.fitClass(at(c), c, n, expected_counts, fused, gradient_epsilon);
            // A codon class's fit alters its speed, which shifts the scales of all classes. Other
            // data types are unaffected.
            rescale_codon_mix();
        }
        phylo_tree->parameterChanged(ModelChange::Everything);
        if (converged)
            break;
        previous = score;
    }
    phylo_tree->parameterChanged(ModelChange::Everything);
    double score = phylo_tree->evaluateTree();
    if (score < start_score) {
        // Back to where the EM started.
        std::copy(start_prop.begin(), start_prop.end(), prop);
        setCheckpoint(&before);
        // The flag is raised for the restore only and then gets its former value, so later fits
        // treat the weights as before.
        const bool fixed = weights_fixed;
        weights_fixed = true; // the weights are back already
        restoreCheckpoint();
        weights_fixed = fixed;
        setCheckpoint(attached);
        phylo_tree->parameterChanged(ModelChange::Everything);
        score = phylo_tree->evaluateTree();
    }
    phylo_tree->parameterChanged(ModelChange::Everything);
    return score;
}

// An EM over the weights alone. The class likelihoods are computed once and then rescaled in
// memory at each step, which is valid because the components stay unchanged.
double ModelMixture::optimizeWeights() {
    const size_t n = size();
    const size_t npattern = phylo_tree->aln->getNPattern();
    const double nsite = static_cast<double>(phylo_tree->getAlnNSite());
    std::vector<double> lh_cat;
    phylo_tree->categoryLikelihoods(CategoryKind::MixtureClasses, n, lh_cat);
    std::vector<double> new_weights(n), ratio(n);
    for (int step = 0; step < step_limit; step++) {
        std::fill(new_weights.begin(), new_weights.end(), 0.0);
        phylo_tree->expectedSiteCounts(lh_cat, n, new_weights.data(), nullptr);
        bool converged = true;
        bool usable = true;
        for (size_t c = 0; c < n; c++) {
            double w = std::max(new_weights[c] / nsite, MIN_WEIGHT);
            converged = converged && std::fabs(prop[c] - w) < WEIGHT_TOLERANCE;
            // The factor that carries a stored class likelihood over to the new weight: going from
            // 0.5 to 0.25 halves it.
            ratio[c] = w / prop[c];
            if (!std::isfinite(ratio[c])) {
                std::cerr << "BUG: " << w << " " << prop[c] << " " << ratio[c] << std::endl;
                usable = false;
            }
        }
        if (!usable) {
            // A ratio that is not a number would scale the stored likelihoods into nonsense:
            // the weights stay those of the last good step.
            outWarning("EM of the mixture weights: a weight ratio is not a number; the previous weights are kept");
            break;
        }
        // The weights are stored only after all ratios have passed the test, using the same
        // formula as above so that prop and ratio agree.
        for (size_t c = 0; c < n; c++)
            prop[c] = std::max(new_weights[c] / nsite, MIN_WEIGHT);
        if (converged || step + 1 >= step_limit)
            break;
        // the class likelihoods follow the new weights without a traversal
        for (size_t ptn = 0; ptn < npattern; ptn++)
            for (size_t c = 0; c < n; c++)
                lh_cat[ptn * n + c] *= ratio[c];
    }
    // Only the weights have moved, so this narrower notice is given, and just once after the loop.
    phylo_tree->parameterChanged(ModelChange::MixtureWeights);
    return phylo_tree->evaluateTree();
}

// Fits the exchangeabilities common to all classes with one BFGS, leaving weights and frequencies
// out of the vector. linked_rates_only switches the vector methods to that layout and has to be
// cleared on every way out.
double ModelMixture::optimizeLinkedSubst(double gradient_epsilon) {
    if (parameters_fixed)
        return 0.0;
    linked_rates_only = true;
    const int ndim = getNDim();
    if (ndim == 0) {
        linked_rates_only = false;
        return 0.0;
    }
    // One extra element, because the variables are numbered from 1.
    std::vector<double> variables(ndim + 1), upper_bound(ndim + 1), lower_bound(ndim + 1);
    // A plain array, since std::vector<bool> packs its elements and cannot supply the bool pointer
    // that setBounds takes.
    std::unique_ptr<bool[]> bound_check(new bool[ndim + 1]());
    setVariables(variables.data());
    setBounds(lower_bound.data(), upper_bound.data(), bound_check.get());
    double score = -minimizeMultiDimen(variables.data(), ndim, lower_bound.data(), upper_bound.data(),
                                       bound_check.get(), std::max(gradient_epsilon, 1e-4));
    // Copies the final variables into every component. The flag must still be set here, or the
    // short vector would be read as the full layout.
    bool changed = getVariables(variables.data());
    const bool estimated = isReversible() && freq_type == FREQ_ESTIMATE;
    if (estimated)
        scaleStateFreq(true);
    if (estimated || changed) {
        decomposeRateMatrix();
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
        score = phylo_tree->evaluateTree();
    }
    linked_rates_only = false;
    return score;
}

// Sets each codon class's scale to its own mean rate divided by the weighted mean over the
// classes. Equal weights with speeds 1 and 3 give the scales 0.5 and 1.5. It returns false for
// other data, which tells callers to use normaliseRateScales instead.
bool ModelMixture::rescale_codon_mix() {
    if (dataType() != PML::SEQ_CODON)
        return false;
    const int n = num_states;
    std::vector<double> speed(size());
    double mean = 0.0;
    for (size_t c = 0; c < size(); c++) {
        ModelMarkov *component = at(c);
        // A normalised copy, so the component's own frequencies are not touched.
        std::vector<double> pi(component->state_freq, component->state_freq + n);
        double sum = 0.0;
        for (double f : pi)
            sum += f;
        for (double &f : pi)
            f /= sum;
        double m = 0.0;
        for (int l = 0; l < n; l++) {
            double out = 0.0;
            for (int a = 0; a < n; a++) {
                if (a == l)
                    continue;
                double r;
                if (component->symmetric_rates) {
                    int i = std::min(l, a), j = std::max(l, a);
                    // Symmetric rates are stored as the upper triangle, row by row. With n = 4,
                    // row 0 fills entries 0 to 2, and the pair (1, 2) gives 4 - 1 + 2 - 1 - 1 = 3.
                    r = component->rates[i * n - i * (i + 1) / 2 + j - i - 1];
                } else {
                    r = component->rates[l * n + a];
                }
                out += r * pi[a];
            }
            // The rate of leaving state l, weighted by how frequent l is; summed over the states
            // this is the class's mean rate.
            m += pi[l] * out;
        }
        speed[c] = m;
        mean += prop[c] * m;
    }
    for (size_t c = 0; c < size(); c++)
        at(c)->total_subst_rate = speed[c] / mean;
    // The new scales take effect only through the eigen systems, so these are rebuilt before the
    // tree is told.
    decomposeRateMatrix();
    if (phylo_tree)
        phylo_tree->parameterChanged(ModelChange::SubstitutionRates);
    return true;
}

namespace {

// Frequencies of the states at the given sites over all sequences; codes at or above the
// state count (gaps, ambiguities) are skipped, no counted state gives uniform values.
std::vector<double> count_states(Alignment *aln, const std::vector<int> &sites, int nstates) {
    std::vector<double> freq(nstates, 0.0);
    const int nseq = aln->getNSeq();
    for (int site : sites) {
        // Sites are stored as shared patterns, so each site is looked up; a pattern occurring at
        // several listed sites is counted once for each.
        const Pattern &pattern = aln->at(aln->site_to_pattern[site]);
        for (int s = 0; s < nseq; s++)
            if (pattern[s] < static_cast<unsigned>(nstates))
                freq[pattern[s]] += 1.0;
    }
    // Random assignment can leave a class without sites. It then starts from equal values, 0.25
    // each for four states, and the division by the number of sites below is avoided.
    if (sites.empty()) {
        std::fill(freq.begin(), freq.end(), 1.0 / nstates);
        return freq;
    }
    // The floor keeps a state that was never counted from starting at frequency zero.
    for (double &f : freq)
        f = std::max(f / (static_cast<double>(sites.size()) * nseq), 1e-4);
    return freq;
}

// Every estimated-frequency class starts from the state counts of its own sites.
void assign_counted_frequencies(ModelMixture &mix, Alignment *aln, const std::vector<std::vector<int>> &sites) {
    // The list of sites needs one entry per class, in class order. Classes whose frequencies are
    // not estimated keep what they have.
    for (size_t c = 0; c < mix.size(); c++) {
        if (mix.at(c)->getFreqType() != FREQ_ESTIMATE)
            continue;
        std::vector<double> freq = count_states(aln, sites[c], mix.num_states);
        if (verbose_mode >= VB_DEBUG) {
            std::cout << "[" << c << "] Freq:";
            for (double f : freq)
                std::cout << " " << f;
            std::cout << std::endl;
        }
        mix.at(c)->setStateFrequency(freq.data());
    }
}

} // namespace

void ModelMixture::estimateInitFreq1() {
    if (verbose_mode >= VB_DEBUG)
        std::cout << std::endl << "Estimate the initial frequency vectors (method 1)" << std::endl;
    Alignment *aln = phylo_tree->aln;
    const int nsite = aln->getNSite();
    // Each site is drawn into exactly one class, so the starting vectors depend on the state of
    // the random number generator.
    std::vector<std::vector<int>> sites(size());
    for (int site = 0; site < nsite; site++)
        sites[random_int(static_cast<int>(size()))].push_back(site);
    assign_counted_frequencies(*this, aln, sites);
}

void ModelMixture::estimateInitFreq2() {
    if (verbose_mode >= VB_DEBUG)
        std::cout << std::endl << "Estimate the initial frequency vectors (method 2)" << std::endl;
    Alignment *aln = phylo_tree->aln;
    const int nsite = aln->getNSite();
    const int block = nsite / static_cast<int>(size());
    // Each class takes a contiguous stretch of the alignment, so its start reflects one region
    // and, unlike in method 1, no random numbers are used.
    std::vector<std::vector<int>> sites(size());
    for (size_t c = 0; c < size(); c++)
        for (int site = static_cast<int>(c) * block; site < std::min(nsite, static_cast<int>(c + 1) * block); site++)
            sites[c].push_back(site);
    assign_counted_frequencies(*this, aln, sites);
}
