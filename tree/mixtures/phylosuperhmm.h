// A partitioned analysis under a mixture of trees ("+T" on partitioned data): every partition
// tree is an HMM tree mixture of its own, with its member trees read from the same tree file,
// its own weights, its own hidden Markov model over its sites and its own transition model.
#ifndef MORVANE_TREE_PHYLOSUPERHMM_H
#define MORVANE_TREE_PHYLOSUPERHMM_H

#include <string>
#include <vector>

#include "tree/partitions/phylosupertree.h"

class MorvaneTreeMixHmm;

class PhyloSuperHmm : public PhyloSuperTree {
public:
    // One tree mixture per partition alignment, in partition order, owned by this object.
    PhyloSuperHmm(SuperAlignment *alignment, Params &params);
    ~PhyloSuperHmm() override;

    void setRootNode(const char *my_root, bool whole_outgroup = false) override;
    bool isTreeMix() override { return true; }
    bool isHMM() override { return true; }
    // The object's own search settings, kernel and threads, then every partition's settings.
    void initSettings(Params &params) override;
    // Every partition reads its member trees.
    void computeInitialTree(LikelihoodKernel kernel, std::istream *in = nullptr) override;

    // Each partition's mixture under a struct of its own ("Partition" and its number from 1), so
    // that the partitions' trees never share a key; the object has no tree of its own.
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    // The fit of every partition's mixture through the partition model; the score is their sum.
    std::string optimizeModelParameters(bool printInfo = false, double logl_epsilon = 0.1) override;
    double optimizeAllBranches(int my_iterations = 100, double tolerance = 0.0001, int maxNRStep = 100) override;
    // The partitions' member trees one after the other, and back.
    std::string getTreeString() override;
    void readTreeString(const std::string &tree_string) override;
    // The tree file holds every partition's member trees, partition after partition.
    void printResultTree(std::string suffix = "") override;

    // The partitions' lengths one after the other (the object has none of its own).
    void saveBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                           PhyloNode *dad = nullptr) override;
    void restoreBranchLengths(DoubleVector &lenvec, int startid = 0, PhyloNode *node = nullptr,
                              PhyloNode *dad = nullptr) override;
    // There is no whole tree whose lengths the partitions would give.
    void computeBranchLengths() override {}

    MorvaneTreeMixHmm *partitionMixture(size_t i);
    // One HMM result file per partition, prefix + "." + partition name + suffix (a file that
    // cannot be opened is left out), and the share of all sites of each tree on the console.
    // Returns the sites assigned to each tree over all partitions.
    std::vector<int> printResults(const std::string &prefix, const std::string &suffix, int type);
    // Each partition's marginal tree probabilities in prefix + "." + name + suffix; the names of
    // the files that could not be written.
    std::vector<std::string> printMarginalProbs(const std::string &prefix, const std::string &suffix);
};

#endif
