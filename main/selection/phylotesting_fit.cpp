// One fit per model and tree: every model it contains (its rate part with fewer parameters,
// and for DNA the matrices nested in its matrix with the same rate part) is fitted first, each
// the same way; each of their optima is tried at its embedding in this model, and the fit
// starts from the best of them (with none, from its own default point). The fits are kept in
// a model checkpoint by model and tree, so that a selection row, the model fitted by itself
// and the fits that start from it all see the same optimum. Mixtures of models and
// heterotachy hold the same model with a class fewer instead, and start from it likewise.
#include "main/selection/phylotesting.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "main/selection/phylotesting_mpi.h"
#include "model/modelfactory.h"
#include "model/modelmixture.h"
#include "model/modelsdefinition.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "model/ratefree.h"
#include "model/rategamma.h"
#include "tree/mixtures/morvanemix.h"
#include "tree/mixtures/phylonodemixlen.h"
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
// alignment, or a mixture of such models (MIX{...}), with or without heterotachy of one
// model; not a mixture of rate classes or of trees. The polymorphism-aware Gamma model is one
// PoMo model whose rate categories are its classes: it is fitted here from its own start.
bool fitted_from_starts(MorvaneTree *tree) {
    ModelFactory *factory = tree->getModelFactory();
    ModelSubst *model = tree->getModel();
    const std::string subst = tree->getSubstName();
    const bool model_mixture = model->isMixture() && subst.compare(0, 4, "MIX{") == 0 && !tree->isMixlen();
    // (heterotachy weights given are not in the model's name, under which its fit is kept)
    return !tree->isSuperTree() && (!model->isMixture() || model->isPolymorphismAware() || model_mixture) &&
           !model->isSiteSpecificModel() && !factory->fused_mixture && !tree->isTreeMix() &&
           !(tree->isMixlen() && tree->getRate()->getFixParams());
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

// The mixture of models of the tree (MIX{...} with free weights), or null.
ModelMixture *model_mixture(MorvaneTree *tree) {
    auto *mixture = dynamic_cast<ModelMixture *>(tree->getModel());
    const std::string subst = tree->getSubstName();
    if (!mixture || mixture->size() < 2 || mixture->weights_fixed || tree->getModelFactory()->fused_mixture ||
        tree->isMixlen() || subst.compare(0, 4, "MIX{") != 0 || subst.back() != '}')
        return nullptr;
    return mixture;
}

// The classes of a mixture as written, each with the frequency suffix it has as a model of
// its own; empty when one is no model by itself (given weights or rates, a frequency kind no
// suffix names) or the list is not the mixture's classes.
StrVector mixture_classes(MorvaneTree *tree) {
    ModelMixture *mixture = model_mixture(tree);
    if (!mixture)
        return {};
    const std::string subst = tree->getSubstName();
    StrVector items;
    std::string item;
    int depth = 0;
    for (char c : subst.substr(4, subst.size() - 5)) {
        if (c == ',' && depth == 0) {
            items.push_back(item);
            item.clear();
            continue;
        }
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        item += c;
    }
    items.push_back(item);
    if (items.size() != mixture->size())
        return {};
    for (size_t c = 0; c < items.size(); c++) {
        ModelMarkov *component = mixture->at(c);
        if (items[c].empty() || items[c].find(':') != std::string::npos)
            return {};
        if (items[c].find("+F") != std::string::npos)
            continue;
        // a class with the model's own frequencies (LG in a protein mixture) is that model
        const std::string suffix = class_frequency_suffix(component);
        if (suffix.empty() && component->getFreqType() != FREQ_USER_DEFINED)
            return {};
        items[c] += suffix;
    }
    return items;
}

// The one model that a mixture holds at a point where all its classes are alike, or empty:
// a mixture whose classes are all the same free matrix with the same frequency kind and no
// given values (MIX{GTR,GTR}+G4 holds GTR+FQ+G4: every class at GTR's values, whatever the
// weights).
std::string single_model_held(MorvaneTree *tree) {
    ModelMixture *mixture = model_mixture(tree);
    const StrVector items = mixture_classes(tree);
    if (items.empty())
        return "";
    for (size_t c = 0; c < items.size(); c++)
        if (items[c] != items[0] || items[c].find_first_of("{}") != std::string::npos ||
            mixture->at(c)->getFreqType() != mixture->front()->getFreqType())
            return "";
    if (class_frequency_suffix(mixture->front()).empty())
        return "";
    return items[0] + tree->getRateNameFixed();
}

// The mixture with its class `dropped` taken out (for two classes, the other class as a model
// of its own), with the same rate part; empty when there is none.
std::string class_fewer_model(MorvaneTree *tree, size_t dropped) {
    StrVector items = mixture_classes(tree);
    if (dropped >= items.size())
        return "";
    items.erase(items.begin() + dropped);
    std::string name = items[0];
    if (items.size() > 1) {
        name = "MIX{";
        for (size_t c = 0; c < items.size(); c++)
            name += (c ? "," : "") + items[c];
        name += "}";
    }
    return name + tree->getRateNameFixed();
}

// Puts a model (a mixture's class, or the model of the tree) at the values in `from`.
void restore_model(ModelSubst *model, Checkpoint &from) {
    Checkpoint *own = model->getCheckpoint();
    model->setCheckpoint(&from);
    model->restoreCheckpoint();
    model->setCheckpoint(own);
}

// Puts the tree's rate part at its values in `from`, and the model's decomposition at the
// values set.
void settle_start(MorvaneTree &tree, Checkpoint &from) {
    RateHeterogeneity *rate = tree.getRate();
    Checkpoint *own = rate->getCheckpoint();
    rate->setCheckpoint(&from);
    rate->restoreCheckpoint();
    rate->setCheckpoint(own);
    tree.getModel()->decomposeRateMatrix();
}

// Puts a mixture at the point where it is the single model it holds, at that model's
// optimum (its parameters and tree in `single`): every class at the single matrix's values.
void start_from_single(MorvaneTree &tree, ModelFit &single) {
    for (ModelMarkov *component : *dynamic_cast<ModelMixture *>(tree.getModel()))
        restore_model(component, single.parameters);
    settle_start(tree, single.parameters);
    tree.readTreeString(single.tree);
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Everything);
    tree.computePtnInvar();
}

// Puts a mixture of k classes at the embedding of its model with class `dropped` taken out
// (`fewer`, at its optimum): the other k-1 classes at their values there, their weights scaled
// by 1 - weight, and the class taken out where it is (its own start) with `weight`. At weight
// 0 the mixture is that model.
void start_from_class_fewer(MorvaneTree &tree, ModelFit &fewer, double weight, int dropped) {
    auto *mixture = dynamic_cast<ModelMixture *>(tree.getModel());
    const int k = static_cast<int>(mixture->size());
    // the class of this mixture that is class c of the one with a class fewer
    auto kept = [&](int c) { return c < dropped ? c : c + 1; };
    Checkpoint &from = fewer.parameters;
    std::vector<double> prop(k - 1, 1.0), class_rates(k - 1, 1.0);
    if (k == 2) {
        restore_model(mixture->at(kept(0)), from);
    } else {
        from.startStruct("ModelMixture" + convertIntToString(k - 1));
        from.getArrayChecked("prop", k - 1, prop.data(), 0.0, 1.0);
        const bool rates = from.getArrayChecked("class_rates", k - 1, class_rates.data(), 0.0, CKP_MAX_RATE);
        for (int c = 0; c < k - 1; c++) {
            from.startStruct("Component" + convertIntToString(c + 1));
            restore_model(mixture->at(kept(c)), from);
            from.endStruct();
            if (rates)
                mixture->at(kept(c))->total_subst_rate = class_rates[c];
        }
        from.endStruct();
    }
    for (int c = 0; c < k - 1; c++)
        mixture->setMixtureWeight(kept(c), prop[c] * (1.0 - weight));
    mixture->setMixtureWeight(dropped, weight);
    settle_start(tree, from);
    tree.readTreeString(fewer.tree);
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Everything);
    tree.computePtnInvar();
}

// The heterotachy classes of a rate part "+Hk" or "+I+Hk" with free weights: k (0 for any
// other rate part) and whether it has invariable sites.
int heterotachy_classes(MorvaneTree *tree, bool &invar) {
    const std::string rate = tree->getRateNameFixed();
    invar = rate.compare(0, 2, "+I") == 0;
    const std::string classes = rate.substr(invar ? 2 : 0);
    if (!tree->isMixlen() || tree->getModel()->isMixture() || classes.compare(0, 2, "+H") != 0 ||
        classes.size() < 3 || classes.find_first_not_of("0123456789", 2) != std::string::npos ||
        tree->getRate()->getFixParams() || (invar && tree->getRate()->isFixPInvar()))
        return 0;
    return std::atoi(classes.substr(2).c_str());
}

// The class weights and the invariable share of a fit with `classes` heterotachy classes (0:
// a model without them, whose share of invariable sites is read if it has one).
bool fitted_class_weights(Checkpoint &fit, int classes, bool invar, std::vector<double> &prop, double &p_invar) {
    p_invar = 0.0;
    bool read = true;
    if (classes == 0) {
        if (invar) {
            fit.startStruct("RateInvar");
            read = fit.getChecked("p_invar", p_invar, 0.0, 0.999999);
            fit.endStruct();
        }
        prop.clear();
        return read;
    }
    prop.assign(classes, 0.0);
    const std::string kind = invar ? "RateHeterotachyInvar" : "RateHeterotachy";
    fit.startStruct(kind + convertIntToString(classes));
    read = fit.getArrayChecked("prop", classes, prop.data(), 0.0, 1.0);
    if (invar)
        read = read && fit.getChecked("p_invar", p_invar, 0.0, 0.999999);
    fit.endStruct();
    return read;
}

// Puts a heterotachy tree of k classes at a point of a fit of the same matrix (`from`) with
// `classes` classes: none (every class the plain lengths, equal weights), k, or k-1 (the
// heaviest class split in two of half its weight, their lengths `spread` apart: at spread 0
// the point is that fit's). `invar_from` says whether `from` has invariable sites; without
// them a tree with them starts at none, or at `p_invar_start` when that is given (>= 0).
bool start_from_classes(PhyloTreeMixlen &tree, ModelFit &from, int classes, bool invar_from, double spread,
                        double p_invar_start = -1.0) {
    const int k = tree.mixlen;
    std::vector<double> prop;
    double p_invar = 0.0;
    if (!fitted_class_weights(from.parameters, classes, invar_from, prop, p_invar))
        return false;
    RateHeterogeneity *rate = tree.getRate();
    if (rate->isFixPInvar())
        p_invar = 0.0;
    else if (!invar_from)
        p_invar = p_invar_start >= 0.0 ? p_invar_start : NO_INVARIABLE_SITES;
    int split = 0;
    if (classes == 0) {
        prop.assign(k, (1.0 - p_invar) / k);
    } else {
        // the weights as the fit had them, on the share of sites that vary here
        double sum = 0.0;
        for (double p : prop)
            sum += p;
        for (double &p : prop)
            p *= (1.0 - p_invar) / sum;
        if (classes == k - 1) {
            split = static_cast<int>(std::max_element(prop.begin(), prop.end()) - prop.begin());
            prop[split] /= 2.0;
            prop.push_back(prop[split]);
        }
    }
    restore_model(tree.getModel(), from.parameters);
    tree.getModel()->decomposeRateMatrix();
    // (the share of invariable sites first: setting it rescales the weights)
    if (!rate->isFixPInvar())
        rate->setPInvar(p_invar);
    for (int c = 0; c < k; c++)
        rate->setProp(c, prop[c]);
    tree.readTreeString(from.tree);
    // The plain model with invariable sites runs its variable sites at rate 1 / (1 - p_invar)
    // on its lengths; heterotachy classes run at rate 1 on theirs.
    const double scale = classes == 0 && invar_from ? 1.0 / (1.0 - p_invar) : 1.0;
    // every branch: its class lengths (or its one length for every class), the split class
    // copied
    std::function<bool(Node *, Node *)> lengths = [&](Node *node, Node *dad) {
        for (Neighbor *link : node->neighbors) {
            if (link->node == dad)
                continue;
            auto *nei = static_cast<PhyloNeighborMixlen *>(link);
            auto *back = static_cast<PhyloNeighborMixlen *>(link->node->findNeighbor(node));
            DoubleVector read = !nei->lengths.empty() ? nei->lengths : nei->partial_lengths;
            if (read.empty())
                read.assign(k, nei->length * scale);
            if (static_cast<int>(read.size()) == k - 1) {
                read.push_back(read[split] * (1.0 - spread));
                read[split] *= 1.0 + spread;
            }
            if (static_cast<int>(read.size()) != k)
                return false;
            nei->lengths = back->lengths = read;
            nei->partial_lengths.clear();
            back->partial_lengths.clear();
            if (!lengths(link->node, node))
                return false;
        }
        return true;
    };
    if (!lengths(tree.root, nullptr))
        return false;
    tree.relative_treelen.clear();
    tree.treeLengths(tree.relative_treelen);
    tree.assignMeanMixBranches();
    tree.initializeAllPartialLh();
    tree.parameterChanged(ModelChange::Everything);
    tree.computePtnInvar();
    return true;
}

// The starts of a mixture or a heterotachy model that are other models' optima: the model
// and the number of classes (or -1 for a mixture class fewer, 0 for a model without classes)
// of each, and whether it has invariable sites.
struct ClassStart {
    std::string name;
    int classes;
    bool invar;
    // a mixture's class taken out (-1: none), and whether the model is only a floor of the fit
    int dropped = -1;
    bool floor_only = false;
};

std::vector<ClassStart> class_starts(MorvaneTree *tree) {
    std::vector<ClassStart> starts;
    if (model_mixture(tree)) {
        const std::string single = single_model_held(tree);
        if (!single.empty())
            starts.push_back({single, 0, false});
        // The mixture holds itself with any one class taken out (that class at weight 0): the
        // last class taken out is a start, the others are floors, at one fit of each such model
        // (often a row of the table already) and one likelihood evaluation here.
        // (for two classes of one matrix the same model as the single one, at another point:
        // the second class at its own start)
        const int k = static_cast<int>(tree->getModel()->getNMixtures());
        StrVector named;
        for (int dropped = k - 1; dropped >= 0; dropped--) {
            const std::string fewer = class_fewer_model(tree, dropped);
            if (fewer.empty() || std::find(named.begin(), named.end(), fewer) != named.end())
                continue;
            named.push_back(fewer);
            starts.push_back({fewer, -1, false, dropped, dropped != k - 1});
        }
        return starts;
    }
    bool invar = false;
    const int k = heterotachy_classes(tree, invar);
    if (k < 2)
        return starts;
    const std::string subst = tree->getSubstName(), invar_part = invar ? "+I" : "";
    // every class the same lengths: the model without heterotachy
    starts.push_back({subst + invar_part, 0, invar});
    if (invar)
        starts.push_back({subst + "+H" + convertIntToString(k), k, false});
    if (k > 2)
        starts.push_back({subst + invar_part + "+H" + convertIntToString(k - 1), k - 1, invar});
    return starts;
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
    Params &params = *request.params;
    // quiet: a fit opens none of the run's per-tree log files, which opening would truncate.
    // Heterotachy is fitted on a tree of class lengths (on a plain tree its classes would all
    // be the plain lengths).
    Alignment *aln = request.aln;
    MorvaneTree *tree = posRateHeterotachy(model_name) != std::string::npos
                            ? new_quiet_search_tree([aln] { return new_mixlen_tree(aln, 0); })
                            : new_quiet_search_tree(aln);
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
    // likelihood storage exists: a chain of contained models holds one at a time). A mixture
    // or heterotachy model holds models of fewer classes instead.
    const bool classed = model_mixture(tree) || tree->isMixlen();
    std::vector<std::pair<Contained, ModelFit>> below;
    if (!classed)
        for (const Contained &contained :
             contained_models(tree->getSubstName(), tree->getRateNameFixed(), request.aln->seq_type,
                              params.num_rate_cats, listed_gamma_counts(params.ratehet_set))) {
            ModelFit nested;
            if (contained.name != name && fitModelFromStarts(request, contained.name, nested))
                below.emplace_back(contained, nested);
        }
    // (on fixed lengths heterotachy keeps the class lengths it starts with)
    std::vector<std::pair<ClassStart, ModelFit>> fewer_classes;
    for (const ClassStart &start : tree->isMixlen() && request.brlen_type != LENGTHS_FREE ? std::vector<ClassStart>()
                                                                                          : class_starts(tree)) {
        ModelFit held;
        if (start.name != name && fitModelFromStarts(request, start.name, held))
            fewer_classes.emplace_back(start, held);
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

    // the class lengths of the own start (a free-rate fit on the plain lengths)
    auto *mixlen = dynamic_cast<PhyloTreeMixlen *>(tree);
    if (mixlen)
        mixlen->initializeMixlen(epsilon, false);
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
    // A mixture or heterotachy model also starts from the models it holds with fewer classes,
    // each at its optimum: every class alike (the single model), one class fewer (a mixture's
    // last class, or a heterotachy class split in two) and, with invariable sites, the model
    // without them. Taken exactly, each such point is that model's optimum, but one where
    // classes alike stay alike (or a class of no weight stays so) under the optimisation: the
    // fits start from points near it, with the new class apart.
    // (exactly: a new mixture class of weight 1e-10, which leaves the held optimum but for
    // rounding, and a split class's halves with the same lengths; near it: a new class of
    // weight 1/k, and halves whose lengths are 1.5 and 0.5 times the class's)
    double held_logl = -DBL_MAX;
    auto at_held = [&](ClassStart &from, ModelFit &fitted, bool exact) {
        factory->restoreFit(own_start, own_lengths);
        if (!mixlen && from.classes == 0)
            start_from_single(*tree, fitted);
        else if (!mixlen)
            start_from_class_fewer(*tree, fitted, exact ? 1e-10 : 1.0 / tree->getModel()->getNMixtures(),
                                   from.dropped);
        else if (!start_from_classes(*mixlen, fitted, from.classes, from.invar, exact ? 0.0 : 0.5))
            return false;
        return true;
    };
    for (auto &held : fewer_classes) {
        ClassStart &from = held.first;
        held_logl = std::max(held_logl, held.second.logl);
        // (every class alike stays so: the single model is a point, no start)
        if (from.classes == 0 || from.floor_only || !at_held(from, held.second, false))
            continue;
        const bool split = !mixlen || from.classes < mixlen->mixlen;
        keep(factory->optimizeParameters(brlen_type, false, epsilon, 0.0001),
             from.name + (!split ? "" : mixlen ? " with a class split" : " with a new class"));
        if (mixlen && !split) {
            // +Hk's classes with the invariable sites of the plain +I model, as well
            for (auto &plain : fewer_classes) {
                double p_invar = 0.0;
                std::vector<double> none;
                if (plain.first.classes != 0 || !plain.first.invar ||
                    !fitted_class_weights(plain.second.parameters, 0, true, none, p_invar))
                    continue;
                factory->restoreFit(own_start, own_lengths);
                if (start_from_classes(*mixlen, held.second, from.classes, false, 0.0, p_invar))
                    keep(factory->optimizeParameters(brlen_type, false, epsilon, 0.0001),
                         from.name + " with the invariable sites of " + plain.first.name);
            }
        }
        if (!mixlen) {
            // a new class of small weight, as well
            factory->restoreFit(own_start, own_lengths);
            start_from_class_fewer(*tree, held.second, 0.01, from.dropped);
            keep(factory->optimizeParameters(brlen_type, false, epsilon, 0.0001),
                 from.name + " with a new class of weight 0.01");
        }
    }
    // Below a model it holds, the best end goes on (its optimisation stopped on the tolerance
    // short of there), and the held optima themselves are its points: the fit ends at least
    // at every one.
    if (best_logl < held_logl) {
        factory->restoreFit(best, best_lengths);
        keep(factory->optimizeParameters(brlen_type, false, epsilon / 10, 0.0001), "its best end, further");
    }
    for (auto &held : fewer_classes)
        if (best_logl < held.second.logl && at_held(held.first, held.second, true))
            keep(tree->computeLikelihood(), held.first.name + "'s optimum");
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
    // (a tree of class lengths whose rate part is no heterotachy, -mixlen with +Rk, is not)
    const bool heterotachy = posRateHeterotachy(tree.getSubstName() + tree.getRateNameFixed()) != std::string::npos;
    // (on fixed lengths a heterotachy fit keeps the class lengths the tree was read with)
    return fitted_from_starts(&tree) && tree.isMixlen() == heterotachy &&
           !(heterotachy && params.fixed_branch_length != LENGTHS_FREE) && !params.model_test_and_tree &&
           !tree.aln->isSuperAlignment() && !params.site_freq_file && !params.tree_freq_file;
}

// A request for a fit of the run's model on the tree as it is now (its lengths the start, or
// the lengths, with fixed ones), with a store of its own.
ModelFitRequest run_request(Params &params, MorvaneTree &tree, ModelsBlock *models_block, ModelCheckpoint &store,
                            int brlen_type) {
    return ModelFitRequest(&params, tree.aln, models_block, &store, tree.getTreeString(), brlen_type,
                           tree.num_threads > 0 ? tree.num_threads : 1, params.model_epsilon);
}

// Puts model parameters and a tree with its lengths into the run's tree; returns its
// log-likelihood there.
double install_point(MorvaneTree &tree, Checkpoint &parameters, const std::string &tree_string) {
    tree.restoreModelFrom(parameters);
    tree.getModel()->decomposeRateMatrix();
    tree.readTreeString(tree_string);
    tree.initializeAllPartialLh();
    // the likelihood storage of the classes, which a tree read with its class lengths has not
    if (auto *mixlen = dynamic_cast<PhyloTreeMixlen *>(&tree))
        mixlen->initializeMixlen(tree.searchParams().model_epsilon, false);
    tree.parameterChanged(ModelChange::Everything);
    tree.computePtnInvar();
    tree.curScore = tree.computeLikelihood();
    return tree.curScore;
}

// Puts a fit's parameters and tree into the run's tree; returns its log-likelihood there.
double install_fit(MorvaneTree &tree, ModelFit &fit) { return install_point(tree, fit.parameters, fit.tree); }

} // namespace

namespace {

// A mixture of one model on several trees holds that model alone on each of its trees (all
// weight on the tree): its fit is given their optima as it asks for them, each fitted through
// fitModelFromStarts from the member tree as it is before the mixture's fit, so that each is
// the optimum of the model alone on that tree. Where the mixture holds no such points (one
// model per tree, partitions, frequencies given per site), none are given.
void provide_single_tree_optima(Params &params, MorvaneTree &tree) {
    auto *mix = dynamic_cast<MorvaneTreeMix *>(&tree);
    if (!mix || tree.isSuperTree() || !mix->models_linked || mix->model_names.empty() ||
        params.model_test_and_tree || params.site_freq_file || params.tree_freq_file)
        return;
    struct Fits {
        // the run's settings, with the rate-model settings it had before the mixture's own
        Params settings;
        ModelCheckpoint store;
        std::unique_ptr<ModelsBlock, ModelsBlockDeleter> models_block;
        std::vector<std::string> start_trees;
    };
    auto fits = std::make_shared<Fits>();
    fits->settings = params;
    mix->restoreRunRateSettings(fits->settings);
    fits->models_block.reset(readModelsDefinition(params));
    for (MorvaneTree *member : *mix)
        fits->start_trees.push_back(member->getTreeString());
    const std::string subst = mix->model_names[0];
    const int threads = tree.num_threads > 0 ? tree.num_threads : 1;
    Alignment *aln = tree.aln;
    mix->single_tree_optimum = [=](const std::string &rate, size_t t, MorvaneTreeMix::SingleTreeOptimum &optimum) {
        // (a FreeRate model alone on fixed lengths is refused once its rates leave mean 1,
        // which the mixture's own fit avoids)
        if (t >= fits->start_trees.size() ||
            (mix->getRate()->isFreeRate() && fits->settings.fixed_branch_length != LENGTHS_FREE))
            return false;
        Params *settings = &fits->settings;
        ModelFitRequest request(settings, aln, fits->models_block.get(), &fits->store, fits->start_trees[t],
                                settings->fixed_branch_length, threads, settings->model_epsilon);
        ModelFit fit;
        if (!fitModelFromStarts(request, subst + rate, fit))
            return false;
        optimum.parameters = fit.parameters;
        optimum.tree = fit.tree;
        optimum.logl = fit.logl;
        return true;
    };
}

} // namespace

bool fitRunModelFromStarts(Params &params, MorvaneTree &tree, ModelsBlock *models_block, double epsilon) {
    Checkpoint *checkpoint = tree.getCheckpoint();
    // a resumed fit, a model given its values by selection, and fits of another kind
    if (checkpoint->getBool("finishedModelInit") || model_selection_ran || tree.getRate()->hasCheckpoint())
        return false;
    // a tree mixture is fitted in its own cycles, which start also from these
    if (tree.isTreeMix()) {
        provide_single_tree_optima(params, tree);
        return false;
    }
    if (!run_model_fitted_from_starts(params, tree))
        return false;
    ModelCheckpoint store;
    ModelFitRequest request = run_request(params, tree, models_block, store, params.fixed_branch_length);
    ModelFit fit;
    if (!fitModelFromStarts(request, tree.getSubstName() + tree.getRateNameFixed(), fit))
        return false;
    install_fit(tree, fit);
    tree.model_fitted_from_starts = true;
    if (tree.isMixlen())
        tree.getRate()->writeInfo(std::cout);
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
    // (FreeRate rates end at a mean other than one on fixed lengths, which such a fit refuses;
    // the classes of mixtures and heterotachy are refitted by the search's own final fit)
    if (!run_model_fitted_from_starts(params, tree) || params.fixed_branch_length != LENGTHS_FREE ||
        tree.getRate()->isFreeRate() || tree.getModel()->isMixture() || tree.isMixlen())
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
