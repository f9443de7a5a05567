// Comparison of diversity scores. A score is a sum of split weights, and the searches build
// the sums of equal sets along different paths (another order of the splits, a tour length
// halved): with decimal weights two such sums of one value differ in their last bits. Scores
// within a relative 1e-9 of each other are therefore the same score, so that a tied optimal
// set is neither lost nor taken for a better one.
#ifndef ZUR_PDSCORE_H
#define ZUR_PDSCORE_H

#include <algorithm>
#include <cmath>

const double PD_SCORE_TOLERANCE = 1e-9;

inline double pd_score_margin(double a, double b) { return PD_SCORE_TOLERANCE * std::max(std::fabs(a), std::fabs(b)); }

// The two scores are one value.
inline bool pd_score_ties(double a, double b) { return std::fabs(a - b) <= pd_score_margin(a, b); }

// `a` is a better score than `b`, not merely the same value summed otherwise.
inline bool pd_score_exceeds(double a, double b) { return a - b > pd_score_margin(a, b); }

#endif
