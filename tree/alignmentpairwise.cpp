/*
 * Estimates the evolutionary distance of two aligned sequences by maximum likelihood. A worker is
 * bound to a tree, which sizes its tables, then to a pair of sequences, whose state pairs it
 * counts; a one-dimensional search then varies the distance and evaluates minus the log-likelihood
 * and its derivatives. Those evaluations take one of three routes: pattern by pattern for
 * site-specific rates or models, one count block for each rate category when the patterns'
 * categories are known, or a single table against matrices summed over the model's classes. The
 * count table and matrix buffers are members reused between calls, so the tree must be set before
 * the pair and the pair before any evaluation.
 */
#include "tree/alignmentpairwise.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/modelfactory.h"
#include "model/modelpomo.h"
#include "model/modelsubst.h"
#include "model/rateheterogeneity.h"
#include "tree/phylotree.h"
#include "utils/params.h"

namespace {

// The distance of a saturated pair (PoMo scales it by the squared population size).
const double MAX_PAIR_DISTANCE = 9.0;

// Thrown as a std::string, so a handler has to catch that type.
const char *const NEGATIVE_PROBABILITY = "Negative transition probability";

// Calls visit(state1, state2, frequency) for every column of the tree's converted rows of the
// pair. The rows hold the alignment's codes; a PoMo count combination is read as its nearest
// PoMo state, as on the pattern path. The PoMo test stays outside the column loop, which runs
// for every pair.
template <class Visit> void visit_converted_columns(PhyloTree *tree, bool pomo, int seq1, int seq2, Visit visit) {
    const char *row1 = tree->getConvertedSequenceByNumber(seq1);
    const char *row2 = tree->getConvertedSequenceByNumber(seq2);
    const int *freq = tree->getConvertedSequenceFrequencies();
    const size_t length = tree->getConvertedSequenceLength();
    if (pomo) {
        Alignment *aln = tree->aln;
        // The codes are stored as char, which may be signed. Without the step through unsigned
        // char a code such as 200 could turn into -56 and be taken for an invalid state.
        for (size_t i = 0; i < length; i++)
            visit(static_cast<int>(aln->convertPomoState(static_cast<unsigned char>(row1[i]))),
                  static_cast<int>(aln->convertPomoState(static_cast<unsigned char>(row2[i]))), freq[i]);
    } else {
        for (size_t i = 0; i < length; i++)
            visit(static_cast<int>(static_cast<unsigned char>(row1[i])),
                  static_cast<int>(static_cast<unsigned char>(row2[i])), freq[i]);
    }
}

} // namespace

// Leaves the worker without a tree; setTree has to run before anything else is called.
AlignmentPairwise::AlignmentPairwise() = default;

AlignmentPairwise::AlignmentPairwise(PhyloTree *tree) { setTree(tree); }

// The order matters: setTree allocates the count table that setSequenceNumbers fills.
AlignmentPairwise::AlignmentPairwise(PhyloTree *tree, int seq1, int seq2) {
    setTree(tree);
    setSequenceNumbers(seq1, seq2);
}

AlignmentPairwise::~AlignmentPairwise() = default;

// Caches the alignment's dimensions and sizes the buffers from the current rate and model objects.
// It has to be called again if the number of states, rate categories or the matrix size changes,
// as nothing else here resizes them.
void AlignmentPairwise::setTree(PhyloTree *tree) {
    ownerTree = tree;
    num_states = tree->aln->num_states;
    STATE_UNKNOWN = tree->aln->STATE_UNKNOWN;
    seq_type = tree->aln->seq_type;
    pomo_virtual_pop_size = tree->aln->pomo_virtual_pop_size;
    stateCountSquared = static_cast<uint32_t>(num_states * num_states);
    countTableSize = stateCountSquared;
    RateHeterogeneity *rate = tree->getRate();
    ModelSubst *model = tree->getModel();
    // Pattern 0 stands for the rest: if it has a category, the table gets one block for each
    // category, for instance 4 x 16 = 64 cells with 4 states and 4 rates. The pattern count is
    // tested first, so pattern 0 is never asked for in an empty alignment.
    if (rate && !rate->isSiteSpecificRate() && !(model && model->isSiteSpecificModel()) &&
        tree->aln->getNPattern() > 0 && rate->getPtnCat(0) >= 0)
        countTableSize = stateCountSquared * static_cast<uint32_t>(rate->getNRate());
    stateCountTable.assign(countTableSize, 0.0);
    // Without a model the matrix buffers stay empty, which still allows counting and starting
    // distances.
    transitionSize = model ? static_cast<uint32_t>(model->getTransMatrixSize()) : 0;
    for (std::vector<double> *work : {&transMatrix, &sumTrans, &transDerv1, &transDerv2, &sumDerv1, &sumDerv2, &sumProb})
        work->assign(transitionSize, 0.0);
    pairsDone = derivativeCalls = costCalls = 0;
}

// A missing rate or model counts as not site-specific, so this can be asked before either is set.
bool AlignmentPairwise::siteSpecific() const {
    return (ownerTree->getRate() && ownerTree->getRate()->isSiteSpecificRate()) ||
           (ownerTree->getModel() && ownerTree->getModel()->isSiteSpecificModel());
}

// Returns true when the column is skipped because one of the states is unknown, ambiguous or out
// of range, and false once it has been counted. These checks also keep the index below inside its
// block.
bool AlignmentPairwise::addPattern(int state1, int state2, int freq, int cat) {
    if (state1 == STATE_UNKNOWN || state2 == STATE_UNKNOWN || state1 >= num_states || state2 >= num_states ||
        state1 < 0 || state2 < 0)
        return true;
    const size_t block = cat < 1 ? 0 : static_cast<size_t>(cat);
    // Blocks follow one another by category, each with state1 as row and state2 as column. With 4
    // states, category 2 and the pair (1, 3), the cell is 2 x 16 + 1 x 4 + 3 = 39. A category
    // below 1 goes to block 0.
    stateCountTable[block * stateCountSquared + state1 * num_states + state2] += freq;
    return false;
}

void AlignmentPairwise::setSequenceNumbers(int seq1, int seq2) {
    firstSequence = static_cast<uint32_t>(seq1);
    secondSequence = static_cast<uint32_t>(seq2);
    pairsDone++;
    // No table can be shared when sites have their own rate or model. The stored sequence numbers
    // are enough, since the evaluations read the patterns again.
    if (siteSpecific())
        return;
    // Workers are reused for many pairs, so the counts of the previous pair must go first.
    std::fill(stateCountTable.begin(), stateCountTable.end(), 0.0);
    PhyloTree *tree = ownerTree;
    Alignment *aln = tree->aln;
    const bool per_pattern = categoriesKnownPerPattern();
    // The converted rows carry no category for their columns, so they cannot fill separate
    // category blocks; that case takes the pattern loop below.
    if (tree->hasMatrixOfConvertedSequences() && !per_pattern) {
        visit_converted_columns(tree, seq_type == PML::SEQ_POMO, seq1, seq2,
                                [this](int state1, int state2, int freq) { addPattern(state1, state2, freq); });
        // Constant sites are not among the converted columns. Both sequences hold state x there,
        // so their summed frequency goes straight to the diagonal cell of x.
        for (int x = 0; x < num_states; x++)
            stateCountTable[x * num_states + x] += tree->getSumOfFrequenciesForSitesWithConstantState(x);
        return;
    }
    RateHeterogeneity *rate = tree->getRate();
    const size_t nptn = aln->getNPattern();
    for (size_t ptn = 0; ptn < nptn; ptn++) {
        const Pattern &pat = aln->at(ptn);
        int state1 = aln->convertPomoState(pat[seq1]);
        int state2 = aln->convertPomoState(pat[seq2]);
        addPattern(state1, state2, pat.frequency, per_pattern ? rate->getPtnCat(static_cast<int>(ptn)) : 0);
    }
}

// Upper limit of the distance search. With a virtual population size of 9, the PoMo limit is 9 x 9
// x 9 = 729.
double AlignmentPairwise::maximumDistance() const {
    if (seq_type == PML::SEQ_POMO)
        return MAX_PAIR_DISTANCE * pomo_virtual_pop_size * pomo_virtual_pop_size;
    return MAX_PAIR_DISTANCE;
}

// Fills transMatrix for one model class at distance t, and transDerv1 and transDerv2 only on
// request; otherwise these two keep values from an earlier call. The derivatives are taken with
// respect to the t passed in, so a caller that scaled it by a rate must apply the chain rule.
void AlignmentPairwise::classMatrices(double t, int mixture, bool with_derivatives) {
    // Looked up on each call: the tree's model may be replaced while the workers live on.
    ModelPoMo *pomo = seq_type == PML::SEQ_POMO ? dynamic_cast<ModelPoMo *>(ownerTree->getModel()) : nullptr;
    if (pomo) {
        pomo->computeTransDervEntrywise(t, transMatrix.data(), with_derivatives ? transDerv1.data() : nullptr,
                                        with_derivatives ? transDerv2.data() : nullptr, mixture);
        return;
    }
    ModelFactory *factory = ownerTree->getModelFactory();
    if (with_derivatives)
        factory->computeTransDerv(t, transMatrix.data(), transDerv1.data(), transDerv2.data(), mixture);
    else
        factory->computeTransMatrix(t, transMatrix.data(), mixture);
}

// Builds the transition matrix averaged over the model's classes, weighted by their proportions.
// When derivatives are asked for, they come out with respect to the unscaled distance t.
void AlignmentPairwise::computeSummedMatrices(double t, bool with_derivatives) {
    ModelFactory *factory = ownerTree->getModelFactory();
    ModelSubst *model = ownerTree->getModel();
    RateHeterogeneity *rate = ownerTree->getRate();
    const int ncat = rate->getNRate();
    const int nmix = model->isMixture() ? model->getNMixtures() : 1;
    const bool fused = factory->fused_mixture;
    std::fill(sumProb.begin(), sumProb.end(), 0.0);
    if (with_derivatives) {
        std::fill(sumDerv1.begin(), sumDerv1.end(), 0.0);
        std::fill(sumDerv2.begin(), sumDerv2.end(), 0.0);
    }
    // Every class of the model: a rate category and, for mixtures, a component (one per
    // category when the two are fused).
    const int nclass = fused ? ncat : ncat * nmix;
    for (int c = 0; c < nclass; c++) {
        // Categories run fastest. With 4 categories and 2 components, class 6 is category 2 of
        // component 1. When fused, class 2 means category 2 and component 2 together, and the
        // category's proportion is the whole weight.
        const int cat = c % ncat;
        const int mix = fused ? c : c / ncat;
        const double r = rate->getRate(cat);
        const double w = rate->getProp(cat) * (nmix > 1 && !fused ? model->getMixtureWeight(mix) : 1.0);
        classMatrices(t * r, mix, with_derivatives);
        if (with_derivatives) {
            for (uint32_t j = 0; j < transitionSize; j++) {
                sumProb[j] += w * transMatrix[j];
                // Each class is evaluated at t * r, so the chain rule brings in r for the first
                // derivative and r squared for the second.
                sumDerv1[j] += w * r * transDerv1[j];
                sumDerv2[j] += w * r * r * transDerv2[j];
            }
        } else {
            for (uint32_t j = 0; j < transitionSize; j++)
                sumProb[j] += w * transMatrix[j];
        }
    }
    // Invariable sites never change state, which adds p_invar times the identity matrix. That term
    // does not depend on t, so the derivative sums need no correction.
    const double p_invar = rate->getPInvar();
    if (p_invar > 0.0)
        for (int x = 0; x < num_states; x++)
            sumProb[x * num_states + x] += p_invar;
}

// Probability of one pattern's state pair under its own rate or model. A null derv1 asks for the
// probability alone; otherwise derv2 must be valid as well, because both are written.
double AlignmentPairwise::siteTerm(int ptn, double t, int state1, int state2, double *derv1, double *derv2) {
    ModelSubst *model = ownerTree->getModel();
    RateHeterogeneity *rate = ownerTree->getRate();
    const double rho = rate->isSiteSpecificRate() ? rate->getPtnRate(ptn) : 1.0;
    const int model_id = model->isSiteSpecificModel() ? model->getPtnModelID(ptn) : 0;
    if (!derv1)
        return model->isSiteSpecificModel() ? model->computeTrans(t * rho, model_id, state1, state2)
                                            : model->computeTrans(t * rho, state1, state2);
    double d1 = 0.0, d2 = 0.0;
    // The model differentiates with respect to t * rho, so the results are scaled by rho and rho
    // squared to become derivatives in t.
    double p = model->isSiteSpecificModel() ? model->computeTrans(t * rho, model_id, state1, state2, d1, d2)
                                            : model->computeTrans(t * rho, state1, state2, d1, d2);
    *derv1 = rho * d1;
    *derv2 = rho * rho * d2;
    return p;
}

// Returns minus the log-likelihood of the current pair at distance t, the quantity the search
// makes small. A state pair seen 10 times with probability 0.5 adds 10 x ln 2, about 6.93.
double AlignmentPairwise::computeFunction(double t) {
    costCalls++;
    Alignment *aln = ownerTree->aln;
    if (siteSpecific()) {
        // Pattern by pattern (a converted sequence, when the tree keeps one, holds the same
        // patterns in the same order).
        double result = 0.0;
        const size_t nptn = aln->getNPattern();
        for (size_t ptn = 0; ptn < nptn; ptn++) {
            const Pattern &pat = aln->at(ptn);
            const int state1 = aln->convertPomoState(pat[firstSequence]);
            const int state2 = aln->convertPomoState(pat[secondSequence]);
            // An unknown or ambiguous state tells nothing about the distance, so the pattern is
            // left out, matching what addPattern does for the table.
            if (state1 >= num_states || state2 >= num_states)
                continue;
            const double p = siteTerm(static_cast<int>(ptn), t, state1, state2, nullptr, nullptr);
            // Written as a negated comparison so that NaN is caught along with zero and negative
            // values.
            if (!(p > 0.0))
                throw std::string(NEGATIVE_PROBABILITY);
            result -= pat.frequency * std::log(p);
        }
        return result;
    }
    RateHeterogeneity *rate = ownerTree->getRate();
    double result = 0.0;
    if (categoriesKnownPerPattern()) {
        const int ncat = rate->getNRate();
        for (int c = 0; c < ncat; c++) {
            classMatrices(t * rate->getRate(c), 0, false);
            // Start of the block for category c. Its counts are compared only with the matrix
            // computed at that category's rate.
            const double *count = stateCountTable.data() + static_cast<size_t>(c) * stateCountSquared;
            for (uint32_t j = 0; j < stateCountSquared; j++) {
                // Cells that never occur are passed over, so a zero probability there neither
                // raises the error nor puts an infinite logarithm into the sum.
                if (count[j] <= 0.0)
                    continue;
                if (transMatrix[j] <= 0.0)
                    throw std::string(NEGATIVE_PROBABILITY);
                result -= count[j] * std::log(transMatrix[j]);
            }
        }
        return result;
    }
    computeSummedMatrices(t, false);
    for (uint32_t j = 0; j < stateCountSquared; j++) {
        if (stateCountTable[j] <= 0.0)
            continue;
        if (!(sumProb[j] > 0.0))
            throw std::string(NEGATIVE_PROBABILITY);
        result -= stateCountTable[j] * std::log(sumProb[j]);
    }
    return result;
}

// First and second derivative of what computeFunction returns. For each term, (log p)' = p'/p and
// (log p)'' = p''/p - (p'/p) squared; the signs are flipped because the function is minus the
// log-likelihood. The three routes must stay in step with computeFunction, or the search would
// follow slopes of a different curve.
void AlignmentPairwise::computeFuncDerv(double t, double &df, double &ddf) {
    derivativeCalls++;
    df = ddf = 0.0;
    Alignment *aln = ownerTree->aln;
    if (siteSpecific()) {
        const int64_t nptn = static_cast<int64_t>(aln->getNPattern());
        double sum1 = 0.0, sum2 = 0.0;
        // An exception must not leave an OpenMP parallel loop, so a bad probability only raises
        // this flag. The error is thrown once the threads have joined.
        bool negative = false;
#pragma omp parallel for schedule(dynamic, 100) reduction(+ : sum1, sum2) reduction(|| : negative)
        for (int64_t ptn = 0; ptn < nptn; ptn++) {
            const Pattern &pat = aln->at(ptn);
            const int state1 = aln->convertPomoState(pat[firstSequence]);
            const int state2 = aln->convertPomoState(pat[secondSequence]);
            if (state1 >= num_states || state2 >= num_states)
                continue;
            // Local to the iteration, so threads do not share them; the sums are combined by the
            // reduction.
            double d1 = 0.0, d2 = 0.0;
            const double p = siteTerm(static_cast<int>(ptn), t, state1, state2, &d1, &d2);
            if (!(p > 0.0)) {
                negative = true;
                continue;
            }
            const double g = d1 / p;
            sum1 += pat.frequency * g;
            sum2 += pat.frequency * (d2 / p - g * g);
        }
        if (negative)
            throw std::string(NEGATIVE_PROBABILITY);
        df = -sum1;
        ddf = -sum2;
        return;
    }
    RateHeterogeneity *rate = ownerTree->getRate();
    if (categoriesKnownPerPattern()) {
        const int ncat = rate->getNRate();
        for (int c = 0; c < ncat; c++) {
            const double r = rate->getRate(c);
            classMatrices(t * r, 0, true);
            const double *count = stateCountTable.data() + static_cast<size_t>(c) * stateCountSquared;
            double first = 0.0, second = 0.0;
            for (uint32_t j = 0; j < stateCountSquared; j++) {
                if (count[j] <= 0.0)
                    continue;
                if (transMatrix[j] <= 0.0)
                    throw std::string(NEGATIVE_PROBABILITY);
                const double g = transDerv1[j] / transMatrix[j];
                first += count[j] * g;
                second += count[j] * (transDerv2[j] / transMatrix[j] - g * g);
            }
            // The matrices were differentiated with respect to t * r. The rate is the same for the
            // whole block, so it is multiplied in once here, squared for the second derivative.
            df -= first * r;
            ddf -= second * r * r;
        }
        return;
    }
    computeSummedMatrices(t, true);
    for (uint32_t j = 0; j < stateCountSquared; j++) {
        if (stateCountTable[j] <= 0.0)
            continue;
        if (!(sumProb[j] > 0.0))
            throw std::string(NEGATIVE_PROBABILITY);
        // No rate factor is needed here, because computeSummedMatrices has already applied it
        // class by class.
        const double g = sumDerv1[j] / sumProb[j];
        df -= stateCountTable[j] * g;
        ddf -= stateCountTable[j] * (sumDerv2[j] / sumProb[j] - g * g);
    }
}

// Searches for the best distance for the pair set before. d2l receives the second derivative of
// the log-likelihood if the Newton search succeeds. It stays at -1 when Brent's method finishes
// the job or when no model exists, in which case the starting value is returned unchanged.
double AlignmentPairwise::optimizeDist(double initial_dist, double &d2l) {
    d2l = -1.0;
    if (!ownerTree->getModelFactory() || !ownerTree->getRate())
        return initial_dist;
    const double max_dist = maximumDistance();
    const double min_dist = ownerTree->likelihoodSettings().min_branch_length;
    costCalls++;
    if (ownerTree->newton_branch_opt) {
        double ddf = 0.0, dist;
        // derivatives that are not finite fail the Newton search: Brent's method refits
        if (tryMinimizeNewton(min_dist, initial_dist, max_dist, min_dist, ddf, 100, dist)) {
            // minimizeNewton works on minus the log-likelihood.
            d2l = -ddf;
            return dist;
        }
    }
    // Required outputs of the search that are not passed on; only the distance is returned.
    double negative_lh, ferror;
    return minimizeOneDimen(min_dist, initial_dist, max_dist, min_dist, &negative_lh, &ferror);
}

double AlignmentPairwise::optimizeDist(double initial_dist) {
    double d2l;
    return optimizeDist(initial_dist, d2l);
}

// Does the whole job for a pair: finds a starting distance if none is given, counts the state
// pairs and optimises. An initial_dist of exactly 0 means that no start is known.
double AlignmentPairwise::recomputeDist(int seq1, int seq2, double initial_dist, double &d2l) {
    d2l = -1.0;
    PhyloTree *tree = ownerTree;
    Alignment *aln = tree->aln;
    // Has an effect only when no starting distance was passed in; a nonzero start goes on to the
    // optimisation.
    const bool observed = tree->likelihoodSettings().compute_obs_dist;
    if (initial_dist == 0.0) {
        if (tree->hasMatrixOfConvertedSequences()) {
            double total = 0.0, differences = 0.0;
            // Every column where both hold a definite state is compared, constant ones included,
            // so the proportion is the observed distance of the pair.
            visit_converted_columns(tree, seq_type == PML::SEQ_POMO, seq1, seq2,
                                    [&](int state1, int state2, int freq) {
                                        if (state1 >= num_states || state2 >= num_states)
                                            return;
                                        total += freq;
                                        if (state1 != state2)
                                            differences += freq;
                                    });
            // Constant columns add to the total but never to the differences, since both sequences
            // agree there.
            for (int x = 0; x < num_states; x++)
                total += tree->getSumOfFrequenciesForSitesWithConstantState(x);
            // Testing the differences first avoids 0 / 0 when the pair shares no definite column.
            // With 3 differences in 12 columns, p is 0.25.
            const double p = differences > 0.0 ? differences / total : 0.0;
            if (observed)
                return p;
            // The observed proportion misses repeated changes at one site, so the Jukes-Cantor
            // correction gives the search a better start.
            initial_dist = aln->computeJCDistanceFromObservedDistance(p);
        } else {
            if (observed)
                return aln->computeObsDist(seq1, seq2);
            initial_dist = aln->computeDist(seq1, seq2);
        }
    }
    // Without a model or rates there is no likelihood to optimise, so the starting distance is the
    // answer.
    if (!tree->getModelFactory() || !tree->getRate())
        return initial_dist;
    // Counting waits until here because the earlier returns do not need the table. It has to come
    // before optimizeDist, which would otherwise work on the previous pair.
    setSequenceNumbers(seq1, seq2);
    return optimizeDist(initial_dist, d2l);
}
