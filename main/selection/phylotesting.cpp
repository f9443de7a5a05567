// Candidate models, their scores and evaluation, the model checkpoint's accessors, candidate
// generation with the nested-model network, and the two testing loops.
#include "main/selection/phylotesting.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "alignment/alignment.h"
#include "main/phyloanalysis.h"
#include "main/selection/phylotesting_mpi.h"
#include "model/modeldna.h"
#include "model/modelfactory.h"
#include "model/modelmixture.h"
#include "model/rateheterogeneity.h"
#include "alignment/superalignment.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/phylosupertree.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

const char *const CATEGORY_MARKERS[] = {"+R", "*R", "+H", "*H"};

// A number as the model checkpoint stores it (10 significant digits).
std::string entry_number(double value) {
    std::ostringstream out;
    out << std::setprecision(10) << value;
    return out.str();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// ------------------------------------------------------------------ criteria

std::string criterionName(int criterion) {
    switch (criterion) {
    case CRITERION_AIC:
        return "AIC";
    case CRITERION_AICC:
        return "AICc";
    case CRITERION_BIC:
        return "BIC";
    default:
        return "";
    }
}

void computeInformationScores(double logl, int df, int n, double &AIC, double &AICc, double &BIC) {
    AIC = -2.0 * logl + 2.0 * df;
    int denominator = n - df - 1;
    if (denominator <= 0)
        denominator = 1;
    AICc = AIC + 2.0 * df * (df + 1.0) / denominator;
    BIC = -2.0 * logl + df * std::log(static_cast<double>(n));
}

double computeInformationScore(double logl, int df, int n, int criterion) {
    double AIC, AICc, BIC;
    computeInformationScores(logl, df, n, AIC, AICc, BIC);
    switch (criterion) {
    case CRITERION_AIC:
        return AIC;
    case CRITERION_AICC:
        return AICc;
    case CRITERION_BIC:
        return BIC;
    default:
        return 0.0;
    }
}

std::string handOverModelName(const std::string &name, PML::SeqType seq_type) {
    if (seq_type != PML::SEQ_DNA || name.empty() || name.find_first_of("{,") != std::string::npos ||
        starts_with(name, "MIX"))
        return name;
    const size_t rate = name.find_first_of("+*");
    const std::string base = name.substr(0, rate);
    const std::string rest = rate == std::string::npos ? "" : name.substr(rate);
    if (rest.find("+F") != std::string::npos)
        return name;
    return base + "+FQ" + rest;
}

// ------------------------------------------------------------------ model checkpoint

bool ModelCheckpoint::getBestModel(int criterion, std::string &name) {
    return getString("best_model_" + criterionName(criterion), name);
}

bool ModelCheckpoint::getBestModelList(int criterion, std::string &list) {
    return getString("best_model_list_" + criterionName(criterion), list);
}

bool ModelCheckpoint::getBestTree(int criterion, std::string &tree) {
    return getString("best_tree_" + criterionName(criterion), tree);
}

void ModelCheckpoint::putBestModelList(int criterion, const std::string &list) {
    put("best_model_list_" + criterionName(criterion), list);
}

bool ModelCheckpoint::getOrderedModels(PhyloTree *tree, int criterion, CandidateModelSet &set) {
    if (tree->isSuperTree()) {
        // each partition's best model, in partition order
        set.clear();
        for (PhyloTree *part : *static_cast<PhyloSuperTree *>(tree)) {
            startStruct(part->aln->name);
            CandidateModel model;
            if (!getBestModel(criterion, model.subst_name)) {
                endStruct();
                return false;
            }
            model.orig_subst_name = model.subst_name;
            model.restoreCheckpoint(this);
            model.computeICScores(static_cast<int>(part->getAlnNSite()));
            // the only model listed for its partition: its weights normalise to 1
            model.AIC_weight = model.AICc_weight = model.BIC_weight = 1.0;
            model.AIC_conf = model.AICc_conf = model.BIC_conf = true;
            endStruct();
            set.push_back(model);
        }
        return true;
    }
    double best_score[3] = {0.0, 0.0, 0.0};
    get("best_score_AIC", best_score[0]);
    get("best_score_AICc", best_score[1]);
    get("best_score_BIC", best_score[2]);
    std::string list;
    if (!getBestModelList(criterion, list))
        return false;
    set.clear();
    double sum[3] = {0.0, 0.0, 0.0};
    std::istringstream names(list);
    std::string name;
    // candidates of several data types were all scored on the codon count, whatever the
    // alignment the tree took from the chosen one
    int n = tree->getAlnNSite();
    get("sample_size", n);
    while (names >> name) {
        CandidateModel model;
        model.subst_name = model.orig_subst_name = name;
        model.restoreCheckpoint(this);
        model.computeICScores(n);
        model.AIC_weight = std::exp(-0.5 * (model.AIC_score - best_score[0]));
        model.AICc_weight = std::exp(-0.5 * (model.AICc_score - best_score[1]));
        model.BIC_weight = std::exp(-0.5 * (model.BIC_score - best_score[2]));
        sum[0] += model.AIC_weight;
        sum[1] += model.AICc_weight;
        sum[2] += model.BIC_weight;
        set.push_back(model);
    }
    for (CandidateModel &model : set) {
        model.AIC_weight /= sum[0];
        model.AICc_weight /= sum[1];
        model.BIC_weight /= sum[2];
        model.AIC_conf = model.AIC_weight > 0.05;
        model.AICc_conf = model.AICc_weight > 0.05;
        model.BIC_conf = model.BIC_weight > 0.05;
    }
    return true;
}

// ------------------------------------------------------------------ candidate model

CandidateModel::CandidateModel(int flags) : flags(flags) {}

CandidateModel::CandidateModel(const std::string &subst, const std::string &rate, Alignment *aln, int flags)
    : subst_name(subst), orig_subst_name(subst), rate_name(rate), orig_rate_name(rate), aln(aln), flags(flags) {}

void CandidateModel::computeICScores(int sample_size) {
    computeInformationScores(logl, df, sample_size, AIC_score, AICc_score, BIC_score);
}

double CandidateModel::getScore(int criterion) const {
    switch (criterion) {
    case CRITERION_AIC:
        return AIC_score;
    case CRITERION_AICC:
        return AICc_score;
    default:
        return BIC_score;
    }
}

bool CandidateModel::restoreCheckpoint(Checkpoint *checkpoint) {
    std::string value;
    if (!checkpoint->getString(getName(), value))
        return false;
    std::istringstream in(value);
    in >> logl >> df >> tree_len;
    return true;
}

bool CandidateModel::restoreCheckpointRminus1(Checkpoint *checkpoint, const CandidateModel &model) {
    // given values are no start from fewer categories
    if (model.rate_name.find('{') != std::string::npos)
        return false;
    for (const char *marker : CATEGORY_MARKERS) {
        size_t pos = model.rate_name.find(marker);
        if (pos == std::string::npos)
            continue;
        const std::string count_text = model.rate_name.substr(pos + 2);
        const int count = convert_int(count_text.c_str());
        subst_name = model.subst_name;
        rate_name = model.rate_name.substr(0, pos + 2) + convertIntToString(count - 1);
        return restoreCheckpoint(checkpoint);
    }
    return false;
}

unsigned int CandidateModel::getUsualModel(Alignment *alignment, const ModelSelectionSettings &settings) {
    if (alignment->isSuperAlignment()) {
        // one comma-separated item per partition, in partition order
        subst_name.clear();
        rate_name.clear();
        unsigned int sites = 0;
        for (Alignment *part : static_cast<SuperAlignment *>(alignment)->partitions) {
            CandidateModel usual;
            sites += usual.getUsualModel(part, settings);
            if (!subst_name.empty() || !rate_name.empty()) {
                subst_name += ",";
                rate_name += ",";
            }
            subst_name += usual.subst_name;
            rate_name += usual.rate_name;
        }
        orig_subst_name = subst_name;
        orig_rate_name = rate_name;
        return sites;
    }
    subst_name = getUsualModelSubst(alignment->seq_type, settings.model_test_and_tree_nonrev);
    StrVector rates;
    getRateHet(alignment->seq_type, settings.model_name, alignment->invariant_site_fraction, "1", rates);
    ASSERT(!rates.empty());
    rate_name = rates[0];
    orig_subst_name = subst_name;
    orig_rate_name = rate_name;
    return static_cast<unsigned int>(alignment->getNSite());
}

namespace {

// A fresh search tree of the candidate, bound to the run's settings and to the model
// checkpoint, with the initial tree that the entry stored there.
MorvaneTree *new_candidate_tree(Params &params, Alignment *aln, const std::string &model_name,
                                ModelCheckpoint &info_checkpoint, int num_threads) {
    MorvaneTree *tree;
    if (posRateHeterotachy(model_name) != std::string::npos)
        tree = new_mixlen_tree(aln, 0);
    else
        tree = new MorvaneTree(aln);
    tree->setParams(&params);
    tree->setLikelihoodKernel(static_cast<LikelihoodKernel>(params.lk_kernel));
    tree->newton_branch_opt = params.optimize_by_newton;
    tree->setNumThreads(num_threads);
    tree->setCheckpoint(&info_checkpoint);
    MODEL_SELECTION_LOCK
    tree->PhyloTree::restoreCheckpoint();
    ASSERT(tree->root);
    return tree;
}

// The stored log-likelihood of a model, read from the whole key (not under the prefix).
bool stored_best_logl(ModelCheckpoint &info, int criterion, std::string &best, double &best_logl) {
    auto found = info.find("best_model_" + criterionName(criterion));
    if (found == info.end())
        return false;
    best = found->second;
    auto entry = info.find(best);
    if (entry == info.end())
        return false;
    std::istringstream in(entry->second);
    return static_cast<bool>(in >> best_logl);
}

void warn_worse(double logl, const std::string &name, const std::string &other, double other_logl) {
    outWarning("Log-likelihood " + convertDoubleToString(logl) + " of " + name + " worse than " + other + " " +
               convertDoubleToString(other_logl));
}

// A full tree search of the candidate (-mtree, -mretree), bound to the parameter checkpoint.
// Bootstraps belong to the final search only; the search-only checkpoint entries are erased,
// so that neither the next candidate nor the final search takes this one as done.
double search_candidate_tree(Params &params, MorvaneTree *&tree, const std::string &model_name) {
    const int saved_standard = params.num_bootstrap_samples;
    const int saved_ultrafast = params.gbo_replicates;
    const int saved_stop = params.stop_condition;
    params.num_bootstrap_samples = 0;
    params.gbo_replicates = 0;
    if (params.stop_condition == STOP_BOOTSTRAP_CORRELATION)
        params.stop_condition = STOP_UNSUCCESSFUL_ITERATIONS;
    tree->aln->model_name = model_name;
    std::cout << std::endl << "===> Testing model " << model_name << std::endl;
    if (tree->root) {
        Checkpoint *checkpoint = tree->getCheckpoint();
        checkpoint->put("initTree", tree->getTreeString());
        tree->saveCheckpoint();
    }
    tree->ensureNumberOfThreadsIsSet(&params);
    runTreeReconstruction(params, tree);
    const double logl = tree->evaluateTree();
    params.num_bootstrap_samples = saved_standard;
    params.gbo_replicates = saved_ultrafast;
    params.stop_condition = saved_stop;
    Checkpoint *checkpoint = tree->getCheckpoint();
    std::cout << checkpoint->eraseKeyPrefix("finished") << " finished checkpoint entries erased" << std::endl;
    checkpoint->eraseKeyPrefix("CandidateSet");
    return logl;
}

} // namespace

namespace {

// A candidate starts from the values the earlier candidates left (their rates and
// proportions, the nested model's parameters) or from its k-1 neighbour. On some data that
// start ends in a local optimum below a model nested in it (+I+R2 below +R2, which it holds
// with no invariable sites; +I+R3 below +R3), where the model fitted by itself from its own
// start reaches the better one. Mixtures keep the starts of their classes.
bool fits_from_own_start(MorvaneTree *tree) {
    ModelFactory *factory = tree->getModelFactory();
    return factory->getNDim() > 0 && !tree->getModel()->isMixture() && !factory->fused_mixture && !tree->isMixlen();
}

// The rate parts a candidate set may hold that are special cases (or limits) of `rate_name`
// under the same substitution model: +I holds the model without it (no invariable sites),
// +Gk the model without rate categories (an infinite shape), +Rk every +Rj and +Gj with j <= k
// (equal rates, or Gamma's rates and proportions). Empty for other rate parts and for fixed
// values, whose candidates are not the free models of their kind.
StrVector nested_rate_parts(const std::string &rate_name) {
    StrVector nested;
    RatePartShape shape;
    if (!parseRatePartShape(rate_name, shape) || (shape.kind == 0 && !shape.invar))
        return nested;
    const bool invar = shape.invar;
    const char kind = shape.kind;
    const int count = shape.ncat;
    const std::string rest = kind == 0 ? "" : std::string("+") + kind + convertIntToString(count);
    for (int level = 0; level < (invar ? 2 : 1); level++) {
        // level 0 keeps the candidate's +I, level 1 drops it
        const std::string prefix = invar && level == 0 ? "+I" : "";
        if (kind != 0 || level == 1)
            nested.push_back(prefix);
        if (kind == 'G' && level == 1)
            nested.push_back(prefix + rest);
        if (kind != 'R')
            continue;
        for (int j = count; j >= 2; j--) {
            if (j < count || level == 1)
                nested.push_back(prefix + "+R" + convertIntToString(j));
            nested.push_back(prefix + "+G" + convertIntToString(j));
        }
    }
    return nested;
}

// After the tree's model was fitted again from another start (`start`, ending at `refit_logl`):
// keeps that fit when it beats the first (`logl`, saved in `fitted` and still in the tree's and
// the factory's checkpoints) by more than `epsilon`, as a change of start must, and saves it
// into the checkpoints; otherwise the tree goes back to the first fit. Returns the log-likelihood
// kept.
double keep_better_fit(MorvaneTree *tree, Checkpoint &fitted, std::vector<double> &fitted_lengths, double logl,
                       double refit_logl, double epsilon, double &tree_len, const std::string &start) {
    ModelFactory *factory = tree->getModelFactory();
    if (refit_logl > logl + epsilon) {
        if (verbose_mode >= VB_MED)
            std::cout << tree->getModelName() << " from " << start << ": " << refit_logl << " (before " << logl
                      << ")" << std::endl;
        tree_len = tree->treeLength();
        factory->saveCheckpoint();
        tree->PhyloTree::saveCheckpoint();
        return refit_logl;
    }
    // the tree goes back to the first fit for its tree string
    factory->restoreFit(fitted, fitted_lengths);
    return logl;
}

// The fitted candidates nested in `model` (their log-likelihoods and rate parts), best first.
std::vector<std::pair<double, std::string>> fitted_nested(Checkpoint &info_checkpoint, const CandidateModel &model) {
    std::vector<std::pair<double, std::string>> fitted;
    for (const std::string &rate : nested_rate_parts(model.rate_name)) {
        CandidateModel nested;
        nested.subst_name = model.subst_name;
        nested.rate_name = rate;
        if (nested.restoreCheckpoint(&info_checkpoint))
            fitted.emplace_back(nested.logl, rate);
    }
    std::stable_sort(fitted.begin(), fitted.end(),
                     [](const std::pair<double, std::string> &a, const std::pair<double, std::string> &b) {
                         return a.first > b.first;
                     });
    return fitted;
}

// Fits the tree's model once more from the fit of the nested candidate `nested_rate` (its
// parameters and branch lengths, kept in the struct "OptModel" of `info_checkpoint`) after the
// fit of log-likelihood `logl`, saved in the tree's and the factory's checkpoint, and keeps the
// better by more than `epsilon`; returns its log-likelihood. A nested model that holds no point
// of this one, or whose parameters were not kept, changes nothing.
double fit_from_nested(MorvaneTree *tree, ModelCheckpoint &info_checkpoint, const std::string &nested_name,
                       const std::string &nested_rate, double logl, int brlen_type, double epsilon,
                       double &tree_len) {
    RatePartShape shape;
    if (!parseRatePartShape(nested_rate, shape))
        return logl;
    ModelFactory *factory = tree->getModelFactory();
    Checkpoint fitted;
    std::vector<double> fitted_lengths;
    factory->saveFit(fitted, fitted_lengths);
    Checkpoint *own = tree->getCheckpoint();
    bool started;
    MODEL_SELECTION_LOCK
    {
        info_checkpoint.startStruct("OptModel");
        info_checkpoint.startStruct(nested_name);
        started = info_checkpoint.hasKey(std::string("PhyloTree") + CKP_SEP + "newick") &&
                  factory->initFromNestedFit(info_checkpoint, shape);
        if (started) {
            // the nested fit's branch lengths, on the same topology
            tree->setCheckpoint(&info_checkpoint);
            tree->PhyloTree::restoreCheckpoint();
            tree->setCheckpoint(own);
        }
        info_checkpoint.endStruct();
        info_checkpoint.endStruct();
    }
    if (!started)
        return logl;
    tree->parameterChanged(ModelChange::Everything);
    tree->computePtnInvar();
    const double nested_logl = factory->optimizeParameters(brlen_type, false, epsilon, 0.0001);
    return keep_better_fit(tree, fitted, fitted_lengths, logl, nested_logl, epsilon, tree_len, nested_name);
}

// Fits the tree's model from `own_start` after the fit from the earlier candidates' values
// (log-likelihood `logl`, saved in the tree's and the factory's checkpoint) and keeps the
// better, by more than `epsilon` as a change of start must be; returns its log-likelihood.
double fit_from_own_start(MorvaneTree *tree, Checkpoint &own_start, std::vector<double> &own_start_lengths,
                          double logl, int brlen_type, double epsilon, double &tree_len) {
    ModelFactory *factory = tree->getModelFactory();
    Checkpoint fitted;
    std::vector<double> fitted_lengths;
    factory->saveFit(fitted, fitted_lengths);
    factory->restoreFit(own_start, own_start_lengths);
    const double own_logl = factory->optimizeParameters(brlen_type, false, epsilon, 0.0001);
    return keep_better_fit(tree, fitted, fitted_lengths, logl, own_logl, epsilon, tree_len, "its own start");
}

} // namespace

std::string CandidateModel::evaluate(Params &params, ModelCheckpoint &info_checkpoint,
                                     ModelCheckpoint &param_checkpoint, ModelsBlock *models_block, int &num_threads,
                                     int brlen_type) {
    if (aln->isSuperAlignment())
        outError("Internal error: a candidate model is fitted to one alignment, not to a partitioned one");
    const double epsilon = params.ostrel_epsilon;
    handed_on.reset();
    MorvaneTree *tree = new_candidate_tree(params, aln, getName(), info_checkpoint, num_threads);
    tree->initializeModel(params, getName(), models_block);
    subst_name = tree->getSubstName();
    // a fixed value is part of the name: the candidate is not the free model of its kind
    rate_name = tree->getRateNameFixed();
    bool stored;
    MODEL_SELECTION_LOCK
    stored = restoreCheckpoint(&info_checkpoint);
    if (stored) {
        delete tree;
        return "";
    }
    // the fits the models have on this tree whoever asks for them
    const bool from_store = fit_store && !params.model_test_and_tree && mixture_step == 0 && !fit_start_tree.empty();
    ModelFitRequest request(&params, aln, models_block, fit_store, fit_start_tree, brlen_type, num_threads, epsilon);
    request.sync_point = sync_point;
    if (from_store) {
        ModelFit fit;
        if (fitModelFromStarts(request, getName(), fit)) {
            delete tree;
            param_checkpoint.putSubCheckpoint(&fit.parameters, "");
            df += fit.df;
            logl += fit.logl;
            tree_len = fit.tree_len;
            return store_entry(info_checkpoint, fit.tree);
        }
    }
    ModelFactory *factory = tree->getModelFactory();
    // over MPI the master keeps answering its workers while this model is optimised
    factory->sync_checkpoint = static_cast<SyncChkPoint *>(sync_point);
    // The start the model has when it is fitted by itself, before the earlier candidates'
    // values are taken over (see fits_from_own_start); only a candidate with nested models
    // can end below one.
    Checkpoint own_start;
    std::vector<double> own_start_lengths;
    const bool own_refit = !nested_rate_parts(rate_name).empty() && fits_from_own_start(tree);
    if (own_refit)
        factory->saveFit(own_start, own_start_lengths);
    bool rate_restored;
    MODEL_SELECTION_LOCK
    {
        factory->restoreCheckpoint();
        rate_restored = tree->getRate()->hasCheckpoint();
    }
    factory->setCheckpoint(&param_checkpoint);
    tree->setCheckpoint(&param_checkpoint);
    std::string result;
    double new_logl = 0.0;
    if (params.model_test_and_tree) {
        new_logl = search_candidate_tree(params, tree, getName());
        tree_len = tree->treeLength();
        this->tree = tree->getTreeString();
    } else {
        if (verbose_mode >= VB_MED)
            std::cout << "Optimizing model " << getName() << std::endl;
        tree->ensureNumberOfThreadsIsSet(&params);
        tree->initializeAllPartialLh();
        // the start the fit took, to tell whether it was the model's own
        Checkpoint start;
        std::vector<double> start_lengths;
        CandidateModel smaller;
        bool has_smaller;
        MODEL_SELECTION_LOCK
        has_smaller = smaller.restoreCheckpointRminus1(&info_checkpoint, *this);
        if (has_smaller) {
            // the k-1 model is a good start: its categories spread a little
            if (!rate_restored) {
                MODEL_SELECTION_LOCK
                tree->getRate()->initFromCatMinusOne(info_checkpoint, 1.0);
                if (verbose_mode >= VB_MED)
                    std::cout << tree->getRate()->name << " initialized from " << smaller.rate_name << std::endl;
            }
            if (own_refit)
                factory->saveFit(start, start_lengths);
            // the stored k-1 entry holds the preset part of the log-likelihood (the adapter
            // of protein candidates on codon data); the fit is compared on the same footing
            const double preset = logl;
            double factor = 1.0;
            for (int attempt = 0; attempt < 5; attempt++) {
                new_logl = factory->optimizeParameters(brlen_type, false, epsilon, 0.0001);
                tree_len = tree->treeLength();
                factory->saveCheckpoint();
                tree->PhyloTree::saveCheckpoint();
                if (preset + new_logl + epsilon > smaller.logl || attempt == 4)
                    break;
                factor *= 0.5;
                MODEL_SELECTION_LOCK
                tree->getRate()->initFromCatMinusOne(info_checkpoint, factor);
                std::cout << tree->getRate()->name << " reinitialized from " << smaller.rate_name << " with factor "
                          << factor << std::endl;
            }
            if (smaller.logl - 10 * epsilon > preset + new_logl)
                warn_worse(preset + new_logl, getName(), smaller.getName(), smaller.logl);
        } else {
            factory->setCheckpoint(&info_checkpoint);
            bool optimise_once = true;
            if (mixture_step == 1 || aln->seq_type != PML::SEQ_DNA) {
                MODEL_SELECTION_LOCK
                factory->initFromClassMinusOne(-1);
            } else {
                bool nested;
                MODEL_SELECTION_LOCK
                nested = factory->initFromNestedModel(nest_network);
                if (!nested && tree->getModel()->isMixture()) {
                    optimise_once = false;
                    std::string best;
                    double best_logl = 0.0;
                    bool has_best;
                    MODEL_SELECTION_LOCK
                    has_best = stored_best_logl(info_checkpoint, params.model_test_criterion, best, best_logl);
                    if (!has_best) {
                        // nothing to compare the start with: one optimisation, no flags
                        optimise_once = true;
                    } else {
                        double weight = 1.0 / tree->getModel()->getNMixtures();
                        for (int attempt = 0; attempt < 5; attempt++) {
                            MODEL_SELECTION_LOCK
                            factory->initFromClassMinusOne(weight);
                            new_logl = factory->optimizeParameters(brlen_type, false, epsilon, 0.0001);
                            if (new_logl + epsilon > best_logl || attempt == 4)
                                break;
                            if (attempt == 3) {
                                weight = 1e-10;
                            } else {
                                weight *= 0.5;
                                if (weight <= 0.01)
                                    weight = 1e-10;
                            }
                            if (attempt == 0) {
                                MODEL_SELECTION_LOCK
                                {
                                    info_checkpoint.startStruct("OptModel");
                                    info_checkpoint.putBool(getName() + ".UnreliableParam", true);
                                    info_checkpoint.endStruct();
                                }
                            }
                            std::cout << getName() << " reinitialized from " << best
                                      << " with initial weight: " << weight << std::endl;
                        }
                        if (best_logl - 10 * epsilon > new_logl)
                            warn_worse(new_logl, getName(), best, best_logl);
                    }
                }
            }
            if (own_refit)
                factory->saveFit(start, start_lengths);
            if (optimise_once)
                new_logl = factory->optimizeParameters(brlen_type, false, epsilon, 0.0001);
            tree_len = tree->treeLength();
            factory->setCheckpoint(&param_checkpoint);
            tree->setCheckpoint(&param_checkpoint);
            factory->saveCheckpoint();
            tree->PhyloTree::saveCheckpoint();
        }
        // Every candidate at least as good as each fitted model nested in it: below one, the
        // fit starts again from the fits of the nested models above it, the best first, then
        // from its own start.
        if (own_refit) {
            if (await_nested)
                await_nested();
            std::vector<std::pair<double, std::string>> nested;
            MODEL_SELECTION_LOCK
            nested = fitted_nested(info_checkpoint, *this);
            auto below = [&](double nested_logl) { return logl + new_logl + epsilon < nested_logl; };
            for (const auto &fit : nested) {
                if (!below(fit.first))
                    break;
                new_logl = fit_from_nested(tree, info_checkpoint, subst_name + fit.second, fit.second, new_logl,
                                           brlen_type, epsilon, tree_len);
            }
            if (!nested.empty() && below(nested.front().first) &&
                !(start == own_start && start_lengths == own_start_lengths))
                new_logl =
                    fit_from_own_start(tree, own_start, own_start_lengths, new_logl, brlen_type, epsilon, tree_len);
        }
        // A two-category FreeRate candidate tries the small fast class as the model fitted by
        // itself does, and its row keeps the better fit. The candidates after it start from the
        // fit made without that start, as before: from a fit in another optimum a later model
        // can end in a worse one of its own (JTT+R2 after WAG+R2 on puzzle_globin, 4 units).
        const double fast_logl = factory->optimizeFreeRateFromFastClass(brlen_type, epsilon, 0.0001, new_logl);
        if (fast_logl > new_logl + epsilon) {
            handed_on = std::make_shared<ModelCheckpoint>(param_checkpoint);
            new_logl = fast_logl;
            tree_len = tree->treeLength();
            factory->saveCheckpoint();
            tree->PhyloTree::saveCheckpoint();
        }
    }
    // the search may have replaced the tree (and with it the model factory)
    df += tree->getModelFactory()->getNParameters(brlen_type);
    logl += new_logl;
    result = tree->getTreeString();
    delete tree;
    return store_entry(info_checkpoint, result);
}

std::string CandidateModel::store_entry(ModelCheckpoint &info_checkpoint, const std::string &fitted_tree) {
    // the run compares the numbers as the model checkpoint keeps them: a resumed run reads
    // them back, and two equivalent models (JC and F81 with equal frequencies) must rank
    // there as they ranked here
    logl = std::stod(entry_number(logl));
    tree_len = std::stod(entry_number(tree_len));
    std::string entry = entry_number(logl) + " " + convertIntToString(df) + " " + entry_number(tree_len);
    if (!this->tree.empty())
        entry += " " + this->tree;
    MODEL_SELECTION_LOCK
    info_checkpoint.put(getName(), entry);
    return fitted_tree;
}

// ------------------------------------------------------------------ adapter

double computeAdapter(Alignment *codon_aln, Alignment *aa_aln, int &df) {
    const int nstates = codon_aln->num_states;
    std::vector<unsigned int> counts(nstates, 0);
    codon_aln->computeAbsoluteStateFreq(counts.data());
    double total = 0.0;
    for (unsigned int c : counts)
        total += c;
    std::vector<double> freq(nstates, 0.0);
    std::vector<int> amino(nstates, -1);
    std::vector<double> amino_sum(aa_aln->num_states, 0.0);
    for (int s = 0; s < nstates; s++) {
        freq[s] = total > 0 ? counts[s] / total : 0.0;
        const char letter = codon_aln->genetic_code[static_cast<int>(codon_aln->codon_table[s])];
        amino[s] = static_cast<int>(aa_aln->convertState(letter, PML::SEQ_PROTEIN));
        if (amino[s] >= 0 && amino[s] < aa_aln->num_states)
            amino_sum[amino[s]] += freq[s];
    }
    double logl = 0.0;
    int observed = 0;
    std::vector<bool> amino_seen(aa_aln->num_states, false);
    for (int s = 0; s < nstates; s++) {
        if (counts[s] == 0)
            continue;
        observed++;
        amino_seen[amino[s]] = true;
        logl += counts[s] * std::log(freq[s] / amino_sum[amino[s]]);
    }
    df = observed - static_cast<int>(std::count(amino_seen.begin(), amino_seen.end(), true));
    return logl;
}

// ------------------------------------------------------------------ category counts

bool expandCategoryCounts(int min_cats, int max_cats, StrVector &rates, std::vector<int> *flags) {
    bool expanded_any = false;
    for (const char *marker : CATEGORY_MARKERS) {
        for (size_t i = 0; i < rates.size(); i++) {
            const size_t pos = rates[i].find(marker);
            if (pos == std::string::npos || (pos + 2 < rates[i].size() && is_digit(rates[i][pos + 2])))
                continue;
            expanded_any = true;
            const std::string copy = rates[i];
            rates[i].insert(pos + 2, convertIntToString(min_cats));
            for (int k = min_cats + 1; k <= max_cats; k++) {
                std::string expanded = copy;
                expanded.insert(pos + 2, convertIntToString(k));
                const size_t at = i + k - min_cats;
                rates.insert(rates.begin() + at, expanded);
                if (flags)
                    flags->insert(flags->begin() + at, MF_WAITING);
            }
        }
    }
    return expanded_any;
}

// ------------------------------------------------------------------ nested models

bool isRateTypeNested(const std::string &code_a, const std::string &code_b) {
    if (code_a.size() != 6)
        outError("Incorrect DNA model rate type code: " + code_a);
    if (code_b.size() != 6)
        outError("Incorrect DNA model rate type code: " + code_b);
    for (int i = 0; i < 5; i++)
        for (int j = i; j < 6; j++)
            if (code_a[i] == code_a[j] && code_b[i] != code_b[j])
                return false;
    return true;
}

NestNetwork generateNestNetwork(StrVector model_names, StrVector freq_names) {
    struct ModelRecord {
        std::string full_name, listed_name, freq, rate_type;
    };
    std::vector<ModelRecord> records;
    for (const std::string &name : model_names) {
        std::string full_name, rate_type;
        StateFreqType def_freq;
        const std::string canonical = getDNAModelInfo(name, full_name, rate_type, def_freq);
        if (def_freq == FREQ_EQUAL) {
            records.push_back({canonical, name, "+FQ", rate_type});
            continue;
        }
        for (const std::string &freq : freq_names)
            records.push_back({canonical + freq, name, freq, rate_type});
    }
    StrVector upper_standard;
    for (int i = 0; i < dna_model_count; i++) {
        std::string upper = dna_model_names[i];
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        upper_standard.push_back(upper);
    }
    NestNetwork network, reached_of;
    for (size_t i = 0; i < records.size(); i++) {
        const ModelRecord &record = records[i];
        StrVector nested, reached;
        std::string listed = record.listed_name;
        std::transform(listed.begin(), listed.end(), listed.begin(), ::toupper);
        const bool standard = std::find(upper_standard.begin(), upper_standard.end(), listed) != upper_standard.end();
        // records with an unknown rate type (names outside the DNA table) have no place in
        // the network and are never compared
        if (i > 0 && standard && !record.rate_type.empty()) {
            const int k = static_cast<int>(network.size());
            for (int j = std::min<int>(k, static_cast<int>(i)) - 1; j >= 0; j--) {
                const ModelRecord &other = records[j];
                if (other.rate_type.empty())
                    continue;
                if (!(record.freq == "+FO" || record.freq == other.freq))
                    continue;
                if (!isRateTypeNested(record.rate_type, other.rate_type))
                    continue;
                if (std::find(reached.begin(), reached.end(), other.full_name) != reached.end())
                    continue;
                reached.push_back(other.full_name);
                const StrVector &further = reached_of[other.full_name];
                reached.insert(reached.end(), further.begin(), further.end());
                nested.push_back(other.full_name);
            }
        }
        network[record.full_name] = nested;
        reached_of[record.full_name] = reached;
    }
    return network;
}

// ------------------------------------------------------------------ generation

int CandidateModelSet::generate(Params &params, Alignment *aln, bool separate_rate, bool merge_phase) {
    const std::string subst_set = merge_phase ? params.merge_models : params.model_set;
    const bool auto_order = same_name_ignoring_case(subst_set, "AUTO");
    StrVector model_names;
    getModelSubst(aln->seq_type, aln->isStandardGeneticCode(), params.model_name, subst_set, params.model_subset,
                  params.model_test_and_tree_nonrev, model_names);
    if (model_names.empty())
        return 1;
    StrVector freq_names;
    getStateFreqs(aln->seq_type, params.state_freq_set, freq_names);
    if (!freq_names.empty()) {
        StrVector combined;
        for (const std::string &name : model_names)
            for (const std::string &freq : freq_names) {
                if (aln->seq_type == PML::SEQ_CODON) {
                    const bool mg = name.find("MG") != std::string::npos;
                    if (freq == "+F" && mg)
                        continue;
                    if (freq.empty()) {
                        PML::SeqType type;
                        if (detectSeqType(name.c_str(), type) != 2 || mg)
                            continue;
                    }
                }
                combined.push_back(aln->seq_type == PML::SEQ_DNA ? dnaCandidateSubst(name, freq) : name + freq);
            }
        model_names.swap(combined);
    }
    int max_cats = params.num_rate_cats;
    const std::string rate_set = merge_phase ? params.merge_rates : params.ratehet_set;
    StrVector rates;
    getRateHet(aln->seq_type, params.model_name, aln->invariant_site_fraction, rate_set, rates);
    for (const char *marker : CATEGORY_MARKERS)
        if (params.model_name.find(marker) != std::string::npos)
            rates.push_back(marker);
    std::vector<int> rate_flags(rates.size(), 0);
    if (expandCategoryCounts(params.min_rate_cats, params.max_rate_cats, rates, &rate_flags))
        max_cats = std::max(max_cats, params.max_rate_cats);
    ASSERT(rates.size() == rate_flags.size());
    const std::string pomo = aln->seq_type == PML::SEQ_POMO ? "+P" : "";
    if (separate_rate) {
        for (const std::string &name : model_names)
            push_back(CandidateModel(name, rates[0] + pomo, aln));
        for (const std::string &rate : rates)
            if (!rate.empty())
                push_back(CandidateModel("", rate + pomo, aln));
    } else if (auto_order) {
        for (size_t r = 0; r < rates.size(); r++)
            push_back(CandidateModel(model_names[0], rates[r] + pomo, aln, rate_flags[r]));
        for (size_t m = 1; m < model_names.size(); m++)
            push_back(CandidateModel(model_names[m], rates[0] + pomo, aln, rate_flags[0]));
        for (size_t m = 1; m < model_names.size(); m++)
            for (size_t r = 1; r < rates.size(); r++)
                push_back(CandidateModel(model_names[m], rates[r] + pomo, aln, rate_flags[r]));
    } else {
        for (const std::string &name : model_names)
            for (size_t r = 0; r < rates.size(); r++)
                push_back(CandidateModel(name, rates[r] + pomo, aln, rate_flags[r]));
    }
    if (params.model_extra_set) {
        for (const std::string &extra : split_model_list(params.model_extra_set))
            push_back(CandidateModel(extra, "", aln, MF_USER_ADDED));
    }
    return max_cats;
}

std::vector<Alignment *> CandidateModelSet::generateAcrossDataTypes(Params &params, Alignment *codon_aln,
                                                                    bool merge_phase, bool print) {
    generate(params, codon_aln, params.model_test_separate_rate, merge_phase);
    Alignment *aa_aln = codon_aln->convertCodonToAA();
    int adapter_df = 0;
    const double adapter_logl = computeAdapter(codon_aln, aa_aln, adapter_df);
    if (print)
        std::cout << "Adjusted LnL: " << adapter_logl << "  df: " << adapter_df << std::endl;
    const size_t first_protein = size();
    generate(params, aa_aln, params.model_test_separate_rate, merge_phase);
    for (size_t i = first_protein; i < size(); i++) {
        (*this)[i].logl = adapter_logl;
        (*this)[i].df = adapter_df;
    }
    Alignment *dna_aln = codon_aln->convertCodonToDNA();
    const size_t first_dna = size();
    generate(params, dna_aln, params.model_test_separate_rate, merge_phase);
    for (size_t i = first_dna; i < size(); i++)
        (*this)[i].setFlag(MF_SAMPLE_SIZE_TRIPLE);
    return {aa_aln, dna_aln};
}

// ------------------------------------------------------------------ pruning

void CandidateModelSet::computeGates(const Params &params, bool merge_phase, int &rate_gate, int &subst_gate) {
    const int n = static_cast<int>(size());
    const std::string &rate_set = merge_phase ? params.merge_rates : params.ratehet_set;
    const std::string &subst_set = merge_phase ? params.merge_models : params.model_set;
    rate_gate = n;
    subst_gate = n;
    if (n == 0)
        return;
    if (same_name_ignoring_case(rate_set, "AUTO")) {
        for (int i = 1; i < n; i++)
            if ((*this)[i].subst_name != (*this)[0].subst_name) {
                rate_gate = i - 1;
                break;
            }
    }
    if (same_name_ignoring_case(subst_set, "AUTO")) {
        for (int i = n - 1; i >= 0; i--)
            if ((*this)[i].rate_name == (*this)[0].rate_name) {
                subst_gate = i;
                break;
            }
    }
}

int CandidateModelSet::getLowerKModel(int i) {
    const std::string &rate = (*this)[i].rate_name;
    for (const char *marker : CATEGORY_MARKERS) {
        size_t pos = rate.find(marker);
        if (pos == std::string::npos)
            continue;
        const int count = convert_int(rate.substr(pos + 2).c_str());
        for (int j = i - 1; j >= 0; j--) {
            const std::string expected = rate.substr(0, pos + 2) + convertIntToString(count - (i - j));
            if ((*this)[j].rate_name != expected)
                break;
            if ((*this)[j].hasFlag(MF_DONE))
                return j;
        }
    }
    return -1;
}

int CandidateModelSet::getHigherKModel(int i) {
    const std::string &rate = (*this)[i].rate_name;
    for (const char *marker : CATEGORY_MARKERS) {
        size_t pos = rate.find(marker);
        if (pos == std::string::npos)
            continue;
        const int count = convert_int(rate.substr(pos + 2).c_str());
        if (i + 1 < static_cast<int>(size()) &&
            (*this)[i + 1].rate_name.find(std::string(marker) + convertIntToString(count + 1)) != std::string::npos)
            return i + 1;
    }
    return -1;
}

void CandidateModelSet::pruneCandidate(size_t i) {
    if (!(*this)[i].hasFlag(MF_USER_ADDED))
        (*this)[i].setFlag(MF_IGNORED);
}

void CandidateModelSet::filterRates(const ModelSelectionSettings &settings, int finished_model) {
    const double diff = settings.score_diff_thres;
    const int criterion = settings.model_test_criterion;
    if (diff < 0)
        return;
    ASSERT(finished_model >= 0);
    double best = DBL_MAX;
    for (int i = 0; i <= finished_model; i++) {
        const CandidateModel &model = (*this)[i];
        if (model.subst_name != (*this)[0].subst_name)
            continue;
        if (!model.hasFlag(MF_DONE) && !model.hasFlag(MF_IGNORED))
            return;
        if (model.hasFlag(MF_DONE))
            best = std::min(best, model.getScore(criterion));
    }
    StrVector accepted;
    for (int i = 0; i <= finished_model; i++)
        if ((*this)[i].getScore(criterion) <= best + diff)
            accepted.push_back((*this)[i].orig_rate_name);
    for (size_t i = finished_model + 1; i < size(); i++)
        if (std::find(accepted.begin(), accepted.end(), (*this)[i].orig_rate_name) == accepted.end())
            pruneCandidate(i);
}

void CandidateModelSet::filterSubst(const ModelSelectionSettings &settings, int finished_model) {
    const double diff = settings.score_diff_thres;
    const int criterion = settings.model_test_criterion;
    if (diff < 0)
        return;
    ASSERT(finished_model >= 0);
    double best = DBL_MAX;
    for (int i = 0; i <= finished_model; i++)
        if ((*this)[i].rate_name == (*this)[0].rate_name)
            best = std::min(best, (*this)[i].getScore(criterion));
    StrVector accepted;
    for (int i = 0; i <= finished_model; i++) {
        CandidateModel &model = (*this)[i];
        if (model.rate_name != (*this)[0].rate_name)
            continue;
        if (model.getScore(criterion) <= best + diff)
            accepted.push_back(model.orig_subst_name);
        else
            pruneCandidate(i);
    }
    for (size_t i = finished_model + 1; i < size(); i++)
        if (std::find(accepted.begin(), accepted.end(), (*this)[i].orig_subst_name) == accepted.end())
            pruneCandidate(i);
}

int CandidateModelSet::findDoneNamesake(int i) const {
    const std::string name = (*this)[i].getName();
    for (int j = 0; j < i; j++)
        if ((*this)[j].hasFlag(MF_DONE) && (*this)[j].getName() == name)
            return j;
    return -1;
}

int CandidateModelSet::getBestModelID(int criterion) {
    int best = -1;
    for (size_t i = 0; i < size(); i++) {
        if (!(*this)[i].hasFlag(MF_DONE))
            continue;
        if (best < 0 || (*this)[i].getScore(criterion) < (*this)[best].getScore(criterion))
            best = static_cast<int>(i);
    }
    return best;
}

int CandidateModelSet::getNextModel() {
    int next = -1;
    MODEL_SELECTION_LOCK
    {
        const int n = held_from >= 0 ? std::min<int>(held_from, static_cast<int>(size())) : static_cast<int>(size());
        const int unavailable = MF_IGNORED | MF_RUNNING | MF_WAITING | MF_DONE;
        if (n > 0) {
            // candidate 0's flags count too: an ignored or taken first candidate is skipped
            int start = last_taken < 0 ? 0 : (last_taken + 1) % n;
            int i = start;
            do {
                if (!((*this)[i].flags & unavailable)) {
                    next = i;
                    break;
                }
                i = (i + 1) % n;
            } while (i != start);
            if (next >= 0) {
                last_taken = next;
                (*this)[next].setFlag(MF_RUNNING);
            }
        }
    }
    return next;
}

// ------------------------------------------------------------------ console

void printCandidateRow(std::ostream &out, int index, const CandidateModel &model) {
    out.unsetf(std::ios::fixed);
    out << std::right << std::setw(3) << index + 1 << "  " << std::left << std::setw(13) << model.getName() << " ";
    out << std::fixed << std::setprecision(3) << std::left << std::setw(12) << -model.logl << " " << std::setw(3)
        << model.df << " " << std::setw(12) << model.AIC_score << " " << std::setw(12) << model.AICc_score << " "
        << model.BIC_score << std::endl;
}

namespace {

void print_test_header(Params &params, PhyloTree *tree, size_t count, int sample_size, bool with_epsilon) {
    std::cout << "Ostrel will test " << (with_epsilon ? "up to " : "") << count << " "
              << (params.modelomatic && tree->aln->seq_type == PML::SEQ_CODON ? "codon/AA/DNA"
                                                                               : getSeqTypeName(tree->aln->seq_type))
              << " models (sample size: " << sample_size;
    if (with_epsilon)
        std::cout << " epsilon: " << params.ostrel_epsilon;
    std::cout << ") ..." << std::endl;
}

const char *TABLE_HEADER = " No. Model         -LnL         df  AIC          AICc         BIC";

// The names of the done candidates in the order of their scores (equal scores in candidate
// order), joined by one blank.
std::string ranked_names(CandidateModelSet &set, const std::vector<double> &scores) {
    std::vector<int> order(scores.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] < scores[b]; });
    std::string list;
    for (int i : order) {
        if (scores[i] == DBL_MAX)
            break;
        if (!list.empty())
            list += " ";
        list += set[i].getName();
    }
    return list;
}

// --modelomatic on codon data compares codon, protein and DNA candidates.
bool across_data_types(const Params &params, PhyloTree *tree, const std::string &in_model_name) {
    return params.modelomatic && tree->aln->seq_type == PML::SEQ_CODON && in_model_name.empty();
}

// The tree takes the chosen candidate's alignment; the translated alignments that were not
// chosen are freed.
void adopt_best_alignment(PhyloTree *tree, Alignment *best_aln, const std::vector<Alignment *> &translated) {
    for (Alignment *aln : translated)
        if (aln != best_aln)
            delete aln;
    if (best_aln != tree->aln) {
        delete tree->aln;
        tree->setAlignment(best_aln);
    }
}

// The parameters outside "OptModel" are those the fits started from; the tree search must
// start from the chosen model's, so they go back there.
void restore_best_parameters(ModelCheckpoint &model_info, const CandidateModel &best) {
    ModelCheckpoint best_parameters;
    model_info.getSubCheckpoint(&best_parameters, std::string("OptModel") + CKP_SEP + best.getName());
    model_info.putSubCheckpoint(&best_parameters, "");
}

void store_best_models(ModelCheckpoint &model_info, CandidateModelSet &set, const int best_index[3]) {
    for (int c = 0; c < 3; c++) {
        model_info.put("best_model_" + criterionName(c), set[best_index[c]].getName());
        model_info.put("best_score_" + criterionName(c), set[best_index[c]].getScore(c));
    }
}

} // namespace

// ------------------------------------------------------------------ sequential testing

void CandidateModelSet::ignoreHigherCounts(int i) {
    // Evaluation renames a candidate to its normalised name (JC+FQ+R3 becomes JC+R3); the
    // candidates still waiting carry their generated names, so the run of category counts
    // is recognised by those.
    const std::string name = (*this)[i].generatedName();
    for (const char *marker : CATEGORY_MARKERS) {
        const size_t at = name.find(marker);
        if (at == std::string::npos)
            continue;
        const std::string prefix = name.substr(0, at + 2);
        for (size_t j = i + 1; j < size() && starts_with((*this)[j].generatedName(), prefix); j++)
            pruneCandidate(j);
        return;
    }
}

CandidateModel CandidateModelSet::test(Params &params, const ModelSelectionSettings &settings, PhyloTree *tree,
                                       ModelCheckpoint &model_info,
                                       ModelsBlock *models_block, int num_threads, int brlen_type,
                                       const std::string &set_name, const std::string &in_model_name,
                                       bool merge_phase, bool build_candidates) {
    tree->setParams(&params);
    std::vector<Alignment *> translated;
    if (build_candidates) {
        // a whole alignment only: a partition keeps its data type within its scheme
        if (set_name.empty() && across_data_types(params, tree, in_model_name))
            translated = generateAcrossDataTypes(params, tree->aln, merge_phase, true);
        else if (!in_model_name.empty())
            push_back(CandidateModel(in_model_name, "", tree->aln));
        else
            generate(params, tree->aln, params.model_test_separate_rate, merge_phase);
    }
    Alignment *best_aln = tree->aln;
    const int sample_size = params.model_test_sample_size ? params.model_test_sample_size : tree->aln->getNSite();
    if (!translated.empty())
        model_info.put("sample_size", sample_size);
    if (set_name.empty()) {
        print_test_header(params, tree, size(), sample_size, true);
        if (!params.model_test_and_tree)
            std::cout << TABLE_HEADER << std::endl;
    }
    std::string best_tree[3];
    model_info.getString("best_tree_AIC", best_tree[0]);
    model_info.getString("best_tree_AICc", best_tree[1]);
    model_info.getString("best_tree_BIC", best_tree[2]);
    double best_score[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
    int best_index[3] = {-1, -1, -1};
    const int criterion = settings.model_test_criterion;
    int rate_gate, subst_gate;
    computeGates(params, merge_phase, rate_gate, subst_gate);
    std::vector<double> scores;
    int first_best_subst = -2;
    const std::string fit_start = selectionStartTree(model_info);
    for (int i = 0; i < static_cast<int>(size()); i++) {
        if (i == rate_gate + 1)
            filterRates(settings, rate_gate);
        if (i == subst_gate + 1)
            filterSubst(settings, subst_gate);
        CandidateModel &model = (*this)[i];
        if (model.hasFlag(MF_IGNORED)) {
            scores.push_back(DBL_MAX);
            continue;
        }
        if (model.subst_name.empty()) {
            if (first_best_subst == -2)
                first_best_subst = best_index[criterion];
            if (first_best_subst >= 0)
                model.subst_name = (*this)[first_best_subst].subst_name;
        }
        model.set_name = set_name;
        model.nest_network = nest_network;
        model.sync_point = sync_point;
        model.fit_store = &model_info;
        model.fit_start_tree = fit_start;
        ModelCheckpoint param_checkpoint;
        std::string fitted_tree = model.evaluate(params, model_info, param_checkpoint, models_block, num_threads,
                                                 brlen_type);
        model.sync_point = nullptr;
        if (findDoneNamesake(i) >= 0) {
            // the same model under another request (JC+F+R3 is JC+R3), and so are its higher
            // counts: each is fitted already or was left out with its namesake
            model.setFlag(MF_IGNORED);
            scores.push_back(DBL_MAX);
            ignoreHigherCounts(i);
            continue;
        }
        model.computeICScores(sample_size);
        model.setFlag(MF_DONE);
        CandidateModel smaller;
        bool worse_than_smaller = false;
        if (smaller.restoreCheckpointRminus1(&model_info, model)) {
            smaller.computeICScores(sample_size);
            worse_than_smaller = model.getScore(criterion) > smaller.getScore(criterion);
        }
        model_info.putSubCheckpoint(model.handed_on ? model.handed_on.get() : &param_checkpoint, "");
        bool best_changed = false;
        for (int c = 0; c < 3; c++) {
            if (model.getScore(c) < best_score[c]) {
                best_score[c] = model.getScore(c);
                best_index[c] = i;
                if (!fitted_tree.empty())
                    best_tree[c] = fitted_tree;
                if (c == criterion) {
                    best_aln = model.aln;
                    best_changed = true;
                }
            }
        }
        model_info.startStruct("OptModel");
        model_info.putSubCheckpoint(&param_checkpoint, model.getName());
        model_info.endStruct();
        if (keep_best_per_class && best_changed)
            model_info.putSubCheckpoint(&param_checkpoint, "BestOfTheKClass");
        scores.push_back(model.getScore(criterion));
        model_info.put("best_tree_AIC", best_tree[0]);
        model_info.put("best_tree_AICc", best_tree[1]);
        model_info.put("best_tree_BIC", best_tree[2]);
        model_info.dump();
        if (set_name.empty())
            printCandidateRow(std::cout, i, model);
        if (worse_than_smaller)
            ignoreHigherCounts(i);
    }
    ASSERT(scores.size() == size());
    if (best_index[criterion] < 0)
        outError("No models were examined! Please check messages above");
    model_info.putBestModelList(criterion, ranked_names(*this, scores));
    store_best_models(model_info, *this, best_index);
    // those outside "OptModel" are the last fitted candidate's, which started the next fits
    restore_best_parameters(model_info, (*this)[best_index[criterion]]);
    model_info.dump();
    adopt_best_alignment(tree, best_aln, translated);
    std::string chosen_tree;
    if (model_info.getBestTree(criterion, chosen_tree) && !chosen_tree.empty())
        tree->readTreeString(chosen_tree);
    return (*this)[best_index[criterion]];
}

// ------------------------------------------------------------------ parallel testing

namespace {

// One candidate of the parallel loop: what its fit wrote into the checkpoint it started from
// (its entry among them), the fitted parameters, and the candidate whose fit it started from.
struct ParallelFit {
    ModelCheckpoint written;
    ModelCheckpoint parameters;
    int lower = -1;
    bool finished = false;
    // the fitted model's name
    std::string name;
};

// The entries of after that before lacks or holds with another value.
void collect_written(const Checkpoint &before, const Checkpoint &after, Checkpoint &written) {
    for (const auto &entry : after) {
        auto found = before.find(entry.first);
        if (found == before.end() || found->second != entry.second)
            written[entry.first] = entry.second;
    }
}

// The first index behind a filter gate whose filter has not run, or -1.
int first_held(int rate_gate, bool rate_done, int subst_gate, bool subst_done, int n) {
    int held = -1;
    if (!rate_done && rate_gate + 1 < n)
        held = rate_gate + 1;
    if (!subst_done && subst_gate + 1 < n && (held < 0 || subst_gate + 1 < held))
        held = subst_gate + 1;
    return held;
}

} // namespace

std::vector<int> CandidateModelSet::earlierNested(int i) {
    const CandidateModel &model = (*this)[i];
    const StrVector parts = nested_rate_parts(model.orig_rate_name);
    std::vector<int> nested;
    for (int j = 0; j < i; j++)
        if ((*this)[j].orig_subst_name == model.orig_subst_name && (*this)[j].aln == model.aln &&
            std::find(parts.begin(), parts.end(), (*this)[j].orig_rate_name) != parts.end())
            nested.push_back(j);
    return nested;
}

CandidateModel CandidateModelSet::evaluateAll(Params &params, const ModelSelectionSettings &settings, PhyloTree *tree,
                                              ModelCheckpoint &model_info,
                                              ModelsBlock *models_block, int num_threads, int brlen_type,
                                              const std::string &in_model_name, bool merge_phase, bool write_info) {
    tree->setParams(&params);
    std::vector<Alignment *> translated;
    if (across_data_types(params, tree, in_model_name))
        translated = generateAcrossDataTypes(params, tree->aln, merge_phase, write_info);
    else if (!in_model_name.empty())
        push_back(CandidateModel(in_model_name, "", tree->aln));
    else
        generate(params, tree->aln, params.model_test_separate_rate, merge_phase);
    // scored on the sample size of the loop without threads (-ms, else the alignment's sites)
    const int sample_size = params.model_test_sample_size ? params.model_test_sample_size : tree->aln->getNSite();
    if (write_info) {
        print_test_header(params, tree, size(), sample_size, false);
        std::cout << TABLE_HEADER << std::endl;
    }
    if (!translated.empty())
        model_info.put("sample_size", sample_size);
    const int n = static_cast<int>(size());
    int rate_gate, subst_gate;
    computeGates(params, merge_phase, rate_gate, subst_gate);
    bool rate_filtered = false, subst_filtered = false;
    held_from = first_held(rate_gate, rate_filtered, subst_gate, subst_filtered, n);
    const int criterion = settings.model_test_criterion;
    // The result must not depend on which thread finishes first, nor on the thread count.
    // So a fit starts from the model checkpoint as it is now (the fast tree; in a resumed run
    // also the stored fits), a higher category count from the fit of the count below; the
    // fits are taken over in candidate order, and the filters run at their gates with every
    // candidate before the gate taken over and none behind it handed out, as in the
    // sequential loop.
    const std::string fit_start = selectionStartTree(model_info);
    ModelCheckpoint loop_start;
    loop_start.putSubCheckpoint(&model_info, "");
    std::vector<ParallelFit> fits(n);
    int next_commit = 0;
    // whether every lower count of candidate i's run is fitted or left out for good
    auto lower_counts_settled = [&](int i) {
        for (int j = i - 1; j >= 0 && getHigherKModel(j) == j + 1; j--) {
            if (fits[j].finished)
                return true;
            if (!(*this)[j].hasFlag(MF_IGNORED) || (*this)[j].hasFlag(MF_RUNNING))
                return false;
        }
        return true;
    };
    // a count whose lower count will never be fitted need not wait for it; it waits for the
    // counts below that one, so that it starts from the same fit whoever finishes first
    auto release_after_ignored = [&]() {
        for (int i = 1; i < n; i++)
            if ((*this)[i].hasFlag(MF_WAITING) && (*this)[i - 1].hasFlag(MF_IGNORED) && lower_counts_settled(i))
                (*this)[i].flags &= ~MF_WAITING;
    };
    // takes over, in candidate order, every fit that is finished (under the lock)
    auto take_over = [&]() {
        while (next_commit < n) {
            const int c = next_commit;
            CandidateModel &model = (*this)[c];
            if (!model.hasFlag(MF_IGNORED)) {
                if (!fits[c].finished)
                    break;
                if (findDoneNamesake(c) >= 0) {
                    // the same model under another request, and so are its higher counts
                    model.setFlag(MF_IGNORED);
                    ignoreHigherCounts(c);
                } else {
                    // a stored fit wrote nothing: its entry is the stored one
                    std::string entry;
                    if (!fits[c].written.getString(model.getName(), entry))
                        loop_start.getString(model.getName(), entry);
                    model_info.put(model.getName(), entry);
                    model_info.startStruct("OptModel");
                    model_info.putSubCheckpoint(&fits[c].parameters, model.getName());
                    model_info.endStruct();
                    model_info.dump();
                    if (write_info)
                        printCandidateRow(std::cout, c, model);
                }
            }
            if (model.hasFlag(MF_IGNORED))
                model.flags &= ~MF_DONE; // left out before it was taken over: not a result
            next_commit++;
            if (next_commit == rate_gate + 1 && next_commit < n) {
                filterRates(settings, rate_gate);
                rate_filtered = true;
            }
            if (next_commit == subst_gate + 1 && next_commit < n) {
                filterSubst(settings, subst_gate);
                subst_filtered = true;
            }
            held_from = first_held(rate_gate, rate_filtered, subst_gate, subst_filtered, n);
            release_after_ignored();
        }
    };
    // each thread fits one candidate at a time on a tree of its own, with one thread inside
    // the likelihood
    const int candidate_threads = std::max(1, num_threads);
#pragma omp parallel num_threads(candidate_threads)
    {
        while (true) {
            bool busy = false;
            MODEL_SELECTION_LOCK
            for (int i = 0; i < n && !busy; i++)
                busy = (*this)[i].hasFlag(MF_RUNNING) && !fits[i].finished;
            const int b = getNextModel();
            if (b < 0) {
                // a fit still running may release a higher count or open a gate
                if (!busy)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            CandidateModel fitted;
            ParallelFit &fit = fits[b];
            // the start: the loop's, then what each fit of the lower counts wrote and fitted,
            // the lowest first (each of them is finished before the next count is handed out)
            ModelCheckpoint start;
            start.putSubCheckpoint(&loop_start, "");
            MODEL_SELECTION_LOCK
            {
                fitted = (*this)[b];
                fit.lower = getLowerKModel(b);
                std::vector<int> chain;
                for (int j = fit.lower; j >= 0; j = fits[j].lower)
                    chain.push_back(j);
                for (auto j = chain.rbegin(); j != chain.rend(); ++j) {
                    start.putSubCheckpoint(&fits[*j].written, "");
                    start.putSubCheckpoint(&fits[*j].parameters, "");
                }
            }
            fitted.set_name = fitted.aln->name;
            fitted.fit_store = &model_info;
            fitted.fit_start_tree = fit_start;
            // Before the fit is compared with the candidates nested in it, they are finished
            // (they come earlier in the set) and their fits are put into its start; what is put
            // there is taken out again, so that the fit's own writes stay as without them.
            std::vector<std::string> lent;
            fitted.await_nested = [&, b]() {
                const std::vector<int> needed = earlierNested(b);
                for (;;) {
                    bool ready = true;
                    MODEL_SELECTION_LOCK
                    {
                        for (int j : needed)
                            ready = ready && (fits[j].finished || ((*this)[j].hasFlag(MF_IGNORED) &&
                                                                   !(*this)[j].hasFlag(MF_RUNNING)));
                        for (size_t k = 0; ready && k < needed.size(); k++) {
                            ParallelFit &other = fits[needed[k]];
                            if (!other.finished)
                                continue;
                            std::string entry;
                            if (other.written.getString(other.name, entry) || loop_start.getString(other.name, entry)) {
                                start.put(other.name, entry);
                                lent.push_back(other.name);
                            }
                            const std::string prefix = std::string("OptModel") + CKP_SEP + other.name + CKP_SEP;
                            for (const auto &value : other.parameters) {
                                start[prefix + value.first] = value.second;
                                lent.push_back(prefix + value.first);
                            }
                        }
                    }
                    if (ready)
                        return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            };
            int single = 1;
            const ModelCheckpoint before = start;
            const std::string fitted_tree =
                fitted.evaluate(params, start, fit.parameters, models_block, single, brlen_type);
            fitted.await_nested = nullptr;
            for (const std::string &key : lent) {
                auto was = before.find(key);
                if (was == before.end())
                    start.erase(key);
                else
                    start[key] = was->second;
            }
            collect_written(before, start, fit.written);
            if (fitted_tree.empty()) {
                // stored by an earlier run: its parameters were kept with it
                start.getSubCheckpoint(&fit.parameters, std::string("OptModel") + CKP_SEP + fitted.getName());
            }
            MODEL_SELECTION_LOCK
            {
                fit.name = fitted.getName();
                fit.finished = true;
                CandidateModel &model = (*this)[b];
                if (b >= next_commit) {
                    fitted.flags = model.flags | MF_DONE;
                    model = fitted;
                    model.computeICScores(sample_size);
                    const int lower = getLowerKModel(b);
                    if (lower >= 0 && model.getScore(criterion) > (*this)[lower].getScore(criterion)) {
                        // a candidate worse than its k-1 neighbour ends its run of category counts
                        for (int j = getHigherKModel(b); j >= 0; j = getHigherKModel(j))
                            pruneCandidate(j);
                    } else {
                        // the next count waits for this one
                        const int higher = getHigherKModel(b);
                        if (higher >= 0)
                            (*this)[higher].flags &= ~MF_WAITING;
                    }
                }
                release_after_ignored();
                take_over();
            }
        }
    }
    // every candidate was taken over or left out: none waits for a count that never came
    ASSERT(next_commit == n);
    held_from = -1;
    int best_index[3];
    for (int c = 0; c < 3; c++)
        best_index[c] = getBestModelID(c);
    if (best_index[0] < 0)
        outError("No models were examined! Please check messages above");
    store_best_models(model_info, *this, best_index);
    std::vector<double> scores;
    for (const CandidateModel &model : *this)
        scores.push_back(model.hasFlag(MF_DONE) ? model.getScore(criterion) : DBL_MAX);
    model_info.putBestModelList(criterion, ranked_names(*this, scores));
    const int best = getBestModelID(criterion);
    restore_best_parameters(model_info, (*this)[best]);
    model_info.dump();
    adopt_best_alignment(tree, (*this)[best].aln, translated);
    return (*this)[best];
}
