// The tree of the heterotachy models: every branch carries one length per class, and rate
// category c of the tree's site-rate model evaluates the tree with the class-c lengths. A tree
// read with single lengths gets its class lengths from an initial free-rate fit, which gives
// each class a relative tree length; the class lengths of one branch are then fitted together
// (Newton, BFGS, L-BFGS-B) or class by class by an EM over the classes.
#ifndef MORVANE_TREE_PHYLOTREEMIXLEN_H
#define MORVANE_TREE_PHYLOTREEMIXLEN_H

#include <ostream>
#include <string>
#include <utility>

#include "tree/search/morvanetree.h"

class PhyloNeighborMixlen;

// The one length of a branch that has one length per class, wherever a tree is written with one
// length per branch: the class lengths weighted by the class proportions, the substitutions per
// site expected over the classes. Without one proportion per class (no site-rate model of the
// class count yet) the plain mean.
double meanClassLength(const DoubleVector &lengths, const DoubleVector &proportions);
// The class proportions of a tree's site-rate model, one per each of `classes` length classes;
// empty when the tree has no such model.
DoubleVector classProportions(PhyloTree &tree, int classes);
// A Newick text in which every "[l1/l2/...]:x" becomes ":" and meanClassLength of l1, l2, ...
// (x dropped), for readers that take one length per branch.
std::string withMeanClassLengths(const std::string &tree, const DoubleVector &proportions);

class PhyloTreeMixlen : public MorvaneTree {
public:
    // One class until a class count is given.
    PhyloTreeMixlen();
    // The class count 0 stands for "set later by the model factory" (a "+H" model).
    PhyloTreeMixlen(Alignment *aln, int mixlen);
    ~PhyloTreeMixlen() override;

    Node *newNode(int node_id = -1, const char *node_name = nullptr) override;
    Node *newNode(int node_id, int node_name) override;
    // A branch with class lengths reads "[l1/l2/...]:mean" (meanClassLength) with the current
    // class -1, or only the current class's length otherwise.
    void printBranchLength(std::ostream &out, int brtype, bool print_slash, Neighbor *length_nei) override;
    // Per class, the sum of the class lengths below node (the whole tree by default); a branch
    // without class lengths adds its single length to every class.
    void treeLengths(DoubleVector &lenvec, Node *node = nullptr, Node *dad = nullptr) override;
    // The single and the class lengths alike, so that a change of the rates' scale that the
    // lengths take up leaves the likelihood as it was.
    void scaleLength(double norm, bool make_integer = false, Node *node = nullptr, Node *dad = nullptr) override;

    void startCheckpoint() override;
    void saveCheckpoint() override;
    void restoreCheckpoint() override;

    bool isMixlen() override { return !initializing_mixlen; }
    int getMixlen() override { return initializing_mixlen ? 1 : mixlen; }
    // Also the class a copy of this tree takes its lengths from.
    void setCurMixlenClass(int mix) override;
    // The ordinary reading; the read tree's class lengths become the relative tree lengths.
    // Once the model has its class proportions, the single lengths are their weighted means.
    void readTreeString(const std::string &tree_string) override;
    int getCurMixture() override { return current_class; }

    void optimizeOneBranch(PhyloNode *node1, PhyloNode *node2, bool clearLH = true, int maxNRStep = 100) override;
    using PhyloTree::optimizeAllBranches;
    double optimizeAllBranches(int my_iterations = 100, double tolerance = 0.0001, int maxNRStep = 100) override;
    void computeFuncDerv(double value, double &df, double &ddf) override;
    void fixOneNegativeBranch(double branch_length, Neighbor *dad_branch, Node *dad) override;
    int getNDim() override;
    double targetFunk(double x[]) override;
    void initializeModel(Params &params, std::string model_name, ModelsBlock *models_block) override;
    void printResultTree(std::string suffix = "") override;
    std::pair<int, int> optimizeNNI(bool speedNNI = true) override;
    // Class lengths of the current branch from x[0..mixlen-1]: negated gradient (mixlen values,
    // then the negated log-likelihood) and negated Hessian.
    void computeFuncDervMulti(double *value, double *df, double *ddf) override;
    double derivativeFunk(double x[], double dfx[]) override;

    // The class count; the kernels' scratch follows it.
    void setMixlen(int classes);
    // Brings every branch read with another number of class lengths to the tree's classes:
    // extra lengths are cut; fewer wait, as the branch's mean, to be filled in with the rest.
    void matchClassCount(Node *node = nullptr, Node *dad = nullptr);
    // Gives every branch `mixlen` lengths (once).
    void initializeMixlen(double tolerance, bool write_info);
    // Both directions of every branch below node get `mixlen` lengths from the ratios held in
    // relative_treelen, and the proportion-weighted mean as single length.
    void initializeMixBranches(PhyloNode *node = nullptr, PhyloNode *dad = nullptr);
    // Every single length becomes the proportion-weighted mean of its class lengths.
    void assignMeanMixBranches(Node *node = nullptr, Node *dad = nullptr);
    // The tree as plain Newick text for readers that take one length per branch (the dating):
    // each branch with the proportion-weighted mean of its class lengths, the substitutions per
    // site expected over the classes, and no class lengths in brackets.
    void printMeanLengths(std::ostream &out, int brtype);
    void clear_relative_treelen() { relative_treelen.clear(); }

    // Number of length classes.
    int mixlen;
    // -1, or the class whose length is being optimised or printed.
    int current_class;
    // Per class, the tree length that class had in the initial free-rate fit (empty until
    // initialised).
    DoubleVector relative_treelen;
    // Set while initializeMixlen runs: the tree then has one length per branch.
    bool initializing_mixlen;

private:
    // The EM over classes for the current branch.
    void optimizeBranchByEM(int maxNRStep);
    // Both directions of the current branch take the class lengths.
    void setCurrentLengths(const double *lengths);
    // Patterns whose class likelihoods all underflowed have been reported once.
    bool zero_pattern_warned = false;
    // Set while printMeanLengths writes the tree.
    bool printing_means = false;
    // The proportion-weighted mean of the class lengths of one branch.
    double classMean(PhyloNeighborMixlen *nei);
};

#endif
