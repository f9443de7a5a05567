/*
 * Puts confidence intervals around the estimated rates, node dates, heights and ages by dating
 * replicates of the tree and cutting the tails off the sorted results. The replicates are either
 * simulated from the input tree's branch lengths or read as bootstrap trees from a stream. Both
 * routes date on a copy of the settings, record the successful replicates in a Replicates object
 * and let it write the bounds into the Intervals. The bounds are widened by the input tree's own
 * estimates, so that tree must be dated before either route runs. Replicates that cannot be dated
 * are counted and end up in one warning.
 */
#include "dating/intervals.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

#include "dating/collapse.h"
#include "dating/constrained.h"
#include "dating/datefile.h"
#include "dating/outlierremoval.h"
#include "dating/outliers.h"
#include "dating/rategroups.h"
#include "dating/readers.h"
#include "dating/rootbranch.h"
#include "dating/rooting.h"
#include "dating/rootsearch.h"
#include "dating/timetree.h"
#include "dating/treeutils.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"

namespace lsd {

// Sorts its own copy of the values and cuts the same number off both ends. For 100 samples the
// offset is 2.5 truncated to 2, so values[2] and values[97] are returned. Pooled sets hold up to
// two values per sample, so the offset becomes 5, giving values[5] and values[194] of 200. An
// empty set leaves low and high untouched.
void quantiles(std::vector<double> values, int samples, bool pooled, double &low, double &high) {
    std::sort(values.begin(), values.end());
    const int k = static_cast<int>(values.size());
    if (k == 0) return;
    const int off = pooled ? static_cast<int>(2 * (samples * 0.025))
                           : static_cast<int>(samples * 0.025);
    // Both indices are clamped because a pooled set can be smaller than twice the sample count
    // when replicates lack a solution. A single value becomes both bounds.
    low = values[std::min(off, k - 1)];
    high = values[std::max(k - off - 1, 0)];
}

double substitutionCount(double mean, std::minstd_rand0 &generator) {
    // The negated test also turns a NaN mean into 0, which a plain mean <= 0 would let through to
    // the sampler.
    if (!(mean > 0)) return 0;
    if (std::isinf(mean)) return mean;
    if (mean <= LARGEST_EXACT_POISSON_MEAN) {
        std::poisson_distribution<long> poisson(mean);
        return static_cast<double>(poisson(generator));
    }
    // The standard sampler rejects every count beyond the range of its integer type, so from
    // a mean near that range on it would draw for ever. This far out the Poisson law is the
    // normal law of the same mean and variance to within terms of order 1/sqrt(mean), below
    // 1e-8, and a double no longer tells neighbouring counts apart. A count below 0 would
    // need z below -sqrt(mean), under -9e7.
    std::normal_distribution<double> normal(0, 1);
    return std::max(0.0, mean + std::sqrt(mean) * normal(generator));
}

namespace {

// What the dated replicates of one interval run recorded: the rate and its two solutions, and
// per node (dates, heights, ages) or per rate group the value of each replicate.
struct Replicates {
    std::vector<double> rho, lo, up;
    std::vector<std::vector<double>> t, H, A, group;
    // Every replicate has one solution: the sets hold one value per replicate.
    bool unique = true;

    // Group slots run from 1 to groups, like the rate multipliers, so slot 0 of the group sets
    // stays empty.
    Replicates(int nodes, int groups) : t(nodes), H(nodes), A(nodes), group(groups + 1) {}
    // The number of recorded rates stands for the number of dated replicates. Every node slot that
    // is read later needs one addNode per addRates, because spread walks the node values with this
    // count.
    int count() const { return static_cast<int>(rho.size()); }

    void addRates(const Pr *pr) {
        rho.push_back(pr->rate);
        lo.push_back(pr->lowerStartRate);
        up.push_back(pr->upperStartRate);
        // Stores the group's absolute rate, not its multiplier, so that groupBounds can compare it
        // with the input tree's rate times multiplier.
        for (size_t g = 1; g < group.size(); g++)
            group[g].push_back(pr->rateMultipliers[g] * pr->rate);
    }
    void addNode(int slot, const Node *node) {
        t[slot].push_back(node->date);
        H[slot].push_back(node->height);
        A[slot].push_back(node->age);
    }

    // One value of every replicate, as it is, or scaled to the replicate's lower and upper
    // solutions; a replicate without one of its solutions adds only the other.
    std::vector<double> spread(const std::vector<double> &x) const {
        if (unique) return x;
        std::vector<double> pooled;
        for (int j = 0; j < count(); j++) {
            // Times shrink as the rate grows, so x times rate is kept constant. With rho 0.002,
            // lower solution 0.001 and upper 0.004, a value of 50 adds 100 and 25. A solution of 0
            // means there is none and must not be divided by.
            if (lo[j] != 0) pooled.push_back(x[j] * rho[j] / lo[j]);
            if (up[j] != 0) pooled.push_back(x[j] * rho[j] / up[j]);
        }
        return pooled;
    }

    // The quantiles of a set, widened to hold the estimates of the input tree.
    void bounds(const std::vector<double> &values, double lowEstimate, double highEstimate,
                double &low, double &high) const {
        // Without a dated replicate the input tree's estimates are the interval, which has zero
        // width when both estimates are equal.
        if (values.empty()) {
            low = lowEstimate;
            high = highEstimate;
            return;
        }
        // The cut is taken from the number of dated replicates, not from the size of the set, and
        // quantiles doubles it for pooled solutions.
        quantiles(values, count(), !unique, low, high);
        // A simulated range of 1.2 to 1.8 with an estimate of 1.9 becomes 1.2 to 1.9, so the
        // reported estimate cannot lie outside its own interval.
        low = std::min(low, lowEstimate);
        high = std::max(high, highEstimate);
    }

    void rateBounds(double rate, Intervals &out) const {
        if (unique) {
            bounds(rho, rate, rate, out.rateLow, out.rateHigh);
            return;
        }
        // The two solutions are rates themselves, so they are pooled as they are, without the
        // scaling that spread applies to node values.
        std::vector<double> pooled;
        for (int j = 0; j < count(); j++) {
            if (lo[j] != 0) pooled.push_back(lo[j]);
            if (up[j] != 0) pooled.push_back(up[j]);
        }
        bounds(pooled, rate, rate, out.rateLow, out.rateHigh);
    }

    // Group g's rates scaled by the given factors when the solutions are not unique.
    void groupBounds(const Pr *pr, const std::vector<double> &toLow,
                     const std::vector<double> &toHigh, Intervals &out) const {
        const int G = static_cast<int>(group.size()) - 1;
        const double rate = pr->rate, rateLo = pr->lowerStartRate, rateUp = pr->upperStartRate;
        out.groupLow.assign(G + 1, 0.0);
        out.groupHigh.assign(G + 1, 0.0);
        for (int g = 1; g <= G; g++) {
            const double m = pr->rateMultipliers[g];
            if (unique) {
                bounds(group[g], rate * m, rate * m, out.groupLow[g], out.groupHigh[g]);
                continue;
            }
            std::vector<double> pooled;
            for (int j = 0; j < count(); j++) {
                if (toLow[j] != 0) pooled.push_back(group[g][j] * toLow[j]);
                if (toHigh[j] != 0) pooled.push_back(group[g][j] * toHigh[j]);
            }
            bounds(pooled, rateLo * m, rateUp * m, out.groupLow[g], out.groupHigh[g]);
        }
    }
};

// Adds nothing when every replicate was dated. The message goes to the caller's settings, not to
// the working copy, which is deleted at the end of the run.
void warnLeftOut(Pr *pr, int failed, int total, const char *what) {
    if (failed > 0)
        pr->warnings.push_back("- " + std::to_string(failed) + " of the " +
                               std::to_string(total) + " " + what +
                               " could not be dated and were left out of the confidence "
                               "intervals.\n");
}

// The listed Date objects are deleted here, so the list is emptied at once to leave no dangling
// pointers for the next reading of dates.
void emptyDates(Pr *pr) {
    for (Date *d : pr->innerDateConstraints) delete d;
    pr->innerDateConstraints.clear();
}

} // namespace

// Simulates replicates by redrawing each branch length of a collapsed copy of the tree, dates them
// one by one, and maps the results back to the input tree's node numbers through map. The unnamed
// double is ignored.
void computeIC(InputOutputStream *io, double, Pr *pr, Node **nodes, Intervals &out) {
    const int N = pr->branchCount, K = pr->innerNodeCount, G = static_cast<int>(pr->rateGroups.size());
    // The tree without its zero-length internal branches.
    Node **working = new Node *[N + 1]();
    int *map = new int[N + 1];
    bool useSupport = false;
    const int inner = collapseTree(pr, nodes, working, map, 0, useSupport);
    Pr *copy = new Pr();
    copy->copy(pr);
    copy->innerNodeCount = inner;
    // Collapsing removes only inner nodes, so the N - K part stays the same. With N = 8, K = 4 and
    // 3 inner nodes left, the copy has 7 branches.
    copy->branchCount = inner + N - K;
    const int M = copy->branchCount;
    Node **tree = new Node *[M + 1];
    collapseTreeReOrder(pr, working, copy, tree, map);
    // The array was created with null pointers, so deleting a slot that was never filled does
    // nothing.
    for (int i = firstNode(pr); i <= N; i++) delete working[i];
    delete[] working;
    // The collapsed tree keeps the minimum time spans of the nodes it keeps.
    for (int i = 0; i <= N; i++)
        if (map[i] >= 0 && map[i] <= M) tree[map[i]]->minBranchLength = nodes[i]->minBranchLength;
    // Only the pointers are dropped here, nothing is freed. The dates are then read again for the
    // collapsed tree, whose nodes have new numbers, and those objects are deleted at the end.
    copy->innerDateConstraints.clear();
    bool consistent = true;
    readInputDate(io, copy, tree, consistent);
    initConstraint(copy, tree);
    computeSuc_polytomy(copy, tree);

    const int n = pr->samplingNumberCI, s = pr->sequenceLength;
    const double q = pr->standardDeviationRelaxedClock;
    // These parameters give a lognormal factor with mean 1 and standard deviation q, so the
    // relaxed clock adds spread without shifting the expected length. For q = 0.2, sigma is about
    // 0.198 and mu about -0.0196; for q = 0 the factor is exactly 1.
    const double sigma = std::sqrt(std::log(1 + q * q)), mu = -std::log(1 + q * q) / 2;
    // The fixed seed makes repeated runs draw the same sequence. Changing the order of the draws
    // below changes the intervals.
    std::minstd_rand0 generator(1);
    // All lengths are drawn before any replicate is dated, because the dating loop overwrites the
    // branch lengths that serve as the means here.
    std::vector<std::vector<double>> lengths(M + 1, std::vector<double>(n, 0.0));
    for (int i = 1; i <= M; i++) {
        const double B = tree[i]->branchLength;
        std::normal_distribution<double> normal(0, 1);
        for (int j = 0; j < n; j++) {
            const double w = std::exp(sigma * normal(generator) + mu);
            // With s = 1000 and B = 0.02 the mean is 20 substitutions. A draw of 23 with a clock
            // factor of 1.1 gives a length of 0.0253.
            const double c = substitutionCount(s * B, generator);
            lengths[i][j] = c * w / s;
        }
    }
    // Runs while the branches still carry the input lengths; the loop below does not call it again
    // for the simulated ones.
    computeNewVariance(copy, tree);

    Replicates rep(M + 1, G);
    int failed = 0;
    for (int j = 0; j < n; j++) {
        for (int i = 1; i <= M; i++) tree[i]->branchLength = lengths[i][j];
        initialize_status(copy, tree);
        // One tree and one settings copy serve all replicates, so the multipliers must not start
        // from where the previous replicate left them.
        if (G > 0) std::fill(copy->rateMultipliers.begin(), copy->rateMultipliers.end(), 1.0);
        const bool solved = copy->withConstraints ? with_constraint_multirates(copy, tree, false)
                                                  : without_constraint_multirates(copy, tree, false);
        // A replicate the solver could not date says nothing about the intervals; only the
        // dated replicates count, also in the quantile positions.
        if (!solved) {
            failed++;
            continue;
        }
        rep.addRates(copy);
        // A single replicate with two solutions switches the whole run to pooled sets, so unique
        // is final only after the loop.
        if (copy->lowerStartRate != 0 && copy->upperStartRate != 0) rep.unique = false;
        calculate_tree_height(copy, tree);
        for (int i = 0; i <= M; i++) rep.addNode(i, tree[i]);
    }
    warnLeftOut(pr, failed, n, "simulated replicates");
    const double rate = pr->rate, rateLo = pr->lowerStartRate, rateUp = pr->upperStartRate;
    const bool unique = rep.unique;
    rep.rateBounds(rate, out);
    out.dateLow.assign(N + 1, 0.0);
    // Gives all six vectors N + 1 zeros, one entry per node of the input tree, not of the
    // collapsed one.
    out.dateHigh = out.heightLow = out.heightHigh = out.ageLow = out.ageHigh = out.dateLow;
    // Estimates scaled to the lower and upper solutions of a tree without a unique one.
    const double toLow = unique || rateUp == 0 ? 1 : rate / rateUp;
    // A missing solution keeps the factor at 1. With rate 0.002, lower solution 0.001 and upper
    // 0.004 the factors are 2 and 0.5, so a height of 10 widens its interval to at least 5 to 20.
    const double toHigh = unique || rateLo == 0 ? 1 : rate / rateLo;
    // Parents must come before their children: a node removed by the collapse has a negative map
    // entry and copies its parent's finished interval, which may itself be a copy.
    for (int v : preorder_polytomy_withTips(pr, nodes)) {
        const int w = map[v];
        if (w < 0) {
            const int p = nodes[v]->parent;
            out.dateLow[v] = out.dateLow[p];
            out.dateHigh[v] = out.dateHigh[p];
            out.heightLow[v] = out.heightLow[p];
            out.heightHigh[v] = out.heightHigh[p];
            out.ageLow[v] = out.ageLow[p];
            out.ageHigh[v] = out.ageHigh[p];
            continue;
        }
        const Node *node = nodes[v];
        rep.bounds(rep.spread(rep.t[w]), node->date * toLow, node->date * toHigh,
                   out.dateLow[v], out.dateHigh[v]);
        rep.bounds(rep.spread(rep.H[w]), node->height * toLow, node->height * toHigh,
                   out.heightLow[v], out.heightHigh[v]);
        rep.bounds(rep.spread(rep.A[w]), node->age * toLow, node->age * toHigh, out.ageLow[v],
                   out.ageHigh[v]);
    }
    // The simulated group rates are scaled by the input tree's solutions.
    const int dated = rep.count();
    rep.groupBounds(pr, std::vector<double>(dated, rateLo != 0 ? rate / rateLo : 0),
                    std::vector<double>(dated, rateUp != 0 ? rate / rateUp : 0), out);
    delete[] map;
    for (Date *d : copy->innerDateConstraints) delete d;
    copy->innerDateConstraints.clear();
    freeNodes(tree, M + 1);
    delete copy;
}

// Dates every bootstrap tree in the way the input tree was dated and records the results by node
// number. When the topologies differ, node numbers below the root do not correspond, so only rates
// and the root date get intervals.
void computeIC_bootstraps(InputOutputStream *io, Pr *pr, Node **nodes, Intervals &out, int r,
                          bool topologiesDiffer) {
    const int N = pr->branchCount, G = static_cast<int>(pr->rateGroups.size());
    const int trees = pr->bootstrapTreeCount;
    if (topologiesDiffer) {
        std::cout << "At least one bootstrap tree does not have the same topology as the input "
                     "tree."
                  << std::endl;
        pr->warnings.push_back("- The bootstrap trees do not have the same topology as the input "
                               "tree, so\nonly the confidence intervals of rates and root dates "
                               "are calculated.\n");
    }
    std::istream &in = *io->bootstrapInput;
    // A stream already read to its end carries flags that would make tellg report -1, so they are
    // cleared before the position is saved. The position is restored after the last tree.
    in.clear();
    const std::streampos position = in.tellg();
    in.seekg(0);
    const std::string &method = pr->rootingMethod;
    // For these methods a rooted bootstrap tree keeps its root; for the others it is unrooted
    // before the root search.
    const bool named = method.empty() || method == "k";
    Pr *pb = new Pr();
    pb->copy(pr);
    pb->innerDateConstraints.clear();
    Replicates rep(topologiesDiffer ? 1 : N + 1, G);
    // Whether solutions are pooled is decided here by the input tree alone, unlike in computeIC,
    // where the replicates decide.
    rep.unique = pr->lowerStartRate == 0 || pr->upperStartRate == 0;
    int failed = 0;
    double br = 0;
    for (int j = 1; j <= trees; j++) {
        // The settings copy is shared by all bootstrap trees, so the dates and the rooted flag of
        // the previous tree are dropped before the next one is read.
        emptyDates(pb);
        pb->rooted = false;
        int topChild = 0;
        Node **tree = tree2data(in, pb, topChild);
        bool consistent = true;
        readInputDate(io, pb, tree, consistent);
        computeSuc_polytomy(pb, tree);
        // A parameter of -1 asks for a value derived from each tree. With 1000 sites and a median
        // branch length of 0.004 the floor of 10 / 1000 wins, giving 0.01.
        pb->varianceParameterUsed =
            pr->varianceParameter != -1
                ? pr->varianceParameter
                : std::max(10.0 / pb->sequenceLength, median_branch_lengths(pb, tree));
        bool solved;
        if (topologiesDiffer) {
            // The shortest branch is taken from the tree as read, before unrooting and collapsing
            // change its branches, and is used later by imposeMinBlen.
            double m = tree[1]->branchLength;
            for (int i = 2; i <= pb->branchCount; i++) m = std::min(m, tree[i]->branchLength);
            if (pb->rooted && !named) rooted2unrooted(pb, tree);
            collapseUnInformativeBranches(pb, tree, false);
            // Collapsing has changed the tree since the dates were first read, so they are freed
            // and read again for the nodes that remain.
            emptyDates(pb);
            readInputDate(io, pb, tree, consistent);
            initConstraint(pb, tree);
            if (!pb->rooted) unrooted2rooted(pb, tree);
            computeVariance(pb, tree);
            if (named) initConstraint(pb, tree);
            if (pb->ZscoreOutlier > 0) {
                double bound = pb->rateLowerBound;
                calculateOutliers(pb, tree, bound, false);
            }
            if (pb->splitExternalRates) splitExternalBranches(pb, tree);
            if (pb->withConstraints) {
                // Catches the text that imposeMinBlen writes, so it is not repeated for every
                // bootstrap tree.
                std::ostringstream silent;
                imposeMinBlen(silent, pb, tree, m, false);
            }
            if (method.empty()) {
                solved = pb->withConstraints ? with_constraint_multirates(pb, tree, true)
                                             : without_constraint_multirates(pb, tree, true);
            } else {
                int root;
                if (pb->withConstraints)
                    root = method == "l"   ? estimate_root_with_constraint_local_rooted(pb, tree)
                           : method == "a" ? estimate_root_with_constraint_fast_rooted(pb, tree)
                                           : estimate_root_with_constraint_rooted(pb, tree);
                else
                    root = method == "l" ? estimate_root_without_constraint_local_rooted(pb, tree)
                                         : estimate_root_without_constraint_rooted(pb, tree);
                // Without a root position the tree has no root branch to date on.
                solved = root > 0;
                if (solved) {
                    reroot_rootedtree(br, root, pb, tree);
                    solved = pb->withConstraints
                                 ? with_constraint_active_set_lambda_multirates(true, br, pb,
                                                                                tree, true)
                                 : without_constraint_active_set_lambda_multirates(true, br, pb,
                                                                                   tree, true);
                }
            }
        } else {
            if (!pb->rooted) unrooted2rooted(pb, tree);
            if (r > 0) reroot_rootedtree(br, r, pb, tree);
            if (G > 0) assignRateGroupToTree(pb, tree);
            computeVariance(pb, tree);
            if (pb->splitExternalRates) splitExternalBranches(pb, tree);
            initConstraint(pb, tree);
            if (pb->ZscoreOutlier > 0) {
                // The topology is shared, so the input tree's outlier numbers fit this tree too
                // and are reused instead of being searched again.
                pb->outlierNodes = pr->outlierNodes;
                if (!pb->outlierNodes.empty()) remove_outlier_nodes(pb, tree);
            }
            // A root kept on the outgroups' branch is dated along that branch, as in the
            // input tree; a root moved here has the branch the move gave.
            if (!method.empty() && r <= 0) br = givenRootBranch(pb, tree);
            if (pb->withConstraints) {
                // Node numbers match the input tree here, so its minimum branch lengths can be
                // taken over one by one.
                for (int i = 0; i <= pb->branchCount && i <= N; i++)
                    tree[i]->minBranchLength = nodes[i]->minBranchLength;
                solved = !method.empty()
                             ? with_constraint_active_set_lambda_multirates(true, br, pb, tree,
                                                                            true)
                             : with_constraint_multirates(pb, tree, true);
            } else {
                solved = !method.empty()
                             ? without_constraint_active_set_lambda_multirates(true, br, pb, tree,
                                                                               true)
                             : without_constraint_multirates(pb, tree, true);
            }
        }
        if (pb->verbose)
            std::cout << "Tree " << j << " rate: " << pb->rate << ", tMRCA: " << tree[0]->date
                      << std::endl;
        if (!solved) {
            failed++;
        } else {
            rep.addRates(pb);
            if (topologiesDiffer) {
                // The height and age stored along with the root date are not read afterwards, so
                // calculate_tree_height is not needed in this case.
                rep.addNode(0, tree[0]);
            } else {
                calculate_tree_height(pb, tree);
                for (int i = 0; i <= N; i++) rep.addNode(i, tree[i]);
            }
        }
        // The node count comes from pb, which describes the tree just handled, not from the input
        // tree's N.
        freeNodes(tree, pb->branchCount + 1);
    }
    emptyDates(pb);
    delete pb;
    in.clear();
    in.seekg(position);
    warnLeftOut(pr, failed, trees, "bootstrap trees");

    rep.rateBounds(pr->rate, out);
    out.dateLow.assign(N + 1, 0.0);
    out.dateHigh = out.heightLow = out.heightHigh = out.ageLow = out.ageHigh = out.dateLow;
    for (int i = 0; i <= (topologiesDiffer ? 0 : N); i++) {
        const Node *node = nodes[i];
        rep.bounds(rep.spread(rep.t[i]), node->date, node->date, out.dateLow[i], out.dateHigh[i]);
        if (topologiesDiffer) break;
        rep.bounds(rep.spread(rep.H[i]), node->height, node->height, out.heightLow[i],
                   out.heightHigh[i]);
        rep.bounds(rep.spread(rep.A[i]), node->age, node->age, out.ageLow[i], out.ageHigh[i]);
    }
    // Each replicate's group rates are scaled by its own solutions.
    std::vector<double> toLow, toHigh;
    for (int j = 0; j < rep.count(); j++) {
        // A factor of 0 marks a missing solution, which groupBounds skips.
        toLow.push_back(rep.lo[j] != 0 ? rep.rho[j] / rep.lo[j] : 0);
        toHigh.push_back(rep.up[j] != 0 ? rep.rho[j] / rep.up[j] : 0);
    }
    rep.groupBounds(pr, toLow, toHigh, out);
}

} // namespace lsd
