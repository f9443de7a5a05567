/*
 * Supplies the weights and the value of the least-squares fit: branch variances, first from
 * observed lengths and later from the lengths that a fitted rate and dates predict, and the
 * objective that divides squared residuals by them. The variants for an estimated root treat the
 * branches at the root as one. The variance functions read varianceParameterUsed from Pr, so it
 * must be set before them.
 */
#include "dating/variance.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "dating/readers.h"

namespace lsd {

// Works on its own copy, so the caller's order survives. The input must not be empty, as n / 2 - 1
// would wrap around. The values 1, 3, 8, 10 give 5.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1) return values[(n - 1) / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

double median_branch_lengths(const Pr *pr, Node **nodes) {
    std::vector<double> informative;
    for (int i = 1; i <= pr->branchCount; i++)
        if (nodes[i]->branchLength >= pr->nullBlen) informative.push_back(nodes[i]->branchLength);
    if (informative.empty()) {
        std::ostringstream message;
        message << "Not any branch length >= " << pr->nullBlen
                << " (informative branch length threshold set via option -l)";
        fatal(message.str());
    }
    return median(informative);
}

double effectiveVarianceParameter(const Pr *pr, Node **nodes) {
    // The value -1 means that no parameter was given.
    if (pr->varianceParameter != -1) return pr->varianceParameter;
    return std::max(10.0 / pr->sequenceLength, median_branch_lengths(pr, nodes));
}

double variance(const Pr *pr, double x) {
    if (pr->varianceMode == 1 || pr->varianceMode == 2) return x + pr->varianceParameterUsed;
    return 1.0 / pr->sequenceLength;
}

void computeVariance(const Pr *pr, Node **nodes) {
    for (int i = 1; i <= pr->branchCount; i++)
        nodes[i]->branchVariance = variance(pr, nodes[i]->branchLength);
}

// Each child of the root gets the variance of the whole root branch br, not of its own part.
void computeVarianceEstimateRoot(const Pr *pr, Node **nodes, double br) {
    for (int i = 1; i <= pr->branchCount; i++)
        nodes[i]->branchVariance =
            variance(pr, nodes[i]->parent == 0 ? br : nodes[i]->branchLength);
}

namespace {
// Uses rate * elapsed time in place of the observed length, so rate and dates must come from an
// earlier solve. A node dated before its parent counts as length 0, which leaves b.
double secondRunVariance(const Pr *pr, Node **nodes, int i) {
    if (pr->varianceMode != 1 && pr->varianceMode != 2) return 1.0 / pr->sequenceLength;
    const double b = pr->varianceParameterUsed, rho = pr->rate;
    const double d = nodes[i]->date, dp = nodes[nodes[i]->parent]->date;
    return d >= dp ? rho * d - rho * dp + b : b;
}
} // namespace

void computeNewVariance(const Pr *pr, Node **nodes) {
    for (int i = 1; i <= pr->branchCount; i++)
        nodes[i]->branchVariance = secondRunVariance(pr, nodes, i);
}

void computeNewVarianceEstimateRoot(const Pr *pr, Node **nodes) {
    const double rho = pr->rate, b = pr->varianceParameterUsed;
    double T = 0;
    // T is the predicted length of the whole root branch, summed over both sides of the root.
    for (int c : nodes[0]->children) T += (nodes[c]->date - nodes[0]->date) * rho;
    for (int i = 1; i <= pr->branchCount; i++) {
        if (nodes[i]->parent != 0) nodes[i]->branchVariance = secondRunVariance(pr, nodes, i);
        else nodes[i]->branchVariance = T >= 0 ? b + T : b;
    }
}

void computeObjective(Pr *pr, Node **nodes) {
    const double rho = pr->rate;
    pr->objective = 0;
    for (int i = 1; i <= pr->branchCount; i++) {
        const Node *n = nodes[i];
        const double e = rho * nodes[n->parent]->date + (n->branchLength - rho * n->date);
        pr->objective += e * e / n->branchVariance;
    }
}

// The path from c1 over the root to c2 is one term. With rate 0.1, root date 0, children at 10 and
// 20 and br = 3, its residual is 3 - 1 - 2 = 0.
void computeObjectiveEstimateRoot(int c1, int c2, double br, Pr *pr, Node **nodes) {
    const double rho = pr->rate;
    const double e = br - rho * nodes[c1]->date - rho * nodes[c2]->date + 2 * rho * nodes[0]->date;
    pr->objective = e * e / nodes[c1]->branchVariance;
    for (int i = 1; i <= pr->branchCount; i++) {
        if (i == c1 || i == c2) continue;
        const Node *n = nodes[i];
        const double r = rho * nodes[n->parent]->date + (n->branchLength - rho * n->date);
        pr->objective += r * r / n->branchVariance;
    }
}

} // namespace lsd
