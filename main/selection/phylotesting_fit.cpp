// One fit per model and tree: every model it contains (its rate part with fewer parameters,
// and for DNA the matrices nested in its matrix with the same rate part) is fitted first, each
// the same way; each of their optima is tried at its embedding in this model, and the fit
// starts from the best of them (with none, from its own default point). The fits are kept in
// a model checkpoint by model and tree, so that a selection row, the model fitted by itself
// and the fits that start from it all see the same optimum.
#include "main/selection/phylotesting.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <iostream>
#include <sstream>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "main/selection/phylotesting_mpi.h"
#include "model/modelfactory.h"
#include "model/modelmixture.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "model/ratefree.h"
#include "model/rategamma.h"
#include "tree/mixtures/phylotreemixlen.h"
#include "tree/search/morvanetree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// A stable 64-bit FNV-1a hash, written in hexadecimal: the name of a tree in the fit store.
std::string text_hash(const std::string &text) {
    unsigned long long hash = 1469598103934665603ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    std::ostringstream out;
    out << std::hex << hash;
    return out.str();
}

const char *const FIT_STORE = "Fits";
// The branch modes of a fit: lengths optimised, and fixed.
const int LENGTHS_FREE = 0, LENGTHS_FIXED = 1;
// A Gamma shape whose categories are all within a few percent of rate 1, inside the shape's
// upper bound: the Gamma model's point nearest to equal rates.
const double NEAR_EQUAL_RATES_SHAPE = 999.0;
// p_invar where a model has no invariable sites (the lower bound of its optimisation)
const double NO_INVARIABLE_SITES = 1e-6;

// The nested-model network of every standard DNA model under each frequency kind: the same
// for a model alone and in any table, whatever matrices the table lists.
const NestNetwork &standard_dna_network() {
    static const NestNetwork network = [] {
        // (no +FQ of a matrix with free frequencies: HKY+FQ is K2P, which is in the network
        // under its own name, and would be fitted again under the other)
        StrVector names(dna_model_names, dna_model_names + dna_model_count);
        return generateNestNetwork(names, {"+F", "+FO"});
    }();
    return network;
}

// One model contained in another: its name, and its rate part where it is the rate part that
// differs (for a nested matrix, empty with `matrix` set).
struct Contained {
    std::string name;
    std::string rate;
    bool matrix;
};

// The free models one step below a model (each a special case of it): its rate part with invariable sites, a category or a free proportion less
// (+I+Rk holds +Rk, +I+R(k-1) and +I+Gk; +Rk holds +R(k-1) and +Gk; +I+Gk holds +Gk and +I;
// +Gk and +I hold the model without rate heterogeneity), and for DNA the nested matrices with
// the same rate part. Given values, mixtures and other rate parts hold none.
// A FreeRate model holds Gamma's rates with its own count of categories. +Rk (and +I+Rk) holds
// +Gk (+I+Gk) where the run fits Gamma with k categories anyway: k is the run's count (-c,
// `gamma_cats`, that of every +G row by default) or a count the run's rate set names (-mrate
// G2,R2): `gamma_counts`. Fitting +G2 and +I+G2 for every +R2 and +I+R2, which no default table
// lists, took a third of the default selection's time. +R2 holding no model below it then
// starts from the run's Gamma fit: Gamma's rates of its shape in two categories (a start, not
// a model it holds).
std::vector<Contained> contained_models(const std::string &subst, const std::string &rate, PML::SeqType seq_type,
                                        int gamma_cats, const std::vector<int> &gamma_counts) {
    std::vector<Contained> contained;
    auto add_rate = [&](const std::string &lower) { contained.push_back({subst + lower, lower, false}); };
    RatePartShape shape;
    if (parseRatePartShape(rate, shape) && (shape.kind != 0 || shape.invar)) {
        const std::string invar = shape.invar ? "+I" : "";
        const std::string count = convertIntToString(shape.ncat);
        if (shape.kind == 0) {
            add_rate("");
        } else {
            if (shape.invar)
                add_rate(std::string("+") + shape.kind + count);
            if (shape.kind == 'G') {
                add_rate(invar);
            } else {
                // (two categories hold no rate heterogeneity as a start: from equal rates the
                // categories stay together, a start that ends where the Gamma one does better)
                if (shape.ncat > 2)
                    add_rate(invar + "+R" + convertIntToString(shape.ncat - 1));
                const bool fitted_gamma = shape.ncat == gamma_cats ||
                                          std::find(gamma_counts.begin(), gamma_counts.end(), shape.ncat) !=
                                              gamma_counts.end();
                if (fitted_gamma || contained.empty())
                    add_rate(invar + "+G" + convertIntToString(fitted_gamma ? shape.ncat : gamma_cats));
            }
        }
    }
    // The nested matrices bring their whole lattice below them (every matrix of the network
    // with every rate part below): a fixed DNA model alone fits the matrices under it too. In
    // a selection table most of the lattice is the table's own rows; one full optimisation a
    // model (from the best embedding) keeps it near the cost of the rows alone.
    if (seq_type == PML::SEQ_DNA && (rate.empty() || parseRatePartShape(rate, shape))) {
        const NestNetwork &network = standard_dna_network();
        auto found = network.find(subst);
        if (found != network.end())
            for (const std::string &nested : found->second)
                contained.push_back({nested + rate, rate, true});
    }
    return contained;
}

// The Gamma category counts a rate set names (-mrate "E,G2,I+G3,R2"; a +G without a count is
// the run's own count, which is held in any case).
std::vector<int> listed_gamma_counts(const std::string &rate_set) {
    std::vector<int> counts;
    std::string item;
    std::istringstream in(rate_set);
    while (std::getline(in, item, ',')) {
        if (!item.empty() && item[0] != '+')
            item = "+" + item;
        RatePartShape shape;
        if (parseRatePartShape(item, shape) && shape.kind == 'G' && shape.ncat > 0)
            counts.push_back(shape.ncat);
    }
    return counts;
}

// Whether the tree's model is fitted by the function of this file: one model of one
// alignment (not a mixture of models, of rate classes or of trees, and no heterotachy). The
// polymorphism-aware Gamma model is one PoMo model whose rate categories are its classes: it
// is fitted here from its own start.
bool fitted_from_starts(MorvaneTree *tree) {
    ModelFactory *factory = tree->getModelFactory();
    ModelSubst *model = tree->getModel();
    return !tree->isSuperTree() && (!model->isMixture() || model->isPolymorphismAware()) &&
           !model->isSiteSpecificModel() && !factory->fused_mixture && !tree->isMixlen() && !tree->isTreeMix();
}

// Starts the tree's model at the optimum of a contained model (its parameters and branch
// lengths in `fit`): a contained rate part through the point of it this model holds, a
// contained matrix through its parameters with the same rate part. False when this model
// holds no point of it that can be set.
bool start_from_contained(MorvaneTree *tree, Checkpoint &fit, const std::string &contained_rate, bool same_rate,
                          CategorySplit split = CategorySplit::Start) {
    ModelFactory *factory = tree->getModelFactory();
    RateHeterogeneity *rate = tree->getRate();
    // a mixture's classes hold no single contained model's values
    if (tree->getModel()->isMixture())
        return false;
    bool started = false;
    if (same_rate) {
        // a nested matrix: its values are a point of this matrix, the rate part is the same
        Checkpoint *own = factory->getCheckpoint();
        factory->setCheckpoint(&fit);
        factory->restoreCheckpoint();
        factory->setCheckpoint(own);
        tree->getModel()->decomposeRateMatrix();
        started = true;
    } else {
        RatePartShape shape;
        if (!parseRatePartShape(contained_rate, shape))
            return false;
        started = factory->initFromNestedFit(fit, shape, split);
        if (!started && shape.kind == 0) {
            // the contained model has no rate categories: its matrix, with the invariable
            // sites it has (none, or its own share) and rates as near equal as this model holds
            Checkpoint *own = tree->getModel()->getCheckpoint();
            tree->getModel()->setCheckpoint(&fit);
            tree->getModel()->restoreCheckpoint();
            tree->getModel()->setCheckpoint(own);
            tree->getModel()->decomposeRateMatrix();
            double p_invar = 0.0;
            if (shape.invar) {
                fit.startStruct("RateInvar");  // the struct of a plain +I fit
                fit.getChecked("p_invar", p_invar, 0.0, 0.999999);
                fit.endStruct();
            }
            if (rate->getPInvar() > 0.0 && !rate->isFixPInvar())
                rate->setPInvar(shape.invar && p_invar > 0.0 ? p_invar : NO_INVARIABLE_SITES);
            auto *free_rate = dynamic_cast<RateFree *>(rate);
            auto *gamma = dynamic_cast<RateGamma *>(rate);
            if (free_rate && free_rate->fix_params == 0) {
                const int k = free_rate->ncategory;
                free_rate->setCategories(std::vector<double>(k, 1.0), std::vector<double>(k, 1.0));
                started = true;
            } else if (gamma && !free_rate && !gamma->isFixGammaShape()) {
                gamma->setGammaShape(NEAR_EQUAL_RATES_SHAPE);
                started = true;
            } else if (!gamma) {
                started = true;
            }
        }
    }
    if (!started)
        return false;
    Checkpoint *own = tree->getCheckpoint();
    tree->setCheckpoint(&fit);
    tree->PhyloTree::restoreCheckpoint();
    tree->setCheckpoint(own);
    tree->parameterChanged(ModelChange::Everything);
    tree->computePtnInvar();
    return true;
}

} // namespace

std::string fitStoreKey(const std::string &start_tree, int brlen_type) {
    return std::string(FIT_STORE) + CKP_SEP + text_hash(start_tree + "|" + convertIntToString(brlen_type));
}

std::string selectionStartTree(ModelCheckpoint &model_info) {
    std::string tree;
    if (model_info.getString("fit_start_tree", tree))
        return tree;
    model_info.getString(std::string("PhyloTree") + CKP_SEP + "newick", tree);
    if (!tree.empty())
        model_info.put("fit_start_tree", tree);
    return tree;
}

bool ModelFitRequest::stored(const std::string &name, ModelFit &fit) const {
    const std::string key = fitStoreKey(start_tree, brlen_type) + CKP_SEP + name;
    std::string entry;
    MODEL_SELECTION_LOCK
    {
        if (cache->getString(key + CKP_SEP + "fit", entry)) {
            cache->getString(key + CKP_SEP + "tree", fit.tree);
            fit.parameters.clear();
            cache->getSubCheckpoint(&fit.parameters, key + CKP_SEP + "parameters");
        }
    }
    if (entry.empty())
        return false;
    std::istringstream in(entry);
    in >> fit.logl >> fit.df >> fit.tree_len;
    fit.name = name;
    return true;
}

bool fitModelFromStarts(ModelFitRequest &request, const std::string &model_name, ModelFit &fit) {
    if (request.stored(model_name, fit))
        return true;
    // Heterotachy needs a tree of class lengths, which the plain tree built below is not: built
    // there, its classes would all be the plain lengths (HKY+F+H2 at HKY+F's value).
    if (posRateHeterotachy(model_name) != std::string::npos)
        return false;
    Params &params = *request.params;
    // quiet: a fit opens none of the run's per-tree log files, which opening would truncate
    MorvaneTree *tree = new_quiet_search_tree(request.aln);
    tree->setParams(&params);
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    tree->newton_branch_opt = params.optimize_by_newton;
    tree->setNumThreads(request.num_threads);
    tree->readTreeString(request.start_tree);
    Checkpoint scratch;
    tree->setCheckpoint(&scratch);
    tree->initializeModel(params, model_name, request.models_block);
    const std::string name = tree->getSubstName() + tree->getRateNameFixed();
    if (!fitted_from_starts(tree)) {
        delete tree;
        return false;
    }
    // the model under its own name (HKY+FQ is K2P): one fit for both. Not through a call under
    // that name: given values may be written back otherwise than they were read (proportions
    // normalised), and each new name would build the model again without end.
    if (name != model_name && request.stored(name, fit)) {
        delete tree;
        return true;
    }
    // the models one step below, each at its own optimum (fitted before this model's
    // likelihood storage exists: a chain of contained models holds one at a time)
    std::vector<std::pair<Contained, ModelFit>> below;
    for (const Contained &contained :
         contained_models(tree->getSubstName(), tree->getRateNameFixed(), request.aln->seq_type,
                          params.num_rate_cats, listed_gamma_counts(params.ratehet_set))) {
        ModelFit nested;
        if (contained.name != name && fitModelFromStarts(request, contained.name, nested))
            below.emplace_back(contained, nested);
    }
    ModelFactory *factory = tree->getModelFactory();
    factory->setCheckpoint(&scratch);
    factory->sync_checkpoint = static_cast<SyncChkPoint *>(request.sync_point);
    tree->ensureNumberOfThreadsIsSet(&params);
    tree->initializeAllPartialLh();
    const double epsilon = request.epsilon;
    const int brlen_type = request.brlen_type;
    if (verbose_mode >= VB_MED)
        std::cout << "Optimizing model " << name << std::endl;

    Checkpoint own_start, best;
    std::vector<double> own_lengths, best_lengths;
    factory->saveFit(own_start, own_lengths);
    double best_logl = -DBL_MAX;
    double started_at = omp_get_wtime();
    auto keep = [&](double logl, const std::string &start) {
        if (verbose_mode >= VB_MED)
            std::cout << name << " from " << start << ": " << logl << " (" << omp_get_wtime() - started_at
                      << " s)" << std::endl;
        started_at = omp_get_wtime();
        if (!(logl > best_logl))
            return;
        best.clear();
        factory->saveFit(best, best_lengths);
        best_logl = logl;
    };
    // Every contained optimum is a point of this model, worth one likelihood evaluation
    // there; the fit starts from the best of them (or, with none, from its own default point).
    // It then ends at least at every contained optimum, so that the row is never below a
    // model it contains, for one full optimisation however many models it contains. The
    // FreeRate fits of their kinds then try their further starts.
    size_t start = below.size();
    double start_logl = -DBL_MAX;
    for (size_t i = 0; i < below.size(); i++) {
        auto &nested = below[i];
        factory->restoreFit(own_start, own_lengths);
        if (!start_from_contained(tree, nested.second.parameters, nested.first.rate, nested.first.matrix))
            continue;
        const double at_start = tree->computeLikelihood();
        if (verbose_mode >= VB_MED)
            std::cout << name << " at " << nested.first.name << "'s optimum: " << at_start << std::endl;
        if (at_start > start_logl) {
            start_logl = at_start;
            start = i;
        }
    }
    // A FreeRate fit with one category fewer gives one more point: a small class of sites
    // faster than its fastest. Neither embedding of that fit leads there (the exact split's
    // two categories at one rate never part, the usual split spreads the rates as Gamma's),
    // and the optimum with such a class can be the higher (GTR+F+R4 on 54 taxa 2.3 higher).
    // Where it starts higher than every embedding, it is fitted too and the better end kept
    // (taken instead of the best embedding, it ended lower in some fits: TN+F+R3 on 14 taxa
    // 0.1 below).
    size_t fast_part = below.size();
    double fast_part_logl = start_logl;
    RatePartShape own_shape;
    const bool own_parsed = parseRatePartShape(tree->getRateNameFixed(), own_shape);
    for (size_t i = 0; i < below.size() && own_parsed && own_shape.kind == 'R'; i++) {
        auto &nested = below[i];
        RatePartShape shape;
        if (nested.first.matrix || !parseRatePartShape(nested.first.rate, shape) || shape.kind != 'R' ||
            shape.invar != own_shape.invar || shape.ncat + 1 != own_shape.ncat)
            continue;
        factory->restoreFit(own_start, own_lengths);
        if (!start_from_contained(tree, nested.second.parameters, nested.first.rate, false, CategorySplit::FastPart))
            continue;
        const double at_start = tree->computeLikelihood();
        if (verbose_mode >= VB_MED)
            std::cout << name << " at " << nested.first.name << "'s optimum with a fast part: " << at_start
                      << std::endl;
        if (at_start > fast_part_logl) {
            fast_part_logl = at_start;
            fast_part = i;
        }
    }
    const char *first_start = "its own start";
    if (start < below.size()) {
        auto &nested = below[start];
        factory->restoreFit(own_start, own_lengths);
        start_from_contained(tree, nested.second.parameters, nested.first.rate, nested.first.matrix);
        first_start = nested.first.name.c_str();
    }
    double logl = factory->optimizeParameters(brlen_type, false, epsilon, 0.0001);
    logl = factory->optimizeFreeRateFromSpreadStarts(brlen_type, epsilon, 0.0001, logl);
    logl = factory->optimizeFreeRateFromFastClass(brlen_type, epsilon, 0.0001, logl);
    keep(logl, first_start);
    if (fast_part < below.size()) {
        auto &nested = below[fast_part];
        factory->restoreFit(own_start, own_lengths);
        start_from_contained(tree, nested.second.parameters, nested.first.rate, false, CategorySplit::FastPart);
        keep(factory->optimizeParameters(brlen_type, false, epsilon, 0.0001), nested.first.name + " with a fast part");
    }
    // +I+Rk from +Rk can stay where it started, at no invariable sites, on a ridge where a
    // share of invariable sites and a near-zero category trade places (GTR+I+R2 on 24 sites
    // 0.005 below its own start's end): its own start is tried there too.
    RateHeterogeneity *rate = tree->getRate();
    if (start < below.size() && dynamic_cast<RateFree *>(rate) && !rate->isFixPInvar() && rate->getPInvar() > 0.0 &&
        rate->getPInvar() < 10 * NO_INVARIABLE_SITES) {
        factory->restoreFit(own_start, own_lengths);
        keep(factory->optimizeParameters(brlen_type, false, epsilon, 0.0001), "its own start");
    }
    // The split of a FreeRate category that the start from one category fewer makes is no
    // point of that fit: a fit that ends below the best contained optimum goes on from its
    // exact point, so that the row is never below a model it contains.
    // (Gamma with another count of categories is a start of +R2, not a model it holds.)
    auto held = [&](const Contained &contained) {
        RatePartShape shape;
        return contained.matrix || !own_parsed || !parseRatePartShape(contained.rate, shape) || shape.kind != 'G' ||
               own_shape.kind == 0 || shape.ncat == own_shape.ncat;
    };
    size_t highest = below.size();
    for (size_t i = 0; i < below.size(); i++)
        if (held(below[i].first) && (highest == below.size() || below[i].second.logl > below[highest].second.logl))
            highest = i;
    if (highest < below.size() && best_logl < below[highest].second.logl) {
        auto &nested = below[highest];
        factory->restoreFit(own_start, own_lengths);
        if (start_from_contained(tree, nested.second.parameters, nested.first.rate, nested.first.matrix,
                                 CategorySplit::Exact)) {
            keep(tree->computeLikelihood(), nested.first.name + "'s exact optimum");
            keep(factory->optimizeParameters(brlen_type, false, epsilon, 0.0001), nested.first.name + " exactly");
        }
    }
    factory->restoreFit(best, best_lengths);
    tree->curScore = best_logl;

    fit.name = name;
    fit.logl = best_logl;
    fit.df = factory->getNParameters(brlen_type);
    fit.tree_len = tree->treeLength();
    fit.tree = tree->getTreeString();
    scratch.clear();
    factory->saveCheckpoint();
    tree->PhyloTree::saveCheckpoint();
    fit.parameters = scratch;
    const std::string key = fitStoreKey(request.start_tree, brlen_type) + CKP_SEP + name;
    std::ostringstream entry;
    entry.precision(17);
    entry << fit.logl << " " << fit.df << " " << fit.tree_len;
    MODEL_SELECTION_LOCK
    {
        request.cache->put(key + CKP_SEP + "fit", entry.str());
        request.cache->put(key + CKP_SEP + "tree", fit.tree);
        // entry by entry: a struct name holding the separator would not be closed whole
        const std::string parameters = key + CKP_SEP + "parameters" + CKP_SEP;
        for (const auto &entry : scratch)
            request.cache->put(parameters + entry.first, entry.second);
    }
    delete tree;
    return true;
}

namespace {

// Whether the run's model on this tree is one that fitModelFromStarts fits: one model of one
// alignment, its frequencies not given per site or per tree.
bool run_model_fitted_from_starts(Params &params, MorvaneTree &tree) {
    return fitted_from_starts(&tree) && !params.model_test_and_tree && !tree.aln->isSuperAlignment() &&
           !params.site_freq_file && !params.tree_freq_file;
}

// A request for a fit of the run's model on the tree as it is now (its lengths the start, or
// the lengths, with fixed ones), with a store of its own.
ModelFitRequest run_request(Params &params, MorvaneTree &tree, ModelsBlock *models_block, ModelCheckpoint &store,
                            int brlen_type) {
    ModelFitRequest request;
    request.params = &params;
    request.aln = tree.aln;
    request.models_block = models_block;
    request.cache = &store;
    request.start_tree = tree.getTreeString();
    request.brlen_type = brlen_type;
    request.num_threads = tree.num_threads > 0 ? tree.num_threads : 1;
    request.epsilon = params.model_epsilon;
    return request;
}

// Puts model parameters and a tree with its lengths into the run's tree; returns its
// log-likelihood there.
double install_point(MorvaneTree &tree, Checkpoint &parameters, const std::string &tree_string) {
    tree.restoreModelFrom(parameters);
    tree.getModel()->decomposeRateMatrix();
    tree.readTreeString(tree_string);
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Everything);
    tree.computePtnInvar();
    tree.curScore = tree.computeLikelihood();
    return tree.curScore;
}

// Puts a fit's parameters and tree into the run's tree; returns its log-likelihood there.
double install_fit(MorvaneTree &tree, ModelFit &fit) { return install_point(tree, fit.parameters, fit.tree); }

} // namespace

namespace {

// The frequency suffix of a mixture class as a model of its own: the class's frequency kind
// (a class given no frequencies has equal ones, written as given values); empty for kinds
// that no suffix names alike.
std::string class_frequency_suffix(ModelMarkov *component) {
    switch (component->getFreqType()) {
    case FREQ_EQUAL:
        return "+FQ";
    case FREQ_EMPIRICAL:
        return "+F";
    case FREQ_ESTIMATE:
        return "+FO";
    case FREQ_USER_DEFINED: {
        std::vector<double> freq(component->num_states);
        component->getStateFrequency(freq.data());
        for (double f : freq)
            if (std::fabs(f - 1.0 / component->num_states) > 1e-12)
                return "";
        return "+FQ";
    }
    default:
        return "";
    }
}

// The one model that the run's model holds at a point where all its classes are alike, or
// empty: a mixture whose classes are all the same free matrix with the same frequency kind
// and no given weights or rates (MIX{GTR,GTR}+G4 holds GTR+FQ+G4: every class at GTR's
// values, whatever the weights), and heterotachy (HKY+H2 holds HKY: every class with the
// same lengths, whatever the weights).
std::string single_model_held(MorvaneTree &tree) {
    ModelFactory *factory = tree.getModelFactory();
    ModelSubst *model = tree.getModel();
    if (tree.isSuperTree() || tree.isTreeMix() || factory->fused_mixture || model->isPolymorphismAware() ||
        model->isSiteSpecificModel())
        return "";
    const std::string subst = tree.getSubstName(), rate = tree.getRateNameFixed();
    if (tree.isMixlen()) {
        // plain classes of lengths, weights free
        if (model->isMixture() || rate.compare(0, 2, "+H") != 0 || rate.size() < 3 ||
            rate.find_first_not_of("0123456789", 2) != std::string::npos || tree.getRate()->getFixParams())
            return "";
        return subst;
    }
    auto *mixture = dynamic_cast<ModelMixture *>(model);
    RatePartShape shape;
    if (!mixture || mixture->size() < 2 || !parseRatePartShape(rate, shape) || subst.compare(0, 4, "MIX{") != 0 ||
        subst.back() != '}')
        return "";
    // the classes as written: one bare matrix name, repeated (given values, weights or rates
    // make classes that are no point of one model)
    std::vector<std::string> items;
    std::string item;
    std::istringstream list(subst.substr(4, subst.size() - 5));
    while (std::getline(list, item, ','))
        items.push_back(item.substr(0, item.find("+F")));
    if (items.size() != mixture->size())
        return "";
    const std::string suffix = class_frequency_suffix(mixture->front());
    for (size_t c = 0; c < items.size(); c++)
        if (items[c].empty() || items[c] != items[0] ||
            items[c].find_first_of("{}:") != std::string::npos || class_frequency_suffix(mixture->at(c)) != suffix ||
            mixture->at(c)->getFreqType() != mixture->front()->getFreqType())
            return "";
    if (suffix.empty())
        return "";
    return items[0] + suffix + rate;
}

// Puts the run's model at the point where it is the single model it holds, at that model's
// optimum (its parameters and tree in `single`): every mixture class at the single matrix's
// values, or every class of lengths at the single lengths.
void start_from_single(MorvaneTree &tree, ModelFit &single) {
    ModelSubst *model = tree.getModel();
    if (auto *mixture = dynamic_cast<ModelMixture *>(model)) {
        for (ModelMarkov *component : *mixture) {
            Checkpoint *own = component->getCheckpoint();
            component->setCheckpoint(&single.parameters);
            component->restoreCheckpoint();
            component->setCheckpoint(own);
        }
        RateHeterogeneity *rate = tree.getRate();
        Checkpoint *own = rate->getCheckpoint();
        rate->setCheckpoint(&single.parameters);
        rate->restoreCheckpoint();
        rate->setCheckpoint(own);
    } else {
        Checkpoint *own = model->getCheckpoint();
        model->setCheckpoint(&single.parameters);
        model->restoreCheckpoint();
        model->setCheckpoint(own);
    }
    model->decomposeRateMatrix();
    tree.readTreeString(single.tree);
    if (auto *mixlen = dynamic_cast<PhyloTreeMixlen *>(&tree)) {
        // every class the single lengths: the ratios of the class lengths all one
        RateHeterogeneity *rate = tree.getRate();
        for (int c = 0; c < mixlen->mixlen; c++)
            rate->setProp(c, 1.0 / mixlen->mixlen);
        mixlen->relative_treelen.assign(mixlen->mixlen, tree.treeLength());
        mixlen->initializeMixlen(tree.searchParams().model_epsilon, false);
    }
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Everything);
    tree.computePtnInvar();
}

// A fitted state of the run's tree: its model and rate parameters and the tree with its
// lengths (class lengths included).
struct RunFit {
    Checkpoint parameters;
    std::string tree;
    double logl = -DBL_MAX;
};

void save_run_fit(MorvaneTree &tree, RunFit &fit) {
    fit.parameters.clear();
    tree.saveModelInto(fit.parameters);
    fit.tree = tree.getTreeString();
    fit.logl = tree.curScore;
}

void restore_run_fit(MorvaneTree &tree, RunFit &fit) { install_point(tree, fit.parameters, fit.tree); }

// A mixture or heterotachy model that holds a single model: fitted from its own start and
// from the single model's optimum (fitted through fitModelFromStarts, so the same optimum as
// that model alone), each the ordinary way; the tree keeps the better end, which is then
// never below the model it holds.
bool fit_run_model_from_single(Params &params, MorvaneTree &tree, ModelsBlock *models_block, double epsilon) {
    if (params.model_test_and_tree || tree.aln->isSuperAlignment() || params.site_freq_file ||
        params.tree_freq_file || single_model_held(tree).empty())
        return false;
    // (the single model starts from the tree as it is now, as that model alone would)
    ModelCheckpoint store;
    ModelFitRequest request = run_request(params, tree, models_block, store, params.fixed_branch_length);
    RunFit own;
    tree.fitModelFromItsStart(epsilon);
    save_run_fit(tree, own);
    ModelFit single;
    if (startFromSingleModelHeld(request, tree, single)) {
        if (verbose_mode >= VB_MED)
            std::cout << "Model " << tree.getModelName() << " at " << single.name
                      << "'s optimum: " << tree.computeLikelihood() << std::endl;
        // the thorough +I+G search would start again from its own grid, not from there
        const bool saved_gammai = tree.searchParams().opt_gammai;
        tree.searchParams().opt_gammai = false;
        tree.fitModelFromItsStart(epsilon);
        tree.searchParams().opt_gammai = saved_gammai;
        std::cout << "Model " << tree.getModelName() << " from its own start: " << own.logl << ", from "
                  << single.name << " (LogL " << single.logl << "): " << tree.curScore << std::endl;
        if (!(tree.curScore > own.logl))
            restore_run_fit(tree, own);
    }
    tree.model_fitted_from_starts = true;
    return true;
}

} // namespace

bool startFromSingleModelHeld(ModelFitRequest &request, MorvaneTree &tree, ModelFit &single) {
    const std::string held = single_model_held(tree);
    if (held.empty() || !fitModelFromStarts(request, held, single))
        return false;
    start_from_single(tree, single);
    return true;
}

bool fitRunModelFromStarts(Params &params, MorvaneTree &tree, ModelsBlock *models_block, double epsilon) {
    Checkpoint *checkpoint = tree.getCheckpoint();
    // a resumed fit, a model given its values by selection, and fits of another kind
    if (checkpoint->getBool("finishedModelInit") || model_selection_ran || tree.getRate()->hasCheckpoint())
        return false;
    if (!run_model_fitted_from_starts(params, tree))
        return fit_run_model_from_single(params, tree, models_block, epsilon);
    ModelCheckpoint store;
    ModelFitRequest request = run_request(params, tree, models_block, store, params.fixed_branch_length);
    ModelFit fit;
    if (!fitModelFromStarts(request, tree.getSubstName() + tree.getRateNameFixed(), fit))
        return false;
    install_fit(tree, fit);
    tree.model_fitted_from_starts = true;
    ModelFactory *factory = tree.getModelFactory();
    if (factory->isUnstableParameters() && tree.aln->seq_type != PML::SEQ_CODON) {
        std::cout << std::endl;
        outWarning("Estimated model parameters are at boundary that can cause numerical instability!");
        std::cout << std::endl;
    }
    std::cout << "Model " << fit.name << " fitted from its own start and the models it contains, LogL: "
              << tree.curScore << std::endl;
    return true;
}

bool fitFinalModelFromStarts(Params &params, MorvaneTree &tree, ModelsBlock *models_block) {
    // (FreeRate rates end at a mean other than one on fixed lengths, which such a fit refuses)
    if (!run_model_fitted_from_starts(params, tree) || params.fixed_branch_length != LENGTHS_FREE ||
        tree.getRate()->isFreeRate())
        return false;
    // On the final lengths, as a rescoring of the written tree with -blfix fits the model: its
    // own start and the optima of the models it contains, each fitted there.
    ModelCheckpoint store;
    ModelFitRequest request = run_request(params, tree, models_block, store, LENGTHS_FIXED);
    ModelFit fit;
    const double final_logl = tree.curScore;
    if (!fitModelFromStarts(request, tree.getSubstName() + tree.getRateNameFixed(), fit) ||
        !(fit.logl > final_logl + params.model_epsilon))
        return false;
    // A better point on the same lengths: the final fit goes on from there, lengths and all,
    // and keeps whichever of the two ends higher.
    Checkpoint before;
    std::vector<double> before_lengths;
    ModelFactory *factory = tree.getModelFactory();
    factory->saveFit(before, before_lengths);
    install_fit(tree, fit);
    tree.optimizeModelParameters(false, -1);
    std::cout << "Model " << fit.name << " on the final lengths from the models it contains: " << fit.logl
              << ", refitted: " << tree.curScore << " (was " << final_logl << ")" << std::endl;
    if (tree.curScore > final_logl)
        return true;
    tree.curScore = factory->restoreFit(before, before_lengths);
    return false;
}
