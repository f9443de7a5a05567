// The approximately unbiased test of tree topologies: a multiscale bootstrap of the trees'
// deficits against the best other tree, with the probability of winning fitted as a normal
// model of the scale and read off at the threshold where the tree just wins.
#ifndef MORVANE_MAIN_AUTEST_H
#define MORVANE_MAIN_AUTEST_H

#include <vector>

#include "main/phyloanalysis.h"

class Alignment;
class PhyloTree;
struct TopologyTestSettings;

// The ten sample sizes, as fractions of the number of sites.
const int AU_SCALES = 10;
extern const double au_scales[AU_SCALES];

// Runs the test for the distinct trees of info; pattern_lhs holds one padded row of
// per-pattern log-likelihoods per tree, one after another. Writes au_p of every record.
void performAUTest(const TopologyTestSettings &settings, PhyloTree *tree, double *pattern_lhs,
                   std::vector<TreeInfo> &info);

// The statistic table: tree by tree, scale by scale, replicate by replicate, each run of B
// sorted ascending. Scale k draws from a stream seeded with seed + k, so the table repeats
// with the seed whatever the thread count.
// tree, when given, lends its vectorised dot product; rows are `padded` doubles long.
std::vector<double> drawAUStatistics(Alignment &aln, PhyloTree *tree, double *pattern_lhs, size_t padded, int ntrees,
                                     int replicates, int seed);

// The fit of one tree from its ten sorted runs of B statistics (stats points at scale 0).
// Returns au_p; rss, d, c and the fit p-value are returned through the references.
double fitAUTree(const double *stats, int replicates, double &rss, double &d, double &c, double &fit_p);

void doWeightedLeastSquare(int n, double *w, double *a, double *b, double *y, double &a0, double &b0, double &var);
int mlecoef(double *bp, double *r, double nb, int n, double *coef, double *deviance, int *df, double *var);
int cntdist2(double *v, int n, double t);
double cntdist3(double *v, int n, double t);
double log3(double x);

#endif
