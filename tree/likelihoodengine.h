// What a model, and an analysis built on models, may ask of a likelihood tree. The tree behind
// this interface owns its partial likelihoods, scaling counts and pattern buffers: a caller
// evaluates, says which parameter it changed, and the tree decides what is no longer valid.
// Values a fit needs per pattern come back in the caller's own memory, never as a view into the
// tree's buffers.
#ifndef MORVANE_TREE_LIKELIHOODENGINE_H
#define MORVANE_TREE_LIKELIHOODENGINE_H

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
};

#endif
