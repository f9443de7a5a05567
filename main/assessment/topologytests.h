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

// What the evaluation and tests of user trees read of the program's settings, taken by the
// pipeline that runs them; the fields keep the names of the settings record.
struct TopologyTestSettings {
    const char *out_prefix = nullptr;
    const char *root = nullptr;
    bool is_rooted = false;
    bool distinct_trees = false;
    int fixed_branch_length = 0;
    bool topotest_optimize_model = false;
    double model_epsilon = 0.0;
    int print_site_lh = 0;
    bool print_partition_lh = false;
    bool print_tree_lh = false;
    int topotest_replicates = 0;
    bool do_weighted_test = false;
    bool do_au_test = false;
    const char *bootstrap_spec = nullptr;
    int ran_seed = 0;
    double coravel_epsilon = 0.0;
    int lk_kernel = 0;

    static TopologyTestSettings fromParams(const Params &params);
};

// Reads the trees of `tree_file` whole now, for the evaluation of that file later to use: for a
// run that replaces the file with its own results before it evaluates the trees.
void preloadTreeSet(const std::string &tree_file);
// Reads and evaluates the trees of the file, fills one record per distinct tree and appends
// to distinct_ids, per tree of the file, -1 or the position of an earlier identical tree.
// Writes prefix + ".trees" (and ".treelh", ".sitelh", ".partlh" on request). The working tree
// gets back the topology and branch lengths it had on entry. Partition log-likelihoods are
// skipped with a warning for an unpartitioned tree.
void evaluateTrees(std::string tree_file, const TopologyTestSettings &settings, MorvaneTree *tree,
                   std::vector<TreeInfo> &info, IntVector &distinct_ids);
void evaluateTrees(std::istream &in, const TopologyTestSettings &settings, MorvaneTree *tree,
                   std::vector<TreeInfo> &info, IntVector &distinct_ids);
// After an evaluation the run keeps no partition log-likelihoods for an unpartitioned tree
// (the later outputs would name a file that is not written).
void dropPartitionLhOfUnpartitionedTree(Params &params, PhyloTree &tree);

// Fills distinct_ids and returns the number of trees to evaluate: with exclude_duplicates the
// number of distinct topologies, otherwise the number of trees. Trees are compared rooted at
// root_name (the outgroup; null for the first taxon).
int countDistinctTrees(std::istream &in, bool rooted, MorvaneTree *tree, IntVector &distinct_ids,
                       bool exclude_duplicates, const char *root_name);
int countDistinctTrees(const char *file_name, bool rooted, MorvaneTree *tree, IntVector &distinct_ids,
                       bool exclude_duplicates, const char *root_name);

// The comma-separated table of the root-position test.
void printTreeTestResults(std::vector<TreeInfo> &info, IntVector &distinct_ids, IntVector &branch_ids,
                          std::ostream &out, std::string out_file, const TopologyTestSettings &settings);
void printTreeTestResults(std::vector<TreeInfo> &info, IntVector &distinct_ids, IntVector &branch_ids,
                          std::string out_file, const TopologyTestSettings &settings);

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
