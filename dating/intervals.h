// Confidence intervals of the rate, the group rates and every node's date, height and age, from
// branch lengths simulated on the dated tree under a Poisson substitution count and a lognormal
// relaxed clock, or from dating a set of bootstrap trees.
#ifndef MORVANE_DATING_INTERVALS_H
#define MORVANE_DATING_INTERVALS_H

#include <random>
#include <vector>

#include "dating/inputoutputstream.h"
#include "dating/records.h"

namespace lsd {

// The bounds filled by the interval routines, one entry per node (dates, heights, ages) or per
// rate group (index 1..G).
struct Intervals {
    std::vector<double> dateLow, dateHigh, heightLow, heightHigh, ageLow, ageHigh;
    double rateLow = 0, rateHigh = 0;
    std::vector<double> groupLow, groupHigh;
};

// The low and high quantiles of a set of k values produced by c samples (k = c, or 2c for pooled
// lower and upper solutions): positions off and k - off - 1, off = floor(c x 0.025) (pooled:
// floor(2 x c x 0.025)).
void quantiles(std::vector<double> values, int samples, bool pooled, double &low, double &high);

// Means up to this one get exact Poisson counts; every count up to it is a double exactly.
constexpr double LARGEST_EXACT_POISSON_MEAN = 9007199254740992.0; // 2^53

// One draw of a branch's number of substitutions, Poisson with the given mean (0 for a mean of 0
// or less, infinite for an infinite one), in a time that does not grow with the mean: above
// LARGEST_EXACT_POISSON_MEAN the count is drawn from the normal law of the same mean and
// variance.
double substitutionCount(double mean, std::minstd_rand0 &generator);

// Leaves the tree and its record unchanged; the same tree always gives the same intervals.
void computeIC(InputOutputStream *io, double br, Pr *pr, Node **nodes, Intervals &out);

// Intervals over the bootstrap trees of the channel, each dated the way the input tree was (r
// is the input tree's root position). Trees of another topology give only the rate, group and
// root-date intervals. The tree, its record and the bootstrap text's read position are kept.
void computeIC_bootstraps(InputOutputStream *io, Pr *pr, Node **nodes, Intervals &out, int r,
                          bool topologiesDiffer);

} // namespace lsd

#endif
