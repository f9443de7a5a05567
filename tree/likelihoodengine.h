// What a model, and an analysis built on models, may ask of a likelihood tree. The tree behind
// this interface owns its partial likelihoods, scaling counts and pattern buffers: a caller
// evaluates, says which parameter it changed, and the tree decides what is no longer valid.
// Values a fit needs per pattern come back in the caller's own memory, never as a view into the
// tree's buffers.
#ifndef MORVANE_TREE_LIKELIHOODENGINE_H
#define MORVANE_TREE_LIKELIHOODENGINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

class PhyloNeighbor;
class PhyloNode;

// The parameter a caller changed. Every kind drops the cached partials that depend on it; the
// kinds are kept apart so that a tree may one day keep what a change leaves valid.
enum class ModelChange {
    SubstitutionRates, // exchangeabilities and other rate-matrix parameters
    StateFrequencies,
    SiteRates,         // rates or proportions of the site-rate categories
    MixtureWeights,    // weights of the classes of a mixture model
    PatternWeights,    // the site counts the patterns stand for
    BranchLengths,
    Everything,
    // models, selection and simulation
    Topology           // the tree's nodes or the branches between them (read, copied, pruned)
};

class LikelihoodEngine {
public:
    virtual ~LikelihoodEngine() = default;
    // The tree log-likelihood across the current branch.
    virtual double evaluateTree() = 0;
    // A parameter changed: every cached value that depends on it is dropped.
    virtual void parameterChanged(ModelChange what) = 0;

    // ---- models, selection and simulation
    // Whether the tree holds its partial-likelihood vectors yet.
    virtual bool hasLikelihoodStorage() const = 0;
    // Into weights, per pattern of the alignment the site count it stands for in the
    // evaluations (a fit of several trees or length classes may weigh it otherwise).
    virtual void copyPatternWeights(double *weights) const = 0;
    // Into masks, per pattern the bit set of the categories computePatternCategories kept.
    virtual void copyPatternCategoryMasks(std::vector<uint64_t> &masks) const = 0;
    // Into values, patterns x categories likelihoods of each pattern in each category (or
    // their normalised posteriors, as the last per-category evaluation left them).
    virtual void copyPatternCategoryLikelihoods(double *values, size_t patterns, size_t categories) const = 0;
    // From now on every derivative evaluation at a branch keeps the first derivative of each
    // pattern's log-likelihood there, with the branch's sums, for copyBranchDerivatives.
    virtual void keepBranchDerivatives() = 0;
    // The first and second derivative of the log-likelihood by the length of the branch,
    // evaluated afresh (nothing of an earlier branch's evaluation reused).
    virtual void computeBranchDerivatives(PhyloNeighbor *dad_branch, PhyloNode *dad, double *df, double *ddf) = 0;
    // What the last derivative evaluation at branch branch_id kept: the first derivatives of
    // the first patterns patterns into pattern_df, the branch's first and second derivative.
    virtual void copyBranchDerivatives(int branch_id, double *pattern_df, size_t patterns, double &df,
                                       double &ddf) = 0;
};

#endif
