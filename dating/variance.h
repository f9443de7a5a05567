// Branch variances and the weighted least-squares objective of a dated tree.
#ifndef MORVANE_DATING_VARIANCE_H
#define MORVANE_DATING_VARIANCE_H

#include <vector>

#include "dating/records.h"

namespace lsd {

double median_branch_lengths(const Pr *pr, Node **nodes);
double median(std::vector<double> values);
// The variance parameter b to use: the given one, or the larger of 10/s and the median
// informative branch length.
double effectiveVarianceParameter(const Pr *pr, Node **nodes);
void computeVariance(const Pr *pr, Node **nodes);
void computeVarianceEstimateRoot(const Pr *pr, Node **nodes, double br);
double variance(const Pr *pr, double x);
void computeNewVariance(const Pr *pr, Node **nodes);
void computeNewVarianceEstimateRoot(const Pr *pr, Node **nodes);
void computeObjective(Pr *pr, Node **nodes);
void computeObjectiveEstimateRoot(int c1, int c2, double br, Pr *pr, Node **nodes);

} // namespace lsd

#endif
