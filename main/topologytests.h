// Evaluation of a file of user trees on the analysis alignment and model, and the resampling
// tests that compare them (RELL bootstrap proportions, KH, SH, weighted KH and SH, expected
// likelihood weights, AU).
#ifndef MORVANE_MAIN_TOPOLOGYTESTS_H
#define MORVANE_MAIN_TOPOLOGYTESTS_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "main/phyloanalysis.h"
#include "tree/phylotree.h"
#include "utils/tools.h"

class MorvaneTree;
class Alignment;

// Reads and evaluates the trees of the file, fills one record per distinct tree and appends
// to distinct_ids, per tree of the file, -1 or the position of an earlier identical tree.
// Writes prefix + ".trees" (and ".treelh", ".sitelh", ".partlh" on request). The working tree
// gets back the topology and branch lengths it had on entry.
void evaluateTrees(std::string tree_file, Params &params, MorvaneTree *tree, std::vector<TreeInfo> &info,
                   IntVector &distinct_ids);
void evaluateTrees(std::istream &in, Params &params, MorvaneTree *tree, std::vector<TreeInfo> &info,
                   IntVector &distinct_ids);

// Fills distinct_ids and returns the number of trees to evaluate: with exclude_duplicates the
// number of distinct topologies, otherwise the number of trees.
int countDistinctTrees(std::istream &in, bool rooted, MorvaneTree *tree, IntVector &distinct_ids,
                       bool exclude_duplicates);
int countDistinctTrees(const char *file_name, bool rooted, MorvaneTree *tree, IntVector &distinct_ids,
                       bool exclude_duplicates);

// The comma-separated table of the root-position test.
void printTreeTestResults(std::vector<TreeInfo> &info, IntVector &distinct_ids, IntVector &branch_ids,
                          std::ostream &out, std::string out_file);
void printTreeTestResults(std::vector<TreeInfo> &info, IntVector &distinct_ids, IntVector &branch_ids,
                          std::string out_file);

// The root-position test: evaluates the rooted trees of trees_file (one per branch of
// branch_ids) and writes their table to table_file.
void evaluateRootPositionTrees(Params &params, MorvaneTree &tree, IntVector &branch_ids, const std::string &trees_file,
                               const std::string &table_file);

// ------------------------------------------------------------------ the tests on their tables
// The statistics work on the replicate table: rows[t][r] is the log-likelihood of distinct
// tree t under replicate r (replicate 0 the data), orig[t] its log-likelihood on the data.

// B pattern-count vectors: replicate 0 the observed frequencies, the others bootstrap
// resamplings drawn from streams seeded with seed + thread number.
std::vector<std::vector<int>> drawTopologyTestReplicates(Alignment &aln, int replicates, const char *spec,
                                                         int seed);
// The log-likelihood of one tree under every replicate: row[r] is the sum over patterns of
// counts[r] times the tree's per-pattern log-likelihood.
void computeReplicateLogls(const std::vector<std::vector<int>> &counts, const double *pattern_lh,
                           std::vector<double> &row);
// RELL proportions and their 95% set; ties within epsilon share a replicate by draws from the
// main random stream, tree by tree and replicate by replicate.
void computeRellProportions(const std::vector<std::vector<double>> &rows, double epsilon,
                            std::vector<TreeInfo> &info);
// The one-sided KH and the SH test.
void computeKHAndSHTests(const std::vector<std::vector<double>> &rows, const std::vector<double> &orig,
                         std::vector<TreeInfo> &info);
// The weighted KH and SH tests; weights[i][j] = 1 / sqrt(variance of the site log-likelihood
// difference), 0 where that variance is 0 (such pairs take no part in the maxima): trees whose
// sites differ by rounding only count as variance 0.
void computeWeightedTests(const std::vector<std::vector<double>> &rows, const std::vector<double> &orig,
                          const std::vector<std::vector<double>> &weights, std::vector<TreeInfo> &info);
// Expected likelihood weights and their 95% set.
void computeExpectedLikelihoodWeights(const std::vector<std::vector<double>> &rows, std::vector<TreeInfo> &info);

#endif
