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

// site-rate and mixture fits: what a per-pattern table of category likelihoods is over.
enum class CategoryKind {
    SiteRates,     // the discrete rate categories of the site-rate model
    MixtureClasses // the classes of a mixture model
};

class LikelihoodEngine {
public:
    virtual ~LikelihoodEngine() = default;
    // The tree log-likelihood across the current branch.
    virtual double evaluateTree() = 0;
    // A parameter changed: every cached value that depends on it is dropped.
    virtual void parameterChanged(ModelChange what) = 0;

    // site-rate and mixture fits.
    // Tables of category values are pattern by pattern, ncat values a pattern; the caller
    // names ncat (its own count of rate categories or classes) and owns the memory.
    //
    // Evaluates the tree and fills lh_cat with each pattern's likelihood in each category;
    // returns the tree log-likelihood.
    virtual double categoryLikelihoods(CategoryKind kind, size_t ncat, std::vector<double> &lh_cat) = 0;
    // The E-step of an EM over categories: posteriors[ptn * ncat + c] is the expected number
    // of sites of pattern ptn in category c, lh_cat[ptn * ncat + c] * (w / L), with w the
    // pattern's weight and L the sum of its row (plus its invariable-site likelihood when
    // with_invariant). class_sums, when given, adds up each column, pattern by pattern.
    virtual void categoryPosteriors(const std::vector<double> &lh_cat, size_t ncat, bool with_invariant,
                                    std::vector<double> &posteriors, double *class_sums = nullptr) = 0;
    // The expected number of sites of each category and of the invariable class, summed
    // over the patterns as w * lh / L, L the row sum plus the invariable-site likelihood
    // (the rounding of the weight fits, which keep no per-pattern table). Either output may
    // be null; the sums are added to what the caller put there.
    virtual void expectedSiteCounts(const std::vector<double> &lh_cat, size_t ncat, double *class_counts,
                                    double *invariant_count) = 0;
    // Each pattern's likelihood under the invariable-site class, as last computed.
    virtual void invariantLikelihoods(std::vector<double> &lh_invar) = 0;
    // The weights of the patterns become weights[ptn * stride] (the expected site counts
    // of one category, for a tree that fits that category alone).
    virtual void setPatternWeights(const double *weights, size_t stride) = 0;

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
