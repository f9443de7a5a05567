// The WH test of model homogeneity: pairwise rate matrices from the divergence matrices of all
// pairs of DNA sequences, their spread summarised in the statistic Delta, and its null
// distribution from sequences simulated on a neighbour-joining tree under the averaged matrix.
#ifndef MORVANE_MAIN_WHTEST_H
#define MORVANE_MAIN_WHTEST_H

#include <cstdint>
#include <string>
#include <vector>

class MorvaneTree;
class Params;

// The whole test on the tree's alignment; the results go to the run's settings and the files
// ".whtest", ".whsim", ".whdist" and ".nj".
void WHTest(Params &params, MorvaneTree &tree);

// ---- the core: its own generator and the steps a test can call one by one
void WHT_setAlignmentSize(int taxa, int sites);
void WHT_allocateMemory();
void WHT_setSequenceSite(int seq, int site, int state);
void WHT_setSequenceName(int seq, const char *name);
void WHT_setParams(int simulations, const char *prefix, double *ml_distance, double alpha);
void WHT_setSeed(int seed);
int WHTest_run(int argc, char **argv);
void WHT_getResults(double *delta, double *delta_quantile, double *p_value);

// The KISS generator (one per process) and the deviates drawn from it.
void start_kiss(uint32_t seed);
uint32_t single_kiss();
double dkiss();
double sexp();
double stat_normal();
double rgamma(double shape, double scale);

// Delta of a set of pairwise 4 x 4 rate matrices (16 entries each, row-major); 0 when the
// spread matrix has implausible eigenvalues. `valid` receives the number of pairs used.
double whComputeDelta(const std::vector<double> &q_matrices, int &valid);
// The pairwise rate matrix and distance of two sequences (states 0..3, 4 for anything else)
// under Gamma shape alpha (above 10: equal rates); false when the pair cannot be estimated
// (its distance stays 100 and its matrix zero).
bool whPairRateMatrix(const std::vector<int> &a, const std::vector<int> &b, double alpha, double q[16],
                      double &distance);

#endif
