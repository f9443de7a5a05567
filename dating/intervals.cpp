#include "dating/intervals.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "dating/collapse.h"
#include "dating/constrained.h"
#include "dating/datefile.h"
#include "dating/treeutils.h"
#include "dating/unconstrained.h"
#include "dating/variance.h"

namespace lsd {

void quantiles(std::vector<double> values, int samples, bool pooled, double &low, double &high) {
    std::sort(values.begin(), values.end());
    const int k = static_cast<int>(values.size());
    if (k == 0) return;
    const int off = pooled ? static_cast<int>(2 * (samples * 0.025))
                           : static_cast<int>(samples * 0.025);
    low = values[std::min(off, k - 1)];
    high = values[std::max(k - off - 1, 0)];
}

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
    copy->branchCount = inner + N - K;
    const int M = copy->branchCount;
    Node **tree = new Node *[M + 1];
    collapseTreeReOrder(pr, working, copy, tree, map);
    for (int i = firstNode(pr); i <= N; i++) delete working[i];
    delete[] working;
    // The collapsed tree keeps the minimum time spans of the nodes it keeps.
    for (int i = 0; i <= N; i++)
        if (map[i] >= 0 && map[i] <= M) tree[map[i]]->minBranchLength = nodes[i]->minBranchLength;
    copy->innerDateConstraints.clear();
    bool consistent = true;
    readInputDate(io, copy, tree, consistent);
    initConstraint(copy, tree);
    computeSuc_polytomy(copy, tree);

    const int n = pr->samplingNumberCI, s = pr->sequenceLength;
    const double q = pr->standardDeviationRelaxedClock;
    const double sigma = std::sqrt(std::log(1 + q * q)), mu = -std::log(1 + q * q) / 2;
    std::minstd_rand0 generator(1);
    std::vector<std::vector<double>> lengths(M + 1, std::vector<double>(n, 0.0));
    for (int i = 1; i <= M; i++) {
        const double B = tree[i]->branchLength;
        std::normal_distribution<double> normal(0, 1);
        for (int j = 0; j < n; j++) {
            const double w = std::exp(sigma * normal(generator) + mu);
            double c = 0;
            if (B > 0) {
                std::poisson_distribution<long> poisson(s * B);
                c = static_cast<double>(poisson(generator));
            }
            lengths[i][j] = c * w / s;
        }
    }
    computeNewVariance(copy, tree);

    std::vector<double> rho(n), lo(n), up(n);
    std::vector<std::vector<double>> t(M + 1, std::vector<double>(n)), H = t, A = t;
    std::vector<std::vector<double>> groupRate(G + 1, std::vector<double>(n));
    bool unique = true;
    std::vector<int> failed;
    for (int j = 0; j < n; j++) {
        for (int i = 1; i <= M; i++) tree[i]->branchLength = lengths[i][j];
        initialize_status(copy, tree);
        if (G > 0) std::fill(copy->rateMultipliers.begin(), copy->rateMultipliers.end(), 1.0);
        const bool solved = copy->withConstraints ? with_constraint_multirates(copy, tree, false)
                                                  : without_constraint_multirates(copy, tree, false);
        // A replicate the solver could not date says nothing about the intervals.
        if (!solved) {
            failed.push_back(j);
            continue;
        }
        rho[j] = copy->rate;
        lo[j] = copy->lowerStartRate;
        up[j] = copy->upperStartRate;
        if (lo[j] != 0 && up[j] != 0) unique = false;
        for (int g = 1; g <= G; g++) groupRate[g][j] = copy->rateMultipliers[g] * copy->rate;
        calculate_tree_height(copy, tree);
        for (int i = 0; i <= M; i++) {
            t[i][j] = tree[i]->date;
            H[i][j] = tree[i]->height;
            A[i][j] = tree[i]->age;
        }
    }
    // Only the dated replicates count, also in the quantile positions.
    const int dated = n - static_cast<int>(failed.size());
    auto keep = [&](std::vector<double> &x) {
        std::vector<double> kept;
        for (int j = 0, f = 0; j < n; j++) {
            if (f < static_cast<int>(failed.size()) && failed[f] == j) {
                f++;
                continue;
            }
            kept.push_back(x[j]);
        }
        x = kept;
    };
    for (auto *x : {&rho, &lo, &up}) keep(*x);
    for (int i = 0; i <= M; i++) {
        keep(t[i]);
        keep(H[i]);
        keep(A[i]);
    }
    for (int g = 1; g <= G; g++) keep(groupRate[g]);
    if (!failed.empty())
        pr->warnings.push_back("- " + std::to_string(failed.size()) + " of the " +
                               std::to_string(n) +
                               " simulated replicates could not be dated and were left out of "
                               "the confidence intervals.\n");
    const double rate = pr->rate, rateLo = pr->lowerStartRate, rateUp = pr->upperStartRate;
    // The samples of one value: as they are, or each scaled to its lower and upper solutions.
    auto spread = [&](const std::vector<double> &x) {
        if (unique) return x;
        std::vector<double> pooled;
        for (int j = 0; j < dated; j++) {
            // A replicate without one of its solutions adds only the other.
            if (lo[j] != 0) pooled.push_back(x[j] * rho[j] / lo[j]);
            if (up[j] != 0) pooled.push_back(x[j] * rho[j] / up[j]);
        }
        return pooled;
    };
    auto bounds = [&](const std::vector<double> &values, double lowEstimate, double highEstimate,
                      double &low, double &high) {
        if (values.empty()) {
            low = lowEstimate;
            high = highEstimate;
            return;
        }
        quantiles(values, dated, !unique, low, high);
        low = std::min(low, lowEstimate);
        high = std::max(high, highEstimate);
    };
    if (unique) {
        bounds(rho, rate, rate, out.rateLow, out.rateHigh);
    } else {
        std::vector<double> pooled;
        for (int j = 0; j < dated; j++) {
            if (lo[j] != 0) pooled.push_back(lo[j]);
            if (up[j] != 0) pooled.push_back(up[j]);
        }
        bounds(pooled, rate, rate, out.rateLow, out.rateHigh);
    }
    out.dateLow.assign(N + 1, 0.0);
    out.dateHigh = out.heightLow = out.heightHigh = out.ageLow = out.ageHigh = out.dateLow;
    // Estimates scaled to the lower and upper solutions of a tree without a unique one.
    const double toLow = unique || rateUp == 0 ? 1 : rate / rateUp;
    const double toHigh = unique || rateLo == 0 ? 1 : rate / rateLo;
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
        bounds(spread(t[w]), node->date * toLow, node->date * toHigh, out.dateLow[v],
               out.dateHigh[v]);
        bounds(spread(H[w]), node->height * toLow, node->height * toHigh, out.heightLow[v],
               out.heightHigh[v]);
        bounds(spread(A[w]), node->age * toLow, node->age * toHigh, out.ageLow[v], out.ageHigh[v]);
    }
    out.groupLow.assign(G + 1, 0.0);
    out.groupHigh.assign(G + 1, 0.0);
    for (int g = 1; g <= G; g++) {
        const double m = pr->rateMultipliers[g];
        if (unique) {
            bounds(groupRate[g], rate * m, rate * m, out.groupLow[g], out.groupHigh[g]);
        } else {
            std::vector<double> pooled;
            for (int j = 0; j < dated; j++) {
                if (rateLo != 0) pooled.push_back(groupRate[g][j] * rate / rateLo);
                if (rateUp != 0) pooled.push_back(groupRate[g][j] * rate / rateUp);
            }
            bounds(pooled, rateLo * m, rateUp * m, out.groupLow[g], out.groupHigh[g]);
        }
    }
    delete[] map;
    for (Date *d : copy->innerDateConstraints) delete d;
    copy->innerDateConstraints.clear();
    freeNodes(tree, M + 1);
    delete copy;
}

} // namespace lsd
