// The maximum-likelihood tree search: a likelihood tree that also owns the stopping rule, the
// pool of best trees, a pool of distinct intermediate trees, the perturbation settings, the
// ultrafast-bootstrap (Coravel) replicate data and the optional per-iteration output files.
// The search starts from an initial tree, fills a pool of start trees, hill-climbs the best of
// them by NNI and then perturbs and re-climbs trees of the pool until the stop rule holds. The
// state is checkpointed after the start pool and after every iteration.
//
// The member functions are grouped by the source file that defines them. Each group is kept
// by one file; its declarations may change with that file.
#ifndef MORVANE_TREE_MORVANETREE_H
#define MORVANE_TREE_MORVANETREE_H

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tree/search/candidateset.h"
#include "tree/phylotree.h"
#include "tree/search/stoprule.h"
#include "tree/plain/hashsplitset.h"

class ModelsBlock;
struct SearchInfo;
class SplitGraph;
class MTreeSet;
class RepresentLeafSet;
class SideBySideNNIs;

// One record of the NNI cut-off estimate: the log-likelihoods of the tree before and after the
// NNIs of one branch. Nothing fills these records, so the estimate never starts.
struct NNIInfo {
    double lh[3] = {0.0, 0.0, 0.0};
    int nni_round = 0;
    int iqpnni_iteration = 0;
};

// One NNI of a random perturbation, by position: the ids of the branch's two nodes and the
// places, in their neighbour lists, of the two subtrees swapped. A tree read from the same
// tree string takes the same NNIs from it.
struct PerturbationMove {
    int node1 = 0, node2 = 0;
    int neighbor1 = 0, neighbor2 = 0;
};

// The score of a tree that has not been evaluated: the lowest double.
const double UNEVALUATED_SCORE = -1.7976931348623157e308;

// The pattern selection of the parsimony order used by the search: the variable patterns.
const int PARSIMONY_VARIABLE_PATTERNS = 8;

// Settings derived for the search (the minimum iteration count when it is -1; the leaf share
// removed by one important-quartet perturbation for nseq sequences).
int derive_min_iterations(const Params &params, int nseq);
double derive_leaf_deletion_share(int nseq);
// The uniform draw in [0, 1) that decides a near-tie of a Coravel replicate in a call with
// the given offset: a function of the two alone, so that the decision does not depend on
// which thread takes the replicate or on how many threads there are.
double coravel_near_tie_draw(int offset, int replicate);

class MorvaneTree;
// A second search tree on aln that opens none of the run's per-tree log files (".treels",
// ".treelh", ...): a new search tree would empty the files the run's own search writes.
MorvaneTree *new_quiet_search_tree(Alignment *aln);
// The same for a tree of another kind, built by make.
MorvaneTree *new_quiet_search_tree(const std::function<MorvaneTree *()> &make);
// Fatal error naming the option when a pool size (--num-sup-trees, -poplim, --nbest) is below 1.
void check_pool_settings(const Params &params);
// The half-open range of Coravel replicates that process `rank` of `processes` updates.
void coravel_sample_range(int replicates, int processes, int rank, int &start, int &end);
// Wall-clock time (seconds) at which the run started: the first call, made when the first
// search tree is built.
double run_start_wall_time();
// A double as text with 17 significant digits, which reads back to the same value.
std::string exact_number_text(double value);
// Floats per replicate row: the pattern count raised to the kernel level's vector width.
size_t coravel_padded_patterns(size_t npatterns, int kernel_level);
// Coravel free helpers
// Correlation coefficient of two integer vectors of equal length (1 when empty or when either
// has no spread): the coefficient of the Coravel convergence test.
double computeCorrelation(std::vector<int> &ix, std::vector<int> &iy);

class MorvaneTree : public PhyloTree {
public:
    MorvaneTree();
    explicit MorvaneTree(Alignment *aln);
    ~MorvaneTree() override;

    // ------------------------------------------------------------ state and settings
    // (tree/search/morvanetree.cpp)
    // Defaults of a new search tree; opens the optional per-iteration output files.
    void init();
    // Virtual slots added to the likelihood tree, in this order.
    virtual void setCheckpoint(Checkpoint *checkpoint) override;
    // Derives the search settings from the run's settings; draws the Coravel samples.
    virtual void initSettings(Params &params);
    // Creates and attaches the model factory when the tree has none yet.
    virtual void initializeModel(Params &params, std::string model_name, ModelsBlock *models_block);
    virtual void printResultTree(std::string suffix = "");
    virtual double doTreeSearch();
    virtual std::pair<int, int> optimizeNNI(bool speedNNI = true);
    virtual std::pair<int, int> doNNISearch(bool write_info = false);
    virtual void doNNIs(std::vector<NNIMove> &compatibleNNIs, bool changeBran = true);
    virtual void computeInitialTree(LikelihoodKernel kernel, std::istream *in = nullptr);
    // A fixed tree file of `trees` Newick trees under one topology with lengths per partition
    // (-Q -te): with one tree per partition (a run's .parttrees) the whole tree's topology is
    // read from it (joined from the partition trees when none holds every taxon) and true
    // returned; false when one tree serves every partition (the first of
    // the file). Only partitioned trees read partition trees.
    virtual bool readPartitionStartTrees(const char * /*file_name*/, int /*trees*/, bool & /*is_rooted*/) {
        return false;
    }
    // The lengths of those partition trees, each on its partition tree, once the partition
    // trees are mapped onto the whole tree.
    virtual void setPartitionStartLengths(const char * /*file_name*/) {}
    virtual std::string optimizeModelParameters(bool printInfo = false, double logl_epsilon = 0.1);
    // The model factory's state written into, or read back from, a checkpoint of the caller's;
    // the factory keeps its own checkpoint attached.
    void saveModelInto(Checkpoint &into);
    void restoreModelFrom(Checkpoint &from);
    virtual std::string ensureModelParametersAreSet(double initEpsilon);
    // The run's first fit of its model from the point the model is at (its own start): the
    // joint optimisation and, for FreeRate and invariable sites with rate categories, the
    // further starts those fits take. Returns the tree with the fitted lengths.
    std::string fitModelFromItsStart(double initEpsilon);
    virtual void summarizeBootstrap(Params &params);
    virtual void writeCoravelTrees(Params &params);
    virtual void reinsertLeaves(std::vector<PhyloNode *> &del_leaves);
    virtual std::vector<std::string> getBestTrees(int numTrees = 0);
    // The best score of the pool; the lowest double when it is empty.
    double getBestScore();

    // ------------------------------------------------------------ checkpoint and evaluation
    // (tree/search/morvanetree_checkpoint.cpp)
    void saveCheckpoint() override;
    void restoreCheckpoint() override;
    // Log-likelihood of the current tree, kept as its score.
    double computeLogL();
    // Optimises all branch lengths (at most maxTraversal passes); returns the tree string.
    std::string optimizeBranches(int maxTraversal);

    // ------------------------------------------------------------ search loop and output
    // (tree/search/morvanetree_search.cpp)
    // Offers a tree to the pool; counts an iteration when updateStopRule is set. Returns the
    // pool's answer: rank of the new entry, -1 topology present, -2 rejected.
    int addTreeToCandidateSet(std::string treeString, double score, bool updateStopRule, int sourceProcID);
    void printIterationInfo(int sourceProcID);
    void printIntermediateTree(int brtype);
    void printBestCandidateTree();
    void printBestScores();
    // One iteration of the search loop on the search tree: perturbation, NNI climb, the pool,
    // the Coravel summaries, the checkpoint.
    void runSearchIteration(bool split_counting, int &half_check, int &full_check, double &correlation);
    // Iterations of the search loop climbed side by side by `workers` worker trees and taken in
    // order, while the stop rule lets the loop go on and the iterations stay those of the
    // serial loop; returns when the next iteration must run on the search tree (it re-fits the
    // model or prints) or the stop rule holds. Only for a run that canIterateSideBySide accepts.
    void iterateSideBySide(int workers, double correlation);
    // The single writer of the ".treelh" and ".sitelh" lines: the tree log-likelihood with the
    // log multinomial probability, and the per-site log-likelihoods, from the pattern values.
    void writeTreeLikelihoodLines(double tree_logl, const double *pattern_logl);

    // ------------------------------------------------------------ start trees
    // (tree/search/morvanetree_starttree.cpp)
    void initCandidateTreeSet(int nParTrees, int nNNITrees);

    // ------------------------------------------------------------ NNI hill-climbing
    // (tree/search/morvanetree_nni.cpp)
    virtual void evaluateNNIs(Branches &nniBranches, std::vector<NNIMove> &positiveNNIs);
    void getNNIBranches(SplitIntMap &tabuSplits, SplitIntMap &candSplits, Branches &nonNNIBranches,
                        Branches &outBranches, Node *node = nullptr, Node *dad = nullptr);
    void filterNNIBranches(std::vector<NNIMove> &appliedNNIs, Branches &outBranches);
    bool shouldEvaluate(Split *curSplit, SplitIntMap &tabuSplits, SplitIntMap &candSplits);
    void getCompatibleNNIs(std::vector<NNIMove> &nniMoves, std::vector<NNIMove> &compatibleNNIs);
    // The console of a finished climb of `steps` steps that took `seconds` and `cpu_seconds`:
    // its progress display, step by step.
    void replayNNIProgress(int steps, double seconds, double cpu_seconds);
    // While set and true, the NNI climb stops at its next branch: the climb is abandoned and
    // its tree is of no use.
    const std::atomic<bool> *climb_abandoned = nullptr;
    bool climbAbandoned() const { return climb_abandoned && climb_abandoned->load(std::memory_order_relaxed); }
    // While set, the threads the NNI climb's kernels may use from its next round on: a worker's
    // climb takes the threads of workers left without a climb. The thread count changes what
    // the kernels share out, never what they compute.
    const std::atomic<int> *climb_threads = nullptr;
    void adoptClimbThreads();
    // The workers of side-by-side NNI rounds (tree/search/poolworkers.h), kept from one climb to the
    // next while they fit the tree: made again they would take their memory afresh each time.
    std::shared_ptr<SideBySideNNIs> nni_workers;

    // ------------------------------------------------------------ perturbation
    // (tree/search/morvanetree_perturb.cpp)
    double doTreePerturbation();
    // Binds the tree to another alignment of the same taxa (with -nb a bootstrap alignment and
    // back); a partitioned tree binds each partition tree to its partition of it too.
    void bindSearchAlignment(Alignment *alignment);
    // With -nb, after the climb on a bootstrap alignment: frees that alignment, binds the
    // input again and scores the climbed tree on it, its branch lengths fitted there; when
    // that beats `best_before` the model is fitted on the input too. The pool compares
    // scores on the input only.
    void scoreClimbOnInput(double best_before);
    // After a climb whose tree beats the pool's best: the model (and a rooted tree's root
    // position) fitted again on that tree.
    void refitModelOnImprovement(bool write_info);
    // With -nb, from the perturbation to scoreClimbOnInput: the input alignment, while the
    // tree is bound to a bootstrap alignment of it.
    Alignment *resampled_input = nullptr;
    std::string doRandomNNIs(bool storeTabu = false);
    std::string perturbStableSplits(double suppValue);
    void getStableBranches(SplitIntMap &candSplits, double supportValue, Branches &outBranches,
                           Node *node = nullptr, Node *dad = nullptr);
    void doIQP();
    void deleteLeaves(std::vector<PhyloNode *> &del_leaves);
    void assessQuartets(std::vector<RepresentLeafSet *> &leaves_vec, PhyloNode *cur_root, PhyloNode *del_leaf);
    RepresentLeafSet *findRepresentLeaves(std::vector<RepresentLeafSet *> &leaves_vec, int nei_id, PhyloNode *dad);
    int assessQuartet(Node *leaf0, Node *leaf1, Node *leaf2, Node *del_leaf);
    int assessQuartetParsimony(Node *leaf0, Node *leaf1, Node *leaf2, Node *del_leaf);
    void initializeBonus(PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    void raiseBonus(Neighbor *nei, Node *dad, double bonus);
    double computePartialBonus(Node *node, Node *dad);
    void findBestBonus(double &best_score, std::vector<Node *> &best_nodes, std::vector<Node *> &best_dads,
                       Node *node = nullptr, Node *dad = nullptr);
    int getDelete() const { return k_delete; }
    double getProbDelete();
    // The tree after a random-NNI perturbation: the alignment bound again, rooted at the
    // outgroup, all partial likelihoods to be recomputed, the score unknown; its string.
    std::string finishPerturbedTree();
    // The NNIs of doRandomNNIs, in order, on a tree read from the string the perturbation
    // started from, then finishPerturbedTree: the tree the perturbation left. Returns its string.
    std::string replayRandomNNIs(const std::vector<PerturbationMove> &moves);
    // While set, doRandomNNIs appends each NNI it makes here.
    std::vector<PerturbationMove> *perturbation_record = nullptr;
    // Topologies of the perturbed trees with their counts (-ct), for the analysis report.
    static std::map<std::string, int> ellTreeCounter;

    // ------------------------------------------------------------ exchange between processes
    // (tree/search/morvanetree_mpi.cpp; one process exchanges nothing)
    void syncCandidateTrees(int nTrees, bool updateStopRule);
    void syncCurrentTree();
    void sendStopMessage();

    // ------------------------------------------------------------ embedded library
    // (tree/search/morvanetree_ell.cpp)
    void initializeELL(Params &params);
    // The partition text of the library; in the library's likelihood mode one line per
    // partition with its own model keyword.
    void createELLPartition(Params &params, std::ostream &out, bool likelihood_mode = false);
    bool isInitializedELL();
    // The library's likelihood mode: NNI steps on the library tree from the tree's current
    // score until a step applies none (at most one step per taxon); nni_count gets the moves
    // applied, nni_steps the steps run. Returns the final log-likelihood.
    double ellOptimizeNNI(int &nni_count, int &nni_steps, SearchInfo &searchinfo);
    // The library's bootstrap sampling record: made on first use with the replicates' column
    // counts, renewed with the search's cutoff on every call.
    void ellInitCoravelData();
    // The replicates' best trees of the sampling record into the tree's bootstrap trees.
    void ellConvertCoravelData2MorvaneTree();
    void ellDestroyCoravelData();
    // A randomised stepwise-addition parsimony tree of the library, seeded with seed: Newick
    // with sequence names and without branch lengths.
    std::string computeELLParsimonyTree(int seed);
    // The library's trees of seeds seed_base + 1 ... seed_base + nParTrees, indexed from 0,
    // built on up to `instances` threads: the tree's own instance on the calling thread and one
    // loaded for each further thread. Equal to computeELLParsimonyTree called in turn.
    std::vector<std::string> buildELLParsimonyStartTrees(int nParTrees, int seed_base, int instances);

    // ------------------------------------------------------------ Coravel
    // (tree/search/morvanetree_coravel.cpp; the refinement and the rootstrap are not built yet:
    // tree/search/morvanetree_unavailable.cpp)
    // Offers the tree as it stands, with its log-likelihood on the input alignment, to the
    // replicates of this process; writes the per-tree log lines. Returns logl.
    double saveCurrentTree(double logl) override;
    // The same with the tree's pattern log-likelihoods given (getAlnNPattern values), for a
    // tree that knows them without evaluating its current state; with `tree_string`, the
    // string sampleTreeString gave for that tree (the tree takes the root it sets).
    double saveTreeWithPatterns(double logl, const double *pattern_logl, const std::string *tree_string = nullptr);
    // A tree to offer: its log-likelihood, pattern log-likelihoods and, if known, its string.
    struct OfferedTree {
        double logl;
        const double *pattern_logl;
        const std::string *tree_string;
    };
    // saveTreeWithPatterns for each tree in turn, the replicates updated in one loop. A tree
    // that records its offers for another tree to make records these too.
    virtual void saveTreesWithPatterns(const OfferedTree *trees, size_t count);
    double computeBootstrapCorrelation();
    void saveCoravel(Checkpoint *checkpoint);
    void restoreCoravel(Checkpoint *checkpoint);
    void summarizeBootstrap(SplitGraph &sg);
    void summarizeBootstrap(Params &params, MTreeSet &trees);
    // The tree rooted at the outgroup, as Newick with taxon ids and children ordered by their
    // smallest id (lengths with 6 digits at the Coravel-tree output level 2): the form in which
    // replicates keep their trees.
    std::string sampleTreeString();
    // The checkpoint record of a replicate: count, both scores with 17 significant digits and
    // the tree, separated by single blanks.
    std::string coravelRecord(int replicate);
    // The records of replicates first .. end - 1, in order.
    std::vector<std::string> coravelRecords(int first, int end);
    // Reads a record into the replicate; a record that does not read is fatal, naming it.
    void readCoravelRecord(int replicate, const std::string &record);
    // The RELL update of replicates sample_start .. sample_end - 1 by the single-precision
    // pattern log-likelihoods (padded floats), near-ties drawn from per-thread streams.
    void updateCoravelReplicates(float *pattern_logl, int padded, const std::string &tree_string, double logl,
                                 int offset);
    // A tree's share of an update: its pattern values, string, log-likelihood and draw offset.
    struct CoravelOffer {
        float *pattern_logl;
        const std::string *tree_string;
        double logl;
        int offset;
    };
    // The update by several trees, each replicate taking them in order.
    void updateCoravelReplicates(const CoravelOffer *offers, size_t count, int padded);
    void refineBootTrees();
    void computeRootstrap(MTreeSet &trees, bool use_taxon_id);
    void computeRootstrapUnrooted(MTreeSet &trees, const char *outgroup, bool use_taxon_id);

    // ------------------------------------------------------------ members
    // Search control
    StopRule stop_rule;
    SplitIntMap nni_split_map;
    int perturbation_mode;
    int k_delete;
    int k_represent;
    CandidateSet candidateTrees;
    CandidateSet intermediateTrees;

    // Coravel (ultrafast bootstrap)
    double logl_cutoff;
    std::vector<float *> boot_samples;
    int sample_start;
    int sample_end;
    std::vector<std::string> boot_trees;
    // the run asked for bootstrap trees with branch lengths (-wbtl) when the samples were set
    // up; the kept trees then carry lengths even while the setting is off for a while
    bool sample_lengths;
    std::vector<int> boot_counts;
    std::vector<double> boot_logl;
    std::vector<double> boot_orig_logl;
    std::vector<SplitGraph *> boot_splits;
    double boot_consense_logl;
    // The last correlation of split frequencies the convergence test computed; kept in the
    // checkpoint so that a resumed search takes the stop decision of the uninterrupted one.
    double boot_correlation;
    int contree_rfdist;

    // NNI cut-off
    std::vector<NNIInfo> nni_info;
    bool estimate_nni_cutoff;
    double nni_cutoff;

    // Output streams
    std::ofstream out_treels;
    std::ofstream out_treelh;
    std::ofstream out_sitelh;
    std::string treels_name;
    std::string treelh_name;
    std::string sitelh_name;

    // Exchange between processes and flags
    std::vector<bool> pending_best_update;
    bool best_tree_changed;
    bool on_refine_btree;
    std::vector<std::vector<int>> boot_samples_int;
    // Set when the run's model was fitted on this tree before the search from every start the
    // model holds (its own and those of the models it contains): ensureModelParametersAreSet
    // keeps that fit rather than fitting again from it.
    bool model_fitted_from_starts = false;

    // The settings of the run: the tree's own when it has them, else the global ones. The
    // search's helpers (side-by-side workers, library start trees) read them here too.
    Params &searchParams();

protected:
    // The search lowers --ntop as it learns how many start trees it climbs: its pools save
    // that many trees too.
    void keepTopInitTreesInStep(int num_top_init_trees);
    // Opens an output file of the search; a file that cannot be opened is fatal.
    static void openOutputOrFail(std::ofstream &out, const std::string &name);
    // Step 11 of the settings: draws the Coravel replicates into one aligned block.
    void initCoravelSamples(Params &params);
    // Frees the Coravel block and the split summaries.
    void freeCoravelData();
    // The initial tree from the stream, else from the named file; true when the file held one
    // tree per partition, whose lengths setPartitionStartLengths then gives the partitions.
    bool readInitialTree(std::istream *in, const char *file_name);
    // Keeps the initial tree under "initTree" and saves the search checkpoint.
    void storeInitialTree(bool dump);
    // The parsimony start trees of this process, built on the tree's threads.
    std::vector<std::string> buildParsimonyStartTrees(int nParTrees);
    // After a best single NNI that fell short of its evaluation by more than 0.1.
    void keepBetterThanFailedMove(std::vector<NNIMove> &applied, DoubleVector &lengths_before, double score_before);
};

#endif
