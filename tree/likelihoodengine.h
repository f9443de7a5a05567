// What a model, and an analysis built on models, may ask of a likelihood tree. The tree behind
// this interface owns its partial likelihoods, scaling counts and pattern buffers: a caller
// evaluates, says which parameter it changed, and the tree decides what is no longer valid.
// Values a fit needs per pattern come back in the caller's own memory, never as a view into the
// tree's buffers.
#ifndef MORVANE_TREE_LIKELIHOODENGINE_H
#define MORVANE_TREE_LIKELIHOODENGINE_H

#include <cstddef>
#include <vector>

// The parameter a caller changed. Every kind drops the cached partials that depend on it; the
// kinds are kept apart so that a tree may one day keep what a change leaves valid.
enum class ModelChange {
    SubstitutionRates, // exchangeabilities and other rate-matrix parameters
    StateFrequencies,
    SiteRates,         // rates or proportions of the site-rate categories
    MixtureWeights,    // weights of the classes of a mixture model
    PatternWeights,    // the site counts the patterns stand for
    BranchLengths,
    Everything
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
};

#endif
