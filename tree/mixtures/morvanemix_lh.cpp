// Tree mixtures: the likelihood combined from the member trees, posterior tree probabilities
// per pattern and the expected pattern counts of the EM steps, parsimony starting weights,
// and the optimisation of models, branch lengths and tree weights.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/ratefree.h"
#include "model/rateinvar.h"
#include "model/rategammainvar.h"
#include "model/rateheterogeneity.h"
#include "tree/mixtures/morvanemix.h"
#include "utils/tools.h"

namespace {

// Two trees' log scaling factors of one pattern differ by whole steps of 256 ln 2: below half
// a step they are equal, above 178 they are two or more steps apart.
const double SAME_SCALE = 0.5;
const double ONE_STEP = 178.0;

// The precision of the steps within a cycle of a tree-mixture fit (the branch passes, the
// trees fitted one by one) whatever the tolerance of the cycles. The likelihood of a mixture
// has several optima, and which one the cycles climb to follows the path the steps take: with
// steps as coarse as the tolerance, the default one and a hundredth of it ended in optima 1-4
// units apart. Steps of one precision take one path, and the tolerance decides only where on
// it the fit stops; a finer tolerance then refines the end with steps of its own precision.
const double MIXTURE_STEP_PRECISION = 1e-3;
// At most this many fits again from the best fit with the lengths of each split averaged
// over the trees.
const int MIXTURE_RESTARTS = 3;
// The smallest tree weight the weight steps give: a tree's weight never reaches 0, from which
// no step would move it.
const double WEIGHT_FLOOR = 1e-10;


double scaled_down(double value, double difference) {
    if (difference <= SAME_SCALE)
        return value;
    return difference > ONE_STEP ? 0.0 : std::ldexp(value, -256);
}

} // namespace

// ------------------------------------------------------------------ evaluation

void MorvaneTreeMix::storeTree0RHAS() {
    RateHeterogeneity *rate = front()->getRate();
    RateFree *free_rate = dynamic_cast<RateFree *>(rate);
    int saved = free_rate ? free_rate->opt_target : 0;
    if (free_rate)
        free_rate->opt_target = 0;
    const int ndim = rate->getNDim();
    if (tree0_rate_params.size() < static_cast<size_t>(ndim) + 1)
        tree0_rate_params.assign(ndim + 1, 0.0);
    if (ndim > 0)
        rate->setVariables(tree0_rate_params.data());
    if (free_rate)
        free_rate->opt_target = saved;
}

void MorvaneTreeMix::copyRHASfrTree0(int t) {
    RateHeterogeneity *rate = memberTree(t)->getRate();
    RateFree *free_rate = dynamic_cast<RateFree *>(rate);
    RateFree *free_rate0 = dynamic_cast<RateFree *>(front()->getRate());
    if (free_rate && free_rate0 && free_rate != free_rate0 && free_rate->ncategory == free_rate0->ncategory) {
        // The packed vector holds the rates as ratios and reads them back at mean 1, while a
        // pass of the fit may leave tree 0's mean elsewhere: every tree takes tree 0's own
        // proportions and rates, so all trees are scored under one model.
        std::copy(free_rate0->prop, free_rate0->prop + free_rate0->ncategory, free_rate->prop);
        std::copy(free_rate0->rates, free_rate0->rates + free_rate0->ncategory, free_rate->rates);
        if (free_rate->getPInvar() != free_rate0->getPInvar())
            free_rate->setPInvar(free_rate0->getPInvar());
        return;
    }
    int saved = free_rate ? free_rate->opt_target : 0;
    if (free_rate)
        free_rate->opt_target = 0;
    if (rate->getNDim() > 0 && tree0_rate_params.size() >= static_cast<size_t>(rate->getNDim()) + 1)
        rate->getVariables(tree0_rate_params.data());
    if (free_rate)
        free_rate->opt_target = saved;
    // The packed vector holds the shape and the proportion, not the scale of the category
    // rates, which each tree's model would otherwise keep from its own history: tree 0's
    // rates themselves make all trees score under one model.
    RateGamma *gamma = dynamic_cast<RateGamma *>(rate);
    RateGamma *gamma0 = dynamic_cast<RateGamma *>(front()->getRate());
    if (gamma && gamma0 && gamma != gamma0 && gamma->getNDiscreteRate() == gamma0->getNDiscreteRate())
        std::copy(gamma0->getRates(), gamma0->getRates() + gamma0->getNDiscreteRate(), gamma->getRates());
}

void MorvaneTreeMix::rescaleSiteRates(RateHeterogeneity *rate, int tree) {
    // fixed lengths cannot take up the factor: the fits keep the mean rate at 1 there
    if (mixSettings().fixed_branch_length == 1)
        return;
    const double factor = rate->rescaleRates();
    if (!(std::fabs(factor - 1.0) > 1e-6))
        return;
    for (size_t t = 0; t < ntree; t++) {
        if (tree >= 0 && static_cast<int>(t) != tree)
            continue;
        at(t)->scaleLength(factor);
        at(t)->parameterChanged(ModelChange::BranchLengths);
    }
}

namespace {
// Lends another array as the tree's invariable-site term for the life of the object.
struct BorrowedInvariantTerm {
    double *&own, *saved;
    BorrowedInvariantTerm(double *&own, double *lent) : own(own), saved(own) { own = lent; }
    ~BorrowedInvariantTerm() { own = saved; }
};
} // namespace

void MorvaneTreeMix::optimizeLinkedSiteRate() {
    BorrowedInvariantTerm borrowed(ptn_invar_lh, at(0)->ptn_invar_lh);
    site_rates[0]->setTree(this);
    fitSiteRate(site_rates[0], -1, 1e-4);
}

void MorvaneTreeMix::optimizeTreeSiteRate(int t) { fitSiteRate(site_rates[t], t, 1e-4); }

void MorvaneTreeMix::fitSiteRate(RateHeterogeneity *rate, int tree, double gradient_epsilon) {
    if (mixSettings().fixed_branch_length != 1) {
        rate->optimizeParameters(gradient_epsilon);
        rescaleSiteRates(rate, tree);
        return;
    }
    // Fixed lengths cannot take up a factor of the rates: the fit runs in a form that keeps
    // the mean rate at 1 (FreeRate: proportions and rates in one pass; invariable sites with
    // Gamma: the one-dimensional searches, whose step on the proportion rescales the rates).
    RateFree *free_rate = dynamic_cast<RateFree *>(rate);
    RateGammaInvar *gamma_invar = dynamic_cast<RateGammaInvar *>(rate);
    std::string *algorithm = free_rate && free_rate->fix_params == 0 ? &free_rate->optimize_alg
                             : gamma_invar                          ? &gamma_invar->optimize_alg
                                                                    : nullptr;
    if (!algorithm) {
        rate->optimizeParameters(gradient_epsilon);
        return;
    }
    const std::string saved = *algorithm;
    *algorithm = free_rate ? "1-BFGS" : "Brent";
    rate->optimizeParameters(gradient_epsilon);
    *algorithm = saved;
}

void MorvaneTreeMix::evaluateMemberTree(int t, bool save_log_value) {
    MorvaneTree *tree = memberTree(t);
    RateHeterogeneity *rate = tree->getRate();
    PhyloTree *previous = rate->getTree();
    rate->setTree(tree);
    if (site_rate_given && site_rates_linked && t > 0)
        copyRHASfrTree0(t);
    tree->initializeAllPartialLh();
    tree->clearAllPartialLH(false);
    tree->computeLikelihood(&tree_ptn_lh[static_cast<size_t>(t) * npattern], save_log_value);
    rate->setTree(previous);
}

void MorvaneTreeMix::gatherAndScale() {
    const size_t K = ntree;
    for (size_t t = 0; t < K; t++) {
        const double *scale = at(t)->ptn_lh_scale;
        for (size_t p = 0; p < npattern; p++) {
            ptn_tree_lh[p * K + t] = tree_ptn_lh[t * npattern + p];
            ptn_tree_logl[p * K + t] = scale[p];
        }
    }
    for (size_t p = 0; p < npattern; p++) {
        double *lh = &ptn_tree_lh[p * K];
        const double *logl = &ptn_tree_logl[p * K];
        size_t best = 0;
        for (size_t t = 1; t < K; t++)
            if (logl[t] > logl[best])
                best = t;
        for (size_t t = 0; t < K; t++)
            if (t != best)
                lh[t] = scaled_down(lh[t], logl[best] - logl[t]);
        mix_ptn_scale[p] = logl[best];
    }
}

double MorvaneTreeMix::combineStoredLikelihood(double *pattern_lh, bool save_log_value) {
    const size_t K = ntree;
    double total = 0.0;
    size_t lost = 0;
    for (size_t p = 0; p < npattern; p++) {
        double sum = 0.0;
        for (size_t t = 0; t < K; t++)
            sum += weights[t] * ptn_tree_lh[p * K + t];
        double logl = std::log(sum) + mix_ptn_scale[p];
        if (!(sum > 0.0))
            lost++;
        if (pattern_lh)
            pattern_lh[p] = save_log_value ? logl : sum;
        total += mix_ptn_freq[p] * logl;
    }
    if (lost > 0)
        outWarning(std::to_string(lost) + " site patterns have likelihood 0 under every tree of the mixture");
    return total;
}

double MorvaneTreeMix::computeLikelihood(double *pattern_lh, bool save_log_value) {
    if (site_rate_given && site_rates_linked)
        storeTree0RHAS();
    for (size_t t = 0; t < ntree; t++)
        evaluateMemberTree(static_cast<int>(t));
    gatherAndScale();
    return combineStoredLikelihood(pattern_lh, save_log_value);
}

void MorvaneTreeMix::computePatternLikelihood(double *pattern_lh, double *cur_logl, double *pattern_lh_cat,
                                              SiteLoglType) {
    if (site_rate_given && site_rates_linked)
        storeTree0RHAS();
    for (size_t t = 0; t < ntree; t++)
        evaluateMemberTree(static_cast<int>(t));
    if (pattern_lh_cat)
        for (size_t t = 0; t < ntree; t++) {
            const double *scale = at(t)->ptn_lh_scale;
            for (size_t p = 0; p < npattern; p++)
                pattern_lh_cat[p * ntree + t] = std::log(tree_ptn_lh[t * npattern + p]) + scale[p];
        }
    gatherAndScale();
    double total = combineStoredLikelihood(pattern_lh, true);
    if (cur_logl)
        *cur_logl = total;
}

void MorvaneTreeMix::computeWeightedPatternLhCat(double *ptn_lh, double *ptn_lh_cat_log, SiteLoglType wsl) {
    computePatternLikelihood(ptn_lh, nullptr, ptn_lh_cat_log, wsl);
    for (size_t t = 0; t < ntree; t++) {
        const double log_weight = std::log(weights[t]);
        for (size_t p = 0; p < npattern; p++)
            ptn_lh_cat_log[p * ntree + t] += log_weight;
    }
}

void MorvaneTreeMix::computeSiteTreeLogLike(int n) {
    if (n < 0) {
        computeLikelihood(nullptr, true);
        return;
    }
    memberTree(n);
    if (site_rate_given && site_rates_linked && n > 0)
        storeTree0RHAS();
    evaluateMemberTree(n);
    const size_t K = ntree;
    const double *scale = at(n)->ptn_lh_scale;
    for (size_t p = 0; p < npattern; p++) {
        double *row = &ptn_tree_lh[p * K];
        row[n] = tree_ptn_lh[static_cast<size_t>(n) * npattern + p];
        ptn_tree_logl[p * K + n] = scale[p];
        const double d = scale[p], S = mix_ptn_scale[p];
        const double gap = std::fabs(d - S);
        if (gap <= SAME_SCALE)
            continue;
        if (d > S) {
            for (size_t t = 0; t < K; t++)
                if (static_cast<int>(t) != n)
                    row[t] = scaled_down(row[t], gap);
            mix_ptn_scale[p] = d;
        } else {
            row[n] = scaled_down(row[n], gap);
        }
    }
}

void MorvaneTreeMix::getPostProb(double *out, bool recompute, int tree, bool times_freq) {
    if (recompute)
        computeSiteTreeLogLike(tree);
    const size_t K = ntree;
    size_t lost = 0;
    for (size_t p = 0; p < npattern; p++) {
        double z = 0.0;
        for (size_t t = 0; t < K; t++) {
            out[p * K + t] = ptn_tree_lh[p * K + t] * weights[t];
            z += out[p * K + t];
        }
        if (!(z > 0.0) || !std::isfinite(z)) {
            // no tree explains the pattern: it takes no share in this update
            lost++;
            for (size_t t = 0; t < K; t++)
                out[p * K + t] = 0.0;
            continue;
        }
        const double factor = times_freq ? mix_ptn_freq[p] / z : 1.0 / z;
        for (size_t t = 0; t < K; t++)
            out[p * K + t] *= factor;
    }
    if (lost > 0)
        outWarning(std::to_string(lost) +
                   " site patterns have likelihood 0 under every tree of the mixture and are left out of the update");
}

void MorvaneTreeMix::computeFreqArray(double *out, bool recompute, int tree) {
    getPostProb(out, recompute, tree, true);
    const size_t K = ntree;
    for (size_t t = 0; t < K; t++) {
        MorvaneTree *member = at(t);
        member->initializeAllPartialLh();
        member->computePtnFreq(); // marks the counts as set, so that they are not reset
        for (size_t p = 0; p < npattern; p++)
            member->ptn_freq[p] = out[p * K + t];
    }
    expected_counts = true;
}

void MorvaneTreeMix::resetPtnOrigFreq() {
    for (MorvaneTree *member : *this) {
        member->initializeAllPartialLh();
        member->computePtnFreq();
        for (size_t p = 0; p < npattern; p++)
            member->ptn_freq[p] = mix_ptn_freq[p];
    }
    expected_counts = false;
}

int MorvaneTreeMix::getNumLhCat(SiteLoglType wsl) {
    switch (wsl) {
    case WSL_NONE:
        ASSERT(0 && "is not WSL_NONE");
        return 0;
    case WSL_SITE:
        ASSERT(0 && "is not WSL_SITE");
        return 0;
    case WSL_RATECAT:
        return getRate()->getNDiscreteRate();
    case WSL_MIXTURE:
        return getModel()->isMixture() ? getModel()->getNMixtures() : 1;
    case WSL_MIXTURE_RATECAT: {
        int n = getRate()->getNDiscreteRate();
        if (getModel()->isMixture() && !getModelFactory()->fused_mixture)
            n *= getModel()->getNMixtures();
        return n;
    }
    case WSL_TREE_MIXTURE:
        return static_cast<int>(ntree);
    }
    return 0;
}

void MorvaneTreeMix::computePatternProbabilityCategory(double *out, SiteLoglType wsl) {
    if (wsl != WSL_TREE_MIXTURE) {
        PhyloTree::computePatternProbabilityCategory(out, wsl);
        return;
    }
    computeLikelihood(nullptr, true);
    getPostProb(out, false, -1, false);
}

// ------------------------------------------------------------------ parsimony start

void MorvaneTreeMix::computeParsimony() {
    // Fitch parsimony (uniform costs) of every pattern under every tree, ambiguous states as
    // sets of states.
    deleteAllPartialLh();
    const size_t K = ntree;
    const int nstates = aln->num_states;
    const bool dna = aln->seq_type == PML::SEQ_DNA;
    auto state_set = [&](int code) -> uint64_t {
        if (code < nstates)
            return uint64_t(1) << code;
        if (dna && code > nstates - 1 && code < nstates + 15) {
            uint64_t mask = static_cast<uint64_t>(code - (nstates - 1));
            if (mask > 0 && mask < 16)
                return mask;
        }
        return nstates >= 64 ? ~uint64_t(0) : (uint64_t(1) << nstates) - 1;
    };
    if (nstates > 64) {
        std::fill(ptn_tree_pars.begin(), ptn_tree_pars.end(), -1);
        pars_computed = true;
        return;
    }
    for (size_t t = 0; t < K; t++) {
        MorvaneTree *tree = at(t);
        for (size_t p = 0; p < npattern; p++) {
            const Pattern &pattern = aln->at(p);
            int score = 0;
            std::function<uint64_t(Node *, Node *)> fitch = [&](Node *node, Node *dad) -> uint64_t {
                if (node->isLeaf() && dad)
                    return state_set(pattern[node->id]);
                uint64_t inter = ~uint64_t(0), uni = 0;
                std::vector<uint64_t> sets;
                if (node->isLeaf())
                    sets.push_back(state_set(pattern[node->id]));
                for (Neighbor *nei : node->neighbors)
                    if (nei->node != dad)
                        sets.push_back(fitch(nei->node, node));
                // pairwise Fitch over the children, in order
                uint64_t current = sets.empty() ? 0 : sets[0];
                for (size_t i = 1; i < sets.size(); i++) {
                    inter = current & sets[i];
                    uni = current | sets[i];
                    if (inter) {
                        current = inter;
                    } else {
                        current = uni;
                        score++;
                    }
                }
                return current;
            };
            fitch(tree->root, nullptr);
            ptn_tree_pars[p * K + t] = score;
        }
    }
    pars_computed = true;
}

void MorvaneTreeMix::initializeTreeWeights() {
    if (!pars_computed)
        computeParsimony();
    const size_t K = ntree;
    std::fill(weights.begin(), weights.end(), 0.0);
    for (size_t p = 0; p < npattern; p++) {
        if (!aln->at(p).isInformative())
            continue;
        const int *row = &ptn_tree_pars[p * K];
        uint32_t best = static_cast<uint32_t>(row[0]);
        for (size_t t = 1; t < K; t++)
            best = std::min(best, static_cast<uint32_t>(row[t]));
        size_t nbest = 0;
        for (size_t t = 0; t < K; t++)
            nbest += static_cast<uint32_t>(row[t]) == best;
        if (nbest >= K)
            continue;
        for (size_t t = 0; t < K; t++)
            if (static_cast<uint32_t>(row[t]) == best)
                weights[t] += mix_ptn_freq[p] / nbest;
    }
    double total = 0.0;
    for (double w : weights)
        total += w;
    // A weight that starts at exactly 0 never moves: EM scales each weight by its tree's share
    // of the site likelihoods, and the BFGS search stays on its lower bound. The fit would keep
    // that tree out however much better the mixture gets with it. So where some sites favour
    // other trees, a group that none favours starts as if one site favoured it.
    if (total > 0.0) {
        for (const std::vector<int> &group : weight_groups) {
            double favoured = 0.0;
            for (int t : group)
                favoured += weights[t];
            if (favoured > 0.0 || group.empty())
                continue;
            for (int t : group)
                weights[t] = 1.0 / group.size();
            total += 1.0;
        }
    }
    for (double &w : weights)
        w = total > 0.0 ? w / total : 1.0 / K;
    checkWeightGrp();
    for (size_t t = 0; t < K; t++)
        weight_logs[t] = std::log(weights[t]);
    std::cout << "According to the parsimony scores along the sites, the tree weights are initialized to:"
              << std::endl;
    for (size_t t = 0; t < K; t++)
        std::cout << (t ? "," : "") << weights[t];
    std::cout << std::endl;
}

// ------------------------------------------------------------------ weights

double MorvaneTreeMix::optimizeTreeWeightsByEM(double *buffer, double gradient_epsilon, int max_steps,
                                               bool &converged) {
    const size_t K = ntree;
    double logl = computeLikelihood(nullptr, true);
    weight_group_values = weights;
    const double nsite = static_cast<double>(aln->getNSite());
    int steps = 0;
    while (true) {
        getPostProb(buffer, false, -1, true);
        for (size_t t = 0; t < K; t++) {
            double sum = 0.0;
            for (size_t p = 0; p < npattern; p++)
                sum += buffer[p * K + t];
            weights[t] = std::max(WEIGHT_FLOOR, sum / nsite);
        }
        checkWeightGrp();
        for (size_t t = 0; t < K; t++)
            weight_logs[t] = std::log(weights[t]);
        converged = true;
        for (size_t t = 0; t < K; t++)
            if (std::fabs(weights[t] - weight_group_values[t]) > 0.001) {
                converged = false;
                break;
            }
        double new_logl = combineStoredLikelihood();
        if (new_logl < logl + gradient_epsilon)
            return new_logl;
        weight_group_values = weights;
        steps++;
        if (max_steps != -1 && steps >= max_steps)
            return new_logl;
        logl = new_logl;
    }
}

double MorvaneTreeMix::optimizeTreeWeightsByBFGS(double gradient_epsilon) {
    optimize_target = 1;
    const int n = getNDim();
    if (n == 1) {
        for (size_t t = 0; t < ntree; t++) {
            weights[t] = 1.0 / ntree;
            weight_logs[t] = std::log(1.0 / ntree);
        }
        return computeLikelihood(nullptr, true);
    }
    computeLikelihood(nullptr, true);
    weight_group_values.assign(n, 0.0);
    for (int g = 0; g < n; g++)
        weight_group_values[g] = weights[weight_groups.empty() ? g : weight_groups[g][0]];
    return runBoundedBFGS(gradient_epsilon);
}

double MorvaneTreeMix::runBoundedBFGS(double gradient_epsilon) {
    const int n = getNDim();
    std::vector<double> variables(n + 1), lower(n + 1), upper(n + 1);
    std::unique_ptr<bool[]> bound_check(new bool[n + 1]());
    setVariables(variables.data());
    setBounds(lower.data(), upper.data(), bound_check.get());
    double score =
        -minimizeMultiDimen(variables.data(), n, lower.data(), upper.data(), bound_check.get(), gradient_epsilon);
    getVariables(variables.data());
    return score;
}

double MorvaneTreeMix::optimizeBranchLensByBFGS(double gradient_epsilon) {
    optimize_target = 2;
    getBranchLengths(branch_lens);
    computeLikelihood(nullptr, true);
    const int n = getNDim();
    if (n == 0)
        return computeLikelihood(nullptr, true);
    return runBoundedBFGS(gradient_epsilon);
}

void MorvaneTreeMix::setVariables(double *variables) {
    const int n = getNDim();
    for (int g = 0; g < n; g++) {
        if (optimize_target == 1) {
            variables[g + 1] = weight_group_values[g];
        } else {
            int b = branch_groups[g][0];
            variables[g + 1] = branch_lens[b / nbranch][b % nbranch];
        }
    }
}

void MorvaneTreeMix::getVariables(double *variables) {
    const int n = getNDim();
    if (optimize_target == 1) {
        double total = 0.0;
        for (int g = 0; g < n; g++) {
            weight_group_values[g] = variables[g + 1];
            total += (weight_groups.empty() ? 1.0 : weight_groups[g].size()) * variables[g + 1];
        }
        for (int g = 0; g < n; g++) {
            const double w = weight_group_values[g] / total;
            if (weight_groups.empty()) {
                weights[g] = w;
                weight_logs[g] = std::log(w);
                continue;
            }
            for (int t : weight_groups[g]) {
                weights[t] = w;
                weight_logs[t] = std::log(w);
            }
        }
        return;
    }
    for (int g = 0; g < n; g++)
        for (int b : branch_groups[g])
            branch_lens[b / nbranch][b % nbranch] = variables[g + 1];
    setBranchLengths(branch_lens);
}

void MorvaneTreeMix::setBounds(double *lower_bound, double *upper_bound, bool *bound_check) {
    const Params &settings = mixSettings();
    const int n = getNDim();
    for (int g = 1; g <= n; g++) {
        if (optimize_target == 1) {
            lower_bound[g] = 0.001;
            upper_bound[g] = 1000.0;
        } else {
            lower_bound[g] = settings.min_branch_length;
            upper_bound[g] = 1.0;
        }
        bound_check[g] = false;
    }
}

double MorvaneTreeMix::targetFunk(double x[]) {
    getVariables(x);
    if (optimize_target == 1)
        return -combineStoredLikelihood(); // the weights alone changed: no tree is re-evaluated
    return -computeLikelihood(nullptr, true);
}

// ------------------------------------------------------------------ trees one by one

void MorvaneTreeMix::optimizeTreeSeparately(int t, bool, double logl_epsilon, double gradient_epsilon) {
    const Params &settings = mixSettings();
    MorvaneTree *tree = memberTree(t);
    RateHeterogeneity *rate = tree->getRate();
    PhyloTree *previous = rate->getTree();
    rate->setTree(tree);
    if (site_rate_given)
        tree->getModelFactory()->site_rate->setTree(tree);
    tree->clearAllPartialLH(false);
    double logl = tree->computeLikelihood();
    for (int i = 0; i < max_opt_iterations; i++) {
        if (!models_linked)
            tree->getModel()->optimizeParameters(gradient_epsilon);
        double new_logl = settings.fixed_branch_length == 1 ? tree->computeLikelihood()
                                                            : tree->optimizeAllBranches(1, logl_epsilon, 100);
        if (site_rate_given && !models_linked && !site_rates_linked)
            fitSiteRate(rate, t, gradient_epsilon);
        if (new_logl < logl + gradient_epsilon)
            break;
        logl = new_logl;
    }
    rate->setTree(previous);
    if (site_rate_given)
        tree->getModelFactory()->site_rate->setTree(site_rate_trees[t]);
}

void MorvaneTreeMix::optimizeTreesSeparately(bool print_info, double logl_epsilon, double gradient_epsilon) {
    for (size_t t = 0; t < ntree; t++)
        optimizeTreeSeparately(static_cast<int>(t), print_info, logl_epsilon, gradient_epsilon);
}

double MorvaneTreeMix::optimizeAllBranchesOneTree(int t, int loops, double tolerance, int newton_steps) {
    MorvaneTree *tree = memberTree(t);
    RateHeterogeneity *rate = tree->getRate();
    PhyloTree *previous = rate->getTree();
    rate->setTree(tree);
    double logl = tree->optimizeAllBranches(loops, tolerance, newton_steps);
    rate->setTree(previous);
    return logl;
}

double MorvaneTreeMix::optimizeAllBranches(int my_iterations, double tolerance, int maxNRStep) {
    for (size_t t = 0; t < ntree; t++)
        optimizeAllBranchesOneTree(static_cast<int>(t), my_iterations, tolerance, maxNRStep);
    return computeLikelihood(nullptr, true);
}

// ------------------------------------------------------------------ the schedule

namespace {
// Saves a model part into the store (save) or restores it from there, its own checkpoint
// attached again afterwards.
void through_checkpoint(CheckpointFactory *part, Checkpoint *store, bool save) {
    Checkpoint *own = part->getCheckpoint();
    part->setCheckpoint(store);
    if (save)
        part->saveCheckpoint();
    else
        part->restoreCheckpoint();
    part->setCheckpoint(own);
}
} // namespace

bool mixtureCyclesConverged(const std::vector<double> &gains, bool blocks_converged, double epsilon) {
    // A cycle ends its steps early once each gains less than epsilon, so a small cycle gain
    // says only as much as every step having ended on its own test.
    const double gain = gains.empty() ? INFINITY : gains.back();
    if (!blocks_converged || !(gain < epsilon))
        return false;
    // Each cycle moves the weights and the trees' expected counts only part of the way, so the
    // gains of the cycles shrink by a ratio that nears 1 when the trees explain much the same
    // sites: a gain below epsilon may lie far from the optimum. The gains still to come are
    // estimated as those of a geometric series. A cycle can gain far less than the one before
    // it (a fast direction settled) while a slow one still crawls, so the ratio is the larger
    // of the last two; along a ridge the gains shrink more slowly still, so the estimate must
    // stay below a tenth of epsilon.
    if (!(gain >= epsilon * 0.01))
        return true;
    const size_t n = gains.size();
    if (n < 2)
        return false;
    double ratio = gain / gains[n - 2];
    if (n >= 3)
        ratio = std::max(ratio, gains[n - 2] / gains[n - 3]);
    if (!(ratio < 1.0))
        return false;
    return gain * ratio / (1.0 - ratio) < epsilon * 0.1;
}

double MorvaneTreeMix::fitMixture(bool print_info, double logl_epsilon, bool from_current, bool average_lengths) {
    const Params &settings = mixSettings();
    const double path_epsilon = stepPrecision(logl_epsilon);
    const size_t K = ntree;
    std::vector<double> buffer(npattern * K + 1, 0.0);
    auto print_weights = [&]() {
        std::cout << " weights=(";
        for (size_t t = 0; t < K; t++)
            std::cout << (t ? "," : "") << weights[t];
        std::cout << ")";
    };
    if (!from_current) {
        if (!weights_fixed)
            initializeTreeWeights();
        optimizeTreesSeparately(print_info, path_epsilon, 1e-4);
    }
    // The linked site-rate model is fitted on the mixture itself, and a rate model with
    // invariable sites refreshes its tree's invariable-site term: the mixture holds none of
    // its own, so it lends tree 0's (whose site-rate model it shares) for the fit.
    BorrowedInvariantTerm borrowed_invariant_term(ptn_invar_lh, at(0)->ptn_invar_lh);
    const bool fixed_lengths = settings.fixed_branch_length == 1;
    if (!fixed_lengths && average_lengths)
        checkBranchGrp();
    std::cout.precision(5);
    std::cout << "Estimate model parameters (epsilon = " << logl_epsilon << ")" << std::endl;
    double logl = computeLikelihood(nullptr, true);
    std::cout << "1. Initial log-likelihood: " << logl;
    if (verbose_mode >= VB_MED)
        print_weights();
    std::cout << std::endl;

    // the trees' counts must match the step: alignment counts for mixture objectives,
    // expected counts for a tree's own fit
    auto use_alignment_counts = [&]() { useAlignmentCounts(); };
    auto use_expected_counts = [&]() {
        if (!expected_counts)
            computeFreqArray(buffer.data(), true, -1);
    };
    int pass_limit = 5;
    int r = 0;
    std::vector<double> gains;
    // The passes of a cycle end on a finer test than the cycles: coordinate steps that each
    // gain little may together gain much, and a cycle whose passes ended early would stop
    // the fit short of the optimum the tolerance asks for.
    const double step_epsilon = path_epsilon * 0.1;
    for (r = 0; r < max_opt_iterations; r++) {
        const double cycle_start = logl;
        bool blocks_converged = false;
        for (int j = 0; j < pass_limit; j++) {
            const double mid_start = logl;
            bool inner_converged = false;
            for (int k = 0; k < pass_limit; k++) {
                const double inner_start = logl;
                // substitution models
                if (models_linked) {
                    use_alignment_counts();
                    if (models[0]->getNDim() > 0)
                        models[0]->optimizeParameters(1e-4);
                    if (verbose_mode >= VB_MED)
                        std::cout << "after optimizing linked subsitution model, likelihood = "
                                  << computeLikelihood(nullptr, true) << std::endl;
                } else {
                    use_expected_counts();
                    if (k == 0) {
                        for (size_t t = 0; t < K; t++) {
                            if (models[t]->getNDim() > 0)
                                models[t]->optimizeParameters(1e-4);
                            computeFreqArray(buffer.data(), true, static_cast<int>(t));
                        }
                    } else {
                        for (size_t t = 0; t < K; t++)
                            if (models[t]->getNDim() > 0)
                                models[t]->optimizeParameters(1e-4);
                        computeFreqArray(buffer.data(), true, -1);
                    }
                    if (verbose_mode >= VB_MED)
                        std::cout << "after optimizing unlinked subsitution model, likelihood = "
                                  << computeLikelihood(nullptr, true) << std::endl;
                }
                // branch lengths
                if (!fixed_lengths) {
                    if (branch_len_restricted) {
                        use_alignment_counts();
                        optimizeBranchLensByBFGS(1e-4);
                        if (verbose_mode >= VB_MED)
                            std::cout << "after optimizing branches by BFGS, likelihood = "
                                      << computeLikelihood(nullptr, true) << std::endl;
                    } else {
                        use_expected_counts();
                        if (k == 0) {
                            for (size_t t = 0; t < K; t++) {
                                optimizeAllBranchesOneTree(static_cast<int>(t), 1, path_epsilon, 100);
                                computeFreqArray(buffer.data(), true, static_cast<int>(t));
                            }
                        } else {
                            for (size_t t = 0; t < K; t++)
                                optimizeAllBranchesOneTree(static_cast<int>(t), 1, path_epsilon, 100);
                            computeFreqArray(buffer.data(), true, -1);
                        }
                        if (verbose_mode >= VB_MED)
                            std::cout << "after optimizing branches, likelihood = "
                                      << computeLikelihood(nullptr, true) << std::endl;
                    }
                }
                logl = computeLikelihood(nullptr, true);
                if (logl < inner_start + step_epsilon) {
                    inner_converged = true;
                    break;
                }
            }
            // site rates
            if (site_rate_given) {
                if (site_rates_linked) {
                    use_alignment_counts();
                    optimizeLinkedSiteRate();
                    if (verbose_mode >= VB_MED)
                        std::cout << "after optimizing linked site rate model, likelihood = "
                                  << computeLikelihood(nullptr, true) << std::endl;
                } else {
                    use_expected_counts();
                    for (size_t t = 0; t < K; t++) {
                        optimizeTreeSiteRate(static_cast<int>(t));
                        computeFreqArray(buffer.data(), true, static_cast<int>(t));
                    }
                    if (verbose_mode >= VB_MED)
                        std::cout << "after optimizing unlinked site-rate model, likelihood = "
                                  << computeLikelihood(nullptr, true) << std::endl;
                }
            }
            logl = computeLikelihood(nullptr, true);
            if (logl < mid_start + step_epsilon) {
                blocks_converged = inner_converged;
                break;
            }
        }
        if (!weights_fixed) {
            use_alignment_counts();
            bool converged = false;
            if (settings.optimize_alg_treeweight == "BFGS") {
                logl = optimizeTreeWeightsByBFGS(1e-4);
                converged = true;
            } else {
                // the weights alone are cheap to fit (no tree is evaluated): to their optimum
                logl = optimizeTreeWeightsByEM(buffer.data(), 1e-4, -1, converged);
            }
            if (verbose_mode >= VB_MED) {
                logl = computeLikelihood(nullptr, true);
                std::cout << "after optimizing tree weights, likelihood = " << logl << std::endl;
            }
        }
        std::cout << r + 2 << ". Current log-likelihood: " << logl;
        if (verbose_mode >= VB_MED)
            print_weights();
        std::cout << std::endl;
        gains.push_back(logl - cycle_start);
        if (mixtureCyclesConverged(gains, blocks_converged, logl_epsilon))
            break;
        if (pass_limit < 10)
            pass_limit++;
    }
    // the trees' counts go back to the alignment's, so later evaluations of a member tree
    // alone score the data
    use_alignment_counts();
    curScore = logl;
    stop_rule.curIteration = r;
    return logl;
}

void MorvaneTreeMix::saveFit(MixtureFit &fit) {
    fit.parts.clear();
    auto save = [&](CheckpointFactory *part) { through_checkpoint(part, &fit.parts, true); };
    for (size_t t = 0; t < ntree; t++) {
        fit.parts.startStruct("Tree" + std::to_string(t + 1));
        if (t == 0 || !models_linked)
            save(at(t)->getModel());
        save(at(t)->getRate());
        fit.parts.endStruct();
    }
    getBranchLengths(fit.lengths);
    fit.weights = weights;
    fit.categories = front()->getRate()->getNDiscreteRate();
    fit.logl = curScore;
}

void MorvaneTreeMix::restoreFit(MixtureFit &fit) {
    if (front()->getRate()->isFreeRate() && front()->getRate()->getNDiscreteRate() != fit.categories)
        setRateCategories(fit.categories);
    auto restore = [&](CheckpointFactory *part) { through_checkpoint(part, &fit.parts, false); };
    for (size_t t = 0; t < ntree; t++) {
        fit.parts.startStruct("Tree" + std::to_string(t + 1));
        if (t == 0 || !models_linked) {
            restore(at(t)->getModel());
            at(t)->getModel()->decomposeRateMatrix();
        }
        restore(at(t)->getRate());
        fit.parts.endStruct();
    }
    setBranchLengths(fit.lengths);
    weights = fit.weights;
    for (size_t t = 0; t < ntree; t++)
        weight_logs[t] = std::log(weights[t]);
    for (MorvaneTree *tree : *this)
        tree->parameterChanged(ModelChange::Everything);
    clearAllPartialLH(false);
    curScore = computeLikelihood(nullptr, true);
}

MorvaneTreeMix::NestedStart MorvaneTreeMix::nestedStart() {
    // one shared site-rate model whose free parameters contain a smaller candidate
    if (!site_rate_given || !site_rates_linked || tree_site_rates.empty())
        return NESTED_NONE;
    RateHeterogeneity *rate = front()->getRate();
    // (without constant sites the invariable proportion stays 0)
    const bool with_invariant = rate->isGammai() || (rate->isFreeRate() && dynamic_cast<RateInvar *>(rate));
    if (with_invariant && !rate->isFixPInvar() && rate->getNDim() > 1 && aln->const_site_fraction > 0.0)
        return NESTED_WITHOUT_INVARIANT;
    if (rate->isFreeRate() && rate->getFixParams() == 0 && rate->getNDiscreteRate() >= 3)
        return NESTED_FEWER_CATEGORIES;
    return NESTED_NONE;
}

namespace {
// A new invariable proportion; FreeRate categories keep their ratios, share the rest and keep
// the mean rate at 1.
void set_invariant_share(RateHeterogeneity *rate, double p_invar) {
    RateFree *free_rate = dynamic_cast<RateFree *>(rate);
    if (free_rate) {
        const double scale = (1.0 - p_invar) / (1.0 - rate->getPInvar());
        for (int c = 0; c < free_rate->ncategory; c++)
            free_rate->prop[c] *= scale;
    }
    rate->setPInvar(p_invar);
    if (free_rate)
        free_rate->rescaleRates();
}
} // namespace

void MorvaneTreeMix::setRateCategories(int k) {
    for (MorvaneTree *tree : *this)
        tree->getRate()->setNCategory(k);
    renewRateStorage();
}

void MorvaneTreeMix::renewRateStorage() {
    // the storage of the likelihood vectors follows the number of categories
    deleteAllPartialLh();
    initializeAllPartialLh();
    for (MorvaneTree *tree : *this)
        tree->parameterChanged(ModelChange::SiteRates);
}

double MorvaneTreeMix::stepPrecision(double logl_epsilon) const {
    return fine_steps ? std::min(logl_epsilon, MIXTURE_STEP_PRECISION) : MIXTURE_STEP_PRECISION;
}

std::string MorvaneTreeMix::optimizeModelParameters(bool print_info, double logl_epsilon) {
    if (nestedStart() == NESTED_NONE)
        fitFromWeightStarts(print_info, logl_epsilon);
    else
        fitWithNestedStart(print_info, logl_epsilon);
    fitFromSingleTreeOptima(print_info, logl_epsilon);
    if (logl_epsilon < MIXTURE_STEP_PRECISION && !fine_steps) {
        MixtureFit fitted;
        saveFit(fitted);
        fine_steps = true;
        std::cout << "Refine the fit with steps of the tolerance:" << std::endl;
        const double logl = fitMixture(print_info, logl_epsilon, true, false);
        fine_steps = false;
        if (!(logl > fitted.logl))
            restoreFit(fitted);
    }
    std::cout << "Final estimation on weights:" << std::endl;
    for (size_t t = 0; t < ntree; t++)
        std::cout << (t ? "," : "") << weights[t];
    std::cout << std::endl;
    return getTreeString();
}

double MorvaneTreeMix::fitFromWeightStarts(bool print_info, double logl_epsilon) {
    // The trees' lengths follow the share of sites their weight gives them, so a fit from
    // lopsided parsimony weights can settle where the trees split the sites otherwise than
    // at the optimum, below the same trees under fixed weights. Free weights contain every
    // fixed one: the fit also starts from equal weights, and the better end is kept.
    MixtureFit start, best;
    curScore = computeLikelihood(nullptr, true);
    saveFit(start);
    double best_logl = fitMixture(print_info, logl_epsilon, false, true);
    saveFit(best);
    if (!weights_fixed && ntree >= 2) {
        restoreFit(start);
        for (size_t t = 0; t < ntree; t++) {
            weights[t] = 1.0 / ntree;
            weight_logs[t] = std::log(weights[t]);
        }
        std::cout << "Fit again from equal tree weights:" << std::endl;
        optimizeTreesSeparately(print_info, stepPrecision(logl_epsilon), 1e-4);
        const double logl = fitMixture(print_info, logl_epsilon, true, true);
        if (logl > best_logl) {
            best_logl = logl;
            saveFit(best);
        }
    }
    // The fits end in one of several optima. The best end, its lengths of each split averaged
    // over the trees (the move a fresh fit starts with), is a start that often climbs to a
    // better one: HKY+R2+T on five primates went from -2610.11 to -2601.61 so. Again while
    // that gains more than the tolerance. (Fixed lengths have nothing to average.)
    const int restarts = mixSettings().fixed_branch_length == 1 ? 0 : MIXTURE_RESTARTS;
    for (int restart = 0; restart < restarts; restart++) {
        restoreFit(best);
        std::cout << "Fit again from the best fit, the lengths of each split averaged over the trees:" << std::endl;
        const double logl = fitMixture(print_info, logl_epsilon, true, true);
        if (!(logl > best_logl))
            break;
        const bool gained = logl > best_logl + logl_epsilon;
        best_logl = logl;
        saveFit(best);
        if (!gained)
            break;
    }
    restoreFit(best);
    return best_logl;
}

void MorvaneTreeMix::splitLargestCategory() {
    for (MorvaneTree *tree : *this) {
        RateFree *rate = dynamic_cast<RateFree *>(tree->getRate());
        const int k = rate->ncategory;
        std::vector<double> prop(rate->prop, rate->prop + k), rates(rate->rates, rate->rates + k);
        const size_t largest = std::max_element(prop.begin(), prop.end()) - prop.begin();
        prop[largest] /= 2.0;
        prop.insert(prop.begin() + largest, prop[largest]);
        rates.insert(rates.begin() + largest, rates[largest]);
        rate->setNCategory(k + 1);
        std::copy(prop.begin(), prop.end(), rate->prop);
        std::copy(rates.begin(), rates.end(), rate->rates);
    }
    renewRateStorage();
}

void MorvaneTreeMix::fitWithNestedStart(bool print_info, double logl_epsilon) {
    // A fit that contains a smaller model ends at least where that one ends: besides the
    // direct fit, the smaller model is fitted from the same start and the larger one again
    // from its optimum; the best of the fits is kept.
    const NestedStart nested = nestedStart();
    MixtureFit start, best;
    curScore = computeLikelihood(nullptr, true);
    saveFit(start);
    fitFromWeightStarts(print_info, logl_epsilon);
    saveFit(best);
    auto keep_if_better = [&](double logl) {
        if (logl > best.logl) {
            curScore = logl;
            saveFit(best);
        }
    };
    restoreFit(start);
    RateHeterogeneity *rate = front()->getRate();
    const std::string full_name = rate->name;
    if (nested == NESTED_WITHOUT_INVARIANT) {
        for (MorvaneTree *tree : *this) {
            set_invariant_share(tree->getRate(), 0.0);
            tree->getRate()->setFixPInvar(true);
        }
    } else {
        setRateCategories(rate->getNDiscreteRate() - 1);
    }
    const std::string smaller_name = nested == NESTED_WITHOUT_INVARIANT ? full_name.substr(2) : rate->name;
    std::cout << "Fit " << smaller_name << " inside " << full_name << ":" << std::endl;
    // the smaller model may itself contain one; its single-tree optima are those of the
    // smaller rate part (without the invariable sites held at 0)
    const std::string outer_rate = single_tree_rate;
    const bool outer_rate_set = single_tree_rate_set, outer_without_invariant = single_tree_without_invariant;
    single_tree_without_invariant = outer_without_invariant || nested == NESTED_WITHOUT_INVARIANT;
    single_tree_rate = single_tree_without_invariant && rate->name.compare(0, 2, "+I") == 0 ? rate->name.substr(2)
                                                                                           : rate->name;
    single_tree_rate_set = true;
    MorvaneTreeMix::optimizeModelParameters(print_info, logl_epsilon);
    single_tree_rate = outer_rate;
    single_tree_rate_set = outer_rate_set;
    single_tree_without_invariant = outer_without_invariant;
    MixtureFit smaller;
    saveFit(smaller);
    // From the smaller model's optimum with the new parameter at its start (the lengths of
    // one split averaged over the trees, as for a fresh fit); then, should that end below the
    // smaller model, from the point of the larger model that is the smaller one's optimum.
    for (bool exact : {false, true}) {
        if (exact && !(best.logl < smaller.logl))
            break;
        restoreFit(smaller);
        if (nested == NESTED_WITHOUT_INVARIANT) {
            // the invariable proportion from its smallest value
            for (MorvaneTree *tree : *this) {
                tree->getRate()->setFixPInvar(false);
                set_invariant_share(tree->getRate(), 1e-6);
            }
        } else if (exact) {
            // the largest category split in two halves of one rate
            splitLargestCategory();
        } else {
            setRateCategories(smaller.categories + 1);
            for (size_t t = 0; t < ntree; t++) {
                smaller.parts.startStruct("Tree" + std::to_string(t + 1));
                at(t)->getRate()->initFromCatMinusOne(smaller.parts, 1.0);
                smaller.parts.endStruct();
            }
        }
        std::cout << "Fit " << full_name << " from the fit of " << smaller_name << ":" << std::endl;
        clearAllPartialLH(false);
        curScore = computeLikelihood(nullptr, true);
        if (exact)
            keep_if_better(curScore);
        keep_if_better(fitMixture(print_info, logl_epsilon, true, !exact));
    }
    if (nested == NESTED_WITHOUT_INVARIANT) {
        // The proportion and the shape trade against each other along a ridge, and lengths
        // fitted under one end of it can favour the other end: the site-rate model starts again
        // from its own start on the best fit's trees and weights.
        restoreFit(best);
        for (size_t t = 0; t < ntree; t++) {
            start.parts.startStruct("Tree" + std::to_string(t + 1));
            through_checkpoint(at(t)->getRate(), &start.parts, false);
            start.parts.endStruct();
        }
        for (MorvaneTree *tree : *this)
            tree->parameterChanged(ModelChange::SiteRates);
        std::cout << "Fit " << full_name << " again from its start on the best trees:" << std::endl;
        clearAllPartialLH(false);
        curScore = computeLikelihood(nullptr, true);
        keep_if_better(fitMixture(print_info, logl_epsilon, true, false));
    }
    restoreFit(best);
}
bool MorvaneTreeMix::holdsSingleTreeModels() const {
    return models_linked && (!site_rate_given || site_rates_linked) && !weights_fixed && !weight_grouped &&
           !branch_len_restricted && ntree >= 2;
}

bool MorvaneTreeMix::embedSingleTreeOptimum(size_t t, std::vector<SingleTreeOptimum> &optima) {
    if (!holdsSingleTreeModels() || t >= ntree || optima.size() != ntree)
        return false;
    SingleTreeOptimum &optimum = optima[t];
    if (single_tree_without_invariant) {
        // the optimum's rates with the invariable sites this model holds at 0
        RatePartShape shape;
        if (!parseRatePartShape(single_tree_rate, shape))
            return false;
        for (MorvaneTree *tree : *this) {
            RateHeterogeneity *rate = tree->getRate();
            PhyloTree *previous = rate->getTree();
            rate->setTree(tree);
            const bool placed = tree->getModelFactory()->initFromNestedFit(optimum.parameters, shape, CategorySplit::Exact);
            rate->setTree(previous);
            if (!placed)
                return false;
        }
    } else {
        through_checkpoint(front()->getModel(), &optimum.parameters, false);
        front()->getModel()->decomposeRateMatrix();
        for (MorvaneTree *tree : *this)
            through_checkpoint(tree->getRate(), &optimum.parameters, false);
    }
    // The other trees' lengths matter only as far as their weights do: their own optima are
    // where a fit that gives them weight would start.
    for (size_t u = 0; u < ntree; u++)
        setMemberLengths(u, optima[u].tree);
    for (size_t u = 0; u < ntree; u++) {
        weights[u] = u == t ? 1.0 - WEIGHT_FLOOR * (ntree - 1) : WEIGHT_FLOOR;
        weight_logs[u] = std::log(weights[u]);
    }
    for (MorvaneTree *tree : *this)
        tree->parameterChanged(ModelChange::Everything);
    clearAllPartialLH(false);
    curScore = computeLikelihood(nullptr, true);
    return true;
}

void MorvaneTreeMix::fitFromSingleTreeOptima(bool print_info, double logl_epsilon) {
    if (!single_tree_optimum || !holdsSingleTreeModels())
        return;
    const std::string rate =
        single_tree_rate_set ? single_tree_rate : (site_rate_given ? "+" + site_rate_names[0] : std::string());
    std::vector<SingleTreeOptimum> optima(ntree);
    for (size_t t = 0; t < ntree; t++)
        if (!single_tree_optimum(rate, t, optima[t]))
            return;
    MixtureFit best, embedded;
    saveFit(best);
    size_t from = ntree;
    for (size_t t = 0; t < ntree; t++) {
        if (!embedSingleTreeOptimum(t, optima)) {
            restoreFit(best);
            return;
        }
        std::cout << "Tree " << t + 1 << " alone (LogL " << optima[t].logl << ") as a point of the mixture: " << curScore
                  << std::endl;
        if (curScore > embedded.logl) {
            saveFit(embedded);
            from = t;
        }
    }
    if (embedded.logl > best.logl)
        best = embedded;
    // From the floor a weight grows too slowly for the steps to see the gain: the other trees
    // start as if one site favoured each.
    restoreFit(embedded);
    const double site_weight = 1.0 / std::max(static_cast<double>(aln->getNSite()), static_cast<double>(ntree));
    for (size_t u = 0; u < ntree; u++) {
        weights[u] = u == from ? 1.0 - site_weight * (ntree - 1) : site_weight;
        weight_logs[u] = std::log(weights[u]);
    }
    std::cout << "Fit again from tree " << from + 1 << " alone:" << std::endl;
    curScore = computeLikelihood(nullptr, true);
    if (fitMixture(print_info, logl_epsilon, true, false) > best.logl)
        saveFit(best);
    restoreFit(best);
}
