// The analysis pipeline and its report: the ".morvane" file written at the end of every
// ordinary analysis, with its model and tree sections.
#ifndef MORVANE_MAIN_PHYLOANALYSIS_H
#define MORVANE_MAIN_PHYLOANALYSIS_H

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alignment/superalignment.h"
#include "alignment/symtest.h"
#include "main/selection/phylotesting.h"
#include "utils/checkpoint.h"
#include "utils/outputfile.h"
#include "utils/params.h"

class Alignment;
class ModelSubst;
class MorvaneTree;
class Params;
class PhyloTree;


// CPU time (seconds) recorded by the end-of-search summary for the report's time stamp; 0
// while no such summary ran.
extern double recorded_analysis_cpu_time;

// Writing the report
// ---------------------------------------------------------------- report file
// Writes the report (prefix + ".morvane", complete or not at all) and the output-file list.
void reportPhyloAnalysis(Params &params, MorvaneTree &tree, ModelCheckpoint &model_info);
// The alignment summary of an unpartitioned analysis; removed: identical sequences set aside.
class PhyloSuperTree;
void reportAlignment(std::ostream &out, Alignment &alignment, int removed);
// The partition table of a partitioned tree's alignment.
void reportPartitionedAlignment(std::ostream &out, PhyloSuperTree &tree);
// The body of the "REFERENCES" section; selection_ran: model selection stored results.
void reportReferences(Params &params, std::ostream &out, bool selection_ran = false);

// ---------------------------------------------------------------- model sections
void reportModelSelection(std::ostream &out, Params &params, ModelCheckpoint *info, PhyloTree *tree);
void reportSubstitutionProcess(std::ostream &out, Params &params, MorvaneTree &tree);
void reportModel(std::ostream &out, PhyloTree &tree);
void reportModel(std::ostream &out, Alignment *aln, ModelSubst *model);
void reportMixModel(std::ostream &out, Alignment *aln, ModelSubst *model);
void reportLinkSubstMatrix(std::ostream &out, Alignment *aln, ModelSubst *model);
void reportRate(std::ostream &out, PhyloTree &tree);
void reportRate_TreeMix(std::ostream &out, PhyloTree &tree);
// The tree-mixture forms of the model and tree sections (main/phyloanalysis_treemix.cpp).
void reportModel_TreeMix(std::ostream &out, PhyloTree &tree);
int treeMixtureFreeParameters(PhyloTree &tree);
// The ".hmm" file of an HMM tree mixture and, with -wmp, its ".mprob" file.
void printHMMResult(Params &params, MorvaneTree &tree);
void reportTreeLengths_TreeMix(std::ostream &out, Params &params, PhyloTree &tree, double epsilon);
void reportNexusFile(std::ostream &out, ModelSubst *model, std::string name);

// ---------------------------------------------------------------- tree section
// main_tree non-zero: the final tree (warnings and support legend); zero: a partition tree.
void reportTree(std::ostream &out, Params &params, PhyloTree &tree, double tree_lh, double lh_variance,
                double main_tree);

// ---------------------------------------------------------------- user trees
// The test results of one distinct user tree, as the topology tests leave them.
struct TreeInfo {
    double log_likelihood = 0.0;
    double rell_proportion = 0.0;
    bool in_rell_set = false;
    double sh_p = 0.0;
    double weighted_sh_p = 0.0;
    double kh_p = 0.0;
    double weighted_kh_p = 0.0;
    double elw_weight = 0.0;
    bool in_elw_set = false;
    double au_p = 0.0;
};
// The "USER TREES" section: one row per input tree; distinct_ids holds, per input tree, the
// index of an earlier identical tree or -1 (then it takes the next record of info).
void reportUserTrees(std::ostream &out, Params &params, const std::vector<TreeInfo> &info,
                     const std::vector<int> &distinct_ids);

// ---------------------------------------------------------------- side files
// The optional per-site, per-branch and per-partition files the options ask for, written after
// the final tree; pattern_lh: the final tree's per-pattern log-likelihoods.
void printMiscInfo(Params &params, MorvaneTree &tree, double *pattern_lh);
// One site-rate file: empirical Bayes rates (bayes) or maximum-likelihood rates.
void printSiteRates(MorvaneTree &tree, const char *file_name, bool bayes);
// The tree strings, one per line, to the output prefix followed by suffix.
void printTrees(const std::vector<std::string> &trees, Params &params, std::string suffix);

// Per-site and per-partition files of a finished likelihood tree (each reports itself on the
// console; a failed open or write is the fatal "Cannot write to file NAME").
void printSiteLh(const char *file_name, PhyloTree *tree, double *pattern_lh = nullptr, bool append = false,
                 const char *line_name = nullptr);
void printPartitionLh(const char *file_name, PhyloTree *tree, double *pattern_lh = nullptr, bool append = false,
                      const char *line_name = nullptr);
void printSiteLhCategory(const char *file_name, PhyloTree *tree, SiteLoglType type);
void printSiteProbCategory(const char *file_name, PhyloTree *tree, SiteLoglType type);
void printSiteStateFreq(const char *file_name, PhyloTree *tree, double *state_freqs = nullptr);
void printSiteStateFreq(const char *file_name, Alignment *aln);
void printAncestralSequences(const char *out_prefix, PhyloTree *tree, int kind);

// ---------------------------------------------------------------- simulator command export
// The "KELVAR COMMAND" block of the report, or nothing when the analysis cannot be exported.
void exportKelvarCMD(Params &params, MorvaneTree &tree, std::ostream &out);

// ---------------------------------------------------------------- console summaries
// Before the search: model, branch-length handling and search settings; df free parameters.
void printAnalysisInfo(int df, MorvaneTree &tree, Params &params);
// After the search: tree length, iterations and times; records the CPU time for the report.
void printFinalSearchInfo(Params &params, MorvaneTree &tree, double search_cpu_time, double search_wall_time);
// The list of output files of the run (also writes the distinct intermediate trees of -wdt).
void printOutfilesInfo(Params &params, MorvaneTree &tree);

// Bootstrap
class MExtTree;
class MTreeSet;

// ---------------------------------------------------------------- consensus and support commands
// What the consensus and support summaries read of the program's settings, taken by the
// command or the pipeline that runs them; the fields keep the names of the settings record.
struct ConsensusSettings {
    const char *root = nullptr;
    bool print_splits_file = false;
    char *support_tag = nullptr;
    double scaling_factor = 0.0;
    int numeric_precision = 0;
    double jackknife_prop = 0.0;

    static ConsensusSettings fromParams(const Params &params);
};
// The summaries below hand params only to the reader of a NEXUS split file, which takes the
// program's whole settings record (the first user file and input type in params are changed
// while it reads, then put back).
// The consensus tree of a tree collection (or of a NEXUS split system): the greedy
// maximum-weight compatible splits, supports as internal node labels, written to
// output_tree or prefix + ".contree".
void computeConsensusTree(const char *input_trees, int burnin, int max_count, double cutoff,
                          double weight_threshold, const char *output_tree, const char *out_prefix,
                          const char *tree_weight_file, const ConsensusSettings &settings, Params &params);
// The split network of a tree collection as a NEXUS file (output_file or prefix + ".nex").
void computeConsensusNetwork(const char *input_trees, int burnin, int max_count, double cutoff,
                             int weight_summary, double weight_threshold, const char *output_file,
                             const char *out_prefix, const char *tree_weight_file);
// The supports of the splits of a collection written onto the target tree (output_tree or
// prefix + ".suptree"); the annotated tree stays in `target`.
void assignBootstrapSupport(const char *input_trees, int burnin, int max_count, const char *target_tree,
                            bool rooted, const char *output_tree, const char *out_prefix, MExtTree &target,
                            const char *tree_weight_file, const ConsensusSettings &settings, Params &params);
// Rootstrap supports of the tree of -t from the tree set of --rootstrap.
void runRootstrap(Params &params);

// ---------------------------------------------------------------- standard bootstrap
// Replicates of the whole reconstruction on resampled alignments, then consensus, analysis
// of the input alignment and supports; the alignment argument is not used.
void runStandardBootstrap(Params &params, Alignment *alignment, MorvaneTree *tree);

// The analysis pipeline
// ---------------------------------------------------------------- analysis entry
class Node;
class SuperNeighbor;
class SuperAlignment;

// User CPU seconds and wall-clock seconds at the start of the reconstruction (before model
// selection); the report and the final timing lines count from them.
extern double analysis_start_cpu_time;
extern double analysis_start_wall_time;

// The analysis of an alignment as the entry starts it: Verrin path or full analysis, then both
// objects freed.
void runPhyloAnalysis(Params &params, Checkpoint *checkpoint);
// The full analysis; hands the tree object and (null once the tree holds it) the alignment back.
void runPhyloAnalysis(Params &params, Checkpoint *checkpoint, MorvaneTree *&tree, Alignment *&alignment);
// A new tree object of the class the options and the data ask for.
MorvaneTree *newMorvaneTree(Params &params, Alignment *alignment);
// Writes the tree's alignment as -ao asks (resampled with -b or -wba, gap-masked with -am).
void convertAlignment(Params &params, MorvaneTree *tree);
// The same on an alignment, which a resampled copy replaces (the old one is deleted).
void convertAlignment(Params &params, Alignment *&alignment);
// The files that -ao writes: the alignment and, for partitioned data not written as NEXUS, its
// scheme beside it in both forms.
std::vector<NamedOutput> convertedAlignmentOutputs(const Params &params);
// Combinations refused before any work: --dating LSD, --runs with --no-treefile, and the
// follow-up analyses that need one whole tree, with -S or "+T".
void check_analysis_settings(Params &params);
// Once the Verrin algorithm takes the analysis: the follow-ups it does not do are refused.
void refuse_follow_ups_of_verrin(const Params &params);
// The option that read the partition definition (-q, -p, -S or -Q).
const char *partition_option(const Params &params);
// --sprta runs the Verrin search in its forced mode (with a warning when it was not asked for).
void enforce_verrin_for_sprta(Params &params);
// Minimum and maximum branch lengths from -blmin/-blmax, the alignment length and PoMo.
void set_branch_length_bounds(Params &params, MorvaneTree &tree, Alignment &alignment);

// ---------------------------------------------------------------- start of reconstruction
void startTreeReconstruction(Params &params, MorvaneTree *&tree, ModelCheckpoint &model_info);
void computeInitialDist(Params &params, MorvaneTree &tree);
// Whether the tree still holds the matrix of the user's distance file (-d), as read for the run.
bool holds_user_distances(const Params &params, const MorvaneTree &tree);
// Gives `to` a copy of the user's distance matrix that `from` holds, so that it starts from the
// same values without reading the file again; nothing when `from` holds none.
void copy_user_distances(const Params &params, const MorvaneTree &from, MorvaneTree &to);
void computeMLDist(Params &params, MorvaneTree &tree, double begin_wallclock_time, double begin_cpu_time);
void initializeParams(Params &params, MorvaneTree &tree);
// Every -o name must be a sequence of the alignment.
void check_outgroup(Params &params, Alignment &alignment);
// The default library start tree becomes PARS where the library cannot build it.
void settle_start_tree_kind(Params &params, MorvaneTree &tree);
// Longest pairwise distance that is not reported as saturated.
double distance_saturation_threshold(Alignment &alignment);

// ---------------------------------------------------------------- several independent runs
void runMultipleTreeReconstruction(Params &params, Alignment *alignment, MorvaneTree *tree);
// Seed of run run_index (from 0) on MPI process rank.
int run_seed(int start_seed, int run_index, int rank);

// ---------------------------------------------------------------- pruning and consensus tree
void pruneTaxa(Params &params, MorvaneTree &tree, double *pattern_lh, std::vector<Node *> &pruned_taxa,
               std::vector<std::string> &linked_name);
void restoreTaxa(MorvaneTree *tree, double *saved_dist_mat, std::vector<Node *> &pruned_taxa,
                 std::vector<std::string> &linked_name);
void optimizeConTree(Params &params, MorvaneTree *tree);
// The nearest record (breadth first from neighbour) linked into the partition, or null.
SuperNeighbor *findRootedNeighbour(SuperNeighbor *neighbour, int partition);

// ---------------------------------------------------------------- special analyses and trees
// The path for very many similar sequences; false when it did not take the run.
bool runVerrin(Params &params, Checkpoint *checkpoint);
// A tree with one branch length per rate class (0 classes: set by its model factory).
MorvaneTree *new_mixlen_tree(Alignment *alignment, int classes);
// The tree of an alignment without partitions: one with a length per class for -mixlen or a
// heterotachy model (+H), a plain one otherwise.
MorvaneTree *new_unpartitioned_tree(const Params &params, Alignment *alignment);
// The tree object of a "+T" run on an unpartitioned alignment.
MorvaneTree *new_tree_mixture(Params &params, Alignment *alignment);
// The tree object of a "+T" run on partitioned data with separate branch lengths; any other
// linkage is refused.
MorvaneTree *new_partitioned_tree_mixture(Params &params, SuperAlignment *alignment);

// Tree reconstruction
// ---------------------------------------------------------------- one tree reconstruction
// One maximum-likelihood reconstruction on a prepared tree object: set-up and memory check,
// model fit on the start tree, ML distances and the distance tree, the search and, on the master
// process, the final model fit, the assessments the options ask for and the tree file. The
// tree object may be replaced (a heterotachy model needs one length per rate class).
void runTreeReconstruction(Params &params, MorvaneTree *&tree);
// The memory check: an unpartitioned tree whose storage needs 95% of the physical memory or
// more goes to memory-saving mode; fatal when even that does not fit; -memcheck ends the
// process here (exit code 0).
void checkMemoryRequirement(Params &params, MorvaneTree &tree);
// Physical memory in bytes; a non-zero override (set by tests) stands in for the machine's.
unsigned long long physicalMemoryBytes();
void overridePhysicalMemory(unsigned long long bytes);
// Log-likelihood tolerance of the model fit on the start tree (-me, times 10 with a search).
double initialModelTolerance(const Params &params, MorvaneTree &tree);
// Before the ML distances: a search needs a bifurcating tree (fatal otherwise); switches the
// ML distances off where the start tree does not come from them.
void decideMLDistances(Params &params, MorvaneTree &tree);
// Support threshold (percent) of the Coravel consensus tree.
double coravelConsensusThreshold(const Params &params);

// ---------------------------------------------------------------- symmetry tests
// The matched-pair tests of symmetry over all sequence pairs of each partition (--symtest and
// its variants): ".symtest.csv", with --symstat ".symstat.csv"; with a removal mode the
// partitions that fail (or pass) the chosen test leave the alignment and the rest is written
// out; --symtest-only ends the process (exit 0).
void doSymTest(Alignment *alignment, Params &params);
// Adds the index of every result whose p-value of the run's mode is below the cut-off (bad)
// or at or above it (not bad).
void getSymTestID(std::vector<SymTestResult> &results, std::set<int> &ids, bool bad);

// ---------------------------------------------------------------- site-frequency model
// -ft TREE: fits the alignment's mixture model on the guide tree, gives every pattern its
// posterior frequencies (the alignment's per-pattern rows) and writes ".sitefreq"; the
// temporary tree is gone on return. Fatal "No mixture model was specified!" otherwise.
void computeSiteFrequencyModel(Params &params, Alignment *alignment);
// The same on a run that may resume: once ".sitefreq" is complete the checkpoint says so, and
// a resumed run reads the file back instead of fitting again.
void prepareSiteFrequencyModel(Params &params, Checkpoint *checkpoint, Alignment *alignment);

// ---------------------------------------------------------------- +I+G diagnostics
// With -fixai FILE (pairs "alpha p_invar") or -eai (the grid alpha 0.01..10 by 0.01 times
// p_invar 0.01..0.99 by 0.01): the log-likelihood of the start tree at each pair, every other
// parameter fitted, one line per pair in the result file; then the process ends (exit 0).
void computeLoglFromUserInputGAMMAInvar(Params &params, MorvaneTree &tree);
void exhaustiveSearchGAMMAInvar(Params &params, MorvaneTree &tree);
// The complete pairs of the file (fatal "Could not find file: " when it cannot be opened, and
// the parser's message for the rest).
std::vector<std::pair<double, double>> readAlphaInvarPairs(const std::string &file_name);
// The pairs of a text; throws a message for a pair out of range (alpha <= 0, p_invar outside
// [0, 1)) and for a text without a pair.
std::vector<std::pair<double, double>> parseAlphaInvarPairs(std::istream &in, const std::string &file_name);
// The model fitted with alpha and p_invar set (the rate model must hold them fixed); returns
// the log-likelihood. Branch lengths are fitted unless the run fixes them; they stay changed.
double evaluateAlphaInvarPair(Params &params, MorvaneTree &tree, double alpha, double p_invar,
                              double logl_epsilon);
// count values 0.01, 0.02, ... obtained by repeated addition.
std::vector<double> alphaInvarGridAxis(int count);

// ---------------------------------------------------------------- approximate lengths
// -lsbran, -parsbran, -bayesbran (with -wbl their length tables): each method sets every
// branch, scores the tree and writes it to its own file; the tree is left with the lengths and
// score of the last method run.
void runApproximateBranchLengths(Params &params, MorvaneTree &tree);

#endif
