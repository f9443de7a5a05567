// The partitioned tree in which every partition keeps its own topology ("-S").
//
// The whole tree holds no topology and no links: this class runs the partition trees side by
// side, each with its own full tree search, sums their scores, and writes, reads and
// checkpoints them as one object.
#ifndef MORVANE_TREE_PHYLOSUPERTREEUNLINKED_H
#define MORVANE_TREE_PHYLOSUPERTREEUNLINKED_H

#include <functional>
#include <string>
#include <vector>

#include "tree/partitions/phylosupertree.h"

class PhyloSuperTreeUnlinked : public PhyloSuperTree {
public:
    // Partition trees that run their own search.
    explicit PhyloSuperTreeUnlinked(SuperAlignment *alignment);
    ~PhyloSuperTreeUnlinked() override;

    bool isSuperTreeUnlinked() override { return true; }
    bool isBifurcating(Node *node = nullptr, Node *dad = nullptr) override;
    // Every partition tree collapses its own short inner branches; returns their total.
    int collapseInternalBranches(Node *node = nullptr, Node *dad = nullptr, double threshold = 0.0) override;
    void setRootNode(const char *, bool = false) override {}
    void mapTrees() override {}
    void computeBranchLengths() override {}

    // Every partition tree, one after the other.
    void printTree(std::ostream &out, int brtype = WT_BR_LEN) override;
    using PhyloSuperTree::printTree;
    void readTree(std::istream &in, bool &is_rooted) override;
    using PhyloSuperTree::readTree;
    double treeLength(Node *node = nullptr, Node *dad = nullptr) override;
    double treeLengthInternal(double epsilon, Node *node = nullptr, Node *dad = nullptr) override;
    void setAlignment(Alignment *alignment) override;
    void initSettings(Params &params) override;
    void summarizeBootstrap(Params &params) override;
    // Every partition's bootstrap trees to ".coravel", each named by its own taxa.
    void writeCoravelTrees(Params &params) override;

    // The partition trees' blocks only, from startid.
    void saveBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                           PhyloNode *dad = nullptr) override;
    void restoreBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                              PhyloNode *dad = nullptr) override;
    int wrapperFixNegativeBranch(bool force_change) override;
    // The partition trees only, concatenated.
    std::string getTreeString() override;
    void readTreeString(const std::string &tree_string) override;
    // Each partition tree under a struct named after its partition, with its own random
    // stream; the pool and the run's stream beside them.
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    int computeParsimonyTree(const char *out_prefix, Alignment *alignment, int *rand_stream) override;
    int testNumThreads() override;
    int testAllBranches(int threshold, double best_score, double *ptn_lh, int reps, int lbp_reps, bool aLRT_test,
                        bool aBayes_test, PhyloNode *node = nullptr, PhyloNode *dad = nullptr) override;
    // One partition tree per line to the tree file.
    void printResultTree(std::string suffix = "") override;

    double doTreeSearch() override;
    std::pair<int, int> doNNISearch(bool write_info = false) override;

    // The seed of partition part's own random stream.
    static int partitionSeed(int run_seed, int part) { return run_seed + 1000003 * (part + 1); }

private:
    // Runs search on every partition tree (most expensive first) with its own checkpoint
    // struct and random stream; progress reports one line per partition.
    template <class Search> void searchPartitions(Search search, bool report);
    std::vector<GeneratorStream *> part_streams;
    // The partition's own stream, seeded from the run seed and the partition when first asked.
    GeneratorStream *partitionStream(int part);
    // Runs step on every partition tree inside the checkpoint struct named after its
    // partition, with the partition's own stream as the random stream.
    void inPartitionStructs(const std::function<void(PhyloTree *)> &step);
};

#endif
