// Finding dated tips whose dates do not fit the rate of the rest of the tree: a robust median
// rate from sampled pairs of dated nodes, a dating at that rate, and the Z-scores of the
// normalised branch residuals; over every root position when the root is searched.
#ifndef MORVANE_DATING_OUTLIERS_H
#define MORVANE_DATING_OUTLIERS_H

#include <vector>

#include "dating/records.h"

namespace lsd {

using SampleTable = std::vector<std::vector<int>>;

// s distinct entries of the list drawn with the system generator, never the one at excluded.
std::vector<int> sampleNoRepeat(std::vector<int> list, int excluded, int count);
// Root-to-node distances in dated-node order: from the node array, or (with date lists) the
// dated tips and then the nodes the date constraints resolve to, whose dates extend the lists.
void calculateRoot2DatedNode(const Pr *pr, Node **nodes, std::vector<double> &distances);
void calculateRoot2DatedNode(const Pr *pr, Node **nodes, std::vector<double> &distances,
                             std::vector<double> &dates);
void calculateRoot2DatedNode(const Pr *pr, Node **nodes, std::vector<double> &distances,
                             std::vector<double> &low, std::vector<double> &high);
bool median_rate(const Pr *pr, Node **nodes, std::vector<double> dates, const SampleTable &samples,
                 bool constraintList, double &rate);
bool median_rate(const Pr *pr, Node **nodes, std::vector<double> low, std::vector<double> high,
                 const SampleTable &samples, bool constraintList, double &lowRate,
                 double &highRate);
std::vector<double> residus_lsd(const Pr *pr, Node **nodes, double &mean, double &variance);
std::vector<int> outliers_rooted(Pr *pr, Node **nodes, const SampleTable &samples,
                                 std::vector<double> low, std::vector<double> high,
                                 bool constraintList, bool interval, double &rate, bool &ok);
bool outliers_unrooted(Pr *&pr, Node **&nodes, double &medianRate);
bool calculateOutliers(Pr *&pr, Node **&nodes, double &medianRate, bool reporting);

} // namespace lsd

#endif
