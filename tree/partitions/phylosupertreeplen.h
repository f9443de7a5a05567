// The partitioned tree in which all partitions share one set of branch lengths.
//
// Only the whole tree's lengths are free. Partition p has a rate r_p (fixed for "-q", estimated
// for "-p"); the length of a partition branch is r_p times the sum of the whole-tree lengths
// that map onto it (several whole branches merge into one partition branch where the partition
// lacks taxa). Objectives of a whole-tree branch are sums over the partitions that contain it.
#ifndef MORVANE_TREE_PHYLOSUPERTREEPLEN_H
#define MORVANE_TREE_PHYLOSUPERTREEPLEN_H

#include <iostream>
#include <vector>

#include "tree/branchrecords.h"
#include "tree/partitions/phylosupertree.h"

// How an NNI on one whole-tree inner branch acts in one partition: the number of the five
// branches around it (central and four adjacent) without a partition counterpart.
enum NNIType { NO_EPS = 0, ONE_EPS = 1, TWO_EPS = 2, THREE_EPS = 3, MANY_EPS = 4 };

// Accepted by the NNI evaluation for interface compatibility; carries nothing.
struct SwapNNIParam {};

class PhyloSuperTreePlen : public PhyloSuperTree {
public:
    PhyloSuperTreePlen();
    // partition_type 1: rates fixed ("-q"); 2: rates estimated ("-p").
    PhyloSuperTreePlen(SuperAlignment *alignment, int partition_type);
    // A tree on a resampled or reduced alignment taking its records from source.
    PhyloSuperTreePlen(SuperAlignment *alignment, PhyloSuperTree *source);
    // the pools belong to one tree
    PhyloSuperTreePlen(const PhyloSuperTreePlen &) = delete;
    PhyloSuperTreePlen &operator=(const PhyloSuperTreePlen &) = delete;
    ~PhyloSuperTreePlen() override;

    // ---- rates and mapping ----
    // Scales the rates so that their site-weighted mean is 1 (codon sites count thrice when
    // codon partitions are mixed with others).
    void normalizePartRate();
    void initPartitionInfo() override;
    void mapTrees() override;
    void mapPartition(int part) override;
    void linkTrees() override { mapTrees(); }
    // Partition lengths from the whole-tree lengths, for all partitions or one.
    void mapBranchLen();
    void mapBranchLen(int part);
    // A given partition length is read back as that partition's rate (normalised over the
    // partitions): the rate times the whole tree's length, so a partition that lacks taxa
    // (its own tree is shorter) keeps its rate.
    double writtenPartitionLength(size_t part) override;
    // Whole-tree lengths are never derived from the partitions here.
    void computeBranchLengths() override {}
    static bool checkBranchLen() { return true; }
    void printMapInfo();

    // ---- text: one tree with the shared lengths ----
    std::string getTreeString() override { return PhyloTree::getTreeString(); }
    void readTreeString(const std::string &tree_string) override;
    void checkCheckpointTree(const Checkpoint &checkpoint, const std::string &key,
                             const std::string &tree_string) override {
        PhyloTree::checkCheckpointTree(checkpoint, key, tree_string);
    }
    void printResultTree(std::string suffix = "") override { MorvaneTree::printResultTree(suffix); }
    void saveBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                           PhyloNode *dad = nullptr) override {
        PhyloTree::saveBranchLengths(lenvec, startid, node, dad);
    }
    // The whole-tree lengths, then the partition lengths mapped from them.
    void restoreBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                              PhyloNode *dad = nullptr) override;

    // ---- shared storage ----
    // One pool per kind of likelihood storage for all partitions, sliced in cost order (a
    // loop over partitions in that order walks memory in order); the partial-likelihood
    // vectors are handed out from the central pools by one walk of the whole tree. Existing
    // pools are reused, grown only when a partition needs more.
    void initializeAllPartialLh() override;
    // The partition trees forget their slices, then the pools are freed.
    void deleteAllPartialLh() override;
    // The whole tree's own walk must never run.
    void initializeAllPartialLh(int &, int &, PhyloNode * = nullptr, PhyloNode * = nullptr) override { ASSERT(0); }
    // Bytes the pools hold.
    size_t sharedPoolBytes() const;
    // Where buffer `kind` of every partition must lie: the pool start and its capacity in bytes.
    const void *sharedPool(int kind) const { return pools[kind].memory; }
    size_t sharedPoolCapacity(int kind) const { return pools[kind].bytes; }
    // Per partition, as last carved: doubles of one partial-likelihood vector, counters of one
    // scale vector, branches, branches x padded patterns, and what a partition's vectors,
    // scale counters and parsimony blocks take in all.
    std::vector<uint64_t> lh_vector_size, scale_vector_size, part_branch_count, branch_pattern_size;
    std::vector<uint64_t> part_lh_entries, part_scale_entries, part_pars_entries;

    // ---- likelihood and branch lengths ----
    double computeFunction(double length) override;
    void computeFuncDerv(double length, double &df, double &ddf) override;
    void optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clear_partials = true,
                           int max_steps = 100) override;
    double optimizeAllBranches(int iterations = 100, double tolerance = 0.0001, int max_steps = 100) override;
    double computeLikelihoodBranch(PhyloNeighbor *dad_branch, PhyloNode *dad, bool save_log_value = true) override;
    double computeLikelihoodFromBuffer() override;
    void reorientPartialLh(PhyloNeighbor *dad_branch, Node *dad) override;
    int fixNegativeBranch(bool force = false, Node *node = nullptr, Node *dad = nullptr) override;
    void computeAllBayesianBranchLengths(Node *node = nullptr, Node *dad = nullptr) override;
    void optimizeAllBranchesLS(PhyloNode *node = nullptr, PhyloNode *dad = nullptr) override;
    double computeDist(int seq1, int seq2, double initial_dist, double &curvature) override;
    using PhyloTree::computeDist;

    // ---- NNI ----
    void getNNIType(PhyloNode *node1, PhyloNode *node2, std::vector<NNIType> &nni_type);
    // Scores both moves (a move without node1 is skipped) with the central branch (and, with
    // five-branch evaluation, its four neighbours) re-optimised; leaves the tree as it was.
    virtual double swapNNIBranch(double cur_score, PhyloNode *node1, PhyloNode *node2, SwapNNIParam *param,
                                 NNIMove *move_pair);
    NNIMove getBestNNIForBran(PhyloNode *node1, PhyloNode *node2, NNIMove *move_pair = nullptr) override;
    // Shared lengths tie the partitions together at every branch: one branch after another.
    void evaluateNNIs(Branches &nniBranches, std::vector<NNIMove> &positiveNNIs) override {
        MorvaneTree::evaluateNNIs(nniBranches, positiveNNIs);
    }
    void doNNI(NNIMove &move, bool clear_partials = true) override;
    void doNNIs(std::vector<NNIMove> &moves, bool set_lengths = true) override;
    // The lengths of a move are the whole tree's (shared by all partitions): set them as a plain
    // tree does; doNNIs maps them to the partitions afterwards. The separate-length form of the
    // base class reads per-partition move records this tree never fills.
    void changeNNIBrans(NNIMove &move) override { PhyloTree::changeNNIBrans(move); }
    void printNNIcasesNUM(std::ostream &out = std::cout);

    bool rates_fixed = false;
    int nni_case_counts[5] = {0, 0, 0, 0, 0};

private:
    // Where an NNI of the whole tree falls in a partition that holds all five branches.
    struct PartitionSwap {
        PhyloNode *node1 = nullptr, *node2 = nullptr;
        NeighborVec::iterator it1{}, it2{};
    };
    // Swaps the whole tree and every partition it reaches (a real NNI where all five branches
    // have images, a relinked central branch elsewhere); the same call with the same swaps
    // undoes it.
    void swapEverywhere(PhyloNode *node1, PhyloNode *node2, NeighborVec::iterator it1, NeighborVec::iterator it2,
                        const std::vector<NNIType> &types, std::vector<PartitionSwap> &swaps);
    // Writes length into the current whole branch and finds its two records; returns the
    // change the partitions get.
    double lengthChange(double length, bool derivatives, SuperNeighbor *&nei1, SuperNeighbor *&nei2);
    PhyloNeighbor *applied_nei = nullptr; // whole branch whose length the partitions last got
    double applied_len = 0.0;
    bool last_eval_derv = false;
    // The whole branch the caller optimises right after the current one, when it knows it: a
    // partition holding that branch too is evaluated there before its score is read again, so
    // its score from this branch's buffer is not taken.
    SuperNeighbor *next_optimised = nullptr;
    // optimizeOneBranch leaves the root's branch of a rooted tree as it is
    bool keepsBranchFixed(PhyloNode *node1, PhyloNode *node2) const {
        return rooted && (node1 == root || node2 == root);
    }
    bool negative_image_warned = false;
    void setupRates(bool simulator_exception);
    // During a whole-tree branch pass (no topology changes), the records each partition's
    // changed length makes stale, indexed once per pass instead of found by a walk of every
    // partition tree at every changed branch. Empty outside a pass.
    std::vector<BranchRecordIndex> pass_indexes;
    // Marks stale, in partition part, the records towards its branch between a and b.
    void clearTowardPartitionBranch(int part, PhyloNode *a, PhyloNode *b);
    // Every whole-tree branch once, as its record from the first end (getBranches order): what
    // the partition lengths are mapped from, found once for all partitions.
    std::vector<SuperNeighbor *> wholeBranchRecords();
    void mapBranchLen(int part, const std::vector<SuperNeighbor *> &whole);

    struct SharedPool {
        void *memory = nullptr;
        size_t bytes = 0;
    };
    SharedPool pools[PhyloTree::POOL_KINDS];
    // Slices every partition tree that has a model; returns which partitions took slices.
    std::vector<bool> carveSharedPools();
    // Hands out the partial-likelihood vectors of those partitions from the central pools, one
    // cursor for all: from the whole tree's root outwards, per branch every partition in cost
    // order; then the tip tables, then a vector towards every inner node still without one.
    void carveVectors(const std::vector<bool> &carved);
    void releaseSharedPools();
};

#endif
