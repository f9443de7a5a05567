// The likelihood tree: a tree rooted at a leaf, bound to one alignment and one model factory
// (substitution model plus site-rate model). It owns every buffer the likelihood and parsimony
// kernels work in, holds the member-function pointers of the kernels installed for the run's
// instruction-set level, evaluates the tree log-likelihood across a branch, fits branch
// lengths, roots and unroots, reads and writes its text forms and checkpoints itself. The
// tree search and the partitioned and mixture trees derive from it and reach it through its
// virtual operations.
#ifndef MORVANE_TREE_PHYLOTREE_H
#define MORVANE_TREE_PHYLOTREE_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "alignment/alignment.h"
#include "tree/constrainttree.h"
#include "tree/kernels/kernellayout.h"
#include "tree/kernels/kernelrecord.h"
#include "tree/kernels/kerneltable.h"
#include "tree/likelihoodengine.h"
#include "tree/likelihoodmapping.h"
#include "tree/memslot.h"
#include "tree/plain/mtree.h"
#include "tree/phylonode.h"
#include "utils/checkpoint.h"
#include "utils/optimization.h"
#include "utils/params.h"

class MTreeSet;
class ModelSubst;
class ModelFactory;
class RateHeterogeneity;
class AlignmentSummary;
class AlignmentPairwise;
class progress_display;
struct ConcordanceSettings;
struct GeneratorStream;
class PhyloTree;

typedef std::vector<int> IntVector;
typedef std::vector<double> DoubleVector;

// Built-in Sankoff cost matrices: unit costs, or |i - j| for states taken as ordered.
enum CostMatrixType { CM_UNIFORM = 0, CM_LINEAR = 1 };

// The branches on which detached record i of the parsimony start tree may be re-attached:
// those of its polytomy node and of the inner nodes already re-attached there (two ends each).
void getNeiBranches(NeighborVec &detached, NodeVector &polytomy, NodeVector &new_inner, int i,
                    NodeVector &nodes1, NodeVector &nodes2);

// The ascertainment-bias suffix of a model name: 1 "+ASC", 2 "+ASC_MIS", 3 "+ASC_INF",
// 4 "+ASC_INF_MIS", anything else the empty string.
std::string getASCName(int asc_type);

// Why the FunDi fit cannot run on a tree of nseq sequences of this alignment, naming the options
// involved; empty when it can. It needs the likelihood kernels without safe numerics, which
// -safe, -safe-seq and data other than DNA and protein switch on.
std::string fundi_refusal(const Params &params, const Alignment &aln, int nseq);

// n rounded up to the multiple that per-pattern arrays are padded to at the run's kernel
// level: 8 above level 8, 4 at levels 7 and 8, 2 below.
size_t get_safe_upper_limit(size_t n);

// One pending step of a traversal: the partial likelihood of dad_branch (held by dad,
// pointing to the node below) is to be computed. child_factors and leaf_tables point into
// kernel_scratch, or are null when nothing was reserved.
struct TraversalInfo {
    PhyloNeighbor *dad_branch;
    PhyloNode *dad;
    double *child_factors;
    double *leaf_tables;
    TraversalInfo(PhyloNeighbor *dad_branch, PhyloNode *dad)
        : dad_branch(dad_branch), dad(dad), child_factors(nullptr), leaf_tables(nullptr) {}
};

// A branch as its two end nodes.
typedef std::pair<PhyloNode *, PhyloNode *> Branch;

// One NNI on an inner branch: the two subtrees swapped (node1's record at node1Nei_it with
// node2's record at node2Nei_it), the log-likelihood after the move with its locally optimised
// lengths, and the five new length vectors: the central branch, then node1's two other
// branches and node2's two other branches, each in its node's list order.
class NNIMove {
public:
    PhyloNode *node1 = nullptr;
    PhyloNode *node2 = nullptr;
    NeighborVec::iterator node1Nei_it{};
    NeighborVec::iterator node2Nei_it{};
    double newloglh = -1.7976931348623157e308;
    int swapIndex = 0;
    std::vector<DoubleVector> newLengths{5};
    double *patternLogL = nullptr; // not owned: receives the moved tree's per-pattern values
    bool operator<(const NNIMove &other) const { return newloglh < other.newloglh; }
};

// One evaluated SPR move: the subtree at subtreeRoot, carried by junction, reattached in the
// branch (targetNear, targetFar), the end nearer the pruning point first.
struct SPRMove {
    PhyloNode *junction = nullptr;
    PhyloNode *subtreeRoot = nullptr;
    PhyloNode *targetNear = nullptr;
    PhyloNode *targetFar = nullptr;
    double score = 0.0;
};
struct SPRMoveOrder {
    bool operator()(const SPRMove &a, const SPRMove &b) const { return a.score > b.score; }
};
// The best evaluated SPR moves, highest score first; equal scores count as one entry.
class SPRMoves : public std::set<SPRMove, SPRMoveOrder> {
public:
    static const size_t MAX_MOVES = 20;
    void add(PhyloNode *subtreeRoot, PhyloNode *junction, PhyloNode *targetFar, PhyloNode *targetNear,
             double score);
};

// The six settings of an embedded-library instance.
struct EllAttributes {
    int rateHetModel = 0;
    int fastScaling = 0;
    int saveMemory = 0;
    int useRecom = 0;
    int randomNumberSeed = 0;
    int numberOfThreads = 0;
};
struct partitionList;

// Frequency-weighted count of the sites where two state rows differ; sites where either holds
// the unknown code add their frequency to unknownFrequency instead.
double hammingDistance(char unknown, const char *seq1, const char *seq2, size_t length, const int *frequencies,
                       int &unknownFrequency);

// The parametric aLRT support of a likelihood-ratio statistic (chi-square with one degree of
// freedom, interpolated in its table, mixed with a point mass at zero and cubed).
double Statistics_To_Probabilities(double statistic);

// From node, the first neighbour other than the one it came from, until a leaf is reached.
Node *findFirstFarLeaf(Node *node, Node *dad);

// Member-function pointer types of the installed kernels.
typedef float (PhyloTree::*DotProductFloatType)(float *x, float *y, int size);
typedef double (PhyloTree::*DotProductDoubleType)(double *x, double *y, int size);
typedef void (PhyloTree::*ComputePartialParsimonyType)(PhyloNeighbor *dad_branch, PhyloNode *dad);
typedef int (PhyloTree::*ComputeParsimonyBranchType)(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst);
typedef void (PhyloTree::*ComputePartialLikelihoodType)(TraversalInfo &info, size_t ptn_begin, size_t ptn_end,
                                                       int packet_id);
typedef double (PhyloTree::*ComputeLikelihoodBranchType)(PhyloNeighbor *dad_branch, PhyloNode *dad,
                                                         bool save_log_value);
typedef double (PhyloTree::*ComputeLikelihoodFromBufferType)();
typedef void (PhyloTree::*ComputeLikelihoodDervType)(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df,
                                                     double *ddf);
typedef void (PhyloTree::*ComputeLikelihoodDervMixlenType)(PhyloNeighbor *dad_branch, PhyloNode *dad, double &df,
                                                           double &ddf);

class PhyloTree : public MTree, public Optimization, public CheckpointFactory, public LikelihoodEngine {
public:
    PhyloTree();
    explicit PhyloTree(Alignment *aln);
    // Reads the tree from the text and binds it to the alignment.
    PhyloTree(std::string &treestring, Alignment *aln, bool isRooted);
    void init();
    // The settings the tree reads: those of the record it was handed, else the program's (the
    // pipeline builds its search tree and several helper trees before it hands them one). Read
    // afresh at each use: the pipeline changes several of them while the tree lives
    // (branch-length bounds, memory mode, replicate count, model epsilon, outgroup).
    const Params &likelihoodSettings() const { return settingsSource(); }
    // Changes one setting in the tree's record, so that the trees sharing that record see the
    // change too.
    template <typename T> void changeSetting(T Params::*field, const T &value) { settingsSource().*field = value; }
    Params &settingsSource() const;
    // The kernel-name aliases refer to this tree's own members: no member-wise copies.
    PhyloTree(const PhyloTree &) = delete;
    PhyloTree &operator=(const PhyloTree &) = delete;

    // ------------------------------------------------------------ tree (overrides of MTree)
    // Copies the other tree, then re-binds the alignment when one is bound.
    void copyTree(MTree *tree) override;
    // The subtree of the other tree induced by the taxa flagged in taxa_set, then re-bound.
    void copyTree(MTree *tree, std::string &taxa_set) override;
    // Collapses as the basic tree does; called for the whole tree (node null), it renumbers the
    // nodes and branches and hands the likelihood buffers out along the new branches.
    int collapseInternalBranches(Node *node = nullptr, Node *dad = nullptr, double threshold = 0.0) override;
    virtual ~PhyloTree();
    Node *newNode(int node_id = -1, const char *node_name = nullptr) override;
    Node *newNode(int node_id, int node_name) override;
    // Reads the tree on the given line of a file.
    void readTree(const char *infile, bool &is_rooted, int tree_line_index = 0) override;
    // Reads one Newick tree and tidies it for likelihood work (degree-2 nodes removed).
    void readTree(std::istream &in, bool &is_rooted) override;

    // ------------------------------------------------------------ own virtual operations
    // Every node without a simulator sequence gets a new empty one.
    virtual void initSequences(Node *node = nullptr, Node *dad = nullptr);

    void startCheckpoint() override;
    void saveCheckpoint() override;
    void restoreCheckpoint() override;
    // Ends the run unless the tree text (stored under the key) is a tree of this tree's
    // alignment written with taxon ids, as every tree of a checkpoint is.
    virtual void checkCheckpointTree(const Checkpoint &checkpoint, const std::string &key, const std::string &tree);

    virtual void copyPhyloTreeMixlen(PhyloTree *tree, int mix, bool borrow_summary = false);
    // Binds the alignment: each leaf takes the index of its sequence as id.
    virtual void setAlignment(Alignment *alignment);
    // Roots at the named outgroup (taxon 0 when none); whole_outgroup: at the branch
    // separating all comma-separated outgroup taxa.
    virtual void setRootNode(const char *my_root, bool whole_outgroup = false);
    // Binds the model factory and its two models; re-installs kernels and threads.
    virtual void setModelFactory(ModelFactory *model_fac);
    virtual RateHeterogeneity *getRate() { return site_rate; }
    virtual std::string getModelName();
    virtual std::string getModelNameParams(bool show_fixed = false);
    virtual ModelSubst *getModel() { return model; }
    virtual ModelFactory *getModelFactory() { return model_factory; }
    virtual bool isSuperTree() { return false; }
    virtual bool isSuperTreeUnlinked() { return false; }
    virtual bool isMixlen() { return false; }
    virtual bool isTreeMix() { return false; }
    virtual bool isHMM() { return false; }
    virtual int getMixlen() { return 1; }
    // Trees with one length per rate class select the class the branch accessors use (-1: none).
    virtual void setCurMixlenClass(int mix) {}
    virtual size_t getAlnNPattern();
    virtual size_t getAlnNSite();
    // All branch lengths below node (null: the whole tree) into lenvec, indexed from
    // startid by branch id, and back.
    virtual void saveBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                                   PhyloNode *dad = nullptr);
    virtual void restoreBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                                      PhyloNode *dad = nullptr);

    // Parsimony buffers and evaluation.
    virtual void initializeAllPartialPars();
    virtual void initializeAllPartialPars(int &index, PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    virtual void computePartialParsimony(PhyloNeighbor *dad_branch, PhyloNode *dad);
    virtual int computeParsimonyBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst = nullptr);
    virtual void setParsimonyKernel(LikelihoodKernel lk);
    virtual void setParsimonyKernelAVX();
    virtual void setParsimonyKernelSSE();

    // Likelihood storage.
    virtual void initializeAllPartialLh();
    // Frees every buffer and forgets the records' vectors (nothing points at freed storage).
    virtual void deleteAllPartialLh();
    virtual void initializeAllPartialLh(int &index, int &indexlh, PhyloNode *node = nullptr,
                                        PhyloNode *dad = nullptr);
    // Marks every direction not computed and forgets the current branch.
    virtual void clearAllPartialLH(bool make_null = false);

    // The engine interface the models see (likelihoodengine.h).
    double evaluateTree() override { return computeLikelihood(); }
    void parameterChanged(ModelChange) override { clearAllPartialLH(); }
    // site-rate and mixture fits (likelihoodengine.h).
    double categoryLikelihoods(CategoryKind kind, size_t ncat, std::vector<double> &lh_cat) override;
    void categoryPosteriors(const std::vector<double> &lh_cat, size_t ncat, bool with_invariant,
                            std::vector<double> &posteriors, double *class_sums = nullptr) override;
    void expectedSiteCounts(const std::vector<double> &lh_cat, size_t ncat, double *class_counts,
                            double *invariant_count) override;
    void invariantLikelihoods(std::vector<double> &lh_invar) override;
    void setPatternWeights(const double *weights, size_t stride) override;

    // models, selection and simulation
    bool hasLikelihoodStorage() const override { return central_partial_lh != nullptr; }
    void copyPatternWeights(double *weights) const override;
    void copyPatternCategoryMasks(std::vector<uint64_t> &masks) const override;
    void copyPatternCategoryLikelihoods(double *values, size_t patterns, size_t categories) const override;
    void keepBranchDerivatives() override;
    void computeBranchDerivatives(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) override;
    void copyBranchDerivatives(int branch_id, double *pattern_df, size_t patterns, double &df, double &ddf) override;
    // A copy that works with another tree's model and rate keeps its category likelihoods in
    // that tree's buffer: what the shared rate model computes on the owner is what the copy
    // reports. The buffer goes back before the copy is deleted.
    void borrowPatternCategoryBuffer(PhyloTree *owner);
    void returnPatternCategoryBuffer();

    // Likelihood evaluation (through the installed kernels).
    virtual void computePartialLikelihood(TraversalInfo &info, size_t ptn_begin, size_t ptn_end, int packet_id);
    virtual double computeLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool save_log_value = true);
    virtual double computeLikelihoodFromBuffer();
    virtual double computeLikelihoodZeroBranch(PhyloNeighbor *dad_branch, PhyloNode *dad);
    // The tree log-likelihood across the current branch; ptn_lh (optional) receives the
    // per-pattern log-likelihoods.
    virtual double computeLikelihood(double *ptn_lh = nullptr, bool save_log_value = true);

    // Per-pattern outputs.
    virtual int getNumLhCat(SiteLoglType wsl);
    // Whether the site-likelihood rows of the type end with the invariable class's value (a
    // model with invariable sites): the categories alone leave its share out of the sum.
    bool hasInvariantSiteColumn(SiteLoglType wsl);
    virtual double computePatternLhCat(SiteLoglType wsl);

    // Ancestral states.
    virtual void initMarginalAncestralState(std::ostream &out, bool &orig_kernel_nonrev,
                                            double *&ptn_ancestral_prob, int *&ptn_ancestral_seq);
    virtual void computeMarginalAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad,
                                               double *ptn_ancestral_prob, int *ptn_ancestral_seq);
    // Per pattern, the likelihood of the subtree below dad_branch for each state at its top,
    // normalised, and the most likely state (with unknown_without_information, unknown where
    // the likelihoods sum above 1: the subtree holds only gaps there).
    virtual void computeSubtreeAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad,
                                              double *ptn_ancestral_prob, int *ptn_ancestral_seq,
                                              bool unknown_without_information);
    virtual void writeMarginalAncestralState(std::ostream &out, PhyloNode *node, double *ptn_ancestral_prob,
                                             int *ptn_ancestral_seq);
    virtual void endMarginalAncestralState(bool orig_kernel_nonrev, double *&ptn_ancestral_prob,
                                           int *&ptn_ancestral_seq);

    // Posteriors per pattern from a per-state branch buffer (blocks of vector_size patterns:
    // category, state, pattern), and the state called where it is sure enough (else unknown).
    void callMarginalAncestralStates(const double *state_buffer, size_t ncat, double *ptn_ancestral_prob,
                                     int *ptn_ancestral_seq);
    // Joint reconstruction: for every inner node (id minus leaf count) and pattern, its state.
    void computeJointAncestralSequences(int *ancestral_seqs);
    void computeAncestralLikelihood(PhyloNeighbor *dad_branch, PhyloNode *dad, int *choices);
    void computeAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad, int *choices, int *ancestral_seqs);

    virtual void computePatternLikelihood(double *ptn_lh, double *cur_logl = nullptr,
                                          double *ptn_lh_cat = nullptr, SiteLoglType wsl = WSL_RATECAT);
    // Per observed pattern, the log of its probability of being observable at the last branch
    // evaluation (log(1 - p) of the ascertainment correction; 0 without one): the pattern
    // log-likelihoods are conditioned on it, and so are the per-category values written beside them.
    void ascertainmentLogObservable(std::vector<double> &log_observable);
    virtual void computePatternProbabilityCategory(double *ptn_prob_cat, SiteLoglType wsl);
    virtual int computePatternCategories(IntVector *pattern_ncat = nullptr);
    // The category buffer from the branch kernel's block layout to pattern by pattern.
    void transformPatternLhCat();
    // Posterior mean (-wsf) or maximum (-fmax) state frequencies per pattern under a mixture:
    // patterns x states doubles, caller-owned.
    void computePatternStateFreq(double *ptn_state_freq);
    // One maximum-likelihood rate per pattern (existing entries are the start values).
    void optimizePatternRates(DoubleVector &pattern_rates);

    // Tree text.
    virtual void readTreeString(const std::string &tree_string);
    virtual void readTreeStringSeqName(const std::string &tree_string);
    virtual std::string getTreeString();

    virtual int wrapperFixNegativeBranch(bool force_change);
    virtual int getCurMixture() { return 0; }
    virtual int computeParsimonyTree(const char *out_prefix, Alignment *alignment, int *rand_stream);

    // Branch lengths.
    virtual void optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clearLH = true, int maxNRStep = 100);
    virtual void optimizeAllBranches(PhyloNode *node, PhyloNode *dad = nullptr, int maxNRStep = 100);
    virtual double optimizeAllBranches(int my_iterations = 100, double tolerance = 0.0001, int maxNRStep = 100);
    // The branches below the root of a rooted tree under a non-reversible model, fitted
    // together (see the definition); nothing on any other tree.
    void optimizeRootBranches(double tolerance);

    virtual double computeFundiLikelihood();
    virtual double optimizeFundiModel();

    virtual double optimizeRootPosition(int root_dist, bool write_info, double logl_epsilon);
    virtual double testRootPosition(bool write_info, double logl_epsilon, IntVector &branch_ids,
                                    std::string out_file);

    // Root search: all lengths of the current rooting re-optimised (the score printed from
    // verbosity 2 on), and the line of a better rooting.
    double evaluateRooting(int position, double logl_epsilon);
    void reportBetterRoot(bool report_better);

    double computeFunction(double value) override;
    void computeFuncDerv(double value, double &df, double &ddf) override;

    // NNI moves.
    virtual NNIMove getBestNNIForBran(PhyloNode *node1, PhyloNode *node2, NNIMove *nniMoves = nullptr);
    virtual void doNNI(NNIMove &move, bool clearLH = true);
    virtual void changeNNIBrans(NNIMove &nnimove);
    // The swap of a move and the central splits, nothing else.
    void doNNI_simple(NNIMove &move);
    // An unevaluated move on the inner branch with a random partner subtree; the branch's
    // ends are exchanged when the first one's record points toward the root.
    NNIMove getRandomNNI(Branch &branch);
    // Both NNIs of the branch in five-branch mode with their per-pattern log-likelihoods.
    void computeNNIPatternLh(double currentLogL, double &altLogL1, double *altPatternLogL1, double &altLogL2,
                             double *altPatternLogL2, PhyloNode *node1, PhyloNode *node2);
    // Prints every tree one NNI away from this one (debugging).
    void gen_all_nni_trees();
    // Both records of the branch take the storage of the node they point to.
    void reorientCentralRecords(PhyloNode *node1, PhyloNode *node2);
    // The central records' splits rebuilt from their neighbours' (when either had one).
    void rebuildCentralSplits(PhyloNode *node1, PhyloNode *node2);
    // -mem: a record about to be destroyed no longer owns a slot.
    void forgetSlotOwner(PhyloNeighbor *nei);
    // The records an NNI evaluation replaced by copies, and the vectors their copies compute
    // into beyond the two scratch slots (only the memory-saving mode needs more).
    struct ProtectedRecords {
        struct Record {
            Node *owner;
            NeighborVec::iterator pos;
            PhyloNeighbor *saved;
            PhyloNeighbor *copy;
        };
        std::vector<Record> records;
        std::vector<double *> extra_lh;
        std::vector<uint16_t *> extra_scale;
        int slots_taken = 0;
    };
    // Puts a copy in place of owner's record at pos; the copy of a record holding a vector gets
    // a scratch vector of its own. Returns the copy.
    PhyloNeighbor *protectRecord(ProtectedRecords &protect, Node *owner, NeighborVec::iterator pos);
    // The tree's own records back, from the last protected to the first; the copies deleted.
    void restoreProtectedRecords(ProtectedRecords &protect);

    // SPR moves.
    typedef std::vector<PhyloNeighbor *> PhyloNeighborVec;
    // A junction taken out of the tree: its two other neighbours point to each other.
    struct SPRPrune {
        PhyloNode *junction, *subtreeRoot;
        PhyloNode *sibling1, *sibling2;
        Neighbor *to_sibling1, *to_sibling2;     // the junction's records
        Neighbor *from_sibling1, *from_sibling2; // the siblings' records, joined to each other
        double len1, len2;
    };
    // A detached junction put into the branch (parent, node) of length len.
    struct SPRRegraft {
        PhyloNode *parent, *node;
        Neighbor *parent_record, *node_record; // parent's record toward node and node's toward parent
        double len;
    };
    // The SPR search; returns the reference score of its last pass.
    double optimizeSPR();
    // The pruning walk below node (away from parent) and the regrafts at depth 1 and deeper;
    // each returns a value above score when it left an improving move applied.
    double optimizeSPR_old(double score, PhyloNode *node, PhyloNode *parent);
    double swapSPR_old(double score, int depth, PhyloNode *subtreeRoot, PhyloNode *junction, PhyloNode *sibling1,
                       PhyloNode *sibling2, PhyloNode *node, PhyloNode *parent, PhyloNeighborVec &path);
    double swapSPR(double score, int depth, PhyloNode *subtreeRoot, PhyloNode *junction, PhyloNode *sibling1,
                   PhyloNode *sibling2, PhyloNode *node, PhyloNode *parent, PhyloNeighborVec &path);
    // The regrafts one step further from the pruning point, beyond the branch (parent, node).
    double regraftFurther(double score, int depth, PhyloNode *subtreeRoot, PhyloNode *junction, PhyloNode *sibling1,
                          PhyloNode *sibling2, PhyloNode *node, PhyloNode *parent, PhyloNeighborVec &path,
                          PhyloNeighbor *walked);
    // Applies a stored move with all branches re-optimised; keeps it when it beats score.
    double assessSPRMove(double score, const SPRMove &move);
    SPRPrune pruneJunction(PhyloNode *junction, PhyloNode *subtreeRoot);
    SPRPrune currentPrune(PhyloNode *junction, PhyloNode *subtreeRoot, PhyloNode *sibling1, PhyloNode *sibling2);
    void unpruneJunction(const SPRPrune &prune);
    SPRRegraft regraftJunction(const SPRPrune &prune, PhyloNode *parent, PhyloNode *node, bool square_root_halves);
    void unregraftJunction(const SPRPrune &prune, const SPRRegraft &graft);
    // Partial-likelihood vectors handed out again along the current topology, all invalid.
    void rehandPartialLh();

    // Distances.
    virtual void prepareToComputeDistances();
    virtual bool hasMatrixOfConvertedSequences() const;
    virtual size_t getConvertedSequenceLength() const;
    virtual const char *getConvertedSequenceByNumber(int seq1) const;
    virtual const int *getConvertedSequenceFrequencies() const;
    virtual const int *getConvertedSequenceNonConstFrequencies() const;
    virtual int getSumOfFrequenciesForSitesWithConstantState(int state) const;
    virtual void doneComputingDistances();
    virtual double computeDist(int seq1, int seq2, double initial_dist, double &var);
    virtual double computeDist(int seq1, int seq2, double initial_dist);
    // The distance matrix of the alignment (allocated when distances is null, variances then
    // all 1): read from the user's file, else Jukes-Cantor or observed distances before a model
    // exists, else maximum-likelihood distances; returns the longest distance.
    double computeDist(Params &params, Alignment *alignment, double *&distances, double *&variances);
    // Maximum-likelihood distances of every pair (a zero entry starts from Jukes-Cantor).
    double computeDist(double *distances, double *variances);
    // Jukes-Cantor or observed distances of the pairs still at zero, from a compact copy of
    // the varying columns (maximum-likelihood distances once a model exists).
    double computeDist_Experimental(double *distances, double *variances);
    // distance_file_path: the output prefix and ".obsdist" (no model, -dobs) or ".mldist".
    void decideDistanceFilePath(Params &params);
    void printDistanceFile();
    // The distance start tree (".bionj") from dist_matrix, read back into this tree.
    void computeBioNJ(Params &params);
    double computeObsDist(double *distances);
    double computeObsDist(Params &params, Alignment *alignment, double *&distances);
    // Every entry shortened to the shortest path through other sequences; returns the largest.
    double correctDist(double *distances);
    double JukesCantorCorrection(double dist, double alpha);

    // Branch-length repairs.
    virtual void fixOneNegativeBranch(double branch_length, Neighbor *dad_branch, Node *dad);
    virtual int fixNegativeBranch(bool force = false, Node *node = nullptr, Node *dad = nullptr);

    virtual int testNumThreads();
    virtual int testAllBranches(int threshold, double best_score, double *ptn_lh, int reps, int lbp_reps,
                                bool aLRT_test, bool aBayes_test, PhyloNode *node = nullptr,
                                PhyloNode *dad = nullptr);
    // SH-aLRT (as a fraction) of the branch against its two NNIs; also the local bootstrap,
    // parametric aLRT and aBayes supports.
    double testOneBranch(double best_score, double *ptn_lh, int reps, int lbp_reps, PhyloNode *node1,
                         PhyloNode *node2, double &lbp_support, double &aLRT_support, double &aBayes_support);
    // One RELL replicate of the three per-pattern arrays.
    void resampleLh(double **pattern_lhs, double *resampled_lh, GeneratorStream *rstream);
    // Variance of the site log-likelihoods, and of their differences to another tree's.
    double computeLogLVariance(double *ptn_lh = nullptr, double tree_lh = 0.0);
    double computeLogLDiffVariance(double *other_pattern_lh, double *ptn_lh = nullptr);
    double computeLogLDiffVariance(PhyloTree *other_tree, double *ptn_lh = nullptr);
    // ptn_lh itself, or (when null) a new array of this tree's per-pattern values handed in own.
    double *ownPatternLikelihood(double *ptn_lh, double *&own);
    // Every branch from node to an inner neighbour has an SH-aLRT percentage of at least min_support.
    bool isSupportedNode(PhyloNode *node, int min_support);
    // Gene concordance factors of every inner branch from the gene trees (attributes on the
    // branch records, labels on the node names, column meanings into legend).
    void computeGeneConcordance(MTreeSet &trees, std::map<std::string, std::string> &legend,
                                const ConcordanceSettings &settings);
    // The quartet concordance factor (--qic): stops the run.
    void computeQuartetConcordance(MTreeSet &trees);
    // Site concordance factors of one inner branch from nquartets random quartets of taxa
    // around it, drawn from rstream (attributes on the branch record).
    virtual void computeSiteConcordance(Branch &branch, int nquartets, GeneratorStream *rstream,
                                        const ConcordanceSettings &settings);
    // The same with the four states of a pattern drawn from the state probabilities of the four
    // chosen subtrees (marginal or subtree likelihoods, by the run's likelihood mode).
    virtual void computeAncestralSiteConcordance(Branch &branch, int nquartets, GeneratorStream *rstream,
                                                 const ConcordanceSettings &settings);
    // Site concordance factors of every inner branch: attributes, labels on the node names and
    // the column meanings into legend. Draws from the global stream.
    void computeSiteConcordance(std::map<std::string, std::string> &legend, const ConcordanceSettings &settings);
    // The likelihood-based site concordance factors of the final tree, with their four files.
    void computeAllAncestralSiteConcordance(const ConcordanceSettings &settings);
    // An uninitialised array of per-pattern state probabilities (released with free).
    virtual double *newAncestralProb();

    // Kernels and threads.
    virtual void changeLikelihoodKernel(LikelihoodKernel lk);
    virtual void setLikelihoodKernel(LikelihoodKernel lk);
    virtual void setNumThreads(int num_threads);
    virtual void setLikelihoodKernelSSE();

    virtual int removeIdenticalSeqs(Params &params);
    virtual void reinsertIdenticalSeqs(Alignment *orig_aln);
    // The final tree's topology with the set-aside identical sequences back next to their twins
    // (no alignment is bound again: the tree is only written from here on).
    virtual void putBackIdenticalTaxa() { insertTaxa(removed_seq_names, twin_seq_names); }
    virtual void initPartitionInfo() {}
    // Bytes of likelihood storage; sets lh_slot_count.
    virtual uint64_t getMemoryRequired(size_t ncategory = 1, bool full_mem = false);
    virtual uint64_t getMemoryRequiredThreaded(size_t ncategory = 1, bool full_mem = false);

    virtual void writeSiteRates(std::ostream &out, bool bayes, int partid = -1);
    virtual void writeSiteLh(std::ostream &out, SiteLoglType wsl, int partid = -1);
    // The per-pattern log-likelihoods and, per category, the log of (category likelihood times
    // category weight): the columns of a site-likelihood file, whose exponentials sum to the
    // pattern likelihood.
    virtual void computeWeightedPatternLhCat(double *ptn_lh, double *ptn_lh_cat_log, SiteLoglType wsl) {
        computePatternLikelihood(ptn_lh, nullptr, ptn_lh_cat_log, wsl);
    }
    virtual void writeBranches(std::ostream &out);
    // Makes sure dad_branch has a vector, taken from a sibling direction of the same node.
    virtual void reorientPartialLh(PhyloNeighbor *dad_branch, Node *dad);
    int getNDim() override;
    double targetFunk(double x[]) override;
    virtual double saveCurrentTree(double logl) { return logl; }

    // ------------------------------------------------------------ non-virtual operations
    void setModel(ModelSubst *amodel) { model = amodel; }
    void setRate(RateHeterogeneity *rate) { site_rate = rate; }
    bool hasModelFactory() const { return model_factory != nullptr; }
    bool hasRateHeterogeneity() const { return site_rate != nullptr; }
    void discardSaturatedSite(bool val) { discard_saturated = val; }
    double dotProductDoubleCall(double *x, double *y, int size) { return (this->*dot_double_kernel)(x, y, size); }
    void copyPhyloTree(PhyloTree *tree, bool borrow_summary = false);
    std::string getSubstName();
    std::string getRateName();
    // The same with the values the fit keeps fixed ("+I{0.2}+G4"), as names are written.
    std::string getRateNameFixed();
    // Frees the embedded library's partition list.
    static void myPartitionsDestroy(partitionList *pl);
    // Text "smaller id-larger id" of a node pair.
    static std::string nodePairKey(Node *a, Node *b);

    // ---- storage (sizes in elements)
    size_t getPartialLhSize();
    // Discrete rate categories times mixture classes (the per-category likelihood rows).
    size_t getNumDiscreteClasses();
    size_t getPartialLhBytes() { return getPartialLhSize() * sizeof(double); }
    size_t getScaleNumSize();
    size_t getScaleNumBytes() { return getScaleNumSize() * sizeof(uint16_t); }
    size_t getBufferPartialLhSize();
    // The shape of the kernels' data (counts, pattern ranges, the areas of kernel_scratch)
    // for the kernel instance of `vector_size` doubles per vector.
    KernelModelShape kernelModelShape();
    KernelLayout kernelLayout(size_t vector_size) {
        return make_kernel_layout(kernel_config(), kernelModelShape(), vector_size);
    }
    // Makes kernel_scratch for the tree as it is now (its widest node included).
    void allocateKernelScratch();
    // Doubles kernel_scratch needs for the tree as it is now; records what it is made for, as
    // allocateKernelScratch does before allocating.
    size_t planKernelScratch();
    // Doubles of central_partial_lh (every vector slot, the tip table and the kernels' margin);
    // chooses the slot count first when none was chosen.
    size_t centralPartialLhSize();
    // Doubles and counters of one vector as the hand-out spaces them, and doubles of the tip
    // table, for the tree as it is now.
    size_t handedOutLhSize();
    size_t handedOutScaleSize();
    size_t tipTableSize();

    // ---- storage lent by another tree
    // The buffers a tree can take as slices of pools that another tree owns (a shared-length
    // partitioned tree lays out all its partitions' storage in one pool per kind).
    enum PooledBuffer {
        POOL_BRANCH_DF, POOL_BRANCH_DDF, POOL_PTN_LH, POOL_PTN_LH_CAT, POOL_PTN_LH_SCALE, POOL_THETA_ALL,
        POOL_THETA_LOG_SCALE, POOL_KERNEL_SCRATCH, POOL_PTN_FREQ, POOL_PTN_INVAR_LH, POOL_NNI_LH, POOL_CENTRAL_LH,
        POOL_BRANCH_PTN_DF, POOL_ROBUST_SITE_LH, POOL_PATTERN_WEIGHTS, POOL_PARSIMONY, POOL_NNI_SCALE,
        POOL_CENTRAL_SCALE, POOL_KINDS
    };
    static size_t pooledElementSize(int kind);
    // Elements of every kind this tree needs as it is now (its own allocation would take as
    // many; 0 for a kind the run does not use); nni_slots vectors in the NNI buffers.
    void pooledStorageSizes(size_t count[POOL_KINDS], size_t nni_slots);
    // Takes slices[k] (capacity[k] elements, null: keep its own) as buffer k. A buffer the tree
    // owned is freed first; a buffer already pointing at its slice stays as it is. Returns
    // whether any buffer moved.
    bool borrowStorage(void *const slices[POOL_KINDS], const size_t capacity[POOL_KINDS], size_t nni_slots);
    // Forgets every borrowed slice without freeing it; owned buffers stay.
    void forgetBorrowedStorage();
    // Sets up every buffer as initializeAllPartialLh does, but keeps the partial-likelihood
    // vectors and the tip table the pool's owner has just placed in the records (lent_vectors).
    void initializeAroundLentVectors();
    bool borrowsStorage(int kind) const { return storage_borrowed[kind]; }
    void *pooledBuffer(int kind) const;
    // Every record below node (away from dad) forgets its parsimony block.
    void forgetParsimonyBlocks(PhyloNode *node, PhyloNode *dad);
    // 32-bit words of one partial-parsimony block.
    size_t getBitsBlockSize();
    // Blocks of partial_pars_pool before its tip table: two per branch direction of the largest
    // tree the alignment makes, rooted or not.
    size_t parsimonyBlockCount();
    // 32-bit words of partial_pars_pool: the blocks and the tip table after them.
    size_t parsimonyPoolWords();
    double *newPartialLh();
    uint16_t *newScaleNum();
    // Element counts of a block shared by partitioned trees; returns nec_partial_pars.
    size_t getMemoryRequired(size_t &nec_partial_lh, size_t &nec_scale_num, size_t &nec_partial_pars);
    // Padded pattern count: patterns, then the larger of the padded state count and the padded
    // unobserved-pattern count (with the given state count).
    size_t getPaddedPatternCount(size_t nstates);
    // Likelihood classes per pattern: rate categories times mixture classes unless fused.
    size_t getNumLikelihoodClasses();

    // ---- evaluation
    void computeLikelihoodDerv(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf);
    // The walk that collects the out-of-date directions below dad_branch (post-order, largest
    // subtree first); returns whether it locked dad_branch's memory slot.
    bool computeTraversalInfo(PhyloNeighbor *dad_branch, PhyloNode *dad, double *&buffer);
    // Whether the tree shares a few vector slots among its directions: the run's memory-saving
    // mode, or the tree's own `memory_saving_slots`.
    bool savesMemory() const;
    // computeTraversalInfo's walk below one direction, for the walk's own recursion.
    bool collectTraversalSteps(PhyloNeighbor *dad_branch, PhyloNode *dad, double *&buffer);
    void computePtnFreq();
    void computePtnInvar();
    void computeTipPartialLikelihood();

    // ---- kernels and threads
    void setLikelihoodKernelAVX();
    void setLikelihoodKernelFMA();
    // The one-lane instances (levels 0 and 1): the reference kernels.
    void setLikelihoodKernelPlain();
    void setDotProductSSE();
    void setDotProductAVX();
    void setDotProductFMA();
    void setDotProductPlain();
    void clearLikelihoodKernels();
    void warnNumThreads();
    // Resolves a thread count of 0 (AUTO) and installs it; returns it.
    int ensureNumberOfThreadsIsSet(Params *params);
    // Plain parsimony kernels (levels 0 and 1).
    void computePartialParsimonyFast(PhyloNeighbor *dad_branch, PhyloNode *dad);
    int computeParsimonyBranchFast(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst = nullptr);
    void computePartialParsimonySankoff(PhyloNeighbor *dad_branch, PhyloNode *dad);
    int computeParsimonyBranchSankoff(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst = nullptr);
    // Fitch kernels of one vector width (a width tag: the SSE2 or AVX unit's table runs the
    // block loops; the tree side, at baseline flags, walks the tree).
    template <class VectorClass> void computePartialParsimonyFastSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad);
    template <class VectorClass>
    int computeParsimonyBranchFastSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst = nullptr);
    // One Fitch engine for every member: Unit is a 32-bit word or a vector of them.
    template <class Unit> void fitchPartial(PhyloNeighbor *dad_branch, PhyloNode *dad);
    template <class Unit> int fitchBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst);
    template <class Unit> void fitchLeaf(PhyloNode *node, UINT *block);
    int getParsimonyNumStates(); // the alignment's largest state count, out of line for the vector units
    // Parsimony score of the whole tree.
    int computeParsimony();
    UINT *newBitsBlock();
    void computeAllPartialPars(PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    void computeReversePartialParsimony(PhyloNode *node, PhyloNode *dad);

    // ---- Sankoff parsimony, parsimony start tree, identical sequences
    // (tree/phylotreepars_sankoff.cpp, tree/phylotreepars_tree.cpp, tree/phylotree_identical.cpp)
    // A built-in cost matrix for the alignment's states; every parsimony vector is then stale.
    void initCostMatrix(CostMatrixType type);
    // The matrix of a cost file, or unit costs for "fitch" / "e"; shortest-chain repaired.
    void loadCostMatrixFile(const char *file_name);
    // Pattern weights and the leaf cost rows, once until the flags are cleared.
    void computeTipPartialParsimony();
    // Each ordered pattern's own Sankoff score at the root branch; returns the weighted total.
    UINT computeParsimonyOutOfTreeSankoff(UINT *ptn_score);
    // Sankoff kernels of one vector width (a width tag, as for the Fitch kernels).
    template <class VectorClass> void computePartialParsimonySankoffSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad);
    template <class VectorClass>
    int computeParsimonyBranchSankoffSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst = nullptr);
    // One Sankoff engine for every member: Unit is a 32-bit word or a vector of them.
    template <class Unit> void sankoffPartial(PhyloNeighbor *dad_branch, PhyloNode *dad);
    template <class Unit> int sankoffBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, int *branch_subst, UINT *ptn_score);
    // Clears the parsimony flag of every direction (likelihood flags stay).
    void clearParsimonyFlags();
    // Frees the parsimony pool (blocks are handed out again, at the current size, on next use).
    void dropParsimonyPool();
    // Takes pool (null: none) as the parsimony pool without freeing the old one; the records'
    // blocks are handed out again inside it.
    void placeParsimonyPool(UINT *pool);
    // Stepwise addition: the three-taxon star, the constraint copy and its polytomy cuts, and
    // the insertion probe. The random stream argument is a GeneratorStream (null: the global one).
    void create3TaxonTree(IntVector &taxon_order, int *rand_stream);
    void copyConstraintTree(MTree *tree, IntVector &taxon_order, int *rand_stream);
    void extractBifurcatingSubTree(NeighborVec &detached, NodeVector &polytomy, int *rand_stream);
    void insertNode2Branch(Node *inner, Node *a, Node *b);
    int addTaxonMPFast(Node *added, Node *inner, Node *a, Node *b);
    // Stable near-identical pairs pruned before an analysis and restored after it.
    int collapseStableClade(int min_support, NodeVector &pruned_taxa, StrVector &linked_name, double *&dist_mat);
    int restoreStableClade(Alignment *original_aln, NodeVector &pruned_taxa, StrVector &linked_name);
    // Inner nodes named by the share of sites at which their clade's sequences agree.
    void computeSeqIdentityAlongTree();
    void computeSeqIdentityAlongTree(Split &resp, Node *node, Node *dad);
    void deleteLeaf(Node *leaf);
    void reinsertLeaf(Node *leaf, Node *node, Node *dad);
    // ---- end of Sankoff parsimony, start tree, identical sequences
    // Plain dot products.
    double dotProductDoublePlain(double *x, double *y, int size);
    float dotProductFloatPlain(float *x, float *y, int size);

    // ---- likelihood mapping
    // The quartets (-lmap, -lmclust) evaluated under the fitted model, counted and drawn
    // (".lmap.svg", ".lmap.eps", with -wql ".lmap.quartetlh").
    void doLikelihoodMapping();
    void computeQuartetLikelihoods(std::vector<QuartetInfo> &quartets, QuartetGroups &groups);
    void readLikelihoodMappingGroups(char *file, QuartetGroups &groups);
    // The report section "LIKELIHOOD MAPPING ANALYSIS".
    void reportLikelihoodMapping(std::ostream &out);

    // ---- branch lengths
    double optimizeChildBranches(PhyloNode *node, PhyloNode *dad);
    void computeBestTraversal(NodeVector &nodes, NodeVector &nodes2);
    int getNBranchParameters(int brlen_type);
    int setNegativeBranch(bool force, double newlen, Node *node = nullptr, Node *dad = nullptr);
    // Every length from the Fitch parsimony reconstruction; returns the number set.
    int setParsimonyBranchLengths();
    double correctBranchLengthF81(double observedBran, double alpha);
    double computeBayesianBranchLength(PhyloNeighbor *dad_branch, PhyloNode *dad);
    // Virtual: a partitioned tree estimates the lengths in its partition trees.
    virtual void computeAllBayesianBranchLengths(Node *node = nullptr, Node *dad = nullptr);
    double computeCorrectedBayesianBranchLength(PhyloNeighbor *dad_branch, PhyloNode *dad);
    double approxOneBranch(PhyloNode *node, PhyloNode *dad, double len);
    void approxAllBranches(PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    double optimizeTreeLengthScaling(double min_scaling, double &scaling, double max_scaling,
                                     double gradient_epsilon);
    void printTreeLengthScaling(const char *filename);
    bool checkEqualScalingFactor(double &sum_scaling, PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    double growTreeML(Alignment *alignment);
    double addTaxonML(PhyloNode *added_node, PhyloNode *&target_node, PhyloNode *&target_dad, PhyloNode *node,
                      PhyloNode *dad);

    // ---- least squares
    void computeSubtreeDists();
    void computeAllSubtreeDistForOneNode(PhyloNode *source, PhyloNode *source_nei1, PhyloNode *source_nei2,
                                         PhyloNode *node, PhyloNode *dad);
    void updateSubtreeDists(NNIMove &nnimove);
    double optimizeOneBranchLS(PhyloNode *node1, PhyloNode *node2);
    virtual void optimizeAllBranchesLS(PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    std::set<int> computeNodeBranchDists(Node *node = nullptr, Node *dad = nullptr);
    // Unmarked nodes with exactly one unmarked neighbour, in depth-first order from node.
    void getUnmarkedNodes(NodeVector &unmarked, Node *node = nullptr, Node *dad = nullptr);

    // ---- rooting
    void computeBranchDirection(PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    void clearBranchDirection(PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    void moveRoot(Node *node1, Node *node2);
    void convertToRooted();
    void convertToUnrooted();
    void forceConvertingToUnrooted();
    // After a text was read into a tree that a reversible model had made unrooted: a rooted
    // text (the initial tree a resumed run stored before its model existed) is made unrooted
    // again, as the model would, so that the tree fits its storage and its model.
    void stayUnrootedUnderModel(bool was_rooted);
    // The node at one end of the branch that carried the root before the tree was made
    // unrooted. It is kept as the taxa on its side of that branch, so that it is found again
    // in a re-read copy of the same tree; null when none was recorded or the tree differs.
    Node *findRootingNode();
    void recordRootingNode(Node *node, Node *away);
    bool hasRootingNode() const { return rooting_side_size > 0; }

    // ---- text
    void readTreeFile(const std::string &file_name);
    // Reads named Newick text and binds the alignment; a rooted tree stays rooted.
    void readTreeKeepingRoot(std::istream &in);
    // After a re-read: outgroup root, score forgotten, buffers re-handed, node splits.
    void prepareAfterRead(bool with_adaptive_splits);
    void rollBack(std::istream &best_tree_string);
    void assignLeafNames(Node *node = nullptr, Node *dad = nullptr);
    std::string getTopologyString(bool printBranchLength);
    void generateRandomTree(TreeGenType tree_type);
    void ellReadNewick(std::string newickTree);
    void initProgress(double size, std::string name, const char *verb, const char *noun);
    void trackProgress(double amount);
    void hideProgress();
    void showProgress();
    void doneProgress();
    std::string getDistanceFileWritten() const { return distance_file_written; }
    void randomizeNeighbors(Node *node = nullptr, Node *dad = nullptr);
    void printTransMatrices(Node *node = nullptr, Node *dad = nullptr);

    // ---- partial-likelihood and branch-likelihood kernel templates
    // (declared by the kernel developers below this line)
    // Defined in tree/kernels/phylokernelnew.h: each names one instance and runs the call on the
    // tree's side through that instance's kernel table. A state count of 0 is the count of the
    // alignment, read at run time (the Generic kernels).
    template <class Numeric, class VectorClass> Numeric dotProductSIMD(Numeric *x, Numeric *y, int size);
    // Cuts the padded pattern range into `packets` bounds (multiples of the vector width).
    template <class VectorClass>
    void computeBounds(int threads, int packets, size_t elements, std::vector<size_t> &limits) {
        computePacketBounds(VectorClass::size(), threads, packets, elements, limits);
    }
    // The same for a vector of `vector_size` doubles (tree/phylotree_kernelside.cpp).
    void computePacketBounds(size_t vector_size, int threads, int packets, size_t elements,
                             std::vector<size_t> &limits);
    // Plans the out-of-date directions on both sides of the branch (node, dad) into
    // traversal_steps and prepares their child factors; with compute_partial_lh it also
    // computes them over all patterns and empties the list.
    template <class VectorClass>
    void computeTraversalInfo(PhyloNode *node, PhyloNode *dad, bool compute_partial_lh);
    template <class VectorClass, int nstates>
    void computeTraversalInfo(PhyloNode *node, PhyloNode *dad, bool compute_partial_lh);
    template <class VectorClass, bool SAFE_NUMERIC, int nstates, bool FMA, bool SITE_MODEL>
    void computePartialLikelihoodSIMD(TraversalInfo &info, size_t packet_begin, size_t packet_end, int packet_index);
    template <class VectorClass, bool SAFE_NUMERIC, bool FMA, bool SITE_MODEL>
    void computePartialLikelihoodGenericSIMD(TraversalInfo &info, size_t packet_begin, size_t packet_end,
                                             int packet_index);
    // The kernel record for the instance of `vector_size` doubles per vector: layout, model,
    // tip tables, scratch and leaf reader (the step list is left as it is).
    void fillKernelRecord(size_t vector_size) { fillKernelRecord(kernelLayout(vector_size)); }
    // The same for a layout already made (that of kernelLayout for the instance's width).
    void fillKernelRecord(const KernelLayout &layout);
    // The record's step list from traversal_steps.
    void fillKernelSteps();
    // The code row of every pattern for the kernels' leaf reads, when the tree keeps no
    // converted sequences: after fillKernelRecord, for a traversal whose steps or branch read
    // a leaf (the record has none until then).
    void fillKernelLeafCodes();
    // Brackets a stretch of evaluations over which the tree's alignment stays as it is (one
    // branch optimisation, one move's evaluation): the pattern rows are taken once in it.
    void holdLeafCodes() {
        if (leaf_codes_holds++ == 0)
            leaf_codes_current = false;
    }
    void releaseLeafCodes() { leaf_codes_holds--; }
    bool kernelStepsReadLeaves() const;

    // ---- non-reversible kernels (tree/kernels/phylokernelnonrev.h; full transition matrices,
    // vectors in state space)
    // Whether the model and the settings ask for them: a model that is not reversible, or
    // --kernel-nonrev.
    bool usesNonrevKernels();
    // The child matrices and leaf tables of every pending step of the traversal, before the
    // packets run them (under buffer saving in a buffer of the tree sized for the steps).
    void fillNonrevStepTables();
    std::vector<double> nonrev_step_buffer;
    template <class VectorClass, bool SAFE_NUMERIC, int nstates, bool FMA>
    double computeNonrevLikelihoodBranchSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern);
    template <class VectorClass, bool SAFE_NUMERIC, bool FMA>
    double computeNonrevLikelihoodBranchGenericSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern) {
        return computeNonrevLikelihoodBranchSIMD<VectorClass, SAFE_NUMERIC, 0, FMA>(dad_branch, dad, log_per_pattern);
    }
    template <class VectorClass, bool SAFE_NUMERIC, int nstates, bool FMA>
    void computeNonrevLikelihoodDervSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf);
    template <class VectorClass, bool SAFE_NUMERIC, bool FMA>
    void computeNonrevLikelihoodDervGenericSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
        computeNonrevLikelihoodDervSIMD<VectorClass, SAFE_NUMERIC, 0, FMA>(dad_branch, dad, df, ddf);
    }
    // The tree's side of the non-reversible calls through a kernel table
    // (tree/phylotree_nonrevside.cpp), the same through the table the binder installed, and the
    // binder of one unit's non-reversible kernels.
    double runNonrevLikelihoodBranch(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                     bool log_per_pattern);
    void runNonrevLikelihoodDerv(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad, double *df,
                                 double *ddf);
    double boundNonrevLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern);
    void boundNonrevLikelihoodDerv(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf);
    void bindNonrevKernels(KernelTable (*unit)(int nstates, bool safe));
    // Appends the kernel step of a traversal step (its children and their rate-scaled lengths
    // after those already there; `site` for the per-pattern kind). The children point at
    // their lengths once every step is in (link_rate_lengths).
    void appendKernelStep(const TraversalInfo &info, bool site, std::vector<KernelStep> &steps,
                          std::vector<KernelChild> &children, std::vector<double> &rate_lengths);
    // Stops the run with the message of a fatal condition the kernels recorded.
    void reportKernelStatus();
    template <class VectorClass, bool SAFE_NUMERIC, int nstates, bool FMA, bool SITE_MODEL>
    double computeLikelihoodBranchSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern);
    template <class VectorClass, bool SAFE_NUMERIC, bool FMA, bool SITE_MODEL>
    double computeLikelihoodBranchGenericSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern);
    template <class VectorClass, bool SAFE_NUMERIC, int nstates, bool FMA>
    double computeSharedLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern);
    // The branch kernel of site-specific models, defined with the derivative kernels.
    template <class VectorClass, bool SAFE_NUMERIC, int nstates, bool FMA>
    double computeSiteLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern);
    // The vector parts of Holder's correction, of the unit that ran the call
    // (tree/kernels/phylokernelcorrection.h).
    using HolderLogKernel = double (*)(double *pattern_lh, const double *unobserved, const double *pattern_freq,
                                       size_t observed_count);
    using HolderDerivativeKernel = void (*)(const double *unobserved, const double *holder_df,
                                            const double *holder_ddf, const double *pattern_freq,
                                            size_t observed_count, double &gradient, double &curvature);
    // The tree's side of the kernels, at baseline flags (tree/phylotree_kernelside.cpp), run
    // through the kernel table of the instance (tree/kernels/kerneltable.h): the traversal (plan, step
    // tables, and with compute_partial_lh the pending steps over all patterns), the first work
    // of a branch call, the branch factors, and the shared-model branch log-likelihood.
    void runTraversal(const KernelTable &kernels, PhyloNode *node, PhyloNode *dad, bool compute_partial_lh);
    PhyloNeighbor *orientAndPlan(const KernelTable &kernels, PhyloNeighbor *&dad_branch, PhyloNode *&dad,
                                 PhyloNode *&node, bool plan = true);
    void fillBranchFactors(const KernelTable &kernels, PhyloNeighbor *branch, const KernelLayout &shape,
                           double *out);
    double computeSharedLikelihoodBranch(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                         bool log_per_pattern);
    // The last phase of every branch kernel: repair of a non-finite sum, robust modes and
    // ascertainment-bias corrections; returns the tree log-likelihood. These last phases run at
    // baseline flags (tree/phylotree_kernelside.cpp), the layout being that of the call.
    double finishLikelihoodBranch(double tree_lh, double all_prob_const, const KernelLayout &layout,
                                  bool log_per_pattern, HolderLogKernel holder);
    // The same for the log-likelihood from the derivative buffer (fma: the kernels' fused
    // multiply-adds, which the scalar sums follow).
    double finishLikelihoodFromBuffer(double tree_lh, double all_prob_const, const KernelLayout &layout, bool fma,
                                      HolderLogKernel holder);
    // The last phase of a derivative call on df[0], ddf[0]: the check of the fast kernels, the
    // ascertainment corrections (lewis: the call's sums of the unobserved patterns' likelihood
    // and its two derivatives; holder_df, holder_ddf: its per-pattern ones) and NaN for a
    // derivative that is not finite.
    void finishLikelihoodDerv(double *df, double *ddf, const KernelLayout &layout, bool safe, bool fma,
                              const double lewis[3], double *holder_df, double *holder_ddf,
                              HolderDerivativeKernel holder);
    // The reversible calls of the tree's side through a kernel table (`site`: one model per
    // pattern; the shared-model calls turn to it when the patterns have rates of their own):
    // one partial likelihood outside a traversal, the branch log-likelihood, the site-model
    // branch log-likelihood, the branch-length derivatives (tree/phylotree_dervside.cpp), those
    // by the current class's length of a tree with one length per class, and the
    // log-likelihood from the derivative buffer.
    void runPartialLikelihood(const KernelTable &kernels, bool site, TraversalInfo &info, size_t packet_begin,
                              size_t packet_end, int packet_index);
    double runLikelihoodBranch(const KernelTable &kernels, bool site, PhyloNeighbor *dad_branch, PhyloNode *dad,
                               bool log_per_pattern);
    double runSiteLikelihoodBranch(const KernelTable &kernels, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                   bool log_per_pattern);
    void runLikelihoodDerv(const KernelTable &kernels, bool site, PhyloNeighbor *dad_branch, PhyloNode *dad,
                           double *df, double *ddf);
    void runLikelihoodDervMixlen(const KernelTable &kernels, bool site, PhyloNeighbor *dad_branch, PhyloNode *dad,
                                 double &df, double &ddf);
    double runLikelihoodFromBuffer(const KernelTable &kernels, bool site);
    // The derivative factors of a branch at the start of kernel_scratch: three tables a padded
    // block apart, lh = w exp(v t), df = v lh, ddf = v df (v = rate x eigenvalue, t the class's
    // length, w its proportion times its mixture weight), for the layout n of the call.
    void fillDervFactors(const KernelTable &kernels, const KernelLayout &n, PhyloNeighbor *node_branch);
    // The same calls through the table the binder installed (bound_kernels, bound_site_model):
    // what the kernel pointers of the reversible families point at.
    void boundPartialLikelihood(TraversalInfo &info, size_t packet_begin, size_t packet_end, int packet_index);
    double boundLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool log_per_pattern);
    void boundLikelihoodDerv(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf);
    void boundLikelihoodDervMixlen(PhyloNeighbor *dad_branch, PhyloNode *dad, double &df, double &ddf);
    double boundLikelihoodFromBuffer();
    float boundDotFloat(float *x, float *y, int size) { return bound_dot_products.dot_float(x, y, size); }
    double boundDotDouble(double *x, double *y, int size) { return bound_dot_products.dot_double(x, y, size); }
    // The kernel table of one instruction-set unit for a state count and numerical safety.
    using UnitKernels = KernelTable (*)(int nstates, bool safe);
    // Installs the kernels of one unit (`vector_size` doubles per vector; and, when given, runs
    // the parsimony binder of the level once the model is accepted); returns the family bound.
    // The non-reversible family is left to the unit's own binder.
    int bindLikelihoodKernels(size_t vector_size, UnitKernels unit, void (PhyloTree::*bind_parsimony)() = nullptr);
    // The dot products of one unit.
    void bindDotProducts(const DotProductTable &unit);
    static const int KERNEL_FAMILY_REVERSIBLE = 1;
    static const int KERNEL_FAMILY_SITE_MODEL = 2;
    static const int KERNEL_FAMILY_NONREV = 3;
    // The "traversal order:" debug line of the planned steps.
    void writeTraversalOrder(std::ostream &out);
    // A kernel warning given at most once per run (which: 0 repaired patterns, 1 Holder, 2 Lewis).
    static void warnLikelihoodKernelOnce(int which, const std::string &text);

    // ---- derivative and from-buffer kernel templates
    // (declared by the kernel developers below this line)
    // (tree/kernels/phylokernelderv.h; a state count of 0 is the alignment's, read at run time)
    template <class VectorClass, const bool SAFE_NUMERIC, const int nstates, const bool FMA, const bool SITE_MODEL>
    void computeLikelihoodDervSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf);
    template <class VectorClass, const bool SAFE_NUMERIC, const bool FMA, const bool SITE_MODEL>
    void computeLikelihoodDervGenericSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) {
        computeLikelihoodDervSIMD<VectorClass, SAFE_NUMERIC, 0, FMA, SITE_MODEL>(dad_branch, dad, df, ddf);
    }
    template <class VectorClass, const bool SAFE_NUMERIC, const int nstates, const bool FMA, const bool SITE_MODEL>
    void computeLikelihoodDervMixlenSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double &df, double &ddf);
    template <class VectorClass, const bool SAFE_NUMERIC, const bool FMA, const bool SITE_MODEL>
    void computeLikelihoodDervMixlenGenericSIMD(PhyloNeighbor *dad_branch, PhyloNode *dad, double &df, double &ddf) {
        computeLikelihoodDervMixlenSIMD<VectorClass, SAFE_NUMERIC, 0, FMA, SITE_MODEL>(dad_branch, dad, df, ddf);
    }
    template <class VectorClass, const int nstates, const bool FMA, const bool SITE_MODEL>
    double computeLikelihoodFromBufferSIMD();
    template <class VectorClass, const bool FMA, const bool SITE_MODEL> double computeLikelihoodFromBufferGenericSIMD() {
        return computeLikelihoodFromBufferSIMD<VectorClass, 0, FMA, SITE_MODEL>();
    }

    // ------------------------------------------------------------ members
    DotProductFloatType dot_float_kernel;
    DotProductDoubleType dot_double_kernel;
    ComputePartialParsimonyType partial_pars_kernel;
    ComputeParsimonyBranchType branch_pars_kernel;
    double *tip_state_lh;          // tip-likelihood table, inside central_partial_lh
    int tip_tables_computed;       // 1: tip_state_lh filled; 2: Sankoff tip costs filled
    UINT *tip_partial_pars;        // Sankoff tip cost table inside partial_pars_pool
    bool pattern_freq_computed;
    double *robust_site_lh;        // one double per site, robust modes only
    size_t vector_size;            // doubles per SIMD vector of the installed kernels
    bool safe_numeric;
    int num_threads;               // 0: not chosen yet
    int packet_count;
    bool hessian_root_flag;
    ComputePartialLikelihoodType partial_lh_kernel;
    ComputeLikelihoodBranchType branch_lh_kernel;
    ComputeLikelihoodFromBufferType from_buffer_kernel;
    std::vector<uint64_t> pattern_category_mask;
    ComputeLikelihoodDervType derv_kernel;
    ComputeLikelihoodDervMixlenType derv_mixlen_kernel;
    KernelTable bound_kernels;          // the reversible kernels installed, and whether they are
    bool bound_site_model = false;      // those of one model per pattern
    DotProductTable bound_dot_products; // the dot products installed
    ConstraintTree constraintTree;
    bool theta_computed;
    // What recordRootingNode keeps: a hash of the taxon names on the node's side and their count.
    uint64_t rooting_side_hash = 0;
    int rooting_side_size = 0;
    double *theta_all;             // derivative buffer, one partial-likelihood block
    double *theta_log_scale;       // per padded pattern, log scaling of theta_all
    double *kernel_scratch;        // getBufferPartialLhSize() doubles
    // What kernel_scratch was made for: the most children of a node, and whether the
    // traversal keeps every step's tables (no buffer saving).
    size_t kernel_max_children = 2;
    bool kernel_step_tables = true;
    bool kernel_nonrev_areas = false; // and whether it holds the non-reversible kernels' areas
    double *ptn_freq;              // per padded pattern, its site count (0 for padding)
    UINT *pars_pattern_freq;
    double *ptn_invar_lh;          // per padded pattern, invariable-class likelihood
    // Under Lewis's ascertainment correction, log(1 - probability of the unobservable
    // patterns) at the last branch evaluation: what every pattern's log-likelihood lost.
    double lewis_log_observable = 0.0;
    std::vector<TraversalInfo> traversal_steps;
    // What the kernels work from (tree/kernels/kernelrecord.h): filled at every traversal, with the
    // traversal's steps, their children and the children's rate-scaled lengths.
    KernelRecord kernel_record;
    KernelStatus kernel_status;
    std::vector<KernelStep> kernel_steps;
    std::vector<KernelChild> kernel_children;
    std::vector<double> kernel_rate_lengths;
    // The code row of each pattern for the kernels' leaf reads (without converted sequences).
    std::vector<const PML::StateType *> kernel_pattern_codes;
    // While held (holdLeafCodes), the alignment cannot change: the rows taken by the first fill
    // serve every traversal until the last release.
    int leaf_codes_holds = 0;
    bool leaf_codes_current = false;
    // A rate model that gives every pattern its own rate (getPtnRate: the site-specific rates
    // and their clustered form) is evaluated by the site-model kernel members on the shared
    // model: pattern p's eigenvalues are the model's times the pattern's rate, and one group of
    // lanes holding the model's eigenvectors serves every pattern group. preparePatternRates
    // fills the block before each evaluation and returns whether these kernels run.
    struct PatternRateBlock {
        double *eigenvalues = nullptr;  // padded patterns x states, lane-interleaved
        double *eigenvectors = nullptr; // states x states, every lane the model's
        double *inverse = nullptr;      // the same for the inverse eigenvectors
        size_t values = 0, matrices = 0; // doubles allocated
        PatternRateBlock() = default;
        PatternRateBlock(const PatternRateBlock &) {}
        PatternRateBlock &operator=(const PatternRateBlock &) { return *this; }
        ~PatternRateBlock();
    };
    PatternRateBlock pattern_rate_block;
    bool pattern_rate_kernels = false;
    bool preparePatternRates();
    // Multiply-adds per thread a kernel loop must have before it takes the team of num_threads
    // threads (0: every loop takes them). Threads called back within microseconds of their last
    // loop still spin and start again in 2-3 us at 8 threads, which one thread spends on some
    // 3000 multiply-adds per thread of the others: a loop of ~2000 patterns (a derivative call,
    // a partial update) gains from them, and loops that follow each other keep them awake.
    // Threads that went to sleep take milliseconds to wake on a busy machine (and every region
    // wakes them under a passive wait policy): the clock below raises the bar in such runs.
    double thread_work_threshold = 4000.0;
    // true: a pass over the branches, and a Newton solve of one branch outside a pass, holds
    // the team for all its loops (branchSolveTeam members, one dispatch, the refills and every
    // step on it) instead of asking the team clock at every loop. A bootstrap run of 54 taxa and
    // some 700 patterns on four threads is faster so; one thread never holds a team.
    bool held_branch_solves = true;
    int branchSolveTeam();
    // The kernels' choice of team, checked against the clock. A loop runs on the calling thread
    // or on the whole team (base). The one-thread rate is sampled: the first loop that could
    // take the team and then every 64th runs on one thread, as do those the raised bar holds
    // back (the rate follows faster samples at once, slower ones slowly). The team's loops
    // are judged by their sum, 32 at a time, against that rate: one loop that waited for a
    // woken thread weighs what it cost, no more. A window slower than one
    // thread would have been doubles the work a loop needs to take the team (twice slower: 32
    // times, up to 1024); one that gained half its time or more halves it again. A loop held
    // back by the raised bar alone tries the team after 16 held loops, and after a try that
    // lost time only once the held loops took 16 times that loss, so the bar can fall when the
    // machine is quiet again without the tries costing more than a small share.
    struct KernelTeamClock {
        static constexpr unsigned sample_every = 64, window = 32, retry_every = 16;
        double serial_rate = 0.0; // multiply-adds per second of one thread
        double penalty = 1.0;     // multiplier of the work a loop needs to take the team
        unsigned held = 0;        // loops kept on one thread by the penalty since the last try
        unsigned since_sample = 0; // loops that took the team since the last one-thread sample
        bool sampling = false;    // the loop now running on one thread is a sample
        bool trying = false;      // the loop now running on the team is a try past the bar
        bool team_next = false;   // the loop now kept on one thread comes just before team loops
        double held_alone = 0.0;  // one thread's time of the loops held since the last try
        double try_loss = 0.0;    // what the last try took beyond one thread's time
        unsigned window_loops = 0;
        double window_seconds = 0.0, window_alone = 0.0; // the team's time, one thread's estimate
        // Set while the tree runs on one thread as one of the partitions a loop over partitions
        // shares out: its loops have no team to choose, and reading the clock around each of
        // them would cost for nothing.
        bool untimed = false;
        static int base(int threads, double per_thread, double work);
        int team(int threads, double per_thread, double work);
        int choose(int threads, double per_thread, double work); // team's choice alone
        void record(int team, double work, double seconds);
        // what a team of another size cost says nothing of the new one; the rate stays
        void resetTeam();
    };
    KernelTeamClock team_clock;
    double *branch_df;             // one double per branch
    double *branch_ptn_df;         // padded patterns per branch
    double *branch_ddf;            // one double per branch
    bool root_branch_linked;
    // likelihood mapping (tree/phylotree_lmap.cpp): the clusters, the quartets, the counts
    // per sequence (the last entry holds the totals), per area and per corner
    QuartetGroups LMGroups;
    std::vector<QuartetInfo> lmapQuartets;
    std::vector<SeqQuartetInfo> lmapSeqInfo;
    int lmapAreaCounts[7];
    int lmapCornerCounts[3];
    Alignment *aln;                // bound alignment, not owned
    double *dist_matrix;           // nseq x nseq, owned (array delete)
    double *variance_matrix;       // nseq x nseq, owned (array delete)
    std::string distance_file_path;
    bool newton_branch_opt;
    LikelihoodKernel kernel_level;
    StrVector removed_seq_names;
    StrVector twin_seq_names;
    int tree_save_mode;
    void *ell_instance;
    void *ell_alignment;
    EllAttributes ell_attributes;
    partitionList *ell_partitions;
    bool subTreeDistComputed;
    std::map<std::string, double> subTreeWeights;
    std::map<std::string, double> subTreeDists;
    int *nodeBranchDists;          // nodeNum x nodeNum branch counts
    std::map<int, Node *> subtree_aux_map;
    unsigned char nonrev_root_state;
    double *ptn_lh;                // per padded pattern log-likelihood of the last evaluation
    double *ptn_lh_cat;            // per padded pattern, category likelihoods
    double *ancestral_lh_buffer;
    double *ptn_lh_scale;          // second per-pattern array of the branch kernels
    ModelSubst *model;             // owned
    ModelFactory *model_factory;   // owned
    RateHeterogeneity *site_rate;  // owned
    PhyloNeighbor *current_it;     // current branch, away from the evaluation end
    PhyloNeighbor *current_it_back;
    bool scaling_mode;
    double applied_scaling;
    SPRMoves spr_candidates;
    int spr_max_radius;
    double *central_partial_lh;    // all partial-likelihood vectors plus the tip table
    double *nni_scratch_lh;        // two vectors for NNI evaluation
    uint16_t *central_scale_count; // all scaling-counter arrays
    uint16_t *nni_scratch_scale;
    UINT *partial_pars_pool;
    size_t lh_slot_count;          // vectors in central_partial_lh
    // Vectors of nni_scratch_lh / nni_scratch_scale.
    size_t nni_scratch_slots = 2;
    // Buffers that are slices of another tree's pools: never freed or reallocated here. A kind
    // that outgrows its slice is allocated by the tree itself and the flag cleared; the owner
    // takes it back when it carves its pools again.
    bool storage_borrowed[POOL_KINDS] = {};
    size_t borrowed_capacity[POOL_KINDS] = {};
    // The vectors of a tree whose central pools are another tree's: the owner hands them out
    // one by one, interleaved with other trees' vectors, so they are no block of their own.
    // Every hand-out of this tree (its own walk, its memory-saving slots) reuses exactly these
    // addresses, in this order; the sizes are those they were carved for.
    struct LentVectors {
        std::vector<double *> lh;
        std::vector<uint16_t *> scale;
        double *tip = nullptr;
        size_t lh_size = 0, scale_size = 0, tip_size = 0;
    };
    LentVectors lent_vectors;
    // Vector i of the hand-out: a lent one, else slot i of the tree's own central block.
    double *handedOutLh(size_t i, size_t lh_block);
    uint16_t *handedOutScale(size_t i, size_t scale_block);
    // Whether the lent vectors still hold what the tree needs (count, vector and tip sizes).
    bool lentLhFits();
    bool lentScaleFits();
    MemSlotVector lh_slot_pool;
    // Vector slots of a tree that saves memory on its own while the run does not (0: it does
    // not); set before its vectors are first allocated.
    size_t memory_saving_slots = 0;
    // Part of a -mem budget in bytes this tree may take: a partition tree's share of the run's.
    double memory_budget_share = 1.0;
    // The first side of the branch being traversed, locked until the second side is walked.
    bool traversal_second_side = false;
    PhyloNeighbor *traversal_first_side = nullptr;
    // Neither side of the branch being traversed has a step: its walks read no subtree size,
    // so the sizes are neither forgotten nor counted for it.
    bool traversal_sizes_skipped = false;
    // Set while initializeAroundLentVectors runs: the walk leaves the records' vectors alone.
    bool keeping_lent_vectors = false;
    bool discard_saturated;
    bool fundi_active;
    double curScore;
    int best_insertion_score;
    UINT *sankoff_costs;           // Sankoff costs; null: Fitch parsimony
    std::vector<AlignmentPairwise *> pairwise_workers;
    AlignmentSummary *summary;
    bool summary_borrowed;
    std::string distance_file_written;
    progress_display *progress;
    int progress_depth;
    // Joint ancestral reconstruction: best subtree log-likelihood per inner node, pattern and
    // parent state (filled and freed within one reconstruction).
    std::vector<double> joint_best_lh;
};

#endif
