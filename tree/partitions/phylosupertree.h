// The tree of a partitioned analysis in which every partition keeps its own branch lengths.
//
// One whole tree over all taxa of the partitioned alignment is linked to one partition tree per
// partition, each over that partition's own taxa. Every direction of every whole-tree branch
// records, per partition, the partition-tree direction it stands for (or none). The whole tree
// never evaluates a likelihood itself: likelihoods and branch lengths live in the partition
// trees, and the whole tree's lengths are a site-weighted average of theirs.
#ifndef MORVANE_TREE_PHYLOSUPERTREE_H
#define MORVANE_TREE_PHYLOSUPERTREE_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alignment/superalignment.h"
#include "tree/search/morvanetree.h"
#include "tree/partitions/supernode.h"

// What the partitioned tree keeps per partition between NNI evaluations.
struct PartitionInfo {
    double logl = 0.0; // 0: not computed yet
    double rate = 1.0; // relative rate; only the shared-length tree uses it
    int nni_evaluated = 0;
    std::vector<DoubleVector> cur_lengths;
    std::vector<DoubleVector> nni1_lengths;
    std::vector<DoubleVector> nni2_lengths;
    double *ptn_logl = nullptr; // owned by the record's tree
    NNIMove nni_moves[2];

    PartitionInfo() = default;
    // A copy never shares the per-pattern arrays of its source: it starts without them.
    PartitionInfo(const PartitionInfo &other) { *this = other; }
    PartitionInfo &operator=(const PartitionInfo &other);
    // Frees the per-pattern arrays.
    void freeArrays();
};

class PhyloSuperTree : public MorvaneTree, public std::vector<PhyloTree *> {
public:
    PhyloSuperTree();
    // search_trees: partition trees that can run their own search (MorvaneTree); create_trees
    // false leaves building them to a derived class.
    PhyloSuperTree(SuperAlignment *alignment, bool search_trees, bool create_trees = true);
    // A tree on a resampled or reduced alignment that starts from the records of super_tree.
    PhyloSuperTree(SuperAlignment *alignment, PhyloSuperTree *super_tree);
    ~PhyloSuperTree() override;
    PhyloSuperTree(const PhyloSuperTree &) = delete;
    PhyloSuperTree &operator=(const PhyloSuperTree &) = delete;

    Node *newNode(int node_id = -1, const char *node_name = nullptr) override;
    Node *newNode(int node_id, int node_name) override;

    void setParams(Params *aparams) override;
    // Collapses every inner whole-tree branch no longer than threshold, and with it the
    // partition branch it stands for; returns the number of whole-tree branches collapsed.
    int collapseInternalBranches(Node *node = nullptr, Node *dad = nullptr, double threshold = 0.0) override;
    void setCheckpoint(Checkpoint *checkpoint) override;
    void initSettings(Params &params) override;
    void initSequences(Node *node = nullptr, Node *dad = nullptr) override;
    void setModelFactory(ModelFactory *model_fac) override;
    std::string getModelName() override { return "Partition model"; }
    bool isSuperTree() override { return true; }
    size_t getAlnNPattern() override;
    size_t getAlnNSite() override;
    void setLikelihoodKernel(LikelihoodKernel lk) override;
    void setParsimonyKernel(LikelihoodKernel lk) override;
    void changeLikelihoodKernel(LikelihoodKernel lk) override;
    void setNumThreads(int num_threads) override;

    void initializeAllPartialLh() override;
    void deleteAllPartialLh() override;
    void clearAllPartialLH(bool make_null = false) override;

    double computeLikelihood(double *pattern_lh = nullptr, bool save_log_value = true) override;
    void computePatternLikelihood(double *pattern_lh, double *cur_logl = nullptr, double *pattern_lh_cat = nullptr,
                                  SiteLoglType wsl = WSL_RATECAT) override;
    void computePatternProbabilityCategory(double *ptn_prob_cat, SiteLoglType wsl) override;
    int getNumLhCat(SiteLoglType wsl) override;
    // Every partition tree's own pattern categories; pattern_ncat holds the partitions one
    // after another. Returns the largest count over all partitions.
    int computePatternCategories(IntVector *pattern_ncat = nullptr) override;
    double optimizeAllBranches(int my_iterations = 100, double tolerance = 0.0001, int maxNRStep = 100) override;

    // Ancestral states: each partition tree on its own kernels and buffers, the per-pattern
    // arrays holding the partitions one after another (a partition without the branch gets
    // uniform probabilities and unknown states).
    void initMarginalAncestralState(std::ostream &out, bool &orig_kernel_nonrev, double *&ptn_ancestral_prob,
                                    int *&ptn_ancestral_seq) override;
    void endMarginalAncestralState(bool orig_kernel_nonrev, double *&ptn_ancestral_prob,
                                   int *&ptn_ancestral_seq) override;
    void computeMarginalAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad, double *ptn_ancestral_prob,
                                       int *ptn_ancestral_seq) override;
    void computeSubtreeAncestralState(PhyloNeighbor *dad_branch, PhyloNode *dad, double *ptn_ancestral_prob,
                                      int *ptn_ancestral_seq, bool unknown_without_information) override;
    void writeMarginalAncestralState(std::ostream &out, PhyloNode *node, double *ptn_ancestral_prob,
                                     int *ptn_ancestral_seq) override;
    double *newAncestralProb() override;
    int fixNegativeBranch(bool force = false, Node *node = nullptr, Node *dad = nullptr) override;
    // Each partition tree gets its own Bayesian lengths; the whole tree's follow from them.
    void computeAllBayesianBranchLengths(Node *node = nullptr, Node *dad = nullptr) override;
    // Each partition tree gets the least-squares lengths of its own maximum-likelihood
    // distances (a negative one the minimum length); the whole tree's follow from them.
    void optimizeAllBranchesLS(PhyloNode *node = nullptr, PhyloNode *dad = nullptr) override;
    void saveBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                           PhyloNode *dad = nullptr) override;
    void restoreBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                              PhyloNode *dad = nullptr) override;
    uint64_t getMemoryRequired(size_t ncategory = 1, bool full_mem = false) override;
    // A -mem budget in bytes is the run's: each partition tree may take the part of it that
    // its storage with every vector takes of all partitions' (a fraction or no budget applies
    // to every tree as it is).
    void shareMemoryBudget();
    uint64_t getMemoryRequiredThreaded(size_t ncategory = 1, bool full_mem = false) override;
    void initPartitionInfo() override;
    // The ML distance of two taxa over all partitions holding both (each under its model).
    double computeDist(int seq1, int seq2, double initial_dist, double &curvature) override;
    using PhyloTree::computeDist;

    // ---- NNI moves: the same move in every partition tree holding the branch and its
    // neighbours; the other partitions keep their trees and scores ----
    NNIMove getBestNNIForBran(PhyloNode *node1, PhyloNode *node2, NNIMove *move_pair = nullptr) override;
    // The branches of one NNI round: every partition evaluates all of them in turn, the
    // partitions side by side; the same moves and scores as one branch after another.
    void evaluateNNIs(Branches &nniBranches, std::vector<NNIMove> &positiveNNIs) override;
    void doNNI(NNIMove &move, bool clear_partials = true) override;
    void changeNNIBrans(NNIMove &move) override;
    void reinsertLeaves(std::vector<PhyloNode *> &del_leaves) override;
    // Identical sequences set aside in the whole alignment leave every partition too; put
    // back, the partition trees are rebuilt as restrictions of the whole tree.
    int removeIdenticalSeqs(Params &params) override;
    void reinsertIdenticalSeqs(Alignment *orig_aln) override;

    // ---- text ----
    // The whole tree, then every partition tree, each Newick with taxon ids and lengths.
    std::string getTreeString() override;
    // Reads what getTreeString wrote; a whole tree alone gives every partition tree as its
    // restriction.
    void readTreeString(const std::string &tree_string) override;
    // A whole tree with taxon names; partition trees are its restrictions.
    void readTreeStringSeqName(const std::string &tree_string) override;
    // A stored tree string holds the whole tree and then every partition tree, each over its
    // own taxon ids.
    void checkCheckpointTree(const Checkpoint &checkpoint, const std::string &key,
                             const std::string &tree_string) override;
    // The result tree file, and every partition tree to ".parttrees".
    void printResultTree(std::string suffix = "") override;
    // A start tree file of one tree per partition, in partition order (what printResultTree
    // writes to ".parttrees"): the whole tree's topology from the first tree over every taxon.
    bool readPartitionStartTrees(const char *file_name, int trees, bool &is_rooted) override;
    // Each partition tree takes the lengths of its tree in the file, which must be the whole
    // tree over the partition's taxa; the whole tree's lengths follow from them.
    void setPartitionStartLengths(const char *file_name) override;
    // The branch table: id, taxa of the smaller side, whole length, one length per partition.
    // Every partition tree writes its own site lines, labelled with its 1-based number.
    void writeSiteRates(std::ostream &out, bool bayes, int partid = -1) override;
    void writeSiteLh(std::ostream &out, SiteLoglType wsl, int partid = -1) override;
    void writeBranches(std::ostream &out) override;
    virtual void writeBranch(std::ostream &out, Node *node1, Node *node2);
    // The fitted partition models as a NEXUS partition file: each charset with its fitted
    // model and, in braces, its tree length, so the file can be given back with -p/-Q.
    void printBestPartitionParams(const char *file_name);
    // The length in braces after a partition's model in that file: what reading the file
    // back must turn into the partition's fit (here its own tree's total length).
    virtual double writtenPartitionLength(size_t part);
    // Debug view of the links of every whole-tree branch into every partition tree.
    void printMapInfo();
    // A new tree (owned by the caller): the whole tree restricted to the taxa of any of the
    // partitions in ids.
    PhyloTree *extractSubtree(const std::set<int> &ids);

    // ---- links between the whole tree and the partition trees ----
    // Binds the whole tree and each partition tree to an alignment with the same partitions
    // (a resampled one, say); the kept partition scores are recomputed on their next use.
    virtual void setSuperAlignment(SuperAlignment *alignment);
    // Rebuilds every partition tree as the whole tree restricted to its taxa, then links it.
    virtual void mapTrees();
    // One partition's part of mapTrees, once prepareMapping has run; partitions may be
    // mapped side by side.
    virtual void mapPartition(int part);
    // Readies the whole tree for mapPartition; whether partitions may be mapped side by side.
    bool prepareMapping();
    // Links the partition trees as they are (their own topologies) to the whole tree,
    // partitions side by side.
    virtual void linkTrees();
    // One partition's part of linkTrees, once the link records are sized.
    void linkPartition(int part);
    // Whether the partition trees may set up their likelihood storage side by side.
    bool storageSideBySide();
    // Whole-tree lengths: the site-weighted average of the linked partition lengths.
    virtual void computeBranchLengths();
    // step(tree) for every partition tree, side by side when the run has several threads, and
    // the sum of what it returns. Only for steps that read and write nothing but their own
    // partition tree (parsimony lengths, say): likelihood storage is set up in order.
    int sumOverPartitions(const std::function<int(PhyloTree *)> &step);
    // Maps every partition tree and lets step(tree) set its lengths, partitions side by side
    // where the mapping allows, then derives the whole-tree lengths (computeBranchLengths);
    // the sum of what step returns.
    int setLengthsInPartitions(const std::function<int(PhyloTree *)> &step);
    // step(part) for every partition index, side by side under the same rule as
    // sumOverPartitions (and only if side_by_side).
    void forEachPartition(const std::function<void(int)> &step, bool side_by_side = true);

    void linkTree(int part, NodeVector &part_taxa, SuperNode *node = nullptr, SuperNode *dad = nullptr);
    // The two ends (parent side, child side) of a partition branch.
    using PartitionBranch = std::pair<Node *, Node *>;
    // Notes below node the inner partition branches of every partition: those that a whole-tree
    // branch no longer than threshold stands for, and those that a longer one stands for.
    void notePartitionBranches(Node *node, Node *dad, double threshold,
                               std::vector<std::vector<PartitionBranch>> &collapsed,
                               std::vector<std::vector<PartitionBranch>> &kept);
    void linkBranch(int part, SuperNeighbor *nei, SuperNeighbor *dad_nei);
    // Makes the whole tree's rootedness agree with the partition trees'.
    void syncRooting();
    // Once the partition models are built, which root or unroot their partition trees on their
    // own, leaving the whole tree's links pointing at nodes that are gone. When every model is
    // reversible the whole tree is made unrooted too (its rooting node recorded) and linked
    // again; when any needs a rooted tree the whole tree is rooted and the partition trees are
    // rebuilt from it, all rooted alike.
    void followPartitionRooting();
    void computePartitionOrder();
    // Replaces the records by copies of tree's (matched by partition name after resampling
    // dropped partitions).
    void setPartInfo(PhyloSuperTree *tree);
    int getMaxPartNameLength();

    SuperAlignment *superAln() { return static_cast<SuperAlignment *>(aln); }

    std::vector<PartitionInfo> part_records;
    std::vector<int> cost_order;    // partitions by decreasing computation cost
    std::vector<int> pattern_order; // partitions by decreasing patterns x states
    bool codon_mixed = false;       // codon and other partitions together
    int nni_total = 0;
    int nni_evaluated = 0;

private:
    // One whole-tree branch under NNI evaluation: its ends (node1 away from the root), the swaps
    // it offers and which of them the constraint allows, and each partition's two scores.
    struct NNIBranch {
        PhyloNode *node1 = nullptr, *node2 = nullptr;
        SuperNeighbor *nei1 = nullptr, *nei2 = nullptr;
        NeighborVec::iterator node1_it{}, node2_its[2]{};
        bool is_nni[2] = {false, false};
        std::vector<double> score0, score1;
        std::vector<char> evaluated;
    };
    // Fills branch; whether the constraint allows either swap.
    bool prepareNNIBranch(PhyloNode *node1, PhyloNode *node2, NNIBranch &branch);
    // Partition part's two scores of the branch's swaps (its current score where the branch or
    // a neighbour has no image); fresh_patterns: a cached score is computed again.
    void evaluatePartitionNNI(int part, NNIBranch &branch, bool per_pattern, bool fresh_patterns);
    // The better swap of an evaluated branch, with both totals, counted as evaluated.
    NNIMove bestOfNNIBranch(NNIBranch &branch, double total[2]);
    void buildPartitionTaxa(int part, NodeVector &part_taxa, bool require_rooted);
    // Numbers the partition tree and sets up its storage; numbered: its leaves already carry
    // their sequence ids.
    void initPartitionTree(int part, bool numbered = false);
    // Gives every link record of the whole tree one slot per partition, so that partitions
    // linked side by side each write only their own.
    void sizeLinks();
    // Set while the whole tree collapses: its recursion comes back through the override.
    bool collapsing_whole_tree = false;
};

#endif
