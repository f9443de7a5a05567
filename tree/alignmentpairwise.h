// Two sequences of a likelihood tree's alignment seen through that tree's substitution and
// site-rate models: the counts of every ordered pair of states, minus the log-likelihood of
// the pair at a distance with its derivatives, and the distance that maximises it. The
// likelihood tree keeps one per thread to fill its distance matrix; partitioned trees derive
// their own pairwise classes from it and override its three virtual operations.
#ifndef MORVANE_TREE_ALIGNMENTPAIRWISE_H
#define MORVANE_TREE_ALIGNMENTPAIRWISE_H

#include <cstdint>
#include <vector>

#include "alignment/alignment.h"
#include "utils/optimization.h"

class PhyloTree;

class AlignmentPairwise : public Alignment, public Optimization {
public:
    AlignmentPairwise();
    explicit AlignmentPairwise(PhyloTree *tree);
    AlignmentPairwise(PhyloTree *tree, int seq1, int seq2);
    ~AlignmentPairwise() override;
    AlignmentPairwise(const AlignmentPairwise &) = delete;
    AlignmentPairwise &operator=(const AlignmentPairwise &) = delete;

    // Binds the tree, copies its state count and unknown code, sizes the table and the work
    // arrays for its models, and resets the counters.
    void setTree(PhyloTree *tree);
    // Fills the state-pair table for the two sequences; counts one pair.
    void setSequenceNumbers(int seq1, int seq2);
    // Adds freq to entry state1 x s + state2 of the block of cat; true when the pattern is
    // skipped (a state unknown or not below s).
    bool addPattern(int state1, int state2, int freq, int cat = 0);

    // Minus the log-likelihood of the pair at distance t.
    double computeFunction(double t) override;
    // First and second derivatives of computeFunction at t.
    void computeFuncDerv(double t, double &df, double &ddf) override;

    // The maximum-likelihood distance from initial_dist. d2l receives the second derivative of
    // the pair log-likelihood at the result when Newton's method was used, else -1.
    double optimizeDist(double initial_dist, double &d2l);
    double optimizeDist(double initial_dist);
    // Starting value (Jukes-Cantor or observed when initial_dist is 0), pair set-up and
    // optimisation in one call.
    virtual double recomputeDist(int seq1, int seq2, double initial_dist, double &d2l);

    // The largest distance the optimiser may return.
    double maximumDistance() const;

    uint64_t pairsDone = 0;
    uint64_t derivativeCalls = 0;
    uint64_t costCalls = 0;
    PhyloTree *ownerTree = nullptr;
    uint32_t stateCountSquared = 0;
    uint32_t countTableSize = 0;
    std::vector<double> stateCountTable;
    uint32_t transitionSize = 0;
    std::vector<double> transMatrix;
    std::vector<double> sumTrans;
    std::vector<double> transDerv1;
    std::vector<double> transDerv2;
    std::vector<double> sumDerv1;
    std::vector<double> sumDerv2;
    std::vector<double> sumProb;
    uint32_t firstSequence = 0;
    uint32_t secondSequence = 0;

private:
    // The rate model assigns one category to every pattern (and no model is site-specific).
    bool categoriesKnownPerPattern() const { return countTableSize > stateCountSquared; }
    bool siteSpecific() const;
    // The pair likelihood matrices at t: sum over classes of weight x P(t r), the invariable
    // proportion on the diagonal (sumProb), and with derivatives their first and second
    // derivatives in t (sumDerv1, sumDerv2).
    void computeSummedMatrices(double t, bool with_derivatives);
    // P(t) of one class into transMatrix, with derivatives also into transDerv1 and
    // transDerv2. A polymorphism-aware model gives every entry to its own precision: the pair
    // reads single entries, and those of states many steps apart would otherwise be lost in
    // the rounding of the eigen decomposition (zero or negative at short distances).
    void classMatrices(double t, int mixture, bool with_derivatives);
    // One site-by-site term of the site-specific cases: p, p' and p'' of the pattern's states.
    double siteTerm(int ptn, double t, int state1, int state2, double *derv1, double *derv2);
};

#endif
