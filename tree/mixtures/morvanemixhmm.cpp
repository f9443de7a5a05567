// The tree mixture as a hidden Markov model over the sites: emissions from the member trees,
// the HMM objective, its E-step and the optimisation modes of a "+T" run.
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/mixtures/morvanemix.h"
#include "utils/checkpoint.h"
#include "utils/outputfile.h"
#include "utils/tools.h"

namespace {
// The position in this array is the site type code that setSiteTypes assigns: 0, 1 or 2.
// ModelHmmTm builds its matrix titles from these names, so reordering them would mislabel the
// printed matrices.
const std::string SITE_TYPE_NAMES[3] = {"parsimony informatic", "invariant", "uninformatic"};
}

// The site types are ready after construction, but hmm stays empty until initializeModel. Until
// then computeLikelihood and objectiveParameters fall back to the base class.
MorvaneTreeMixHmm::MorvaneTreeMixHmm(Params &params, Alignment *alignment) : MorvaneTreeMix(params, alignment) {
    setSiteTypes();
}

// Whether a pattern is informative depends on the sequences present, so the types are derived
// again after a removal. This has to happen before initializeTransitModel, because ModelHmmTm
// reads the types once, in its constructor.
int MorvaneTreeMixHmm::removeIdenticalSeqs(Params &params) {
    const int removed = MorvaneTreeMix::removeIdenticalSeqs(params);
    if (removed > 0)
        setSiteTypes();
    return removed;
}

// The substring test accepts "hmm", "hmm2mast" and "mast2hmm". It does not accept "hmast", which
// runs only the MAST loop.
bool MorvaneTreeMixHmm::isHMM() {
    // the HMM's result files belong to runs that fit the HMM
    const Params &settings = mixSettings();
    return settings.treemix_hmm || settings.treemix_optimize_method.find("hmm") != std::string::npos;
}

// The number of trees is part of the struct name, so runs with different numbers of trees do not
// read each other's entries.
void MorvaneTreeMixHmm::startCheckpoint() {
    getCheckpoint()->startStruct("MorvaneTreeMixHmm" + std::to_string(size()));
}

// Gives each site the type of its alignment pattern. Type 2 is the default, and a site keeps it
// when its pattern is neither informative nor constant or invariant.
void MorvaneTreeMixHmm::setSiteTypes() {
    const int nsite = aln->getNSite();
    site_types.assign(nsite, 2);
    for (int s = 0; s < nsite; s++) {
        const Pattern &pattern = aln->at(aln->site_to_pattern[s]);
        if (pattern.isInformative())
            site_types[s] = 0;
        else if (pattern.isConst() || pattern.isInvariant())
            site_types[s] = 1;
    }
}

// The base class goes first, since the number of trees and the branch groups may depend on its
// work. The groups are computed here only if they are still empty, and the transition model comes
// last because it is sized by ntree.
void MorvaneTreeMixHmm::initializeModel(Params &params, std::string model_name, ModelsBlock *models_block) {
    MorvaneTreeMix::initializeModel(params, model_name, models_block);
    if (branch_groups.empty())
        computeBranchID();
    if (verbose_mode >= VB_MED) {
        std::cout << "Branch Group:" << std::endl;
        for (size_t i = 0; i < branch_groups.size(); i++) {
            std::cout << "  Grp " << i << std::endl;
            if (branch_groups[i].empty())
                continue;
            std::cout << "    ";
            for (size_t j = 0; j < branch_groups[i].size(); j++)
                std::cout << (j ? ", " : "") << branch_groups[i][j];
            std::cout << std::endl;
        }
    }
    initializeTransitModel(params);
}

// Builds a fresh PhyloHmm and the transition model it uses. If both options are set, the site-type
// model wins over the general one. A second call drops the earlier HMM together with its model and
// all fitted probabilities.
void MorvaneTreeMixHmm::initializeTransitModel(Params &params) {
    // the number of trees is final only after the model string
    hmm.reset(new PhyloHmm(aln->getNSite(), static_cast<int>(ntree)));
    ModelHmm *model;
    if (params.hmm_tree_model)
        model = new ModelHmmTm(static_cast<int>(ntree), 3, site_types.data(), aln->getNSite(), SITE_TYPE_NAMES);
    else if (params.hmm_gamma_model)
        model = new ModelHmmGm(static_cast<int>(ntree));
    else
        model = new ModelHmm(static_cast<int>(ntree));
    // This is the floor that the EM updates put under the staying probability. It does not affect
    // the starting matrix.
    model->min_same_cat = params.hmm_min_stran;
    model->initialize_transitLog();
    // The two objects point at each other: the model runs the HMM's recursions to score itself,
    // and the HMM asks the model for its matrices. The HMM owns the model and deletes it in its
    // destructor.
    model->setPhyloHmm(hmm.get());
    hmm->model_hmm = model;
}

// Fills the HMM's emissions, one log-likelihood per site and tree. Every HMM pass reads these
// stored values, so this must run again after any change to branch lengths, models or rates.
void MorvaneTreeMixHmm::computeLogLikelihoodSiteTree() {
    if (site_rate_given && site_rates_linked)
        storeTree0RHAS();
    for (size_t t = 0; t < ntree; t++)
        evaluateMemberTree(static_cast<int>(t), true);
    const int nsite = hmm->nsite;
    for (int s = 0; s < nsite; s++) {
        const size_t p = static_cast<size_t>(aln->site_to_pattern[s]);
        // Trees are computed per pattern and then spread over the sites, so sites with the same
        // pattern get the same emissions. The source is laid out tree by tree: with 100 patterns,
        // tree 2 and pattern 7 are at index 207.
        for (size_t t = 0; t < ntree; t++)
            hmm->emission(s, static_cast<int>(t)) = tree_ptn_lh[t * npattern + p];
    }
}

// The objective member decides which likelihood the optimisers see. In HMM mode both arguments are
// ignored, so pattern_lh is not filled.
double MorvaneTreeMixHmm::computeLikelihood(double *pattern_lh, bool save_log_value) {
    if (objective == OBJECTIVE_MAST || !hmm)
        return MorvaneTreeMix::computeLikelihood(pattern_lh, save_log_value);
    computeLogLikelihoodSiteTree();
    return hmm->computeBackLike();
}

// The E-step of the HMM. Each tree's pattern counts become the sum of its posterior probabilities
// over the sites with that pattern. If a pattern occurs at two sites where tree 0 has 0.9 and 0.4,
// tree 0 gets a count of 1.3 and, with two trees, tree 1 gets 0.7.
void MorvaneTreeMixHmm::computeHmmFreqArray() {
    computeLogLikelihoodSiteTree();
    hmm->computeMarginalProb();
    for (size_t t = 0; t < ntree; t++) {
        MorvaneTree *member = at(t);
        member->initializeAllPartialLh();
        member->computePtnFreq(); // marks the counts as set, so that they are not reset
        for (size_t p = 0; p < npattern; p++)
            member->ptn_freq[p] = 0.0;
        for (int s = 0; s < hmm->nsite; s++)
            member->ptn_freq[aln->site_to_pattern[s]] += hmm->marginal_prob[static_cast<size_t>(s) * ntree + t];
    }
    // Records that the trees now carry fractional counts. The fitting code calls
    // useAlignmentCounts before it needs a likelihood over the real counts.
    expected_counts = true;
}

// Turns the fitted HMM into mixture weights: a tree's weight is its mean posterior over the sites.
// Posteriors of 0.9, 0.8, 0.1 and 0.2 at four sites sum to 2.0 and give a weight of 0.5.
void MorvaneTreeMixHmm::setWeightToMarginalProb() {
    computeLogLikelihoodSiteTree();
    hmm->computeMarginalProb();
    double total = 0.0;
    for (size_t t = 0; t < ntree; t++) {
        weights[t] = 0.0;
        for (int s = 0; s < hmm->nsite; s++)
            weights[t] += hmm->marginal_prob[static_cast<size_t>(s) * ntree + t];
        total += weights[t];
    }
    for (double &w : weights)
        w /= total;
    checkWeightGrp();
    // The logs are taken after checkWeightGrp so that they match the weights it leaves behind.
    for (size_t t = 0; t < ntree; t++)
        weight_logs[t] = std::log(weights[t]);
}

int MorvaneTreeMixHmm::getNParameters() { return MorvaneTreeMix::getNParameters(); }

// Counts the free parameters of the current objective, so the answer changes with the objective
// member. The initial probabilities sum to one, which leaves ntree - 1 of them free: 2 for three
// trees.
int MorvaneTreeMixHmm::objectiveParameters(bool itemised) {
    if (objective == OBJECTIVE_MAST || !hmm)
        return MorvaneTreeMix::objectiveParameters(itemised);
    const int transition = hmm->model_hmm->getNParameters();
    const int initial = static_cast<int>(ntree) - 1;
    if (itemised)
        std::cout << " transition matrix : " << transition << std::endl
                  << " probability array : " << initial << std::endl;
    return transition + initial;
}

// Needs an HMM, so initializeModel must have run. The fixed notation with five decimals stays set
// on the stream and also shapes the score printed last. That score is the one stored by
// optimizeModelParamHMM.
void MorvaneTreeMixHmm::showParameters(std::ostream &out) {
    hmm->model_hmm->showParameters(out);
    out << std::endl << "Estimated HMM probabilities :" << std::endl;
    out << std::fixed << std::setprecision(5);
    for (size_t t = 0; t < ntree; t++)
        out << (t ? "\t" : "") << hmm->prob[t];
    out << std::endl << std::endl;
    out << "BEST HMM SCORE FOUND :" << hmm->best_score << std::endl;
}

// Writes the parameters and the most probable path of trees along the sites. The emissions are
// computed again first, because the path is found from them and the trees may have changed since
// the last pass.
bool MorvaneTreeMixHmm::printResults(const std::string &file_name, int type, int *counts) {
    std::ofstream out;
    open_output_stream(out, file_name);
    if (!out.is_open())
        return false;
    showParameters(out);
    out << std::endl;
    // The objective is switched only while the emissions are computed and is then put back, so
    // printing does not change what later likelihood calls return.
    const int saved_objective = objective;
    objective = OBJECTIVE_HMM;
    computeLogLikelihoodSiteTree();
    objective = saved_objective;
    hmm->showSiteCatMaxLike(out, type, counts);
    out.close();
    // Closing flushes the buffer and sets the fail bit on an error, so a write that fails at the
    // very end is reported too.
    return static_cast<bool>(out);
}

// Refreshes the emissions, then lets computeMarginalProb write the table while it fills
// marginal_prob. The result is false if the file cannot be opened or a write fails.
bool MorvaneTreeMixHmm::printMarginalProb(const std::string &file_name) {
    std::ofstream out;
    open_output_stream(out, file_name);
    if (!out.is_open())
        return false;
    computeLogLikelihoodSiteTree();
    hmm->computeMarginalProb(&out);
    out.close();
    return static_cast<bool>(out);
}

// Gives all branches of a group one common length, the mean of their current lengths. A member g
// encodes tree and branch as tree * nbranch + branch: with 7 branches per tree, 16 is branch 2 of
// tree 2.
void MorvaneTreeMixHmm::setAvgLenEachBranchGrp() {
    const Params &settings = mixSettings();
    getBranchLengths(branch_lens);
    for (const std::vector<int> &group : branch_groups) {
        if (group.empty())
            continue;
        double sum = 0.0;
        // Lengths below the minimum count as the minimum, so the mean cannot fall below it either.
        for (int g : group)
            sum += std::max(branch_lens[g / nbranch][g % nbranch], settings.min_branch_length);
        for (int g : group)
            branch_lens[g / nbranch][g % nbranch] = sum / group.size();
    }
    setBranchLengths(branch_lens);
}

// Supplies the starting length for the group in optimBranchGrp. Only the first member is read,
// which stands for the group as long as its branches share one length. A missing or empty group,
// or an index out of range, gives a message and 0.
double MorvaneTreeMixHmm::setSingleVariable() {
    const int ndim = optimBranchGrp >= 0 && optimBranchGrp < static_cast<int>(branch_groups.size())
                         ? static_cast<int>(branch_groups[optimBranchGrp].size())
                         : 0;
    if (ndim == 0) {
        std::cout << "[MorvaneTreeMixHmm::setSingleVariable] Error occurs! ndim = " << ndim << std::endl;
        return 0.0;
    }
    getBranchLengths(branch_lens);
    const int g = branch_groups[optimBranchGrp][0];
    const size_t t = static_cast<size_t>(g) / nbranch, b = static_cast<size_t>(g) % nbranch;
    if (t >= branch_lens.size() || b >= branch_lens[t].size()) {
        std::cout << "[MorvaneTreeMixHmm::setSingleVariable] Error occurs! treeidx = " << t << ", branchidx = " << b
                  << std::endl;
        return 0.0;
    }
    return branch_lens[t][b];
}

// Writes x to every branch of the current group and passes the lengths on to the trees. A member
// with an index out of range is reported and skipped, while the others are still set.
void MorvaneTreeMixHmm::getSingleVariable(double x) {
    const int ndim = optimBranchGrp >= 0 && optimBranchGrp < static_cast<int>(branch_groups.size())
                         ? static_cast<int>(branch_groups[optimBranchGrp].size())
                         : 0;
    if (ndim == 0) {
        std::cout << "[MorvaneTreeMixHmm::getSingleVariable] Error occurs! ndim = " << ndim << std::endl;
        return;
    }
    getBranchLengths(branch_lens);
    for (int g : branch_groups[optimBranchGrp]) {
        const size_t t = static_cast<size_t>(g) / nbranch, b = static_cast<size_t>(g) % nbranch;
        if (t >= branch_lens.size() || b >= branch_lens[t].size()) {
            std::cout << "[MorvaneTreeMixHmm::getSingleVariable] Error occurs! treeidx = " << t
                      << ", branchidx = " << b << std::endl;
            continue;
        }
        branch_lens[t][b] = x;
    }
    setBranchLengths(branch_lens);
}

// The target of the one-dimensional minimiser. A negative optimBranchGrp means that no group is
// being fitted and the call belongs to the base class. Otherwise the sign is flipped, because the
// minimiser looks for the lowest value.
double MorvaneTreeMixHmm::computeFunction(double x) {
    if (optimBranchGrp < 0)
        return MorvaneTreeMix::computeFunction(x);
    getSingleVariable(x);
    return -computeLikelihood();
}

// Fits the shared length of one group with all else held fixed. optimBranchGrp is set for the
// duration, since computeFunction and both variable methods read it.
double MorvaneTreeMixHmm::optimizeBranchGroup(int group, double gradient_epsilon) {
    const Params &settings = mixSettings();
    optimBranchGrp = group;
    const double x0 = setSingleVariable();
    double fx, ferror;
    const double x = minimizeOneDimen(settings.min_branch_length, x0, settings.max_branch_length, gradient_epsilon,
                                      &fx, &ferror);
    // The last length the minimiser tried need not be the best one, so the best is written back.
    // This must come before optimBranchGrp is cleared, or there would be no group to write to.
    getSingleVariable(x);
    if (verbose_mode >= VB_MED) {
        std::cout.precision(10);
        std::cout << "branchgrp:" << group << "; len:" << x0 << "->" << x << "; ndim:" << branch_groups[group].size()
                  << std::endl;
    }
    optimBranchGrp = -1;
    return computeLikelihood();
}

// Takes the groups one after another, each with its own one-dimensional search, and repeats the
// pass while it still pays off. It works for either objective, because the score comes from
// computeLikelihood.
double MorvaneTreeMixHmm::optimizeAllBranchLensByBFGS(double gradient_epsilon, double logl_epsilon, int max_steps) {
    getBranchLengths(branch_lens);
    double logl = computeLikelihood();
    if (branch_groups.empty())
        return logl;
    const char *line = objective == OBJECTIVE_HMM ? ".. Current HMM log-likelihood: " : ".. Current MAST log-likelihood: ";
    double x = logl;
    for (int pass = 1;; pass++) {
        for (size_t i = 0; i < branch_groups.size(); i++) {
            x = optimizeBranchGroup(static_cast<int>(i), gradient_epsilon);
            std::cout << line << x << std::endl;
        }
        // Written as a negated test so that a NaN score also ends the loop. With an epsilon of
        // 0.01, a pass from -1000 to -999.995 gains 0.005 and is the last.
        if (!(x - logl > logl_epsilon) || pass >= max_steps)
            return x;
        logl = x;
    }
}

// Selects the fitting steps by mode. "mast" runs the base class optimiser, while "hmast" runs this
// class's own MAST loop. An empty option counts as "mast".
std::string MorvaneTreeMixHmm::optimizeModelParameters(bool print_info, double logl_epsilon) {
    const Params &settings = mixSettings();
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive until the end of the method.
    const std::string &mode = settings.treemix_optimize_method.empty() ? std::string("mast")
                                                                        : settings.treemix_optimize_method;
    std::string result;
    if (mode == "hmm") {
        result = optimizeModelParamHMM(print_info, logl_epsilon, !settings.hmm_no_avg_brlen);
    } else if (mode == "hmm2mast") {
        optimizeModelParamHMM(print_info, logl_epsilon, !settings.hmm_no_avg_brlen);
        result = optimizeModelParamMAST(logl_epsilon);
    } else if (mode == "mast") {
        objective = OBJECTIVE_MAST;
        result = MorvaneTreeMix::optimizeModelParameters(print_info, settings.model_epsilon);
    } else if (mode == "mast2hmm") {
        objective = OBJECTIVE_MAST;
        MorvaneTreeMix::optimizeModelParameters(print_info, settings.model_epsilon);
        // The averaging of lengths is off here, so the HMM starts from the lengths that the MAST
        // fit has just found.
        result = optimizeModelParamHMM(print_info, logl_epsilon, false);
    } else if (mode == "hmast") {
        result = optimizeModelParamMAST(settings.model_epsilon);
    } else {
        outError("Error! Unknown option: " + mode);
    }
    // Whatever the mode, later likelihood calls see the mixture objective again.
    objective = OBJECTIVE_MAST;
    return result;
}

namespace {
// One pass over the substitution models, then the site-rate models, against the counts their
// step needs; shared by the HMM and the MAST loops.
template <class EStep, class Reset>
void optimize_models_and_rates(MorvaneTreeMix &mix, EStep e_step, Reset reset) {
    // Linked models are one shared model, fitted against the alignment's own counts. Unlinked
    // models are fitted tree by tree, each against the expected counts of its tree, so the E-step
    // has to come first.
    if (mix.models_linked) {
        reset();
        if (mix.models[0]->getNDim() > 0)
            mix.models[0]->optimizeParameters(1e-4);
    } else {
        e_step();
        for (ModelSubst *model : mix.models)
            if (model->getNDim() > 0)
                model->optimizeParameters(1e-4);
    }
    if (!mix.site_rate_given)
        return;
    if (mix.site_rates_linked) {
        reset();
        mix.optimizeLinkedSiteRate();
    } else {
        // The E-step runs again because the models may just have changed, which makes the earlier
        // expected counts out of date.
        e_step();
        for (size_t t = 0; t < mix.site_rates.size(); t++)
            mix.optimizeTreeSiteRate(static_cast<int>(t));
    }
}
} // namespace

// Alternates between branch lengths, models with site rates, and the HMM's own probabilities until
// the gain is too small. It then converts the result to a tree mixture and leaves the objective at
// MAST.
std::string MorvaneTreeMixHmm::optimizeModelParamHMM(bool print_info, double logl_epsilon, bool average_lengths) {
    const Params &settings = mixSettings();
    const bool fixed_lengths = settings.fixed_branch_length == 1;
    if (!fixed_lengths && average_lengths)
        setAvgLenEachBranchGrp();
    else if (verbose_mode >= VB_MED)
        std::cout << "No averaging the branch lengths during initialisation" << std::endl;
    objective = OBJECTIVE_HMM;
    if (print_info) {
        std::cout.precision(5);
        std::cout << "Estimate model parameters (epsilon = " << logl_epsilon << ")" << std::endl;
    }
    if (verbose_mode >= VB_MED) {
        std::cout.precision(10);
        std::cout << "Minimum value of edge length is set to: " << settings.min_branch_length << std::endl;
    }
    if (print_info && settings.hmm_min_stran > 1e-10)
        std::cout << "Minimum value of HMM same-category transition probability is set to: " << settings.hmm_min_stran
                  << std::endl;
    double logl = computeLikelihood();
    if (print_info)
        std::cout << "1. Initial HMM log-likelihood: " << logl << std::endl;
    // This call reads the emissions that computeLikelihood has just filled. Its score is the
    // baseline for the first cycle's stopping test.
    double best = hmm->optimizeProbEM();
    if (verbose_mode >= VB_MED)
        std::cout << "after optimizing probability array, HMM likelihood = " << best << std::endl;
    auto e_step = [&]() { computeHmmFreqArray(); };
    auto reset = [&]() { useAlignmentCounts(); };
    int r = 0;
    for (r = 0; r < max_opt_iterations; r++) {
        if (!fixed_lengths) {
            double x;
            // Restricted lengths are shared between branches, so they are fitted group by group on
            // the full HMM likelihood with the real counts. Otherwise the expected counts are
            // computed once, and each tree then optimises its branches on its own.
            if (branch_len_restricted) {
                reset();
                x = optimizeAllBranchLensByBFGS(1e-4, logl_epsilon, 3);
            } else {
                computeHmmFreqArray();
                for (size_t t = 0; t < ntree; t++)
                    optimizeAllBranchesOneTree(static_cast<int>(t), 100, 0.001, 100);
                x = computeLikelihood();
            }
            if (verbose_mode >= VB_MED)
                std::cout << "after optimizing branch lengths, HMM likelihood = " << x << std::endl;
        }
        optimize_models_and_rates(*this, e_step, reset);
        if (verbose_mode >= VB_MED)
            std::cout << "after optimizing substution models, HMM likelihood = " << computeLikelihood() << std::endl;
        // The HMM's optimiser works only from stored emissions, and the steps above have changed
        // the trees and models behind them.
        computeLogLikelihoodSiteTree();
        logl = hmm->optimizeParameters(1e-4);
        if (verbose_mode >= VB_MED)
            std::cout << "after optimizing transition matrix and prob array, HMM likelihood = " << logl << std::endl;
        if (print_info)
            std::cout << r + 2 << ". Current HMM log-likelihood: " << logl << std::endl;
        // A fall in the score ends the loop as well as a small gain. With best at -5000 and an
        // epsilon of 0.1, a score of -4999.95 stays below -4999.9 and stops it. best is updated
        // before the break, so it belongs to the final state.
        const bool done = logl < best + logl_epsilon;
        best = logl;
        if (done)
            break;
    }
    hmm->best_score = best;
    // This needs the HMM's posteriors, so it runs before the switch to the mixture. Fixed weights
    // are left as they are.
    if (!weights_fixed)
        setWeightToMarginalProb();
    reset();
    objective = OBJECTIVE_MAST;
    const double mixed = computeLikelihood();
    if (print_info)
        std::cout << "Converted tree mixture likelihood = " << mixed << std::endl;
    // curScore holds the likelihood of the converted mixture. The HMM's own score remains in
    // hmm->best_score.
    curScore = mixed;
    // r counts from 0: a stop in the third cycle stores 2, and a loop that runs out stores
    // max_opt_iterations.
    stop_rule.curIteration = r;
    return getTreeString();
}

// The same cycle as optimizeModelParamHMM, but with the mixture likelihood as objective,
// computeFreqArray as E-step and the tree weights in place of the HMM probabilities.
std::string MorvaneTreeMixHmm::optimizeModelParamMAST(double logl_epsilon) {
    const Params &settings = mixSettings();
    const bool fixed_lengths = settings.fixed_branch_length == 1;
    std::vector<double> buffer(ntree * npattern + 1, 0.0);
    objective = OBJECTIVE_MAST;
    std::cout.precision(5);
    std::cout << "Estimate MAST model parameters (epsilon = " << logl_epsilon << ")" << std::endl;
    double logl = computeLikelihood();
    std::cout << "1. Initial MAST log-likelihood: " << logl << std::endl;
    double x = logl;
    auto e_step = [&]() { computeFreqArray(buffer.data(), true, -1); };
    auto reset = [&]() { useAlignmentCounts(); };
    int r = 0;
    for (r = 0; r < max_opt_iterations; r++) {
        if (!fixed_lengths) {
            if (branch_len_restricted) {
                reset();
                optimizeAllBranchLensByBFGS(1e-4, logl_epsilon, 3);
            } else {
                computeFreqArray(buffer.data(), true, -1);
                for (size_t t = 0; t < ntree; t++)
                    optimizeAllBranchesOneTree(static_cast<int>(t), 100, 0.001, 100);
            }
        }
        optimize_models_and_rates(*this, e_step, reset);
        // The steps before may have left expected counts in the trees. The score has to be taken
        // over the alignment's counts to be comparable between cycles.
        reset();
        x = computeLikelihood();
        // The weights move after x was taken, so their gain shows up only in the score of the next
        // cycle.
        if (!weights_fixed) {
            bool converged = false;
            optimizeTreeWeightsByEM(buffer.data(), logl_epsilon, 3, converged);
        }
        std::cout << r + 2 << ". Current MAST log-likelihood: " << x << std::endl;
        if (x < logl + logl_epsilon)
            break;
        logl = x;
    }
    reset();
    // the weights' last steps came after the cycle's score: the score is that of the state
    // written
    curScore = weights_fixed ? x : computeLikelihood();
    stop_rule.curIteration = r;
    return getTreeString();
}
