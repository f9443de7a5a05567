// Confidence intervals of the rate, the group rates and every node's date, height and age, from
// branch lengths simulated on the dated tree under a Poisson substitution count and a lognormal
// relaxed clock.
#ifndef MORVANE_DATING_INTERVALS_H
#define MORVANE_DATING_INTERVALS_H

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

// Leaves the tree and its record unchanged; the same tree always gives the same intervals.
void computeIC(InputOutputStream *io, double br, Pr *pr, Node **nodes, Intervals &out);

} // namespace lsd

#endif
