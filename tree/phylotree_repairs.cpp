// Cheap branch-length estimates and repairs of the likelihood tree: negative or zero lengths
// replaced, proportions of differing sites turned into distances (F81, with Gamma), Bayesian
// lengths from the most probable end states, the three-point analytic approximation, one
// common scale factor for all lengths, and the FunDi fit.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "model/modelfactory.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

namespace {

// Gives the branches of a likelihood tree new lengths, by cheap estimates or by fitting against
// the likelihood. A branch is held as two Neighbor records, one at each end, so this helper writes
// both copies and the repair passes go through it. The walks start at root when no node is given
// and use dad to avoid turning back. Parsimony repairs pass a proportion of changed sites to the
// F81 correction, which the corrected Bayesian estimate uses too. The scaling and FunDi fits share
// state with their objective through members such as applied_scaling and current_it.
void set_both(Neighbor *nei, Node *dad, double length) {
    nei->length = length;
    nei->node->findNeighbor(dad)->length = length;
}
} // namespace

int PhyloTree::wrapperFixNegativeBranch(bool force_change) {
    // fixNegativeBranch scores branches by parsimony, so the parsimony storage is set up before it
    // runs.
    initializeAllPartialPars();
    clearAllPartialLH();
    int count = fixNegativeBranch(force_change);
    // The stored score belonged to the old lengths; the lowest finite value marks it as void until
    // the likelihood is computed again.
    curScore = -DBL_MAX;
    if (model)
        initializeAllPartialLh();
    if (verbose_mode >= VB_MAX)
        printTree(std::cout, WT_BR_LEN);
    return count;
}

int PhyloTree::setNegativeBranch(bool force, double newlen, Node *node, Node *dad) {
    if (!node)
        node = root;
    int count = 0;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        // Without force a length of exactly zero passes untouched, since only negative ones are
        // replaced; with force each branch is overwritten and counted.
        if (nei->length < 0.0 || force) {
            set_both(nei, node, newlen);
            count++;
        }
        count += setNegativeBranch(force, newlen, nei->node, node);
    }
    return count;
}

void PhyloTree::fixOneNegativeBranch(double branch_length, Neighbor *dad_branch, Node *dad) {
    set_both(dad_branch, dad, branch_length);
}

// Re-estimates negative lengths, or every length with force, from the parsimony changes on each
// branch and returns how many were re-estimated. The shortcuts for multifurcating trees and forced
// repairs apply only when no node is given; the recursive calls pass one and go straight to the
// loop.
int PhyloTree::fixNegativeBranch(bool force, Node *node, Node *dad) {
    const Params &settings = likelihoodSettings();
    // With no informative site there is no parsimony estimate: the minimum length is used, and the
    // pass covers the tree from root whatever node was passed in.
    if (aln->informative_site_count == 0)
        return setNegativeBranch(force, settings.min_branch_length, root, nullptr);
    if (!node) {
        node = root;
        if (!isBifurcating())
            return setNegativeBranch(force, 0.1, root, nullptr);
        // A forced pass without Sankoff costs replaces all lengths anyway, so it is handed over
        // whole and the loop below is not entered.
        if (force && !sankoff_costs)
            return setParsimonyBranchLengths();
    }
    double alpha = site_rate ? site_rate->getGammaShape() : 1.0;
    int nsite = aln->getNSite();
    int count = 0;
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        if (nei->length < 0.0 || force) {
            int branch_subst = 0;
            PhyloNeighbor *pnei = static_cast<PhyloNeighbor *>(nei);
            int score = computeParsimonyBranch(pnei, static_cast<PhyloNode *>(node), &branch_subst);
            // A branch without changes is treated as if it had one, so the estimate stays above
            // zero: with 500 sites, 0 and 1 changes both give 0.002.
            double p = branch_subst >= 1 ? static_cast<double>(branch_subst) / nsite : 1.0 / nsite;
            double length = correctBranchLengthF81(p, alpha);
            fixOneNegativeBranch(length, nei, node);
            if (verbose_mode >= VB_DEBUG)
                std::cout << length << " parsimony = " << score << std::endl;
            count++;
        }
        bool root_branch = rooted && (nei->node == root || node == root);
        // Zero lengths are lifted to the minimum here without being counted. The branch to the
        // root leaf of a rooted tree is exempt and may stay at zero.
        if (nei->length <= 0.0 && !root_branch)
            set_both(nei, node, settings.min_branch_length);
        count += fixNegativeBranch(force, nei->node, node);
    }
    return count;
}

// Turns a proportion of differing sites into an expected number of substitutions per site, using
// the model's state frequencies, and keeps the result within the branch-length limits. Without a
// model it falls back to the Jukes-Cantor correction, which needs no frequencies.
double PhyloTree::correctBranchLengthF81(double observedBran, double alpha) {
    const Params &settings = likelihoodSettings();
    if (!model)
        return JukesCantorCorrection(observedBran, alpha);
    // h is the chance that two states drawn independently from the frequencies differ; four equal
    // frequencies give 0.75. It is also the proportion of differences at which the distance
    // becomes infinite.
    double h = 0.0;
    for (int s = 0; s < model->num_states; s++)
        h += model->state_freq[s] * (1.0 - model->state_freq[s]);
    double x = 1.0 - observedBran / h;
    // At or beyond saturation the logarithm or power below has no finite distance to give, so the
    // maximum length is returned.
    if (x <= 0.0)
        return settings.max_branch_length;
    // A shape of zero or less selects the formula without Gamma rates. With h = 0.75 and a
    // proportion of 0.3, x is 0.6: that formula gives about 0.383, while alpha = 1 gives 0.75 * (1
    // / 0.6 - 1) = 0.5.
    double d = alpha <= 0.0 ? -h * std::log(x) : alpha * h * (std::pow(x, -1.0 / alpha) - 1.0);
    // For PoMo data the distance is multiplied by the square of the virtual population size before
    // the limits are applied.
    if (aln->seq_type == PML::SEQ_POMO)
        d *= static_cast<double>(aln->pomo_virtual_pop_size) * aln->pomo_virtual_pop_size;
    return std::min(settings.max_branch_length, std::max(settings.min_branch_length, d));
}

// ---------------------------------------------------------------- Bayesian lengths

namespace {

// Per-state partial likelihoods of one direction for one pattern, summed over the likelihood
// classes: a leaf's own tip vector, else the direction's partials per class (with safe
// numerics each class weighted by its own rescalings). The reversible kernels keep them in
// eigen coordinates, mapped back through the class's eigenvectors; the non-reversible kernels
// keep them per state already.
void state_partials(PhyloTree &tree, PhyloNeighbor *branch, size_t ptn, std::vector<double> &out) {
    ModelSubst *model = tree.getModel();
    const size_t nstates = model->num_states;
    std::fill(out.begin(), out.end(), 0.0);
    if (branch->node->isLeaf()) {
        // The leaf's node id selects its state within the pattern. The extra root leaf has no
        // sequence and so no entry there, one more reason for computeAllBayesianBranchLengths to
        // skip its branch.
        model->computeTipLikelihood(tree.aln->at(ptn)[branch->node->id], out.data());
        return;
    }
    const size_t ncat = tree.getRate()->getNRate();
    const bool fused = tree.getModelFactory() && tree.getModelFactory()->fused_mixture;
    const size_t nclass = tree.getNumLikelihoodClasses();
    const size_t block = nclass * nstates;
    const size_t V = tree.vector_size;
    const size_t stride = get_safe_upper_limit(nstates);
    const bool eigen = !tree.usesNonrevKernels();
    const double *evec = eigen ? model->getEigenvectors() : nullptr;
    // Patterns are stored in groups of V with their values interleaved. With V = 4, pattern 6 lies
    // in the group starting at 4 * block and takes lane 2 of each run of four values.
    const double *group = branch->partial_lh + (ptn / V) * V * block;
    const size_t lane = ptn % V;
    int least_count = 0;
    if (tree.safe_numeric) {
        // Only differences between the classes' rescaling counts matter, because the caller
        // normalises the result. Measuring from the smallest count keeps that class at weight 1
        // and avoids needless underflow.
        least_count = branch->scale_counts[ptn * nclass];
        for (size_t c = 1; c < nclass; c++)
            least_count = std::min<int>(least_count, branch->scale_counts[ptn * nclass + c]);
    }
    for (size_t c = 0; c < nclass; c++) {
        double weight = 1.0;
        // One factor of RESCALE_LIMIT is applied per extra rescaling: with counts 2 and 3, the
        // first class gets weight 1 and the second RESCALE_LIMIT.
        if (tree.safe_numeric)
            for (int k = least_count; k < branch->scale_counts[ptn * nclass + c]; k++)
                weight *= RESCALE_LIMIT;
        if (!eigen) {
            for (size_t x = 0; x < nstates; x++)
                out[x] += weight * group[(c * nstates + x) * V + lane];
            continue;
        }
        // In a fused mixture each class has its own eigenvectors. Otherwise the rate categories of
        // one mixture component share them: with four categories, class 6 uses matrix 1.
        const size_t m = fused ? c : c / ncat;
        // The matrices lie stride * nstates values apart, while the rows inside one are only
        // nstates apart, so the two steps must not be swapped.
        const double *U = evec + m * stride * nstates;
        for (size_t x = 0; x < nstates; x++) {
            double value = 0.0;
            for (size_t k = 0; k < nstates; k++)
                value += U[x * nstates + k] * group[(c * nstates + k) * V + lane];
            out[x] += weight * value;
        }
    }
}

} // namespace

// Estimates a length as the share of sites whose two branch ends most probably hold different
// states. Each end's partial likelihoods are weighted by the state frequencies and normalised to
// probabilities. The result is a raw proportion, not corrected for multiple changes.
double PhyloTree::computeBayesianBranchLength(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    PhyloNode *node = static_cast<PhyloNode *>(dad_branch->node);
    PhyloNeighbor *node_branch = node->findNeighbor(dad);
    ASSERT(node_branch && "node_branch");
    const Params &settings = likelihoodSettings();
    // Both directions of the branch up to date.
    computeLikelihoodBranch(dad_branch, dad, true);
    const int nstates = model->num_states;
    const size_t nptn = aln->getNPattern();
    std::vector<double> freq(nstates), a(nstates), b(nstates);
    model->getStateFrequency(freq.data());
    double changed = 0.0;
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        state_partials(*this, dad_branch, ptn, a);
        state_partials(*this, node_branch, ptn, b);
        double sum_a = 0.0, sum_b = 0.0;
        for (int s = 0; s < nstates; s++) {
            // The partials are likelihoods given a state; multiplying by the frequency makes them
            // proportional to the state's probability.
            a[s] *= freq[s];
            b[s] *= freq[s];
            sum_a += a[s];
            sum_b += b[s];
        }
        int best_a = 0, best_b = 0;
        bool shared = false;
        for (int s = 0; s < nstates; s++) {
            a[s] /= sum_a;
            b[s] /= sum_b;
            if (a[s] > a[best_a])
                best_a = s;
            if (b[s] > b[best_b])
                best_b = s;
            // A state that is more probable than an even split at both ends is plausible without a
            // change. With four states, 0.6/0.3 at one end and 0.3/0.6 at the other have different
            // best states, yet both exceed 0.25, so the pattern does not count.
            if (a[s] > 1.0 / nstates && b[s] > 1.0 / nstates)
                shared = true;
        }
        if (best_a != best_b && !shared)
            changed += aln->at(ptn).frequency;
    }
    // Pattern frequencies were summed, so the divisor is the number of sites: 3 changed sites of
    // 1000 give 0.003. The minimum covers branches with no change.
    return std::max(settings.min_branch_length, changed / aln->getNSite());
}

void PhyloTree::computeAllBayesianBranchLengths(Node *node, Node *dad) {
    if (!node)
        node = root;
    // Every branch is estimated from the partial likelihoods of the lengths the tree had on
    // entry; the new lengths are written afterwards, so no estimate reads a partial likelihood
    // made stale by an earlier one.
    std::vector<std::pair<Neighbor *, Node *>> branches;
    std::vector<double> lengths;
    std::vector<std::pair<Node *, Node *>> stack{{node, dad}};
    while (!stack.empty()) {
        std::pair<Node *, Node *> top = stack.back();
        stack.pop_back();
        for (auto it = top.first->neighbors.rbegin(); it != top.first->neighbors.rend(); ++it) {
            if ((*it)->node == top.second)
                continue;
            // the branch of a rooted tree's "__root__" leaf stands for no sequence and keeps
            // its length
            if (!(rooted && (top.first == root || (*it)->node == root)))
                branches.emplace_back(*it, top.first);
            stack.emplace_back((*it)->node, top.first);
        }
    }
    for (auto &branch : branches)
        lengths.push_back(computeBayesianBranchLength(static_cast<PhyloNeighbor *>(branch.first),
                                                      static_cast<PhyloNode *>(branch.second)));
    for (size_t i = 0; i < branches.size(); i++)
        set_both(branches[i].first, branches[i].second, lengths[i]);
    // The stored partials still belong to the lengths before the update.
    clearAllPartialLH();
}

// Corrects the raw proportion for multiple changes at a site. Unlike fixNegativeBranch it reads
// site_rate unconditionally, so a rate model must be set.
double PhyloTree::computeCorrectedBayesianBranchLength(PhyloNeighbor *dad_branch, PhyloNode *dad) {
    return correctBranchLengthF81(computeBayesianBranchLength(dad_branch, dad), site_rate->getGammaShape());
}

// ---------------------------------------------------------------- analytic approximation

double PhyloTree::approxOneBranch(PhyloNode *node, PhyloNode *dad, double len) {
    // Three likelihoods around len are fitted by the curve A + B * t + C * sqrt(t), and the t at
    // its maximum is returned. The branch gets its old length back; storing the result is left to
    // the caller.
    PhyloNeighbor *dad_nei = dad->findNeighbor(node);
    PhyloNeighbor *node_nei = node->findNeighbor(dad);
    double saved = dad_nei->length;
    // The step shrinks with alignment length: len = 0.1 and 1000 sites give 0.01, hence trial
    // lengths 0.1, 0.09 and 0.11.
    double delta = std::sqrt(len / aln->getNSite());
    double t[3] = {len, len - delta, len + delta};
    // The lower point reaches zero or below once len is at most 1 / nsite; a tiny positive value
    // keeps the square root defined and the points distinct.
    if (t[1] <= 0.0)
        t[1] = 5.562684646268003e-309;
    double y[3];
    for (int i = 0; i < 3; i++) {
        dad_nei->length = node_nei->length = t[i];
        y[i] = computeLikelihoodBranch(dad_nei, dad, true);
    }
    dad_nei->length = node_nei->length = saved;
    double r[3] = {std::sqrt(t[0]), std::sqrt(t[1]), std::sqrt(t[2])};
    // k cancels the constant and linear parts of the curve and equals C * v, while m cancels the
    // constant and square-root parts and equals -B * v.
    double k = y[0] * (t[2] - t[1]) + y[1] * (t[0] - t[2]) + y[2] * (t[1] - t[0]);
    double m = y[0] * (r[2] - r[1]) + y[1] * (r[0] - r[2]) + y[2] * (r[1] - r[0]);
    double v = (r[0] - r[1]) * (r[2] - r[0]) * (r[2] - r[1]);
    // The left side is the curve's second derivative at the stationary point. A positive value
    // means a minimum there, so no interior maximum exists and zero is returned.
    if (-2.0 * m * m / (k * v * std::fabs(k / m)) > 0.0)
        return 0.0;
    // The slope B + C / (2 * sqrt(t)) vanishes at sqrt(t) = k / (2 * m), which is squared here.
    return k * k / (4.0 * m * m);
}

// Works from node outwards and stores each new length before descending, so branches further out
// are estimated with the new lengths of those already visited.
void PhyloTree::approxAllBranches(PhyloNode *node, PhyloNode *dad) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        double length = approxOneBranch(static_cast<PhyloNode *>(nei->node), node, nei->length);
        set_both(nei, node, length);
        approxAllBranches(static_cast<PhyloNode *>(nei->node), node);
    }
}

// ---------------------------------------------------------------- tree-length scaling

double PhyloTree::optimizeTreeLengthScaling(double min_scaling, double &scaling, double max_scaling,
                                            double gradient_epsilon) {
    const Params &settings = likelihoodSettings();
    scaling_mode = true;
    // The lengths already contain this factor, so later changes must multiply them by a ratio to
    // it and not by the full new factor.
    applied_scaling = scaling;
    std::vector<DoubleVector> lengths(branchNum);
    getBranchLengths(lengths);
    // Starting from the opposite limits lets the first length replace both values, and longest
    // never falls below the minimum length, which keeps the division for the upper bound valid.
    double shortest = settings.max_branch_length, longest = settings.min_branch_length;
    for (DoubleVector &branch : lengths)
        for (double len : branch) {
            shortest = std::min(shortest, len);
            longest = std::max(longest, len);
        }
    // The lengths already carry the factor `scaling`, and a trial factor v scales them by
    // v / scaling: the bounds that keep them within a tenth of -blmin and ten times -blmax
    // are therefore measured on the lengths before any factor. Measured on the scaled lengths
    // instead, a factor below 1 that already left a branch at -blmin could never go down
    // (the FreeRate EM's low categories stayed at their start rates).
    double s = shortest > 0.0 ? shortest : settings.min_branch_length;
    // The outer min and max keep the starting factor inside the bracket. With scaling 0.5, minimum
    // length 1e-6 and shortest branch 0.001, the length bound is 5e-5, so a min_scaling of 0.01
    // decides.
    double lower = std::min(scaling, std::max(min_scaling, 0.1 * settings.min_branch_length * scaling / s));
    double upper = std::max(scaling, std::min(max_scaling, 10.0 * settings.max_branch_length * scaling / longest));
    double negative_lh, ferror;
    scaling = minimizeOneDimen(lower, scaling, upper, std::max(gradient_epsilon, 0.001), &negative_lh, &ferror);
    // The lengths may still carry a factor other than the returned one. Going from 0.5 to 0.6
    // multiplies them by 1.2, after which the partials are stale.
    if (scaling != applied_scaling) {
        scaleLength(scaling / applied_scaling);
        applied_scaling = scaling;
        clearAllPartialLH();
    }
    scaling_mode = false;
    return computeLikelihood();
}

void PhyloTree::printTreeLengthScaling(const char *filename) {
    // The factory writes to whichever checkpoint it holds, so a temporary one is swapped in for
    // the dump. The previous one, possibly null, must be back in place before the temporary is
    // deleted.
    Checkpoint *saved = model_factory->getCheckpoint();
    Checkpoint *out = new Checkpoint;
    out->setFileName(filename);
    out->setCompression(false);
    out->setHeader("Morvane scaled tree length and model parameters");
    out->put("treelength", treeLength());
    model_factory->setCheckpoint(out);
    model_factory->saveCheckpoint();
    out->dump(true);
    model_factory->setCheckpoint(saved);
    if (saved)
        saved->put("treelength", treeLength());
    delete out;
}

// Checks that the scaling totals of the two directions add up to the same value on each branch,
// and stops at the first mismatch above 1e-6.
bool PhyloTree::checkEqualScalingFactor(double &sum_scaling, PhyloNode *node, PhyloNode *dad) {
    if (!node)
        node = static_cast<PhyloNode *>(root);
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        PhyloNeighbor *down = static_cast<PhyloNeighbor *>(nei);
        PhyloNeighbor *up = static_cast<PhyloNode *>(nei->node)->findNeighbor(node);
        double branch_sum = down->scaling_total + up->scaling_total;
        // A positive value acts as "not set yet": a caller starting with one lets the first branch
        // supply the reference that later branches are compared with.
        if (sum_scaling > 0)
            sum_scaling = branch_sum;
        if (std::fabs(sum_scaling - branch_sum) > 1e-6) {
            std::cout << sum_scaling << " " << branch_sum << std::endl;
            return false;
        }
        if (!checkEqualScalingFactor(sum_scaling, static_cast<PhyloNode *>(nei->node), node))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- FunDi

std::string fundi_refusal(const Params &params, const Alignment &aln, int nseq) {
    // Returns the reason for refusing the fit, or an empty string when there is none. The first
    // matching condition decides the message.
    if (params.lk_safe_scaling)
        return "--fundi cannot be used with -safe: the FunDi fit needs the likelihood kernels without safe "
               "numerics";
    if (nseq >= params.numseq_safe_scaling)
        return "--fundi cannot be used on " + std::to_string(nseq) + " sequences, at least the " +
               std::to_string(params.numseq_safe_scaling) + " of -safe-seq that switch on safe numerics";
    if (aln.num_states != 4 && aln.num_states != 20) {
        const std::string data = params.sequence_type       ? std::string("-st ") + params.sequence_type
                                 : aln.seq_type == PML::SEQ_POMO ? std::string("PoMo models (+P)")
                                                                 : "the " + std::to_string(aln.num_states) + "-state data of -s";
        return "--fundi needs DNA or protein data, it cannot be used with " + data;
    }
    return "";
}

// Runs the FunDi fit with the non-reversible kernels, switching to them for the duration of the
// call if they are not already in use.
double PhyloTree::optimizeFundiModel() {
    if (safe_numeric) {
        const std::string why = params && aln ? fundi_refusal(*params, *aln, leafNum) : "";
        outError(why.empty() ? "--fundi cannot be used with safe likelihood numerics (-safe, -safe-seq, or data "
                               "other than DNA and protein)"
                             : why);
    }
    if (likelihoodSettings().kernel_nonrev)
        return computeFundiLikelihood();
    changeSetting(&Params::kernel_nonrev, true);
    setLikelihoodKernel(kernel_level);
    // The two kernel families store partials in different coordinates, so values left by one must
    // not be read by the other; the same holds on the way back.
    clearAllPartialLH();
    double logl = computeFundiLikelihood();
    changeSetting(&Params::kernel_nonrev, false);
    setLikelihoodKernel(kernel_level);
    clearAllPartialLH();
    return logl;
}

// Locates the branch that separates the named taxa from the rest, then fits its length, together
// with rho unless a positive rho was given. Returns the log-likelihood, or 0 after a warning if no
// usable internal branch is found.
double PhyloTree::computeFundiLikelihood() {
    ASSERT(model);
    ASSERT(site_rate);
    ASSERT(root->isLeaf());
    const Params &settings = likelihoodSettings();
    std::cout << "Fundi proportion rho: " << settings.kelvar_fundi_proportion << std::endl;
    std::unordered_set<std::string> taxa(settings.kelvar_fundi_taxa.begin(), settings.kelvar_fundi_taxa.end());
    std::pair<Node *, Neighbor *> central(nullptr, nullptr);
    findNodeNames(taxa, central, root->neighbors[0]->node, root);
    if (!central.first) {
        outWarning("Tree does not contain FunDi central node");
        return 0.0;
    }
    if (!central.second) {
        outWarning("Tree does not contain FunDi central branch");
        return 0.0;
    }
    PhyloNode *node = static_cast<PhyloNode *>(central.first);
    PhyloNode *other = static_cast<PhyloNode *>(central.second->node);
    if (node->isLeaf() || other->isLeaf()) {
        outWarning("FundDi central branch must be an internal branch");
        return 0.0;
    }
    std::cout << "Central branch length: " << central.second->length << std::endl;
    // Set only after the early returns above, so none of them leaves the flag on or Newton
    // optimisation off.
    fundi_active = true;
    bool saved_newton = newton_branch_opt;
    newton_branch_opt = false;
    double logl;
    // A positive proportion is taken as fixed, leaving only the central branch length to optimise.
    if (settings.kelvar_fundi_proportion > 0) {
        optimizeOneBranch(node, other, false, 100);
        logl = computeLikelihoodBranch(node->findNeighbor(other), node, true);
    } else {
        int ndim = getNDim();
        ASSERT(ndim == 2);
        std::cout << "Optimizing FunDi model parameters (epsilson=" << settings.fundi_epsilon << ")..." << std::endl;
        // targetFunk writes the trial length through these two pointers, so they must be set
        // before the minimiser starts.
        current_it = node->findNeighbor(other);
        current_it_back = other->findNeighbor(node);
        changeSetting(&Params::kelvar_fundi_proportion,
                      settings.kelvar_fundi_init_rho);
        if (settings.kelvar_fundi_init_branch > 0)
            current_it->length = current_it_back->length = settings.kelvar_fundi_init_branch;
        std::cout << "Init rho = " << settings.kelvar_fundi_proportion
                  << " and init branch length = " << current_it->length << std::endl;
        // The minimiser counts parameters from 1: x[1] is rho, x[2] the branch length, and x[0]
        // only a filler.
        double x[3] = {0.0, settings.kelvar_fundi_proportion, current_it->length};
        double lower[3] = {0.0, 0.0, settings.min_branch_length};
        double upper[3] = {0.0, 1.0, settings.max_branch_length};
        bool bound_check[3] = {true, true, true};
        minimizeMultiDimen(x, ndim, lower, upper, bound_check, settings.fundi_epsilon);
        // The minimiser may have finished on another trial point; evaluating x once more puts its
        // rho and length back into the tree.
        logl = -targetFunk(x);
        std::cout << "Best FunDi parameter rho: " << settings.kelvar_fundi_proportion << std::endl;
    }
    fundi_active = false;
    newton_branch_opt = saved_newton;
    std::cout << "Best FunDi central branch length: " << node->findNeighbor(other)->length << std::endl;
    curScore = logl;
    return logl;
}

// Objective of the FunDi fit: installs the trial rho and branch length, then returns the negated
// log-likelihood because the caller minimises.
double PhyloTree::targetFunk(double x[]) {
    changeSetting(&Params::kelvar_fundi_proportion, x[1]);
    current_it->length = current_it_back->length = x[2];
    return -computeLikelihoodBranch(current_it, static_cast<PhyloNode *>(current_it_back->node), true);
}
